#pragma once
// Settings read from the environment, and the per-user directory ~/.orvo/.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::envconfig {

// The value of the first variable that is set and non-empty; "" when none is.
std::string GetenvFirst(std::initializer_list<std::string_view> names);

// API base of the platform's catalog endpoints (ORVO_API_BASE, SELVANE_API_BASE).
std::string APIBase();
// API key for the catalog endpoints (ORVO_API_KEY, SELVANE_API_KEY).
std::string APIKey();
// API token of the REST client (ORVO_API_TOKEN, SELVANE_API_TOKEN).
std::string APIToken();
// API URL of the analytics and version commands (ORVO_API_URL, SELVANE_API_URL).
std::string APIURL();
// Team identifier attached to analytics events (ORVO_TEAM_ID, SELVANE_TEAM_ID).
std::string TeamID();

// The loopback URL used when APIURL is unset.
inline constexpr std::string_view kDefaultAPIURL = "http://localhost:3000";
// APIURL, or kDefaultAPIURL when it is unset.
std::string APIURLOrDefault();

// The user's home directory as the system reports it; nullopt when unknown.
std::optional<std::filesystem::path> HomeDir();
// ~/.orvo, or the relative ".orvo" when the home directory is unknown.
std::filesystem::path OrvoDir();
// A file in ~/.orvo; nullopt when the home directory is unknown (readers of
// user-written files then behave as if the file were absent).
std::optional<std::filesystem::path> UserFile(std::string_view name);

}  // namespace orvo::envconfig
