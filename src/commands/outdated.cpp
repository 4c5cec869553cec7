// The "outdated" and "update" commands: what orvo.lock pins compared with
// the cached catalog, and bringing it to the catalog's versions.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "install/service.hpp"
#include "json/json.hpp"
#include "lifecycle/outdated.hpp"
#include "lifecycle/pinned.hpp"
#include "lifecycle/update.hpp"
#include "process/process.hpp"
#include "ui/confirm.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

struct OutdatedOptions {
  bool json = false;
  bool exitCode = false;
  bool global = false;
  std::string dir;
};

// The dryRun field takes precedence over yes: runUpdate tests it first, so --dry-run together with
// --yes changes nothing.
struct UpdateOptions {
  bool dryRun = false;
  bool yes = false;
  bool force = false;
  bool global = false;
  std::string dir;
  std::string type;
};

// The hint when the cache is older than a day.
void noteStale(std::FILE* err, std::optional<std::chrono::seconds> age) {
  // Also guards the dereference below: the optional age is read only after IsStale has said yes.
  if (!lifecycle::IsStale(age)) return;
  fmt::print(err, "{}", lifecycle::StaleCatalogNote(*age));
  // The note goes to the error stream and the report to standard output, which are buffered apart.
  // Flushing here keeps the note ahead of what follows.
  std::fflush(err);
}

// Compares first, prints second and decides the exit status last, so the report is complete even
// when the command then ends with status 1.
Status runOutdated(const OutdatedOptions& opts, cli::Invocation& inv) {
  auto scope = lifecycle::ResolveScope(opts.global, opts.dir);
  if (!scope) return Fail(scope.error());
  auto report = lifecycle::CheckOutdated(Context::Background(), *scope);
  if (!report) return Fail(report.error());
  noteStale(inv.err, report->CatalogAge);
  if (opts.json) {
    // A document that could not be written fails the command, so that a script does not take
    // cut-off output for a full report.
    if (!json::PrintDocument(inv.out, lifecycle::OutdatedJSON(*report))) {
      return Fail("failed to write JSON output");
    }
  } else if (report->Rows.empty()) {
    fmt::print(inv.out, "Nothing is pinned in {}\n", lifecycle::ShownLockfile(*scope));
  } else {
    fmt::print(inv.out, "{}", lifecycle::FormatOutdatedTable(report->Rows));
  }
  // Outdated resources count as a failure only on request. With two of them and no --exit-code,
  // the command returns success; with the flag it asks for status 1.
  if (opts.exitCode && report->OutdatedCount() > 0) return Fail(NewExitRequest(1));
  return {};
}

// Plans, shows the plan, decides whether to go on, and applies it. The plan that ApplyUpdate
// receives is the one that was printed, so what the user confirms is what is carried out.
Status runUpdate(const UpdateOptions& opts, cli::Invocation& inv) {
  auto scope = lifecycle::ResolveScope(opts.global, opts.dir);
  if (!scope) return Fail(scope.error());
  const Context ctx = Context::Background();
  auto run = lifecycle::PlanUpdate(
      ctx, *scope, {.Names = inv.args, .Type = opts.type, .Force = opts.force});
  if (!run) return Fail(run.error());
  noteStale(inv.err, run->CatalogAge);
  fmt::print(inv.out, "{}", lifecycle::FormatPlan(*run));
  // Counts just the steps that would update something. A plan without any ends here after being
  // shown, so nobody is asked to confirm an empty change.
  if (run->Count(lifecycle::UpdateStep::Update) == 0) {
    fmt::print(inv.out, "Nothing to update\n");
    return {};
  }
  // Comes before the terminal check and the question, so a dry run works in a script without
  // --yes.
  if (opts.dryRun) {
    fmt::print(inv.out, "Dry run: nothing was changed\n");
    return {};
  }
  if (!opts.yes) {
    // Without a terminal there is no one to answer, so the command fails with advice instead of
    // reading an answer from a pipe. With --yes neither this test nor the question is reached.
    if (!process::StdinIsTerminal()) {
      return Fail("standard input is not a terminal: run with --yes to update without asking");
    }
    // Declining is a normal outcome and returns success, unlike the missing terminal above.
    if (!ui::Confirm(stdin, inv.out, "Proceed?")) {
      fmt::print(inv.out, "Nothing was changed\n");
      return {};
    }
  }
  // The downloader function is handed over without being called here, which leaves it to
  // ApplyUpdate to create one.
  auto outcomes = lifecycle::ApplyUpdate(ctx, *run, install::NewCatalogDownloader);
  // An error here concerns the run as a whole. A single resource that failed is instead an outcome
  // whose Updated is false, handled below.
  if (!outcomes) return Fail(outcomes.error());
  for (const auto& o : *outcomes) {
    fmt::print(inv.out, "{}", lifecycle::FormatOutcome(*scope, o));
    // Flushed before the warnings go to the other stream, so that on a terminal they appear under
    // the resource they belong to.
    std::fflush(inv.out);
    for (const auto& w : o.Warnings) fmt::print(inv.err, "{}\n", term::SanitizeLine(w));
  }
  fmt::print(inv.out, "{}", lifecycle::FormatSummary(*run, *outcomes));
  // A separate loop, so that one failure does not cut the report short. If one of three resources
  // was not updated, all three outcomes and the summary are printed before status 1 is requested.
  for (const auto& o : *outcomes) {
    if (!o.Updated) return Fail(NewExitRequest(1));
  }
  return {};
}

}  // namespace

// Each command has its own shared options object. The flags write into it through raw pointers and
// the run callback keeps it alive, so both must refer to the same object.
void RegisterOutdated(cli::Command& root) {
  auto o = std::make_shared<OutdatedOptions>();
  root.Add({
               .use = "outdated",
               .shortHelp = "Show pinned resources the catalog has newer versions of",
               .longHelp =
                   "Compare every resource pinned in orvo.lock with the cached catalog (no\n"
                   "request is made) and show its locked and catalog versions and its status:\n"
                   "up-to-date, outdated, not-in-catalog, or unknown when it cannot be compared\n"
                   "(pinned from a repository, or without a version). Run 'orvo catalog sync'\n"
                   "first to compare with the latest catalog.",
               .args = cli::NoArgs(),
               .run = [o](cli::Invocation& inv) { return runOutdated(*o, inv); },
           })
      .BoolFlag("json", "", &o->json, false, "Output as JSON")
      .BoolFlag("exit-code", "", &o->exitCode, false, "Exit with status 1 when anything is outdated")
      .BoolFlag("global", "", &o->global, false,
                "Check the resources installed in the home directory (~/.orvo/orvo.lock)")
      .StringFlag("dir", "", &o->dir, "", "Project directory (defaults to current directory)");

  auto u = std::make_shared<UpdateOptions>();
  root.Add({
               .use = "update [name...]",
               .shortHelp = "Update pinned resources to the catalog's versions",
               .longHelp =
                   "Bring the resources pinned in orvo.lock (all of them, or the ones named) to\n"
                   "the version the cached catalog offers. The plan is shown first and, on a\n"
                   "terminal, confirmed (without a terminal --yes is required). A resource with a\n"
                   "file changed by hand is kept unless --force. Each resource's new files are\n"
                   "fetched and verified before any is written; one that fails keeps its old\n"
                   "files and lock entry.",
               .args = cli::AnyArgs(),
               .run = [u](cli::Invocation& inv) { return runUpdate(*u, inv); },
           })
      .BoolFlag("dry-run", "", &u->dryRun, false, "Show the plan without changing anything")
      .BoolFlag("yes", "y", &u->yes, false, "Update without asking for confirmation")
      .BoolFlag("force", "", &u->force, false, "Replace files that were changed by hand")
      .BoolFlag("global", "", &u->global, false,
                "Update the resources installed in the home directory (~/.orvo/orvo.lock)")
      .StringFlag("dir", "", &u->dir, "", "Project directory (defaults to current directory)")
      .StringFlag("type", "", &u->type, "",
                  "Kind of the named resources when a name is pinned in several (skill, "
                  "command, rule or agent)")
      .Values("type", {"skill", "command", "rule", "agent"});
}

}  // namespace orvo::commands
