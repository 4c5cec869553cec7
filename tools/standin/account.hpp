#pragma once
// The account side of the stand-in platform: login with e-mail and password,
// the token check, and per-resource version history, from
// platform/account.json (kept in memory).

#include <filesystem>

#include "test_server.hpp"

namespace orvo::standin {

// Registers the account routes; they must come before any catch-all route.
// Without a readable platform/account.json there are no users and no history.
void InstallAccountOn(TestServer& server, const std::filesystem::path& dataDir);

}  // namespace orvo::standin
