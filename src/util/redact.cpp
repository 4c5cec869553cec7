#include "util/redact.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace orvo::redact {

namespace {

struct Slot {
  std::mutex mutex;
  Redactor redactor;
  // Gathers the secrets the first time something is redacted.
  std::function<std::vector<std::string>()> source;
  // Secrets added while running; kept across a lazy gathering.
  std::vector<std::string> added;
};

Slot& processSlot() {
  static Slot slot;
  return slot;
}

}  // namespace

Redactor::Redactor(std::vector<std::string> secrets) {
  std::erase_if(secrets, [](const std::string& s) { return s.size() < kMinSecretLength; });
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  secrets_ = std::move(secrets);
}

namespace {

// A part of the text given to Redact: [begin, end).
struct Span {
  std::size_t begin;
  std::size_t end;
};

// A text with its JSON string escapes decoded once, and for each of its
// bytes the part of the original text it stands for.
struct Decoded {
  std::string text;
  std::vector<Span> from;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i], or -1.
long hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int d = hexDigit(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}


// The escape at in[i] (a backslash): how many bytes it takes and what it
// decodes to; 0 bytes when it is not one (the backslash then stands for itself).
std::size_t decodeEscape(std::string_view in, std::size_t i, std::string& out) {
  if (i + 1 >= in.size()) return 0;
  switch (in[i + 1]) {
    case '"': out += '"'; return 2;
    case '\\': out += '\\'; return 2;
    case '/': out += '/'; return 2;
    case 'b': out += '\b'; return 2;
    case 'f': out += '\f'; return 2;
    case 'n': out += '\n'; return 2;
    case 'r': out += '\r'; return 2;
    case 't': out += '\t'; return 2;
    case 'u': break;
    default: return 0;
  }
  const long cp = hex4(in, i + 2);
  if (cp < 0) return 0;
  if (cp >= 0xD800 && cp < 0xDC00) {
    // A pair of surrogates is one character; a lone one is not text.
    if (i + 12 > in.size() || in[i + 6] != '\\' || in[i + 7] != 'u') return 0;
    const long low = hex4(in, i + 8);
    if (low < 0xDC00 || low >= 0xE000) return 0;
    utf8::AppendRune(out, static_cast<char32_t>(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)));
    return 12;
  }
  if (cp >= 0xDC00 && cp < 0xE000) return 0;
  utf8::AppendRune(out, static_cast<char32_t>(cp));
  return 6;
}

// `in` with its escapes decoded once; `from` maps in's bytes to the
// original text (null: in is the original).
Decoded decodeOnce(std::string_view in, const std::vector<Span>* from) {
  auto spanOf = [&](std::size_t i) { return from != nullptr ? (*from)[i] : Span{i, i + 1}; };
  Decoded d;
  d.text.reserve(in.size());
  d.from.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t before = d.text.size();
    const std::size_t taken = in[i] == '\\' ? decodeEscape(in, i, d.text) : 0;
    if (taken == 0) {
      d.text += in[i];
      d.from.push_back(spanOf(i));
      ++i;
      continue;
    }
    const Span span{spanOf(i).begin, spanOf(i + taken - 1).end};
    d.from.insert(d.from.end(), d.text.size() - before, span);
    i += taken;
  }
  return d;
}

// Every occurrence of every secret in `text`, overlapping ones included, as
// parts of the original text (`from` as for decodeOnce).
void findAll(std::string_view text, const std::vector<Span>* from,
             const std::vector<std::string>& secrets, std::vector<Span>& found) {
  for (const std::string& secret : secrets) {
    for (std::size_t at = text.find(secret); at != std::string_view::npos;
         at = text.find(secret, at + 1)) {
      if (from == nullptr) {
        found.push_back({at, at + secret.size()});
      } else {
        found.push_back({(*from)[at].begin, (*from)[at + secret.size() - 1].end});
      }
    }
  }
}

}  // namespace

void Redactor::RedactTo(std::string& out, std::string_view text) const {
  if (secrets_.empty()) {
    out.append(text);
    return;
  }
  std::vector<Span> found;
  findAll(text, nullptr, secrets_, found);
  // Escaped spellings, and escaped escapes (JSON quoted in a JSON string).
  if (text.find('\\') != std::string_view::npos) {
    const Decoded once = decodeOnce(text, nullptr);
    findAll(once.text, &once.from, secrets_, found);
    if (once.text.find('\\') != std::string::npos) {
      const Decoded twice = decodeOnce(once.text, &once.from);
      findAll(twice.text, &twice.from, secrets_, found);
    }
  }
  if (found.empty()) {
    out.append(text);
    return;
  }
  // The earliest first, and of those the longest; what overlaps a part
  // already masked is dropped.
  std::sort(found.begin(), found.end(), [](const Span& a, const Span& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::size_t pos = 0;
  for (const Span& s : found) {
    if (s.begin < pos) continue;
    out.append(text.substr(pos, s.begin - pos));
    out += kMask;
    pos = s.end;
  }
  out.append(text.substr(pos));
}

std::string Redactor::Redact(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  RedactTo(out, text);
  return out;
}

void SetProcessRedactor(Redactor redactor) {
  Slot& slot = processSlot();
  std::lock_guard lock(slot.mutex);
  slot.redactor = std::move(redactor);
  slot.source = nullptr;
  slot.added.clear();
}

void SetProcessSecrets(std::function<std::vector<std::string>()> source) {
  Slot& slot = processSlot();
  std::lock_guard lock(slot.mutex);
  slot.redactor = Redactor();
  slot.source = std::move(source);
  slot.added.clear();
}

void AddProcessSecret(std::string secret) {
  if (secret.empty()) return;
  Slot& slot = processSlot();
  std::lock_guard lock(slot.mutex);
  slot.added.push_back(std::move(secret));
  if (!slot.source) {
    // Gathered already (or never configured): rebuild with the new one.
    std::vector<std::string> all = slot.redactor.Secrets();
    all.insert(all.end(), slot.added.begin(), slot.added.end());
    slot.redactor = Redactor(std::move(all));
  }
}

const Redactor& ProcessRedactor() {
  Slot& slot = processSlot();
  std::lock_guard lock(slot.mutex);
  if (slot.source) {
    std::vector<std::string> all = slot.source();
    all.insert(all.end(), slot.added.begin(), slot.added.end());
    slot.redactor = Redactor(std::move(all));
    slot.source = nullptr;
  }
  return slot.redactor;
}

std::string Redact(std::string_view text) { return ProcessRedactor().Redact(text); }

}  // namespace orvo::redact
