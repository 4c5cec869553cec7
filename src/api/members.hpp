/*
 * Declares a service that keeps no membership data of its own: a call becomes one request through
 * the shared client. Methods returning a Member need a readable record in the answer, while the
 * removals report just success or failure.
 */
#pragma once
// User members and teams of a repository, with their roles. Roles go to the
// platform as given ("owner", "maintainer", "reader").

#include <memory>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "errors/errors.hpp"
#include "util/context.hpp"

namespace orvo::logging {
// Declaring the name is enough, since this header holds Logger through a shared_ptr alone.
class Logger;
}

namespace orvo::api {

class memberService {
 public:
  memberService(std::shared_ptr<Client> client, std::shared_ptr<logging::Logger> logger);

  Result<Member> AddMember(const Context& ctx, std::string_view repoID, std::string_view userID,
                           std::string_view role);
  Result<std::vector<Member>> ListMembers(const Context& ctx, std::string_view repoID);
  Result<Member> UpdateMemberRole(const Context& ctx, std::string_view repoID,
                                  std::string_view userID, std::string_view role);
  Status RemoveMember(const Context& ctx, std::string_view repoID, std::string_view userID);
  Result<Member> AddTeam(const Context& ctx, std::string_view repoID, std::string_view teamID,
                         std::string_view role);
  Status RemoveTeam(const Context& ctx, std::string_view repoID, std::string_view teamID);

 private:
  // Must not be null, as the methods dereference it without a check. Sharing keeps the client
  // alive as long as this service.
  std::shared_ptr<Client> client_;
  std::shared_ptr<logging::Logger> logger_;
};

}  // namespace orvo::api
