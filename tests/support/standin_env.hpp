#pragma once
// A running stand-in platform and GitHub on loopback, and the environment
// that points orvo at it.

#include <map>
#include <memory>
#include <string>

#include "standin.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::testing {

class StandInFixture {
 public:
  explicit StandInFixture(standin::Options options = {});
  standin::TestServer& server() { return server_; }
  // ORVO_API_BASE, ORVO_GITHUB_API_BASE and ORVO_GITHUB_RAW_BASE.
  std::map<std::string, std::string> Env() const;

 private:
  standin::TestServer server_;
};

}  // namespace orvo::testing
