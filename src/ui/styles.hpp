#pragma once
// The browser's text styles: bold and foreground colours as ANSI SGR
// sequences, in the 256-colour palette or, on terminals with 8 or 16 colours,
// in the basic colours that stand in for them; plain text when the terminal
// shows no colour.

#include <string>
#include <string_view>

namespace orvo::ui {

// What the terminal can show.
enum class ColorProfile {
  NoColor,  // plain text: NO_COLOR set, a dumb terminal, or fewer than 8 colours
  ANSI,     // bold and the 16 basic colours (terminals with 8 or 16 colours)
  ANSI256,  // bold and the 256-colour palette
};

// One text style.
class Style {
 public:
  Style() = default;
  // color: an index of the 256-colour palette, or -1 for none; basic: the
  // basic colour (0-7 normal, 8-15 bright) shown for it by the ANSI profile,
  // -1 for none.
  Style(ColorProfile profile, bool bold, int color, int basic = -1);

  // The text with the style applied line by line, so that no sequence spans a
  // line break; empty lines stay empty.
  std::string Render(std::string_view text) const;

 private:
  std::string open_;  // the SGR sequences that start the style; empty for plain text
};

// The styles of the browser, made once at start.
struct Styles {
  Style title;    // bold: titles, resource names
  Style hint;     // colour 90 (magenta): query, descriptions, help lines
  Style index32;  // colour 32 (blue): "[x]", "agent", "+", the done text
  Style index33;  // colour 33 (bright blue): no matches, "cmd  "
  Style index34;  // colour 34 (green): "skill"
  Style index35;  // colour 35 (bright green): "set  "
  Style index36;  // colour 36 (cyan): categories, "rule "
};

Styles NewStyles(ColorProfile profile);

}  // namespace orvo::ui
