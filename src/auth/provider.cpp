#include "auth/provider.hpp"

#include <utility>

#include <fmt/format.h>

#include "envconfig/envconfig.hpp"
#include "http/http.hpp"
#include "logging/logger.hpp"
#include "util/fs.hpp"
#include "util/rewrite.hpp"

namespace orvo::auth {

namespace {

constexpr std::string_view kConfigFile = "config.json";
// The platform's local development address, used when "apiUrl" is absent.
constexpr std::string_view kDefaultAPIURL = "http://localhost:3000";

// "apiUrl" of a config object, or the local development address.
std::string apiURLOf(const json::Object& config) {
  auto it = config.find("apiUrl");
  const std::string* url = it != config.end() ? it->second.AsString() : nullptr;
  return url != nullptr && !url->empty() ? *url : std::string(kDefaultAPIURL);
}

class fileConfigProvider final : public ConfigProvider {
 public:
  explicit fileConfigProvider(std::optional<std::filesystem::path> path)
      : configPath(std::move(path)) {}

  std::string GetAPIURL() override {
    return apiURLOf(configPath ? ReadConfigObject(*configPath) : json::Object{});
  }

  std::string GetOrgID() override {
    return configPath ? ReadConfigText(*configPath, "orgId") : std::string();
  }

  Status SetAPIURL(const std::string& url) override { return set("apiUrl", url); }
  Status SetOrgID(const std::string& id) override { return set("orgId", id); }

 private:
  // Read the whole object, change one key, write the whole object back.
  Status set(std::string_view key, const std::string& value) {
    if (!configPath) return Fail("failed to write config: the home directory is unknown");
    if (auto s = EnsureConfigDir(configPath->parent_path()); !s) return s;
    auto s = UpdateConfigObject(*configPath, [&](json::Object& config) {
      config[std::string(key)] = value;
    });
    if (!s) {
      return Fail(Wrap(s.error(), "failed to write config"));
    }
    return {};
  }

  // Absent when the home directory is unknown.
  std::optional<std::filesystem::path> configPath;
};

class tokenProvider final : public AuthProvider {
 public:
  tokenProvider(std::shared_ptr<logging::Logger> log, std::shared_ptr<ConfigProvider> cfg)
      : logger(std::move(log)), config(std::move(cfg)) {}

  Result<std::string> GetToken(const Context&, std::string_view url) override {
    if (std::string token = envconfig::APIToken(); !token.empty()) return token;
    auto path = envconfig::UserFile(kConfigFile);
    if (!path) return Fail(std::string(kNoToken), ErrorKind::NotFound);
    const json::Object saved = ReadConfigObject(*path);
    auto it = saved.find("apiToken");
    const std::string* token = it != saved.end() ? it->second.AsString() : nullptr;
    if (token == nullptr || token->empty()) return Fail(std::string(kNoToken), ErrorKind::NotFound);
    // The token is the answer of the platform at the address stored with it,
    // and goes nowhere else.
    const std::string savedURL = apiURLOf(saved);
    if (!http::SameOrigin(savedURL, url)) {
      return Fail(fmt::format("the token saved by 'orvo login' is for {}, not for {}",
                              http::OriginOf(savedURL).value_or(http::SanitizeUrl(savedURL)),
                              http::OriginOf(url).value_or(http::SanitizeUrl(url))));
    }
    return *token;
  }

  bool IsAuthenticated(const Context& ctx, std::string_view url) override {
    auto token = GetToken(ctx, url);
    return token && !token->empty();
  }

 private:
  std::shared_ptr<logging::Logger> logger;
  // Held for its settings; the token lookup reads the file itself.
  std::shared_ptr<ConfigProvider> config;
};

}  // namespace

std::optional<std::filesystem::path> ConfigFilePath() { return envconfig::UserFile(kConfigFile); }

json::Object ReadConfigObject(const std::filesystem::path& path) {
  auto text = fs::ReadFile(path);
  if (!text) return {};
  auto value = json::Parse(*text);
  if (!value || !value->IsObject()) return {};
  return std::move(*value->AsObject());
}

std::string ReadConfigText(const std::filesystem::path& path, std::string_view key) {
  const json::Object config = ReadConfigObject(path);
  auto it = config.find(key);
  if (it == config.end()) return {};
  const std::string* text = it->second.AsString();
  return text != nullptr ? *text : std::string();
}

Status EnsureConfigDir(const std::filesystem::path& dir) {
  if (auto s = fs::CreateDirs(dir, 0700); !s) {
    return Fail(Wrap(s.error(), "failed to create config directory"));
  }
  return {};
}

Status UpdateConfigObject(const std::filesystem::path& path,
                          const std::function<void(json::Object& config)>& change) {
  auto edit = [&](std::optional<std::string_view> current) -> Result<std::string> {
    json::Object config;
    if (current && current->find_first_not_of(" \t\r\n") != std::string_view::npos) {
      // What cannot be read back whole (a comment, a trailing comma, a
      // repeated key) is refused rather than replaced by the few members set.
      auto value = json::Parse(*current, json::RepeatedKeys::Refuse);
      if (!value || !value->IsObject()) {
        return Fail(Error(fmt::format("{} does not hold a JSON object and was left unchanged{}{}",
                                      path.string(), value ? "" : ": ",
                                      value ? "" : value.error().Message()),
                          ErrorKind::Parse));
      }
      config = std::move(*value->AsObject());
    }
    change(config);
    std::string text;
    json::Writer w(text, 2);
    w.Write(config);
    return text;
  };
  // A link (dotfiles kept in a repository, say) stays a link: its target is
  // what gets replaced, always with mode 0600.
  return fs::RewriteFile(path, edit, {.newMode = 0600, .forceMode = true});
}

std::string StoredToken() {
  auto path = envconfig::UserFile(kConfigFile);
  return path ? ReadConfigText(*path, "apiToken") : std::string();
}

std::shared_ptr<ConfigProvider> NewFileConfigProvider() {
  return std::make_shared<fileConfigProvider>(ConfigFilePath());
}

std::shared_ptr<AuthProvider> NewTokenProvider(std::shared_ptr<logging::Logger> logger,
                                               std::shared_ptr<ConfigProvider> config) {
  return std::make_shared<tokenProvider>(std::move(logger), std::move(config));
}

}  // namespace orvo::auth
