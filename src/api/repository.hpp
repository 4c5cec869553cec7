#pragma once
// Repositories on the platform: list, get, create, update, push the local
// resources of a project and pull the repository's catalog.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "errors/errors.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::logging {
class Logger;
}

namespace orvo::api {

class RepositoryService {
 public:
  virtual ~RepositoryService() = default;
  virtual Result<Repository> CreateRepository(const Context& ctx,
                                              const CreateRepositoryRequest& req) = 0;
  virtual Result<Repository> GetRepository(const Context& ctx, std::string_view repoID) = 0;
  virtual Result<std::vector<Repository>> ListRepositories(const Context& ctx) = 0;
  // The repository's catalog; an answer without a catalog is an empty one.
  virtual Result<types::Catalog> PullResources(const Context& ctx, std::string_view repoID) = 0;
  // Sends {"resources": [...]}, each resource in its catalog form; any 2xx
  // answer is success.
  virtual Status PushResources(const Context& ctx, std::string_view repoID,
                               const std::vector<types::Resource>& resources) = 0;
  virtual Result<Repository> UpdateRepository(const Context& ctx, std::string_view repoID,
                                              const UpdateRepositoryRequest& req) = 0;
};

std::unique_ptr<RepositoryService> NewRepositoryService(std::shared_ptr<Client> client,
                                                        std::shared_ptr<logging::Logger> logger);

// "/api/v1/repositories/<id>" with the identifier as one path segment.
std::string RepositoryPath(std::string_view repoID);

}  // namespace orvo::api
