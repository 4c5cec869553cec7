/*
 * Runs a locally installed assistant program once per call and turns what it prints into text or a
 * JSON object. CallLLM lets DetectBackend pick the program, runs it under what remains of the time
 * limit, and turns a failed run into an error carrying the backend's label. ExtractJSON is a
 * separate step for the caller: it unwraps code fences, tries the whole text, then uses objectEnd
 * to cut an object out of the surrounding prose. The client keeps no state between calls.
 */
#include "llm/client.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "regex/regex.hpp"
#include "util/text.hpp"

namespace orvo::llm {

const std::string_view kNoBackendMessage =
    "no local LLM CLI found.\n"
    "  \u2022 Install Cursor and set CURSOR_API_KEY, or\n"
    "  \u2022 Install Claude Code (https://claude.ai/code) and run `claude login`";

namespace {

using Clock = std::chrono::steady_clock;

// A variable set to empty text counts as unset, so an empty CURSOR_API_KEY does not select Cursor.
bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Whether the name resolves to an executable through PATH.
bool commandExists(std::string_view name) {
  const char* path = std::getenv("PATH");
  return process::LookPath(name, path != nullptr ? path : "").has_value();
}

// The process's failure in the words people know from shells.
std::string describe(const process::Outcome& outcome) {
  // Too much output ends the program with a kill: say why.
  if (outcome.outputLimit != 0) return process::ExitError(outcome).Message();
  // Tested before timedOut, so a run that has both is described by its signal.
  if (outcome.signal != 0) {
    const char* text = ::strsignal(outcome.signal);
    std::string name = text != nullptr ? text : std::to_string(outcome.signal);
    // Lowers only the first letter: "Killed" gives "signal: killed", the same text as the timeout
    // line below.
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return fmt::format("signal: {}", name);
  }
  if (outcome.timedOut) return "signal: killed";
  return fmt::format("exit status {}", outcome.exitCode);
}

// The whole text as a JSON object, if it is one.
std::optional<json::Object> parseObject(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return std::nullopt;
  json::Object* object = v->AsObject();
  if (object == nullptr) return std::nullopt;
  return std::move(*object);
}

class clientImpl final : public Client {
 public:
  Result<std::string> CallLLM(const Context&, std::string_view prompt,
                              const CallOptions& opts) const override {
    const auto started = Clock::now();
    const BackendInfo backend = DetectBackend();
    if (backend.Type == kBackendNone) return Fail(std::string(kNoBackendMessage));

    process::Spec spec;
    if (backend.Type == kBackendCursor) {
      spec.program = "agent";
      spec.args = {"-p", std::string(prompt), "--model", "composer1", "--output-format", "text"};
    } else {
      spec.program = "claude";
      spec.args = {"-p", std::string(prompt), "--output-format", "text"};
    }
    spec.output = process::Output::Combined;
    spec.nullInput = true;
    const std::chrono::milliseconds limit(opts.TimeoutMs != 0 ? opts.TimeoutMs
                                                              : kDefaultTimeoutMs);
    // The limit counts from the start of the call.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    // With a limit of 120000 ms and 40 ms spent on detection, the program gets 119960 ms. The
    // floor of 1 ms keeps the limit positive when detection has used it all up.
    spec.timeLimit = std::max(limit - spent, std::chrono::milliseconds(1));

    auto outcome = process::Run(spec);
    // Read only when the run failed: a failure at or past the limit is then called a timeout even
    // if the runner did not flag one.
    const bool expired = Clock::now() - started >= limit;
    if (!outcome || !outcome->Success()) {
      Error cause = outcome ? Error(describe(*outcome)) : outcome.error();
      const bool timeout = (outcome && outcome->timedOut) || expired;
      return Fail(Wrap(std::move(cause), fmt::format("LLM CLI {} ({})",
                                                      timeout ? "timeout" : "error",
                                                      backend.Label)));
    }
    return std::string(text::TrimSpace(outcome->output));
  }

  BackendInfo DetectBackend() const override {
    // Cursor wins when both are usable. A key without the agent program falls through to Claude.
    if (envSet("CURSOR_API_KEY") && commandExists("agent")) {
      return {std::string(kBackendCursor), std::string(kCursorLabel)};
    }
    // Claude Code sets CLAUDECODE in the shells it starts, so claude is not launched from within
    // its own session.
    if (envSet("CLAUDECODE") || !commandExists("claude")) {
      return {std::string(kBackendNone), std::string(kBackendNone)};
    }
    return {std::string(kBackendClaude), std::string(kClaudeLabel)};
  }

  Result<json::Object> ExtractJSON(std::string_view text) const override {
    const std::string cleaned = unwrapFences(text);
    if (auto whole = parseObject(cleaned)) return std::move(*whole);

    const std::size_t start = cleaned.find_first_of("{[");
    if (start == std::string::npos) return Fail("no JSON found in LLM response", ErrorKind::Parse);
    // Only the object that begins at start can be accepted, followed by
    // nothing but white space; an array there never yields an object.
    if (cleaned[start] == '{') {
      const std::size_t end = objectEnd(cleaned, start);
      if (end != std::string::npos) {
        // objectEnd only balances brackets, so the piece must still parse. In `Sure: {"a":1} done`
        // start is 6 and end is 13, and the prose on both sides is left out.
        if (auto object = parseObject(std::string_view(cleaned).substr(start, end - start))) {
          return std::move(*object);
        }
      }
    }
    return Fail("could not parse JSON from LLM response", ErrorKind::Parse);
  }
};

}  // namespace

// The lazy group ends at the nearest closing fence, so several blocks are unwrapped one by one;
// text outside them stays, and so does a fence that is never closed.
std::string unwrapFences(std::string_view text) {
  static const auto fence = regex::Regex::Compile("```(?:json)?\\n?([\\s\\S]*?)```");
  if (!fence) return std::string(text::TrimSpace(text));
  std::string inner =
      fence->ReplaceAll(text, [](const regex::Match& m) { return std::string(m.Group(1)); });
  return std::string(text::TrimSpace(inner));
}

// One counter serves both bracket kinds: in `{"a":[1]}` depth goes 1, 2, 1, 0 and the result is 9.
// Brackets inside strings are not counted.
std::size_t objectEnd(std::string_view text, std::size_t start) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        // depth is unsigned, so a closer with nothing open must return before the decrement wraps
        // it.
        if (depth == 0) return std::string_view::npos;
        if (--depth == 0) return i + 1;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

std::unique_ptr<Client> NewClient() { return std::make_unique<clientImpl>(); }

}  // namespace orvo::llm
