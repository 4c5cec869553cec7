/*
 * Checks how declared permissions are narrowed, first through restrictPermissions and
 * mergeManifests on JSON literals, then through a ManifestLoader working on files in a temporary
 * project directory. The expected route of an answer is: source manifest, narrowed by the platform
 * tree's local-overrides.json, narrowed again by the manifestOverrides of project-config.json.
 * ProjectPermissions is held to the same answers as the loader while it reads the override files
 * only once, which a counting wrapper around the real loader measures. Results are compared as
 * compact JSON text, so a failure prints both sides in readable form.
 */
#include "permissions/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/run.hpp"

namespace orvo::permissions {
namespace {

namespace stdfs = std::filesystem;

// Records a failure and goes on with a default value when the text does not parse. ASSERT_TRUE
// cannot be used here, because it returns without a value and the function has one to return.
json::Value parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Falls back to an empty object after the recorded failure, so that a wrong literal in a case does
// not lead to reading an object that is not there.
json::Object object(std::string_view text) {
  json::Value v = parse(text);
  EXPECT_TRUE(v.IsObject()) << text;
  return v.IsObject() ? *v.AsObject() : json::Object();
}

// Members come out sorted by key, not in the order they were written: the merge test below feeds
// "extra" before "environment" and expects "environment" first. Array elements keep their order,
// so the order of a list is part of each comparison.
std::string compact(const json::Value& v) { return json::Dump(v, 0); }

// A list present on both sides becomes the elements of the override that the base also holds, so
// an override cannot add an entry. Subprocess is the exception among the keys tried here: the
// override's value replaces the base's, even false by true.
TEST(RestrictPermissionsTest, NarrowsByTheRules) {
  struct Case {
    const char* what;
    const char* base;
    const char* override_value;
    // Parsed and dumped again before the comparison, so spacing and key order in this literal do
    // not matter, while the order inside arrays does.
    const char* want;
  };
  // In the case on types, the base holds 1, "1", true, null and 1.5. From the override, 1.0 and 1
  // both match the base's number 1 and both stay, while the string "true" does not match the
  // boolean and drops out. A key missing on just one side has two outcomes: a whole network or
  // filesystem section is kept, but inside a section present on both sides the list is dropped.
  const Case cases[] = {
      {"outbound lists intersect", R"({"network":{"outbound":["a","b"]}})",
       R"({"network":{"outbound":["b","c"]}})", R"({"network":{"outbound":["b"]}})"},
      {"override network without outbound drops network",
       R"({"network":{"outbound":["a"]}})", R"({"network":{"inbound":["a"]}})", "{}"},
      {"a non-array outbound counts as empty", R"({"network":{"outbound":["a"]}})",
       R"({"network":{"outbound":"a"}})", R"({"network":{"outbound":[]}})"},
      {"network of another type is dropped", R"({"network":{"outbound":["a"]}})",
       R"({"network":true})", "{}"},
      {"only the override has network", R"({})", R"({"network":{"outbound":["x"],"extra":1}})",
       R"({"network":{"extra":1,"outbound":["x"]}})"},
      {"only the base has network; null counts as absent",
       R"({"network":{"outbound":["x"]}})", R"({"network":null})",
       R"({"network":{"outbound":["x"]}})"},
      {"filesystem read narrowed by write only gives an empty object",
       R"({"filesystem":{"read":["src"]}})", R"({"filesystem":{"write":["out"]}})",
       R"({"filesystem":{}})"},
      {"filesystem read and write intersect", R"({"filesystem":{"read":["a","b"],"write":["w"]}})",
       R"({"filesystem":{"read":["b"],"write":["x"]}})",
       R"({"filesystem":{"read":["b"],"write":[]}})"},
      {"a filesystem that is no object has no keys", R"({"filesystem":{"read":["a"]}})",
       R"({"filesystem":"all"})", R"({"filesystem":{}})"},
      {"subprocess is replaced", R"({"subprocess":false})", R"({"subprocess":true})",
       R"({"subprocess":true})"},
      {"subprocess kept from the base", R"({"subprocess":true})", R"({})",
       R"({"subprocess":true})"},
      {"subprocess of any type is taken", R"({"subprocess":true})", R"({"subprocess":"no"})",
       R"({"subprocess":"no"})"},
      {"environment in the override's order", R"({"environment":["X","Y"]})",
       R"({"environment":["Y","X"]})", R"({"environment":["Y","X"]})"},
      {"duplicates of the override stay", R"({"environment":["X"]})",
       R"({"environment":["X","X","Z"]})", R"({"environment":["X","X"]})"},
      {"environment that is no array counts as empty", R"({"environment":"X"})",
       R"({"environment":["X"]})", R"({"environment":[]})"},
      {"values compare by type and value", R"({"environment":[1,"1",true,null,1.5]})",
       R"({"environment":[1.0,"1",1,"true",null,1.5]})", R"({"environment":[1.0,"1",1,null,1.5]})"},
      {"other keys are dropped when narrowed", R"({"description":"d","subprocess":true})",
       R"({"note":"n"})", R"({"subprocess":true})"},
      {"lists intersect", R"(["network","filesystem"])", R"(["filesystem","subprocess"])",
       R"(["filesystem"])"},
      {"a list and an object leave the base", R"(["network"])", R"({"subprocess":true})",
       R"(["network"])"},
      {"an object and a list leave the base", R"({"subprocess":true})", R"(["network"])",
       R"({"subprocess":true})"},
      {"scalars leave the base", R"("all")", R"(["network"])", R"("all")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value got = restrictPermissions(parse(c.base), parse(c.override_value));
    EXPECT_EQ(compact(got), compact(parse(c.want)));
  }
}

// The table is searched by the plural of the type and then by a key. For skills and hooks the key
// is category, hyphen and name, so "web" and "fetch" give "web-fetch" and an empty category gives
// "-fetch". For agents it is the name alone. The agent and hook cases also hold an entry under the
// other spelling, so a lookup with the wrong key gives a different list and fails.
TEST(MergeManifestsTest, FindsTheEntryByTypeAndKey) {
  // The "description" inside permissions shows whether narrowing took place: it is missing from a
  // narrowed result and still there when no entry applied. The "name" outside permissions has to
  // survive in both.
  const json::Object manifest =
      object(R"({"name":"m","permissions":{"environment":["A","B"],"description":"d"}})");
  struct Case {
    const char* what;
    const char* type;
    const char* category;
    const char* name;
    // Has the shape of local-overrides.json: sections by type at the top, entries by key below
    // them, and the permissions inside each entry.
    const char* table;
    const char* want;  // the merged manifest
  };
  const Case cases[] = {
      {"skill key is category-name", "skill", "web", "fetch",
       R"({"skills":{"web-fetch":{"permissions":{"environment":["B"]}}}})",
       R"({"name":"m","permissions":{"environment":["B"]}})"},
      {"agent key is the name", "agent", "web", "fetch",
       R"({"agents":{"fetch":{"permissions":{"environment":["A"]}},
                     "web-fetch":{"permissions":{"environment":[]}}}})",
       R"({"name":"m","permissions":{"environment":["A"]}})"},
      {"an empty category keeps the hyphen", "skill", "", "fetch",
       R"({"skills":{"-fetch":{"permissions":{"environment":[]}}}})",
       R"({"name":"m","permissions":{"environment":[]}})"},
      {"hook key is category-name", "hook", "git", "pre",
       R"({"hooks":{"pre":{"permissions":{}},"git-pre":{"permissions":{"environment":["A"]}}}})",
       R"({"name":"m","permissions":{"environment":["A"]}})"},
      {"no entry keeps unknown keys", "skill", "web", "fetch",
       R"({"skills":{"web-other":{"permissions":{}}}})",
       R"({"name":"m","permissions":{"description":"d","environment":["A","B"]}})"},
      {"null permissions do not narrow", "skill", "web", "fetch",
       R"({"skills":{"web-fetch":{"permissions":null}}})",
       R"({"name":"m","permissions":{"description":"d","environment":["A","B"]}})"},
      {"levels of other types are no entry", "skill", "web", "fetch",
       R"({"skills":["web-fetch"]})",
       R"({"name":"m","permissions":{"description":"d","environment":["A","B"]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Object before = manifest;
    json::Object got = mergeManifests(manifest, object(c.table), c.type, c.category, c.name);
    EXPECT_EQ(compact(got), compact(parse(c.want)));
    EXPECT_EQ(manifest, before);  // the input is never changed
  }

  // A manifest without permissions (or with null) takes the override's as they are.
  for (const char* base : {R"({"name":"m"})", R"({"name":"m","permissions":null})"}) {
    // With nothing to narrow against, the unknown key "extra" survives here, although the same key
    // would be dropped if the manifest had permissions of its own. The rule entry is found under
    // "c-r", built from category and name as for skills.
    json::Object got = mergeManifests(
        object(base), object(R"({"rules":{"c-r":{"permissions":{"extra":1,"environment":["E"]}}}})"),
        "rule", "c", "r");
    EXPECT_EQ(compact(got), R"({"name":"m","permissions":{"environment":["E"],"extra":1}})");
  }
}

// A project directory with manifest files.
class ManifestLoaderTest : public ::testing::Test {
 protected:
  stdfs::path base() const { return project_.path(); }
  // The path is relative to the project directory. The tests write several levels deep without
  // creating the parent directories first, so they depend on Write doing that.
  void write(const std::string& rel, std::string_view text) const { project_.Write(rel, text); }

  // Googletest builds a new fixture object for each test, so no files carry over from one test to
  // the next. Cases inside a single test do share the directory.
  testing::TempDir project_;
  std::unique_ptr<ManifestLoader> loader_ = NewManifestLoader();
};

// Skills, commands and rules are stored as category-name.json, agents and hooks as name.json. A
// hook therefore has two spellings: its file is n.json, but its entry in an override table is
// found under category-name. A type without manifests gives a successful result with an empty
// path, not an error.
TEST_F(ManifestLoaderTest, ManifestPaths) {
  struct Case {
    const char* type;
    const char* category;
    const char* platform;
    const char* want;  // relative to the base, "" for none
  };
  // The platform word is matched exactly: "claude" selects the .claude tree, while "Claude", the
  // empty string and unknown words end up in .cursor.
  const Case cases[] = {
      {"skill", "web", "cursor", ".cursor/manifests/skills/web-n.json"},
      {"command", "git", "claude", ".claude/manifests/commands/git-n.json"},
      {"rule", "", "anything", ".cursor/manifests/rules/-n.json"},
      {"agent", "web", "claude", ".claude/manifests/agents/n.json"},
      {"hook", "git", "", ".cursor/manifests/hooks/n.json"},
      {"set", "web", "cursor", ""},
      {"mcp", "web", "cursor", ""},
      // Assistants that load skills only: the folder around their skills
      // directory, shared by the assistants that share it; a word that names
      // no installing assistant keeps the Cursor tree.
      {"skill", "web", "codex", ".agents/manifests/skills/web-n.json"},
      {"skill", "web", "amp", ".agents/manifests/skills/web-n.json"},
      {"skill", "web", "windsurf", ".windsurf/manifests/skills/web-n.json"},
      {"agent", "web", "goose", ".goose/manifests/agents/n.json"},
      {"skill", "web", "vscode", ".cursor/manifests/skills/web-n.json"},
      {"skill", "web", "Claude", ".cursor/manifests/skills/web-n.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto got = loader_->GetManifestPath(c.type, c.category, "n", base(), c.platform);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // The empty path needs its own branch, because appending "" to the base gives the base with a
    // trailing separator and not an empty path.
    EXPECT_EQ(*got, std::string(c.want).empty() ? stdfs::path() : base() / c.want);
  }
}

TEST_F(ManifestLoaderTest, EffectivePermissionsNarrowLocallyThenByProject) {
  // The starting point has three hosts, and each later file removes one of them. If either
  // narrowing step were skipped, a host too many would show in the result.
  write(".cursor/manifests/skills/web-fetch.json",
        R"({"permissions":{"network":{"outbound":["a.example","b.example","c.example"]},
            "environment":["HOME","TOKEN"],"subprocess":true}})");
  write(".cursor/manifests/local-overrides.json",
        R"({"skills":{"web-fetch":{"permissions":{"network":{"outbound":["c.example","b.example"]}}}}})");
  // Here the type sections sit one level deeper, under "manifestOverrides", while
  // local-overrides.json has them at the top. Setting subprocess to false replaces the manifest's
  // true.
  write("project-config.json",
        R"({"name":"demo","manifestOverrides":{"skills":{"web-fetch":{"permissions":{
            "network":{"outbound":["b.example"]},"subprocess":false}}}}})");
  // The result has two layers. The outer one tells success from failure, the inner one tells
  // permissions from none, so both have to be checked before the value is read.
  auto got = loader_->GetEffectivePermissions("skill", "web", "fetch", base(), "cursor");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_TRUE(got->has_value());
  // The local override narrowed the hosts to [c, b], the project's to [b];
  // neither names the environment, so the manifest's stays.
  EXPECT_EQ(compact(**got),
            R"({"environment":["HOME","TOKEN"],"network":{"outbound":["b.example"]},)"
            R"("subprocess":false})");

  // The other platform's tree has no manifest.
  got = loader_->GetEffectivePermissions("skill", "web", "fetch", base(), "claude");
  // A missing manifest is a success without a value. The project configuration still names this
  // skill, but that gives no permissions in a tree where the manifest does not exist.
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
}

TEST_F(ManifestLoaderTest, NoManifestOrNoPermissionsGiveNothing) {
  // An override alone grants nothing: without a source manifest there is nothing to narrow.
  write(".cursor/manifests/local-overrides.json",
        R"({"agents":{"helper":{"permissions":["network"]}}})");
  auto got = loader_->GetEffectivePermissions("agent", "", "helper", base(), "cursor");
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());

  // Now the manifest exists but has no permissions, so the override's list is taken whole, as
  // mergeManifests does for a missing or null value. The same override file gave nothing a moment
  // ago, so it is the presence of the manifest that decides.
  write(".cursor/manifests/agents/helper.json", R"({"description":"no permissions"})");
  got = loader_->GetEffectivePermissions("agent", "", "helper", base(), "cursor");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());  // supplied by the override
  EXPECT_EQ(compact(**got), R"(["network"])");

  // A type that has no manifest path gives no permissions and no error, although the name matches
  // an existing agent.
  got = loader_->GetEffectivePermissions("set", "", "helper", base(), "cursor");
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
}

// A source manifest or local override file that exists but cannot be used makes the call fail,
// since ignoring it would drop a restriction unnoticed. The project configuration is treated
// differently: when it is malformed or has another shape, the answer is the one without it.
TEST_F(ManifestLoaderTest, BrokenFilesFailWithTheirWordsButProjectConfigIsIgnored) {
  const auto manifest = base() / ".cursor/manifests/skills/web-fetch.json";
  const auto overrides = base() / ".cursor/manifests/local-overrides.json";
  struct Case {
    const char* what;
    // Runs only after the loop has emptied the tree, not when the table is built. The lambdas
    // refer to the fixture and to the two paths above, which outlive the table.
    std::function<void()> setup;
    // Only the start is compared, because what follows comes from the JSON parser or the operating
    // system and may differ in wording.
    std::string message_start;  // empty: no error
  };
  // Errors about the manifest carry its full path, those about the local overrides only the file
  // name. A directory in place of a file can be opened for reading on Linux but not read, so the
  // message names the read step.
  const Case cases[] = {
      {"malformed manifest", [&] { write(".cursor/manifests/skills/web-fetch.json", "{oops"); },
       "invalid manifest file " + manifest.string() + ": invalid JSON"},
      {"manifest that is an array", [&] { write(".cursor/manifests/skills/web-fetch.json", "[]"); },
       "invalid manifest file " + manifest.string() + ": not a JSON object"},
      {"directory in place of the manifest",
       [&] { stdfs::create_directories(manifest); },
       "failed to read manifest file " + manifest.string() + ": read "},
      {"malformed local overrides",
       [&] {
         // A valid manifest has to be present so that the override file is the only thing that can
         // fail in this case.
         write(".cursor/manifests/skills/web-fetch.json", R"({"permissions":["network"]})");
         write(".cursor/manifests/local-overrides.json", "{,}");
       },
       "invalid local-overrides.json file: invalid JSON"},
      {"directory in place of local overrides",
       [&] {
         write(".cursor/manifests/skills/web-fetch.json", R"({"permissions":["network"]})");
         stdfs::create_directories(overrides);
       },
       "failed to read local-overrides.json: read "},
      {"malformed project configuration",
       [&] {
         write(".cursor/manifests/skills/web-fetch.json", R"({"permissions":["network"]})");
         write("project-config.json", "{not json");
       },
       ""},
      {"project configuration of other shapes",
       [&] {
         write(".cursor/manifests/skills/web-fetch.json", R"({"permissions":["network"]})");
         write("project-config.json", R"({"manifestOverrides":["skills"]})");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases reuse the same paths: one creates a directory named web-fetch.json, where the next
    // has to write a file. Removing a path that does not exist is no error, so the first round
    // passes here too.
    stdfs::remove_all(base() / ".cursor");
    stdfs::remove_all(base() / "project-config.json");
    c.setup();
    auto got = loader_->GetEffectivePermissions("skill", "web", "fetch", base(), "cursor");
    if (c.message_start.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      ASSERT_TRUE(got->has_value());
      // The manifest's own list comes back unchanged, so a broken project configuration neither
      // narrows nor empties it.
      EXPECT_EQ(compact(**got), R"(["network"])");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Message().starts_with(c.message_start)) << got.error().Message();
    }
  }
}

// The real loader, counting the reads of the override files.
class countingLoader final : public ManifestLoader {
 public:
  Result<stdfs::path> GetManifestPath(std::string_view type, std::string_view category,
                                      std::string_view name, const stdfs::path& base,
                                      std::string_view platform) const override {
    return real_->GetManifestPath(type, category, name, base, platform);
  }
  Result<std::optional<json::Object>> LoadSourceManifest(std::string_view type,
                                                         std::string_view category,
                                                         std::string_view name,
                                                         const stdfs::path& base,
                                                         std::string_view platform) const override {
    return real_->LoadSourceManifest(type, category, name, base, platform);
  }
  Result<json::Object> LoadLocalOverrides(const stdfs::path& base,
                                          std::string_view platform) const override {
    // Counted before forwarding, so that a read which fails is counted as well.
    ++localReads;
    return real_->LoadLocalOverrides(base, platform);
  }
  json::Object LoadProjectConfigOverrides(const stdfs::path& base) const override {
    ++projectReads;
    return real_->LoadProjectConfigOverrides(base);
  }
  // Calls made inside the real loader go to its own methods and do not reach the counters. They
  // count only what a user of this object, such as ProjectPermissions, loads through it.
  Result<std::optional<json::Value>> GetEffectivePermissions(
      std::string_view type, std::string_view category, std::string_view name,
      const stdfs::path& base, std::string_view platform) const override {
    return real_->GetEffectivePermissions(type, category, name, base, platform);
  }

  // Mutable because the interface declares the loading methods const.
  mutable int localReads = 0;
  mutable int projectReads = 0;

 private:
  std::unique_ptr<ManifestLoader> real_ = NewManifestLoader();
};

// The answer as text: "-" for none, "error: ..." for a failure.
std::string answer(const Result<std::optional<json::Value>>& got) {
  // The failure has to be handled first: the next line looks inside the result, which holds no
  // optional when the call failed.
  if (!got) return "error: " + got.error().Message();
  return got->has_value() ? compact(**got) : "-";
}

// Forty skills, an agent and a type without manifests are asked for twice, once through the shared
// reader and once through the loader alone. The answers have to match one by one, including those
// for resources without a manifest.
TEST_F(ManifestLoaderTest, ProjectPermissionsReadEachOverrideFileOnceForManyResources) {
  struct Resource {
    std::string type;
    std::string category;
    std::string name;
  };
  std::vector<Resource> resources;
  // The two tables are put together as text. Each entry added in the loop ends with a comma, which
  // the closing "web-none" entry makes valid; that entry names no resource of the test.
  std::string local = R"({"skills":{)";
  std::string project = R"({"manifestOverrides":{"skills":{)";
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    // Every other skill has a manifest; every third is narrowed locally,
    // every fifth by the project.
    if (i % 2 == 0) {
      write(".cursor/manifests/skills/web-s" + n + ".json",
            R"({"permissions":{"environment":["A","B","C"],"subprocess":true}})");
    }
    // The three divisors overlap so that the combinations occur: 0 has a manifest and both
    // overrides, 6 a manifest and the local one, 10 a manifest and the project's, 15 both
    // overrides but no manifest.
    if (i % 3 == 0) local += "\"web-s" + n + R"(":{"permissions":{"environment":["C","A"]}},)";
    if (i % 5 == 0) project += "\"web-s" + n + R"(":{"permissions":{"environment":["A"]}},)";
  }
  local += R"("web-none":{}}})";
  project += R"("web-none":{}}}})";
  write(".cursor/manifests/local-overrides.json", local);
  write("project-config.json", project);
  write(".cursor/manifests/agents/helper.json", R"({"permissions":["network","filesystem"]})");

  for (int i = 0; i < 40; ++i) resources.push_back({"skill", "web", "s" + std::to_string(i)});
  resources.push_back({"agent", "", "helper"});
  resources.push_back({"set", "web", "s0"});

  // ProjectPermissions works on this very object, or the counts would stay at zero. It is declared
  // first so that it outlives its user.
  countingLoader counting;
  ProjectPermissions all(counting, base(), "cursor");
  for (const Resource& r : resources) {
    SCOPED_TRACE(r.type + " " + r.name);
    EXPECT_EQ(answer(all.Get(r.type, r.category, r.name)),
              answer(loader_->GetEffectivePermissions(r.type, r.category, r.name, base(),
                                                      "cursor")));
  }
  // Twenty skills and the agent have manifests, so a reader that loaded the overrides for each of
  // them would show 21 here.
  EXPECT_EQ(counting.localReads, 1);
  EXPECT_EQ(counting.projectReads, 1);
  // Spot checks of the narrowing itself.
  EXPECT_EQ(answer(all.Get("skill", "web", "s0")), R"({"environment":["A"],"subprocess":true})");
  // Six is divisible by two and three but not by five, so only the local override applies, and its
  // order C, A replaces the manifest's A, B, C. For skill s0 the project's override then leaves
  // just A.
  EXPECT_EQ(answer(all.Get("skill", "web", "s6")),
            R"({"environment":["C","A"],"subprocess":true})");
  EXPECT_EQ(answer(all.Get("skill", "web", "s1")), "-");

  // Without a single manifest the override files are not read at all.
  countingLoader none;
  // The .claude tree is empty in this test, so the first lookup ends before an override is needed.
  ProjectPermissions nothing(none, base(), "claude");
  EXPECT_EQ(answer(nothing.Get("skill", "web", "s0")), "-");
  EXPECT_EQ(none.localReads + none.projectReads, 0);
}

// The outcome of the single read is kept, including a failure. If only successes were kept, the
// second skill would read the file again; if the failure were reported just once, it would seem to
// have valid permissions.
TEST_F(ManifestLoaderTest, ProjectPermissionsRepeatALocalOverridesFailureForEveryManifest) {
  write(".cursor/manifests/skills/web-a.json", R"({"permissions":["network"]})");
  write(".cursor/manifests/skills/web-b.json", R"({"permissions":["network"]})");
  write(".cursor/manifests/local-overrides.json", "{,}");
  countingLoader counting;
  ProjectPermissions all(counting, base(), "cursor");
  for (const char* name : {"a", "b"}) {
    auto got = all.Get("skill", "web", name);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Message().starts_with("invalid local-overrides.json file: "))
        << got.error().Message();
  }
  EXPECT_EQ(answer(all.Get("skill", "web", "c")), "-");  // no manifest: no error
  EXPECT_EQ(counting.localReads, 1);
}

}  // namespace
}  // namespace orvo::permissions
