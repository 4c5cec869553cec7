#include "ui/keys.hpp"

#include "util/utf8.hpp"

namespace orvo::ui {

namespace {

// Expected length of the UTF-8 sequence that starts with lead, or 0.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

enum class step { Key, Skip, Wait };

// Whether s starts with a printable character other than the space (Key, with
// its length), with the start of one cut short (Wait), or with anything else.
step printableAt(std::string_view s, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) {
    len = 1;
    return (c > 0x20 && c < 0x7f) ? step::Key : step::Skip;
  }
  std::size_t want = sequenceLength(c);
  if (want == 0) return step::Skip;
  if (s.size() < want) {
    for (std::size_t i = 1; i < s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return step::Skip;
    }
    return step::Wait;
  }
  len = utf8::ValidSequenceLength(s);
  if (len == 0) return step::Skip;
  // C1 controls (U+0080..U+009F) type nothing.
  if (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[1]) < 0xA0) return step::Skip;
  return step::Key;
}

// Decodes one key from the start of s (not empty) into key; sets used to the
// bytes consumed. Wait means s ends inside a sequence.
// The cursor key a CSI or SS3 sequence ends in ("\x1b[A", "\x1bOA"), or null.
const char* cursorKey(char final) {
  switch (final) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    default: return nullptr;
  }
}

step decodeOne(std::string_view s, KeyMsg& key, std::size_t& used) {
  const auto c = static_cast<unsigned char>(s[0]);
  used = 1;
  key = {};
  if (c == 0x1b) {
    if (s.size() == 1) return step::Wait;
    if (s[1] == '[') {
      // CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E.
      std::size_t i = 2;
      while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
             static_cast<unsigned char>(s[i]) <= 0x3F) {
        ++i;
      }
      if (i == s.size()) return step::Wait;
      used = i + 1;
      std::string_view seq = s.substr(2, i - 2);
      char final = s[i];
      if (const char* name = cursorKey(final); seq.empty() && name != nullptr) {
        key.name = name;
        return step::Key;
      }
      if (final == '~' && seq == "3") {
        key.name = "delete";
        return step::Key;
      }
      return step::Skip;  // a sequence the browser has no use for
    }
    if (s[1] == 'O') {
      if (s.size() < 3) return step::Wait;
      used = 3;
      const char* name = cursorKey(s[2]);
      if (name == nullptr) return step::Skip;
      key.name = name;
      return step::Key;
    }
    if (s[1] == 0x1b) {
      key.name = "esc";
      return step::Key;
    }
    // ESC before a key: that key with alt held. It types nothing.
    KeyMsg inner;
    std::size_t innerUsed = 0;
    step st = decodeOne(s.substr(1), inner, innerUsed);
    if (st == step::Wait) return st;
    used = 1 + innerUsed;
    if (st == step::Skip) return st;
    key.name = "alt+" + inner.name;
    return step::Key;
  }
  if (c == 0x7f || c == 0x08) {
    key.name = "backspace";
    return step::Key;
  }
  if (c == '\r' || c == '\n') {
    key.name = "enter";
    return step::Key;
  }
  if (c == '\t') {
    key.name = "tab";
    return step::Key;
  }
  if (c == ' ') {
    key.name = key.text = " ";
    return step::Key;
  }
  if (c < 0x20) {
    key.name = "ctrl+";
    key.name += static_cast<char>(c == 0 ? '@' : (c <= 0x1a ? c + 0x60 : c + 0x40));
    return step::Key;
  }
  // Printable characters: a run of them that arrived together (typed fast or
  // pasted) is one key, up to a space, a control or a broken sequence.
  std::size_t end = 0;
  while (end < s.size()) {
    std::size_t len = 0;
    step st = printableAt(s.substr(end), len);
    if (st == step::Wait && end == 0) return st;
    if (st != step::Key) break;
    end += len;
  }
  if (end == 0) return step::Skip;
  used = end;
  key.name = key.text = std::string(s.substr(0, end));
  return step::Key;
}

}  // namespace

KeyMsg Key(std::string_view name) {
  KeyMsg k{std::string(name), {}};
  std::string_view named[] = {"up",  "down", "left",   "right",  "enter", "esc",
                              "tab", "home", "end",    "delete", "backspace"};
  bool isNamed = name.starts_with("ctrl+") || name.starts_with("alt+");
  for (auto n : named) isNamed = isNamed || name == n;
  if (!isNamed) k.text = std::string(name);
  return k;
}

std::vector<KeyMsg> KeyDecoder::Feed(std::string_view bytes) {
  buf_.append(bytes);
  std::vector<KeyMsg> keys;
  std::size_t pos = 0;
  while (pos < buf_.size()) {
    KeyMsg key;
    std::size_t used = 0;
    step st = decodeOne(std::string_view(buf_).substr(pos), key, used);
    if (st == step::Wait) break;
    pos += used;
    if (st == step::Key) keys.push_back(std::move(key));
  }
  buf_.erase(0, pos);
  return keys;
}

std::vector<KeyMsg> KeyDecoder::Flush() {
  std::vector<KeyMsg> keys;
  while (!buf_.empty() && buf_[0] == 0x1b) {
    keys.push_back(Key("esc"));
    std::string rest = buf_.substr(1);
    buf_.clear();
    for (auto& k : Feed(rest)) keys.push_back(std::move(k));
  }
  buf_.clear();
  return keys;
}

}  // namespace orvo::ui
