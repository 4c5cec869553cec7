#include "llm/client.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/env.hpp"
#include "support/extract_json_reference.hpp"
#include "support/run.hpp"

namespace orvo::llm {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using orvo::testing::ScopedEnv;
using orvo::testing::TempDir;

// A directory of stand-in programs that is the whole PATH for one test.
class FakeBin {
 public:
  FakeBin() {
    env_.Set("PATH", dir_.path().c_str());
    env_.Set("CURSOR_API_KEY", nullptr);
    env_.Set("CLAUDECODE", nullptr);
  }
  // A shell script named `name` (which finds the usual tools itself).
  void Add(const std::string& name, const std::string& body) {
    auto p = dir_.Write(name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  void Set(const char* name, const char* value) { env_.Set(name, value); }
  const stdfs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

TEST(LLMClientTest, DetectBackend) {
  struct Case {
    const char* cursorKey;  // null: unset
    const char* claudeCode;
    bool agent;
    bool claude;
    std::string_view type;
  };
  const Case cases[] = {
      {"key", nullptr, true, true, kBackendCursor},
      {"key", "1", true, false, kBackendCursor},  // Cursor wins whenever it is usable
      {"key", nullptr, false, true, kBackendClaude},
      {"", nullptr, true, true, kBackendClaude},  // an empty key counts as unset
      {nullptr, nullptr, true, true, kBackendClaude},
      {nullptr, "1", false, true, kBackendNone},  // run from within Claude Code
      {nullptr, "", false, true, kBackendClaude},
      {nullptr, nullptr, true, false, kBackendNone},
      {"key", nullptr, false, false, kBackendNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.cursorKey ? c.cursorKey : "-") << " "
                                      << (c.claudeCode ? c.claudeCode : "-") << " " << c.agent
                                      << c.claude);
    FakeBin bin;
    if (c.cursorKey) bin.Set("CURSOR_API_KEY", c.cursorKey);
    if (c.claudeCode) bin.Set("CLAUDECODE", c.claudeCode);
    if (c.agent) bin.Add("agent", "exit 0");
    if (c.claude) bin.Add("claude", "exit 0");
    BackendInfo info = NewClient()->DetectBackend();
    EXPECT_EQ(info.Type, c.type);
    if (c.type == kBackendCursor) EXPECT_EQ(info.Label, "Cursor CLI (agent --model composer1)");
    if (c.type == kBackendClaude) EXPECT_EQ(info.Label, "Claude Code (claude -p)");
    if (c.type == kBackendNone) EXPECT_EQ(info.Label, "none");
  }
}

TEST(LLMClientTest, DetectionIsFreshOnEveryCall) {
  FakeBin bin;
  auto client = NewClient();
  EXPECT_EQ(client->DetectBackend().Type, kBackendNone);
  bin.Add("claude", "exit 0");
  EXPECT_EQ(client->DetectBackend().Type, kBackendClaude);
}

// Prints how many arguments it got, each in brackets, then what it reads on
// standard input and a variable of the caller's environment.
constexpr const char* kEchoArgs =
    "printf '  %s\\n' \"$#\"; printf '[%s]' \"$@\"; echo; cat; echo \"mark=$ORVO_TEST_MARK\"\n"
    "echo '   '";

TEST(LLMClientTest, CommandLines) {
  const std::string prompt = "Suggest things.\n  Line two with \"quotes\" and $HOME\n";
  struct Case {
    const char* program;
    const char* cursorKey;
    std::string answer;
  };
  const Case cases[] = {
      {"claude", nullptr,
       "4\n[-p][" + prompt + "][--output-format][text]\nmark=inherited"},
      {"agent", "key",
       "6\n[-p][" + prompt + "][--model][composer1][--output-format][text]\nmark=inherited"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    FakeBin bin;
    bin.Add(c.program, kEchoArgs);
    if (c.cursorKey) bin.Set("CURSOR_API_KEY", c.cursorKey);
    bin.Set("ORVO_TEST_MARK", "inherited");
    auto answer = NewClient()->CallLLM(Context::Background(), prompt, {});
    ASSERT_TRUE(answer.has_value()) << answer.error().Message();
    // One argument for the prompt, nothing on standard input, the answer trimmed.
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST(LLMClientTest, AnswersAndFailures) {
  struct Case {
    std::string script;
    std::int64_t timeoutMs;
    bool ok;
    std::string text;  // the answer, or the error message
  };
  const Case cases[] = {
      // Standard error counts as the answer, interleaved with standard output.
      {"echo out; echo err >&2; echo out2", 0, true, "out\nerr\nout2"},
      {"printf '\\t\\n  answer \\n\\n'", 0, true, "answer"},
      {"echo partial; exit 3", 0, false, "LLM CLI error (Claude Code (claude -p)): exit status 3"},
      {"kill -TERM $$", 0, false, "LLM CLI error (Claude Code (claude -p)): signal: terminated"},
      {"sleep 30", 300, false, "LLM CLI timeout (Claude Code (claude -p)): signal: killed"},
      // A program that exits at once but leaves a child holding the output
      // open: its answer counts, the child is killed with it.
      {"sleep 100 & echo started", 0, true, "started"},
      {"sleep 100 & echo started; sleep 100", 500, false,
       "LLM CLI timeout (Claude Code (claude -p)): signal: killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    FakeBin bin;
    bin.Add("claude", c.script);
    const auto started = std::chrono::steady_clock::now();
    auto answer = NewClient()->CallLLM(Context::Background(), "p", {.TimeoutMs = c.timeoutMs});
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.ok) {
      ASSERT_TRUE(answer.has_value()) << answer.error().Message();
      EXPECT_EQ(*answer, c.text);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().Message(), c.text);
    }
    // Far below the 30 and 100 seconds the programs would take.
    EXPECT_LT(took, 20s);
  }
}

TEST(LLMClientTest, GrandchildIsKilledAtTheLimitOrWithTheProgram) {
  struct Case {
    std::string rest;  // of the program, after it started the grandchild
    std::int64_t timeoutMs;
    bool ok;
  };
  for (const Case& c : {Case{"; sleep 100", 300, false}, Case{"", 60000, true}}) {
    SCOPED_TRACE(c.ok ? "exited" : "at the limit");
    FakeBin bin;
    const stdfs::path pid_file = bin.path() / "grandchild.pid";
    bin.Add("claude", "sleep 100 & echo $! > '" + pid_file.string() + "'; echo started" + c.rest);
    auto answer = NewClient()->CallLLM(Context::Background(), "p", {.TimeoutMs = c.timeoutMs});
    EXPECT_EQ(answer.has_value(), c.ok);
    const pid_t pid = std::stoi(testing::ReadFile(pid_file));
    // Dead: gone, or a zombie that nobody has reaped yet.
    auto dead = [pid] {
      std::string stat = testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
      std::size_t paren = stat.rfind(')');
      return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0 ||
             stat.compare(paren, 3, ") X") == 0;
    };
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = dead();
      if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
  }
}

TEST(LLMClientTest, NoBackend) {
  FakeBin bin;
  bin.Set("CLAUDECODE", "1");
  bin.Add("claude", "echo should not run; exit 1");
  auto answer = NewClient()->CallLLM(Context::Background(), "p", {});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().Message(),
            "no local LLM CLI found.\n"
            "  \u2022 Install Cursor and set CURSOR_API_KEY, or\n"
            "  \u2022 Install Claude Code (https://claude.ai/code) and run `claude login`");
}

TEST(LLMClientTest, TrimSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\u00a0\u3000 a b \u2003\u0085", "a b"},
      {"\xff a \xff", "\xff a \xff"},  // invalid bytes are not space
      {"\u200b x", "\u200b x"},          // a zero-width space is no white space
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text::TrimSpace(in), want) << in;
}

// What ExtractJSON gives, as one comparable text.
std::string outcome(const Result<json::Object>& r) {
  if (!r) return "error: " + r.error().Message();
  return json::Dump(json::Value(*r));
}

TEST(LLMClientTest, ExtractJSON) {
  constexpr const char* kNoJSON = "error: no JSON found in LLM response";
  constexpr const char* kNoObject = "error: could not parse JSON from LLM response";
  struct Case {
    std::string answer;
    std::string want;  // compact JSON of the object, or the error
  };
  const Case cases[] = {
      {R"({"a": 1})", R"({"a":1})"},
      {"{}", "{}"},
      {"Here it is:\n```json\n{\"skills\": [\"x\"]}\n```\nHope this helps.",
       R"({"skills":["x"]})"},
      {"```\n{\"a\": true}\n```", R"({"a":true})"},
      {"```json{\"a\": 1}```", R"({"a":1})"},
      {"Sure: {\"a\": 1} enjoy", R"({"a":1})"},
      {"{\"a\": 1}\n\n  trailing words", R"({"a":1})"},
      {"{\"a\": 1}}}", R"({"a":1})"},
      {"{\"a\": 1} {\"b\": 2}", R"({"a":1})"},
      // Two fences: the text between them stays, the first object counts.
      {"```json\n{\"a\": 1}\n``` and ```json\n{\"b\": 2}\n```", R"({"a":1})"},
      // An unclosed fence stays as it is.
      {"```json\n{\"a\": 1}", R"({"a":1})"},
      {"x {\"a\": \"}{\", \"b\": {\"c\": \"\\\"}\"}} y", R"({"a":"}{","b":{"c":"\"}"}})"},
      {"{\"a\": \"\\\\\"} tail", R"({"a":"\\"})"},
      {"{\"a\": \"\\u007b\"} tail {", R"({"a":"{"})"},
      {"{\"a\": [1, {\"b\": [2]}]} ] }", R"({"a":[1,{"b":[2]}]})"},
      {"\u00a0{\"a\": 1}\u3000", R"({"a":1})"},
      {"", kNoJSON},
      {"No recommendations today.", kNoJSON},
      {"```json\n```", kNoJSON},
      {"[1, 2, 3]", kNoObject},
      {"[{\"a\": 1}]", kNoObject},
      {"see [docs] then {\"a\": 1}", kNoObject},  // the first bracket starts the search
      {"{oops} {\"a\": 1}", kNoObject},           // only the first object is tried
      {"{\"a\": [1, 2", kNoObject},
      {"{\"a\": \"}", kNoObject},
      {"{", kNoObject},
      {"}{", kNoObject},
      {"{\"a\": 1]", kNoObject},
      {"{\"a\": 1,}", kNoObject},
      {"\"just a string\"", kNoJSON},
      {"null", kNoJSON},
  };
  auto client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto got = client->ExtractJSON(c.answer);
    std::string want = c.want;
    if (!want.starts_with("error: ")) want = json::Dump(*json::Parse(want));
    EXPECT_EQ(outcome(got), want);
    // The plain shortening procedure agrees on the answer and on every
    // truncation of it.
    for (std::size_t len = 0; len <= c.answer.size(); ++len) {
      std::string_view piece = std::string_view(c.answer).substr(0, len);
      ASSERT_EQ(outcome(client->ExtractJSON(piece)),
                outcome(testing::ExtractJSONByShortening(piece)))
          << "prefix of " << len << " bytes";
    }
  }
}

}  // namespace
}  // namespace orvo::llm
