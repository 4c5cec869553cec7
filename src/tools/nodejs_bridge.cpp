/*
 * Turns tool names into .js scripts below one directory and back, and runs them with node.
 * FindTool maps a name to a file, and Run goes through it first, so a name refused there starts no
 * process. List works the other way, walking the directory and cutting names out of the paths it
 * meets. Both read a script's source for its description on every call; the directory path is the
 * only state kept.
 */
#include "tools/nodejs_bridge.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "process/process.hpp"
#include "tools/walk.hpp"
#include "util/below.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace orvo::tools {

namespace {

namespace stdfs = std::filesystem;

// Modules the tools share among themselves; never tools of their own.
constexpr std::string_view kInternalModules[] = {"extract-dependencies", "manifest-loader"};

std::string_view trim(std::string_view s) { return text::Trim(s, " \t\n\r\v\f"); }

// Calls fn on each line of text until it returns true; gives that line.
template <typename Fn>
std::optional<std::string> firstLine(std::string_view text, Fn fn) {
  // The last piece is tried before the loop gives up, so text without a final line feed loses
  // nothing. "a\n" gives "a" and then "", and empty text still calls fn once, so fn must accept an
  // empty line.
  while (true) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (auto found = fn(line)) return found;
    if (nl == std::string_view::npos) return std::nullopt;
    text.remove_prefix(nl + 1);
  }
}

class nodeJSBridge final : public NodeJSBridge {
 public:
  explicit nodeJSBridge(stdfs::path dir) : toolsDir(std::move(dir)) {}

  Result<ToolInfo> FindTool(const Context&, const std::string& name) override {
    // "a/b" names a/b.js below the tools directory; a plain name only the
    // top level. No name leads out of it.
    auto found = fs::PathBelow({toolsDir, "tool name", "the tools directory"}, name + ".js", name);
    if (!found) return Fail(found.error());
    const stdfs::path& path = *found;
    std::error_code ec;
    const auto status = stdfs::status(path, ec);
    // A path that cannot be examined is reported just like a missing one. The status follows
    // links, so a link to a script will do.
    if (ec || !stdfs::exists(status) || stdfs::is_directory(status)) {
      return Fail(fmt::format("tool not found: {}", name), ErrorKind::NotFound);
    }
    return ToolInfo{name, extractDescription(path), std::string(kNodeJS), path.string()};
  }

  Result<std::vector<ToolInfo>> List(const Context&) override {
    std::vector<ToolInfo> found;
    // A missing directory means no tools, not an error.
    if (!stdfs::is_directory(toolsDir)) return found;
    auto walked = walkFiles(toolsDir, [&](const WalkEntry& e) -> Status {
      if (!e.rel.ends_with(".js") || e.rel.ends_with(".test.js")) return {};
      std::string name = e.rel.substr(0, e.rel.size() - 3);
      // Only the last element is compared, so "a/manifest-loader" is left out as well as
      // "manifest-loader". The view points into name, so it must not be used once name has been
      // moved below.
      const auto slash = name.rfind('/');
      const std::string_view last =
          std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1);
      for (std::string_view internal : kInternalModules) {
        if (last == internal) return {};
      }
      found.push_back({std::move(name), extractDescription(e.path), std::string(kNodeJS),
                       e.path.string()});
      return {};
    });
    if (!walked) return Fail(walked.error());
    return found;
  }

  Status Run(const Context& ctx, const std::string& name,
             const std::vector<std::string>& args) override {
    auto tool = FindTool(ctx, name);
    if (!tool) return Fail(Wrap(tool.error(), "Node.js tool not found"));
    const char* path_env = std::getenv("PATH");
    auto node = process::LookPath("node", path_env ? path_env : "");
    if (!node) return Fail(Wrap(node.error(), "node executable not found"));

    // The script comes before the caller's arguments because node takes options only ahead of it;
    // a later "--check" reaches the script instead.
    process::Spec spec{.program = node->string(), .args = {tool->Path}};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    const char* inherited = std::getenv("NODE_PATH");
    spec.env = process::EnvironWith({"NODE_PATH=" + nodePath(toolsDir, inherited ? inherited : "")});
    auto outcome = process::Run(spec);
    // An error here means there is no outcome at all; a script that ran and failed is told apart
    // by the next test.
    if (!outcome) return Fail(outcome.error());
    // The script has had its say on our streams; its status is the answer.
    if (!outcome->Success()) return Fail(NewExitRequest(outcome->exitCode));
    return {};
  }

 private:
  stdfs::path toolsDir;
};

}  // namespace

std::unique_ptr<NodeJSBridge> NewNodeJSBridge(stdfs::path toolsDir) {
  return std::make_unique<nodeJSBridge>(std::move(toolsDir));
}

std::string extractDescription(const stdfs::path& file) {
  auto read = fs::ReadFile(file);
  // An unreadable script keeps its place in a listing, as its description is never an error.
  if (!read) return "No description";
  const std::string_view text = *read;

  // The first doc comment: its first line that starts with "*" and holds
  // more than an @-tag. The opening line itself never counts.
  if (const auto open = text.find("/**"); open != std::string_view::npos) {
    if (const auto close = text.find("*/", open + 3); close != std::string_view::npos) {
      auto found = firstLine(text.substr(open, close - open), [](std::string_view line) {
        const std::string_view t = trim(line);
        if (t.empty() || t == "/**" || t == "*/" || !t.starts_with('*')) {
          return std::optional<std::string>();
        }
        const std::string_view rest = trim(t.substr(1));
        if (rest.empty() || rest.starts_with('@')) return std::optional<std::string>();
        return std::optional<std::string>(rest);
      });
      if (found) return *found;
    }
  }
  // This scans the whole script, not just its head. A "//" after code on the same line does not
  // count, and a bare "//" is passed over.
  auto comment = firstLine(text, [](std::string_view line) {
    const std::string_view t = trim(line);
    if (!t.starts_with("//")) return std::optional<std::string>();
    const std::string_view rest = trim(t.substr(2));
    if (rest.empty()) return std::optional<std::string>();
    return std::optional<std::string>(rest);
  });
  return comment ? *comment : "No description";
}

std::string nodePath(const stdfs::path& toolsDir, const std::string& inherited) {
  std::string parent = toolsDir.parent_path().string();
  // A relative "tools" has an empty parent, which becomes "."; the value is then "tools:.", or
  // "tools:.:/x" when "/x" is inherited.
  if (parent.empty()) parent = ".";
  std::string value = toolsDir.string() + ":" + parent;
  if (!inherited.empty()) value += ":" + inherited;
  return value;
}

}  // namespace orvo::tools
