#include <gtest/gtest.h>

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

TEST(CatalogReadTest, InvalidUtf8ReadsAsReplacementCharacter) {
  auto c = ParseCatalog("{\"skills\":[{\"name\":\"bad\xff\",\"metadata\":{\"k\":\"v\xc3\"}}]}");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Skills.at(0).Name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(*c->Skills.at(0).Metadata.Find("k")->AsString(), "v\xEF\xBF\xBD");
}

TEST(CatalogReadTest, ReadsInPlaceFromAPaddedBuffer) {
  std::string text = R"({"rules":[{"name":"r","metadata":{"b":1,"a":[{"z":1,"y":2}]}}]})";
  text.reserve(text.size() + 64);
  auto c = ParseCatalogBuffer(text);
  ASSERT_TRUE(c) << c.error().Message();
  text.assign(text.size(), 'x');  // the catalog keeps nothing of the input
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

TEST(DisplayNameTest, CategoryThenName) {
  Resource r;
  r.Name = "lint";
  EXPECT_EQ(DisplayName(r), "lint");
  r.Category = "quality";
  EXPECT_EQ(DisplayName(r), "quality/lint");
}

}  // namespace
}  // namespace orvo::types
