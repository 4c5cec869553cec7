#include "ui/password.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

namespace orvo::ui {

namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The most a terminal in canonical mode keeps of one line before its line
// break (Linux: a 4096-byte buffer, the break included). What is typed
// beyond it is dropped, and a line that fills it cannot be told from one
// that was cut.
constexpr std::size_t kLineLimit = 4095;

// What the signal handler needs to put the terminal back. Written before the
// handlers are installed and cleared after they are removed.
volatile sig_atomic_t gFd = -1;
struct termios gSaved {};
struct sigaction gPrevious[std::size(kSignals)]{};

void restoreAndReraise(int sig) {
  if (gFd >= 0) {
    ::tcsetattr(gFd, TCSANOW, &gSaved);
    // The typed line break never came: end the prompt's line, so that what
    // the shell prints next starts on a line of its own.
    [[maybe_unused]] ssize_t ignored = ::write(gFd, "\n", 1);
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == sig) ::sigaction(sig, &gPrevious[i], nullptr);
  }
  // Delivered once this handler returns, with the action found before.
  ::raise(sig);
}

Error sysError(int err) { return Error(std::strerror(err), ErrorKind::Io); }

}  // namespace

Result<std::string> ReadPassword(int fd) {
  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) return Fail(sysError(errno));

  gSaved = saved;
  gFd = fd;
  bool installed[std::size(kSignals)] = {};
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction previous {};
    ::sigaction(kSignals[i], nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // stays ignored
    gPrevious[i] = previous;
    struct sigaction action {};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
  auto restore = [&] {
    ::tcsetattr(fd, TCSANOW, &saved);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      if (installed[i]) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    }
    gFd = -1;
  };

  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) {
    const int err = errno;
    restore();
    return Fail(sysError(err));
  }

  std::string line;
  std::size_t length = 0;  // bytes of the line read, '\r's included
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      restore();
      return Fail(sysError(err));
    }
    if (n == 0) {
      if (!line.empty()) break;
      restore();
      return Fail("EOF", ErrorKind::Io);
    }
    if (c == '\n') break;
    ++length;
    if (c == '\r') continue;
    line += c;
  }
  restore();
  if (length >= kLineLimit) {
    return Fail(fmt::format("longer than the terminal keeps of a line ({} bytes at most): "
                            "what was typed may have been cut",
                            kLineLimit - 1),
                ErrorKind::Validation);
  }
  return line;
}

}  // namespace orvo::ui
