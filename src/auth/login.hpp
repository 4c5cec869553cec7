#pragma once
// Obtaining a bearer token from the platform and storing it in
// ~/.orvo/config.json: the two flows of `orvo login`. These requests are
// built here, with their own headers and status rules, not through the
// REST client.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "util/context.hpp"

namespace orvo::auth {

// The address login uses when neither --api-url nor the config file names one.
inline constexpr std::string_view kLoginDefaultAPIURL = "http://localhost:3847";
// Time limit of each login request.
inline constexpr std::chrono::milliseconds kLoginTimeout{30000};

// ~/.orvo; error when the home directory is unknown.
Result<std::filesystem::path> getConfigDir();

// "apiUrl" of config.json in the directory, or "" on any failure.
std::string readAPIURLFromConfig(const std::filesystem::path& configDir);

// Exchanges e-mail and password for a token (POST /api/v1/auth/login).
Result<std::string> loginWithCredentials(const Context& ctx, std::string_view apiURL,
                                         std::string_view email, std::string_view password,
                                         std::chrono::milliseconds timeout = kLoginTimeout);

// Checks the token against GET /api/v1/auth/me (401 and 403 reject it, any
// other answer accepts it) and saves it with the URL.
Status validateAndSaveToken(const Context& ctx, std::string_view apiURL, std::string_view token,
                            const std::filesystem::path& configDir,
                            std::chrono::milliseconds timeout = kLoginTimeout);

// Sets "apiUrl" and "apiToken" in config.json, keeping every other member.
Status saveConfig(const std::filesystem::path& configDir, std::string_view apiURL,
                  std::string_view token);

// True when the URL is plain HTTP to a host other than a loopback address:
// whatever it carries travels readable by anyone on the way.
bool IsPlainRemoteURL(std::string_view url);

}  // namespace orvo::auth
