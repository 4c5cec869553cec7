/*
 * Edits one MCP server's tables inside TOML text without touching the bytes around them. Reader
 * cuts the text into statements that carry byte offsets and unescaped keys; values are only
 * scanned to find where they end. findServer walks those statements and returns the byte range
 * that the server's tables fill, or an error when the server is defined in a way that one range
 * cannot describe. SetServer, RemoveServer and HasServer start from that result, so text that
 * cannot be read is reported before anything is changed. ServerTable is separate: it turns a JSON
 * entry into the table text that a caller can hand to SetServer.
 */
#include "mcp/toml.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace orvo::mcp::toml {

namespace {

constexpr std::string_view kServersKey = "mcp_servers";

// One statement of the file: a table header, a key = value, or a line of
// nothing but white space and a comment. `begin` is where its line starts,
// `end` just past its last line's line feed (or the end of the text).
struct Statement {
  enum class Kind { Trivia, Header, ArrayHeader, KeyValue } kind = Kind::Trivia;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::string> path;  // the header's keys, or the key's (dotted) keys
};

// The line number goes into the message, so callers can pass the error on without adding a
// position.
Error unreadable(std::size_t line, std::string_view why) {
  return Error(fmt::format("line {}: {}", line, why), ErrorKind::Parse);
}

// Reading and writing share this test: a key that key() leaves unquoted is one that oneKey() reads
// back as a single bare key.
bool bareChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Does no range check, so the caller must already have refused surrogates and values above
// 0x10FFFF. Example: 0xE9 needs two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A one-pass cursor over the text. The methods share i_ and line_ and each leaves i_ just past
// what it consumed, unless noted. Statements() does not rewind, so a Reader serves for one call.
class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  // Statements tile the text: each begins where the one before ended, and the last ends at the end
  // of the text. That is what lets a caller cut or replace a range made of whole statements. The
  // first error stops the reading.
  Result<std::vector<Statement>> Statements() {
    std::vector<Statement> out;
    while (i_ < t_.size()) {
      Statement s;
      s.begin = i_;
      skipBlank();
      // A carriage return counts as a blank line here, so that empty lines in CRLF text reach
      // lineEnd() instead of being taken for a key.
      if (i_ >= t_.size() || t_[i_] == '\n' || t_[i_] == '#' || t_[i_] == '\r') {
        if (auto st = lineEnd(); !st) return Fail(st.error());
      } else if (t_[i_] == '[') {
        ++i_;
        s.kind = Statement::Kind::Header;
        if (i_ < t_.size() && t_[i_] == '[') {
          ++i_;
          s.kind = Statement::Kind::ArrayHeader;
        }
        auto path = keyPath(']');
        if (!path) return Fail(path.error());
        s.path = std::move(*path);
        // keyPath() succeeds only when it stands on its stop character, so this step needs no
        // bounds check.
        ++i_;  // ']'
        if (s.kind == Statement::Kind::ArrayHeader) {
          if (i_ >= t_.size() || t_[i_] != ']') return Fail(unreadable(line_, "expected ]]"));
          ++i_;
        }
        if (auto st = lineEnd(); !st) return Fail(st.error());
      } else {
        s.kind = Statement::Kind::KeyValue;
        auto path = keyPath('=');
        if (!path) return Fail(path.error());
        s.path = std::move(*path);
        ++i_;  // '='
        // value() also consumes the rest of the line, so no lineEnd() call follows as it does for
        // headers.
        if (auto st = value(); !st) return Fail(st.error());
      }
      s.end = i_;
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  void skipBlank() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
  }

  // White space, perhaps a comment, then the line feed (or the end).
  Status lineEnd() {
    skipBlank();
    if (i_ < t_.size() && t_[i_] == '#') {
      while (i_ < t_.size() && t_[i_] != '\n') ++i_;
    }
    if (i_ < t_.size() && t_[i_] == '\r') {
      // A carriage return only ever starts a line end.
      if (++i_ >= t_.size() || t_[i_] != '\n') {
        return Fail(unreadable(line_, "a carriage return without a line feed"));
      }
    }
    // The end of the text is a valid line end, which lets the last line go without a line feed.
    if (i_ >= t_.size()) return {};
    if (t_[i_] != '\n') return Fail(unreadable(line_, "unexpected text after a statement"));
    ++i_;
    // Lines are counted here and in value(), for line feeds inside brackets. Strings cannot hold a
    // line feed, so no other place has to count.
    ++line_;
    return {};
  }

  // Keys separated by dots, up to `stop` (left unread).
  Result<std::vector<std::string>> keyPath(char stop) {
    std::vector<std::string> keys;
    for (;;) {
      skipBlank();
      auto key = oneKey();
      if (!key) return Fail(key.error());
      keys.push_back(std::move(*key));
      skipBlank();
      // After a dot another key is required, so a trailing dot fails in oneKey(). Example: a .
      // "b.c" gives the two keys a and b.c, because a dot inside quotes belongs to its key.
      if (i_ < t_.size() && t_[i_] == '.') {
        ++i_;
        continue;
      }
      if (i_ < t_.size() && t_[i_] == stop) return keys;
      return Fail(unreadable(line_, fmt::format("expected {} after a key", stop)));
    }
  }

  // Quoted keys come back unescaped, so "x" and x compare equal later. A quoted key may be empty;
  // a bare one needs at least one character.
  Result<std::string> oneKey() {
    if (i_ >= t_.size()) return Fail(unreadable(line_, "a key is missing"));
    const char c = t_[i_];
    if (c == '"' || c == '\'') return quoted(c);
    std::size_t start = i_;
    while (i_ < t_.size() && bareChar(t_[i_])) ++i_;
    if (i_ == start) return Fail(unreadable(line_, "a key is missing"));
    return std::string(t_.substr(start, i_ - start));
  }

  // A one-line string, unescaped; multi-line strings are refused.
  Result<std::string> quoted(char q) {
    // Expects i_ on the opening quote. substr shortens its count near the end of the text, so
    // fewer than three remaining characters simply do not match. An empty string "" passes unless
    // a third quote follows it.
    if (t_.substr(i_, 3) == std::string_view(std::string(3, q))) {
      return Fail(unreadable(line_, "multi-line strings are not read"));
    }
    std::string out;
    for (++i_; i_ < t_.size(); ++i_) {
      const char c = t_[i_];
      if (c == q) {
        ++i_;
        return out;
      }
      if (c == '\n') break;
      // Between single quotes a backslash is an ordinary character; only double-quoted strings
      // have escapes.
      if (c != '\\' || q == '\'') {
        out += c;
        continue;
      }
      if (++i_ >= t_.size()) break;
      switch (t_[i_]) {
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case 'e': out += '\x1b'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'u':
        case 'U': {
          const std::size_t digits = t_[i_] == 'u' ? 4 : 8;
          // The last digit sits at i_ + digits, so that index must lie inside the text before the
          // loop reads it.
          if (i_ + digits >= t_.size()) return Fail(unreadable(line_, "a bad escape"));
          std::uint32_t cp = 0;
          for (std::size_t d = 1; d <= digits; ++d) {
            const char h = t_[i_ + d];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return Fail(unreadable(line_, "a bad escape"));
          }
          // Surrogates and values past 0x10FFFF are not characters that UTF-8 can encode, and
          // appendUtf8() relies on their being refused here.
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return Fail(unreadable(line_, "a bad escape"));
          }
          appendUtf8(out, cp);
          // Stops on the last digit; the loop's own ++i_ then steps past it.
          i_ += digits;
          break;
        }
        default:
          return Fail(unreadable(line_, "a bad escape"));
      }
    }
    return Fail(unreadable(line_, "a string does not end on its line"));
  }

  // A value, up to the end of its statement: arrays may span lines (with
  // comments between their elements); strings may not.
  Status value() {
    skipBlank();
    if (i_ >= t_.size() || t_[i_] == '\n' || t_[i_] == '#') {
      return Fail(unreadable(line_, "a value is missing"));
    }
    // One counter serves square brackets and braces, as only the end of the value matters here.
    // Take [1, # ] with 2] on the next line: the first bracket makes depth 1, the comment is
    // skipped together with its bracket, the line feed only raises line_, and the last bracket
    // brings depth back to 0.
    int depth = 0;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '"' || c == '\'') {
        // The string's text is thrown away. Calling quoted() keeps brackets and # inside the
        // string from being counted, and it leaves i_ past the closing quote, hence the continue.
        if (auto s = quoted(c); !s) return Fail(s.error());
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') {
        if (--depth < 0) return Fail(unreadable(line_, "unbalanced brackets"));
      }
      // Outside brackets these characters end the value, and lineEnd() consumes them. Inside
      // brackets they fall through to the cases below and the value goes on.
      if (depth == 0 && (c == '#' || c == '\n' || c == '\r')) return lineEnd();
      if (c == '#') {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
        continue;
      }
      if (c == '\n') ++line_;
      ++i_;
    }
    // Reached when the text ends without a line feed after the value. That is fine at depth 0,
    // while an open bracket means the value was cut short.
    if (depth != 0) return Fail(unreadable(line_, "unbalanced brackets"));
    return {};
  }

  // Only a view: the caller's text must outlive the Reader.
  std::string_view t_;
  // Index of the next unread byte.
  std::size_t i_ = 0;
  // Counted from 1 and used for error messages alone.
  std::size_t line_ = 1;
};

// Matches on the first two keys, so sub-tables such as mcp_servers.x.env belong to server x as
// well, while mcp_servers alone belongs to no server.
bool isServer(const std::vector<std::string>& path, std::string_view name) {
  return path.size() >= 2 && path[0] == kServersKey && path[1] == name;
}

// Where the server's tables are: [begin, end) covering its headers and the
// statements under them up to the last that is not a blank or comment line
// (what follows belongs to whatever comes next); nullopt when it has none.
struct Block {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t first = 0;  // index of its first statement
};

// Walks the statements once while tracking which table is open. The block starts at the server's
// first header and grows with each later header or key of that server, provided no foreign header
// came between. Because the whole text is read first, a syntax error anywhere in it fails the
// search, even far from the server's tables.
Result<std::optional<Block>> findServer(std::string_view text, std::string_view name) {
  auto statements = Reader(text).Statements();
  if (!statements) return Fail(statements.error());
  std::optional<Block> block;
  bool inServer = false;     // under one of the server's headers
  bool blockDone = false;    // a header of something else came after the block
  std::vector<std::string> table;  // the current table's keys
  for (std::size_t k = 0; k < statements->size(); ++k) {
    const Statement& s = (*statements)[k];
    switch (s.kind) {
      // Does not move the end of the block. Blank and comment lines fall inside it only when a
      // later statement of the same server extends the end past them.
      case Statement::Kind::Trivia:
        break;
      case Statement::Kind::ArrayHeader:
        // Refused whatever the server's name is, for [[mcp_servers]] and [[mcp_servers.x]] alike.
        if (!s.path.empty() && s.path[0] == kServersKey) {
          return Fail(Error("mcp_servers is given as an array of tables", ErrorKind::Parse));
        }
        table = s.path;
        inServer = false;
        if (block) blockDone = true;
        break;
      case Statement::Kind::Header:
        table = s.path;
        inServer = isServer(s.path, name);
        if (!inServer) {
          if (block) blockDone = true;
          break;
        }
        // A single byte range from the first table to this one would also cover the foreign tables
        // between them, and an edit would destroy those.
        if (blockDone) {
          return Fail(Error(fmt::format("the tables of the server \"{}\" stand apart", name),
                            ErrorKind::Parse));
        }
        // begin is set once, at the first header, so comments above that header stay outside the
        // block.
        if (!block) block = Block{.begin = s.begin, .end = s.end, .first = k};
        block->end = s.end;
        break;
      case Statement::Kind::KeyValue: {
        // A key's full path is the open table's path plus its own keys. Under [mcp_servers], the
        // line x.command = "a" becomes mcp_servers.x.command, which defines server x without a
        // header of its own and is refused below.
        std::vector<std::string> full = table;
        full.insert(full.end(), s.path.begin(), s.path.end());
        if (!inServer && (isServer(full, name) || (full.size() == 1 && full[0] == kServersKey))) {
          return Fail(Error(fmt::format("{} is given as a value, not as tables of its own",
                                        full.size() == 1 ? "mcp_servers"
                                                         : "the server \"" + std::string(name) + "\""),
                            ErrorKind::Parse));
        }
        if (inServer) block->end = s.end;
        break;
      }
    }
  }
  return block;
}

std::string basicString(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    // char may be signed. Without the cast, bytes of 0x80 and above could be negative, pass the <
    // 0x20 test and be escaped instead of copied.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// An empty key has to be quoted, and so does one like my.srv, whose dot would otherwise split it
// into two keys.
std::string key(std::string_view k) {
  bool bare = !k.empty();
  for (const char c : k) bare = bare && bareChar(c);
  return bare ? std::string(k) : basicString(k);
}

Result<std::string> stringOf(const json::Value& v, std::string_view what) {
  if (const std::string* s = v.AsString()) return basicString(*s);
  return Fail(fmt::format("the server's {} must be text for Codex", what), ErrorKind::Usage);
}

}  // namespace

// One CRLF anywhere decides for the whole text; empty text or text with plain line feeds gives
// "\n".
std::string_view NewlineOf(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// Builds the text line by line and ends each line with `newline`, so the result is made of whole
// lines, as SetServer needs. command is required; args and env are written only when present as an
// array and an object.
Result<std::string> ServerTable(std::string_view name, const json::Object& entry,
                                std::string_view newline) {
  std::string out = "[" + std::string(kServersKey) + "." + key(name) + "]" + std::string(newline);
  auto command = entry.find("command");
  if (command == entry.end()) return Fail("the server has no command", ErrorKind::Usage);
  auto text = stringOf(command->second, "command");
  if (!text) return Fail(text.error());
  out += "command = " + *text + std::string(newline);
  if (auto args = entry.find("args"); args != entry.end() && args->second.AsArray() != nullptr) {
    out += "args = [";
    bool first = true;
    for (const json::Value& a : *args->second.AsArray()) {
      auto arg = stringOf(a, "arguments");
      if (!arg) return Fail(arg.error());
      // The separator goes before each element but the first: -y and pkg give args = ["-y",
      // "pkg"].
      out += (first ? "" : ", ") + *arg;
      first = false;
    }
    out += "]" + std::string(newline);
  }
  if (auto env = entry.find("env"); env != entry.end() && env->second.AsObject() != nullptr) {
    // An inline table keeps the environment under the server's one header, so no separate env
    // table is written.
    out += "env = { ";
    bool first = true;
    for (const auto& [k, v] : *env->second.AsObject()) {
      auto val = stringOf(v, "environment values");
      if (!val) return Fail(val.error());
      out += (first ? "" : ", ") + key(k) + " = " + *val;
      first = false;
    }
    out += " }" + std::string(newline);
  }
  return out;
}

// `table` is inserted as it stands. It should end with a line feed, or the text after a replaced
// block would continue on its last line.
Result<std::string> SetServer(std::string_view text, std::string_view name, std::string_view table) {
  auto block = findServer(text, name);
  if (!block) return Fail(block.error());
  std::string out(text);
  // Replaces the whole block, including the server's sub-tables and the comments between its
  // statements.
  if (*block) {
    out.replace((*block)->begin, (*block)->end - (*block)->begin, table);
    return out;
  }
  // Appended after a blank line; a last line without its line feed gets one.
  if (!out.empty()) {
    // For the text a = 1 without a line feed, the first append ends that line and the second makes
    // the blank one. Empty text skips both, so the table starts the file.
    if (!out.ends_with('\n')) out += NewlineOf(text);
    out += NewlineOf(text);
  }
  out += table;
  return out;
}

Result<std::optional<std::string>> RemoveServer(std::string_view text, std::string_view name) {
  auto block = findServer(text, name);
  if (!block) return Fail(block.error());
  if (!*block) return std::optional<std::string>();
  std::size_t begin = (*block)->begin;
  // Tables that end the file take the blank line before them along: the
  // one an install put there.
  if (begin > 0 && (*block)->end == text.size()) {
    // A block that does not start the text follows a line feed at begin - 1. Searching from begin
    // - 2 skips it and finds the end of the line before. With a = 1, a blank line and then the
    // table at 7, the search finds 5, prev becomes 6, and the erased range starts at the blank
    // line.
    const std::size_t nl = begin >= 2 ? text.rfind('\n', begin - 2) : std::string_view::npos;
    const std::size_t prev = nl == std::string_view::npos ? 0 : nl + 1;
    // A preceding line with any other text on it is kept, and only the block goes.
    if (text.substr(prev, begin - prev).find_first_not_of(" \t\r\n") == std::string_view::npos) {
      begin = prev;
    }
  }
  std::string out(text);
  out.erase(begin, (*block)->end - begin);
  return std::optional<std::string>(std::move(out));
}

// A definition that findServer refuses comes back as an error and not as false, so callers must
// not read a failure as absence.
Result<bool> HasServer(std::string_view text, std::string_view name) {
  auto block = findServer(text, name);
  if (!block) return Fail(block.error());
  return block->has_value();
}

}  // namespace orvo::mcp::toml
