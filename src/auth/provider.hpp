#pragma once
// Where the platform credentials and settings come from: the bearer token
// (environment first, then ~/.orvo/config.json) and the user's platform
// settings in that file. Both read the file afresh on every call.

#include <memory>
#include <string>

#include "errors/errors.hpp"
#include "util/context.hpp"

namespace orvo::logging {
class Logger;
}

namespace orvo::auth {

// ~/.orvo/config.json: one JSON object; other keys survive every write.
class ConfigProvider {
 public:
  virtual ~ConfigProvider() = default;
  // "apiUrl", or the platform's local development address when absent.
  virtual std::string GetAPIURL() = 0;
  // "orgId", or empty.
  virtual std::string GetOrgID() = 0;
  virtual Status SetAPIURL(const std::string& url) = 0;
  virtual Status SetOrgID(const std::string& id) = 0;
};

// The config provider for ~/.orvo/config.json (.orvo/config.json under the
// working directory when the home directory is unknown).
std::shared_ptr<ConfigProvider> NewFileConfigProvider();

class AuthProvider {
 public:
  virtual ~AuthProvider() = default;
  virtual Result<std::string> GetToken(const Context& ctx) = 0;
  // True exactly when GetToken succeeds with a non-empty token.
  virtual bool IsAuthenticated(const Context& ctx) = 0;
};

std::shared_ptr<AuthProvider> NewTokenProvider(std::shared_ptr<logging::Logger> logger,
                                               std::shared_ptr<ConfigProvider> config);

}  // namespace orvo::auth
