#pragma once
// The browser's text styles: bold and 256-colour foregrounds as ANSI SGR
// sequences, or plain text when the terminal shows no colour.

#include <string>
#include <string_view>

namespace orvo::ui {

// What the terminal can show.
enum class ColorProfile {
  NoColor,  // plain text: NO_COLOR set, a dumb terminal, or fewer than 256 colours
  ANSI256,  // bold and the 256-colour palette
};

// One text style.
class Style {
 public:
  Style() = default;
  Style(ColorProfile profile, bool bold, int color) : profile_(profile), bold_(bold), color_(color) {}

  // The text with the style applied line by line, so that no sequence spans a
  // line break; empty lines stay empty.
  std::string Render(std::string_view text) const;

 private:
  ColorProfile profile_ = ColorProfile::NoColor;
  bool bold_ = false;
  int color_ = -1;  // palette index, or -1 for none
};

// The styles of the browser, made once at start.
struct Styles {
  Style title;    // bold: titles, resource names
  Style hint;     // colour 90: query, descriptions, help lines
  Style index32;  // "[x]", "agent", "+", the done text
  Style index33;  // no matches, "cmd  "
  Style index34;  // "skill"
  Style index35;  // "set  "
  Style index36;  // categories, "rule "
};

Styles NewStyles(ColorProfile profile);

}  // namespace orvo::ui
