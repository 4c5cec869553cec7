/*
 * Talks to GitHub over one http::Client, against two bases: the API base for repository, search
 * and rate-limit calls, and the raw base for file contents. NewClient gathers the bases and the
 * token from the environment or the user's files and hands them to NewClientWith, which builds the
 * githubClient. Each operation formats a URL, sends it through get, which adds the token, and then
 * sorts failures into two layers: wrapTransport for requests without a usable response, and Status
 * errors for unexpected codes. JSON answers pass through the Decode functions, whose errors are
 * wrapped with the name of the operation.
 */
#include "github/client.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "envconfig/envconfig.hpp"
#include "json/decode.hpp"
#include "json/json.hpp"
#include "util/excerpt.hpp"
#include "util/fs.hpp"

namespace orvo::github {

namespace {

// Reads fields in turn and stops at the first one that fails, so the caller gets that field's
// error and no half-filled repository.
Result<RepositorySearchResult> DecodeRepository(const json::Value& v) {
  if (!v.IsObject()) return Fail("cannot read repository: expected an object", ErrorKind::Parse);
  RepositorySearchResult r;
  Status s;
  if (s = json::ReadString(v, "full_name", r.FullName); !s) return Fail(s.error());
  if (s = json::ReadString(v, "name", r.Name); !s) return Fail(s.error());
  if (s = json::ReadString(v, "description", r.Description); !s) return Fail(s.error());
  if (s = json::ReadString(v, "html_url", r.HTMLURL); !s) return Fail(s.error());
  if (s = json::ReadInt(v, "stargazers_count", r.StargazersCount); !s) return Fail(s.error());
  if (s = json::ReadStringList(v, "topics", r.Topics); !s) return Fail(s.error());
  if (s = json::ReadString(v, "default_branch", r.DefaultBranch); !s) return Fail(s.error());
  return r;
}

Result<SearchRepositoriesResponse> DecodeSearch(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc) return Fail(doc.error());
  if (!doc->IsObject()) return Fail("cannot read search answer: expected an object", ErrorKind::Parse);
  SearchRepositoriesResponse out;
  if (auto s = json::ReadInt(*doc, "total_count", out.TotalCount); !s) return Fail(s.error());
  if (const json::Value* items = doc->Find("items"); items != nullptr && !items->IsNull()) {
    const json::Array* list = items->AsArray();
    if (list == nullptr) return Fail("cannot read \"items\": expected an array", ErrorKind::Parse);
    // Engaging the optional before the loop keeps an empty array apart from an absent one:
    // "items": [] gives an empty vector, while a missing or null "items" leaves nullopt.
    out.Items.emplace();
    for (const auto& item : *list) {
      auto r = DecodeRepository(item);
      // One unreadable repository fails the whole search answer; entries are not skipped silently.
      if (!r) return Fail(r.error());
      out.Items->push_back(std::move(*r));
    }
  }
  return out;
}

Result<RateLimitInfo> DecodeRateLimit(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc) return Fail(doc.error());
  RateLimitInfo info;
  const json::Value* core = nullptr;
  if (const json::Value* res = doc->Find("resources"); res != nullptr) core = res->Find("core");
  // Without a resources.core entry the result is a success holding zeros and the clock's epoch,
  // not an error.
  if (core == nullptr) return info;
  std::int64_t reset = 0;
  if (auto s = json::ReadInt(*core, "limit", info.Limit); !s) return Fail(s.error());
  if (auto s = json::ReadInt(*core, "remaining", info.Remaining); !s) return Fail(s.error());
  if (auto s = json::ReadInt(*core, "reset", reset); !s) return Fail(s.error());
  // The answer gives the reset moment as whole seconds since the Unix epoch, which is also the
  // epoch of system_clock; 3600 becomes one hour after it.
  info.Reset = std::chrono::system_clock::time_point(std::chrono::seconds(reset));
  return info;
}

class githubClient final : public GitHubClient {
 public:
  // Takes the config by value and moves the strings out of it. Each initializer reads a different
  // field, so the moves do not disturb one another.
  explicit githubClient(ClientConfig config)
      : http_(config.http),
        apiBase(std::move(config.apiBase)),
        rawBase(std::move(config.rawBase)),
        token(std::move(config.token)) {}

  Result<bool> CheckAccess(const Context&, const std::string& owner,
                           const std::string& repo) override {
    auto resp = get(fmt::format("{}/repos/{}/{}", apiBase, owner, repo), {});
    if (!resp) return Fail(wrapTransport(resp.error(), "failed to check access"));
    if (resp->status == 200) return true;
    // Both codes are an answer to the question asked, so they give false rather than an error. Any
    // other code besides 200 leaves the question open and fails.
    if (resp->status == 403 || resp->status == 404) return false;
    return Fail(fmt::format("unexpected status code: {}", resp->status), ErrorKind::Status);
  }

  Result<std::string> FetchCatalog(const Context& ctx, const std::string& owner,
                                   const std::string& repo, const std::string& branch) override {
    return FetchFile(ctx, owner, repo, branch, "catalog.json");
  }

  Result<std::string> FetchFile(const Context&, const std::string& owner, const std::string& repo,
                                const std::string& branch, const std::string& path) override {
    // The parts go into the URL unescaped, so a path such as "dir/a.json" keeps its slashes as
    // separators. Spaces are left for the HTTP client to encode.
    auto resp = get(fmt::format("{}/{}/{}/{}/{}", rawBase, owner, repo, branch, path), {});
    if (!resp) return Fail(wrapTransport(resp.error(), "failed to fetch file"));
    if (resp->status != 200) {
      return Fail(fmt::format("failed to fetch file: status {}, body: {}", resp->status,
                              text::Excerpt(resp->body)),
                  ErrorKind::Status);
    }
    // The body is a member of the response, so without the explicit move it would be copied on
    // return.
    return std::move(resp->body);
  }

  Result<RateLimitInfo> GetRateLimit(const Context&) override {
    auto resp = get(fmt::format("{}/rate_limit", apiBase), {});
    if (!resp) return Fail(wrapTransport(resp.error(), "failed to get rate limit"));
    if (resp->status != 200) {
      return Fail(fmt::format("unexpected status code: {}", resp->status), ErrorKind::Status);
    }
    auto info = DecodeRateLimit(resp->body);
    if (!info) return Fail(Wrap(info.error(), "failed to decode rate limit response"));
    return info;
  }

  Result<SearchRepositoriesResponse> SearchRepositories(const Context&,
                                                        const std::string& query) override {
    // The query is escaped because it sits inside a parameter value: "a b/c" is sent as q=a+b%2Fc.
    auto resp = get(fmt::format("{}/search/repositories?q={}", apiBase, http::QueryEscape(query)),
                    {{"Accept", "application/vnd.github.v3+json"}});
    if (!resp) return Fail(wrapTransport(resp.error(), "failed to search repositories"));
    if (resp->status != 200) {
      return Fail(fmt::format("failed to search repositories: status {}, body: {}", resp->status,
                              text::Excerpt(resp->body)),
                  ErrorKind::Status);
    }
    auto out = DecodeSearch(resp->body);
    if (!out) return Fail(Wrap(out.error(), "failed to decode search response"));
    return out;
  }

 private:
  Result<http::Response> get(const std::string& url, std::vector<http::Header> headers) {
    // With no token the header is left out entirely and the request goes out anonymously. The HTTP
    // client drops this header again when a redirect leads to another origin.
    if (!token.empty()) headers.push_back({"Authorization", fmt::format("token {}", token)});
    return http_.Get(url, std::move(headers));
  }

  // A request that could not be sent at all reads "failed to create request".
  static Error wrapTransport(const Error& e, std::string_view context) {
    // The kind decides the wording: timeouts, oversized bodies and refused redirects carry the
    // Transport or Timeout kind and get the operation's context, while an invalid header field,
    // for example, does not.
    if (e.Is(ErrorKind::Transport) || e.Is(ErrorKind::Timeout)) return Wrap(e, context);
    return Wrap(e, "failed to create request");
  }

  http::Client http_;
  std::string apiBase;
  std::string rawBase;
  std::string token;
};

std::string BaseFromEnv(const char* name, std::string_view fallback) {
  std::string v = envconfig::GetenvFirst({name});
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v.empty() ? std::string(fallback) : v;
}

}  // namespace

std::string getGitHubToken() {
  // A variable that is set but empty counts as unset, so the file is still consulted.
  if (const char* t = std::getenv("GITHUB_TOKEN"); t != nullptr && *t != '\0') return t;
  if (auto path = envconfig::UserFile("github-token")) {
    if (auto text = fs::ReadFile(*path)) {
      // The line break an editor or "echo TOKEN >" ends the file with is no part of the token.
      while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
      return *text;
    }
  }
  return {};
}

std::unique_ptr<GitHubClient> NewClient() {
  return NewClientWith({BaseFromEnv("ORVO_GITHUB_API_BASE", kDefaultAPIBase),
                        BaseFromEnv("ORVO_GITHUB_RAW_BASE", kDefaultRawBase), getGitHubToken(),
                        {}});
}

// Skips the environment and the token file entirely: the bases and token are used just as given,
// so a base should come without a trailing slash.
std::unique_ptr<GitHubClient> NewClientWith(ClientConfig config) {
  return std::make_unique<githubClient>(std::move(config));
}

}  // namespace orvo::github
