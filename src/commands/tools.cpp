// The "tools" family: list and run the maintainers' development tools.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "json/json.hpp"
#include "tools/runner.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

// Belongs to "tools list" alone; "tools run" has no flags of its own.
struct ToolsListOptions {
  bool json = false;
};

// "    name - description" lines, sorted by name.
std::string toolLines(std::vector<const tools::ToolInfo*> list) {
  // The vector was taken by value, so sorting reorders a copy of the pointers and leaves the
  // caller's list as it was.
  std::sort(list.begin(), list.end(),
            [](const auto* a, const auto* b) { return a->Name < b->Name; });
  std::string text;
  for (const auto* t : list) {
    // A tool "lint" described as "Check style" gives "    lint - Check style"; without a
    // description the dash is dropped too.
    text += fmt::format("    {}", term::SanitizeLine(t->Name));
    if (!t->Description.empty()) text += fmt::format(" - {}", term::SanitizeLine(t->Description));
    text += '\n';
  }
  return text;
}

// The JSON form keeps the order in which the runner listed the tools; the text form groups them
// and sorts each group by name.
Status runList(const ToolsListOptions& opts, cli::Invocation& inv) {
  // Finding the tools directory and listing it happen in one expression, so the temporary runner
  // lives just long enough for the call.
  auto found = tools::NewToolRunner(tools::FindToolsDir())->List(Context::Background());
  if (!found) return Fail(Wrap(found.error(), "failed to list tools"));

  std::string text;
  if (opts.json) {
    json::Writer w(text, 2);
    // An empty result is written as null, not as [], so a reader of the JSON has to accept both
    // null and an array.
    if (found->empty()) {
      w.Null();
    } else {
      w.BeginArray();
      for (const auto& t : *found) {
        w.BeginObject();
        w.Field("Name", t.Name);
        w.Field("Description", t.Description);
        w.Field("Type", t.Type);
        w.Field("Path", t.Path);
        w.EndObject();
      }
      w.EndArray();
    }
    json::PrintDocument(inv.out, text);
    return {};
  } else {
    // These point into *found, which must neither change nor go away until the text is built.
    std::vector<const tools::ToolInfo*> native, scripts;
    // A type other than kNative counts as a script, so a new kind of tool would appear under the
    // Node.js heading until it gets a list of its own.
    for (const auto& t : *found) (t.Type == tools::kNative ? native : scripts).push_back(&t);
    text = "\n  Available Tools:\n";
    // A group without tools loses its heading as well; with no tools, only "Available Tools:" is
    // printed.
    if (!native.empty()) text += "  Native Tools:\n" + toolLines(native) + "\n";
    if (!scripts.empty()) text += "  Node.js Tools:\n" + toolLines(scripts) + "\n";
  }
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

// Needs at least one argument, which MinimumNArgs(1) ensures at registration: without it, both
// begin() + 1 and inv.args[0] would reach past the end.
Status runTool(cli::Invocation& inv) {
  // The first argument names the tool and the rest are passed on in order: "run gen --out x" runs
  // "gen" with "--out" and "x".
  const std::vector<std::string> args(inv.args.begin() + 1, inv.args.end());
  // What the tool writes goes out before anything of ours.
  std::fflush(inv.out);
  // The runner's status is returned as it is, with no text added to its errors.
  return tools::NewToolRunner(tools::FindToolsDir())->Run(Context::Background(), inv.args[0], args);
}

}  // namespace

void RegisterTools(cli::Command& root) {
  // Captured by the callback of "list", which keeps the flag's target alive.
  auto list = std::make_shared<ToolsListOptions>();
  auto& group = root.Add({
      .use = "tools",
      .shortHelp = "Manage and run development tools",
      .longHelp = "Manage and run development tools for the Selvane Platform.\n\n"
                   "Tools can be native tools or Node.js tools (executed via bridge).\n"
                   "Use 'tools list' to see all available tools.",
  });
  group
      .Add({
          .use = "list",
          .shortHelp = "List all available tools",
          .run = [list](cli::Invocation& inv) { return runList(*list, inv); },
      })
      .BoolFlag("json", "", &list->json, false, "Output as JSON");
  group.Add({
      .use = "run <tool-name> [args...]",
      .shortHelp = "Run a tool",
      .longHelp = "Run a tool by name. Tool name can be a simple name (e.g., "
                   "'generate-project-config')\n"
                   "or a path (e.g., 'generator/agents-md-generator').\n\n"
                   "Examples:\n"
                   "  orvo tools run generate-project-config --out ./project-config.json\n"
                   "  orvo tools run generator/agents-md-generator --target ./src",
      .args = cli::MinimumNArgs(1),
      .run = runTool,
      // Options after the tool's name are the tool's.
      .flagsBeforeArgsOnly = true,
  });
}

}  // namespace orvo::commands
