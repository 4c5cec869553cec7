#include <string>
#include <vector>

#include "auth/provider.hpp"
#include "cli/frame.hpp"
#include "commands/root.hpp"
#include "envconfig/envconfig.hpp"
#include "github/client.hpp"
#include "platform/client.hpp"
#include "util/redact.hpp"

namespace {

// Every secret the user has configured: none of them is ever printed or logged.
std::vector<std::string> ConfiguredSecrets() {
  return {
      orvo::platform::getPlatformAPIKey(),  // ORVO_API_KEY, SELVANE_API_KEY, ~/.orvo/api-key
      orvo::github::getGitHubToken(),       // GITHUB_TOKEN, ~/.orvo/github-token
      orvo::envconfig::APIToken(),          // ORVO_API_TOKEN, SELVANE_API_TOKEN
      orvo::auth::StoredToken(),            // "apiToken" of ~/.orvo/config.json
  };
}

}  // namespace

int main(int argc, char** argv) {
  orvo::redact::SetProcessSecrets(ConfiguredSecrets);
  auto root = orvo::commands::NewRootCommand();
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvo::cli::Execute(*root, args);
}
