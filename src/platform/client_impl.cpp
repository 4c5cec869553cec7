/*
 * Builds the catalog, repository and file URLs of the platform API, fetches them with one shared
 * GET helper and turns the answers into strings, repository lists or pieces handed to a sink. Each
 * request method composes its URL and a pair of error texts, and get adds the key, sends the
 * request and sorts the outcome into body or error. The methods that return structured data then
 * parse the JSON and put their own text before a parse failure. Base and key are settled when a
 * client is built, from the environment first and the user's files second, and stay fixed for its
 * life.
 */
#include "platform/client.hpp"

#include <fmt/format.h>

#include "envconfig/envconfig.hpp"
#include "json/decode.hpp"
#include "json/json.hpp"
#include "util/excerpt.hpp"
#include "util/fs.hpp"

namespace orvo::platform {

namespace {

// Texts of one operation's failures.
struct Messages {
  // Also begins the error for an unexpected status, not just for a failed exchange.
  std::string_view transport;    // "failed to fetch catalog"
  // Applied by the methods that parse a body; get itself reads only the transport text.
  std::string_view undecodable;  // "failed to read response body"
};

Result<RepositorySearchResult> DecodeRepository(const json::Value& v) {
  RepositorySearchResult r;
  if (!v.IsObject()) return Fail("cannot read repository: expected an object", ErrorKind::Parse);
  // The first entry spells out std::pair so that the list's element type can be deduced; the
  // others convert to it. The pointers lead into r, so each read fills the result in place.
  for (auto [key, field] : {std::pair{"id", &r.ID}, {"name", &r.Name}, {"slug", &r.Slug},
                            {"description", &r.Description}, {"visibility", &r.Visibility},
                            {"orgId", &r.OrgID}}) {
    if (auto s = json::ReadString(v, key, *field); !s) return Fail(s.error());
  }
  return r;
}

// A missing or null "data" counts as an empty list, while any other non-array is a parse error.
// One bad item fails the whole list, so callers never get a partial one.
Result<std::vector<RepositorySearchResult>> DecodeRepositories(const json::Value* data) {
  std::vector<RepositorySearchResult> out;
  if (data == nullptr || data->IsNull()) return out;
  const json::Array* items = data->AsArray();
  if (items == nullptr) return Fail("cannot read \"data\": expected an array", ErrorKind::Parse);
  for (const auto& item : *items) {
    auto r = DecodeRepository(item);
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

class platformClient final : public PlatformClient {
 public:
  platformClient(std::string api_base, std::string api_key, http::ClientOptions options)
      : http_(options), apiBase(std::move(api_base)), apiKey(std::move(api_key)) {}

  Result<std::string> FetchAggregatedCatalog(const Context&) override {
    return get(fmt::format("{}/api/v1/catalog", apiBase),
               {"failed to fetch aggregated catalog", "failed to read response body"});
  }

  Result<std::string> FetchCatalog(const Context&, const std::string& repo_id,
                                   const std::string& version) override {
    std::string url = fmt::format("{}/api/v1/repositories/{}/catalog", apiBase, repo_id);
    // Escaped so that a character such as "&" in the version stays part of the value instead of
    // starting another parameter.
    if (!version.empty()) url += "?version=" + http::QueryEscape(version);
    return get(url, {"failed to fetch catalog", "failed to read response body"});
  }

  Result<std::string> FetchFile(const Context&, const std::string& repo_id,
                                const std::string& path, const std::string& ref) override {
    std::string url = fmt::format("{}/api/v1/repositories/{}/git/file?path={}", apiBase, repo_id,
                                  http::QueryEscape(path));
    if (!ref.empty()) url += "&ref=" + http::QueryEscape(ref);
    Messages m{"failed to fetch file", "failed to decode response"};
    auto body = get(url, m);
    if (!body) return body;
    auto doc = json::Parse(*body);
    if (!doc) return Fail(Wrap(doc.error(), m.undecodable));
    const json::Value* data = doc->Find("data");
    // Stays empty when "data" is missing or null, so such an answer looks to the caller like an
    // empty file.
    std::string content;
    if (data != nullptr && !data->IsNull()) {
      if (!data->IsObject()) {
        return Fail(Wrap(Error("cannot read \"data\": expected an object", ErrorKind::Parse),
                         m.undecodable));
      }
      if (auto s = json::ReadString(*data, "content", content); !s) {
        return Fail(Wrap(s.error(), m.undecodable));
      }
    }
    return content;
  }

  Result<std::vector<RepositorySearchResult>> ListRepositories(
      const Context&, const std::map<std::string, std::string>& filters) override {
    std::string url = fmt::format("{}/api/v1/repositories", apiBase);
    if (!filters.empty()) url += "?" + http::EncodeQuery(filters);
    Messages m{"failed to list repositories", "failed to decode response"};
    auto body = get(url, m);
    if (!body) return Fail(body.error());
    auto doc = json::Parse(*body);
    if (!doc) return Fail(Wrap(doc.error(), m.undecodable));
    auto repos = DecodeRepositories(doc->Find("data"));
    if (!repos) return Fail(Wrap(repos.error(), m.undecodable));
    return repos;
  }

  Result<SearchRepositoriesResponse> SearchRepositories(const Context&,
                                                        const std::string& query) override {
    std::string url =
        fmt::format("{}/api/v1/repositories/search?q={}", apiBase, http::QueryEscape(query));
    Messages m{"failed to search repositories", "failed to decode search response"};
    auto body = get(url, m);
    if (!body) return Fail(body.error());
    auto doc = json::Parse(*body);
    if (!doc) return Fail(Wrap(doc.error(), m.undecodable));
    SearchRepositoriesResponse out;
    // A missing "meta", or one that is not an object, is tolerated and leaves Total at 0 even when
    // repositories follow; only a "total" that cannot be read is an error.
    if (const json::Value* meta = doc->Find("meta"); meta != nullptr && meta->IsObject()) {
      if (auto s = json::ReadInt(*meta, "total", out.Total); !s) {
        return Fail(Wrap(s.error(), m.undecodable));
      }
    }
    auto repos = DecodeRepositories(doc->Find("data"));
    if (!repos) return Fail(Wrap(repos.error(), m.undecodable));
    out.Data = std::move(*repos);
    return out;
  }

  Status StreamAggregatedCatalog(const Context& ctx,
                                 const std::function<Status(std::string_view)>& sink) override {
    // With no validators the request is unconditional, so a 304 comes back as an error here and
    // success means the sink was given the catalog.
    auto fetched = StreamAggregatedCatalogIfChanged(ctx, {}, sink, nullptr);
    if (!fetched) return Fail(fetched.error());
    return {};
  }

  Result<CatalogFetch> StreamAggregatedCatalogIfChanged(
      const Context&, const CatalogValidators& have,
      const std::function<Status(std::string_view)>& sink,
      const std::function<void(std::uint64_t, std::uint64_t)>& progress) override {
    // Stays empty when neither validator is held, and get takes an empty list to mean that 304 is
    // not acceptable.
    std::vector<http::Header> conditions;
    if (!have.ETag.empty()) conditions.push_back({"If-None-Match", have.ETag});
    if (!have.LastModified.empty()) {
      conditions.push_back({"If-Modified-Since", have.LastModified});
    }
    http::Response resp;
    auto body = get(fmt::format("{}/api/v1/catalog", apiBase),
                    {"failed to fetch aggregated catalog", "failed to read response body"}, sink,
                    std::move(conditions), &resp, progress);
    if (!body) return Fail(body.error());
    CatalogFetch out;
    // get returns success for 304 only if conditions were sent, so this cannot be true for a
    // caller without validators.
    out.NotModified = resp.status == 304;
    for (auto [name, field] : {std::pair{"ETag", &out.Validators.ETag},
                               {"Last-Modified", &out.Validators.LastModified}}) {
      // A validator that is absent or unusable leaves its field empty, and the next request then
      // omits the matching condition.
      if (auto v = resp.HeaderValue(name); v && usableValidator(*v)) *field = std::string(*v);
    }
    return out;
  }

 private:
  // What can be sent back as it came: short and printable.
  static bool usableValidator(std::string_view v) {
    if (v.empty() || v.size() > kMaxValidatorSize) return false;
    for (const char c : v) {
      // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
      // unsigned they fail the second. CR and LF are refused too, so the value fits on one header
      // line.
      if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
  }

  // One GET with the API key; only status 200 is success, and 304 when the
  // request carries conditions. The body of a 200 answer goes to sink when
  // one is given (under the streamed catalog cap) and is returned otherwise.
  // The final answer's status and headers go to `answer` when given.
  Result<std::string> get(const std::string& url, const Messages& m,
                          const std::function<Status(std::string_view)>& sink = nullptr,
                          std::vector<http::Header> conditions = {},
                          http::Response* answer = nullptr,
                          std::function<void(std::uint64_t, std::uint64_t)> progress = nullptr) {
    // Must be taken before the next line moves the conditions away; the 304 check below depends on
    // it.
    const bool conditional = !conditions.empty();
    std::vector<http::Header> headers = std::move(conditions);
    if (!apiKey.empty()) headers.push_back({"Authorization", fmt::format("Bearer {}", apiKey)});
    bool sinkFailed = false;
    http::Request req{.method = "GET", .url = url, .headers = std::move(headers), .body = {},
                      .sink = nullptr, .maxBody = 0, .progress = std::move(progress)};
    if (sink) {
      // Notes a refusal by the sink, since the error that comes back from Do may be of any kind.
      // It captures locals of this call by reference, so it is valid only until get returns.
      req.sink = [&](std::string_view piece) -> Status {
        auto s = sink(piece);
        sinkFailed = !s;
        return s;
      };
      req.maxBody = kStreamedCatalogCap;
    }
    auto resp = http_.Do(req);
    if (!resp) {
      // Without the flag, a sink's error of another kind, say a failed disk write, would be
      // reported as "failed to create request".
      if (sinkFailed) return Fail(Wrap(resp.error(), m.transport));
      if (resp.error().Is(ErrorKind::Transport) || resp.error().Is(ErrorKind::Timeout)) {
        return Fail(Wrap(resp.error(), m.transport));
      }
      return Fail(Wrap(resp.error(), "failed to create request"));
    }
    // Filled before the status is judged, so the caller can tell a 304 from a 200, which the
    // returned string alone does not show. The body stays in resp for the error text below.
    if (answer != nullptr) {
      answer->status = resp->status;
      answer->headers = std::move(resp->headers);
    }
    if (resp->status == 304 && conditional) return std::string();
    if (resp->status != 200) {
      return Fail(fmt::format("{}: status {}, body: {}", m.transport, resp->status,
                              text::Excerpt(resp->body)),
                  ErrorKind::Status);
    }
    return std::move(resp->body);
  }

  http::Client http_;
  std::string apiBase;
  std::string apiKey;
};

}  // namespace

std::string getPlatformAPIBase() {
  if (std::string base = envconfig::APIBase(); !base.empty()) return base;
  if (auto path = envconfig::UserFile("config")) {
    if (auto text = fs::ReadFile(*path)) {
      // A view into text, so a value found in it is copied into a string before text goes away.
      std::string_view rest = *text;
      while (!rest.empty()) {
        auto nl = rest.find('\n');
        // On a last line without a line break nl is npos, and substr then takes all that remains.
        std::string_view line = rest.substr(0, nl);
        if (line.starts_with("api_base=")) {
          // The first such line decides; an empty value falls through.
          std::string_view value = line.substr(9);
          if (!value.empty()) return std::string(value);
          break;
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
    }
  }
  return std::string(kProductionAPIBase);
}

// Only trailing line breaks are cut: "abc\r\n" gives "abc", but spaces are kept. A file that is
// missing, unreadable or holds nothing but line breaks gives "", and get then sends no
// Authorization header.
std::string getPlatformAPIKey() {
  if (std::string key = envconfig::APIKey(); !key.empty()) return key;
  if (auto path = envconfig::UserFile("api-key")) {
    if (auto text = fs::ReadFile(*path)) {
      // The line break an editor or "echo KEY >" ends the file with is no part of the key.
      while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
      return *text;
    }
  }
  return {};
}

// The settings are read once, here; a later change to the environment or the files needs a new
// client.
std::unique_ptr<PlatformClient> NewClient() {
  return NewClientWith(getPlatformAPIBase(), getPlatformAPIKey());
}

std::unique_ptr<PlatformClient> NewClientWith(std::string api_base, std::string api_key,
                                              http::ClientOptions options) {
  return std::make_unique<platformClient>(std::move(api_base), std::move(api_key), options);
}

}  // namespace orvo::platform
