/*
 * Presents native executables and Node.js scripts as one set of tools. Run asks FindTool which
 * kind a name belongs to, then starts a native file itself or leaves a script to the bridge. A
 * native tool hides a script of the same name when it is looked up, but List does not merge the
 * two and shows both. FindToolsDir stands apart: it only picks a directory that a caller can give
 * to NewToolRunner.
 */
#include "tools/runner.hpp"

#include <fmt/format.h>

#include "process/process.hpp"
#include "tools/walk.hpp"
#include "util/below.hpp"

namespace orvo::tools {

namespace {

namespace stdfs = std::filesystem;

// The name of a file below native/: its relative path without the last
// extension of its last element.
std::string nativeName(const std::string& rel) {
  const auto slash = rel.rfind('/');
  const auto dot = rel.rfind('.');
  // A dot before the last slash belongs to a directory: "v1.2/run" stays whole, while
  // "fmt/check.sh" becomes "fmt/check".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return rel;
  return rel.substr(0, dot);
}

class toolRunner final : public ToolRunner {
 public:
  toolRunner(stdfs::path dir, std::unique_ptr<NodeJSBridge> bridge)
      : toolsDir(std::move(dir)), nodeBridge(std::move(bridge)) {}

  Result<ToolInfo> FindTool(const Context& ctx, const std::string& name) override {
    // A tool's name is a name below the tools directory: one that is not
    // below native/ is not below the tools directory either.
    auto native = fs::PathBelow({toolsDir / "native", "tool name", "the tools directory"}, name,
                                name);
    if (!native) return Fail(native.error());
    std::error_code ec;
    // A missing or non-executable file is no error here; the name simply goes on to the bridge.
    // The error code is tested second because the status call has to set it first.
    if (isExecutableFile(stdfs::status(*native, ec)) && !ec) {
      return ToolInfo{name, "", std::string(kNative), native->string()};
    }
    return nodeBridge->FindTool(ctx, name);
  }

  Result<std::vector<ToolInfo>> List(const Context& ctx) override {
    std::vector<ToolInfo> tools;
    const stdfs::path native = toolsDir / "native";
    // The native directory is optional, and without it the list holds scripts alone.
    if (stdfs::is_directory(native)) {
      auto walked = walkFiles(native, [&](const WalkEntry& e) -> Status {
        if (isExecutableFile(e.status)) {
          tools.push_back({nativeName(e.rel), "", std::string(kNative), e.path.string()});
        }
        return {};
      });
      if (!walked) return Fail(Wrap(walked.error(), "failed to list Native tools"));
    }
    auto scripts = nodeBridge->List(ctx);
    if (!scripts) return Fail(Wrap(scripts.error(), "failed to list Node.js tools"));
    for (auto& t : *scripts) tools.push_back(std::move(t));
    return tools;
  }

  Status Run(const Context& ctx, const std::string& name,
             const std::vector<std::string>& args) override {
    auto tool = FindTool(ctx, name);
    if (!tool) return Fail(Wrap(tool.error(), "tool not found"));
    if (tool->Type == kNative) {
      auto outcome = process::Run({.program = tool->Path, .args = args});
      if (!outcome) return Fail(outcome.error());
      if (!outcome->Success()) return Fail(process::ExitError(*outcome));
      return {};
    }
    // The bridge gets the name, not the path found above, and looks it up again itself.
    if (tool->Type == kNodeJS) return nodeBridge->Run(ctx, name, args);
    return Fail(fmt::format("unsupported tool type: {}", tool->Type));
  }

 private:
  stdfs::path toolsDir;
  std::unique_ptr<NodeJSBridge> nodeBridge;
};

// With the error code overload a path that cannot be examined counts as no directory instead of
// throwing, so the search moves on to its next candidate.
bool isDir(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

}  // namespace

std::unique_ptr<ToolRunner> NewToolRunner(stdfs::path toolsDir) {
  // The bridge takes its copy of the path first; the next line moves the path away.
  auto bridge = NewNodeJSBridge(toolsDir);
  return std::make_unique<toolRunner>(std::move(toolsDir), std::move(bridge));
}

stdfs::path FindToolsDir() {
  if (isDir("tools")) return "tools";
  std::error_code ec;
  const stdfs::path cwd = stdfs::current_path(ec);
  if (!ec) {
    for (stdfs::path dir = cwd;; dir = dir.parent_path()) {
      const stdfs::path candidate = dir / "node_modules" / "@selvane-platform" / "selvane-cli" / "tools";
      if (isDir(candidate)) return candidate;
      // The root is its own parent, so the loop ends only after trying it: from /a/b it looks in
      // /a/b, /a and then /.
      if (dir == dir.parent_path()) break;
    }
  }
  const stdfs::path checkout = stdfs::path("packages") / "orvo" / "tools";
  if (isDir(checkout)) return checkout;
  return "tools";
}

}  // namespace orvo::tools
