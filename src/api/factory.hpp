#pragma once
// The one way the repository commands (and `catalog version`) reach the
// platform: the token is looked up once before anything is sent, then the
// API URL and the organisation are chosen and the client built.

#include <memory>
#include <string>

#include "api/client.hpp"
#include "api/repository.hpp"
#include "errors/errors.hpp"
#include "util/context.hpp"

namespace orvo::api {

// What the `repo` flags say; empty means "from ~/.orvo/config.json".
struct ClientSettings {
  std::string apiURL;
  std::string orgID;
};

struct APIClientAndService {
  std::shared_ptr<Client> client;
  std::unique_ptr<RepositoryService> service;
  // The organisation in force: the flag, else "orgId" of the config file.
  std::string orgID;
};

// Fails with "not authenticated. Set ORVO_API_TOKEN or SELVANE_API_TOKEN or
// run 'orvo login'" when no token is found, before any request. The URL is
// the flag's, else the config file's "apiUrl", else the local development
// address; the organisation, when there is one, goes with every request.
Result<APIClientAndService> getAPIClientAndService(const Context& ctx,
                                                   const ClientSettings& settings);

}  // namespace orvo::api
