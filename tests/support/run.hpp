#pragma once
// Helpers for black-box tests: run the built orvo with a controlled
// environment and a temporary HOME, and capture what it prints.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvo::testing {

// A temporary directory removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory (parents created) and returns its path.
  std::filesystem::path Write(const std::filesystem::path& rel, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::filesystem::path home;                // HOME for the child (required)
  std::optional<std::filesystem::path> cwd;  // working directory
  std::map<std::string, std::string> env;    // extra variables
  std::string stdinData;                     // fed to standard input
  int timeoutSeconds = 60;                   // the child is killed after this
};

// Runs a program with a minimal environment (PATH, HOME, LANG=C.UTF-8, TZ=UTC,
// each replaced by opts.env when it names them, plus opts.env); nothing from
// the test's own environment leaks in.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opts);

// Runs the built orvo binary.
RunResult RunOrvo(const std::vector<std::string>& args, const RunOptions& opts);

// Path of the built orvo binary.
std::string OrvoBinary();

// Reads a whole file ("" when missing).
std::string ReadFile(const std::filesystem::path& p);

}  // namespace orvo::testing
