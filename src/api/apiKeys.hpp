#pragma once
// API keys of a repository: create, list, revoke.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/timepoint.hpp"
#include "errors/errors.hpp"
#include "util/context.hpp"

namespace orvo::logging {
class Logger;
}

namespace orvo::api {

class apiKeyService {
 public:
  apiKeyService(std::shared_ptr<Client> client, std::shared_ptr<logging::Logger> logger);

  // No permissions and no expiry are left out of the request.
  Result<APIKey> CreateKey(const Context& ctx, std::string_view repoID, std::string_view name,
                           std::optional<TimePoint> expiresAt,
                           const std::vector<std::string>& permissions);
  Result<std::vector<APIKey>> ListKeys(const Context& ctx, std::string_view repoID);
  Status RevokeKey(const Context& ctx, std::string_view repoID, std::string_view keyID);

 private:
  std::shared_ptr<Client> client_;
  std::shared_ptr<logging::Logger> logger_;
};

}  // namespace orvo::api
