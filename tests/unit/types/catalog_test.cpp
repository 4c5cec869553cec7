#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/buffer.hpp"
#include "types/catalog.hpp"

namespace orvo::types {
namespace {

TEST(CatalogReadTest, MissingMetaAndListsReadAsEmpty) {
  auto c = ParseCatalog("{}");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Meta.Version, "");
  EXPECT_EQ(c->Meta.Generated, "");
  EXPECT_EQ(c->Total(), 0u);

  // null reads as absent, for lists, meta and fields alike
  c = ParseCatalog(R"({"meta":null,"skills":null,"rules":[{"name":"r","files":null,"metadata":null}]})");
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_EQ(c->Rules.size(), 1u);
  EXPECT_TRUE(c->Rules[0].Files.empty());
  EXPECT_TRUE(c->Rules[0].Metadata.empty());
}

TEST(CatalogReadTest, ReadsEveryListInOrderAndIgnoresUnknownKeys) {
  auto c = ParseCatalog(R"({
    "meta": {"version": "2", "generated": "2026-01-01T00:00:00Z", "repo": "o/r", "extra": 1},
    "skills": [{"name": "b"}, {"name": "a", "unknown": {"x": 1}}],
    "commands": [{"name": "c"}], "rules": [{"name": "r"}], "agents": [{"name": "g"}],
    "sets": [{"name": "s"}], "hooks": [{"name": "h"}], "mcps": [{"name": "m"}],
    "projects": [{"name": "p"}], "other": [1, 2]
  })");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Meta.Version, "2");
  EXPECT_EQ(c->Meta.Repo, "o/r");
  ASSERT_EQ(c->Skills.size(), 2u);
  EXPECT_EQ(c->Skills[0].Name, "b");  // stored order is kept
  EXPECT_EQ(c->Total(), 9u);
  for (const auto& l : kCatalogLists) EXPECT_FALSE((*c.*l.list).empty()) << l.key;
}

TEST(CatalogReadTest, MetadataHoldsAnyJson) {
  auto c = ParseCatalog(R"({"skills":[{"name":"x","metadata":{
      "integrity":{"a.md":{"sha512":"ab"}}, "n": 1.5, "list":[true,null,"s"], "s":"text"}}]})");
  ASSERT_TRUE(c) << c.error().Message();
  const auto& md = c->Skills[0].Metadata;
  ASSERT_NE(md.Find("integrity"), nullptr);
  EXPECT_TRUE(md.Find("integrity")->IsObject());
  EXPECT_EQ(*md.Find("n")->AsDouble(), 1.5);
  EXPECT_EQ(md.Find("list")->AsArray()->size(), 3u);
  EXPECT_EQ(*md.Find("s")->AsString(), "text");
  EXPECT_EQ(md.Find("missing"), nullptr);
}

TEST(CatalogReadTest, RejectsWhatIsNotACatalog) {
  for (const char* bad : {"", "not json", "[]", "null", "\"x\"", R"({"skills": {}})",
                          R"({"skills": [1]})", R"({"skills": [{"name": 5}]})",
                          R"({"skills": [{"files": ["a", 2]}]})", R"({"meta": []})",
                          R"({"skills": [{"metadata": "x"}]})", R"({"skills": [)"}) {
    auto c = ParseCatalog(bad);
    EXPECT_FALSE(c) << bad;
    if (!c) EXPECT_TRUE(c.error().Is(ErrorKind::Parse)) << bad;
  }
}

// Records may take at most about twice the text they come from (beyond a
// fixed allowance): tiny resource objects or empty tags by the million are
// refused before their records are made, ordinary catalogs are read.
TEST(CatalogReadTest, RefusesCatalogsWhoseRecordsWouldDwarfTheirText) {
  auto repeat = [](std::string_view head, std::string_view item, std::size_t n,
                   std::string_view tail) {
    std::string text(head);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      text += item;
    }
    return text.append(tail);
  };
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"a million empty resources", repeat(R"({"skills":[)", "{}", 1'000'000, "]}"), false},
      {"spread over two lists",
       repeat(R"({"rules":[{}],"agents":[)", "{}", 1'000'000, "]}"), false},
      {"four million empty tags", repeat(R"({"skills":[{"tags":[)", R"("")", 4'000'000, "]}]}"),
       false},
      {"ten thousand empty resources", repeat(R"({"skills":[)", "{}", 10'000, "]}"), true},
      {"ten thousand tags", repeat(R"({"skills":[{"tags":[)", R"("t")", 10'000, "]}]}"), true},
  };
  for (const auto& c : cases) {
    auto catalog = ParseCatalog(c.text);
    EXPECT_EQ(catalog.has_value(), c.read) << c.what;
    if (!catalog) {
      EXPECT_TRUE(catalog.error().Is(ErrorKind::Parse)) << c.what;
      EXPECT_NE(catalog.error().Message().find("catalog too large to read"), std::string::npos)
          << catalog.error().Message();
    }
  }
}

// A catalog is accepted only when all of its text is JSON, the parts that
// no record reads included; the one-pass rewrite refuses the same texts.
TEST(CatalogReadTest, RefusesTextThatIsNotJson) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  const Case cases[] = {
      {"trailing content", R"({"skills":[{"name":"a"}]} x)"},
      {"a second document", R"({"skills":[{"name":"a"}]}{"skills":[]})"},
      {"a second value", R"({"skills":[]} 1)"},
      {"a bad literal in an unknown key", R"({"extra":tru,"skills":[]})"},
      {"a bad literal deep in an unknown key", R"({"skills":[{"name":"a","x":{"y":[nul]}}]})"},
      {"a misspelt null where null means absent", R"({"meta":nulll})"},
      {"a bad number in an unknown key", R"({"meta":{"version":"1","n":01}})"},
      {"a bad number in metadata", R"({"skills":[{"name":"a","metadata":{"n":1.}}]})"},
      {"a bad escape in an unknown key", R"({"skills":[{"name":"a","x":"\q"}]})"},
      {"a bad escape in a key", R"({"skills":[{"name":"a","\q":1}]})"},
      {"a bad escape in metadata", R"({"skills":[{"name":"a","metadata":{"k":"\u12"}}]})"},
      {"a missing comma in an unknown key", R"({"x":[1 2],"skills":[]})"},
      {"a trailing comma", R"({"skills":[{"name":"a"},]})"},
      {"letters after a string", R"({"skills":[{"name":"a"b}]})"},
      {"a colon after a value", R"({"skills":[{"name":"a":"b"}]})"},
      {"a colon after a value in metadata",
       R"({"skills":[{"name":"a","metadata":{"k":{"sha512":"f2":"ff"}}}]})"},
      {"a colon after a value in an unknown key", R"({"x":{"a":"b":"c"},"skills":[]})"},
      {"letters after a string in an unknown key", R"({"x":"a"b,"skills":[]})"},
      {"invalid UTF-8 in a value", "{\"skills\":[{\"name\":\"bad\xff\"}]}"},
      {"invalid UTF-8 in an unknown key", "{\"x\":\"v\xc3\",\"skills\":[]}"},
      {"truncated", R"({"skills":[{"name":"a"})"},
      {"an unknown key nested 1,100 deep", "{\"x\":" + deep + "}"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseCatalog(c.text);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_TRUE(parsed.error().Is(ErrorKind::Parse)) << c.what;
    auto normalized = NormalizeCatalog(c.text, 0, [](std::string_view) -> Status { return {}; });
    EXPECT_FALSE(normalized) << c.what;
  }
}

// Metadata values travel exactly as the catalog spells them, or the catalog
// is refused: never a value silently replaced, never metadata dropped.
TEST(CatalogReadTest, MetadataIsCarriedExactlyOrRefused) {
  struct Case {
    std::string value;                    // the metadata member "v"
    std::optional<std::string> written;   // as written (compact); nullopt: refused
  };
  const std::string nest63 = std::string(63, '[') + std::string(63, ']');
  const std::string nest64 = std::string(64, '[') + std::string(64, ']');
  const Case cases[] = {
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-123456789012345678901234567890.5e-3", "-123456789012345678901234567890.5e-3"},
      {"1e-400", "1e-400"},
      {"1.50", "1.50"},
      {"-0", "-0"},
      {"1E+2", "1E+2"},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      // Escapes stay as spelled; <, > and & are escaped as in every output.
      {R"("\ud83d\ude00 \u00e9 <&> \/")", R"("\ud83d\ude00 \u00e9 \u003c\u0026\u003e \/")"},
      {R"("\ud800")", std::nullopt},
      {R"("a\udc00b")", std::nullopt},
      {R"(["\ud800\u0041"])", std::nullopt},
      // Keys in ascending byte order at every level, escaped keys by what
      // they stand for; of repeated keys the last counts.
      {R"({"b":1,"a":{"d":[2,{"z":0,"y":1}],"c":null}})",
       R"({"a":{"c":null,"d":[2,{"y":1,"z":0}]},"b":1})"},
      {R"({"\u0062":1,"a":2,"c":3,"a":4})", R"({"a":4,"\u0062":1,"c":3})"},
      // The metadata object is level 1: 63 arrays inside "v" make 64 levels.
      {nest63, nest63},
      {nest64, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"skills":[{"name":"x","metadata":{"integrity":{"f":{"sha512":"ab"}},"v":)" +
                             c.value + "}}]}";
    auto catalog = ParseCatalog(text);
    if (!c.written) {
      EXPECT_FALSE(catalog) << c.value;
      continue;
    }
    ASSERT_TRUE(catalog) << c.value << ": " << catalog.error().Message();
    const Metadata& md = catalog->Skills.at(0).Metadata;
    std::string out;
    json::Writer w(out, 0);
    md.Write(w);
    EXPECT_EQ(out, R"({"integrity":{"f":{"sha512":"ab"}},"v":)" + *c.written + "}") << c.value;
    ASSERT_NE(md.Find("integrity"), nullptr) << c.value;
    EXPECT_TRUE(md.Find("integrity")->IsObject()) << c.value;
    // The written catalog reads back to the same written form.
    const std::string written = WriteCatalog(*catalog);
    auto again = ParseCatalog(written);
    ASSERT_TRUE(again) << c.value << ": " << again.error().Message();
    EXPECT_EQ(WriteCatalog(*again), written) << c.value;
  }
  auto deep = ParseCatalog(R"({"skills":[{"name":"x","metadata":{"v":)" + nest64 + "}}]}");
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().Message().find("nested deeper than 64 levels"), std::string::npos)
      << deep.error().Message();
}

TEST(CatalogReadTest, ReadsInPlaceFromAPaddedBuffer) {
  auto text = std::make_unique<json::PaddedBuffer>(
      R"({"rules":[{"name":"r","metadata":{"b":1,"a":[{"z":1,"y":2}]}}]})");
  auto c = ParseCatalog(text->View(), text->Readable());
  ASSERT_TRUE(c) << c.error().Message();
  text.reset();  // the catalog keeps nothing of the input
  EXPECT_NE(WriteCatalog(*c).find("\"metadata\": {\n        \"a\": [\n          {\n            \"y\": 2,"),
            std::string::npos)
      << WriteCatalog(*c);
}

TEST(CatalogWriteTest, WrittenFormIsExact) {
  Catalog c;
  c.Meta.Version = "1.0";
  c.Meta.Generated = "2026-12-01T10:00:00Z";
  c.Meta.Source = "a<b>&c";
  Resource r;
  r.Path = "skills/x";
  r.Name = "x";
  r.Description = "Does x";
  r.Version = "1.2.0";
  r.Category = "dev";
  r.Tags = {"t1"};
  r.Files = {"skills/x/SKILL.md"};
  json::Object md;
  md["zeta"] = json::Value(1);
  md["alpha"] = json::Value(json::Object{{"b", json::Value(true)}, {"a", json::Value()}});
  r.Metadata = Metadata(md);
  c.Skills.push_back(r);
  c.Rules.push_back(Resource{});  // empty name and description are still written

  EXPECT_EQ(WriteCatalog(c), R"({
  "meta": {
    "version": "1.0",
    "generated": "2026-12-01T10:00:00Z",
    "source": "a\u003cb\u003e\u0026c"
  },
  "skills": [
    {
      "path": "skills/x",
      "name": "x",
      "description": "Does x",
      "version": "1.2.0",
      "category": "dev",
      "tags": [
        "t1"
      ],
      "files": [
        "skills/x/SKILL.md"
      ],
      "metadata": {
        "alpha": {
          "a": null,
          "b": true
        },
        "zeta": 1
      }
    }
  ],
  "rules": [
    {
      "path": "",
      "name": "",
      "description": ""
    }
  ]
})");
}

TEST(CatalogWriteTest, RoundTripSortsMetadataAndDropsUnknownKeys) {
  const char* in = R"({"skills":[{"name":"x","description":"d","path":"p","type":"skill",
      "metadata":{"z":1,"a":{"y":2,"b":[1,2]}},"bogus":1}],"meta":{"generated":"g","version":"v"}})";
  auto c = ParseCatalog(in);
  ASSERT_TRUE(c);
  std::string written = WriteCatalog(*c);
  EXPECT_EQ(written.find("bogus"), std::string::npos);
  EXPECT_LT(written.find("\"a\""), written.find("\"z\""));
  auto again = ParseCatalog(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(WriteCatalog(*again), written);
  EXPECT_NE(written.back(), '\n');
}

// Rewriting in one pass gives what reading into records and writing gives.
TEST(NormalizeCatalogTest, SameAsReadThenWrite) {
  auto normalize = [](std::string_view text) -> std::pair<Result<bool>, std::string> {
    std::string out;
    auto r = NormalizeCatalog(text, 0, [&](std::string_view piece) -> Status {
      out.append(piece);
      return {};
    });
    return {r, out};
  };
  for (const char* text : {
           "{}",
           R"({"meta":{"generated":"g","version":"1","x":2},"skills":[{"name":"a","files":["f"],
               "metadata":{"z":{"b":1,"a":[2,{"d":1,"c":0}]},"a":"x"},"tags":null}],
               "rules":null,"sets":[],"projects":[{"name":"p","bogus":[1]}]})",
           R"({"skills":[{"name":"a","files":["x"],"files":["y"]}],"agents":[{"metadata":{}}]})",
       }) {
    auto [ok, out] = normalize(text);
    ASSERT_TRUE(ok) << text << ": " << ok.error().Message();
    EXPECT_TRUE(*ok) << text;
    auto parsed = ParseCatalog(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(out, WriteCatalog(*parsed)) << text;
  }
  // Out of written order: the caller goes the long way.
  for (const char* text : {R"({"rules":[{"name":"r"}],"skills":[{"name":"s"}]})",
                           R"({"skills":[],"meta":{"version":"1"}})",
                           R"({"skills":[{"name":"a"}],"skills":[{"name":"b"}]})"}) {
    auto [ok, out] = normalize(text);
    ASSERT_TRUE(ok) << text;
    EXPECT_FALSE(*ok) << text;
  }
  // Errors are the reader's.
  for (const char* text : {"[]", R"({"skills":[{"name":5}]})", R"({"skills":{}})", "nope"}) {
    auto [ok, out] = normalize(text);
    ASSERT_FALSE(ok) << text;
    EXPECT_EQ(ok.error().Message(), ParseCatalog(text).error().Message()) << text;
  }
}

// A reader that lets go of the text behind each resource (the sync gives
// the downloaded pages back) reads the same records: nothing is read twice.
// The bytes `passed` names are wiped as soon as it names them.
// The reading by windows against the reading of the whole: the same texts
// accepted, read the same, at every window size; the text behind each
// window wiped as the reading goes, to show it is never read again.
class ReadCatalogInWindowsTest : public ::testing::Test {
 protected:
  // Written form of what was read; nullopt when the text was not accepted
  // (refused, or out of written order).
  static std::optional<std::string> Whole(std::string_view text) {
    Catalog out;
    auto ok = ReadCatalogInOrder(text, 0, meta(out), each(out));
    if (!ok || !*ok) return std::nullopt;
    return WriteCatalog(out);
  }
  static std::optional<std::string> Windowed(std::string_view text, std::size_t window) {
    json::PaddedBuffer buffer(text);
    char* bytes = const_cast<char*>(buffer.View().data());
    Catalog out;
    std::size_t last = 0;
    auto ok = ReadCatalogInWindows(buffer.View(), buffer.Readable(), meta(out), each(out),
                                   [&](std::size_t offset) {
                                     EXPECT_GE(offset, last);
                                     last = offset;
                                     std::memset(bytes, 0, offset);
                                   },
                                   window);
    if (!ok || !*ok) return std::nullopt;
    return WriteCatalog(out);
  }
  // The same, with the text arriving no faster than it is asked for.
  static std::optional<std::string> Arriving(std::string_view text, std::size_t window) {
    std::string bytes(text);
    Catalog out;
    CatalogArrival arrival = [&](std::size_t end) {
      const std::size_t known = std::min(end, bytes.size());
      return std::pair(std::string_view(bytes.data(), known), known == bytes.size() && end > known);
    };
    auto ok = ReadCatalogInWindows(arrival, meta(out), each(out),
                                   [&](std::size_t offset) { std::memset(bytes.data(), 0, offset); },
                                   window);
    if (!ok || !*ok) return std::nullopt;
    return WriteCatalog(out);
  }
  static void ExpectSame(std::string_view text, const std::vector<std::size_t>& windows) {
    const auto want = Whole(text);
    for (std::size_t w : windows) {
      for (const auto& got : {Windowed(text, w), Arriving(text, w)}) {
        ASSERT_EQ(got.has_value(), want.has_value()) << "window " << w << ": " << text;
        if (want) ASSERT_EQ(*got, *want) << "window " << w << ": " << text;
      }
    }
  }

 private:
  static std::function<Status(const CatalogMeta&)> meta(Catalog& out) {
    return [&out](const CatalogMeta& m) -> Status {
      out.Meta = m;
      return {};
    };
  }
  static std::function<Status(std::size_t, Resource&)> each(Catalog& out) {
    return [&out](std::size_t list, Resource& r) -> Status {
      (out.*kCatalogLists[list].list).push_back(r);
      return {};
    };
  }
};

// Texts whose windows are cut in every kind of place: between resources,
// inside strings and metadata that look like the end of a resource, inside
// a resource longer than the window.
const char* const kWindowTexts[] = {
    R"({"meta":{"version":"1","generated":"g"},"extra":[1,{"a":2}],
      "skills":[{"name":"a\u00e9\n","description":"d \"q\"","tags":["x","y\t"],
                 "files":["f1","f2"],"metadata":{"z":[1,2.5,null,true],"a":{"b":"\u0041"}}},
                {"name":"b","metadata":{}}],
      "rules":null,
      "agents":[{"name":"c","version":"1.0.0","files":[],"metadata":{"k":"v"}}],
      "projects":[{"name":"p","bogus":{"deep":[[]]}}]})",
    R"({"skills":[{"name":"a}, {b","description":"x}, {\"y\"}, {"},)"
    R"({"name":"c","metadata":{"list":[{"a":1}, {"b":2},{"c":[{}, {}]}],"s":"}, {"}} ,)"
    "\n\t"
    R"({"name":"d","tags":["}, {\\", "\\\"}, {"]}, {"name":"e"}],"commands":[{"name":"f"},{"name":"g"}]})",
    R"({"sk\u0069lls":[{"name":"a"},{"name":"b"}],"\u0072ules":[],"agents":[ ]})",
    R"({"meta":null,"skills":[],"commands":[{"name":"only"}]})",
    R"(  {  "skills" : [ { "name" : "a" } , { "name" : "b" } ] , "unknown" : "}, {" }  )",
    "{}",
};

TEST_F(ReadCatalogInWindowsTest, SameAsTheWholeReadingAtEveryWindowSize) {
  for (std::string_view text : kWindowTexts) {
    ASSERT_TRUE(Whole(text).has_value()) << text;
    std::vector<std::size_t> windows;
    for (std::size_t w = 1; w <= text.size() + 1; ++w) windows.push_back(w);
    ExpectSame(text, windows);
  }
}

TEST_F(ReadCatalogInWindowsTest, RefusesWhatTheWholeReadingRefuses) {
  // Every text cut short, and every byte of it changed into one that breaks
  // strings, structure or UTF-8, or shifts the place of a cut.
  const std::vector<std::size_t> windows = {1, 9, 40, 1 << 20};
  for (std::string_view text : kWindowTexts) {
    for (std::size_t n = 0; n < text.size(); ++n) ExpectSame(text.substr(0, n), windows);
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (char c : {'}', '{', ']', ',', '"', '\\', 'x', '\x01', '\xff'}) {
        std::string changed(text);
        changed[at] = c;
        ExpectSame(changed, windows);
      }
    }
  }
  // Out of written order: not accepted either way.
  for (const char* other : {R"({"rules":[{"name":"r"}],"skills":[{"name":"s"}]})",
                            R"({"skills":[{"name":"s"}],"meta":{"version":"1"}})",
                            R"({"skills":[{"name":"a"}],"skills":[{"name":"b"}]})"}) {
    EXPECT_FALSE(Windowed(other, 3).has_value()) << other;
  }
}

TEST_F(ReadCatalogInWindowsTest, AResourceLongerThanTheWindowTakesOneWindowOfItsOwn) {
  // Windows go on after it at their usual size: the rest of the text is not
  // read in one piece.
  std::string text = R"({"skills":[)";
  std::size_t long_end = 0;
  for (int i = 0; i < 100; ++i) {
    if (i > 0) text += ", ";
    text += R"({"name":"r)" + std::to_string(i) + R"(","description":")" +
            std::string(i == 10 ? 20000 : 40, 'd') + R"("})";
    if (i == 10) long_end = text.size();
  }
  text += "]}";
  ExpectSame(text, {1024});
  std::vector<std::size_t> starts;
  Catalog out;
  auto ok = ReadCatalogInWindows(
      text, 0, [](const CatalogMeta&) { return Status{}; },
      [](std::size_t, Resource&) { return Status{}; },
      [&](std::size_t offset) { starts.push_back(offset); }, 1024);
  ASSERT_TRUE(ok && *ok);
  EXPECT_GT(std::count_if(starts.begin(), starts.end(), [&](std::size_t at) { return at > long_end; }), 3);
}

TEST(DisplayNameTest, CategoryThenName) {
  Resource r;
  r.Name = "lint";
  EXPECT_EQ(DisplayName(r), "lint");
  r.Category = "quality";
  EXPECT_EQ(DisplayName(r), "quality/lint");
}

}  // namespace
}  // namespace orvo::types

namespace orvo::types {
namespace {

// Counting reads and refuses exactly what ParseCatalog reads and refuses.
TEST(CountCatalogTest, AgreesWithParseCatalog) {
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const std::string cases[] = {
      R"({"meta": {"version": "1"}, "skills": [{"name": "a", "files": ["x", null]}, {"name": "b"}],
          "mcps": [{"name": "m", "metadata": {"command": "npx"}}], "extra": {"x": [1, 2]}})",
      R"({"skills": null, "rules": [], "meta": null, "hooks": [{}, {}, {}]})",
      R"({"skills": [{"name": "a", "tags": ["t"]}], "skills": [{"name": "b"}]})",
      R"({"skills": [{"name": 7}]})",
      R"({"skills": {"name": "a"}})",
      R"({"meta": {"version": 2}})",
      R"({"agents": [{"name": "a", "metadata": [1]}]})",
      R"({"agents": [{"name": "a", "metadata": {"x": )" + deep + "}}]}",
      R"({"skills": [{"name": "a"}]} trailing)",
      R"({"skills": [{"name": "a", "unknown": tru}]})",
      "[]",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto parsed = ParseCatalog(text);
    auto counted = CountCatalog(text, 0);
    ASSERT_EQ(parsed.has_value(), counted.has_value());
    if (!parsed) {
      EXPECT_EQ(counted.error().Message(), parsed.error().Message());
      continue;
    }
    EXPECT_EQ(counted->Meta.Version, parsed->Meta.Version);
    EXPECT_EQ(counted->Total(), parsed->Total());
    for (std::size_t i = 0; i < kCatalogLists.size(); ++i) {
      EXPECT_EQ(counted->Lists[i], ((*parsed).*kCatalogLists[i].list).size()) << kCatalogLists[i].key;
    }
  }
}

}  // namespace
}  // namespace orvo::types
