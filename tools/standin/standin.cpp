/*
 * Imitates two HTTP APIs, the platform's and GitHub's, from files in a data directory.
 * StandIn::Open checks the options once and stores them in a shared State; InstallOn then
 * registers routes whose handlers share that State and look up their data files at request time.
 * After Open the only part of State that changes is the cache of compressed catalogs, which has
 * its own mutex. Request text used in a file path first passes safeSegment or safeJoin. The order
 * of registration matters, because broad patterns would otherwise swallow narrower routes.
 */
#include "standin.hpp"

#include "account.hpp"
#include "compress.hpp"
#include "repositories.hpp"

#include <fmt/core.h>
#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace orvo::standin {

namespace fs = std::filesystem;

// Filled in by Open and afterwards shared as const by the route handlers, which may run on several
// threads. That is why the cache and its mutex are mutable while the other fields need no lock.
struct StandIn::State {
  fs::path DataDir;  // canonical
  // When empty, authorized lets every request through.
  std::string ApiKey;
  std::shared_ptr<const std::string> CatalogOverride;  // null: serve platform/catalog.json
  std::string OverrideTag;                             // the override's version
  // Empty sends the catalog plain, "auto" picks a coding from the request's Accept-Encoding, and a
  // named coding is applied whatever the client says it accepts.
  std::string Compression;
  int CompressionLevel = 0;
  // Turns on ETag, Last-Modified and 304 answers for the aggregated catalog; the other routes do
  // not look at it.
  bool Validators = true;
  bool LogCatalog = false;
  // The catalog in a coding, made once per version, coding and level.
  mutable std::mutex CompressedMutex;
  // The key is the version tag, the coding and the level, separated by newlines. The values are
  // shared pointers, so dropping an entry does not disturb an answer still being sent from it.
  mutable std::map<std::string, std::shared_ptr<const std::string>> Compressed;
};

namespace {

using State = StandIn::State;
using Bytes = std::shared_ptr<const std::string>;

// ---- paths ---------------------------------------------------------------

// One path segment taken from a request: no separators, no NUL, not . or ..
bool safeSegment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  // The length 3 is spelled out because a string_view made from the bare literal would stop at the
  // NUL and leave that byte out of the set.
  return s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Compares component by component, so /data/ab is not within /data/a although the text begins
// alike. Both paths must be resolved beforehand, since ".." and links are not interpreted here. A
// path counts as within itself.
bool isWithin(const fs::path& root, const fs::path& p) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

// Joins a relative "/"-separated path from a request onto root; nullopt when
// it is absolute, has empty, "." or ".." segments, or leads outside root
// (also through symbolic links).
std::optional<fs::path> safeJoin(const fs::path& root, std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  fs::path out = root;
  size_t start = 0;
  // The comparison is <= so that a trailing slash still yields a last, empty segment: for "a/" the
  // second round starts at 2, equal to the size, and safeSegment refuses "". For "a/b" the start
  // becomes 4, past the size 3, and the loop ends.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view seg = rel.substr(start, end - start);
    if (!safeSegment(seg)) return std::nullopt;
    out /= std::string(seg);
    start = end + 1;
  }
  std::error_code ec;
  // The segment checks cannot see symbolic links, so both sides are resolved before they are
  // compared. weakly_canonical accepts a path whose tail does not exist; a missing file therefore
  // passes here and is found missing by readFile.
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path resolved = fs::weakly_canonical(out, ec);
  if (ec || !isWithin(base, resolved)) return std::nullopt;
  return out;
}

// Whole content of a regular file, or null.
Bytes readFile(const fs::path& path) {
  std::error_code ec;
  // Refuses directories too, which an ifstream may manage to open on some systems.
  if (!fs::is_regular_file(path, ec)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto content = std::make_shared<std::string>();
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size < 0) return nullptr;
  content->resize(static_cast<size_t>(size));
  in.seekg(0, std::ios::beg);
  // An empty file skips the read and comes back as an empty string, so callers can tell it from a
  // missing file, which is null. A short read counts as a failure, never as partial content.
  if (!content->empty() && !in.read(content->data(), static_cast<std::streamsize>(size))) {
    return nullptr;
  }
  return content;
}

// ---- answers ---------------------------------------------------------------

// Answers with the bytes without copying them: large catalogs go out in
// chunks straight from the shared buffer.
//
// Content types are chosen so that the server library never compresses an
// answer (it compresses "text/..." and a bare "application/json"): on
// loopback, compressing every file at the library's slowest setting would
// measure the stand-in rather than orvo.
constexpr size_t kChunk = size_t{1} << 20;

// The pointer must not be null, so callers check the result of readFile first. Bodies under 1 MiB
// are simply copied into the response; from 1 MiB on, the provider below keeps the shared buffer
// alive until the answer has gone out.
void sendBytes(httplib::Response& res, Bytes bytes, const std::string& content_type) {
  res.status = 200;
  if (bytes->size() < kChunk) {
    res.set_content(*bytes, content_type);
    return;
  }
  // Read before the call, because bytes is moved into the lambda there and the order in which
  // arguments are evaluated is not fixed.
  size_t length = bytes->size();
  res.set_content_provider(
      length, content_type,
      [bytes = std::move(bytes)](size_t offset, size_t len, httplib::DataSink& sink) {
        // Writes at most one chunk per call; the library calls again with the advanced offset
        // until the length is reached. A body of 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        return sink.write(bytes->data() + offset, std::min(len, kChunk));
      });
}

// Returns the text as a JSON string with its quotes, ready to be placed in a format string. Only
// quotes, backslashes and control characters are escaped; bytes of UTF-8 sequences pass unchanged.
std::string jsonString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void sendJson(httplib::Response& res, int status, std::string body) {
  res.status = status;
  // The charset parameter must stay: it keeps the type from being the bare "application/json" that
  // the server library compresses.
  res.set_content(std::move(body), "application/json; charset=utf-8");
}

// Platform errors: {"error":{"message":"..."}}
void platformError(httplib::Response& res, int status, std::string_view message) {
  sendJson(res, status, fmt::format("{{\"error\":{{\"message\":{}}}}}", jsonString(message)));
}

// GitHub REST errors: {"message":"..."}
void githubError(httplib::Response& res, int status, std::string_view message) {
  sendJson(res, status, fmt::format("{{\"message\":{}}}", jsonString(message)));
}

// Sent as octet-stream although it is text, again to keep the library from compressing it.
void rawNotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404: Not Found", "application/octet-stream");
}

// ---- platform ----------------------------------------------------------------

bool authorized(const State& state, const httplib::Request& req, httplib::Response& res) {
  // On false the 401 answer is already written, so a handler must return without touching the
  // response.
  if (state.ApiKey.empty()) return true;
  if (req.get_header_value("Authorization") == "Bearer " + state.ApiKey) return true;
  platformError(res, 401, "invalid or missing API key");
  return false;
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string httpDate(std::time_t t) {
  std::tm tm{};
  // The reentrant form is used because handlers may format dates at the same time, and gmtime
  // shares one static buffer.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::time_t> parseHttpDate(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime returns where it stopped, so the second test refuses trailing text. A date in any
  // other form gives nullopt, which notModified treats as no match, and the full catalog is sent.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // Reads the fields as UTC; mktime would shift them by the local time zone.
  return timegm(&tm);
}

// The catalog's version: a weak ETag and the time it was last changed.
struct CatalogVersion {
  // Holds the tag as it appears in the header, with its quotes and any W/ prefix, so that it can
  // be compared as plain text.
  std::string ETag;
  // Zero means no known time: no Last-Modified is sent and If-Modified-Since is ignored.
  std::time_t Modified = 0;
};

// An override keeps the tag computed in Open. For a file the tag joins size, modification time and
// inode in hex: 4096 bytes, changed at 255 s and 16 ns, inode 10, gives W/"1000-ff.10-a". The
// inode tells apart a file replaced by another of equal size and time. A missing file gives
// nullopt, and the caller goes on to its 404.
std::optional<CatalogVersion> catalogVersion(const State& state, const fs::path& file) {
  if (state.CatalogOverride) return CatalogVersion{state.OverrideTag, 0};
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return CatalogVersion{
      fmt::format("W/\"{:x}-{:x}.{:x}-{:x}\"", static_cast<unsigned long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                  static_cast<unsigned long long>(st.st_ino)),
      st.st_mtim.tv_sec};
}

// Whether the request names the current version: If-None-Match when it
// has one (any of its tags, or "*"), else If-Modified-Since.
bool notModified(const httplib::Request& req, const CatalogVersion& v) {
  if (req.has_header("If-None-Match")) {
    // Kept in a local because the views below point into it.
    const std::string header = req.get_header_value("If-None-Match");
    std::string_view tags = header;
    while (!tags.empty()) {
      // Splitting at commas is enough here, since the tags made in this file contain none. The
      // last tag has no comma after it; substr then takes the rest and tags becomes empty, which
      // ends the loop.
      const std::size_t comma = tags.find(',');
      std::string_view tag = tags.substr(0, comma);
      tags = comma == std::string_view::npos ? "" : tags.substr(comma + 1);
      while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
      while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
      if (tag == "*" || tag == v.ETag) return true;
    }
    // A header that names no current tag settles the matter. Falling through to the date could
    // report a file as unchanged after a second edit within the same second.
    return false;
  }
  if (!req.has_header("If-Modified-Since") || v.Modified == 0) return false;
  auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
  // Equal times count as unchanged, because the client sends back the whole seconds it was given
  // in Last-Modified.
  return since && v.Modified <= *since;
}

void logLine(const std::string& line) {
  // Keeps lines from different request threads whole and in one piece; the flush below makes each
  // visible at once when stdout is a pipe.
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The catalog in the coding, made once per version.
Bytes compressed(const State& state, const std::string& tag, const Bytes& plain,
                 const std::string& coding) {
  // The newline after the tag also serves the clean-up below: it searches for the tag plus
  // newline, so tag "1a" does not keep entries of "1ab".
  const std::string key = fmt::format("{}\n{}\n{}", tag, coding, state.CompressionLevel);
  // Held while compressing, so simultaneous requests for a new version wait and share one result
  // instead of each compressing it.
  std::lock_guard lock(state.CompressedMutex);
  if (auto it = state.Compressed.find(key); it != state.Compressed.end()) return it->second;
  auto made = Compress(*plain, coding, state.CompressionLevel);
  // A failure is not cached, so the next request tries again; the caller turns null into a 500.
  if (!made) return nullptr;
  // Only the current version's are kept.
  std::erase_if(state.Compressed, [&](const auto& kv) { return !kv.first.starts_with(tag + "\n"); });
  auto bytes = std::make_shared<const std::string>(std::move(*made));
  state.Compressed.emplace(key, bytes);
  return bytes;
}

void aggregatedCatalog(const State& state, const httplib::Request& req, httplib::Response& res) {
  if (!authorized(state, req, res)) return;
  const fs::path file = state.DataDir / "platform" / "catalog.json";
  std::optional<CatalogVersion> version;
  // The version is taken before the content is read. If the file changes in between, new bytes go
  // out under the old tag and the client merely fetches again; the other order could pin old bytes
  // to the new tag.
  if (state.Validators) version = catalogVersion(state, file);
  if (version) {
    // Set before the 304 check so that a 304 carries the validators as well.
    res.set_header("ETag", version->ETag);
    if (version->Modified != 0) res.set_header("Last-Modified", httpDate(version->Modified));
    if (notModified(req, *version)) {
      res.status = 304;
      if (state.LogCatalog) logLine("catalog: 304 not modified");
      return;
    }
  }
  Bytes bytes = state.CatalogOverride;
  if (!bytes) bytes = readFile(file);
  if (!bytes) return platformError(res, 404, "catalog not found");
  if (!state.Compression.empty()) {
    // Set even if the answer ends up plain, so that a cache keeps answers for different
    // Accept-Encoding values apart.
    res.set_header("Vary", "Accept-Encoding");
    const std::string coding = state.Compression == "auto"
                                   ? BestCoding(req.get_header_value("Accept-Encoding"))
                                   : state.Compression;
    // Empty when "auto" found no coding to use; the plain answer below is sent then.
    if (!coding.empty()) {
      // Without validators, a version of its own for the cache of codings.
      const std::string tag =
          version ? version->ETag : fmt::format("{:x}", std::hash<std::string>{}(*bytes));
      Bytes encoded = compressed(state, tag, bytes, coding);
      if (!encoded) return platformError(res, 500, "compression failed");
      res.set_header("Content-Encoding", coding);
      if (state.LogCatalog) {
        logLine(fmt::format("catalog: 200, {} bytes {} ({} plain)", encoded->size(), coding,
                            bytes->size()));
      }
      bytes = std::move(encoded);
      return sendBytes(res, std::move(bytes), "application/json; charset=utf-8");
    }
  }
  if (state.LogCatalog) logLine(fmt::format("catalog: 200, {} bytes", bytes->size()));
  sendBytes(res, std::move(bytes), "application/json; charset=utf-8");
}

// platform/repositories/<org>/<repo>, when both segments are safe and it exists.
std::optional<fs::path> platformRepoDir(const State& state, const httplib::Request& req) {
  std::string org = req.matches[1];
  std::string repo = req.matches[2];
  // The route patterns keep slashes out of both segments but would still let through ".." or a
  // backslash.
  if (!safeSegment(org) || !safeSegment(repo)) return std::nullopt;
  fs::path dir = state.DataDir / "platform" / "repositories" / org / repo;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

void repositoryCatalog(const State& state, const httplib::Request& req, httplib::Response& res) {
  if (!authorized(state, req, res)) return;
  auto dir = platformRepoDir(state, req);
  if (!dir) return platformError(res, 404, "repository not found");
  std::string version = req.get_param_value("version");
  fs::path file = *dir / "catalog.json";
  if (!version.empty()) {
    // Answered like an unknown version, with 404. A usable one such as "1.2" leads to
    // versions/1.2/catalog.json.
    if (!safeSegment(version)) return platformError(res, 404, "version not found");
    file = *dir / "versions" / version / "catalog.json";
  }
  Bytes bytes = readFile(file);
  if (!bytes) {
    return platformError(res, 404,
                         version.empty() ? "catalog not found" : "version not found: " + version);
  }
  sendBytes(res, std::move(bytes), "application/json; charset=utf-8");
}

void repositoryFile(const State& state, const httplib::Request& req, httplib::Response& res) {
  if (!authorized(state, req, res)) return;
  auto dir = platformRepoDir(state, req);
  if (!dir) return platformError(res, 404, "repository not found");
  std::string path = req.get_param_value("path");
  if (path.empty()) return platformError(res, 400, "path is required");
  fs::path root = *dir / "files";
  std::string ref = req.get_param_value("ref");
  std::error_code ec;
  // A ref that names a stored version with its own files directory reads from that snapshot; any
  // other ref, or none, falls back to the current files without an error.
  if (safeSegment(ref) && fs::is_directory(*dir / "versions" / ref / "files", ec)) {
    root = *dir / "versions" / ref / "files";
  }
  auto file = safeJoin(root, path);
  // A path that safeJoin refuses and a file that does not exist end in the same 404.
  Bytes bytes = file ? readFile(*file) : nullptr;
  if (!bytes) return platformError(res, 404, "file not found: " + path);
  sendJson(res, 200, fmt::format("{{\"data\":{{\"content\":{}}}}}", jsonString(*bytes)));
}

// ---- GitHub ------------------------------------------------------------------

struct GitHubRepo {
  std::string FullName;
  std::string Name;
  // Kept apart from an empty text: without a value repoJson writes null.
  std::optional<std::string> Description;
  std::string HtmlUrl;
  int64_t Stars = 0;
  std::vector<std::string> Topics;
  std::string DefaultBranch;
  // Private entries are loaded but left out of both lookups and searches, which is why repoJson
  // can write a constant false.
  bool Private = false;
};

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast is required, because tolower is undefined for negative values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool icontains(std::string_view haystack, std::string_view needle) {
  return lower(haystack).find(lower(needle)) != std::string::npos;
}

std::string textMember(simdjson::dom::object obj, std::string_view key) {
  std::string_view value;
  // A missing member, null and a value of another type all end here and give an empty string.
  if (obj[key].get_string().get(value) != simdjson::SUCCESS) return {};
  return std::string(value);
}

// The repositories of github/repos.json.
Result<std::vector<GitHubRepo>> loadRepos(const State& state) {
  Bytes bytes = readFile(state.DataDir / "github" / "repos.json");
  if (!bytes) return Fail("repos.json not found", ErrorKind::NotFound);
  // The parser owns the parsed document, and the views taken from it die with it, so the strings
  // below are copied into GitHubRepo.
  simdjson::dom::parser parser;
  simdjson::dom::array items;
  if (parser.parse(bytes->data(), bytes->size()).get_array().get(items) != simdjson::SUCCESS) {
    return Fail("repos.json is not a JSON array", ErrorKind::Parse);
  }
  std::vector<GitHubRepo> repos;
  for (simdjson::dom::element item : items) {
    simdjson::dom::object obj;
    // One entry that is not an object fails the whole load, while missing or mistyped members only
    // fall back to defaults.
    if (item.get_object().get(obj) != simdjson::SUCCESS) {
      return Fail("repos.json: entry is not an object", ErrorKind::Parse);
    }
    GitHubRepo repo;
    repo.FullName = textMember(obj, "full_name");
    repo.Name = textMember(obj, "name");
    std::string_view description;
    if (obj["description"].get_string().get(description) == simdjson::SUCCESS) {
      repo.Description = std::string(description);
    }
    repo.HtmlUrl = textMember(obj, "html_url");
    if (obj["stargazers_count"].get_int64().get(repo.Stars) != simdjson::SUCCESS) repo.Stars = 0;
    simdjson::dom::array topics;
    if (obj["topics"].get_array().get(topics) == simdjson::SUCCESS) {
      for (simdjson::dom::element t : topics) {
        std::string_view topic;
        if (t.get_string().get(topic) == simdjson::SUCCESS) repo.Topics.emplace_back(topic);
      }
    }
    repo.DefaultBranch = textMember(obj, "default_branch");
    if (repo.DefaultBranch.empty()) repo.DefaultBranch = "main";
    if (obj["private"].get_bool().get(repo.Private) != simdjson::SUCCESS) repo.Private = false;
    repos.push_back(std::move(repo));
  }
  return repos;
}

std::string repoJson(const GitHubRepo& repo) {
  std::string topics = "[";
  for (size_t i = 0; i < repo.Topics.size(); ++i) {
    if (i > 0) topics += ',';
    topics += jsonString(repo.Topics[i]);
  }
  topics += ']';
  // "acme/tool" gives "acme"; a name without a slash is taken whole, since find then returns npos.
  std::string owner = repo.FullName.substr(0, repo.FullName.find('/'));
  return fmt::format(
      "{{\"full_name\":{},\"name\":{},\"owner\":{{\"login\":{}}},\"private\":false,"
      "\"description\":{},\"html_url\":{},\"stargazers_count\":{},\"topics\":{},"
      "\"default_branch\":{}}}",
      jsonString(repo.FullName), jsonString(repo.Name), jsonString(owner),
      repo.Description ? jsonString(*repo.Description) : std::string("null"),
      jsonString(repo.HtmlUrl), repo.Stars, topics, jsonString(repo.DefaultBranch));
}

// One term of a search query: "topic:X", "user:X"/"org:X", "repo:X",
// "owner/name", or a word looked for in name and description.
bool termMatches(const GitHubRepo& repo, std::string_view term) {
  // Tests for a prefix without regard to case and, on success, sets value to the rest of the term.
  // The prefix itself must be passed in lower case: "Topic:CLI" matches "topic:" and leaves "CLI".
  auto qualified = [&](std::string_view prefix, std::string_view& value) {
    if (term.size() < prefix.size() || lower(term.substr(0, prefix.size())) != prefix) return false;
    value = term.substr(prefix.size());
    return true;
  };
  std::string_view value;
  if (qualified("topic:", value)) {
    return std::any_of(repo.Topics.begin(), repo.Topics.end(),
                       [&](const std::string& t) { return iequals(t, value); });
  }
  if (qualified("user:", value) || qualified("org:", value)) {
    return iequals(repo.FullName.substr(0, repo.FullName.find('/')), value);
  }
  if (qualified("repo:", value)) return iequals(repo.FullName, value);
  // Comes after the qualifiers because "repo:acme/tool" contains a slash too.
  if (term.find('/') != std::string_view::npos) return iequals(repo.FullName, term);
  return icontains(repo.Name, term) || (repo.Description && icontains(*repo.Description, term));
}

bool queryMatches(const GitHubRepo& repo, const std::vector<std::string>& terms) {
  // Every term must match. An empty list would match every repository, so searchRepositories
  // refuses it beforehand.
  return std::all_of(terms.begin(), terms.end(),
                     [&](const std::string& t) { return termMatches(repo, t); });
}

std::vector<std::string> splitTerms(std::string_view query) {
  std::vector<std::string> terms;
  std::istringstream in{std::string(query)};
  std::string word;
  while (in >> word) {
    // Quotes are dropped rather than used for grouping: a quoted "foo bar" becomes the two terms
    // foo and bar, and a word made only of quotes disappears.
    std::erase(word, '"');
    if (!word.empty()) terms.push_back(word);
  }
  return terms;
}

void repository(const State& state, const httplib::Request& req, httplib::Response& res) {
  auto repos = loadRepos(state);
  if (!repos) return githubError(res, 500, repos.error().Message());
  std::string full_name = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
  for (const GitHubRepo& repo : *repos) {
    // A private repository gets the same 404 as one that does not exist.
    if (iequals(repo.FullName, full_name) && !repo.Private) {
      return sendJson(res, 200, repoJson(repo));
    }
  }
  githubError(res, 404, "Not Found");
}

void searchRepositories(const State& state, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> terms = splitTerms(req.get_param_value("q"));
  if (terms.empty()) return githubError(res, 422, "Validation Failed");
  auto repos = loadRepos(state);
  if (!repos) return githubError(res, 500, repos.error().Message());
  std::string items;
  size_t count = 0;
  for (const GitHubRepo& repo : *repos) {
    if (repo.Private || !queryMatches(repo, terms)) continue;
    // The count both places the commas and becomes total_count; all matches go out in one answer,
    // without paging.
    if (count++ > 0) items += ',';
    items += repoJson(repo);
  }
  sendJson(res, 200,
           fmt::format("{{\"total_count\":{},\"incomplete_results\":false,\"items\":[{}]}}", count,
                       items));
}

// The limits are constants and no requests are counted; only the reset time moves, always one hour
// ahead in Unix seconds.
void rateLimit(httplib::Response& res) {
  auto reset = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               3600;
  sendJson(res, 200,
           fmt::format("{{\"resources\":{{\"core\":{{\"limit\":60,\"remaining\":59,\"reset\":{},"
                       "\"used\":1}}}}}}",
                       reset));
}

// github/<owner>/<repo>/<branch>/<path>
void rawContent(const State& state, const httplib::Request& req, httplib::Response& res) {
  std::string owner = req.matches[1];
  std::string repo = req.matches[2];
  std::string branch = req.matches[3];
  if (!safeSegment(owner) || !safeSegment(repo) || !safeSegment(branch)) return rawNotFound(res);
  // The fourth group may contain slashes, so it goes through safeJoin, while the first three must
  // each be a single segment.
  auto file = safeJoin(state.DataDir / "github" / owner / repo / branch, std::string(req.matches[4]));
  Bytes bytes = file ? readFile(*file) : nullptr;
  if (!bytes) return rawNotFound(res);
  sendBytes(res, std::move(bytes), "application/octet-stream");
}

}  // namespace

fs::path ExampleDataDir() { return fs::path(ORVO_STANDIN_EXAMPLES); }

Result<StandIn> StandIn::Open(Options options) {
  std::error_code ec;
  // Resolves links and relative parts once, so later changes of the working directory do not
  // matter. It fails if the directory does not exist.
  fs::path dir = fs::canonical(options.DataDir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    return Fail(fmt::format("data directory not found: {}", options.DataDir.string()),
                ErrorKind::NotFound);
  }
  auto state = std::make_shared<State>();
  state->DataDir = dir;
  state->ApiKey = std::move(options.ApiKey);
  if (!options.CatalogFile.empty()) {
    // Read only here: later edits to this file are not picked up, so one tag hashed from the
    // content holds for the life of the State.
    state->CatalogOverride = readFile(options.CatalogFile);
    if (!state->CatalogOverride) {
      return Fail(fmt::format("failed to read catalog file: {}", options.CatalogFile.string()),
                  ErrorKind::Io);
    }
    state->OverrideTag =
        fmt::format("\"{:x}\"", std::hash<std::string>{}(*state->CatalogOverride));
  }
  // Checked at start so that a misspelt coding fails here and not on the first catalog request.
  if (!options.Compression.empty() && options.Compression != "auto" &&
      !KnownCoding(options.Compression)) {
    return Fail(fmt::format("unknown coding: {}", options.Compression), ErrorKind::Usage);
  }
  state->Compression = std::move(options.Compression);
  state->CompressionLevel = options.CompressionLevel;
  state->Validators = options.Validators;
  state->LogCatalog = options.LogCatalog;
  return StandIn(std::move(state));
}

void StandIn::InstallOn(TestServer& server) const {
  // Each handler that needs the State captures its own copy of this pointer, so the routes keep
  // working after the StandIn itself is gone.
  std::shared_ptr<const State> s = state_;
  using Req = const httplib::Request&;
  using Res = httplib::Response&;

  // Platform.
  server.Get("/api/v1/catalog", [s](Req req, Res res) { aggregatedCatalog(*s, req, res); });
  server.Get(R"(/api/v1/repositories/([^/]+)/([^/]+)/catalog)",
             [s](Req req, Res res) { repositoryCatalog(*s, req, res); });
  server.Get(R"(/api/v1/repositories/([^/]+)/([^/]+)/git/file)",
             [s](Req req, Res res) { repositoryFile(*s, req, res); });
  InstallAccountOn(server, s->DataDir);
  InstallRepositoriesOn(server, s->DataDir);
  // Stops unmatched platform paths from reaching the raw content route, whose pattern would also
  // fit /api/v1/a/b. The key is checked first, so an unknown path without it gives 401 and not
  // 404.
  server.Get(R"(/api/v1/.*)", [s](Req req, Res res) {
    if (authorized(*s, req, res)) platformError(res, 404, "not found");
  });

  // GitHub REST API.
  server.Get(R"(/repos/([^/]+)/([^/]+))", [s](Req req, Res res) { repository(*s, req, res); });
  server.Get("/search/repositories",
             [s](Req req, Res res) { searchRepositories(*s, req, res); });
  server.Get("/rate_limit", [](Req, Res res) { rateLimit(res); });

  // GitHub raw content, last: it matches any path of four or more segments.
  server.Get(R"(/([^/]+)/([^/]+)/([^/]+)/(.+))",
             [s](Req req, Res res) { rawContent(*s, req, res); });
}

}  // namespace orvo::standin
