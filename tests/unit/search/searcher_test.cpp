#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "search/index.hpp"
#include "search/scoring.hpp"
#include "search/searcher.hpp"

namespace orvo::search {
namespace {

using types::Catalog;
using types::Resource;

Resource Res(std::string name, std::string description = "", std::string category = "",
             std::string type = "") {
  Resource r;
  r.Name = std::move(name);
  r.Description = std::move(description);
  r.Category = std::move(category);
  r.Type = std::move(type);
  return r;
}

std::vector<std::string> Names(const Results& results) {
  std::vector<std::string> out;
  for (const auto* r : results) out.push_back(r->Name);
  return out;
}

Results Search(const Catalog& c, std::string_view query, SearchOptions opts = {}) {
  auto r = NewSearcher()->Search(Context::Background(), c, query, opts);
  EXPECT_TRUE(r.has_value());
  return r ? *r : Results{};
}

TEST(TokenizeTest, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"", {}},
      {"how to write tests", {"tests"}},
      {"a++", {}},
      {"Code-Review helper", {"code-review", "helper"}},
      {"- -- x", {"--"}},
      {"snake_case dotted.name a/b it's", {"snake", "case", "dotted", "name"}},
      {"tab\tnew\nline\rcr\fff", {"tab", "new", "line", "cr", "ff"}},
      {"caf\xC3\xA9 na\xC3\xAF" "ve", {"caf", "na", "ve"}},
      {"UPPER Mixed 42 x1", {"upper", "mixed", "42", "x1"}},
      // Simple Unicode lower-casing: the Kelvin sign is "k", dotted capital I is "i".
      {"\xE2\x84\xAA" "it \xC4\xB0" "d", {"kit", "id"}},
      {"\xFF\xFE" "ok", {"ok"}},
      {"set up the thing", {"thing"}},
      {"tests tests", {"tests", "tests"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

// The plain procedure the tokenizer follows in one pass: lower-case, every
// character but [a-z0-9-] (after the two special letters) a space, split at
// spaces, drop short pieces and stop words.
std::vector<std::string> PlainTokens(std::string_view text) {
  std::string norm;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      norm += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      norm += c;
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      norm += 'i';
      ++i;
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      norm += 'k';
      i += 2;
    } else {
      norm += ' ';
    }
  }
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < norm.size()) {
    const std::size_t j = std::min(norm.find(' ', i), norm.size());
    std::string piece = norm.substr(i, j - i);
    if (piece.size() >= 2 && !isStopWord(piece)) out.push_back(piece);
    i = j + 1;
  }
  return out;
}

TEST(TokenizeTest, MatchesThePlainProcedureOnRandomText) {
  const std::string alphabet[] = {"a", "E", "z", "0", "9", "-", " ", "_", ".", "\t", "the", "And",
                                  "\xC4\xB0", "\xC4", "\xB0", "\xE2\x84\xAA", "\xE2\x84",
                                  "\xC3\xA9", "\xFF", std::string(1, '\0'), "write", "Tests"};
  std::mt19937 rng(7);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) text += alphabet[rng() % std::size(alphabet)];
    ASSERT_EQ(tokenize(text), PlainTokens(text)) << testing::PrintToString(text);
  }
}

TEST(TokenizeTest, HasTheStopWords) {
  for (const char* w : {"a", "the", "just", "want", "write", "set", "i", "whom", "dare"}) {
    EXPECT_TRUE(isStopWord(w)) << w;
  }
  for (const char* w : {"test", "tests", "review", "sets", "writes", "ab", "becausee", "", "thes"}) {
    EXPECT_FALSE(isStopWord(w)) << w;
  }
  EXPECT_FALSE(isStopWord(std::string_view("a\0", 2)));
  for (auto w : {"because", "through", "should", "yet"}) EXPECT_TRUE(isStopWord(w)) << w;
}

TEST(ScoreItemTest, WorkedValues) {
  struct Case {
    std::string query;
    Resource r;
    double score;
  };
  const Case cases[] = {
      {"review", Res("code-review"), 0.8},                  // name token, with bonus
      {"code review", Res("code-review"), 1.0},             // both words and the pair, capped
      {"rev", Res("x", "reviews everything"), 0.25},        // prefix of a description word
      {"unit test", Res("x", "unit testing for apps"), 0.375},
      {"testing", Res("x", "test it"), 0.25},               // the token begins with "test"
      {"tests", Res("tests"), 0.8},
      {"alpha beta gamma delta epsilon zeta", Res("x", "alphabet"), 0.5 * (0.5 / 6)},
      {"react", Res("x", "", "react"), 0.5},                // category counts as a term
      {"react hooks", Res("x", "", "react hooks"), 0.5},    // but forms no pair
      {"bar foo", Res("foo bar"), 1.0},                     // "bar_foo" spans name and its copy
      {"tests tests", Res("x", "tests"), 0.5},              // a repeated query token counts twice
      {"nothing", Res("else"), 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(scoreItem(tokenize(c.query), c.r), c.score) << c.query << " / " << c.r.Name;
  }
}

// The exchange sort as stated, for comparison.
std::vector<scoredEntry> NaiveOrder(std::vector<scoredEntry> e) {
  for (std::size_t i = 0; i + 1 < e.size(); ++i) {
    for (std::size_t j = i + 1; j < e.size(); ++j) {
      if (e[j].score > e[i].score) std::swap(e[i], e[j]);
    }
  }
  return e;
}

TEST(OrderByScoreTest, EqualsTheExchangeSort) {
  std::mt19937 rng(7);
  std::vector<double> tree;
  for (int round = 0; round < 300; ++round) {
    std::size_t n = rng() % 60;
    int distinct = 1 + static_cast<int>(rng() % 6);  // few values: many ties
    std::vector<scoredEntry> e;
    for (std::size_t i = 0; i < n; ++i) e.push_back({static_cast<double>(rng() % distinct) / 4, i});
    auto want = NaiveOrder(e);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, n}) {
      auto got = e;
      orderByScore(got, limit, tree);
      std::size_t settled = limit == 0 ? n : std::min(limit, n);
      for (std::size_t i = 0; i < settled; ++i) {
        ASSERT_EQ(got[i].item, want[i].item) << "round " << round << " limit " << limit;
      }
    }
  }
}

Catalog Sample() {
  Catalog c;
  c.Skills = {Res("s1", "", "testing", "skill"), Res("s2", "", "Testing", "skill")};
  c.Commands = {Res("c1", "", "", "command")};
  c.Rules = {Res("r1", "", "", "rule")};
  c.Agents = {Res("a1", "", "testing", "agent")};
  c.Sets = {Res("set1", "", "", "set")};
  c.Hooks = {Res("h1", "", "", "hook")};
  c.MCPs = {Res("m1", "", "", "mcp")};
  c.Projects = {Res("p1", "", "", "project")};
  return c;
}

TEST(SearcherTest, EmptyQueryListsCandidates) {
  Catalog c = Sample();
  struct Case {
    SearchOptions opts;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{}, {"s1", "s2", "set1", "c1", "r1", "a1", "h1", "m1", "p1"}},
      {{.Type = "skill"}, {"s1", "s2"}},
      {{.Type = "skills"}, {}},
      {{.Type = "Skill"}, {}},
      {{.Type = "mcp"}, {"m1"}},
      {{.Category = "testing"}, {"s1", "a1"}},
      {{.Type = "agent", .Category = "testing"}, {"a1"}},
      {{.Limit = 2}, {"s1", "s2"}},
      {{.Limit = -1}, {"s1", "s2", "set1", "c1", "r1", "a1", "h1", "m1", "p1"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Names(Search(c, "", k.opts)), k.names) << k.opts.Type << "/" << k.opts.Category;
  }
}

TEST(SearcherTest, QueriesRankAndFilter) {
  Catalog c;
  c.Skills = {Res("alpha", "thing reviews"), Res("beta", "thing reviews"), Res("code-review"),
              Res("gamma", "unrelated"), Res("delta", "review code")};
  struct Case {
    std::string query;
    SearchOptions opts;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      // 0.8 beats 0.5 (delta has the word); the two 0.25 prefix matches follow.
      {"review", {}, {"code-review", "delta", "alpha", "beta"}},
      {"review", {.Limit = 2}, {"code-review", "delta"}},
      {"review", {.Limit = 0}, {"code-review", "delta", "alpha", "beta"}},
      {"how to", {}, {}},  // stop words only
      {"a++", {}, {}},
      {"zzz", {}, {}},
      {"review", {.Type = "command"}, {}},
  };
  for (const auto& k : cases) EXPECT_EQ(Names(Search(c, k.query, k.opts)), k.names) << k.query;
}

TEST(SearcherTest, TiesFollowTheExchangeSort) {
  // Scores 0.5, 0.5, 0.9 in candidate order: the third moves to the front,
  // the first is carried past its equal.
  Catalog c;
  c.Skills = {Res("first", "word"), Res("second", "word"), Res("word-third", "word more")};
  auto names = Names(Search(c, "word more"));
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names, (std::vector<std::string>{"word-third", "second", "first"}));
}

TEST(SearcherTest, ThresholdDropsWeakMatches) {
  Catalog c;
  c.Skills = {Res("x", "alphabet")};  // one prefix match in six words: about 0.042
  EXPECT_TRUE(Search(c, "alpha beta gamma delta epsilon zeta").empty());
  EXPECT_EQ(Search(c, "alpha beta gamma delta epsilon").size(), 1u);  // 0.05 exactly is kept
}

// The prepared index must give exactly the searcher's results.
void ExpectSameResults(const Catalog& c, Index& index, const std::vector<std::string>& queries) {
  auto searcher = NewSearcher();
  const SearchOptions options[] = {{}, {.Limit = 30}, {.Type = "command"},
                                   {.Category = "react", .Limit = 5}};
  for (const auto& q : queries) {
    for (const auto& o : options) {
      if (o.Limit == 0 && o.Type.empty() && c.Total() > 500) continue;
      auto want = searcher->Search(Context::Background(), c, q, o);
      ASSERT_TRUE(want.has_value());
      ASSERT_EQ(index.Search(q, o), *want) << "query \"" << q << "\" limit " << o.Limit;
    }
  }
}

std::vector<std::string> Words(const Catalog& c) {
  std::vector<std::string> words;
  for (const auto& r : c.Skills) {
    for (const auto& t : tokenize(r.Description + " " + r.Name + " " + r.Category)) words.push_back(t);
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::vector<std::string> Queries(const std::vector<std::string>& words, std::mt19937& rng, int n) {
  std::vector<std::string> queries = {"", "a", "the of", "--", "x", "React", "REACT hooks"};
  auto word = [&] { return words[rng() % words.size()]; };
  for (int i = 0; i < n; ++i) {
    std::string q;
    int count = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < count; ++k) {
      std::string w = word();
      switch (rng() % 5) {
        case 0: w = w.substr(0, 2 + rng() % std::max<std::size_t>(1, w.size() - 1)); break;
        case 1: w += "s"; break;
        case 2: w = "the"; break;
        default: break;
      }
      if (!q.empty()) q += rng() % 2 ? " " : "-";
      q += w;
    }
    queries.push_back(q);
  }
  return queries;
}

TEST(IndexTest, MatchesTheSearcherOnAGeneratedCatalog) {
  auto text = [] {
    std::FILE* f = std::fopen(ORVO_TEST_DATA "/catalog-2000.json", "rb");
    std::string s;
    if (f == nullptr) return s;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  }();
  auto c = types::ParseCatalog(text);
  ASSERT_TRUE(c.has_value());
  ASSERT_EQ(c->Total(), 2000u);
  Index index(*c);
  std::mt19937 rng(11);
  auto queries = Queries(Words(*c), rng, 30);
  // Neighbouring words of descriptions and names, so that pairs match.
  for (int i = 0; i < 10; ++i) {
    const auto& r = c->Skills[rng() % c->Skills.size()];
    auto desc = tokenize(r.Description);
    if (desc.size() >= 3) queries.push_back(desc[1] + " " + desc[2] + " " + r.Category);
    auto name = tokenize(nameTokenText(r.Name));
    queries.push_back(name[name.size() - 1] + " " + name[1]);
  }
  ExpectSameResults(*c, index, queries);
}

TEST(IndexTest, MatchesTheSearcherOnDenseTies) {
  // A tiny vocabulary with shared prefixes and hyphens: many equal scores,
  // prefix credits in both directions and pairs across name halves.
  const std::vector<std::string> vocab = {"te", "test", "tests", "testing", "re", "review",
                                          "code", "code-review", "react", "hooks", "a", "the"};
  std::mt19937 rng(3);
  auto phrase = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (!s.empty()) s += rng() % 3 ? " " : "-";
      s += vocab[rng() % vocab.size()];
    }
    return s;
  };
  Catalog c;
  for (int i = 0; i < 400; ++i) {
    auto r = Res(phrase(1 + static_cast<int>(rng() % 3)), phrase(static_cast<int>(rng() % 6)),
                 rng() % 4 ? "" : "react");
    (i % 5 == 0 ? c.Commands : c.Skills).push_back(r);
  }
  Index index(c);
  std::vector<std::string> queries;
  for (int i = 0; i < 150; ++i) queries.push_back(phrase(1 + static_cast<int>(rng() % 4)));
  ExpectSameResults(c, index, queries);
}

TEST(IndexTest, ManyDistinctQueryTokens) {
  Catalog c;
  c.Skills = {Res("w1 w2", "w3 w4 w5"), Res("other", "w70")};
  Index index(c);
  std::string q;
  for (int i = 0; i < 80; ++i) q += "w" + std::to_string(i) + " ";
  ExpectSameResults(c, index, {q});
}

}  // namespace
}  // namespace orvo::search
