#pragma once
// One registration function per command family; root.cpp lists them in the
// order their commands are added.

#include <cstdint>

#include "cli/command.hpp"
#include "errors/errors.hpp"

namespace orvo::commands {

void RegisterCatalog(cli::Command& root);
void RegisterSearch(cli::Command& root);
void RegisterInstall(cli::Command& root);
void RegisterUninstall(cli::Command& root);
void RegisterLock(cli::Command& root);
void RegisterCI(cli::Command& root);
void RegisterList(cli::Command& root);
void RegisterTui(cli::Command& root);
void RegisterPermissions(cli::Command& root);
void RegisterMCP(cli::Command& root);
void RegisterSuggest(cli::Command& root);
void RegisterLogin(cli::Command& root);
void RegisterVersion(cli::Command& root);
void RegisterAudit(cli::Command& root);
void RegisterDoctor(cli::Command& root);
void RegisterRepo(cli::Command& root);

// The --jobs flag of the commands that install files (install, ci), and its
// check: 1 to install::kMaxJobs.
cli::Command& AddJobsFlag(cli::Command& cmd, std::int64_t* jobs);
Status CheckJobs(std::int64_t jobs);

// `catalog version`, added to the catalog group by RegisterCatalog.
void AddCatalogVersion(cli::Command& catalog);
void RegisterAnalytics(cli::Command& root);
void RegisterTools(cli::Command& root);
// `outdated` and `update`.
void RegisterOutdated(cli::Command& root);

// Whether -q/--quiet, a flag of every command, was given: no progress line.
bool Quiet();

}  // namespace orvo::commands
