/*
 * Runs a full-screen program on the terminal at standard input and output: Open saves the settings
 * and signal actions it finds and takes over, and Close puts them back. Signals arrive as bytes in
 * a pipe, so Next can wait for them and for typed input in one poll and hand both out through a
 * single queue. Draw crops a frame with Viewport and skips the write when nothing changed since
 * the last one. The signal pipe is process-wide state, so one Terminal should be open at a time.
 */
#include "ui/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace orvo::ui {

namespace {

// The write end of the pipe the signal handlers report through.
volatile sig_atomic_t gSignalPipe = -1;

// Does no more than write one byte, which is async-signal-safe. errno is put back because the
// handler can interrupt code between a failed call and its check of errno.
void onSignal(int sig) {
  int saved = errno;
  if (gSignalPipe >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe, &b, 1);
  }
  errno = saved;
}

constexpr int kSignals[] = {SIGWINCH, SIGINT, SIGTERM, SIGHUP};

// Enter: alternate screen, hidden cursor, no line wrap, cleared screen.
constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[2J\x1b[H";
// Leave: wrap on, cursor shown, normal screen back.
constexpr std::string_view kLeave = "\x1b[?7h\x1b[?25h\x1b[?1049l";

// Number of colours terminfo gives for TERM, or -1 (defined at the end of
// the file, after the terminfo headers and their macros).
int terminfoColors(const char* term);

Error sysError(std::string_view what) {
  return Error(fmt::format("{}: {}", what, std::strerror(errno)), ErrorKind::Io);
}

}  // namespace

// The order decides: NO_COLOR and a missing or dumb TERM win over COLORTERM, and COLORTERM over
// terminfo. A count of 16 gives the basic colours and 2 gives none; only a negative count falls
// through to the TERM suffix.
ColorProfile ProfileFor(const char* no_color, const char* term, const char* colorterm,
                        int terminfo_colors) {
  if (no_color != nullptr && *no_color != '\0') return ColorProfile::NoColor;
  std::string_view t = term == nullptr ? "" : term;
  if (t.empty() || t == "dumb") return ColorProfile::NoColor;
  std::string_view ct = colorterm == nullptr ? "" : colorterm;
  if (ct == "truecolor" || ct == "24bit") return ColorProfile::ANSI256;
  if (terminfo_colors >= 256) return ColorProfile::ANSI256;
  if (terminfo_colors >= 8) return ColorProfile::ANSI;
  if (terminfo_colors >= 0) return ColorProfile::NoColor;
  return t.ends_with("256color") ? ColorProfile::ANSI256 : ColorProfile::NoColor;
}

std::vector<std::string_view> Viewport(std::string_view frame, int height, int focus) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < frame.size()) {
    std::size_t end = frame.find('\n', start);
    if (end == std::string_view::npos) end = frame.size();
    lines.push_back(frame.substr(start, end - start));
    start = end + 1;
  }
  if (height <= 0 || lines.size() <= static_cast<std::size_t>(height)) return lines;
  int total = static_cast<int>(lines.size());
  int top = focus + 2 > height ? focus + 2 - height : 0;
  if (top > total - height) top = total - height;
  return {lines.begin() + top, lines.begin() + top + height};
}

struct Terminal::saved {
  termios settings{};
  struct sigaction actions[std::size(kSignals)]{};
  int pipe[2] = {-1, -1};
};

Result<std::unique_ptr<Terminal>> Terminal::Open() {
  if (!::isatty(STDIN_FILENO)) return Fail("standard input is not a terminal");
  if (!::isatty(STDOUT_FILENO)) return Fail("standard output is not a terminal");

  std::unique_ptr<Terminal> t(new Terminal());
  t->saved_ = std::make_unique<saved>();
  auto& s = *t->saved_;
  if (::tcgetattr(STDIN_FILENO, &s.settings) != 0) {
    return Fail(sysError("failed to read the terminal settings"));
  }
  // Non-blocking, so that a full pipe makes the handler's write fail instead of hanging the
  // process; close-on-exec keeps both ends out of programs started later.
  if (::pipe2(s.pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Fail(sysError("failed to create the signal pipe"));
  }
  termios raw = s.settings;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    ::close(s.pipe[0]);
    ::close(s.pipe[1]);
    return Fail(sysError("failed to enter raw mode"));
  }
  t->open_ = true;  // from here on Close restores

  gSignalPipe = s.pipe[1];
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &s.actions[i]);
  }

  const char* term = std::getenv("TERM");
  t->profile_ = ProfileFor(std::getenv("NO_COLOR"), term, std::getenv("COLORTERM"),
                           terminfoColors(term));
  // Text still buffered by stdio must go out first, or it would land on the alternate screen.
  std::fflush(stdout);
  if (auto w = t->writeAll(kEnter); !w) return Fail(w.error());
  return t;
}

Terminal::~Terminal() { Close(); }

void Terminal::Close() {
  if (!open_) return;
  open_ = false;
  auto& s = *saved_;
  [[maybe_unused]] auto w = writeAll(kLeave);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &s.settings);
  // The old handlers go back before the pipe is closed, so that onSignal cannot write to a closed
  // descriptor, or to one since reused.
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &s.actions[i], nullptr);
  }
  gSignalPipe = -1;
  ::close(s.pipe[0]);
  ::close(s.pipe[1]);
}

WindowSizeMsg Terminal::Size() const {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    return {80, 24};
  }
  return {ws.ws_col, ws.ws_row};
}

// Hands out one event per call, oldest first, and reads more only when the queue is empty, since
// one read can decode into several keys. A signal that interrupts poll only causes another round,
// which finds its byte in the pipe.
Result<TerminalEvent> Terminal::Next() {
  while (queue_.empty()) {
    if (!open_) return Fail("the terminal is closed");
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {saved_->pipe[0], POLLIN, 0}};
    // A lone ESC may be the start of a sequence: wait briefly for the rest.
    int ready = ::poll(fds, 2, decoder_.Pending() ? 50 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("failed to wait for terminal input"));
    }
    if (ready == 0) {
      for (auto& k : decoder_.Flush()) queue_.emplace_back(std::move(k));
      continue;
    }
    if (fds[1].revents & POLLIN) {
      unsigned char sigs[16];
      ssize_t n = ::read(saved_->pipe[0], sigs, sizeof sigs);
      bool resized = false;
      for (ssize_t i = 0; i < n; ++i) {
        if (sigs[i] == SIGWINCH) {
          resized = true;
        } else if (sigs[i] == SIGINT) {
          queue_.emplace_back(Key("ctrl+c"));
        } else {
          queue_.emplace_back(TerminateMsg{sigs[i]});
        }
      }
      // Several SIGWINCH in one batch become one event, since Size reads the current size anyway.
      // Clearing the last frame makes the next Draw write even if the text is unchanged.
      if (resized) {
        lastFrame_.clear();  // redraw whole
        queue_.emplace_back(Size());
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return Fail(sysError("failed to read from the terminal"));
      if (n == 0) return Fail("the terminal closed its input");
      for (auto& k : decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)))) {
        queue_.emplace_back(std::move(k));
      }
    }
  }
  TerminalEvent ev = std::move(queue_.front());
  queue_.erase(queue_.begin());
  return ev;
}

Status Terminal::Draw(std::string_view frame, int focus) {
  std::string out = "\x1b[H";
  bool first = true;
  for (auto line : Viewport(frame, Size().height, focus)) {
    // Raw mode turns off output processing, so a newline alone would not return to the first
    // column. None follows the last line, as it would scroll a full window.
    if (!first) out += "\r\n";
    first = false;
    out += line;
    out += "\x1b[K";
  }
  out += "\x1b[J";
  if (out == lastFrame_) return {};
  lastFrame_ = out;
  return writeAll(out);
}

Status Terminal::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("failed to write to the terminal"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace orvo::ui

// terminfo's headers define macros (move, lines, columns, ...) that would
// clash with the code above, so they come last.
#include <curses.h>
#include <term.h>

namespace orvo::ui {
namespace {

int terminfoColors(const char* term) {
  if (term == nullptr || *term == '\0') return -1;
  int err = 0;
  // With err supplied, setupterm returns on an unknown terminal; given null it would print a
  // message and exit.
  if (setupterm(term, STDOUT_FILENO, &err) != OK) return -1;
  int colors = tigetnum("colors");
  del_curterm(cur_term);
  return colors;
}

}  // namespace
}  // namespace orvo::ui
