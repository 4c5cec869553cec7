#pragma once
// The browser's input messages and the decoder that turns the bytes a
// terminal sends into key messages.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvo::ui {

// One key press. `name` identifies it: "up", "down", "left", "right",
// "enter", "esc", "backspace", "tab", "ctrl+c", "ctrl+<letter>", "alt+<key>",
// " " for the space bar, or the characters typed. `text` holds the characters
// the key types (printable characters or the space), else it is empty.
// Printable characters that arrive together (fast typing, a paste) form one
// key, so a pasted "jquery" is typed rather than read as commands.
struct KeyMsg {
  std::string name;
  std::string text;
  bool operator==(const KeyMsg&) const = default;
};

// The terminal's size changed (and once at start).
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

using Msg = std::variant<KeyMsg, WindowSizeMsg>;

// A key as the decoder reports it; for tests and callers that build keys.
KeyMsg Key(std::string_view name);

// Decodes terminal input: arrows in CSI ("\x1b[A") and SS3 ("\x1bOA") form,
// a lone ESC, backspace as 0x7f or 0x08, enter as CR or LF, control keys and
// UTF-8 characters. Input may arrive in pieces of any size.
class KeyDecoder {
 public:
  // Feeds bytes; returns the keys they complete. An ESC at the very end, or a
  // character cut short, waits for more bytes (or for Flush).
  std::vector<KeyMsg> Feed(std::string_view bytes);
  // Ends the wait: a pending lone ESC is the esc key, anything else pending
  // is dropped.
  std::vector<KeyMsg> Flush();
  // True while bytes wait for the rest of a sequence.
  bool Pending() const { return !buf_.empty(); }

 private:
  std::string buf_;
};

}  // namespace orvo::ui
