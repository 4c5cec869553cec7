// Per-keystroke latency of the browser: loads a catalog, prepares the search
// index once, then types each query of a fixed list one character at a time
// into the browser model (as the terminal would deliver keys) and times every
// key: the search over the whole catalog plus rendering the screen.
//
// usage: orvo_bench_keystroke CATALOG.json
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "search/index.hpp"
#include "types/catalog.hpp"
#include "ui/tui_impl.hpp"
#include "util/fs.hpp"

// A benchmark's catalog may be of any size.
constexpr std::uint64_t kAnySize = ~std::uint64_t{0};

namespace {

// Queries typed in full, then erased with backspace.
const char* const kQueries[] = {
    "react testing",   "write unit tests", "docker deploy",   "code review",
    "security audit",  "python data",      "kubernetes helm", "graphql schema",
    "performance",     "aws lambda",       "rust",            "frontend design system",
    "how to use git",  "database migration", "accessibility checks", "ml model",
    "vapopa",          "ragife gagine",
};

}  // namespace

int main(int argc, char** argv) {
  using clock = std::chrono::steady_clock;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CATALOG.json\n", argv[0]);
    return 2;
  }
  auto t0 = clock::now();
  auto text = orvo::fs::ReadFile(argv[1], kAnySize);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().Message().c_str());
    return 1;
  }
  auto catalog = orvo::types::ParseCatalog(*text);
  if (!catalog) {
    std::fprintf(stderr, "%s\n", catalog.error().Message().c_str());
    return 1;
  }
  auto t1 = clock::now();
  orvo::search::Index index(*catalog);
  auto t2 = clock::now();

  orvo::ui::SearchFn search = [&index](std::string_view q) -> orvo::Result<orvo::search::Results> {
    return index.Search(q, {.Type = "", .Category = "", .Limit = orvo::ui::kMaxRows});
  };
  orvo::ui::model m(*catalog, search, "", orvo::ui::NewStyles(orvo::ui::ColorProfile::ANSI256));

  std::vector<double> ms;
  std::size_t bytes = 0;
  auto press = [&](const orvo::ui::KeyMsg& key) {
    auto start = clock::now();
    m.Update(key);
    bytes += m.View().size();
    ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
  };
  for (int round = 0; round < 3; ++round) {
    for (const char* q : kQueries) {
      for (const char* c = q; *c != '\0'; ++c) {
        // The space bar marks rows: a query's spaces come from the command
        // line (the initial query), so they are put in directly here.
        if (*c == ' ') {
          m.query += ' ';
          continue;
        }
        // j, k and q typed alone are commands on the search screen.
        if (*c == 'j' || *c == 'k' || *c == 'q') continue;
        press(orvo::ui::Key(std::string(1, *c)));
      }
      while (!m.query.empty()) press(orvo::ui::Key("backspace"));
    }
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) { return ms[static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1))]; };
  fmt::print("catalog: {} resources, {} distinct tokens\n", catalog->Total(), index.VocabularySize());
  fmt::print("load: {:.0f} ms, index: {:.0f} ms\n",
             std::chrono::duration<double, std::milli>(t1 - t0).count(),
             std::chrono::duration<double, std::milli>(t2 - t1).count());
  fmt::print("keystrokes: {}  p50: {:.2f} ms  p90: {:.2f} ms  p99: {:.2f} ms  max: {:.2f} ms\n",
             ms.size(), pct(0.50), pct(0.90), pct(0.99), ms.back());
  return bytes > 0 ? 0 : 1;
}
