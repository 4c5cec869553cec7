#pragma once
// The repository side of the stand-in platform, kept in memory: repositories,
// user members and teams with roles, version tags with rollback, API keys,
// pushed resources and the catalog built from them. Every route needs a
// bearer token of a user in platform/account.json (401 otherwise).

#include <filesystem>

#include "test_server.hpp"

namespace orvo::standin {

// Registers the routes under /api/v1/repositories for every method; they go
// after the catalog and file routes of platform repositories and before any
// catch-all route. Identifiers are read from the path segment by segment as
// sent (so an encoded "/" stays inside its identifier); a repository is
// addressed by its id or its slug.
void InstallRepositoriesOn(TestServer& server, const std::filesystem::path& dataDir);

}  // namespace orvo::standin
