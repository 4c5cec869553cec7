#pragma once
// Version tags of a repository, and rolling a repository back to one.

#include <memory>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "errors/errors.hpp"
#include "util/context.hpp"

namespace orvo::logging {
class Logger;
}

namespace orvo::api {

class versionService {
 public:
  versionService(std::shared_ptr<Client> client, std::shared_ptr<logging::Logger> logger);

  // An empty message is left out of the request.
  Result<Version> CreateVersion(const Context& ctx, std::string_view repoID,
                                std::string_view version, std::string_view message);
  Result<std::vector<Version>> ListVersions(const Context& ctx, std::string_view repoID);
  Result<Version> GetVersion(const Context& ctx, std::string_view repoID,
                             std::string_view versionID);
  Result<Version> Rollback(const Context& ctx, std::string_view repoID,
                           std::string_view versionID);

 private:
  std::shared_ptr<Client> client_;
  std::shared_ptr<logging::Logger> logger_;
};

}  // namespace orvo::api
