#pragma once
// The terminal driver: raw input, the alternate screen, window-size changes
// and signals. The only code that touches termios, ioctl and terminfo.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/errors.hpp"
#include "ui/keys.hpp"
#include "ui/styles.hpp"

namespace orvo::ui {

// The process was asked to end (SIGTERM or SIGHUP) while the browser ran.
struct TerminateMsg {
  int signal = 0;
};

using TerminalEvent = std::variant<KeyMsg, WindowSizeMsg, TerminateMsg>;

// The profile for the environment: no colour with NO_COLOR set (non-empty),
// without TERM or with TERM=dumb; 256 colours when terminfo reports at least
// 256 (terminfo_colors, -1 when unknown), when COLORTERM names true colour,
// or, for a terminal terminfo does not know, when TERM ends in "256color";
// the basic colours when terminfo reports 8 to 255.
ColorProfile ProfileFor(const char* no_color, const char* term, const char* colorterm,
                        int terminfo_colors);

// The lines of a frame that fit a window of `height` lines, scrolled so that
// the focus line and the one after it are shown. All lines when height <= 0.
std::vector<std::string_view> Viewport(std::string_view frame, int height, int focus);

class Terminal {
 public:
  // Takes over the terminal on standard input and output: raw mode, the
  // alternate screen, a hidden cursor, handlers for SIGWINCH, SIGINT,
  // SIGTERM and SIGHUP. Fails when either stream is not a terminal.
  static Result<std::unique_ptr<Terminal>> Open();
  // Restores the terminal (see Close).
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  ColorProfile Profile() const { return profile_; }
  WindowSizeMsg Size() const;

  // Waits for the next event. SIGINT arrives as the ctrl+c key.
  Result<TerminalEvent> Next();
  // Shows a frame (cropped to the window around the focus line).
  Status Draw(std::string_view frame, int focus);
  // Leaves the alternate screen and restores the settings and signal
  // handlers found at Open. Safe to call more than once.
  void Close();

 private:
  Terminal() = default;
  Status writeAll(std::string_view bytes);

  bool open_ = false;
  ColorProfile profile_ = ColorProfile::NoColor;
  KeyDecoder decoder_;
  std::vector<TerminalEvent> queue_;
  std::string lastFrame_;
  struct saved;
  std::unique_ptr<saved> saved_;
};

}  // namespace orvo::ui
