#pragma once
// Client for the platform's catalog and file endpoints, authenticated with an
// API key.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "http/http.hpp"
#include "util/context.hpp"

namespace orvo::platform {

// The production catalog API; ORVO_API_BASE or ~/.orvo/config override it.
inline constexpr std::string_view kProductionAPIBase = "https://api.selvane.dev";

// One repository as the platform lists it.
struct RepositorySearchResult {
  std::string ID;
  std::string Name;
  std::string Slug;
  std::string Description;
  std::string Visibility;
  std::string OrgID;
};

struct SearchRepositoriesResponse {
  std::int64_t Total = 0;
  std::vector<RepositorySearchResult> Data;
};

// The one operation the platform downloader needs.
class PlatformFileClient {
 public:
  virtual ~PlatformFileClient() = default;
  // Content of one file of a repository at a ref ("" for the default).
  virtual Result<std::string> FetchFile(const Context& ctx, const std::string& repo_id,
                                        const std::string& path, const std::string& ref) = 0;
};

// The body cap of the aggregated catalog when it is streamed (other requests
// keep the client's).
inline constexpr std::size_t kStreamedCatalogCap = std::size_t{2} << 30;

// What a catalog answer said about its version (its HTTP validators), sent
// back later to ask whether the catalog changed.
struct CatalogValidators {
  std::string ETag;
  std::string LastModified;
  bool Empty() const { return ETag.empty() && LastModified.empty(); }
  bool operator==(const CatalogValidators&) const = default;
};

// A validator longer than this, or holding other than printable ASCII, is
// not kept: the next sync fetches the catalog whole.
inline constexpr std::size_t kMaxValidatorSize = 1024;

// The outcome of a conditional fetch of the aggregated catalog.
struct CatalogFetch {
  // The platform answered 304: the catalog is still the one `have` names,
  // and nothing went to the sink.
  bool NotModified = false;
  // The answer's usable validators (none when it sent none).
  CatalogValidators Validators;
};

class PlatformClient : public PlatformFileClient {
 public:
  // The aggregated catalog, raw.
  virtual Result<std::string> FetchAggregatedCatalog(const Context& ctx) = 0;
  // The same handed to sink in pieces as it arrives, under
  // kStreamedCatalogCap, with FetchAggregatedCatalog's errors (a sink's error
  // wrapped as a transport failure). By default the whole body in one piece.
  virtual Status StreamAggregatedCatalog(const Context& ctx,
                                         const std::function<Status(std::string_view)>& sink) {
    auto body = FetchAggregatedCatalog(ctx);
    if (!body) return Fail(body.error());
    return sink(*body);
  }
  // The same, asking with the validators of the copy at hand (when there
  // are any) whether it changed. A 304 is an answer only to a request that
  // carried validators; otherwise it is an error, as any status but 200.
  // `progress`, when set, hears of the bytes on the wire (http::Request).
  virtual Result<CatalogFetch> StreamAggregatedCatalogIfChanged(
      const Context& ctx, const CatalogValidators& have,
      const std::function<Status(std::string_view)>& sink,
      const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    (void)have;
    (void)progress;
    if (auto s = StreamAggregatedCatalog(ctx, sink); !s) return Fail(s.error());
    return CatalogFetch{};
  }
  // One repository's catalog, raw; version "" for the latest.
  virtual Result<std::string> FetchCatalog(const Context& ctx, const std::string& repo_id,
                                           const std::string& version) = 0;
  virtual Result<std::vector<RepositorySearchResult>> ListRepositories(
      const Context& ctx, const std::map<std::string, std::string>& filters) = 0;
  virtual Result<SearchRepositoriesResponse> SearchRepositories(const Context& ctx,
                                                                const std::string& query) = 0;
};

// A client configured from the environment and ~/.orvo (API base and key).
std::unique_ptr<PlatformClient> NewClient();
// A client with explicit settings (tests pass short time limits here).
std::unique_ptr<PlatformClient> NewClientWith(std::string api_base, std::string api_key,
                                              http::ClientOptions options = {});

// The configured API base: APIBase, then the "api_base=" line of
// ~/.orvo/config, then the production base.
std::string getPlatformAPIBase();
// The configured API key: APIKey, then the content of ~/.orvo/api-key without
// its trailing line breaks (CR, LF), else "".
std::string getPlatformAPIKey();

}  // namespace orvo::platform
