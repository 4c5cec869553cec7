/*
 * Starts a program with an environment built from scratch, feeds its standard input and collects
 * its two outputs and its exit status. Run() makes three pipes, spawns the child, closes the
 * child's ends in the parent, writes the input, then polls both outputs until they close or time
 * runs out, and reaps the child last. TempDir and ReadFile handle the files such a run works on.
 */
#include "support/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace orvo::testing {

TempDir::TempDir() {
  // mkdtemp puts the real name in place of the X's, so it needs a writable string, which holds the
  // path afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::filesystem::path& rel,
                                     std::string_view content) const {
  // rel must be relative: joining an absolute path would discard path_.
  auto p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  // For a missing file nothing is read, and the result is "".
  ss << f.rdbuf();
  return ss.str();
}

std::string OrvoBinary() { return ORVO_BINARY; }

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opts) {
  RunResult result;
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec shuts the original descriptors in the child, while the copies made by dup2 stay
  // open. Without it the child would hold the write end of its own input and never see it end.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    return result;
  }

  std::vector<std::string> env_strings = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + opts.home.string(),
      "LANG=C.UTF-8",
      "TZ=UTC",
  };
  for (const auto& [k, v] : opts.env) {
    // A variable given in opts.env replaces the default of the same name.
    std::erase_if(env_strings, [&k](const std::string& e) { return e.starts_with(k + "="); });
    env_strings.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must not change from here until the spawn; the
  // same holds for argv_strings below.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&actions, opts.cwd->c_str());

  // The signals that end a program are at their defaults in the child, even
  // when the tests run with some of them ignored (as a background job).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }

  // Feed standard input, then read both outputs until they close.
  std::string_view input = opts.stdinData;
  ::signal(SIGPIPE, SIG_IGN);
  // write may take only part of the input. If the child ends without reading it, the ignored
  // SIGPIPE turns into a failed write, and the loop stops.
  while (!input.empty()) {
    ssize_t n = ::write(in_pipe[1], input.data(), input.size());
    if (n <= 0) break;
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(in_pipe[1]);

  // The time limit starts here, after the input is written.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeoutSeconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // An output ends only when its last write end is closed, which is why the parent closed its own
  // copies above.
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    // Worked out anew each round, so steady output cannot extend the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed output has fd -1, which poll skips. Any event leads to a read, so a hang-up is
      // seen as a read of 0 bytes.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& fd : fds) {
    // Still open only if the loop was left early.
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A child killed at the time limit ends by a signal and so gives -1, with the output read so far
  // kept.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

RunResult RunOrvo(const std::vector<std::string>& args, const RunOptions& opts) {
  return Run(OrvoBinary(), args, opts);
}

}  // namespace orvo::testing
