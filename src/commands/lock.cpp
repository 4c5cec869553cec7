// The "lock" family: verify and update orvo.lock in the working directory.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "catalog/loader.hpp"
#include "lockfile/lockfile.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

// The working directory and the cached catalog, which both commands need.
struct LockInputs {
  std::filesystem::path dir;
  types::Catalog catalog;
};

// What of the catalog a command reads is narrowed by opts; the catalog must
// load all the same.
Result<LockInputs> loadInputs(const Context& ctx, catalog::LoadOptions opts) {
  auto dir = fs::CurrentDir();
  if (!dir) return Fail(dir.error());
  auto catalog = catalog::NewLoader()->Load(ctx, opts);
  if (!catalog) return Fail(Wrap(catalog.error(), "failed to load catalog"));
  return LockInputs{std::move(*dir), std::move(*catalog)};
}

// The names a lockfile pins; the catalog records of other names play no part
// in its verification.
std::vector<std::string> pinnedNames(const lockfile::Lockfile& locked) {
  std::vector<std::string> names;
  for (const auto& k : lockfile::kLockedKinds) {
    for (const auto& e : locked.Resources.*k.lockedList) names.push_back(e.Name);
  }
  return names;
}

Status runLockVerify(cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto dir = fs::CurrentDir();
  if (!dir) return Fail(dir.error());
  // Read once: the names it pins narrow the catalog that is read, and its
  // entries are what is verified. A catalog that cannot be read is reported
  // before a lockfile that cannot.
  auto locked = lockfile::NewManager()->LoadLockfile(ctx, *dir);
  catalog::LoadOptions opts;
  if (locked && *locked) opts.Names = pinnedNames(**locked);
  auto catalog = catalog::NewLoader()->Load(ctx, opts);
  if (!catalog) return Fail(Wrap(catalog.error(), "failed to load catalog"));
  if (!locked) return Fail(Wrap(locked.error(), "failed to verify lockfile"));
  const auto result = lockfile::Verify(*locked, *catalog);

  std::FILE* out = inv.out;
  if (!result.Error.empty()) {
    fmt::print(out, "  Error: {}\n", result.Error);
    return {};
  }
  if (result.Valid) {
    fmt::print(out, "  \u2713 Lockfile verification passed\n");
    fmt::print(out, "  Matches: {}\n", result.Matches.size());
    return {};
  }
  fmt::print(out, "  \u2717 Lockfile verification failed\n");
  fmt::print(out, "  Matches: {}\n", result.Matches.size());
  fmt::print(out, "  Mismatches: {}\n", result.Mismatches.size());
  for (const auto& m : result.Mismatches) {
    fmt::print(out, "\n  Resource: {} ({})\n", term::SanitizeLine(m.Name), m.Type);
    fmt::print(out, "    Issue: {}\n", m.Issue);
    if (!m.Locked.empty()) fmt::print(out, "    Locked version: {}\n", term::SanitizeLine(m.Locked));
    if (!m.Catalog.empty()) {
      fmt::print(out, "    Catalog version: {}\n", term::SanitizeLine(m.Catalog));
    }
    if (!m.Files.empty()) {
      fmt::print(out, "    Files with mismatches:\n");
      for (const auto& f : m.Files) fmt::print(out, "      - {}\n", term::SanitizeLine(f));
    }
  }
  return {};
}

Status runLockUpdate(cli::Invocation& inv) {
  auto ctx = Context::Background();
  // An update without installs pins nothing new: no record is read.
  auto in = loadInputs(ctx, {.Lists = 0});
  if (!in) return Fail(in.error());
  auto saved = lockfile::NewManager()->UpdateLockfile(ctx, in->dir, {}, in->catalog,
                                                      "selvane-platform/platform");
  if (!saved) return Fail(Wrap(saved.error(), "failed to update lockfile"));

  std::FILE* out = inv.out;
  fmt::print(out, "  \u2713 Lockfile updated successfully\n");
  fmt::print(out, "  Generated: {}\n", saved->Generated);
  fmt::print(out, "  Skills: {}\n", saved->Resources.Skills.size());
  fmt::print(out, "  Commands: {}\n", saved->Resources.Commands.size());
  fmt::print(out, "  Rules: {}\n", saved->Resources.Rules.size());
  fmt::print(out, "  Agents: {}\n", saved->Resources.Agents.size());
  return {};
}

}  // namespace

void RegisterLock(cli::Command& root) {
  auto& group = root.Add({
      .use = "lock",
      .shortHelp = "Manage lockfile for deterministic installs",
      .longHelp = "Manage the orvo.lock file for deterministic installations",
  });
  group.Add({
      .use = "verify",
      .shortHelp = "Verify installed resources match lockfile",
      .longHelp = "Verify that installed resources match the lockfile",
      .args = cli::AnyArgs(),
      .run = runLockVerify,
  });
  group.Add({
      .use = "update",
      .shortHelp = "Update lockfile with current installs",
      .longHelp = "Update the lockfile with currently installed resources",
      .args = cli::AnyArgs(),
      .run = runLockUpdate,
  });
}

}  // namespace orvo::commands
