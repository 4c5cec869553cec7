#include "api/client.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "http/http.hpp"
#include "logging/logger.hpp"
#include "util/excerpt.hpp"
#include "util/text.hpp"

namespace orvo::api {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30000};
// Answers are read whole before they are decoded; nothing the platform
// sends a command comes near this.
constexpr std::size_t kMaxResponse = std::size_t{64} << 20;

class clientImpl final : public Client {
 public:
  clientImpl(std::string base, std::chrono::milliseconds timeout,
             std::shared_ptr<auth::AuthProvider> auth)
      : baseURL(std::move(base)),
        httpClient(http::ClientOptions{
            .timeout = timeout, .maxBody = kMaxResponse, .pathAsIs = true}),
        authProvider(std::move(auth)),
        logger(logging::NewLogger(1)) {}

  Result<Response> Get(const Context& ctx, std::string_view path) override {
    return send(ctx, "GET", path, nullptr);
  }
  Result<Response> Post(const Context& ctx, std::string_view path,
                        const json::Value& body) override {
    return send(ctx, "POST", path, &body);
  }
  Result<Response> Put(const Context& ctx, std::string_view path,
                       const json::Value& body) override {
    return send(ctx, "PUT", path, &body);
  }
  Status Delete(const Context& ctx, std::string_view path) override {
    auto resp = send(ctx, "DELETE", path, nullptr);
    if (!resp) return Fail(std::move(resp.error()));
    return {};
  }
  void SetOrganizationID(std::string id) override { orgID = std::move(id); }

 private:
  Result<Response> send(const Context& ctx, std::string method, std::string_view path,
                        const json::Value* body);

  std::string baseURL;
  http::Client httpClient;
  std::shared_ptr<auth::AuthProvider> authProvider;
  std::string orgID;
  std::shared_ptr<logging::Logger> logger;
};

// The platform's error envelope: {"error": {"message": "..."}}.
const std::string* envelopeMessage(const json::Value& doc) {
  const json::Value* error = doc.Find("error");
  if (error == nullptr || !error->IsObject()) return nullptr;
  const json::Value* message = error->Find("message");
  return message != nullptr ? message->AsString() : nullptr;
}

Result<Response> decodeSuccess(std::string_view body) {
  if (body.empty()) return Response(json::Object{});
  auto doc = json::Parse(body);
  if (!doc) return Fail(Wrap(doc.error(), "failed to parse response"));
  if (doc->IsNull()) return Response(json::Object{});
  if (!doc->IsObject()) {
    return Fail("failed to parse response: expected a JSON object", ErrorKind::Parse);
  }
  return std::move(*doc);
}

Error decodeFailure(long status, const std::string& body) {
  if (auto doc = json::Parse(body); doc && doc->IsObject()) {
    if (const std::string* message = envelopeMessage(*doc)) {
      return Error(fmt::format("API error ({}): {}", status, *message), ErrorKind::Status);
    }
  }
  // A refusal that says nothing: the token is missing, expired or lacks access.
  if ((status == 401 || status == 403) && text::TrimSpace(body).empty()) {
    return Error(fmt::format("API error ({}): {}; log in again with 'orvo login'", status,
                             status == 401 ? "not authenticated" : "access denied"),
                 ErrorKind::Status);
  }
  return Error(fmt::format("API error: {} (status: {})", text::Excerpt(body), status),
               ErrorKind::Status);
}

// Whether a path has an empty step ("/repositories/" or "/a//b" before any
// query): what an empty identifier leaves behind. Sent, it would address the
// collection or another endpoint instead of the item the user named.
bool hasEmptySegment(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  return path.find("//") != std::string_view::npos || (path.size() > 1 && path.ends_with('/'));
}

Result<Response> clientImpl::send(const Context& ctx, std::string method, std::string_view path,
                                  const json::Value* body) {
  if (hasEmptySegment(path)) {
    return Fail("failed to create request: an identifier in the path is empty");
  }
  http::Request req;
  req.method = std::move(method);
  req.url = baseURL + std::string(path);
  if (body != nullptr) req.body = json::Dump(*body, 0);
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (authProvider) {
    // No token is not an error here: the request goes without and the platform decides.
    // The provider knows where its token may go.
    if (auto token = authProvider->GetToken(ctx, req.url); token && !token->empty()) {
      req.headers.push_back({"Authorization", "Bearer " + *token});
    }
  }
  if (!orgID.empty()) req.headers.push_back({"X-Organization-Id", orgID});

  auto resp = httpClient.Do(req);
  if (!resp) {
    // The one failure before anything is sent: a URL or header that cannot be used.
    if (resp.error().Kind() == ErrorKind::Generic) {
      return Fail(Wrap(resp.error(), "failed to create request"));
    }
    return Fail(Wrap(resp.error(), "request failed"));
  }
  if (resp->status >= 200 && resp->status <= 299) return decodeSuccess(resp->body);
  return Fail(decodeFailure(resp->status, resp->body));
}

}  // namespace

std::unique_ptr<Client> NewClient(std::string baseURL, std::chrono::milliseconds timeout,
                                  std::shared_ptr<auth::AuthProvider> auth) {
  if (timeout.count() == 0) timeout = kDefaultTimeout;
  return std::make_unique<clientImpl>(std::move(baseURL), timeout, std::move(auth));
}

}  // namespace orvo::api
