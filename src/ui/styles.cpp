#include "ui/styles.hpp"

#include <fmt/format.h>

namespace orvo::ui {

std::string Style::Render(std::string_view text) const {
  if (profile_ == ColorProfile::NoColor || (!bold_ && color_ < 0)) return std::string(text);
  std::string open;
  if (bold_) open += "\x1b[1m";
  if (color_ >= 0) open += fmt::format("\x1b[38;5;{}m", color_);
  constexpr std::string_view kReset = "\x1b[0m";

  std::string out;
  out.reserve(text.size() + open.size() + kReset.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty()) {
      out += open;
      out += line;
      out += kReset;
    }
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

Styles NewStyles(ColorProfile p) {
  return Styles{
      .title = Style(p, true, -1),
      .hint = Style(p, false, 90),
      .index32 = Style(p, false, 32),
      .index33 = Style(p, false, 33),
      .index34 = Style(p, false, 34),
      .index35 = Style(p, false, 35),
      .index36 = Style(p, false, 36),
  };
}

}  // namespace orvo::ui
