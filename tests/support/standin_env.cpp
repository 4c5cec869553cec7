#include "support/standin_env.hpp"

#include <cstdlib>

namespace orvo::testing {

StandInFixture::StandInFixture(standin::Options options) {
  if (options.DataDir.empty()) options.DataDir = standin::ExampleDataDir();
  auto s = standin::StandIn::Open(std::move(options));
  if (!s) std::abort();
  s->InstallOn(server_);
  if (!server_.Start()) std::abort();
}

// One server plays all three services.
std::map<std::string, std::string> StandInFixture::Env() const {
  std::string base = server_.BaseUrl();
  return {{"ORVO_API_BASE", base}, {"ORVO_GITHUB_API_BASE", base}, {"ORVO_GITHUB_RAW_BASE", base}};
}

}  // namespace orvo::testing
