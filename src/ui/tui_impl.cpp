/*
 * Lets the user browse a catalog, mark resources and choose install options, and returns the
 * confirmed choice. Run is the loop: it takes an event from the terminal, passes it to the model's
 * Update, draws View and stops on Cmd::Quit. Update hands keys to the handler of the current
 * screen; the screens go from search to install prompt to confirmation, with Esc stepping back
 * from the last two. Rows are pointers to resources, while the cursor and the marks are row
 * numbers in results, so they hold only for the current list.
 */
#include "ui/tui_impl.hpp"

#include <future>
#include <memory>

#include <fmt/format.h>

#include "search/index.hpp"
#include "ui/terminal.hpp"
#include "util/term.hpp"

namespace orvo::ui {

namespace {

// Descriptions longer than this many bytes are cut to one byte less and "…".
constexpr std::size_t kDescriptionWidth = 70;

// Drops the UTF-8 continuation bytes (10xxxxxx) at the end and then the lead byte: "é" is C3 A9,
// so both bytes go with one backspace. An empty string stays empty.
void removeLastCharacter(std::string& s) {
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty()) s.pop_back();
}

}  // namespace

// Keeps the address of the catalog, which must outlive the model. A non-empty query is searched
// right here; if that fails, the list starts empty.
model::model(const types::Catalog& c, SearchFn search, std::string q, Styles styles)
    : catalog(&c), searcher(std::move(search)), query(std::move(q)), styles_(std::move(styles)) {
  if (query.empty()) {
    results = browseList();
  } else if (auto found = searcher(query)) {
    results = std::move(*found);
  }
}

// Takes rows list by list in candidate order until kMaxRows is reached: lists of 12 and 40 entries
// give 12 and 18 rows. The rows point into the catalog.
search::Results model::browseList() const {
  search::Results out;
  for (const auto& l : search::kCandidateOrder) {
    for (const auto& r : (*catalog).*l.list) {
      if (out.size() == static_cast<std::size_t>(kMaxRows)) return out;
      out.push_back(&r);
    }
  }
  return out;
}

// A failed search leaves the old rows, cursor and marks as they were. New rows clear the marks,
// because a mark on row 3 would otherwise pass to whatever resource now stands there.
void model::performSearch() {
  if (!query.empty()) {
    auto found = searcher(query);
    if (!found) return;
    results = std::move(*found);
  } else {
    results = browseList();
  }
  cursor = 0;
  selected.clear();
}

std::vector<const types::Resource*> model::Marked() const {
  std::vector<const types::Resource*> out;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Unmarking a row leaves an entry holding false, so finding the row is not enough.
    auto it = selected.find(static_cast<int>(i));
    if (it != selected.end() && it->second) out.push_back(results[i]);
  }
  return out;
}

Cmd model::Update(const Msg& msg) {
  if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
    width = size->width;
    height = size->height;
    return Cmd::None;
  }
  const auto& key = std::get<KeyMsg>(msg);
  switch (state) {
    case stateSearch: return updateSearch(key);
    case stateInstallPrompt: return updateInstallPrompt(key);
    case stateConfirm: return updateConfirm(key);
    case stateDone: break;
  }
  return Cmd::None;
}

// Command keys are tested before text, so keys named k, j, q and space never extend the query.
Cmd model::updateSearch(const KeyMsg& key) {
  const std::string& k = key.name;
  if (k == "k" || k == "up") {
    if (cursor > 0) --cursor;
  } else if (k == "j" || k == "down") {
    // The size becomes int before the subtraction: for an empty list the limit is -1 and the
    // cursor stays at 0, where unsigned arithmetic would wrap.
    if (cursor < static_cast<int>(results.size()) - 1) ++cursor;
  } else if (k == " ") {
    if (cursor < static_cast<int>(results.size())) selected[cursor] = !selected[cursor];
  } else if (k == "q" || k == "ctrl+c") {
    return Cmd::Quit;
  } else if (k == "enter") {
    if (!Marked().empty()) state = stateInstallPrompt;
  } else if (k == "backspace") {
    if (!query.empty()) {
      removeLastCharacter(query);
      performSearch();
    }
  } else if (!key.text.empty()) {
    query += key.text;
    performSearch();
  }
  return Cmd::None;
}

Cmd model::updateInstallPrompt(const KeyMsg& key) {
  const std::string& k = key.name;
  if (k == "up" || k == "down") {
    installOpts.platform = installOpts.platform == "cursor" ? "claude" : "cursor";
  } else if (k == "left" || k == "right") {
    installOpts.scope = installOpts.scope == "local" ? "global" : "local";
  } else if (k == "f") {
    installOpts.force = !installOpts.force;
  } else if (k == "enter") {
    state = stateConfirm;
  } else if (k == "esc") {
    state = stateSearch;
  } else if (k == "q" || k == "ctrl+c") {
    return Cmd::Quit;
  }
  return Cmd::None;
}

// Both answers quit; Run tells them apart by the state, which only a yes sets to stateDone.
Cmd model::updateConfirm(const KeyMsg& key) {
  const std::string& k = key.name;
  if (k == "y" || k == "enter") {
    state = stateDone;
    return Cmd::Quit;
  }
  if (k == "n" || k == "q" || k == "ctrl+c") return Cmd::Quit;
  if (k == "esc") state = stateInstallPrompt;
  return Cmd::None;
}

std::string model::View() const {
  switch (state) {
    case stateSearch: return viewSearch();
    case stateInstallPrompt: return viewInstallPrompt();
    case stateConfirm: return viewConfirm();
    case stateDone: break;
  }
  return styles_.index32.Render("\n  Installation complete!\n\n");
}

int model::FocusLine() const {
  if (state != stateSearch || results.empty()) return 0;
  // Must match the layout of viewSearch, where a description adds a second line to a row. With the
  // cursor on row 2, a described row 0 and a plain row 1, the result is 4 + 2 + 1 = 7.
  int line = 4;  // blank, title, query, blank
  for (int i = 0; i < cursor && i < static_cast<int>(results.size()); ++i) {
    line += results[static_cast<std::size_t>(i)]->Description.empty() ? 1 : 2;
  }
  return line;
}

std::string model::getTypeTag(const std::string& type) const {
  if (type == "skill") return styles_.index34.Render("skill");
  if (type == "set") return styles_.index35.Render("set  ");
  if (type == "command") return styles_.index33.Render("cmd  ");
  if (type == "rule") return styles_.index36.Render("rule ");
  if (type == "agent") return styles_.index32.Render("agent");
  return styles_.hint.Render("item");
}

std::string model::viewSearch() const {
  std::string s = styles_.title.Render(fmt::format("\n  {} TUI\n", "orvo"));
  s += styles_.hint.Render(fmt::format("  Search: {}\n", term::SanitizeLine(query)));
  s += "\n";
  if (results.empty()) {
    s += styles_.index33.Render("  No matches found.\n");
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    const types::Resource& r = *results[i];
    auto it = selected.find(static_cast<int>(i));
    bool marked = it != selected.end() && it->second;
    std::string category;
    if (!r.Category.empty()) {
      category = styles_.index36.Render("[" + term::SanitizeLine(r.Category) + "]");
    }
    s += fmt::format("{}{} {} {} {}\n", static_cast<int>(i) == cursor ? "> " : "  ",
                     marked ? styles_.index32.Render("[x]") : "[ ]", getTypeTag(r.Type),
                     styles_.title.Render(term::SanitizeLine(r.Name)), category);
    if (!r.Description.empty()) {
      std::string desc = r.Description;
      if (desc.size() > kDescriptionWidth) {
        // Cut before the character that byte 69 belongs to, never inside it.
        std::size_t cut = kDescriptionWidth - 1;
        while (cut > 0 && (static_cast<unsigned char>(desc[cut]) & 0xC0) == 0x80) --cut;
        // If a two-byte character fills bytes 68 and 69, cut steps back to 68 and the character is
        // dropped whole.
        desc.resize(cut);
        desc += "\u2026";
      }
      s += fmt::format("     {}\n", styles_.hint.Render(term::SanitizeLine(desc)));
    }
  }
  s += "\n";
  s += styles_.hint.Render(
      "  \u2191/\u2193: navigate  Space: select  Enter: install  q: quit\n");
  return s;
}

std::string model::viewInstallPrompt() const {
  std::string s = styles_.title.Render("\n  Install Options\n\n");
  s += fmt::format("{}Platform: {}\n", installOpts.platform == "cursor" ? "> " : "  ",
                   installOpts.platform);
  s += fmt::format("{}Scope: {}\n", installOpts.scope == "local" ? "> " : "  ",
                   installOpts.scope);
  s += fmt::format("  Force overwrite: [{}]\n", installOpts.force ? "x" : " ");
  s += "\n";
  s += styles_.hint.Render(
      "  \u2191/\u2193: platform  \u2190/\u2192: scope  f: toggle force  Enter: confirm  "
      "Esc: back\n");
  return s;
}

std::string model::viewConfirm() const {
  std::string s = styles_.title.Render("\n  About to install:\n\n");
  for (const auto* r : Marked()) {
    // A resource without a file list counts as one file.
    std::size_t files = r->Files.empty() ? 1 : r->Files.size();
    s += fmt::format("  {} {} {}\n", styles_.index32.Render("+"), term::SanitizeLine(r->Name),
                     styles_.hint.Render(fmt::format("({} file(s))", files)));
  }
  s += "\n";
  s += styles_.hint.Render(fmt::format("  Platform: {}\n", installOpts.platform));
  s += styles_.hint.Render(fmt::format("  Scope: {}\n", installOpts.scope));
  s += "\n";
  s += styles_.hint.Render("  y/Enter: proceed  n/q: cancel\n");
  return s;
}

Result<std::optional<Selection>> Run(const Context&, const CatalogSource& source,
                                     const std::string& query) {
  // Each keystroke ranks a catalog prepared once (tokenised, or read from
  // the index's search tables). The first screen needs no ranking without a
  // query: the catalog is prepared in the background while it is drawn, and
  // the first search waits for it (a machine that cannot start a thread
  // does the work then).
  auto background = std::async(std::launch::async | std::launch::deferred, source.prepare);
  std::unique_ptr<search::Prepared> ready;
  std::optional<Error> failed;
  // A future can be read only once, so the outcome is kept in ready or failed, and later calls
  // answer from there.
  auto wait = [&]() -> Status {
    if (failed) return Fail(*failed);
    if (!ready) {
      auto got = background.get();
      if (!got) {
        failed = got.error();
        return Fail(got.error());
      }
      ready = std::move(*got);
    }
    return {};
  };
  SearchFn searcher = [&](std::string_view q) -> Result<search::Results> {
    if (auto s = wait(); !s) return Fail(s.error());
    return ready->Search(q, {.Type = "", .Category = "", .Limit = kMaxRows});
  };

  // Declared after the background future and so destroyed before it: on an early return the
  // terminal is restored first, and only then may the future's destructor wait for a preparation
  // still running.
  auto terminal = Terminal::Open();
  if (!terminal) return Fail(terminal.error());
  Terminal& t = **terminal;
  // With a query the constructor searches, and so waits for the catalog before the first draw;
  // without one the rows come from source.first.
  model m(*source.first, std::move(searcher), query, NewStyles(t.Profile()));
  m.Init();
  m.Update(t.Size());
  if (auto s = t.Draw(m.View(), m.FocusLine()); !s) return Fail(s.error());

  while (true) {
    auto event = t.Next();
    if (!event) return Fail(event.error());
    // An error return here still restores the screen, through the destructor of Terminal.
    if (const auto* end = std::get_if<TerminateMsg>(&*event)) {
      return Fail(fmt::format("terminated by signal {}", end->signal));
    }
    Msg msg = std::holds_alternative<KeyMsg>(*event) ? Msg(std::get<KeyMsg>(*event))
                                                     : Msg(std::get<WindowSizeMsg>(*event));
    // A catalog that cannot be prepared ends the browser at the first key.
    if (std::holds_alternative<KeyMsg>(msg)) {
      if (auto s = wait(); !s) return Fail(s.error());
    }
    // The screen is left at once on quit: what follows (the installation and
    // its report) is shown on the normal screen.
    if (m.Update(msg) == Cmd::Quit) break;
    if (auto s = t.Draw(m.View(), m.FocusLine()); !s) return Fail(s.error());
  }
  t.Close();

  if (m.state != stateDone) return std::optional<Selection>();
  Selection sel;
  // The resources are copied, so the selection does not depend on the pointers in a model that
  // ends with this function.
  for (const auto* r : m.Marked()) sel.resources.push_back(*r);
  sel.platform = m.installOpts.platform;
  sel.global = m.installOpts.scope == "global";
  sel.force = m.installOpts.force;
  return std::optional<Selection>(std::move(sel));
}

}  // namespace orvo::ui
