#pragma once
// Where the platform credentials and settings come from: the bearer token
// (environment first, then ~/.orvo/config.json) and the user's platform
// settings in that file. Both read the file afresh on every call.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "json/json.hpp"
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

// The config provider for ~/.orvo/config.json. When the home directory is
// unknown there is no such file: the getters give what an absent file gives
// (a config file in the working directory, which a cloned repository may
// ship, never decides where a token goes) and the setters fail.
std::shared_ptr<ConfigProvider> NewFileConfigProvider();

// The error of a lookup that finds no token at all (kind NotFound).
inline constexpr std::string_view kNoToken =
    "no authentication token found. Set ORVO_API_TOKEN or SELVANE_API_TOKEN environment "
    "variable or login";

class AuthProvider {
 public:
  virtual ~AuthProvider() = default;
  // The token for a request to `url`: ORVO_API_TOKEN / SELVANE_API_TOKEN,
  // else the "apiToken" of ~/.orvo/config.json, which goes only to the
  // origin of the "apiUrl" stored with it (of the local development default
  // when none is): for another origin the lookup fails, naming both.
  virtual Result<std::string> GetToken(const Context& ctx, std::string_view url) = 0;
  // True exactly when GetToken succeeds with a non-empty token.
  virtual bool IsAuthenticated(const Context& ctx, std::string_view url) = 0;
};

std::shared_ptr<AuthProvider> NewTokenProvider(std::shared_ptr<logging::Logger> logger,
                                               std::shared_ptr<ConfigProvider> config);

// ---- the config file itself, shared by the providers and `login` -----------

// Full path of ~/.orvo/config.json; nullopt when the home directory is unknown.
std::optional<std::filesystem::path> ConfigFilePath();

// The object a config file holds: empty when the file is missing,
// unreadable, not JSON or not an object.
json::Object ReadConfigObject(const std::filesystem::path& path);

// The text member `key` of the config file, or "" when it is absent or not text.
std::string ReadConfigText(const std::filesystem::path& path, std::string_view key);

// Creates the config file's directory when missing: mode 0700, since the
// file holds a bearer token (an existing directory keeps its mode).
// Error: "failed to create config directory: <cause>".
Status EnsureConfigDir(const std::filesystem::path& dir);

// Changes the config file's object through the one rewriter of the user's
// files (fs::RewriteFile: links followed and kept, a lock beside the file,
// owner kept, a change made meanwhile read again) and writes it with
// two-space indentation, keys ascending. The file always ends with mode
// 0600, also when it existed with a wider one. A missing or empty file is
// {}; a file that does not hold a JSON object (a comment, a trailing comma)
// is refused and left as it is, naming the file.
Status UpdateConfigObject(const std::filesystem::path& path,
                          const std::function<void(json::Object& config)>& change);

// The "apiToken" stored in ~/.orvo/config.json, or "" (for the redactor).
std::string StoredToken();

}  // namespace orvo::auth
