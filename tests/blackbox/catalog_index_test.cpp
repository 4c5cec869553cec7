#include <cstring>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cached_catalog.hpp"
#include "support/run.hpp"
#include "support/standin_env.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// The offline commands read the cached catalog through its binary index when
// one fits, and from the JSON otherwise; what they print must not tell which.
class CatalogIndexTest : public CachedCatalogTest {
 protected:
  stdfs::path IndexFile() const { return home_.path() / ".orvo/catalog.index"; }
  stdfs::path CacheFile() const { return home_.path() / ".orvo/catalog.json"; }
};

TEST_F(CatalogIndexTest, OutputIsTheSameWithAndWithoutTheIndex) {
  StandInFixture standin;
  project_.Write("orvo.lock", R"({"version": "1", "generated": "g", "resources": {
    "skills": [
      {"name": "tdd-workflow", "version": "1.2.0", "source": "selvane-platform/platform",
       "installedAt": "t"},
      {"name": "api-error-handling", "version": "0.3.1", "source": "selvane-platform/platform",
       "installedAt": "t", "integrity": {"skills/api-error-handling/SKILL.md": {"sha512": "0"}}}],
    "commands": [
      {"name": "review-pr", "version": "9.0.0", "source": "selvane-platform/platform",
       "installedAt": "t"}],
    "agents": [
      {"name": "release-manager", "version": "0.9.0", "source": "selvane-platform/platform",
       "installedAt": "t"}]}})");
  const std::vector<std::vector<std::string>> commands = {
      {"list"},
      {"list", "--type", "agent"},
      {"list", "--type", "agents"},
      {"list", "--type", "skill", "--category", "testing"},
      {"list", "--category", "react"},
      {"list", "mcp"},
      {"install", "react-component-review", "test-triager", "backend-starter", "--dry-run"},
      {"install", "no-such-resource", "--dry-run"},
      {"lock", "verify"},
      {"permissions", "react-component-review"},
      {"permissions", "release-manager", "--json"},
      {"permissions", "no-such-resource"},
  };
  // The index a sync writes points at the metadata in the cache; the one a
  // reader writes again holds copies. Both must read as the JSON does.
  ASSERT_EQ(Orvo({"catalog", "sync"}, standin.Env()).status, 0);
  const std::string synced = ReadFile(IndexFile());
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    home_.Write(".orvo/catalog.index", synced);
    const RunResult from_sync = Orvo(args, standin.Env());
    EXPECT_EQ(ReadFile(IndexFile()), synced) << "a current index is not written again";
    stdfs::remove(IndexFile());
    const RunResult from_json = Orvo(args, standin.Env());
    ASSERT_TRUE(stdfs::exists(IndexFile())) << "the first reader writes the index";
    const RunResult from_index = Orvo(args, standin.Env());
    for (const RunResult* r : {&from_sync, &from_index}) {
      EXPECT_EQ(r->status, from_json.status);
      EXPECT_EQ(r->out, from_json.out);
      EXPECT_EQ(r->err, from_json.err);
    }
  }
}

TEST_F(CatalogIndexTest, AHandEditedCacheWinsOverTheIndex) {
  ASSERT_EQ(Orvo({"list", "--type", "agent"}).status, 0);
  ASSERT_TRUE(stdfs::exists(IndexFile()));
  std::string text = ReadFile(CacheFile());
  const auto at = text.find("\"release-manager\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 17, "\"release-mangler\"");  // same size
  home_.Write(".orvo/catalog.json", text);
  auto r = Orvo({"list", "--type", "agent"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("release-mangler"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("release-manager"), std::string::npos) << r.out;
}

TEST_F(CatalogIndexTest, ADamagedIndexIsReplaced) {
  ASSERT_EQ(Orvo({"list"}).status, 0);
  const std::string good = ReadFile(IndexFile());
  const RunResult before = Orvo({"list"});
  for (std::size_t cut : {std::size_t{0}, std::size_t{100}, good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE(cut);
    home_.Write(".orvo/catalog.index", good.substr(0, cut));
    const RunResult r = Orvo({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, before.out);
    EXPECT_EQ(ReadFile(IndexFile()), good);
  }
  // A changed byte among the strings: the header is whole, the damage is
  // met while reading.
  std::string changed = good;
  std::uint64_t strings_at = 0;  // the strings section's offset, in the header
  std::memcpy(&strings_at, good.data() + 144, sizeof strings_at);
  ASSERT_LT(strings_at + 16, good.size());
  changed[strings_at + 16] = static_cast<char>(changed[strings_at + 16] ^ 0x01);
  home_.Write(".orvo/catalog.index", changed);
  const RunResult r = Orvo({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, before.out);
  EXPECT_EQ(ReadFile(IndexFile()), good);
}

}  // namespace
}  // namespace orvo::testing
