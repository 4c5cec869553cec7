#pragma once
// The development tools runner: native executables under <tools>/native and
// Node.js scripts (through the bridge), found, listed and run by name.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "tools/nodejs_bridge.hpp"
#include "util/context.hpp"

namespace orvo::tools {

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // Native first (<tools>/native/<name>, a regular file with an execute
  // bit), then the bridge's Node.js tool.
  virtual Result<ToolInfo> FindTool(const Context& ctx, const std::string& name) = 0;
  // Native tools, then Node.js tools, each in walk order.
  virtual Result<std::vector<ToolInfo>> List(const Context& ctx) = 0;
  // Runs the tool with our streams. A native tool's unsuccessful exit is an
  // error ("exit status N"); a Node.js tool's ends the program (see
  // NodeJSBridge::Run).
  virtual Status Run(const Context& ctx, const std::string& name,
                     const std::vector<std::string>& args) = 0;
};

std::unique_ptr<ToolRunner> NewToolRunner(std::filesystem::path toolsDir);

// The tools directory seen from the working directory: ./tools, else the
// nearest node_modules/@selvane-platform/selvane-cli/tools from here up to
// the root, else packages/orvo/tools of a checkout of this program, else
// "tools" (which may not exist). The first, third and last are relative.
std::filesystem::path FindToolsDir();

}  // namespace orvo::tools
