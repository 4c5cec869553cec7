/*
 * Looks settings up in the environment at each call, with nothing cached, so a changed variable
 * shows at the next call. Paths under the user's directory all derive from one home lookup.
 */
#include "envconfig/envconfig.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvo::envconfig {

std::string GetenvFirst(std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    const char* v = std::getenv(std::string(name).c_str());
    // An empty variable counts as unset, so an empty ORVO_API_KEY still lets SELVANE_API_KEY
    // supply the value.
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::string APIBase() { return GetenvFirst({"ORVO_API_BASE", "SELVANE_API_BASE"}); }
std::string APIKey() { return GetenvFirst({"ORVO_API_KEY", "SELVANE_API_KEY"}); }
std::string APIToken() { return GetenvFirst({"ORVO_API_TOKEN", "SELVANE_API_TOKEN"}); }
std::string APIURL() { return GetenvFirst({"ORVO_API_URL", "SELVANE_API_URL"}); }
std::string TeamID() { return GetenvFirst({"ORVO_TEAM_ID", "SELVANE_TEAM_ID"}); }

std::string APIURLOrDefault() {
  std::string url = APIURL();
  return url.empty() ? std::string(kDefaultAPIURL) : url;
}

std::optional<std::filesystem::path> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  // HOME unset: ask the password database, as the system's own tools do.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr &&
                                              *pw->pw_dir != '\0') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::filesystem::path OrvoDir() {
  // The fallback is relative, so it resolves against the current working directory.
  if (auto home = HomeDir()) return *home / ".orvo";
  return ".orvo";
}

std::optional<std::filesystem::path> UserFile(std::string_view name) {
  auto home = HomeDir();
  // Unlike OrvoDir, gives no relative path, so a file in the working directory is not mistaken for
  // the user's own.
  if (!home) return std::nullopt;
  return *home / ".orvo" / name;
}

}  // namespace orvo::envconfig
