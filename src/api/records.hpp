#pragma once
// The platform's repository records, the bodies sent to create and change
// them, their JSON forms for output, and the reading of a payload object
// into a record.
//
// Reading follows one rule for every record: members are matched to fields
// without regard to case (in ascending byte order of the member names, a
// later match replacing an earlier one), members of no field are ignored,
// null leaves a field as it is, and a member of the wrong JSON type fails
// the whole record.

#include <optional>
#include <string>
#include <vector>

#include "api/timepoint.hpp"
#include "errors/errors.hpp"
#include "json/json.hpp"

namespace orvo::api {

struct Repository {
  std::string ID;
  std::string Name;
  std::string Slug;
  std::string Description;
  std::string Visibility;  // "private" or "public" as the platform sends it
  std::string OrgID;
  std::string CreatedAt;  // kept as text
  std::string UpdatedAt;
};

struct CreateRepositoryRequest {
  std::string Name;
  std::string Description;
  std::string Visibility;
  std::string OrgID;
};

// Members left unset are left out of the body.
struct UpdateRepositoryRequest {
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<std::string> Visibility;
};

// A user member or a team with its role.
struct Member {
  std::string ID;
  std::string UserID;
  std::string TeamID;
  std::string Role;
  std::string Type;
  std::string UserName;
  std::string TeamName;
};

struct Version {
  std::string ID;
  std::string RepositoryID;
  std::string Version;
  std::string Message;
  std::string CreatedBy;
  TimePoint CreatedAt;
};

struct CreateVersionRequest {
  std::string Version;
  std::string Message;  // left out of the body when empty
};

struct APIKey {
  std::string ID;
  std::string RepositoryID;
  std::string Name;
  std::string Key;  // only in the answer that created it
  std::optional<std::vector<std::string>> Permissions;  // nullopt: the platform sent none
  std::optional<TimePoint> ExpiresAt;
  TimePoint CreatedAt;
  std::string CreatedBy;
};

struct CreateAPIKeyRequest {
  std::string Name;
  std::vector<std::string> Permissions;  // left out when empty
  std::optional<TimePoint> ExpiresAt;    // left out when absent
};

// ---- reading payload objects ------------------------------------------------

Result<Repository> DecodeRepository(const json::Value& object);
Result<Member> DecodeMember(const json::Value& object);
// Versions and keys: times that do not parse never fail the record. A
// creation time that does not parse (or is empty) is the current local time;
// an expiry that is empty or does not parse is absent.
Result<Version> DecodeVersion(const json::Value& object);
Result<APIKey> DecodeAPIKey(const json::Value& object);

// ---- request bodies ---------------------------------------------------------

json::Value ToJSON(const CreateRepositoryRequest& r);
json::Value ToJSON(const UpdateRepositoryRequest& r);
json::Value ToJSON(const CreateVersionRequest& r);
json::Value ToJSON(const CreateAPIKeyRequest& r);

// ---- JSON output (fields in record order; times in RFC 3339 with the
// fraction they need) ---------------------------------------------------------

void Write(json::Writer& w, const Repository& r);
void Write(json::Writer& w, const Member& m);
void Write(json::Writer& w, const Version& v);
void Write(json::Writer& w, const APIKey& k);

}  // namespace orvo::api
