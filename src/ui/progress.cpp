/*
 * Draws a status line that overwrites itself in place, and formats transfer figures as text. Show
 * and Clear share drawn_ and last_ under one mutex, so calls from several threads don't mix their
 * output. The destructor clears a line that is still drawn.
 */
#include "ui/progress.hpp"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace orvo::ui {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::size_t terminalWidth(std::FILE* to) {
  winsize ws{};
  if (::ioctl(::fileno(to), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

bool ProgressWanted(bool quiet) {
  if (quiet) return false;
  if (::isatty(STDERR_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb") return false;
  return std::getenv("CI") == nullptr;
}

ProgressLine::ProgressLine(std::FILE* to, bool enabled) : to_(to), enabled_(enabled) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Show(std::string_view text) {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  // Text arriving within 100 ms of the last drawing is dropped, not kept for later. After Clear()
  // the next text is drawn at once.
  if (drawn_ && now - last_ < kRedrawEvery) return;
  last_ = now;
  // One column short of the width: writing the last column wraps on some
  // terminals. The text is ours (numbers and fixed words), ASCII only.
  const std::size_t width = terminalWidth(to_);
  if (text.size() >= width) text = text.substr(0, width > 1 ? width - 1 : 0);
  std::fputs("\r", to_);
  std::fwrite(text.data(), 1, text.size(), to_);
  // Erasing to the end of the line removes the tail of a longer text drawn before.
  std::fputs("\x1b[K", to_);
  std::fflush(to_);
  drawn_ = true;
}

void ProgressLine::Clear() {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  if (!drawn_) return;
  std::fputs("\r\x1b[K", to_);
  std::fflush(to_);
  drawn_ = false;
}

std::string FormatBytes(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1000.0;
  std::size_t u = 0;
  // 1500000 bytes enter as 1500.0 kB and leave as 1.5 MB. The last unit takes any larger value, so
  // 5000 TB stays "5000.0 TB".
  while (v >= 1000.0 && u + 1 < std::size(kUnits)) {
    v /= 1000.0;
    ++u;
  }
  return fmt::format("{:.1f} {}", v, kUnits[u]);
}

std::string TransferLine(std::string_view what, std::uint64_t received,
                         std::optional<std::uint64_t> total,
                         std::chrono::duration<double> elapsed) {
  std::string line = fmt::format("{} {}", what, FormatBytes(received));
  if (total && *total > 0) line += fmt::format(" of {}", FormatBytes(*total));
  const double seconds = elapsed.count();
  // Requiring received bytes also keeps the rate above zero for the division below.
  if (seconds >= 0.2 && received > 0) {
    const double rate = static_cast<double>(received) / seconds;
    line += fmt::format("  {}/s", FormatBytes(static_cast<std::uint64_t>(rate)));
    // The subtraction is unsigned and would wrap if more arrived than the total. With 100 MB left
    // at 1 MB/s, left is 100 and prints as "1m40s left".
    if (total && *total > received) {
      const auto left = static_cast<std::uint64_t>(static_cast<double>(*total - received) / rate);
      line += left >= 60 ? fmt::format("  {}m{:02}s left", left / 60, left % 60)
                         : fmt::format("  {}s left", left);
    }
  }
  return line;
}

}  // namespace orvo::ui
