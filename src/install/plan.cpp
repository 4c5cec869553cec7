/*
 * Sorts install arguments into repositories and plain names without touching the network or disk.
 * PlanInstall picks a parser by prefix, and each parser cuts at "@" first and then at "/". A
 * failed parse ends the run's plan for a prefixed argument, but turns an unprefixed one into a
 * name.
 */
#include "install/plan.hpp"

namespace orvo::install {

namespace {

// Returns at least one piece even for empty text, so callers may read the first piece unchecked.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto pos = s.find(sep);
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    s.remove_prefix(pos + 1);
  }
}

}  // namespace

Result<PlatformRepo> parsePlatformRepo(std::string_view arg, const std::string& branch) {
  if (arg.starts_with("platform:")) arg.remove_prefix(9);
  auto pieces = split(arg, '@');
  // Only the part before "@" is split at slashes, so a version may contain them:
  // "org/repo@feature/x" still has a two-part path.
  auto path = split(pieces[0], '/');
  if (path.size() != 2) {
    return Fail(
        "invalid format: expected 'platform:org/repo' or 'org/repo' or 'platform:org/repo@version'",
        ErrorKind::Usage);
  }
  PlatformRepo p{std::string(path[0]), std::string(path[1]), {}};
  // The branch given for the whole run wins over the argument's own "@version"; with neither,
  // Version stays empty.
  if (!branch.empty()) {
    p.Version = branch;
  } else if (pieces.size() > 1) {
    p.Version = pieces[1];
  }
  return p;
}

Result<GitHubRepo> parseGitHubRepo(std::string_view arg, const std::string& branch) {
  if (!arg.starts_with("github:")) return Fail("must start with 'github:'", ErrorKind::Usage);
  arg.remove_prefix(7);
  auto pieces = split(arg, '@');
  auto path = split(pieces[0], '/');
  if (path.size() != 2) {
    return Fail("invalid format: expected 'github:owner/repo' or 'github:owner/repo@version'",
                ErrorKind::Usage);
  }
  GitHubRepo g{std::string(path[0]), std::string(path[1]), "main"};
  if (!branch.empty()) {
    g.Branch = branch;
  } else if (pieces.size() > 1) {
    g.Branch = pieces[1];
  }
  return g;
}

Result<InstallPlan> PlanInstall(const std::vector<std::string>& args, const std::string& branch) {
  InstallPlan plan;
  for (const std::string& arg : args) {
    if (arg.starts_with("platform:")) {
      auto p = parsePlatformRepo(arg, branch);
      if (!p) return Fail(Wrap(p.error(), "invalid platform repository format"));
      plan.PlatformRepos.push_back(std::move(*p));
    } else if (arg.starts_with("github:")) {
      auto g = parseGitHubRepo(arg, branch);
      if (!g) return Fail(Wrap(g.error(), "invalid GitHub repository format"));
      plan.GitHubRepos.push_back(std::move(*g));
    } else if (arg.find('/') != std::string::npos && arg.find(':') == std::string::npos) {
      // The prefix is added only to reuse the parser. "a/b/c" has three path parts, fails to parse
      // and is kept as a catalog name, its error dropped.
      if (auto p = parsePlatformRepo("platform:" + arg, branch)) {
        plan.PlatformRepos.push_back(std::move(*p));
      } else {
        plan.Names.push_back(arg);
      }
    } else {
      plan.Names.push_back(arg);
    }
  }
  return plan;
}

}  // namespace orvo::install
