/*
 * Creates, lists, fetches and rolls back to versions, each through one request below the path that
 * RepositoryPath builds. Client failures come back with a prefix naming the operation; successful
 * responses go through the shared envelope helpers with DecodeVersion. The service keeps no state
 * between calls beyond the shared client and logger.
 */
#include "api/version.hpp"

#include "api/envelope.hpp"
#include "api/path.hpp"
#include "api/repository.hpp"
#include "logging/logger.hpp"

namespace orvo::api {

versionService::versionService(std::shared_ptr<Client> client,
                               std::shared_ptr<logging::Logger> logger)
    : client_(std::move(client)), logger_(std::move(logger)) {}

Result<Version> versionService::CreateVersion(const Context& ctx, std::string_view repoID,
                                              std::string_view version,
                                              std::string_view message) {
  // The request owns its texts, so the views are copied into strings.
  CreateVersionRequest req{std::string(version), std::string(message)};
  auto resp = client_->Post(ctx, RepositoryPath(repoID) + "/versions", ToJSON(req));
  if (!resp) return Fail(Wrap(resp.error(), "failed to create version"));
  return SingleResult(*resp, "version", DecodeVersion);
}

Result<std::vector<Version>> versionService::ListVersions(const Context& ctx,
                                                          std::string_view repoID) {
  auto resp = client_->Get(ctx, RepositoryPath(repoID) + "/versions");
  if (!resp) return Fail(Wrap(resp.error(), "failed to list versions"));
  return ListResult(*resp, DecodeVersion);
}

Result<Version> versionService::GetVersion(const Context& ctx, std::string_view repoID,
                                           std::string_view versionID) {
  // The version identifier is part of the path here and goes through PathSegment, just as
  // RepositoryPath does for the repository.
  auto resp = client_->Get(ctx, RepositoryPath(repoID) + "/versions/" + PathSegment(versionID));
  if (!resp) return Fail(Wrap(resp.error(), "failed to get version"));
  return SingleResult(*resp, "version", DecodeVersion);
}

Result<Version> versionService::Rollback(const Context& ctx, std::string_view repoID,
                                         std::string_view versionID) {
  // Here the identifier travels in the body as "versionId", so it needs no path treatment. The
  // answer is decoded as a version, like that of CreateVersion.
  json::Value body = json::Object{{"versionId", versionID}};
  auto resp = client_->Post(ctx, RepositoryPath(repoID) + "/rollback", body);
  if (!resp) return Fail(Wrap(resp.error(), "failed to rollback"));
  return SingleResult(*resp, "version", DecodeVersion);
}

}  // namespace orvo::api
