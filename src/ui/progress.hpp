#pragma once
// A progress line for long operations: one line on standard error, redrawn
// in place, only for a person watching a terminal. It never reaches a pipe
// or a file, and it is cleared before the command's own output.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::ui {

// Whether progress is wanted: standard error is a terminal, TERM is set and
// not "dumb", CI is not set, and the user did not ask for quiet.
bool ProgressWanted(bool quiet);

class ProgressLine {
 public:
  // Draws on `to` only when enabled.
  ProgressLine(std::FILE* to, bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Enabled() const { return enabled_; }
  // Replaces the line with text (kept to the terminal's width), at most ten
  // times a second; from any thread.
  void Show(std::string_view text);
  // Takes the line away, leaving the cursor at the start of an empty line.
  void Clear();

 private:
  std::FILE* to_;
  bool enabled_;
  std::mutex mu_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// "1.5 MB", "117.0 MB", "830 B": decimal units, as transfer tools show them.
std::string FormatBytes(std::uint64_t bytes);

// The line of a download: bytes received, of the total when known, the rate
// and, with a total, the time left: "12.0 MB of 117.0 MB  8.1 MB/s  13s left".
std::string TransferLine(std::string_view what, std::uint64_t received,
                         std::optional<std::uint64_t> total, std::chrono::duration<double> elapsed);

}  // namespace orvo::ui
