/*
 * Converts records between JSON and structs in both directions. For reading, a decoder registers
 * its fields with a recordReader, which keeps references to them and fills them once Read walks
 * the object; times that become a TimePoint are collected as text and parsed afterwards. For
 * writing, ToJSON builds request bodies as values, while Write streams a record to a json::Writer.
 * Which empty fields are left out is decided field by field in those functions.
 */
#include "api/records.hpp"

#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <utility>

namespace orvo::api {

namespace {

// A member name folded for comparison: ASCII letters upper-cased, and the
// four non-ASCII letters whose case forms are ASCII (KELVIN SIGN, LONG S,
// dotted and dotless I) mapped onto them. Other non-ASCII text is kept, so it
// never matches an ASCII field name.
std::string fold(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      // Lower-case letters lie 32 above upper-case ones: 'a' (97) becomes 'A' (65), so "userId"
      // folds to "USERID".
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      continue;
    }
    const std::string_view rest = name.substr(i);
    if (rest.starts_with("\u212A")) {
      out += 'K';
      // This letter takes three UTF-8 bytes: two are skipped here and the loop's own increment
      // passes the last. The letters below take two bytes, so they skip one.
      i += 2;
    } else if (rest.starts_with("\u017F")) {
      out += 'S';
      i += 1;
    } else if (rest.starts_with("\u0130") || rest.starts_with("\u0131")) {
      out += 'I';
      i += 1;
    } else {
      // Copies one byte; the rest of the character follows in later rounds. Continuation bytes
      // cannot start any of the sequences tested above.
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The key is shown as the platform spelled it, not folded. Read passes "" when the payload itself
// is not an object.
Error mismatch(std::string_view key, std::string_view want) {
  return Error(fmt::format("cannot read \"{}\": expected {}", key, want), ErrorKind::Parse);
}

// Reads the members of a payload object into fields, by folded name.
class recordReader {
 public:
  using Setter = std::function<Status(std::string_view key, const json::Value& v)>;

  // The setter holds a reference to out, so out must still exist when Read runs. The decoders
  // ensure this by registering and reading within one statement.
  recordReader& Text(std::string_view name, std::string& out) {
    return add(name, [&out](std::string_view key, const json::Value& v) -> Status {
      if (v.IsNull()) return {};
      if (!v.IsString()) return Fail(mismatch(key, "a string"));
      out = *v.AsString();
      return {};
    });
  }

  // A list of strings: null clears it; a null element reads as "".
  recordReader& TextList(std::string_view name, std::optional<std::vector<std::string>>& out) {
    return add(name, [&out](std::string_view key, const json::Value& v) -> Status {
      if (v.IsNull()) {
        out.reset();
        return {};
      }
      const json::Array* a = v.AsArray();
      if (a == nullptr) return Fail(mismatch(key, "an array of strings"));
      // Filled aside and moved over at the end, so a bad element leaves out unchanged.
      std::vector<std::string> list;
      for (const json::Value& item : *a) {
        if (!item.IsNull() && !item.IsString()) return Fail(mismatch(key, "an array of strings"));
        list.push_back(item.IsString() ? *item.AsString() : std::string());
      }
      out = std::move(list);
      return {};
    });
  }

  // Setters run in the object's member order, so with both "ID" and "id" present, 'I' (73)
  // precedes 'i' (105) and "id" wins. The first mismatch stops the walk with earlier fields
  // already filled; the decoders then return the error and drop the partial record.
  Status Read(const json::Value& value) const {
    const json::Object* object = value.AsObject();
    if (object == nullptr) return Fail(mismatch("", "an object"));
    for (const auto& [key, member] : *object) {
      const std::string folded = fold(key);
      for (const auto& [name, set] : fields_) {
        if (name != folded) continue;
        if (auto s = set(key, member); !s) return s;
        // A field name registered twice would have just its first setter called.
        break;
      }
    }
    return {};
  }

 private:
  recordReader& add(std::string_view name, Setter set) {
    // Folding once at registration lets Read compare names directly: "orgId" is stored as "ORGID".
    fields_.emplace_back(fold(name), std::move(set));
    return *this;
  }
  std::vector<std::pair<std::string, Setter>> fields_;
};

// Leaves the member out altogether instead of writing an empty string.
void optionalField(json::Writer& w, std::string_view key, const std::string& value) {
  if (!value.empty()) w.Field(key, value);
}

}  // namespace

Result<Repository> DecodeRepository(const json::Value& object) {
  Repository r;
  auto s = recordReader()
               .Text("id", r.ID)
               .Text("name", r.Name)
               .Text("slug", r.Slug)
               .Text("description", r.Description)
               .Text("visibility", r.Visibility)
               .Text("orgId", r.OrgID)
               .Text("createdAt", r.CreatedAt)
               .Text("updatedAt", r.UpdatedAt)
               .Read(object);
  if (!s) return Fail(s.error());
  return r;
}

Result<Member> DecodeMember(const json::Value& object) {
  Member m;
  auto s = recordReader()
               .Text("id", m.ID)
               .Text("userId", m.UserID)
               .Text("teamId", m.TeamID)
               .Text("role", m.Role)
               .Text("type", m.Type)
               .Text("userName", m.UserName)
               .Text("teamName", m.TeamName)
               .Read(object);
  if (!s) return Fail(s.error());
  return m;
}

Result<Version> DecodeVersion(const json::Value& object) {
  Version v;
  std::string createdAt;
  auto s = recordReader()
               .Text("id", v.ID)
               .Text("repositoryId", v.RepositoryID)
               .Text("version", v.Version)
               .Text("message", v.Message)
               .Text("createdBy", v.CreatedBy)
               .Text("createdAt", createdAt)
               .Read(object);
  if (!s) return Fail(s.error());
  // A missing createdAt leaves the text empty and so takes the same fallback as text that does not
  // parse.
  v.CreatedAt = ParseRFC3339(createdAt).value_or(Now());
  return v;
}

Result<APIKey> DecodeAPIKey(const json::Value& object) {
  APIKey k;
  std::string expiresAt, createdAt;
  auto s = recordReader()
               .Text("id", k.ID)
               .Text("repositoryId", k.RepositoryID)
               .Text("name", k.Name)
               .Text("key", k.Key)
               .TextList("permissions", k.Permissions)
               .Text("expiresAt", expiresAt)
               .Text("createdAt", createdAt)
               .Text("createdBy", k.CreatedBy)
               .Read(object);
  if (!s) return Fail(s.error());
  // There is no fallback to the current time as for createdAt, since that would make a key with an
  // unreadable expiry look as if it had just expired.
  if (!expiresAt.empty()) k.ExpiresAt = ParseRFC3339(expiresAt);
  k.CreatedAt = ParseRFC3339(createdAt).value_or(Now());
  return k;
}

json::Value ToJSON(const CreateRepositoryRequest& r) {
  // All four members are sent even when empty, unlike the update body below.
  return json::Object{{"name", r.Name},
                      {"description", r.Description},
                      {"visibility", r.Visibility},
                      {"orgId", r.OrgID}};
}

json::Value ToJSON(const UpdateRepositoryRequest& r) {
  json::Object o;
  // The test is whether a value is set, not whether it is empty: a Description of "" is sent as
  // "", and with nothing set the body is {}.
  if (r.Name) o["name"] = *r.Name;
  if (r.Description) o["description"] = *r.Description;
  if (r.Visibility) o["visibility"] = *r.Visibility;
  return o;
}

json::Value ToJSON(const CreateVersionRequest& r) {
  json::Object o{{"version", r.Version}};
  if (!r.Message.empty()) o["message"] = r.Message;
  return o;
}

json::Value ToJSON(const CreateAPIKeyRequest& r) {
  json::Object o{{"name", r.Name}};
  if (!r.Permissions.empty()) {
    json::Array a;
    // Order and duplicates are passed on as given.
    for (const std::string& p : r.Permissions) a.emplace_back(p);
    o["permissions"] = std::move(a);
  }
  if (r.ExpiresAt) o["expiresAt"] = FormatRFC3339Nano(*r.ExpiresAt);
  return o;
}

void Write(json::Writer& w, const Repository& r) {
  w.BeginObject();
  w.Field("id", r.ID);
  w.Field("name", r.Name);
  w.Field("slug", r.Slug);
  w.Field("description", r.Description);
  w.Field("visibility", r.Visibility);
  w.Field("orgId", r.OrgID);
  // These times are the platform's own text and are written back unchanged, not reformatted as for
  // versions and keys.
  optionalField(w, "createdAt", r.CreatedAt);
  optionalField(w, "updatedAt", r.UpdatedAt);
  w.EndObject();
}

void Write(json::Writer& w, const Member& m) {
  w.BeginObject();
  w.Field("id", m.ID);
  // A user entry without a team ID prints no "teamId" member, and a team without a user ID prints
  // no "userId".
  optionalField(w, "userId", m.UserID);
  optionalField(w, "teamId", m.TeamID);
  w.Field("role", m.Role);
  w.Field("type", m.Type);
  optionalField(w, "userName", m.UserName);
  optionalField(w, "teamName", m.TeamName);
  w.EndObject();
}

void Write(json::Writer& w, const Version& v) {
  w.BeginObject();
  w.Field("id", v.ID);
  w.Field("repositoryId", v.RepositoryID);
  w.Field("version", v.Version);
  w.Field("message", v.Message);
  w.Field("createdBy", v.CreatedBy);
  // For a version decoded without a readable creation time, this prints the moment of decoding.
  w.Field("createdAt", FormatRFC3339Nano(v.CreatedAt));
  w.EndObject();
}

void Write(json::Writer& w, const APIKey& k) {
  w.BeginObject();
  w.Field("id", k.ID);
  w.Field("repositoryId", k.RepositoryID);
  w.Field("name", k.Name);
  // Keys read without their secret value, as in a listing, print no "key" member.
  optionalField(w, "key", k.Key);
  w.StringList("permissions", k.Permissions);
  if (k.ExpiresAt) w.Field("expiresAt", FormatRFC3339Nano(*k.ExpiresAt));
  w.Field("createdAt", FormatRFC3339Nano(k.CreatedAt));
  w.Field("createdBy", k.CreatedBy);
  w.EndObject();
}

}  // namespace orvo::api
