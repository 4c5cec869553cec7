#include <cstring>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "catalogindex/index.hpp"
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

// Places of header fields in the index's file form.
constexpr std::size_t kFileSizeAt = 16;
constexpr std::size_t kListCountsAt = 72;
constexpr std::size_t kResourceCountAt = 104;
constexpr std::size_t kRefCountAt = 108;
constexpr std::size_t kStringsSectionAt = 152;
constexpr std::size_t kRecordsSectionAt = 168;
constexpr std::size_t kRefsSectionAt = 184;
constexpr std::size_t kNamesSectionAt = 200;
constexpr std::size_t kMetadataSectionAt = 216;
constexpr std::size_t kBlocksSectionAt = 232;
constexpr std::size_t kSearchSectionAt = 248;
constexpr std::size_t kHeaderSize = 264;
constexpr std::size_t kRecordSize = 80;
constexpr std::size_t kBlockSize = 64 * 1024;

template <typename T>
T Get(const std::string& b, std::size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

template <typename T>
void Put(std::string& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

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
  std::memcpy(&strings_at, good.data() + kStringsSectionAt, sizeof strings_at);
  ASSERT_LT(strings_at + 16, good.size());
  changed[strings_at + 16] = static_cast<char>(changed[strings_at + 16] ^ 0x01);
  home_.Write(".orvo/catalog.index", changed);
  const RunResult r = Orvo({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, before.out);
  EXPECT_EQ(ReadFile(IndexFile()), good);
}

// The index a command writes after reading the JSON holds copies of the
// metadata: a changed byte anywhere in them is found by the block checksums
// and the JSON read instead (the index written again), so what every
// command prints, installs and configures is what the JSON says.
TEST_F(CatalogIndexTest, AChangedMetadataByteIsFoundAndTheJSONRead) {
  StandInFixture standin;
  const RunResult reference = Orvo({"list"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string good = ReadFile(IndexFile());
  ASSERT_FALSE(good.empty()) << "the first reader writes the index";
  const std::uint64_t metadata_at = Get<std::uint64_t>(good, kMetadataSectionAt);
  const std::uint64_t metadata_size = Get<std::uint64_t>(good, kMetadataSectionAt + 8);
  ASSERT_GT(metadata_size, 1000u);
  const std::string metadata = good.substr(metadata_at, metadata_size);

  // list reads every record, its metadata too: a changed byte anywhere in
  // the section (a spread of places, its first and last byte among them) is
  // found, and the index written again from the JSON. A flip of bit 0 keeps
  // most bytes printable, so the JSON often stays valid.
  std::vector<std::uint64_t> places;
  for (std::uint64_t i = 0; i < metadata_size; i += metadata_size / 29) places.push_back(i);
  places.push_back(metadata_size - 1);
  for (std::uint64_t at : places) {
    SCOPED_TRACE(at);
    std::string damaged = good;
    damaged[metadata_at + at] = static_cast<char>(damaged[metadata_at + at] ^ 0x01);
    home_.Write(".orvo/catalog.index", damaged);
    const RunResult r = Orvo({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(ReadFile(IndexFile()), good) << "the index is written again";
  }

  // An installed file is checked against the digest the JSON pins, and the
  // same digest is pinned in orvo.lock, whichever digit of it is changed.
  const std::string digest = "6d835fdeff9f33b984c6d70762bff4fcfbe2edcdd9e68752895fd49d22c21946a35d03c5"
                             "82add277a71bd6d8ceb55d057d36a9bf020295c5db9414ca0ee038ad";
  const std::size_t digest_at = metadata.find(digest);
  ASSERT_NE(digest_at, std::string::npos);
  auto install = [&](const std::string& index) {
    home_.Write(".orvo/catalog.index", index);
    TempDir project;
    project.Write("orvo.lock", R"({"version": "1", "generated": "g", "resources": {}})");
    RunResult r = RunOrvo({"install", "tdd-workflow"},
                          {.home = home_.path(), .cwd = project.path(), .env = standin.Env()});
    // The run's own times aside, the lockfile is part of the result.
    r.out += std::regex_replace(ReadFile(project.path() / "orvo.lock"),
                                std::regex("\"(installedAt|generated)\": \"[^\"]*\""), "");
    r.out += ReadFile(project.path() / ".cursor/skills/testing/tdd-workflow/SKILL.md");
    return r;
  };
  const RunResult installed = install(good);
  ASSERT_EQ(installed.status, 0) << installed.err;
  ASSERT_NE(installed.out.find(digest), std::string::npos) << installed.out;
  for (std::size_t at : {digest_at, digest_at + 1, digest_at + 64, digest_at + digest.size() - 1,
                         digest_at - 3}) {
    SCOPED_TRACE(at);
    std::string damaged = good;
    damaged[metadata_at + at] = damaged[metadata_at + at] == '0' ? '1' : '0';
    const RunResult r = install(damaged);
    EXPECT_EQ(r.status, installed.status) << r.err;
    EXPECT_EQ(r.out, installed.out);
    EXPECT_EQ(r.err, installed.err);
  }

  // The command an editor is told to start comes from the JSON.
  const std::size_t npx_at = metadata.find(R"("command": "npx")");
  ASSERT_NE(npx_at, std::string::npos);
  std::string npz = good;
  npz[metadata_at + npx_at + 14] = 'z';
  home_.Write(".orvo/catalog.index", npz);
  const RunResult r = Orvo({"mcp", "install", "docs-filesystem"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string written = ReadFile(home_.path() / ".claude/settings.json");
  EXPECT_NE(written.find("\"npx\""), std::string::npos) << written;
  EXPECT_EQ(written.find("\"npz\""), std::string::npos) << written;
}

// A catalog file edited in place, its size kept and its modification time
// set back, is no longer the file the index was made from: its change time
// tells.
TEST_F(CatalogIndexTest, AnEditThatRestoresTheModificationTimeIsNoticed) {
  ASSERT_EQ(Orvo({"list", "--type", "agent"}).status, 0);
  ASSERT_TRUE(stdfs::exists(IndexFile()));
  const auto mtime = stdfs::last_write_time(CacheFile());
  std::string text = ReadFile(CacheFile());
  const auto at = text.find("\"release-manager\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 17, "\"release-mangler\"");  // same size
  {
    std::fstream f(CacheFile(), std::ios::in | std::ios::out | std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  stdfs::last_write_time(CacheFile(), mtime);
  ASSERT_EQ(stdfs::last_write_time(CacheFile()), mtime);
  auto r = Orvo({"list", "--type", "agent"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("release-mangler"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("release-manager"), std::string::npos) << r.out;
}

// An index whose checksums hold but whose counts claim far more records
// than it carries (200 million, in a sparse file of that size): nothing is
// set aside for them before they are read, and the JSON is read instead.
TEST_F(CatalogIndexTest, AForgedRecordCountIsPassedOverWithoutExhaustingMemory) {
  const RunResult before = Orvo({"list"});
  ASSERT_EQ(before.status, 0) << before.err;
  const std::string good = ReadFile(IndexFile());
  ASSERT_FALSE(good.empty());
  constexpr std::uint64_t kClaimed = 200'000'000;
  const std::uint32_t records = Get<std::uint32_t>(good, kResourceCountAt);
  const std::uint64_t total = records + kClaimed;

  // The header and metadata as written; the strings and the real records
  // first in a records section grown to the count claimed; no references;
  // a name table as long as the records; empty search tables.
  std::string head = good.substr(0, kHeaderSize);
  Put<std::uint32_t>(head, kListCountsAt, Get<std::uint32_t>(good, kListCountsAt) +
                                              static_cast<std::uint32_t>(kClaimed));
  Put<std::uint32_t>(head, kResourceCountAt, static_cast<std::uint32_t>(total));
  Put<std::uint32_t>(head, kRefCountAt, 0);
  const std::uint64_t metadata_at = Get<std::uint64_t>(good, kMetadataSectionAt);
  const std::uint64_t metadata_size = Get<std::uint64_t>(good, kMetadataSectionAt + 8);
  const std::string strings = good.substr(Get<std::uint64_t>(good, kStringsSectionAt),
                                          Get<std::uint64_t>(good, kStringsSectionAt + 8));
  const std::string real_records = good.substr(Get<std::uint64_t>(good, kRecordsSectionAt),
                                               records * kRecordSize);
  const std::uint64_t checked_unpadded = strings.size() + total * kRecordSize + total * 4;
  const std::uint64_t metadata_blocks = (metadata_size + kBlockSize - 1) / kBlockSize;
  // Block-table size is a multiple of 8, so the padding before the search
  // tables does not depend on it.
  const std::uint64_t pad = (8 - (metadata_at + metadata_size + checked_unpadded) % 8) % 8;
  const std::uint64_t checked = checked_unpadded + pad;
  const std::uint64_t blocks = metadata_blocks + (checked + kBlockSize - 1) / kBlockSize;
  std::uint64_t at = metadata_at + metadata_size;
  auto place = [&](std::size_t field, std::uint64_t size) {
    Put<std::uint64_t>(head, field, at);
    Put<std::uint64_t>(head, field + 8, size);
    at += size;
  };
  place(kBlocksSectionAt, blocks * 8);
  const std::uint64_t strings_at = at;
  place(kStringsSectionAt, strings.size());
  place(kRecordsSectionAt, total * kRecordSize);
  place(kRefsSectionAt, 0);
  place(kNamesSectionAt, total * 4);
  at += pad;
  place(kSearchSectionAt, 0);
  Put<std::uint64_t>(head, kFileSizeAt, at);

  // Sealed over the file's first block of strings and records (the rest, zeros
  // the file does not hold, is left out): the header's checksum and that
  // block's hold, so a reader gets as far as the records.
  std::string prefix = head + good.substr(metadata_at, metadata_size) + std::string(blocks * 8, '\0') +
                       strings + real_records;
  prefix.resize(strings_at + kBlockSize, '\0');
  catalogindex::SealIndex(prefix);
  {
    std::ofstream f(IndexFile(), std::ios::binary | std::ios::trunc);
    f.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
  }
  std::error_code sparse;
  stdfs::resize_file(IndexFile(), at, sparse);
  if (sparse) GTEST_SKIP() << "no sparse file of " << at << " bytes here: " << sparse.message();

  const RunResult r = Orvo({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, before.out);
  EXPECT_EQ(r.err, before.err);
  ASSERT_EQ(stdfs::file_size(IndexFile()), good.size()) << "the index is written again";
  EXPECT_EQ(ReadFile(IndexFile()), good);
}

}  // namespace
}  // namespace orvo::testing
