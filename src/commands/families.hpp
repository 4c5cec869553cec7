#pragma once
// One registration function per command family; root.cpp lists them in the
// order their commands are added.

#include <cstdio>

#include "cli/command.hpp"
#include "types/catalog.hpp"

namespace orvo::commands {

void RegisterCatalog(cli::Command& root);
void RegisterSearch(cli::Command& root);
void RegisterInstall(cli::Command& root);
void RegisterLock(cli::Command& root);
void RegisterList(cli::Command& root);
void RegisterTui(cli::Command& root);

// The result display of an install run: installed files listed, skipped
// files counted, failed files listed with their errors. Empty lists print
// nothing.
void printInstallResult(std::FILE* out, const types::InstallResult& result);

}  // namespace orvo::commands
