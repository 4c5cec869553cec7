#pragma once
// One registration function per command family; root.cpp lists them in the
// order their commands are added.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "types/catalog.hpp"

namespace orvo::commands {

void RegisterCatalog(cli::Command& root);
void RegisterSearch(cli::Command& root);
void RegisterInstall(cli::Command& root);
void RegisterLock(cli::Command& root);
void RegisterList(cli::Command& root);
void RegisterTui(cli::Command& root);
void RegisterPermissions(cli::Command& root);
void RegisterMCP(cli::Command& root);

// The result display of an install run: installed files listed, skipped
// files counted, failed files listed with their errors. Empty lists print
// nothing.
void displayInstallResults(std::FILE* out, const types::InstallResult& result);

// Installs resources of a catalog as `orvo install <names>` does (files from
// the catalog's GitHub repository, SHA-512 verified) into dir, prints the
// result display on out, and keeps an existing orvo.lock in dir up to date.
Status InstallCatalogResources(std::shared_ptr<const types::Catalog> catalog,
                               const std::vector<types::Resource>& resources,
                               const std::string& platform, const std::filesystem::path& dir,
                               bool force, std::FILE* out);

}  // namespace orvo::commands
