#include "ui/styles.hpp"

#include <fmt/format.h>

namespace orvo::ui {

Style::Style(ColorProfile profile, bool bold, int color, int basic) {
  if (profile == ColorProfile::NoColor) return;
  if (bold) open_ += "\x1b[1m";
  if (profile == ColorProfile::ANSI256 && color >= 0) {
    open_ += fmt::format("\x1b[38;5;{}m", color);
  } else if (profile == ColorProfile::ANSI && basic >= 0) {
    open_ += fmt::format("\x1b[{}m", basic < 8 ? 30 + basic : 90 + basic - 8);
  }
}

std::string Style::Render(std::string_view text) const {
  if (open_.empty()) return std::string(text);
  constexpr std::string_view kReset = "\x1b[0m";

  std::string out;
  out.reserve(text.size() + open_.size() + kReset.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty()) {
      out += open_;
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
  // Basic colours: 2 green, 4 blue, 5 magenta, 6 cyan, 10 bright green,
  // 12 bright blue; each the nearest in hue to its palette colour, and no two
  // tags alike.
  return Styles{
      .title = Style(p, true, -1),
      .hint = Style(p, false, 90, 5),      // purple (135,0,135)
      .index32 = Style(p, false, 32, 4),   // sky blue (0,135,215)
      .index33 = Style(p, false, 33, 12),  // bright blue (0,135,255)
      .index34 = Style(p, false, 34, 2),   // green (0,175,0)
      .index35 = Style(p, false, 35, 10),  // spring green (0,175,95)
      .index36 = Style(p, false, 36, 6),   // teal (0,175,135)
  };
}

}  // namespace orvo::ui
