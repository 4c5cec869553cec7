#include "json/edit.hpp"

#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"

namespace orvo::json {

namespace {

// Reading a text already known to be valid JSON: every position below is a
// byte offset into it.

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && isSpace(t[i])) ++i;
  return i;
}

// From the opening quote to just past the closing one.
std::size_t skipString(std::string_view t, std::size_t i) {
  for (++i; i < t.size() && t[i] != '"'; ++i) {
    if (t[i] == '\\') ++i;
  }
  return i + 1;
}

// From the first byte of a value to just past its last.
std::size_t skipValue(std::string_view t, std::size_t i) {
  if (t[i] == '"') return skipString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skipString(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < t.size() && !isSpace(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
  return i;
}

struct Member {
  std::size_t keyBegin = 0;  // the key's opening quote
  std::size_t keyEnd = 0;    // past its closing quote
  std::size_t valueBegin = 0;
  std::size_t valueEnd = 0;
  std::string key;  // unescaped
};

struct ObjectText {
  std::size_t open = 0;   // the '{'
  std::size_t close = 0;  // the '}'
  std::vector<Member> members;
};

std::string unescapedKey(std::string_view token) {
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  auto parsed = Parse(token);
  if (parsed && parsed->AsString() != nullptr) return *parsed->AsString();
  return std::string(token);
}

ObjectText readObject(std::string_view t, std::size_t open) {
  ObjectText o{.open = open};
  std::size_t i = skipSpace(t, open + 1);
  while (i < t.size() && t[i] != '}') {
    Member m;
    m.keyBegin = i;
    m.keyEnd = skipString(t, i);
    m.key = unescapedKey(t.substr(m.keyBegin, m.keyEnd - m.keyBegin));
    i = skipSpace(t, m.keyEnd) + 1;  // past ':'
    m.valueBegin = skipSpace(t, i);
    m.valueEnd = skipValue(t, m.valueBegin);
    o.members.push_back(std::move(m));
    i = skipSpace(t, o.members.back().valueEnd);
    if (i < t.size() && t[i] == ',') i = skipSpace(t, i + 1);
  }
  o.close = i;
  return o;
}

// The last member of that key (a parser keeps the last of a repeated key).
const Member* findMember(const ObjectText& o, std::string_view key) {
  for (auto it = o.members.rbegin(); it != o.members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

// How the document is laid out, as far as new text must match it.
struct Layout {
  std::string unit;           // one level of indentation; "" writes on one line
  std::string newline = "\n";
  std::string colon = ": ";   // between a key and its value
};

// The white space that starts the line holding position `at`.
std::string_view lineIndent(std::string_view t, std::size_t at) {
  std::size_t start = t.rfind('\n', at == 0 ? 0 : at - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t end = start;
  while (end < t.size() && (t[end] == ' ' || t[end] == '\t')) ++end;
  return t.substr(start, end - start);
}

Layout layoutOf(std::string_view t, const ObjectText& root) {
  Layout l;
  if (t.find("\r\n") != std::string_view::npos) l.newline = "\r\n";
  if (!root.members.empty()) {
    const Member& first = root.members.front();
    // ':' and the blanks after it on its line.
    std::string_view after = t.substr(first.keyEnd, first.valueBegin - first.keyEnd);
    after = after.substr(after.find(':'));
    l.colon = std::string(after.substr(0, after.find_first_not_of(": \t")));
  }
  // The first indented line inside the root gives the unit; a root written
  // on one line has none, unless it is empty (nothing to match: two spaces).
  std::string_view inside = t.substr(root.open, root.close - root.open);
  for (std::size_t nl = inside.find('\n'); nl != std::string_view::npos;
       nl = inside.find('\n', nl + 1)) {
    std::size_t end = nl + 1;
    while (end < inside.size() && (inside[end] == ' ' || inside[end] == '\t')) ++end;
    if (end > nl + 1 && end < inside.size() && !isSpace(inside[end])) {
      l.unit = std::string(inside.substr(nl + 1, end - nl - 1));
      return l;
    }
  }
  if (root.members.empty()) l.unit = "  ";
  return l;
}

// A JSON text written anew in the document's layout, its first line
// continuing where it is put and its other lines starting with `indent`;
// on one line when `multiline` is false. Tokens are copied as spelled.
std::string laidOut(std::string_view value, const Layout& l, std::string_view indent,
                    bool multiline) {
  multiline = multiline && !l.unit.empty();
  const std::string comma = multiline || l.colon.ends_with(' ') ? ", " : ",";
  std::string out;
  int depth = 0;
  auto lineBreak = [&] {
    out += l.newline;
    out += indent;
    for (int d = 0; d < depth; ++d) out += l.unit;
  };
  std::size_t i = skipSpace(value, 0);
  while (i < value.size()) {
    const char c = value[i];
    if (c == '"') {
      std::size_t end = skipString(value, i);
      out.append(value.substr(i, end - i));
      i = skipSpace(value, end);
      continue;
    }
    if (c == '{' || c == '[') {
      std::size_t next = skipSpace(value, i + 1);
      if (next < value.size() && (value[next] == '}' || value[next] == ']')) {
        out += c;
        out += value[next];
        i = skipSpace(value, next + 1);
        continue;
      }
      out += c;
      ++depth;
      if (multiline) lineBreak();
      i = next;
      continue;
    }
    if (c == '}' || c == ']') {
      --depth;
      if (multiline) lineBreak();
      out += c;
    } else if (c == ',') {
      if (multiline) {
        out += ',';
        lineBreak();
      } else {
        out += comma;
      }
    } else if (c == ':') {
      out += l.colon;
    } else {
      std::size_t end = skipValue(value, i);
      out.append(value.substr(i, end - i));
      i = skipSpace(value, end);
      continue;
    }
    i = skipSpace(value, i + 1);
  }
  return out;
}

std::string quoted(std::string_view key) {
  std::string out;
  AppendQuoted(out, key);
  return out;
}

// The value for the rest of a path: {"k1": {"k2": ... value}}.
std::string nested(std::span<const std::string_view> keys, std::string_view value) {
  std::string out;
  for (std::string_view k : keys) out += "{" + quoted(k) + ":";
  out += value;
  out.append(keys.size(), '}');
  return out;
}

Result<ObjectText> rootObject(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) return Fail(parsed.error());
  if (!parsed->IsObject()) return Fail("not a JSON object", ErrorKind::Parse);
  return readObject(text, skipSpace(text, 0));
}

// Adds a member after the object's last one.
std::string withMember(std::string_view t, const Layout& l, const ObjectText& o,
                       std::string_view key, std::string_view value) {
  std::string out(t);
  if (o.members.empty()) {
    const bool multiline = !l.unit.empty();
    const std::string indent = std::string(lineIndent(t, o.open));
    const std::string inner = indent + l.unit;
    std::string member = quoted(key) + l.colon + laidOut(value, l, inner, multiline);
    if (multiline) member = l.newline + inner + member + l.newline + indent;
    out.replace(o.open + 1, o.close - o.open - 1, member);
    return out;
  }
  const Member& last = o.members.back();
  std::size_t gapStart = last.keyBegin;
  while (gapStart > 0 && isSpace(t[gapStart - 1])) --gapStart;
  const std::string_view gap = t.substr(gapStart, last.keyBegin - gapStart);
  const std::size_t nl = gap.rfind('\n');
  const bool multiline = nl != std::string_view::npos;
  const std::string_view indent = multiline ? gap.substr(nl + 1) : lineIndent(t, last.keyBegin);
  // On one line, what follows a comma there; before the first member is
  // what follows the brace, which says nothing about commas.
  std::string sep(gap);
  if (!multiline && o.members.size() == 1) sep = l.colon.ends_with(' ') ? " " : "";
  out.insert(last.valueEnd,
             "," + sep + quoted(key) + l.colon + laidOut(value, l, indent, multiline));
  return out;
}

// Replaces a member's value, laid out as the member's own line is.
std::string withValue(std::string_view t, const Layout& l, const Member& m, std::string_view value) {
  std::size_t gapStart = m.keyBegin;
  while (gapStart > 0 && isSpace(t[gapStart - 1])) --gapStart;
  const bool multiline =
      t.substr(gapStart, m.keyBegin - gapStart).find('\n') != std::string_view::npos;
  std::string out(t);
  out.replace(m.valueBegin, m.valueEnd - m.valueBegin,
              laidOut(value, l, lineIndent(t, m.keyBegin), multiline));
  return out;
}

}  // namespace

Result<std::string> SetMember(std::string_view text, std::span<const std::string_view> path,
                              std::string_view value) {
  if (path.empty()) return Fail("no member named", ErrorKind::Usage);
  auto root = rootObject(text);
  if (!root) return Fail(root.error());
  const Layout layout = layoutOf(text, *root);
  ObjectText object = std::move(*root);
  for (std::size_t d = 0;; ++d) {
    const Member* m = findMember(object, path[d]);
    if (d + 1 == path.size()) {
      if (m != nullptr) return withValue(text, layout, *m, value);
      return withMember(text, layout, object, path[d], value);
    }
    const auto rest = nested(path.subspan(d + 1), value);
    if (m == nullptr) return withMember(text, layout, object, path[d], rest);
    const char first = text[m->valueBegin];
    if (first == 'n') return withValue(text, layout, *m, rest);
    if (first != '{') {
      return Fail(fmt::format("the member \"{}\" is not an object", path[d]), ErrorKind::Parse);
    }
    object = readObject(text, m->valueBegin);
  }
}

Result<std::optional<std::string>> RemoveMember(std::string_view text,
                                                std::span<const std::string_view> path) {
  if (path.empty()) return Fail("no member named", ErrorKind::Usage);
  auto root = rootObject(text);
  if (!root) return Fail(root.error());
  ObjectText object = std::move(*root);
  for (std::size_t d = 0;; ++d) {
    const Member* m = findMember(object, path[d]);
    if (m == nullptr) return std::optional<std::string>();
    if (d + 1 < path.size()) {
      if (text[m->valueBegin] != '{') return std::optional<std::string>();
      object = readObject(text, m->valueBegin);
      continue;
    }
    const auto& members = object.members;
    const std::size_t i = static_cast<std::size_t>(m - members.data());
    std::string out(text);
    if (members.size() == 1) {
      out.erase(object.open + 1, object.close - object.open - 1);
    } else if (i > 0) {
      out.erase(members[i - 1].valueEnd, members[i].valueEnd - members[i - 1].valueEnd);
    } else {
      out.erase(members[0].keyBegin, members[1].keyBegin - members[0].keyBegin);
    }
    return std::optional<std::string>(std::move(out));
  }
}

}  // namespace orvo::json
