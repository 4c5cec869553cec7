/*
 * Starts real programs, mostly small shell scripts, and checks what process::Run reports about
 * them. A Spec goes in; a program that cannot be started comes back as an error, while one that
 * started comes back as a result, even if it failed, was killed or hit a limit. The later tests
 * look at what happens to processes the child leaves behind, which depends on whether it runs in a
 * process group of its own. For those, the script writes the helper's process id to a file and the
 * test looks that process up afterwards.
 */
#include "process/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "support/run.hpp"

namespace orvo::process {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The script is a single argument after -c, so the shell does the splitting and the redirections.
// Run itself does not interpret it.
Spec shell(std::string script, Output output = Output::Combined) {
  return {.program = "sh", .args = {"-c", std::move(script)}, .output = output};
}

TEST(ProcessTest, ExitStatusAndCapture) {
  struct Case {
    std::string script;
    Output output;
    // It is -1 when a signal ended the child, and the signal field then holds the number. In the
    // case with kill, $$ is the shell's own process id.
    int exitCode;
    int signal;
    std::string output_text;  // Combined: exact; Separate: out + err below
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"exit 0", Output::Combined, 0, 0, "", "", ""},
      {"exit 3", Output::Combined, 3, 0, "", "", ""},
      {"kill -TERM $$", Output::Combined, -1, SIGTERM, "", "", ""},
      // One pipe for both streams keeps the exact order of the writes.
      {"echo a; echo b >&2; echo c; echo d >&2", Output::Combined, 0, 0, "a\nb\nc\nd\n", "", ""},
      {"echo a; echo b >&2; echo c; exit 2", Output::Separate, 2, 0, "", "a\nc\n", "b\n"},
      {"echo gone; echo gone >&2", Output::Discard, 0, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = process::Run(shell(c.script, c.output));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->exitCode, c.exitCode);
    EXPECT_EQ(r->signal, c.signal);
    EXPECT_FALSE(r->timedOut);
    EXPECT_EQ(r->Success(), c.exitCode == 0);
    // With two pipes, the order in which writes to different streams are read is not fixed, so
    // only the size of the joint buffer is compared: four bytes of "a" and "c" lines plus two of
    // "b" make six.
    if (c.output == Output::Separate) {
      EXPECT_EQ(r->out, c.out);
      EXPECT_EQ(r->err, c.err);
      // Everything also lands in the interleaved buffer.
      EXPECT_EQ(r->output.size(), c.out.size() + c.err.size());
    } else {
      EXPECT_EQ(r->output, c.output_text);
      EXPECT_EQ(r->out, "");
      EXPECT_EQ(r->err, "");
    }
  }
}

TEST(ProcessTest, WorkingDirectoryAndEnvironment) {
  testing::TempDir dir;
  Spec spec = shell("pwd; echo \"$ORVO_PROCESS_TEST\"");
  spec.dir = dir.path();
  spec.env = EnvironWith({"ORVO_PROCESS_TEST=hello there"});
  auto r = process::Run(spec);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The temporary directory may be reached through a symbolic link, so the expected text uses the
  // resolved path.
  EXPECT_EQ(r->output, stdfs::canonical(dir.path()).string() + "\nhello there\n");

  // The lookup uses the PATH of the environment handed to the child.
  dir.Write("bin/orvo-fake-tool", "#!/bin/sh\necho \"fake $1 in $(pwd)\"\n");
  ::chmod((dir.path() / "bin/orvo-fake-tool").c_str(), 0755);
  // This PATH holds nothing but the test's bin directory. The script still runs, because its first
  // line names /bin/sh in full and echo and pwd are built into the shell.
  r = process::Run({.program = "orvo-fake-tool",
           .args = {"run"},
           .dir = dir.path(),
           .env = std::vector<std::string>{"PATH=" + (dir.path() / "bin").string()},
           .output = Output::Combined});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->output, "fake run in " + stdfs::canonical(dir.path()).string() + "\n");
}

TEST(ProcessTest, StartFailuresAreErrors) {
  testing::TempDir dir;
  auto file = dir.Write("plain-file", "x");
  struct Case {
    Spec spec;
    std::string message;
  };
  // The fragments show that the message tells a missing program from a bad working directory. In
  // the last two cases sh itself can be found, so the directory is the only reason to fail.
  const Case cases[] = {
      {{.program = "orvo-no-such-program-anywhere"},
       "\"orvo-no-such-program-anywhere\": executable file not found in PATH"},
      {{.program = (dir.path() / "missing").string()}, "not an executable file"},
      {{.program = "sh", .dir = dir.path() / "missing"}, "working directory"},
      {{.program = "sh", .dir = file}, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = process::Run(c.spec);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Message().find(c.message), std::string::npos) << r.error().Message();
  }
  // A name not found in PATH also carries a kind, so callers can recognise it without comparing
  // text.
  EXPECT_TRUE(process::Run(cases[0].spec).error().Is(ErrorKind::NotFound));
}

TEST(ProcessTest, LookPathSkipsEntriesThatAreNotAbsoluteDirectories) {
  testing::TempDir dir;
  dir.Write("bin/tool", "#!/bin/sh\n");
  dir.Write("bin/data", "not executable");
  ::chmod((dir.path() / "bin/tool").c_str(), 0755);
  const std::string bin = (dir.path() / "bin").string();
  struct Case {
    std::string name;
    std::string path_value;
    bool found;
  };
  // The empty entry between two colons traditionally means the current directory; here it is
  // passed over and the search goes on to the next entry. A match must be an executable file, so
  // neither a plain data file nor a directory will do.
  const Case cases[] = {
      {"tool", bin, true},
      {"tool", "/nonexistent::" + bin, true},
      {"data", bin, false},  // not executable
      {"bin", dir.path().string(), false},  // a directory
      {"tool", "", false},
      {(dir.path() / "bin/tool").string(), "", true},  // a path is used as it stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.path_value);
    auto r = LookPath(c.name, c.path_value);
    EXPECT_EQ(r.has_value(), c.found);
    if (r) EXPECT_EQ(*r, dir.path() / "bin/tool");
  }
  // A relative PATH entry never finds a program in the working directory.
  std::error_code ec;
  auto old = stdfs::current_path();
  // The working directory belongs to the whole process. The check below is an EXPECT and not an
  // ASSERT, so that the line restoring the directory is reached even when it fails.
  stdfs::current_path(dir.path());
  EXPECT_FALSE(LookPath("tool", "bin:.").has_value());
  stdfs::current_path(old, ec);
}

// True once the process is gone (or a zombie waiting for its new parent).
bool gone(pid_t pid) {
  // Waits at most about two seconds, 200 rounds of 10 ms, because a killed process does not vanish
  // at the moment the signal is sent.
  for (int i = 0; i < 200; ++i) {
    // Signal 0 delivers nothing and only asks whether the process exists. It still succeeds for a
    // zombie, hence the look at the state below.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may contain a closing one itself, so the search
    // runs from the end. In "12 (sleep) Z 1" the state letter is two characters after that
    // parenthesis. An unreadable or empty file gives npos and another round.
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ProcessTest, TimeLimitKillsTheWholeProcessGroup) {
  testing::TempDir dir;
  const auto pidfile = dir.path() / "grandchild.pid";
  // The grandchild holds the output pipe open; only killing the group ends it.
  Spec spec = shell("sleep 100 & echo $! > '" + pidfile.string() + "'; echo started; sleep 100");
  spec.timeLimit = 300ms;
  spec.nullInput = true;
  // The shell notes the helper's id, prints "started" and sleeps. After 300 ms the group is
  // killed, and what was printed until then is kept in the result.
  auto r = process::Run(spec);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->timedOut);
  EXPECT_FALSE(r->Success());
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_EQ(r->output, "started\n");
  pid_t grandchild = std::stoi(testing::ReadFile(pidfile));
  EXPECT_TRUE(gone(grandchild));

  // Without capture the limit holds as well.
  r = process::Run({.program = "sleep", .args = {"100"}, .output = Output::Discard, .timeLimit = 200ms});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->timedOut);

  // A child that ends in time is not touched.
  spec = shell("echo quick");
  spec.timeLimit = 60s;
  r = process::Run(spec);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->timedOut);
  EXPECT_TRUE(r->Success());
  EXPECT_EQ(r->output, "quick\n");
}

TEST(ProcessTest, NullInputEndsAReader) {
  // With null input, cat meets the end of its input at once and the script goes on to the echo.
  Spec spec = shell("cat; echo done");
  spec.nullInput = true;
  spec.timeLimit = 60s;  // a guard: cat on an open input would wait
  auto r = process::Run(spec);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->output, "done\n");
}

TEST(ProcessTest, OutputLimitStopsTheRun) {
  struct Case {
    const char* name;
    std::string script;
    Output output;
    std::optional<std::chrono::milliseconds> timeLimit;
  };
  // In the last case each stream stays below 1048576 bytes with its 700000, and only their sum of
  // 1400000 goes over. The sleep at the end would hold the run for 100 seconds if the limit did
  // not stop it. A case without a time limit runs in our own process group.
  const Case cases[] = {
      {"own group", "exec yes", Output::Combined, 60s},
      {"our group", "exec yes", Output::Combined, std::nullopt},
      // Both streams count together.
      {"separate", "head -c 700000 /dev/zero; head -c 700000 /dev/zero >&2; sleep 100",
       Output::Separate, 60s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spec spec = shell(c.script, c.output);
    spec.nullInput = true;
    spec.timeLimit = c.timeLimit;
    spec.outputLimit = std::size_t{1} << 20;
    auto r = process::Run(spec);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->outputLimit, std::size_t{1} << 20);
    // The output is cut exactly at the limit, whatever the size of the last piece read.
    EXPECT_EQ(r->output.size(), std::size_t{1} << 20);
    EXPECT_EQ(r->out.size() + r->err.size(), c.output == Output::Separate ? 1u << 20 : 0u);
    EXPECT_FALSE(r->timedOut);
    EXPECT_FALSE(r->Success());
    EXPECT_EQ(ExitError(*r).Message(), "output exceeds the 1 MiB limit");
  }
}

TEST(ProcessTest, ExitedChildDoesNotWaitForHelpersHoldingThePipe) {
  testing::TempDir dir;
  const auto pidfile = dir.path() / "helper.pid";
  for (bool own_group : {true, false}) {
    SCOPED_TRACE(own_group ? "own group" : "our group");
    // The helper inherits the output pipe, so waiting for its end would take 100 seconds although
    // the shell exits right after the echo.
    Spec spec = shell("sleep 100 & echo $! > '" + pidfile.string() + "'; echo answer");
    spec.nullInput = true;
    // Setting a time limit is what gives the child a group of its own.
    if (own_group) spec.timeLimit = 60s;
    spec.exitGrace = 100ms;
    auto r = process::Run(spec);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_TRUE(r->Success());
    EXPECT_FALSE(r->timedOut);
    EXPECT_EQ(r->output, "answer\n");
    const pid_t helper = std::stoi(testing::ReadFile(pidfile));
    // What is left of a group of its own is ended; in ours it is not ours to end.
    if (own_group) {
      EXPECT_TRUE(gone(helper));
    } else {
      ::kill(helper, SIGKILL);
    }
  }
}

TEST(ProcessTest, NulBytesAreRefused) {
  // The length is passed because a plain literal would end at the NUL. The system call takes
  // NUL-terminated strings, so such an argument would reach the program cut short. Arguments are
  // counted from 1, which makes the script number 2.
  auto r = process::Run({.program = "sh", .args = {"-c", std::string("echo a\0b", 8)}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "argument 2 of sh holds a NUL byte");
  r = process::Run({.program = "sh",
                    .args = {"-c", "true"},
                    .env = std::vector<std::string>{"PATH=/usr/bin:/bin", std::string("X=a\0b", 5)}});
  // The message names the variable but not its value, which could be confidential.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "environment variable X for sh holds a NUL byte");
  // A NUL before the '=' ends the name the message shows.
  r = process::Run({.program = "sh",
                    .args = {"-c", "true"},
                    .env = std::vector<std::string>{"PATH=/usr/bin:/bin", std::string("X\0Y=a", 5)}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "environment variable X for sh holds a NUL byte");
}

// A signal that ends us ends the child's group first, then us, by that signal.
TEST(ProcessDeathTest, EndingSignalEndsTheGroupFirst) {
  testing::TempDir dir;
  const auto pidfile = dir.path() / "helper.pid";
  // The statement runs in a separate process, which the signal is meant to end. The script writes
  // the id under another name and renames it, so the waiting thread never sees a half-written
  // file. If Run returned instead, the exit with 0 would fail the test. As the helper ignores
  // SIGINT, passing that signal on would not be enough to end it.
  EXPECT_EXIT(
      {
        std::thread([pidfile] {
          while (!stdfs::exists(pidfile)) std::this_thread::sleep_for(10ms);
          ::kill(::getpid(), SIGINT);
        }).detach();
        // The background helper ignores SIGINT, as a shell's background jobs do.
        Spec spec = shell("sleep 100 & echo $! > '" + pidfile.string() + ".tmp'; mv '" +
                          pidfile.string() + ".tmp' '" + pidfile.string() + "'; wait");
        spec.nullInput = true;
        spec.timeLimit = 60s;
        (void)process::Run(spec);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
  // The file was written on behalf of the process that died, but the directory belongs to this
  // one, so the id can still be read.
  EXPECT_TRUE(gone(std::stoi(testing::ReadFile(pidfile))));
}

}  // namespace
}  // namespace orvo::process
