#pragma once
// What one `orvo install` run is asked to install: its arguments classified
// as platform repositories, GitHub repositories and catalog names before
// anything runs.

#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::install {

// Every resource of a platform repository, at a version ("" for the latest).
struct PlatformRepo {
  std::string Org;
  std::string Repo;
  std::string Version;
};

// Every resource of a GitHub repository's catalog.json on a branch.
struct GitHubRepo {
  std::string Owner;
  std::string Repo;
  std::string Branch;
};

// The arguments of a run by form, each group in argument order.
struct InstallPlan {
  std::vector<PlatformRepo> PlatformRepos;
  std::vector<GitHubRepo> GitHubRepos;
  std::vector<std::string> Names;  // catalog resource names
};

// Classifies every argument: "platform:org/repo[@version]", "github:owner/
// repo[@branch]", "org/repo[@version]" without a colon (a platform repository
// when it parses as one), anything else a catalog name. A non-empty branch
// replaces the version or branch of every repository argument. Fails on the
// first "platform:" or "github:" argument that does not parse.
Result<InstallPlan> PlanInstall(const std::vector<std::string>& args, const std::string& branch);

// "platform:org/repo[@version]" (the prefix optional) as a repository.
Result<PlatformRepo> parsePlatformRepo(std::string_view arg, const std::string& branch);
// "github:owner/repo[@branch]" as a repository; the branch defaults to "main".
Result<GitHubRepo> parseGitHubRepo(std::string_view arg, const std::string& branch);

}  // namespace orvo::install
