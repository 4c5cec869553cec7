/*
 * Drives the browser model with key messages, without a terminal, and checks its fields and the
 * exact text of its screens. A fixture fills a catalog and builds the model from it; keys then
 * take the model from search through options and confirm to done, and the tests read back the
 * state, marks, results or View. The larger fixture searches a real index unless a test passes its
 * own searcher, while the small one has a stub that finds nothing. Key order matters: the options
 * open only once a row is marked, and a successful search drops the marks.
 */
#include <gtest/gtest.h>

#include "search/index.hpp"
#include "ui/tui_impl.hpp"

namespace orvo::ui {
namespace {

using types::Resource;

// With files at 0 the Files list stays empty, a case the confirm screen has to handle when it
// counts files.
Resource Res(std::string name, std::string type, std::string description = "",
             std::string category = "", int files = 1) {
  Resource r;
  r.Name = std::move(name);
  r.Type = std::move(type);
  r.Description = std::move(description);
  r.Category = std::move(category);
  for (int i = 0; i < files; ++i) r.Files.push_back("f" + std::to_string(i));
  return r;
}

types::Catalog TestCatalog() {
  types::Catalog c;
  c.Skills = {Res("code-review", "skill", "Reviews code for bugs", "quality", 2),
              Res("test-writer", "skill", "Writes unit tests", "testing", 0)};
  c.Sets = {Res("starter", "set")};
  // Enough commands to overfill the browse list: two skills and one set come first, so the last of
  // its 30 rows, row 29, is cmd-26.
  for (int i = 0; i < 40; ++i) {
    c.Commands.push_back(Res("cmd-" + std::to_string(i), "command", "Command number"));
  }
  c.Hooks = {Res("pre-commit", "hook", std::string(71, 'h'))};
  return c;
}

// A model over the test catalog, searched by the prepared index.
struct Browser {
  explicit Browser(std::string query = "", SearchFn fn = nullptr)
      : catalog(TestCatalog()), index(catalog) {
    // The default searcher captures this, so a Browser must stay where it was built; a copy's
    // model would search the index of the first object.
    if (!fn) {
      fn = [this](std::string_view q) -> Result<search::Results> {
        return index.Search(q, {.Limit = kMaxRows});
      };
    }
    // Built only now because the searcher had to be chosen first. The constructor already fills
    // the results, so the list can be read before any key is sent.
    m.emplace(catalog, std::move(fn), std::move(query), NewStyles(ColorProfile::NoColor));
  }
  // Sends the keys; true when one of them asked to quit.
  bool Press(const std::vector<std::string>& keys) {
    bool quit = false;
    // Update stands on the left of || so that it runs for each key. With quit first, the keys
    // after a quit would be skipped.
    for (const auto& k : keys) quit = m->Update(Key(k)) == Cmd::Quit || quit;
    return quit;
  }
  // An entry in selected may hold false, so being in it is not enough to count as a mark.
  std::vector<int> Marks() const {
    std::vector<int> out;
    for (auto [i, on] : m->selected) {
      if (on) out.push_back(i);
    }
    return out;
  }
  // at() throws for a row that does not exist, so a list that is too short fails the test instead
  // of being read past its end.
  std::string Row(std::size_t i) const { return m->results.at(i)->Name; }

  // The order of these members matters: index is built from catalog, and m, declared last, is
  // destroyed first, while the index its searcher uses still exists.
  types::Catalog catalog;
  search::Index index;
  std::optional<model> m;
};

TEST(TuiModelTest, InitialModel) {
  Browser b;
  EXPECT_EQ(b.m->state, stateSearch);
  EXPECT_EQ(b.m->cursor, 0);
  EXPECT_TRUE(b.m->selected.empty());
  EXPECT_EQ(b.m->installOpts.platform, "cursor");
  EXPECT_EQ(b.m->installOpts.scope, "local");
  EXPECT_FALSE(b.m->installOpts.force);
  EXPECT_EQ(b.m->Init(), Cmd::None);
  // The browse list: skills, then sets, then commands, cut to 30.
  ASSERT_EQ(b.m->results.size(), 30u);
  EXPECT_EQ(b.Row(0), "code-review");
  EXPECT_EQ(b.Row(2), "starter");
  EXPECT_EQ(b.Row(29), "cmd-26");

  // A query given at the start is searched during construction; no key and no Init call is needed.
  Browser q("review");
  ASSERT_FALSE(q.m->results.empty());
  EXPECT_EQ(q.Row(0), "code-review");
}

TEST(TuiModelTest, KeySequences) {
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    // Tells finishing from cancelling: both quit, but only a confirmed install ends in stateDone,
    // while "n" or "q" leaves the state as it was.
    state wantState;
    int cursor;
    std::vector<int> marks;
    std::string query;
    bool quit;
  };
  // The cursor starts on row 0 and rows count from 0. In the arrows case it goes 1, 2, 3, 2, 1. In
  // the toggle case rows 0 and 2 are marked, and two spaces on row 3 cancel out. In the clearing
  // case the space does not enter the query, so two backspaces are enough to empty "co". Pressed
  // alone "j" moves and "q" quits, yet "jquery" arriving as one key is typed.
  const Case cases[] = {
      {"q quits and types nothing", {"q"}, stateSearch, 0, {}, "", true},
      {"ctrl+c quits", {"ctrl+c"}, stateSearch, 0, {}, "", true},
      {"arrows and j/k move", {"down", "j", "down", "up", "k"}, stateSearch, 1, {}, "", false},
      {"up on the first row stays", {"up", "k"}, stateSearch, 0, {}, "", false},
      {"down stops on the last row", std::vector<std::string>(40, "down"), stateSearch, 29, {}, "",
       false},
      {"space toggles the row under the cursor", {" ", "down", "down", " ", "down", " ", " "},
       stateSearch, 3, {0, 2}, "", false},
      {"enter without marks stays", {"enter"}, stateSearch, 0, {}, "", false},
      {"enter with a mark opens the options", {"down", " ", "enter"}, stateInstallPrompt, 1, {1},
       "", false},
      {"typing searches and resets cursor and marks", {"down", " ", "r", "e", "v"}, stateSearch, 0,
       {}, "rev", false},
      {"characters that come together are typed", {"jquery"}, stateSearch, 0, {}, "jquery", false},
      {"named keys type nothing", {"tab", "ctrl+a", "alt+x", "esc", "left"}, stateSearch, 0, {}, "",
       false},
      {"backspace on an empty query does nothing", {"down", " ", "backspace"}, stateSearch, 1, {1},
       "", false},
      {"backspace removes a whole character", {"a", "b", "\xC3\xA9", "backspace"}, stateSearch, 0,
       {}, "ab", false},
      {"clearing the query shows the browse list", {"c", "o", " ", "backspace", "backspace"},
       stateSearch, 0, {}, "", false},
      {"options: platform, scope, force, then confirm",
       {" ", "enter", "up", "left", "f", "enter"}, stateConfirm, 0, {0}, "", false},
      {"options: esc back keeps marks and cursor", {"down", " ", "enter", "esc"}, stateSearch, 1,
       {1}, "", false},
      {"options: q quits", {" ", "enter", "q"}, stateInstallPrompt, 0, {0}, "", true},
      {"options: other keys do nothing", {" ", "enter", "x", "y", " "}, stateInstallPrompt, 0, {0},
       "", false},
      {"confirm: y finishes", {" ", "enter", "enter", "y"}, stateDone, 0, {0}, "", true},
      {"confirm: enter finishes", {" ", "enter", "enter", "enter"}, stateDone, 0, {0}, "", true},
      {"confirm: n quits without finishing", {" ", "enter", "enter", "n"}, stateConfirm, 0, {0}, "",
       true},
      {"confirm: q quits without finishing", {" ", "enter", "enter", "q"}, stateConfirm, 0, {0}, "",
       true},
      {"confirm: ctrl+c quits", {" ", "enter", "enter", "ctrl+c"}, stateConfirm, 0, {0}, "", true},
      {"confirm: esc goes back one screen", {" ", "enter", "enter", "esc"}, stateInstallPrompt, 0,
       {0}, "", false},
      {"confirm: other keys do nothing", {" ", "enter", "enter", "x", "f"}, stateConfirm, 0, {0},
       "", false},
  };
  for (const auto& c : cases) {
    // A new browser for each case, since cursor, marks, query and options all carry over from key
    // to key.
    Browser b;
    bool quit = b.Press(c.keys);
    EXPECT_EQ(b.m->state, c.wantState) << c.name;
    EXPECT_EQ(b.m->cursor, c.cursor) << c.name;
    EXPECT_EQ(b.Marks(), c.marks) << c.name;
    EXPECT_EQ(b.m->query, c.query) << c.name;
    EXPECT_EQ(quit, c.quit) << c.name;
  }
}

TEST(TuiModelTest, ClearingTheQueryRestoresTheBrowseList) {
  Browser b;
  b.Press({"r", "e", "v"});
  EXPECT_EQ(b.Row(0), "code-review");
  // One backspace for each letter. With the query empty the 30 browse rows return, where the set
  // follows the two skills.
  b.Press({"backspace", "backspace", "backspace"});
  ASSERT_EQ(b.m->results.size(), 30u);
  EXPECT_EQ(b.Row(2), "starter");
}

TEST(TuiModelTest, OptionsToggleAndSurviveGoingBack) {
  Browser b;
  // Each option has two values, so both directions flip it alike: "down" goes from cursor to
  // claude here, and "up" goes back further on.
  b.Press({" ", "enter", "down", "right", "f", "enter"});
  EXPECT_EQ(b.m->installOpts.platform, "claude");
  EXPECT_EQ(b.m->installOpts.scope, "global");
  EXPECT_TRUE(b.m->installOpts.force);
  // Leaves the confirm screen for the options, which must still hold the values chosen before.
  b.Press({"esc"});
  EXPECT_EQ(b.m->state, stateInstallPrompt);
  EXPECT_EQ(b.m->installOpts.platform, "claude");
  EXPECT_EQ(b.m->installOpts.scope, "global");
  EXPECT_TRUE(b.m->installOpts.force);
  b.Press({"up", "left", "f"});
  EXPECT_EQ(b.m->installOpts.platform, "cursor");
  EXPECT_EQ(b.m->installOpts.scope, "local");
  EXPECT_FALSE(b.m->installOpts.force);
  // Any value but "cursor" / "local" flips back to them.
  b.m->installOpts.platform = "other";
  b.m->installOpts.scope = "other";
  b.Press({"up", "right"});
  EXPECT_EQ(b.m->installOpts.platform, "cursor");
  EXPECT_EQ(b.m->installOpts.scope, "local");
}

TEST(TuiModelTest, WindowSizeIsStoredOnly) {
  Browser b;
  std::string before = b.m->View();
  EXPECT_EQ(b.m->Update(WindowSizeMsg{120, 40}), Cmd::None);
  EXPECT_EQ(b.m->width, 120);
  EXPECT_EQ(b.m->height, 40);
  // The frame is the same as before any size was known, so View must not wrap or cut its text to
  // the window.
  EXPECT_EQ(b.m->View(), before);
}

TEST(TuiModelTest, SearchErrorsKeepTheScreen) {
  int calls = 0;
  SearchFn failing = [&calls](std::string_view) -> Result<search::Results> {
    ++calls;
    return Fail("boom");
  };
  Browser b("", failing);
  b.Press({"down", " ", "x"});
  // Only "x" searches. The empty first query shows the browse list without calling the searcher,
  // and moving or marking does not call it either.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(b.m->query, "x");
  // The query takes the new character even though the search failed, but rows, cursor and marks
  // stay. Resetting them would lose the user's marks to an error.
  EXPECT_EQ(b.m->results.size(), 30u);
  EXPECT_EQ(b.m->cursor, 1);
  EXPECT_EQ(b.Marks(), std::vector<int>{1});

  // A failing initial query leaves the list empty.
  Browser start("review", failing);
  EXPECT_TRUE(start.m->results.empty());
  EXPECT_NE(start.m->View().find("  No matches found.\n"), std::string::npos);
  // With no rows there is nothing to move to or mark, so "enter" finds no mark and the search
  // screen stays.
  start.Press({"down", " ", "enter"});
  EXPECT_EQ(start.m->cursor, 0);
  EXPECT_EQ(start.m->state, stateSearch);
}

// A small catalog whose screens are compared whole.
struct SmallBrowser {
  explicit SmallBrowser(ColorProfile profile = ColorProfile::NoColor) {
    // The catalog is filled before the model is made, because the model takes its browse list from
    // it during construction.
    catalog.Skills = {Res("code-review", "skill", "Reviews code", "quality", 2),
                      Res("writer", "skill", "", "", 0)};
    // Exactly 70 bytes, the longest description shown whole. The hook below has 71 bytes but only
    // 70 characters, so it is cut: the limit counts bytes.
    catalog.Rules = {Res("lint", "rule", std::string(70, 'd'))};
    catalog.Hooks = {Res("pre-commit", "hook", std::string(69, 'e') + "\xC3\xA9")};
    // The search succeeds with no rows, unlike a failing one, so typing a character empties the
    // list.
    m.emplace(catalog, [](std::string_view) -> Result<search::Results> { return search::Results{}; },
              "", NewStyles(profile));
  }
  types::Catalog catalog;
  std::optional<model> m;
};

TEST(TuiModelTest, SearchScreen) {
  SmallBrowser b;
  b.m->Update(Key("down"));
  b.m->Update(Key(" "));
  // A missing description leaves out its whole line, while a missing category still leaves the
  // space after the name.
  EXPECT_EQ(b.m->View(),
            "\n  orvo TUI\n"
            "  Search: \n"
            "\n"
            "  [ ] skill code-review [quality]\n"
            "     Reviews code\n"
            "> [x] skill writer \n"
            "  [ ] rule  lint \n"
            "     " + std::string(70, 'd') + "\n"
            "  [ ] item pre-commit \n"
            "     " + std::string(69, 'e') + "\xE2\x80\xA6\n"  // 71 bytes: 69 kept, then "…"
            "\n"
            "  \xE2\x86\x91/\xE2\x86\x93: navigate  Space: select  Enter: install  q: quit\n");
  // Counted from 0 in the frame above: the blank line, title, search line and blank line are 0 to
  // 3, the first skill and its description 4 and 5, so the row under the cursor is 6.
  EXPECT_EQ(b.m->FocusLine(), 6);

  // Ctrl+u has no text of its own, so the query shown next is just "z".
  b.m->Update(Key("ctrl+u"));
  b.m->Update(Key("z"));  // the stub searcher finds nothing
  EXPECT_EQ(b.m->View(),
            "\n  orvo TUI\n  Search: z\n\n  No matches found.\n\n"
            "  \xE2\x86\x91/\xE2\x86\x93: navigate  Space: select  Enter: install  q: quit\n");
}

TEST(TuiModelTest, OptionsConfirmAndDoneScreens) {
  SmallBrowser b;
  // Marks both skills, which the confirm screen lists further on.
  for (const char* k : {" ", "down", " ", "enter"}) b.m->Update(Key(k));
  const std::string help =
      "  \xE2\x86\x91/\xE2\x86\x93: platform  \xE2\x86\x90/\xE2\x86\x92: scope  f: toggle force  "
      "Enter: confirm  Esc: back\n";
  // The ">" follows the value, not a focused line: both settings carry it while they are cursor
  // and local, and neither does after the flips below.
  EXPECT_EQ(b.m->View(),
            "\n  Install Options\n\n> Platform: cursor\n> Scope: local\n  Force overwrite: [ ]\n\n" +
                help);
  for (const char* k : {"up", "left", "f"}) b.m->Update(Key(k));
  EXPECT_EQ(b.m->View(),
            "\n  Install Options\n\n  Platform: claude\n  Scope: global\n  Force overwrite: [x]\n\n" +
                help);
  b.m->Update(Key("enter"));
  // A resource that lists no files counts as one file.
  EXPECT_EQ(b.m->View(),
            "\n  About to install:\n\n"
            "  + code-review (2 file(s))\n"
            "  + writer (1 file(s))\n"
            "\n  Platform: claude\n  Scope: global\n\n  y/Enter: proceed  n/q: cancel\n");
  b.m->Update(Key("y"));
  EXPECT_EQ(b.m->View(), "\n  Installation complete!\n\n");
  // The marks outlast the final screen, so the chosen resources can still be read once the model
  // is done.
  ASSERT_EQ(b.m->Marked().size(), 2u);
  EXPECT_EQ(b.m->Marked()[1]->Name, "writer");
}

TEST(TuiModelTest, ColoursInTheScreens) {
  SmallBrowser b(ColorProfile::ANSI256);
  b.m->Update(Key(" "));
  std::string v = b.m->View();
  // The indent lies inside the codes and the newlines outside, as Style renders each line.
  EXPECT_TRUE(v.starts_with("\n\x1b[1m  orvo TUI\x1b[0m\n\x1b[38;5;90m  Search: \x1b[0m\n\n")) << v;
  EXPECT_NE(v.find("> \x1b[38;5;32m[x]\x1b[0m \x1b[38;5;34mskill\x1b[0m \x1b[1mcode-review\x1b[0m "
                   "\x1b[38;5;36m[quality]\x1b[0m\n     \x1b[38;5;90mReviews code\x1b[0m\n"),
            std::string::npos)
      << v;
  // The tag is padded before it is coloured, so the space lies inside the codes. Padding
  // afterwards would count the escape bytes as width and break the columns.
  EXPECT_NE(v.find("  [ ] \x1b[38;5;36mrule \x1b[0m \x1b[1mlint\x1b[0m \n"), std::string::npos);
  EXPECT_NE(v.find("  [ ] \x1b[38;5;90mitem\x1b[0m \x1b[1mpre-commit\x1b[0m \n"), std::string::npos);
  for (const char* k : {"enter", "enter"}) b.m->Update(Key(k));
  v = b.m->View();
  EXPECT_NE(v.find("  \x1b[38;5;32m+\x1b[0m code-review \x1b[38;5;90m(2 file(s))\x1b[0m\n"),
            std::string::npos)
      << v;
  b.m->Update(Key("y"));
  EXPECT_EQ(b.m->View(), "\n\x1b[38;5;32m  Installation complete!\x1b[0m\n\n");
}

// Types without a tag of their own, the empty one included, fall back to "item". The other tags
// are padded to five columns.
TEST(TuiModelTest, TypeTags) {
  struct Case {
    std::string type;
    std::string tag;
  };
  const Case cases[] = {{"skill", "skill"}, {"set", "set  "},     {"command", "cmd  "},
                        {"rule", "rule "},  {"agent", "agent"},   {"hook", "item"},
                        {"mcp", "item"},    {"project", "item"}, {"", "item"}};
  for (const auto& c : cases) {
    types::Catalog cat;
    // Every case goes into Skills, which shows that the tag comes from the Type text and not from
    // the list that holds the resource.
    cat.Skills = {Res("n", c.type)};
    // A null searcher will do here: the first query is empty and no key is sent, so nothing is
    // searched.
    model m(cat, nullptr, "", NewStyles(ColorProfile::NoColor));
    EXPECT_NE(m.View().find("> [ ] " + c.tag + " n \n"), std::string::npos) << c.type;
  }
}

TEST(TuiModelTest, LongDescriptionsAreCutBetweenCharacters) {
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  const std::string ellipsis = "\xE2\x80\xA6";
  auto a = [](std::size_t n) { return std::string(n, 'a'); };
  struct Case {
    std::string description, shown;
  };
  // Over 70 bytes, at most 69 are kept, and fewer if byte 69 would fall inside a character. With
  // 67 letters and a three-byte euro sign the sign fills bytes 68 to 70, so it goes entirely and
  // 67 remain. A two-byte character there ends on byte 69 and stays. The ellipsis comes on top of
  // the limit.
  const Case cases[] = {
      {a(68) + e_acute + "xx", a(68) + ellipsis},     // byte 69 ends the character
      {a(67) + euro + "x", a(67) + ellipsis},         // byte 69 ends it
      {a(67) + euro + "xx", a(67) + ellipsis},        // byte 68 is inside it
      {a(66) + smile + "x", a(66) + ellipsis},
      {a(67) + e_acute + "xx", a(67) + e_acute + ellipsis},  // the character fits whole
      {a(69) + e_acute, a(69) + ellipsis},
      {a(66) + smile, a(66) + smile},  // 70 bytes are shown whole
  };
  for (const auto& c : cases) {
    types::Catalog cat;
    cat.Skills = {Res("n", "skill", c.description)};
    model m(cat, nullptr, "", NewStyles(ColorProfile::NoColor));
    // The indent before and the newline after pin both ends of the line, so text cut too late does
    // not match.
    EXPECT_NE(m.View().find("\n     " + c.shown + "\n"), std::string::npos)
        << c.description.size() << " bytes: " << m.View();
  }
}

// Control bytes appear as a caret and the byte plus 0x40: ESC (0x1B) becomes "^[", BEL (0x07) "^G"
// and newline (0x0A) "^J". A raw newline would add a line to the frame, and a raw ESC would act on
// the terminal instead of being shown.
TEST(TuiModelTest, CatalogTextIsNeutralised) {
  types::Catalog cat;
  cat.Skills = {Res("evil\x1b]0;x\x07", "skill", "line\nbreak", "c\x1b[31m")};
  // Without colours the model writes no escape codes of its own, so an ESC found in the view could
  // only come from the catalog.
  model m(cat, nullptr, "", NewStyles(ColorProfile::NoColor));
  std::string v = m.View();
  EXPECT_EQ(v.find('\x1b'), std::string::npos) << v;
  EXPECT_NE(v.find("evil^[]0;x^G"), std::string::npos) << v;
  EXPECT_NE(v.find("line^Jbreak"), std::string::npos) << v;
}

}  // namespace
}  // namespace orvo::ui
