#pragma once
// The bridge to a local LLM command-line tool. orvo has no model of its own:
// it runs the coding assistant the user has installed and signed in to (the
// Cursor CLI `agent`, else Claude Code `claude`) once with the prompt as one
// argument, waits within a time limit, and digs a JSON object out of the
// free-form answer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "json/json.hpp"
#include "util/context.hpp"

namespace orvo::llm {

// "cursor", "claude" or "none".
using BackendType = std::string;
inline constexpr std::string_view kBackendCursor = "cursor";
inline constexpr std::string_view kBackendClaude = "claude";
inline constexpr std::string_view kBackendNone = "none";

inline constexpr std::string_view kCursorLabel = "Cursor CLI (agent --model composer1)";
inline constexpr std::string_view kClaudeLabel = "Claude Code (claude -p)";

struct BackendInfo {
  BackendType Type;
  std::string Label;  // the human name used in messages
};

// Time limit when CallOptions::TimeoutMs is 0: two minutes.
inline constexpr std::int64_t kDefaultTimeoutMs = 120000;

struct CallOptions {
  std::int64_t TimeoutMs = 0;  // 0: kDefaultTimeoutMs
};

// The three-line error when no backend is usable.
extern const std::string_view kNoBackendMessage;

class Client {
 public:
  virtual ~Client() = default;
  // Runs the backend chosen now with the prompt and returns what it printed
  // (standard output and standard error interleaved), trimmed. A program
  // that fails, exits non-zero, runs past the limit or prints more than the
  // runner captures (process::kDefaultOutputLimit) is an error naming the
  // backend; then its whole process group is killed. So is whatever it left
  // running once it has exited, and the group on a signal that ends us.
  virtual Result<std::string> CallLLM(const Context& ctx, std::string_view prompt,
                                      const CallOptions& opts) const = 0;
  // The backend to use, decided afresh from the environment and PATH.
  virtual BackendInfo DetectBackend() const = 0;
  // The first JSON object in an answer: the text inside code fences, or the
  // object that starts at the first '{' (when it comes before any '[').
  virtual Result<json::Object> ExtractJSON(std::string_view text) const = 0;
};

std::unique_ptr<Client> NewClient();

// Exposed for tests and fuzzing.

// The answer with every ``` fence replaced by the text inside it, then
// trimmed of surrounding white space.
std::string unwrapFences(std::string_view text);

// Where the JSON object starting at text[start] ('{') ends: the index just
// past its closing brace, read the way a JSON reader reads strings and
// escapes; npos when the text ends first.
std::size_t objectEnd(std::string_view text, std::size_t start);

}  // namespace orvo::llm
