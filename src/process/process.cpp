#include "process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// Reads the capture pipes until they close and the child has exited, or the
// deadline passes (then the child's process group is killed).
void supervise(pid_t pid, bool own_group, std::vector<std::pair<int, std::string*>> streams,
               std::optional<Clock::time_point> deadline, Outcome& outcome) {
  int pidfd = deadline ? openPidfd(pid) : -1;
  bool reaped = false;
  // Without a deadline the exit is collected after the pipes close.
  bool watch_exit = deadline.has_value();
  char buf[65536];
  while (!streams.empty() || (watch_exit && !reaped)) {
    std::vector<pollfd> fds;
    for (const auto& s : streams) fds.push_back({s.first, POLLIN, 0});
    const bool poll_pidfd = watch_exit && !reaped && pidfd >= 0;
    if (poll_pidfd) fds.push_back({pidfd, POLLIN, 0});

    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        ::kill(own_group ? -pid : pid, SIGKILL);
        outcome.timedOut = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    // Without a pidfd the exit is polled for.
    if (watch_exit && !reaped && pidfd < 0) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);

    int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) break;

    if (watch_exit && !reaped && (pidfd < 0 || (poll_pidfd && fds.back().revents != 0))) {
      int wstatus = 0;
      pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
      if (r == pid) {
        recordStatus(wstatus, outcome);
        reaped = true;
      }
    }
    if (n <= 0) continue;
    for (std::size_t i = 0; i < streams.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      ssize_t got = ::read(streams[i].first, buf, sizeof buf);
      if (got < 0 && errno == EINTR) {
        ++i;
        continue;
      }
      if (got <= 0) {
        ::close(streams[i].first);
        streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      outcome.output.append(buf, static_cast<std::size_t>(got));
      if (streams[i].second != nullptr) streams[i].second->append(buf, static_cast<std::size_t>(got));
      ++i;
    }
  }
  for (const auto& s : streams) ::close(s.first);
  if (pidfd >= 0) ::close(pidfd);
  if (!reaped) waitBlocking(pid, outcome);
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

  const auto started = Clock::now();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe->c_str(), &setup.actions, &setup.attr, argv.data(),
                         spec.env ? envp.data() : environ);
  out_pipe.CloseWrite();
  err_pipe.CloseWrite();
  if (rc != 0) return Fail(osError(fmt::format("failed to start {}", spec.program), rc));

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
    supervise(pid, own_group, std::move(streams), deadline, outcome);
  }
  return outcome;
}

Error ExitError(const Outcome& outcome) {
  if (outcome.timedOut) return Error("timed out", ErrorKind::Timeout);
  if (outcome.signal != 0) return Error(fmt::format("signal: {}", ::strsignal(outcome.signal)));
  return Error(fmt::format("exit status {}", outcome.exitCode));
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace orvo::process
