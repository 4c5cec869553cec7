// The "suggest" command: asks the user's local LLM tool which catalog
// resources fit the project, and prints its recommendations.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "analyzer/analyzer.hpp"
#include "catalog/loader.hpp"
#include "json/json.hpp"
#include "llm/client.hpp"
#include "suggest/suggest.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

// Filled by the flags when the command line is parsed, then read by runSuggest.
struct SuggestOptions {
  bool json = false;
  std::string catalog;  // accepted, not used: the catalog is always the cached one
};

// Works on the text of the path: links are not resolved and the directory need not exist. It fails
// only when a relative path needs the working directory and that cannot be found.
Result<std::string> absoluteProjectPath(const std::string& path) {
  std::filesystem::path p(path);
  if (!p.is_absolute()) {
    auto cwd = fs::CurrentDir();
    if (!cwd) return Fail(cwd.error());
    p = *cwd / p;
  }
  // Normalizing can leave a final slash, which the loop removes: "." in /work/app is joined to
  // "/work/app/.", normalized to "/work/app/" and returned as "/work/app". The size check keeps
  // the root "/" from becoming empty.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Puts the analyzer's summary beside the suggestion in one object, so a reader of the JSON also
// sees what the advice was based on. The text output leaves the summary out.
Status outputSuggestionsJSON(const analyzer::ProjectSummary& summary,
                             const suggest::Suggestion& suggestion, std::FILE* out) {
  std::string text;
  json::Writer w(text, 2);
  w.BeginObject();
  w.Key("projectSummary");
  analyzer::WriteSummary(w, summary);
  w.Key("suggestion");
  suggest::WriteSuggestion(w, suggestion);
  w.EndObject();
  // A failed write is reported as an Io error, so a script does not take a cut-off document for
  // success. errno is read at once, before another call can change it.
  if (!json::PrintDocument(out, text)) {
    return Fail(fmt::format("failed to write output: {}", std::strerror(errno)), ErrorKind::Io);
  }
  return {};
}

// Collects the whole text first and writes it in one call.
void outputSuggestionsText(const suggest::Suggestion& s, std::FILE* out) {
  std::string text = "\U0001F916 AI-Powered Setup Suggestions\n";
  text += std::string(51, '=');
  text += "\n\n";
  // The reasoning is printed as a block of its own and goes through Sanitize; the names further
  // down each fill one bullet and go through SanitizeLine.
  if (!s.Reasoning.empty()) {
    text += fmt::format("Reasoning:\n{}\n\n", term::Sanitize(s.Reasoning));
  }
  // The order here is the order on screen. The table points at the vectors in the suggestion
  // instead of copying them, so it must not outlive that suggestion.
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"\U0001F4E6 Recommended Sets:", &s.Sets},
      {"\U0001F6E0\uFE0F  Recommended Skills:", &s.Skills},
      {"\u2328\uFE0F  Recommended Commands:", &s.Commands},
      {"\U0001F916 Recommended Agents:", &s.Agents},
      {"\U0001F4CB Recommended Rules:", &s.Rules},
      {"\U0001FA9D Recommended Hooks:", &s.Hooks},
  };
  // Stays false when the six lists are all empty, which brings up the closing message even if some
  // reasoning was printed.
  bool any = false;
  for (const auto& [header, names] : lists) {
    if (names->empty()) continue;
    any = true;
    text += header;
    text += '\n';
    for (const std::string& name : *names) text += fmt::format("  \u2022 {}\n", term::SanitizeLine(name));
    text += '\n';
  }
  if (!any) text += "No specific recommendations at this time.\nYour project setup looks good!\n";
  std::fwrite(text.data(), 1, text.size(), out);
}

// The cheap steps come first: a bad path or a catalog that does not load ends the command before
// the suggester is started.
Status runSuggest(const SuggestOptions& opts, cli::Invocation& inv) {
  // Without an argument the current directory is the project.
  auto project = absoluteProjectPath(inv.args.empty() ? "." : inv.args.front());
  if (!project) return Fail(Wrap(project.error(), "failed to resolve project path"));

  const auto ctx = Context::Background();
  auto loaded = catalog::NewLoader()->Load(ctx, {});
  if (!loaded) return Fail(Wrap(loaded.error(), "failed to load catalog"));

  // The status lines go to the same stream as the result, so with --json they are left out to keep
  // the output one parsable document.
  if (!opts.json) {
    const bool api = loaded->Meta.Source == "api";
    std::string status =
        fmt::format("\U0001F4DA Using {}\n", api ? "plan-aware catalog" : "public catalog");
    // The note appears only for a catalog from the API that names no single repository.
    if (api && loaded->Meta.Repo.empty()) {
      status += "   (includes resources from accessible repositories)\n";
    }
    status += '\n';
    std::fwrite(status.data(), 1, status.size(), inv.out);
    // Flushed so the user sees which catalog is in use while the suggester works, not only once it
    // has finished.
    std::fflush(inv.out);
  }

  // Hints are sent to the error stream, which keeps them out of the JSON on the output stream.
  auto suggester = suggest::NewSuggester(analyzer::NewAnalyzer(), llm::NewClient(),
                                         {.hints = inv.err});
  analyzer::ProjectSummary summary;
  // SuggestSetup also fills in summary, which only the JSON output reads. The catalog is passed by
  // pointer, so loaded has to stay in scope during the call.
  auto suggestion = suggester->SuggestSetup(ctx, *project, &*loaded, summary);
  if (!suggestion) return Fail(Wrap(suggestion.error(), "failed to generate suggestions"));

  if (opts.json) return outputSuggestionsJSON(summary, *suggestion, inv.out);
  outputSuggestionsText(*suggestion, inv.out);
  return {};
}

}  // namespace

void RegisterSuggest(cli::Command& root) {
  // Shared with the run callback, because the flags below keep pointers to its members after this
  // function has returned.
  auto opts = std::make_shared<SuggestOptions>();
  root.Add({
               .use = "suggest [project-path]",
               .shortHelp = "Generate AI-powered setup suggestions for a project",
               .longHelp =
                   "Analyze a project's technology stack and structure to generate personalized\n"
                   "recommendations for skills, commands, agents, rules, and hooks from the "
                   "catalog.\n"
                   "\n"
                   "The suggest command uses LLM-powered analysis to understand your project and\n"
                   "recommend the most relevant resources. It considers:\n"
                   "- Your project's technology stack (frameworks, libraries, tools)\n"
                   "- Existing AI setup (what's already installed)\n"
                   "- Project structure and dependencies\n"
                   "\n"
                   "Examples:\n"
                   "  # Suggest resources for current directory\n"
                   "  orvo suggest\n"
                   "\n"
                   "  # Suggest resources for a specific project\n"
                   "  orvo suggest /path/to/project\n"
                   "\n"
                   "  # Output suggestions as JSON\n"
                   "  orvo suggest --json",
               .args = cli::AnyArgs(),
               .run = [opts](cli::Invocation& inv) { return runSuggest(*opts, inv); },
           })
      .BoolFlag("json", "", &opts->json, false, "Output suggestions as JSON")
      .StringFlag("catalog", "", &opts->catalog, "",
                  "Catalog URL or path (defaults to default catalog)");
}

}  // namespace orvo::commands
