#include "util/term.hpp"

#include "util/redact.hpp"
#include "util/utf8.hpp"

namespace orvo::term {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The invisible characters that change the direction text is shown in:
// the overrides and embeddings U+202A..U+202E, the isolates U+2066..U+2069
// and the marks U+200E, U+200F and U+061C. With them a line can show its
// bytes in another order than they are read.
bool isDirectionControl(std::string_view seq) {
  if (seq.size() == 2) return seq == "\xD8\x9C";
  if (seq.size() != 3 || seq[0] != '\xE2') return false;
  const auto b1 = static_cast<unsigned char>(seq[1]);
  const auto b2 = static_cast<unsigned char>(seq[2]);
  if (b1 == 0x80) return b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE);
  return b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9;
}

std::string Neutralise(std::string_view text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && !(keep_newlines && (c == '\n' || c == '\t'))) || c == 0x7f) {
        out += '^';
        out += static_cast<char>(c == 0x7f ? '?' : c + 0x40);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    std::size_t len = utf8::ValidSequenceLength(text.substr(i));
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // C1 controls are U+0080..U+009F, encoded as C2 80..C2 9F.
    if ((len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ||
        isDirectionControl(text.substr(i, len))) {
      out += kReplacement;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Secrets go first, while the text still holds them as configured.
std::string Neutralise(std::string_view text, bool keep_newlines, const redact::Redactor& r) {
  if (r.Empty()) return Neutralise(text, keep_newlines);
  return Neutralise(r.Redact(text), keep_newlines);
}

}  // namespace

std::string Sanitize(std::string_view text) {
  return Neutralise(text, true, redact::ProcessRedactor());
}
std::string SanitizeLine(std::string_view text) {
  return Neutralise(text, false, redact::ProcessRedactor());
}

}  // namespace orvo::term
