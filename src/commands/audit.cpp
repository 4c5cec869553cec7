// The "audit" command: what is wrong with a project's existing AI setup.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <cctype>

#include "audit/audit.hpp"
#include "catalog/loader.hpp"
#include "json/json.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

// Filled by flag parsing before runAudit reads it.
struct AuditOptions {
  bool json = false;
  std::string catalog;
};

// Matches the lower-case severity exactly. Any other value gets plain indentation, so an issue of
// an unknown severity is still listed. U+FE0F after the warning and info signs asks for their
// emoji form.
std::string_view marker(std::string_view severity) {
  if (severity == "error") return "  \u274C ";
  if (severity == "warning") return "  \u26A0\uFE0F  ";
  if (severity == "info") return "  \u2139\uFE0F  ";
  return "  ";
}

std::string upper(std::string_view s) {
  std::string out(s);
  // As with std::tolower, the argument must be representable as unsigned char, so a plain negative
  // char may not be passed.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A failed write becomes an error, which Execute reports with exit status 1.
Status outputAuditJSON(const audit::AuditResult& result, std::FILE* out) {
  std::string text;
  json::Writer w(text, 2);
  audit::WriteAuditResult(w, result);
  if (!json::PrintDocument(out, text)) {
    return Fail("failed to write JSON output");
  }
  return {};
}

// Collects the whole report in one string and writes it once. Project path, issue type, name,
// message and file path come from the audit result and pass through SanitizeLine, so a new field
// of that kind should do the same.
void outputAuditText(const audit::AuditResult& result, std::FILE* out) {
  const audit::AuditStats& s = result.Stats;
  std::string text = "\U0001F50D AI Setup Audit Results\n";
  text += std::string(51, '=') + "\n";
  text += fmt::format("\nProject: {}\n\n", term::SanitizeLine(result.ProjectPath));
  text += "\U0001F4CA Statistics:\n";
  text += fmt::format("  Skills:   {}\n  Commands: {}\n  Agents:   {}\n  Rules:    {}\n"
                      "  Hooks:    {}\n\n",
                      s.Skills, s.Commands, s.Agents, s.Rules, s.Hooks);
  text += "\u26A0\uFE0F  Issues:\n";
  text += fmt::format("  Errors:   {}\n  Warnings: {}\n  Info:     {}\n\n", s.Errors, s.Warnings,
                      s.Info);
  if (result.Issues.empty()) {
    text += "\u2705 No issues found! Your AI setup looks good.\n";
  } else {
    text += "\U0001F4CB Detailed Issues:\n\n";
    // Points into result.Issues, which does not change during the loop, so no severity has to be
    // copied. Null marks the first issue, which always gets a heading.
    const std::string* previous = nullptr;
    for (const audit::Issue& issue : result.Issues) {
      // A heading is printed whenever the severity differs from the issue before, so grouping
      // depends on the order of the list: error, error, warning gives two headings, while error,
      // warning, error gives three.
      if (previous == nullptr || *previous != issue.Severity) {
        text += fmt::format("\n{}:\n", term::SanitizeLine(upper(issue.Severity)));
      }
      // Must follow the comparison above; set earlier, it would make each issue equal to itself
      // and no further heading would appear.
      previous = &issue.Severity;
      text += fmt::format("{}[{}] {}\n", marker(issue.Severity), term::SanitizeLine(issue.Type),
                          term::SanitizeLine(issue.Name));
      text += fmt::format("     {}\n", term::SanitizeLine(issue.Message));
      if (!issue.FilePath.empty()) text += fmt::format("     File: {}\n", term::SanitizeLine(issue.FilePath));
      text += "\n";
    }
  }
  std::fwrite(text.data(), 1, text.size(), out);
}

// Runs the audit in three steps: an optional catalog load, the audit itself, then one of the two
// output forms. A failure in either of the first two ends the command before any report is
// written, and Wrap adds which step it was.
Status runAudit(const AuditOptions& opts, cli::Invocation& inv) {
  const std::string project = inv.args.empty() ? "." : inv.args.front();

  // Declared outside the if because AuditProject receives a pointer to its content; inside the
  // block it would be gone by then. Left empty, it is passed on as null.
  std::optional<types::Catalog> catalog;
  if (!opts.catalog.empty()) {
    auto loaded = catalog::NewLoader()->Load(Context::Background(), {});
    if (!loaded) return Fail(Wrap(loaded.error(), "failed to load catalog"));
    catalog = std::move(*loaded);
  }

  auto result = audit::NewAuditor()->AuditProject(Context::Background(), project,
                                                  catalog ? &*catalog : nullptr);
  if (!result) return Fail(Wrap(result.error(), "audit failed"));

  // The issues found do not affect the result: once the report is written the handler succeeds, so
  // Execute returns 0 even when the audit lists errors. A script has to read the output to tell.
  if (opts.json) return outputAuditJSON(*result, inv.out);
  outputAuditText(*result, inv.out);
  return {};
}

}  // namespace

void RegisterAudit(cli::Command& root) {
  // The handler's captured copy of the shared_ptr keeps the options alive; the two flags hold only
  // raw pointers into them.
  auto opts = std::make_shared<AuditOptions>();
  root.Add({
               .use = "audit [project-path]",
               .shortHelp = "Audit an existing AI setup for issues",
               .longHelp =
                   "Perform static analysis on an existing .cursor/ or .claude/ AI setup to detect\n"
                   "configuration issues, duplicates, stale installs, and other quality problems.\n"
                   "\n"
                   "The audit command checks for:\n"
                   "- Duplicate names across resource types\n"
                   "- Orphaned references (skill sets referring to non-existent skills)\n"
                   "- Stale installs (items installed locally but not found in catalog)\n"
                   "- Semantic overlap between resources (high similarity)\n"
                   "- Format issues (missing frontmatter, empty files, invalid format)\n"
                   "- Rules without globs (rules that may never be applied)\n"
                   "\n"
                   "Examples:\n"
                   "  # Audit current directory\n"
                   "  orvo audit\n\n"
                   "  # Audit a specific project\n"
                   "  orvo audit /path/to/project\n\n"
                   "  # Output audit results as JSON\n"
                   "  orvo audit --json\n\n"
                   "  # Audit with catalog validation\n"
                   "  orvo audit --catalog https://example.com/catalog.json",
               .args = cli::AnyArgs(),
               .run = [opts](cli::Invocation& inv) { return runAudit(*opts, inv); },
           })
      .BoolFlag("json", "", &opts->json, false, "Output audit results as JSON")
      .StringFlag("catalog", "", &opts->catalog, "", "Catalog URL or path for validation (optional)");
}

}  // namespace orvo::commands
