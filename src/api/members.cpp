/*
 * Maps member and team operations to single HTTP calls below a repository's path. Users sit under
 * "/members" and teams under "/teams", yet both are read into the same Member record. IDs that
 * become part of a path are escaped first, while those in a JSON body go as given. A failed call
 * is wrapped with the name of the action.
 */
#include "api/members.hpp"

#include "api/envelope.hpp"
#include "api/path.hpp"
#include "api/repository.hpp"
#include "logging/logger.hpp"

namespace orvo::api {

memberService::memberService(std::shared_ptr<Client> client,
                             std::shared_ptr<logging::Logger> logger)
    : client_(std::move(client)), logger_(std::move(logger)) {}

Result<Member> memberService::AddMember(const Context& ctx, std::string_view repoID,
                                        std::string_view userID, std::string_view role) {
  // The user is named in the body here, so the client's check for empty path steps does not cover
  // userID.
  json::Value body = json::Object{{"role", role}, {"userId", userID}};
  auto resp = client_->Post(ctx, RepositoryPath(repoID) + "/members", body);
  if (!resp) return Fail(Wrap(resp.error(), "failed to add member"));
  return SingleResult(*resp, "member", DecodeMember);
}

Result<std::vector<Member>> memberService::ListMembers(const Context& ctx,
                                                       std::string_view repoID) {
  auto resp = client_->Get(ctx, RepositoryPath(repoID) + "/members");
  if (!resp) return Fail(Wrap(resp.error(), "failed to list members"));
  // A missing or non-array "data" gives an empty list, not an error, and elements that do not
  // decode are left out.
  return ListResult(*resp, DecodeMember);
}

Result<Member> memberService::UpdateMemberRole(const Context& ctx, std::string_view repoID,
                                               std::string_view userID, std::string_view role) {
  json::Value body = json::Object{{"role", role}};
  // The path names the member and the body carries just the new role. An empty userID would leave
  // "/members/", which the client rejects before sending.
  auto resp = client_->Put(ctx, RepositoryPath(repoID) + "/members/" + PathSegment(userID), body);
  if (!resp) return Fail(Wrap(resp.error(), "failed to update member role"));
  return SingleResult(*resp, "member", DecodeMember);
}

Status memberService::RemoveMember(const Context& ctx, std::string_view repoID,
                                   std::string_view userID) {
  // The answer's content is discarded but still parsed, so a 2xx status with a body that is not
  // JSON is reported as a failure.
  auto s = client_->Delete(ctx, RepositoryPath(repoID) + "/members/" + PathSegment(userID));
  if (!s) return Fail(Wrap(s.error(), "failed to remove member"));
  return {};
}

Result<Member> memberService::AddTeam(const Context& ctx, std::string_view repoID,
                                      std::string_view teamID, std::string_view role) {
  json::Value body = json::Object{{"role", role}, {"teamId", teamID}};
  auto resp = client_->Post(ctx, RepositoryPath(repoID) + "/teams", body);
  if (!resp) return Fail(Wrap(resp.error(), "failed to add team"));
  // The word "team" serves the unmarshal error text alone; the decoder is the one used for users.
  return SingleResult(*resp, "team", DecodeMember);
}

Status memberService::RemoveTeam(const Context& ctx, std::string_view repoID,
                                 std::string_view teamID) {
  auto s = client_->Delete(ctx, RepositoryPath(repoID) + "/teams/" + PathSegment(teamID));
  if (!s) return Fail(Wrap(s.error(), "failed to remove team"));
  return {};
}

}  // namespace orvo::api
