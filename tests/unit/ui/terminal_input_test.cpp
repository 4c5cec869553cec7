/*
 * Turns raw terminal bytes into keys and checks the names and texts that come out, then checks how
 * styles render, which colour profile is chosen, which part of a frame fits a window, and how
 * opening a terminal fails. A decoder keeps unfinished bytes from one Feed to the next, so the
 * table gives each case a new decoder, while the split and flush tests depend on one decoder and
 * the order of its calls. The profile and viewport tests pass in all they depend on, so the
 * machine's own terminal does not affect them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "ui/keys.hpp"
#include "ui/styles.hpp"
#include "ui/terminal.hpp"

namespace orvo::ui {
namespace {

// Keeps the order and drops the text of each key, so a wrong text goes unnoticed here;
// TextOnlyForCharacters covers that field.
std::vector<std::string> Names(const std::vector<KeyMsg>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.name);
  return out;
}

TEST(KeyDecoderTest, Table) {
  struct Case {
    std::string bytes;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
      {"\x7f\x08", {"backspace", "backspace"}},
      {"\r\n", {"enter", "enter"}},
      {"\x03", {"ctrl+c"}},
      {"\x01\x1a\t", {"ctrl+a", "ctrl+z", "tab"}},
      {" ab", {" ", "ab"}},                   // characters that come together are one key
      {"q", {"q"}},
      {"jq x", {"jq", " ", "x"}},             // up to a space
      {"a\x7f", {"a", "backspace"}},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}},
      {"\x1b\x1b", {"esc"}},                  // the second ESC waits for more
      {"\x1bx", {"alt+x"}},
      {"\x1b[1;5A\x1b[200~q", {"q"}},          // sequences with parameters are dropped
      {"\x1b[3~", {"delete"}},
      {"\xFFq\xC2\x85r", {"q", "r"}},          // invalid bytes and C1 controls type nothing
      {"ab\xE2\x82", {"ab"}},                 // a cut character waits
  };
  for (const auto& c : cases) {
    // Two cases end with bytes still waiting. In a shared decoder the ESC left by "\x1b\x1b" would
    // run into the "\x1bx" of the next case.
    KeyDecoder d;
    EXPECT_EQ(Names(d.Feed(c.bytes)), c.names) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, TextOnlyForCharacters) {
  KeyDecoder d;
  // The space is a key of its own and splits the run, so the three characters give three keys
  // instead of one; with the three named keys that makes six.
  auto keys = d.Feed("a \xC3\xA9\x1b[A\x7f\x03");  // "a", " ", "é", up, backspace, ctrl+c
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].text, "a");
  EXPECT_EQ(keys[1].text, " ");
  EXPECT_EQ(keys[2].text, "\xC3\xA9");
  for (std::size_t i = 3; i < keys.size(); ++i) EXPECT_EQ(keys[i].text, "") << keys[i].name;
  EXPECT_EQ(Key("up"), (KeyMsg{"up", ""}));
  EXPECT_EQ(Key("x"), (KeyMsg{"x", "x"}));
}

// What one Feed leaves unfinished, the next completes: ESC, "[" and "A" arrive separately and give
// a single "up".
TEST(KeyDecoderTest, SequencesSplitAcrossReads) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_TRUE(d.Feed("[").empty());
  EXPECT_EQ(Names(d.Feed("A")), std::vector<std::string>{"up"});
  EXPECT_TRUE(d.Feed("\xE2\x82").empty());
  EXPECT_EQ(Names(d.Feed("\xAC")), std::vector<std::string>{"\xE2\x82\xAC"});
  // The finished "ab" is handed over at once and only the cut character waits; its last byte then
  // joins the "c" that follows in one key.
  EXPECT_EQ(Names(d.Feed("ab\xE2\x82")), std::vector<std::string>{"ab"});
  // The literal is split because a hex escape takes every hex digit that follows, and "c" is one.
  EXPECT_EQ(Names(d.Feed("\xAC" "c")), std::vector<std::string>{"\xE2\x82\xAC" "c"});
  EXPECT_FALSE(d.Pending());
}

// A lone ESC may be the Escape key or the start of a sequence, so Feed holds it back until Flush
// settles it as "esc".
TEST(KeyDecoderTest, FlushEndsALoneEscape) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_EQ(Names(d.Flush()), std::vector<std::string>{"esc"});
  // The second ESC settles the first, which comes out here; the second itself needs the Flush.
  EXPECT_TRUE(d.Feed("\x1b\x1b").size() == 1);
  EXPECT_EQ(Names(d.Flush()), std::vector<std::string>{"esc"});
  EXPECT_TRUE(d.Feed("\xE2\x82").empty());
  EXPECT_TRUE(d.Flush().empty());  // a cut character is dropped
  EXPECT_FALSE(d.Pending());
}

// Each line with text gets its own codes and reset, newlines stay outside them, and empty lines
// get none. A colour of -1 means no colour.
TEST(StyleTest, RendersLineByLine) {
  Style bold(ColorProfile::ANSI256, true, -1);
  EXPECT_EQ(bold.Render("\n  a\n\nb"), "\n\x1b[1m  a\x1b[0m\n\n\x1b[1mb\x1b[0m");
  Style color(ColorProfile::ANSI256, false, 90);
  EXPECT_EQ(color.Render("x\n"), "\x1b[38;5;90mx\x1b[0m\n");
  EXPECT_EQ(Style(ColorProfile::NoColor, true, 90).Render("\n  a\n"), "\n  a\n");
  EXPECT_EQ(Style(ColorProfile::ANSI256, false, -1).Render("a"), "a");
}

TEST(StyleTest, BrowserStylesPerProfile) {
  struct Case {
    const char* name;
    // A pointer to member lets one row check the same style in all three profiles.
    Style Styles::*style;
    std::string ansi256, ansi;  // rendering of "x"
  };
  const Case cases[] = {
      {"title", &Styles::title, "\x1b[1mx\x1b[0m", "\x1b[1mx\x1b[0m"},
      {"hint", &Styles::hint, "\x1b[38;5;90mx\x1b[0m", "\x1b[35mx\x1b[0m"},
      {"index32", &Styles::index32, "\x1b[38;5;32mx\x1b[0m", "\x1b[34mx\x1b[0m"},
      {"index33", &Styles::index33, "\x1b[38;5;33mx\x1b[0m", "\x1b[94mx\x1b[0m"},
      {"index34", &Styles::index34, "\x1b[38;5;34mx\x1b[0m", "\x1b[32mx\x1b[0m"},
      {"index35", &Styles::index35, "\x1b[38;5;35mx\x1b[0m", "\x1b[92mx\x1b[0m"},
      {"index36", &Styles::index36, "\x1b[38;5;36mx\x1b[0m", "\x1b[36mx\x1b[0m"},
  };
  const Styles full = NewStyles(ColorProfile::ANSI256);
  const Styles basic = NewStyles(ColorProfile::ANSI);
  const Styles none = NewStyles(ColorProfile::NoColor);
  for (const auto& c : cases) {
    EXPECT_EQ((full.*c.style).Render("x"), c.ansi256) << c.name;
    EXPECT_EQ((basic.*c.style).Render("x"), c.ansi) << c.name;
    EXPECT_EQ((none.*c.style).Render("x"), "x") << c.name;
  }
}

TEST(ColorProfileTest, Table) {
  struct Case {
    const char* no_color;
    const char* term;
    const char* colorterm;
    int colors;
    ColorProfile want;
  };
  const auto none = ColorProfile::NoColor, basic = ColorProfile::ANSI,
             full = ColorProfile::ANSI256;
  // The count decides when nothing stronger does: 0 and 2 give none, 8 to 88 basic, 256 full.
  // "truecolor" lifts 8 colours to full, but "dumb" beats it. With -1 the "-256color" in the name
  // decides.
  const Case cases[] = {
      {nullptr, "xterm-256color", nullptr, 256, full},
      {"1", "xterm-256color", nullptr, 256, none},     // NO_COLOR wins
      {"", "xterm-256color", nullptr, 256, full},      // an empty NO_COLOR does not count
      {nullptr, "dumb", "truecolor", 256, none},
      {nullptr, nullptr, nullptr, -1, none},
      {nullptr, "xterm", nullptr, 8, basic},
      {nullptr, "xterm", "truecolor", 8, full},
      {nullptr, "screen", nullptr, 8, basic},
      {"1", "xterm", nullptr, 8, none},
      {nullptr, "dumb", nullptr, 8, none},
      {nullptr, "xterm-16color", nullptr, 16, basic},
      {nullptr, "rxvt-88color", nullptr, 88, basic},
      {nullptr, "odd", nullptr, 2, none},
      {nullptr, "odd", nullptr, 0, none},
      {nullptr, "odd-256color", nullptr, -1, full},   // unknown to terminfo
      {nullptr, "odd", nullptr, -1, none},
  };
  for (const auto& c : cases) {
    // A null char pointer must not be streamed, so a missing TERM gets a label.
    EXPECT_EQ(ProfileFor(c.no_color, c.term, c.colorterm, c.colors), c.want)
        << (c.term ? c.term : "(no TERM)") << " " << c.colors;
  }
}

TEST(ViewportTest, KeepsTheFocusInSight) {
  std::string frame;
  for (int i = 0; i < 10; ++i) frame += "l" + std::to_string(i) + "\n";
  auto join = [](const std::vector<std::string_view>& lines) {
    std::string s;
    for (auto l : lines) s += std::string(l) + ",";
    return s;
  };
  // The second argument is the height and the third the focused line, counted from 0. A height of
  // 0 cuts nothing.
  EXPECT_EQ(join(Viewport(frame, 0, 5)), "l0,l1,l2,l3,l4,l5,l6,l7,l8,l9,");
  EXPECT_EQ(join(Viewport(frame, 20, 5)), "l0,l1,l2,l3,l4,l5,l6,l7,l8,l9,");
  EXPECT_EQ(join(Viewport(frame, 4, 1)), "l0,l1,l2,l3,");
  EXPECT_EQ(join(Viewport(frame, 4, 5)), "l3,l4,l5,l6,");   // focus and the line after it
  EXPECT_EQ(join(Viewport(frame, 4, 9)), "l6,l7,l8,l9,");   // never past the end
  EXPECT_EQ(join(Viewport("\na\n", 5, 0)), ",a,");
}

TEST(TerminalTest, OpenFailsWithoutATerminal) {
  // On a real terminal Open could succeed, and the error expected below would not come.
  if (isatty(0) && isatty(1)) GTEST_SKIP() << "running on a terminal";
  auto t = Terminal::Open();
  ASSERT_FALSE(t.has_value());
  EXPECT_NE(t.error().Message().find("is not a terminal"), std::string::npos);
}

}  // namespace
}  // namespace orvo::ui
