#include "ui/password.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <future>
#include <string>

namespace orvo::ui {
namespace {

// A pseudo-terminal pair: what a user types goes into `master`, the program
// reads `slave`.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  tcflag_t localFlags() const {
    struct termios t {};
    ::tcgetattr(slave, &t);
    return t.c_lflag;
  }
  // What the terminal shows (its echo) within a short while.
  std::string shown() const {
    std::string out;
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 100) > 0) {
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void type(std::string_view s) const {
    ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
};

TEST(ReadPassword, TypedLineIsNotEchoedAndTheTerminalIsRestored) {
  struct Case {
    std::string typed;
    std::string want;
  };
  for (const auto& c :
       std::vector<Case>{{"s3cret\n", "s3cret"}, {"with space\r", "with space"}, {"\n", ""}}) {
    Pty pty;
    ASSERT_TRUE(pty.localFlags() & ECHO);
    auto read = std::async(std::launch::async, [&] { return ReadPassword(pty.slave); });
    // Wait until echo is off, then type.
    for (int i = 0; i < 200 && (pty.localFlags() & ECHO); ++i) ::usleep(5000);
    pty.type(c.typed);
    auto got = read.get();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(pty.shown().find(c.want.empty() ? "\x01" : c.want), std::string::npos);
    EXPECT_TRUE(pty.localFlags() & ECHO);
  }
}

TEST(ReadPassword, EndOfInputAndNotATerminal) {
  Pty pty;
  auto read = std::async(std::launch::async, [&] { return ReadPassword(pty.slave); });
  for (int i = 0; i < 200 && (pty.localFlags() & ECHO); ++i) ::usleep(5000);
  pty.type("\x04");  // Ctrl-D on an empty line
  auto got = read.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "EOF");
  EXPECT_TRUE(pty.localFlags() & ECHO);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  got = ReadPassword(fds[0]);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "Inappropriate ioctl for device");
  ::close(fds[0]);
  ::close(fds[1]);
}

// Ctrl-C while the password is typed: the process ends by SIGINT as usual,
// with echo back on.
TEST(ReadPassword, InterruptRestoresTheTerminal) {
  Pty pty;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGINT, SIG_DFL);
    (void)ReadPassword(pty.slave);
    ::_exit(3);  // not reached: the signal ends the process
  }
  for (int i = 0; i < 400 && (pty.localFlags() & ECHO); ++i) ::usleep(5000);
  ASSERT_FALSE(pty.localFlags() & ECHO);
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(pty.localFlags() & ECHO);
}

}  // namespace
}  // namespace orvo::ui
