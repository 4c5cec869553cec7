// Guards the stand-in example data against drift: every file a catalog lists
// exists where the stand-in serves it from, and its integrity digest matches.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <simdjson.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin.hpp"

namespace orvo::standin {
namespace {

namespace fs = std::filesystem;

// Keys of a catalog object that may hold resource arrays. checkCatalog goes through just these, so
// resources under a key not named here are neither counted nor checked.
const char* const kLists[] = {"skills", "commands", "rules",  "agents",
                              "sets",   "hooks",    "mcps",   "projects"};

// Reads in binary mode so the bytes reach the digest exactly as stored. A file that cannot be
// opened yields an empty string rather than an error, which is why checkCatalog asserts that a
// listed file exists before hashing it.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives 128 lower-case hex digits. The result is compared as plain text, so the digests in a
// catalog must be lower case too.
std::string sha512Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr), 1);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 adds kHex[10] and then kHex[7], giving "a7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

// Where the files of a catalog are served from, by the catalog's place.
fs::path filesRoot(const fs::path& data, const fs::path& catalog) {
  // Splitting the relative path into components lets the place be judged by depth and leading
  // names, whatever directory the data lies in.
  std::vector<std::string> parts;
  for (const auto& p : fs::relative(catalog, data)) parts.push_back(p.string());
  if (parts == std::vector<std::string>{"platform", "catalog.json"}) {
    return data / "github" / "selvane-platform" / "platform" / "main";
  }
  // At least five parts covers both forms: platform/repositories/acme/tools/catalog.json has five,
  // and the same path with versions/v1.0.0 before the file name has seven. Each has its own files
  // directory beside the catalog.
  if (parts.size() >= 5 && parts[0] == "platform" && parts[1] == "repositories") {
    return catalog.parent_path() / "files";
  }
  // Exactly five parts, as in github/acme/agent-kit/main/catalog.json: entries are relative to the
  // branch directory itself.
  if (parts.size() == 5 && parts[0] == "github") return catalog.parent_path();
  ADD_FAILURE() << "no files root for " << catalog;
  return {};
}

// checkCatalog only adds to these facts, so use a fresh object for each catalog unless the sums
// are meant to span several.
struct CatalogFacts {
  size_t files = 0;
  bool editor_prefixed = false;  // some entry starts with .cursor/ or .claude/
  bool plain = false;            // some entry has no editor prefix
  std::set<std::string> names;
  std::vector<std::string> set_members;
};

// Checks one catalog with gtest assertions and gathers facts about it.
void checkCatalog(const fs::path& data, const fs::path& catalog, CatalogFacts& facts) {
  // The document and the string views read from it point into this parser's memory, so it must
  // outlive them and parse nothing else meanwhile.
  simdjson::dom::parser parser;
  std::string text = readAll(catalog);
  simdjson::dom::object doc;
  if (parser.parse(text).get_object().get(doc) != simdjson::SUCCESS) {
    ADD_FAILURE() << "not a JSON object";
    return;
  }
  fs::path root = filesRoot(data, catalog);
  for (const char* list : kLists) {
    simdjson::dom::array resources;
    // A missing key and a value that is not an array both end here, so a catalog need not carry
    // all the lists.
    if (doc[list].get_array().get(resources) != simdjson::SUCCESS) continue;
    for (simdjson::dom::object resource : resources) {
      std::string_view name;
      // A failed ASSERT leaves checkCatalog but not the calling test, which then goes on with the
      // facts gathered so far.
      ASSERT_EQ(resource["name"].get_string().get(name), simdjson::SUCCESS);
      // Recorded before the files are looked at, so a resource without a files array still counts
      // as a known name.
      facts.names.emplace(name);
      SCOPED_TRACE(std::string(name));
      simdjson::dom::array files;
      if (resource["files"].get_array().get(files) != simdjson::SUCCESS) continue;
      for (simdjson::dom::element f : files) {
        std::string_view entry;
        ASSERT_EQ(f.get_string().get(entry), simdjson::SUCCESS);
        SCOPED_TRACE(std::string(entry));
        ++facts.files;
        if (entry.starts_with(".cursor/") || entry.starts_with(".claude/")) {
          facts.editor_prefixed = true;
        } else {
          facts.plain = true;
        }
        fs::path file = root / std::string(entry);
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        std::string_view expected;
        // The whole entry is one key, slashes and dots included; it is not taken apart as a path.
        ASSERT_EQ(resource["metadata"]["integrity"][entry]["sha512"].get_string().get(expected),
                  simdjson::SUCCESS)
            << "no integrity entry";
        EXPECT_EQ(sha512Hex(readAll(file)), expected)
            << "digest out of date: run tools/standin/update-integrity.py";
      }
      simdjson::dom::object dependencies;
      if (resource["metadata"]["dependencies"].get_object().get(dependencies) ==
          simdjson::SUCCESS) {
        for (auto [kind, members] : dependencies) {
          simdjson::dom::array names;
          if (members.get_array().get(names) != simdjson::SUCCESS) continue;
          for (simdjson::dom::element m : names) {
            std::string_view member;
            if (m.get_string().get(member) == simdjson::SUCCESS) facts.set_members.emplace_back(member);
          }
        }
      }
    }
  }
}

TEST(StandInExampleDataTest, EveryListedFileExistsAndMatchesItsDigest) {
  const fs::path data = ExampleDataDir();
  ASSERT_TRUE(fs::is_directory(data)) << data;
  size_t catalogs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.path().filename() != "catalog.json") continue;
    SCOPED_TRACE(entry.path().string());
    ++catalogs;
    CatalogFacts facts;
    checkCatalog(data, entry.path(), facts);
    // Without this, a catalog whose lists were all empty or misspelt would pass with nothing
    // checked.
    EXPECT_GT(facts.files, 0u);
  }
  // The aggregated catalog, the GitHub repository's, and the platform
  // repository's latest and older version.
  EXPECT_GE(catalogs, 4u);
}

TEST(StandInExampleDataTest, AggregatedCatalogUsesBothPathConventionsAndKnownSetMembers) {
  const fs::path data = ExampleDataDir();
  CatalogFacts facts;
  checkCatalog(data, data / "platform" / "catalog.json", facts);
  EXPECT_TRUE(facts.editor_prefixed);
  EXPECT_TRUE(facts.plain);
  EXPECT_FALSE(facts.set_members.empty());
  // Members are matched by name alone against the resources of all lists; the kind they are filed
  // under is not compared.
  for (const std::string& member : facts.set_members) {
    EXPECT_TRUE(facts.names.contains(member)) << "set member not in the catalog: " << member;
  }
}

}  // namespace
}  // namespace orvo::standin
