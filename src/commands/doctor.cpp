// The "doctor" command: what each coding assistant will load from the project
// and the user's home directory, and what keeps it from loading the rest.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "doctor/doctor.hpp"
#include "envconfig/envconfig.hpp"
#include "json/json.hpp"
#include "util/dir.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

struct DoctorOptions {
  std::string dir;
  bool json = false;
};

// Skill names shown on an assistant's line; the JSON form has them all.
constexpr std::size_t kShownSkills = 10;

std::string counted(std::size_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::string assistantLine(const doctor::AssistantReport& a) {
  std::vector<std::string> parts;
  if (!a.SkillsDir.empty()) {
    std::string skills =
        fmt::format("{} in {}", counted(a.Skills.size(), "skill"), term::SanitizeLine(a.SkillsDir));
    if (!a.Skills.empty()) {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < a.Skills.size() && i < kShownSkills; ++i) {
        names.push_back(term::SanitizeLine(a.Skills[i]));
      }
      if (a.Skills.size() > kShownSkills) {
        names.push_back(fmt::format("and {} more", a.Skills.size() - kShownSkills));
      }
      skills += fmt::format(" ({})", fmt::join(names, ", "));
    }
    parts.push_back(std::move(skills));
  }
  if (!a.Tree.empty()) {
    parts.push_back(fmt::format("{}, {}, {}, {} in {}", counted(static_cast<std::size_t>(a.Commands), "command"),
                                counted(static_cast<std::size_t>(a.Rules), "rule"),
                                counted(static_cast<std::size_t>(a.Agents), "agent"),
                                counted(static_cast<std::size_t>(a.Hooks), "hook"),
                                term::SanitizeLine(a.Tree)));
  }
  for (const doctor::MCPFileReport& m : a.MCP) {
    parts.push_back(fmt::format("{} in {}", counted(m.Servers.size(), "MCP server"),
                                term::SanitizeLine(m.File)));
  }
  if (parts.empty()) parts.emplace_back("nothing readable");
  return fmt::format("  {}: {}\n", fmt::join(a.Assistants, ", "), fmt::join(parts, "; "));
}

void printText(const doctor::Report& report, std::FILE* out) {
  std::string text;
  for (const doctor::ScopeReport& s : report.Scopes) {
    if (!text.empty()) text += "\n";
    text += fmt::format("{}: {}\n", s.Scope == "user" ? "User directory" : "Project",
                        term::SanitizeLine(s.Dir));
    if (s.Assistants.empty()) text += "  No assistant found\n";
    for (const doctor::AssistantReport& a : s.Assistants) {
      text += assistantLine(a);
      for (const doctor::Problem& p : a.Problems) {
        text += fmt::format("    \u2717 {}\n", term::SanitizeLine(p.Message));
      }
    }
    for (const doctor::Problem& p : s.Problems) {
      text += fmt::format("  \u2717 {}\n", term::SanitizeLine(p.Message));
    }
  }
  const int problems = report.ProblemCount();
  text += "\n";
  text += problems == 0 ? std::string("\u2713 No problems found\n")
                        : fmt::format("\u2717 {} found\n",
                                      counted(static_cast<std::size_t>(problems), "problem"));
  std::fwrite(text.data(), 1, text.size(), out);
}

Status runDoctor(const DoctorOptions& opts, cli::Invocation& inv) {
  doctor::Options options;
  if (!opts.dir.empty()) {
    options.Project = opts.dir;
    if (!fs::IsDir(options.Project)) {
      return Fail(fmt::format("project directory not found: {}", opts.dir), ErrorKind::NotFound);
    }
  } else {
    auto cwd = fs::CurrentDir();
    if (!cwd) return Fail(Wrap(cwd.error(), "failed to get current directory"));
    options.Project = std::move(*cwd);
  }
  options.Home = envconfig::HomeDir();

  auto report = doctor::NewDoctor()->Examine(Context::Background(), options);
  if (!report) return Fail(Wrap(report.error(), "doctor failed"));

  if (opts.json) {
    std::string text;
    json::Writer w(text, 2);
    doctor::WriteReport(w, *report);
    if (!json::PrintDocument(inv.out, text)) return Fail("failed to write JSON output");
  } else {
    printText(*report, inv.out);
  }
  if (report->ProblemCount() > 0) return Fail(NewExitRequest(1));
  return {};
}

}  // namespace

void RegisterDoctor(cli::Command& root) {
  auto opts = std::make_shared<DoctorOptions>();
  root.Add({
               .use = "doctor",
               .shortHelp = "Check what each coding assistant will load",
               .longHelp =
                   "Check, for the project and for your home directory, what each coding\n"
                   "assistant found there will load, and what keeps it from loading the rest:\n"
                   "- installed skills it cannot discover (a category folder without an alias,\n"
                   "  a broken link, a SKILL.md without name or description)\n"
                   "- MCP servers in one assistant's configuration but not another's\n"
                   "- files orvo installed that changed since (digests in orvo.lock)\n"
                   "\n"
                   "Nothing is written. Exits with status 1 when a problem is found.\n"
                   "\n"
                   "Examples:\n"
                   "  orvo doctor\n"
                   "  orvo doctor --dir path/to/project --json",
               .args = cli::NoArgs(),
               .run = [opts](cli::Invocation& inv) { return runDoctor(*opts, inv); },
           })
      .StringFlag("dir", "", &opts->dir, "", "Project directory (default: current directory)")
      .BoolFlag("json", "", &opts->json, false, "Output the report as JSON");
}

}  // namespace orvo::commands
