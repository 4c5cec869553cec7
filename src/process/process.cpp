#include "process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

extern char** environ;

namespace orvo::process {

namespace {

using Clock = std::chrono::steady_clock;

Error osError(std::string_view what, int err) {
  return Error(fmt::format("{}: {}", what, std::strerror(err)),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
}

bool isExecutableFile(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The value of NAME in a list of "NAME=value" entries.
std::optional<std::string_view> findVariable(const std::vector<std::string>& env,
                                             std::string_view name) {
  for (const std::string& entry : env) {
    std::string_view e = entry;
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') {
      return e.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// A pipe whose ends are closed on exec in us (the child gets dup2'd copies).
struct Pipe {
  int read = -1;
  int write = -1;
  Status Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(osError("pipe", errno));
    read = fds[0];
    write = fds[1];
    return {};
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
};

// RAII for the spawn attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

void recordStatus(int wstatus, Outcome& outcome) {
  if (WIFEXITED(wstatus)) {
    outcome.exitCode = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    outcome.exitCode = -1;
    outcome.signal = WTERMSIG(wstatus);
  }
}

void waitBlocking(pid_t pid, Outcome& outcome) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return;
  }
  recordStatus(wstatus, outcome);
}

// While children with their own process group run, the signals we would die
// of are caught: the handler passes each on to every such group and notes it;
// the run that supervises a group ends it and then lets the signal end us
// (endOurselves). A signal we ignore or handle otherwise is left alone.
namespace endsignal {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSlots = 64;

static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// Process groups of running children (0: a free slot).
std::array<std::atomic<pid_t>, kSlots> groups{};
// The first signal that asked us to end, or 0.
std::atomic<int> pending{0};
// Written by the handler so that a supervisor waiting in poll wakes up; never
// read empty again, for after a signal we end.
std::atomic<int> wakeRead{-1};
std::atomic<int> wakeWrite{-1};

std::mutex mutex;  // guards users, saved, installed
int users = 0;
std::array<struct sigaction, kSignals.size()> saved{};
std::array<bool, kSignals.size()> installed{};

void onSignal(int sig) {
  const int saved_errno = errno;
  int none = 0;
  pending.compare_exchange_strong(none, sig);
  for (const auto& group : groups) {
    const pid_t pgid = group.load();
    if (pgid > 0) ::kill(-pgid, sig);
  }
  const int fd = wakeWrite.load();
  if (fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

// Catches the signals for as long as one such child runs, and holds a slot
// for its group.
class Guard {
 public:
  Guard() {
    std::lock_guard lock(mutex);
    if (wakeRead.load() < 0) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead.store(fds[0]);
        wakeWrite.store(fds[1]);
      }
    }
    if (users++ > 0) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      installed[i] = false;
      if (::sigaction(kSignals[i], nullptr, &saved[i]) != 0) continue;
      if ((saved[i].sa_flags & SA_SIGINFO) != 0 || saved[i].sa_handler != SIG_DFL) continue;
      struct sigaction action{};
      action.sa_handler = onSignal;
      sigemptyset(&action.sa_mask);
      for (int other : kSignals) sigaddset(&action.sa_mask, other);
      action.sa_flags = SA_RESTART;
      installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
  }
  ~Guard() {
    Leave();
    std::lock_guard lock(mutex);
    if (--users > 0) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (installed[i]) ::sigaction(kSignals[i], &saved[i], nullptr);
      installed[i] = false;
    }
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // The group is covered from here on.
  void Enter(pid_t pgid) {
    for (std::size_t i = 0; i < groups.size() && slot_ < 0; ++i) {
      pid_t free = 0;
      if (groups[i].compare_exchange_strong(free, pgid)) slot_ = static_cast<int>(i);
    }
  }
  // The group is ended and its leader reaped: its number may be reused.
  void Leave() {
    if (slot_ >= 0) groups[static_cast<std::size_t>(slot_)].store(0);
    slot_ = -1;
  }

 private:
  int slot_ = -1;
};

// Every group still covered is killed, the signal's former disposition
// restored and the signal raised again: we end as we would have without
// the handler.
void endOurselves(int sig) {
  for (auto& group : groups) {
    const pid_t pgid = group.load();
    if (pgid > 0) ::kill(-pgid, SIGKILL);
  }
  {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (kSignals[i] == sig && installed[i]) ::sigaction(sig, &saved[i], nullptr);
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

}  // namespace endsignal

// Whether the child has exited, without reaping it: while it is a zombie its
// pid, and so its process group's id, cannot be given to another process.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == pid;
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Reads the capture pipes until they close and the child has exited, within
// the limits: the deadline, the output limit, the grace after the child's
// exit, and a signal that asks us to end (own_group only). The child is
// reaped before returning; a child with its own group leaves no process of
// that group behind.
void supervise(pid_t pid, endsignal::Guard* guard,
               std::vector<std::pair<int, std::string*>> streams,
               std::optional<Clock::time_point> deadline, const Spec& spec, Outcome& outcome) {
  const bool own_group = guard != nullptr;
  const int pidfd = openPidfd(pid);
  const int wake = own_group ? endsignal::wakeRead.load() : -1;
  const pid_t target = own_group ? -pid : pid;
  bool exited = false;
  bool forwarded = false;
  std::optional<Clock::time_point> grace_end;   // the child has exited, the pipes are open
  std::optional<Clock::time_point> signal_end;  // a signal was passed on
  char buf[65536];
  for (;;) {
    if (!exited) exited = hasExited(pid);
    const auto now = Clock::now();
    if (own_group) {
      if (const int sig = endsignal::pending.load(); sig != 0) {
        if (!forwarded) {
          // Also when it came before the group was covered.
          ::kill(-pid, sig);
          forwarded = true;
          signal_end = now + spec.exitGrace;
        }
        if (exited || now >= *signal_end) break;
      }
    }
    if (exited) {
      // It ended in time: what it left holding the pipes gets the grace,
      // within the deadline.
      if (streams.empty()) break;
      if (!grace_end) grace_end = earliest(now + spec.exitGrace, deadline);
      if (now >= *grace_end) break;
    } else if (deadline && now >= *deadline) {
      ::kill(target, SIGKILL);
      outcome.timedOut = true;
      break;
    }

    std::vector<pollfd> fds;
    for (const auto& s : streams) fds.push_back({s.first, POLLIN, 0});
    if (!exited && pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
    if (wake >= 0 && !forwarded) fds.push_back({wake, POLLIN, 0});
    int wait_ms = -1;
    if (auto until = earliest(earliest(deadline, grace_end), signal_end)) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
      wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
    }
    // Without a pidfd the exit is polled for.
    if (!exited && pidfd < 0) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);

    const int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) {
      ::kill(target, SIGKILL);
      break;
    }
    if (n <= 0) continue;
    bool over = false;
    for (std::size_t i = 0; i < streams.size() && !over;) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      const ssize_t got = ::read(streams[i].first, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        ++i;
        continue;
      }
      if (got <= 0) {
        ::close(streams[i].first);
        streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      std::size_t take = static_cast<std::size_t>(got);
      if (outcome.output.size() + take > spec.outputLimit) {
        take = spec.outputLimit - std::min(spec.outputLimit, outcome.output.size());
        over = true;
      }
      outcome.output.append(buf, take);
      if (streams[i].second != nullptr) streams[i].second->append(buf, take);
      ++i;
    }
    if (over) {
      ::kill(target, SIGKILL);
      outcome.outputLimit = spec.outputLimit;
      break;
    }
  }
  for (const auto& s : streams) ::close(s.first);
  if (pidfd >= 0) ::close(pidfd);
  // The child is not reaped yet, so the group's id is still its own.
  if (own_group) {
    ::kill(-pid, SIGKILL);
    guard->Leave();
  }
  waitBlocking(pid, outcome);
}

}  // namespace

Result<std::filesystem::path> LookPath(std::string_view name, std::string_view path_value) {
  if (name.empty()) return Fail("executable file not found: empty name", ErrorKind::NotFound);
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    if (isExecutableFile(p)) return p;
    return Fail(fmt::format("{}: not an executable file", name), ErrorKind::NotFound);
  }
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view dir = path_value.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return Fail(fmt::format("\"{}\": executable file not found in PATH", name), ErrorKind::NotFound);
}

std::vector<std::string> EnvironWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view name = nameOf(*e);
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || nameOf(o) == name;
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

Result<Outcome> Run(const Spec& spec) {
  std::string path_value;
  if (spec.env) {
    if (auto p = findVariable(*spec.env, "PATH")) path_value = *p;
  } else if (const char* p = std::getenv("PATH")) {
    path_value = p;
  }
  auto exe = LookPath(spec.program, path_value);
  if (!exe) return Fail(exe.error());
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    if (spec.args[i].find('\0') != std::string::npos) {
      return Fail(fmt::format("argument {} of {} holds a NUL byte", i + 1, spec.program));
    }
  }
  if (spec.env) {
    for (const std::string& entry : *spec.env) {
      if (entry.find('\0') != std::string::npos) {
        return Fail(fmt::format("environment variable {} for {} holds a NUL byte",
                                std::string_view(entry).substr(0, entry.find_first_of(std::string_view("=\0", 2))),
                                spec.program));
      }
    }
  }

  if (!spec.dir.empty()) {
    struct stat st{};
    if (::stat(spec.dir.c_str(), &st) != 0) {
      return Fail(osError(fmt::format("working directory {}", spec.dir.string()), errno));
    }
    if (!S_ISDIR(st.st_mode)) {
      return Fail(osError(fmt::format("working directory {}", spec.dir.string()), ENOTDIR));
    }
  }

  SpawnSetup setup;
  Pipe out_pipe, err_pipe;
  switch (spec.output) {
    case Output::Inherit:
      break;
    case Output::Combined:
      if (auto s = out_pipe.Open(); !s) return Fail(s.error());
      posix_spawn_file_actions_adddup2(&setup.actions, out_pipe.write, 1);
      posix_spawn_file_actions_adddup2(&setup.actions, out_pipe.write, 2);
      break;
    case Output::Separate:
      if (auto s = out_pipe.Open(); !s) return Fail(s.error());
      if (auto s = err_pipe.Open(); !s) return Fail(s.error());
      posix_spawn_file_actions_adddup2(&setup.actions, out_pipe.write, 1);
      posix_spawn_file_actions_adddup2(&setup.actions, err_pipe.write, 2);
      break;
    case Output::Discard:
      posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
      break;
  }
  if (spec.nullInput) {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!spec.dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, spec.dir.c_str());
  }

  // The child starts with default signal handling and nothing blocked, even
  // when we ignore or block some signals.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  const bool own_group = spec.timeLimit.has_value();
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(spec.args.size() + 1);
  argv_strings.push_back(spec.program);
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  if (spec.env) {
    env_strings = *spec.env;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }

  // A child with its own group is covered from before it starts.
  std::optional<endsignal::Guard> guard;
  if (own_group) guard.emplace();
  const auto started = Clock::now();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe->c_str(), &setup.actions, &setup.attr, argv.data(),
                         spec.env ? envp.data() : environ);
  out_pipe.CloseWrite();
  err_pipe.CloseWrite();
  if (rc != 0) return Fail(osError(fmt::format("failed to start {}", spec.program), rc));
  if (guard) guard->Enter(pid);

  Outcome outcome;
  std::optional<Clock::time_point> deadline;
  if (spec.timeLimit) deadline = started + *spec.timeLimit;
  std::vector<std::pair<int, std::string*>> streams;
  if (spec.output == Output::Combined) {
    streams.emplace_back(out_pipe.read, nullptr);
  } else if (spec.output == Output::Separate) {
    streams.emplace_back(out_pipe.read, &outcome.out);
    streams.emplace_back(err_pipe.read, &outcome.err);
  }
  // supervise() owns and closes the read ends from here on.
  out_pipe.read = -1;
  err_pipe.read = -1;
  if (streams.empty() && !deadline) {
    waitBlocking(pid, outcome);
  } else {
    supervise(pid, guard ? &*guard : nullptr, std::move(streams), deadline, spec, outcome);
  }
  if (guard) {
    guard->Leave();
    if (const int sig = endsignal::pending.load(); sig != 0) endsignal::endOurselves(sig);
  }
  return outcome;
}

namespace {

std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

Error ExitError(const Outcome& outcome) {
  if (outcome.timedOut) return Error("timed out", ErrorKind::Timeout);
  if (outcome.outputLimit != 0) {
    return Error(fmt::format("output exceeds the {} limit", sizeText(outcome.outputLimit)));
  }
  if (outcome.signal != 0) return Error(fmt::format("signal: {}", ::strsignal(outcome.signal)));
  return Error(fmt::format("exit status {}", outcome.exitCode));
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace orvo::process
