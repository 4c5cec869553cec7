/*
 * Sends each key operation as one HTTP call below the repository's "/keys" path and turns the
 * answer into records. A failed call comes back wrapped with the name of the operation. A create
 * must yield one readable record, while a list quietly drops entries it cannot read.
 */
#include "api/apiKeys.hpp"

#include "api/envelope.hpp"
#include "api/path.hpp"
#include "api/repository.hpp"
#include "logging/logger.hpp"

namespace orvo::api {

apiKeyService::apiKeyService(std::shared_ptr<Client> client,
                             std::shared_ptr<logging::Logger> logger)
    : client_(std::move(client)), logger_(std::move(logger)) {}

Result<APIKey> apiKeyService::CreateKey(const Context& ctx, std::string_view repoID,
                                        std::string_view name, std::optional<TimePoint> expiresAt,
                                        const std::vector<std::string>& permissions) {
  CreateAPIKeyRequest req{std::string(name), permissions, expiresAt};
  auto resp = client_->Post(ctx, RepositoryPath(repoID) + "/keys", ToJSON(req));
  if (!resp) return Fail(Wrap(resp.error(), "failed to create API key"));
  return SingleResult(*resp, "API key", DecodeAPIKey);
}

Result<std::vector<APIKey>> apiKeyService::ListKeys(const Context& ctx, std::string_view repoID) {
  auto resp = client_->Get(ctx, RepositoryPath(repoID) + "/keys");
  if (!resp) return Fail(Wrap(resp.error(), "failed to list API keys"));
  return ListResult(*resp, DecodeAPIKey);
}

Status apiKeyService::RevokeKey(const Context& ctx, std::string_view repoID,
                                std::string_view keyID) {
  // PathSegment keeps the ID to one path step, so "a/b" is sent as "a%2Fb". An empty ID leaves a
  // trailing slash, which the client refuses before sending anything.
  auto s = client_->Delete(ctx, RepositoryPath(repoID) + "/keys/" + PathSegment(keyID));
  if (!s) return Fail(Wrap(s.error(), "failed to revoke API key"));
  return {};
}

}  // namespace orvo::api
