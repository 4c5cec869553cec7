#pragma once
// The interactive catalog browser: a pure state machine (the model) that
// takes key and window-size messages and renders screens as text, and Run,
// which drives it on the terminal.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "search/prepared.hpp"
#include "search/searcher.hpp"
#include "types/catalog.hpp"
#include "ui/keys.hpp"
#include "ui/styles.hpp"
#include "util/context.hpp"

namespace orvo::ui {

// Rows shown at most, for the browse list and for every search.
inline constexpr int kMaxRows = 30;

// Ranks the catalog for a non-empty query, at most kMaxRows resources.
using SearchFn = std::function<Result<search::Results>(std::string_view query)>;

// The screens.
enum state : int {
  stateSearch = 0,
  stateInstallPrompt = 1,
  stateConfirm = 2,
  stateDone = 3,
};

struct installOptions {
  std::string platform = "cursor";  // or "claude"
  std::string scope = "local";      // or "global"
  bool force = false;
};

// What Update asks of the loop that drives the model.
enum class Cmd { None, Quit };

class model {
 public:
  // The initial model: the search screen with the results of the initial
  // query, or the browse list when it is empty.
  model(const types::Catalog& catalog, SearchFn searcher, std::string query, Styles styles);

  Cmd Init() const { return Cmd::None; }
  Cmd Update(const Msg& msg);
  std::string View() const;
  // The line of View() that holds the cursor row (0 off the search screen),
  // so that a terminal shorter than the screen can keep it in sight.
  int FocusLine() const;

  // The marked resources, in list order.
  std::vector<const types::Resource*> Marked() const;

  const types::Catalog* catalog;
  SearchFn searcher;
  std::string query;
  search::Results results;
  std::map<int, bool> selected;
  int cursor = 0;
  int width = 0;
  int height = 0;
  ui::state state = stateSearch;
  installOptions installOpts;

 private:
  Cmd updateSearch(const KeyMsg& key);
  Cmd updateInstallPrompt(const KeyMsg& key);
  Cmd updateConfirm(const KeyMsg& key);
  void performSearch();
  search::Results browseList() const;
  std::string viewSearch() const;
  std::string viewInstallPrompt() const;
  std::string viewConfirm() const;
  std::string getTypeTag(const std::string& type) const;

  Styles styles_;
};

// What the user confirmed on the last screen.
struct Selection {
  std::vector<types::Resource> resources;  // marked rows in list order
  std::string platform;
  bool global = false;
  bool force = false;
};

// The catalog the browser shows: its first rows (at least kMaxRows of each
// list, or the whole), and a call that prepares the whole for ranking, made
// in the background while the first screen is drawn; the first search waits
// for it.
struct CatalogSource {
  const types::Catalog* first = nullptr;
  std::function<Result<std::unique_ptr<search::Prepared>>()> prepare;
};

// Runs the browser in the terminal's alternate screen until the user quits or
// confirms, and restores the terminal before returning. Returns the confirmed
// selection, or nothing when the user quit; fails when the terminal cannot be
// used or the catalog cannot be prepared.
Result<std::optional<Selection>> Run(const Context& ctx, const CatalogSource& source,
                                     const std::string& query);

}  // namespace orvo::ui
