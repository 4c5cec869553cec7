#pragma once
// Client for GitHub's REST API and raw-content service.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "http/http.hpp"
#include "util/context.hpp"

namespace orvo::github {

// Public GitHub; ORVO_GITHUB_API_BASE and ORVO_GITHUB_RAW_BASE replace them
// (GitHub Enterprise, test doubles).
inline constexpr std::string_view kDefaultAPIBase = "https://api.github.com";
inline constexpr std::string_view kDefaultRawBase = "https://raw.githubusercontent.com";

// One repository of a search answer.
struct RepositorySearchResult {
  std::string FullName;
  std::string Name;
  std::string Description;
  std::string HTMLURL;
  std::int64_t StargazersCount = 0;
  std::optional<std::vector<std::string>> Topics;
  std::string DefaultBranch;
};

struct SearchRepositoriesResponse {
  std::int64_t TotalCount = 0;
  // Absent (or null) in the answer reads as nullopt.
  std::optional<std::vector<RepositorySearchResult>> Items;
};

struct RateLimitInfo {
  std::int64_t Limit = 0;
  std::int64_t Remaining = 0;
  std::chrono::system_clock::time_point Reset;
};

// The one operation the GitHub downloader needs.
class GitHubFileClient {
 public:
  virtual ~GitHubFileClient() = default;
  // Raw content of owner/repo/branch/path.
  virtual Result<std::string> FetchFile(const Context& ctx, const std::string& owner,
                                        const std::string& repo, const std::string& branch,
                                        const std::string& path) = 0;
};

class GitHubClient : public GitHubFileClient {
 public:
  // True for 200, false for 403 and 404.
  virtual Result<bool> CheckAccess(const Context& ctx, const std::string& owner,
                                   const std::string& repo) = 0;
  // The repository's root catalog.json.
  virtual Result<std::string> FetchCatalog(const Context& ctx, const std::string& owner,
                                           const std::string& repo,
                                           const std::string& branch) = 0;
  virtual Result<RateLimitInfo> GetRateLimit(const Context& ctx) = 0;
  virtual Result<SearchRepositoriesResponse> SearchRepositories(const Context& ctx,
                                                                const std::string& query) = 0;
};

struct ClientConfig {
  std::string apiBase;
  std::string rawBase;
  std::string token;
  http::ClientOptions http;
};

// A client with the default (or overridden) bases and the user's token.
std::unique_ptr<GitHubClient> NewClient();
std::unique_ptr<GitHubClient> NewClientWith(ClientConfig config);

// GITHUB_TOKEN, else the content of ~/.orvo/github-token without its trailing
// line breaks (CR, LF), else "".
std::string getGitHubToken();

}  // namespace orvo::github
