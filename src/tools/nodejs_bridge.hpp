#pragma once
// Node.js development tools: scripts under the tools directory, found by
// name, listed with the description their first comment gives, and run
// through `node` with the tools directory on NODE_PATH.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "util/context.hpp"

namespace orvo::tools {

// "native" or "nodejs".
using ToolType = std::string;
inline constexpr std::string_view kNative = "native";
inline constexpr std::string_view kNodeJS = "nodejs";

struct ToolInfo {
  std::string Name;
  std::string Description;
  ToolType Type;
  std::string Path;  // built on the tools directory: relative when it is
};

class NodeJSBridge {
 public:
  virtual ~NodeJSBridge() = default;
  // The script <tools>/<name>.js ("a/b" names <tools>/a/b.js); "tool not
  // found: NAME" when it is missing or a directory.
  virtual Result<ToolInfo> FindTool(const Context& ctx, const std::string& name) = 0;
  // Every *.js below the tools directory but tests and the internal modules,
  // in walk order.
  virtual Result<std::vector<ToolInfo>> List(const Context& ctx) = 0;
  // Runs `node <script> args...` with our streams, in our working directory.
  // A script that fails ends the program with its status: the error is then
  // an ExitRequest.
  virtual Status Run(const Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) = 0;
};

std::unique_ptr<NodeJSBridge> NewNodeJSBridge(std::filesystem::path toolsDir);

// The description of a script: its first doc-comment sentence, else its
// first "//" comment, else "No description".
std::string extractDescription(const std::filesystem::path& file);

// NODE_PATH for the tools directory: the directory, its parent, then the
// inherited value when there is one, joined with ':'.
std::string nodePath(const std::filesystem::path& toolsDir, const std::string& inherited);

}  // namespace orvo::tools
