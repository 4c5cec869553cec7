#include "util/excerpt.hpp"

#include "util/redact.hpp"

namespace orvo::text {

std::string Excerpt(std::string_view body) {
  std::string text = redact::Redact(body);
  if (text.size() <= kExcerptBytes) return text;
  std::size_t cut = kExcerptBytes;
  // Back to the start of the character the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "…";
  return text;
}

}  // namespace orvo::text
