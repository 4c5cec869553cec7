// The "lock" family: verify and update orvo.lock in the working directory,
// and check the installed files against it.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "catalog/loader.hpp"
#include "json/json.hpp"
#include "lifecycle/drift.hpp"
#include "lifecycle/sarif.hpp"
#include "lockfile/lockfile.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"
#include "version/history.hpp"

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

struct LockCheckOptions {
  bool json = false;
  std::string sarif;
  bool global = false;
  std::string dir;
};

std::string counted(std::size_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

void printCheck(const lifecycle::Scope& scope, const lifecycle::DriftReport& report,
                std::FILE* out) {
  const std::string lock =
      scope.Shown + scope.LockPath().lexically_relative(scope.Base).generic_string();
  std::string text;
  for (const auto& d : report.Drifted) {
    text += fmt::format("  \u2717 {} {}: {}{} {}", lifecycle::TypeOfKind(d.Kind),
                        term::SanitizeLine(d.Name), scope.Shown, term::SanitizeLine(d.Path),
                        lifecycle::DriftStateName(d.State));
    if (!d.Detail.empty()) text += fmt::format(" ({})", term::SanitizeLine(d.Detail));
    text += "\n";
  }
  for (const auto& u : report.Unchecked) {
    text += fmt::format("  - {} {}: {}{} unchecked (no digest pinned)\n",
                        lifecycle::TypeOfKind(u.Kind), term::SanitizeLine(u.Name), scope.Shown,
                        term::SanitizeLine(u.Path));
  }
  if (!text.empty()) text += "\n";
  if (report.Clean()) {
    text += fmt::format("\u2713 No drift from {}: {} checked\n", lock,
                        counted(report.Intact, "file"));
  } else {
    std::vector<std::string> parts;
    for (auto s : lifecycle::kDriftStates) {
      if (const auto n = report.Count(s); n > 0) {
        parts.push_back(fmt::format("{} {}", n, lifecycle::DriftStateName(s)));
      }
    }
    text += fmt::format("\u2717 {} drifted from {}: {}\n",
                        counted(report.Drifted.size(), "file"), lock, fmt::join(parts, ", "));
  }
  if (!report.Unchecked.empty()) {
    text += fmt::format("{} not checked: no digest pinned\n",
                        counted(report.Unchecked.size(), "file"));
  }
  std::fwrite(text.data(), 1, text.size(), out);
}

Status runLockCheck(const LockCheckOptions& opts, cli::Invocation& inv) {
  auto scope = lifecycle::ResolveScope(opts.global, opts.dir);
  if (!scope) return Fail(scope.error());
  auto manager = lockfile::NewManager();
  auto report = lifecycle::CheckLock(Context::Background(), *manager, *scope);
  if (!report) return Fail(Wrap(report.error(), "lock check failed"));

  if (!opts.sarif.empty()) {
    auto written = lifecycle::WriteSarif(opts.sarif, *scope, *report,
                                         {.Version = version::kVersion, .InformationUri = {}});
    if (!written) return Fail(written.error());
  }
  if (opts.json) {
    std::string doc;
    json::Writer w(doc, 2);
    w.BeginObject();
    lifecycle::WriteDriftReport(w, *scope, *report);
    w.EndObject();
    if (!json::PrintDocument(inv.out, doc)) return Fail("failed to write JSON output");
  } else {
    printCheck(*scope, *report, inv.out);
  }
  if (!report->Clean()) return Fail(NewExitRequest(1));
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
  auto check = std::make_shared<LockCheckOptions>();
  group
      .Add({
          .use = "check",
          .shortHelp = "Check installed files against the lockfile",
          .longHelp =
              "Compare the files on disk with the digests pinned in orvo.lock and report\n"
              "each file that drifted:\n"
              "- modified: its content differs from the pinned digest\n"
              "- missing: it is pinned but not there\n"
              "- extra: it lies in a folder an installed skill owns but is not pinned\n"
              "- unreadable: it cannot be checked (a link, a named pipe, no permission)\n"
              "\n"
              "Nothing is changed. Exits with status 1 when a file drifted.\n"
              "--sarif also writes the report as a SARIF 2.1.0 log, for code scanning.\n"
              "\n"
              "Examples:\n"
              "  orvo lock check\n"
              "  orvo lock check --json\n"
              "  orvo lock check --sarif orvo-lock.sarif",
          .args = cli::NoArgs(),
          .run = [check](cli::Invocation& inv) { return runLockCheck(*check, inv); },
      })
      .BoolFlag("json", "", &check->json, false, "Output the report as JSON")
      .StringFlag("sarif", "", &check->sarif, "", "Also write the report as a SARIF 2.1.0 log to this file")
      .BoolFlag("global", "", &check->global, false, "Check the home directory's installs (~/.orvo/orvo.lock)")
      .StringFlag("dir", "", &check->dir, "", "Project directory (default: current directory)");
}

}  // namespace orvo::commands
