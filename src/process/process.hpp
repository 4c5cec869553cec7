#pragma once
// Starting other programs: the one place that spawns processes. A program is
// found through PATH, started with its arguments, working directory and
// environment, and waited for, optionally under a time limit. Its output is
// either the user's (passed through) or captured, up to a limit.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::process {

// Captured output beyond this many bytes ends the run (Spec::outputLimit).
inline constexpr std::size_t kDefaultOutputLimit = std::size_t{16} << 20;

// How long processes a child left behind may keep the capture pipes open
// after the child itself has exited (Spec::exitGrace); also how long a child
// with its own group gets to end after we pass on a signal to end.
inline constexpr std::chrono::milliseconds kDefaultExitGrace{2000};

// What happens to the child's standard output and standard error.
enum class Output {
  Inherit,   // both are ours: the child writes straight to the user's streams
  Combined,  // both go to one pipe, read into Outcome::output in exact write order
  Separate,  // two pipes: Outcome::out and Outcome::err, and Outcome::output in arrival order
  Discard,   // both go to /dev/null
};

struct Spec {
  // A name looked up in PATH, or a path (anything containing '/') used as is.
  std::string program;
  // Without the program name. An argument or environment entry holding a NUL
  // byte is refused (the system would cut it short there).
  std::vector<std::string> args;
  // Working directory; empty means ours.
  std::filesystem::path dir;
  // The complete environment as "NAME=value" entries; nullopt means ours.
  // The PATH lookup uses this environment's PATH when it is given.
  std::optional<std::vector<std::string>> env;
  Output output = Output::Inherit;
  // Standard input from /dev/null instead of ours.
  bool nullInput = false;
  // When set, the child gets its own process group, and at the deadline the
  // whole group is killed (so a grandchild cannot keep a pipe open). Such a
  // child no longer receives the terminal's interrupt, so give it null input
  // when it must not read the terminal. Instead, while it runs, SIGINT,
  // SIGTERM, SIGHUP and SIGQUIT sent to us (those we would die of) are passed
  // on to its group; once the child has ended, or exitGrace later, the whole
  // group is killed and we die of the signal as we would have. Whatever is
  // left in the group when the child has exited is killed as well.
  std::optional<std::chrono::milliseconds> timeLimit;
  // Captured output (Combined, Separate: both streams together) past this
  // many bytes stops the run: the child, or its group, is killed and
  // Outcome::outputLimit is set.
  std::size_t outputLimit = kDefaultOutputLimit;
  // Once the child has exited, how long to go on reading capture pipes that
  // something it started still holds open; then they are closed.
  std::chrono::milliseconds exitGrace = kDefaultExitGrace;
};

struct Outcome {
  int exitCode = -1;   // the exit status, or -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  bool timedOut = false;
  // The limit the captured output ran past (the run was stopped), or 0; the
  // texts below then hold the first outputLimit bytes.
  std::size_t outputLimit = 0;
  std::string output;  // Combined / Separate: everything, interleaved
  std::string out;     // Separate: standard output
  std::string err;     // Separate: standard error

  bool Success() const { return exitCode == 0 && !timedOut && outputLimit == 0; }
};

// Starts the program and waits for it. Not finding or not being able to start
// the program, or a working directory that is not a directory, is an error
// (kind NotFound when the program or directory is missing); an unsuccessful
// exit or the time limit is an Outcome.
Result<Outcome> Run(const Spec& spec);

// True when our standard input is a terminal (a child that inherits it can ask
// the user).
bool StdinIsTerminal();

// The executable that `name` resolves to in the directories of `path_value`
// (a PATH value); a name with a '/' is checked as it stands. Empty and relative
// PATH entries are skipped, so nothing runs from the working directory by
// accident.
Result<std::filesystem::path> LookPath(std::string_view name, std::string_view path_value);

// Our environment with the given variables set or replaced ("NAME=value").
std::vector<std::string> EnvironWith(const std::vector<std::string>& overrides);

// How an unsuccessful run reads in a message: "exit status N", "signal:
// NAME", "timed out" or "output exceeds the 16 MiB limit".
Error ExitError(const Outcome& outcome);

}  // namespace orvo::process
