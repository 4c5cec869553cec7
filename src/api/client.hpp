#pragma once
// The authenticated JSON client for the platform's REST API. Generic: a
// method, a path, an optional JSON body; the answer is the decoded JSON
// object (an empty object for an empty or null body) or an error carrying
// the platform's own message.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "auth/provider.hpp"
#include "errors/errors.hpp"
#include "json/json.hpp"
#include "util/context.hpp"

namespace orvo::api {

// A decoded response body: always a JSON object (json::Type::Object).
using Response = json::Value;

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<Response> Get(const Context& ctx, std::string_view path) = 0;
  virtual Result<Response> Post(const Context& ctx, std::string_view path,
                                const json::Value& body) = 0;
  virtual Result<Response> Put(const Context& ctx, std::string_view path,
                               const json::Value& body) = 0;
  // The answer's body is discarded.
  virtual Status Delete(const Context& ctx, std::string_view path) = 0;
  // Sent as X-Organization-Id on every later request; empty sends none.
  virtual void SetOrganizationID(std::string id) = 0;
};

// `baseURL` is used verbatim as the prefix of every request URL; a zero
// timeout means 30 seconds; `auth` may be null (no Authorization header).
std::unique_ptr<Client> NewClient(std::string baseURL, std::chrono::milliseconds timeout,
                                  std::shared_ptr<auth::AuthProvider> auth);

}  // namespace orvo::api
