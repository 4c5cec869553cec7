/*
 * Prepares a client and a repository service in a fixed order: the URL is chosen first, then a
 * token for that URL must be found, and only then is the client built. The token provider is
 * handed on to the client, which asks it again for every request.
 */
#include "api/factory.hpp"

#include <fmt/format.h>

#include "auth/provider.hpp"
#include "http/http.hpp"
#include "logging/logger.hpp"

namespace orvo::api {

Result<APIClientAndService> getAPIClientAndService(const Context& ctx,
                                                   const ClientSettings& settings) {
  std::shared_ptr<auth::ConfigProvider> config = auth::NewFileConfigProvider();
  std::shared_ptr<auth::AuthProvider> tokens = auth::NewTokenProvider(logging::NewLogger(1), config);
  const std::string url = !settings.apiURL.empty() ? settings.apiURL : config->GetAPIURL();
  // The token for that address: a saved token that belongs to another one
  // is not sent.
  auto token = tokens->GetToken(ctx, url);
  // NotFound falls through to the plain message below; another error keeps its cause in the text.
  if (!token && token.error().Kind() != ErrorKind::NotFound) {
    return Fail(fmt::format("not authenticated: {}. Set ORVO_API_TOKEN or SELVANE_API_TOKEN or "
                            "run 'orvo login --api-url {}'",
                            token.error().Message(), http::SanitizeUrl(url)));
  }
  if (!token || token->empty()) {
    return Fail("not authenticated. Set ORVO_API_TOKEN or SELVANE_API_TOKEN or run 'orvo login'");
  }
  // Zero selects the client's own default timeout.
  std::shared_ptr<Client> client = NewClient(url, std::chrono::milliseconds(0), tokens);
  APIClientAndService out;
  out.orgID = !settings.orgID.empty() ? settings.orgID : config->GetOrgID();
  if (!out.orgID.empty()) client->SetOrganizationID(out.orgID);
  out.service = NewRepositoryService(client, logging::NewLogger(1));
  // The move comes last because it empties client, which the organisation and service lines above
  // still use.
  out.client = std::move(client);
  return out;
}

}  // namespace orvo::api
