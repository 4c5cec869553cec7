/*
 * Plays the repository part of the platform from memory: repositories with their members, teams,
 * versions, keys and pushed resources. InstallRepositoriesOn puts one handler on all the routes;
 * it locks the Store, turns the bearer token into a user and calls handle. There the path is split
 * into segments, the repository and the user's role are checked, and the branch for the sub-path
 * does the work. Those branches rely on the checks before them, so their order matters. Only the
 * tokens come from disk, and no change is written back.
 */
#include "repositories.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "util/fs.hpp"

namespace orvo::standin {

namespace {

// Serves for people and teams alike; memberJSON tells them apart by whether UserID is empty.
struct Member {
  std::string ID;
  std::string UserID;  // set for users
  std::string TeamID;  // set for teams
  std::string Role;
};

struct Version {
  std::string ID;
  std::string Name;
  std::string Message;
  std::string CreatedBy;
  std::string CreatedAt;
  // A copy, so later pushes don't change a tagged version.
  json::Array Resources;  // what the repository held when it was tagged
};

// Holds no secret: that is shown once, in the answer to the request that makes the key.
struct Key {
  std::string ID;
  std::string Name;
  std::optional<json::Array> Permissions;
  std::string ExpiresAt;
  std::string CreatedAt;
  std::string CreatedBy;
};

struct Repo {
  std::string ID;
  std::string Name;
  std::string Slug;
  std::string Description;
  std::string Visibility;
  std::string OrgID;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::vector<Member> Members;  // the creator is the first owner
  std::vector<Member> Teams;
  std::vector<Version> Versions;
  std::vector<Key> Keys;
  json::Array Resources;
};

// The one mutex guards all the other members and is held for a whole request.
struct Store {
  std::mutex mutex;
  std::map<std::string, std::string> tokens;  // bearer token -> user (e-mail)
  std::vector<Repo> repos;
  // One counter serves all prefixes, so numbers aren't reused across kinds: on an empty store the
  // first repository is repo-1 and its creator's membership mem-2.
  int next = 1;

  std::string NewID(std::string_view prefix) { return fmt::format("{}-{}", prefix, next++); }
};

// UTC in whole seconds, so two changes within one second get the same time.
std::string nowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// "" stands for a missing member as well as for one of another type, so the "is required" checks
// catch both.
std::string text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m != nullptr && m->IsString() ? *m->AsString() : std::string();
}

void send(httplib::Response& res, int status, const json::Value& body) {
  res.status = status;
  res.set_content(json::Dump(body, 0), "application/json; charset=utf-8");
}

// Successful answers wrap their payload in "data"; failures go through fail and carry "error"
// instead.
void data(httplib::Response& res, int status, json::Value payload) {
  send(res, status, json::Object{{"data", std::move(payload)}});
}

void fail(httplib::Response& res, int status, std::string_view message) {
  send(res, status, json::Object{{"error", json::Object{{"message", std::string(message)}}}});
}

// -1 marks a character that isn't a hex digit; decodeSegment tests for it before using the values.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodeSegment(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs two hex digits after the '%'; otherwise the '%' is kept as it is. "%2F" gives 2 * 16 +
    // 15 = 47, the '/'. A '+' is not turned into a space.
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The path segments after /api/v1/repositories, each decoded on its own.
std::vector<std::string> segments(const httplib::Request& req) {
  // Works on the raw target because httplib has already decoded req.path, where an encoded slash
  // would look like a separator. "/api/v1/repositories/a%2Fb/keys" gives "a/b" and "keys".
  std::string_view target = req.target;
  target = target.substr(0, target.find_first_of("?#"));
  constexpr std::string_view prefix = "/api/v1/repositories";
  std::vector<std::string> out;
  if (!target.starts_with(prefix)) return out;
  target.remove_prefix(prefix.size());
  while (!target.empty()) {
    target.remove_prefix(1);  // the '/'
    const std::size_t end = target.find('/');
    out.push_back(decodeSegment(target.substr(0, end)));
    // The rest keeps its leading '/', which the next turn removes. A trailing slash thus adds one
    // last, empty segment.
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
  }
  return out;
}

json::Value repoJSON(const Repo& r) {
  return json::Object{{"id", r.ID},
                      {"name", r.Name},
                      {"slug", r.Slug},
                      {"description", r.Description},
                      {"visibility", r.Visibility},
                      {"orgId", r.OrgID},
                      {"createdAt", r.CreatedAt},
                      {"updatedAt", r.UpdatedAt}};
}

json::Value memberJSON(const Member& m) {
  json::Object o{{"id", m.ID}, {"role", m.Role}};
  if (!m.UserID.empty()) {
    o["userId"] = m.UserID;
    // The part of the e-mail before the '@', or the whole ID if it has none.
    o["userName"] = m.UserID.substr(0, m.UserID.find('@'));
    o["type"] = "user";
  } else {
    o["teamId"] = m.TeamID;
    o["teamName"] = "Team " + m.TeamID;
    o["type"] = "team";
  }
  return o;
}

// Leaves out the resources; those are reached through the catalog route.
json::Value versionJSON(const Repo& r, const Version& v) {
  return json::Object{{"id", v.ID},           {"repositoryId", r.ID},         {"version", v.Name},
                      {"message", v.Message}, {"createdBy", v.CreatedBy}, {"createdAt", v.CreatedAt}};
}

json::Value keyJSON(const Repo& r, const Key& k, std::string secret = "") {
  json::Object o{{"id", k.ID},
                 {"repositoryId", r.ID},
                 {"name", k.Name},
                 {"createdAt", k.CreatedAt},
                 {"createdBy", k.CreatedBy}};
  // Unset permissions are sent as null, whereas an empty expiry or secret leaves its member out
  // altogether.
  o["permissions"] = k.Permissions ? json::Value(*k.Permissions) : json::Value();
  if (!k.ExpiresAt.empty()) o["expiresAt"] = k.ExpiresAt;
  if (!secret.empty()) o["key"] = secret;
  return o;
}

// The catalog of a repository: its pushed resources in their lists.
json::Value catalogJSON(const Repo& r, const json::Array& resources, std::string_view version) {
  static constexpr std::pair<std::string_view, std::string_view> kLists[] = {
      {"skill", "skills"}, {"command", "commands"}, {"rule", "rules"}, {"agent", "agents"}};
  json::Object catalog{{"meta", json::Object{{"version", std::string(version)},
                                             {"generated", r.UpdatedAt},
                                             {"repo", r.Slug},
                                             {"source", "orvo stand-in"}}}};
  // A resource whose type isn't in the table is left out of the catalog, though the repository
  // still holds it.
  for (const json::Value& res : resources) {
    for (const auto& [type, list] : kLists) {
      if (text(res, "type") != type) continue;
      // The lookup makes a null member on first use, which then becomes an array. A type without
      // resources therefore has no list at all, not an empty one.
      json::Value& l = catalog[std::string(list)];
      if (!l.IsArray()) l = json::Array{};
      l.AsArray()->push_back(res);
    }
  }
  return catalog;
}

// Roles from weakest to strongest.
int rank(std::string_view role) {
  // handle compares these numbers: 1 may read, 2 may also push and tag, 3 may also change access,
  // manage keys, roll back and delete. 0 means no access and also marks an unknown role name in a
  // request.
  if (role == "owner") return 3;
  if (role == "maintainer") return 2;
  if (role == "reader") return 1;
  return 0;
}

// An entry in Members decides first; without one, any user counts as a reader of a public
// repository and has no access to a private one. Teams are not looked at.
int roleOf(const Repo& r, const std::string& user) {
  for (const Member& m : r.Members) {
    if (m.UserID == user) return rank(m.Role);
  }
  return r.Visibility == "public" ? 1 : 0;
}

// Takes an ID or a slug. The pointer leads into the vector, so it is good only until a repository
// is added or removed.
Repo* findRepo(Store& s, const std::string& id) {
  for (Repo& r : s.repos) {
    if (r.ID == id || r.Slug == id) return &r;
  }
  return nullptr;
}

// Lowers ASCII letters and turns each run of other characters into one '-', none at the start: "My
// Repo!" gives "my-repo-". Bytes outside ASCII count as other characters.
std::string slugOf(std::string_view name) {
  std::string slug;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
      slug += c;
    } else if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c + 32);
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  return slug;
}

// Answers one request under /api/v1/repositories; the store is locked.
void handle(Store& s, const std::string& user, const httplib::Request& req,
            httplib::Response& res) {
  const std::vector<std::string> seg = segments(req);
  const std::string& method = req.method;
  // An empty body counts as {}, so requests without one, such as GET and DELETE, pass the object
  // check.
  auto body = json::Parse(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
  if (!body || !body->IsObject()) return fail(res, 400, "the body must be a JSON object");

  if (seg.empty()) {
    if (method == "GET") {
      json::Array list;
      for (const Repo& r : s.repos) {
        // Repositories the user can't read are left out without a word, in line with the 404
        // further down.
        if (roleOf(r, user) > 0) list.push_back(repoJSON(r));
      }
      return data(res, 200, std::move(list));
    }
    if (method != "POST") return fail(res, 405, "method not allowed");
    Repo r;
    r.Name = text(*body, "name");
    r.Description = text(*body, "description");
    r.Visibility = text(*body, "visibility");
    r.OrgID = text(*body, "orgId");
    if (r.Name.empty()) return fail(res, 400, "name is required");
    if (r.OrgID.empty()) return fail(res, 400, "orgId is required");
    if (r.Visibility != "private" && r.Visibility != "public") {
      return fail(res, 400, "visibility must be private or public");
    }
    r.Slug = slugOf(r.Name);
    // Slugs are compared, not names, so "My Repo" and "my-repo" clash.
    if (findRepo(s, r.Slug) != nullptr) return fail(res, 409, "a repository with this name exists");
    r.ID = s.NewID("repo");
    r.CreatedAt = r.UpdatedAt = nowText();
    r.Members.push_back({s.NewID("mem"), user, "", "owner"});
    s.repos.push_back(std::move(r));
    // r has been moved from by now, so the answer is made from the stored copy.
    return data(res, 201, repoJSON(s.repos.back()));
  }

  Repo* repo = findRepo(s, seg[0]);
  // A repository the user may not see gets the same answer as one that doesn't exist.
  if (repo == nullptr || roleOf(*repo, user) == 0) return fail(res, 404, "repository not found");
  const int role = roleOf(*repo, user);
  const bool write = method != "GET";
  // Covers every method but GET, so the branches below check a role again only where they need an
  // owner.
  if (write && role < 2) return fail(res, 403, "you need the maintainer or owner role");
  auto touch = [&] { repo->UpdatedAt = nowText(); };
  const std::string sub = seg.size() > 1 ? seg[1] : "";
  const std::string item = seg.size() > 2 ? seg[2] : "";
  const std::size_t depth = seg.size();

  if (depth == 1) {
    if (method == "GET") return data(res, 200, repoJSON(*repo));
    // Members that are missing or not strings leave the stored value alone. A new name changes
    // neither the slug nor the ID, so existing paths go on working.
    if (method == "PUT") {
      if (const json::Value* v = body->Find("name"); v && v->IsString()) repo->Name = *v->AsString();
      if (const json::Value* v = body->Find("description"); v && v->IsString()) {
        repo->Description = *v->AsString();
      }
      if (const json::Value* v = body->Find("visibility"); v && v->IsString()) {
        if (*v->AsString() != "private" && *v->AsString() != "public") {
          return fail(res, 400, "visibility must be private or public");
        }
        repo->Visibility = *v->AsString();
      }
      touch();
      return data(res, 200, repoJSON(*repo));
    }
    if (method == "DELETE") {
      if (role < 3) return fail(res, 403, "only an owner may delete a repository");
      // Picks the one repository by its address. repo points nowhere useful after this, so the
      // branch returns at once.
      std::erase_if(s.repos, [&](const Repo& r) { return &r == repo; });
      res.status = 204;
      return;
    }
  }

  if (sub == "resources" && depth == 2 && method == "POST") {
    const json::Value* list = body->Find("resources");
    if (list == nullptr || !list->IsArray()) return fail(res, 400, "resources must be an array");
    // A push replaces the whole list; nothing is merged with the earlier one.
    repo->Resources = *list->AsArray();
    touch();
    return data(res, 200, json::Object{{"count", static_cast<std::int64_t>(repo->Resources.size())}});
  }

  if (sub == "catalog" && depth == 2 && method == "GET") {
    const std::string version = req.get_param_value("version");
    // "latest" is the current state, pushed but perhaps not tagged. It is tested first, so a
    // version of that name can be reached here by its ID only.
    if (version.empty() || version == "latest") {
      return data(res, 200, catalogJSON(*repo, repo->Resources, "latest"));
    }
    for (const Version& v : repo->Versions) {
      if (v.Name == version || v.ID == version) {
        return data(res, 200, catalogJSON(*repo, v.Resources, v.Name));
      }
    }
    return fail(res, 404, "version not found: " + version);
  }

  if (sub == "members" || sub == "teams") {
    // Both paths share the code below; list, idKey and find select the people or the teams.
    std::vector<Member>& list = sub == "members" ? repo->Members : repo->Teams;
    const std::string idKey = sub == "members" ? "userId" : "teamId";
    auto find = [&](const std::string& who) {
      return std::find_if(list.begin(), list.end(), [&](const Member& m) {
        return (sub == "members" ? m.UserID : m.TeamID) == who;
      });
    };
    // The one listing holds people and then teams. A GET on teams has no branch and ends in the
    // 404 at the bottom.
    if (depth == 2 && method == "GET" && sub == "members") {
      json::Array out;
      for (const Member& m : repo->Members) out.push_back(memberJSON(m));
      for (const Member& m : repo->Teams) out.push_back(memberJSON(m));
      return data(res, 200, std::move(out));
    }
    // Comes after the listing, which readers may use too.
    if (write && role < 3) return fail(res, 403, "only an owner may change access");
    if (depth == 2 && method == "POST") {
      const std::string who = text(*body, idKey);
      const std::string newRole = text(*body, "role");
      if (who.empty()) return fail(res, 400, idKey + " is required");
      if (rank(newRole) == 0) return fail(res, 400, "role must be owner, maintainer or reader");
      if (find(who) != list.end()) return fail(res, 409, "already has access");
      // Fills only the ID that fits the path and leaves the other empty, as memberJSON needs it.
      Member m{s.NewID("mem"), sub == "members" ? who : "", sub == "teams" ? who : "", newRole};
      list.push_back(m);
      touch();
      return data(res, 201, memberJSON(m));
    }
    if (depth == 3) {
      auto it = find(item);
      if (it == list.end()) return fail(res, 404, (sub == "members" ? "member" : "team") + std::string(" not found"));
      // Only a person's role can be changed in place; a team has to be removed and added again.
      if (method == "PUT" && sub == "members") {
        const std::string newRole = text(*body, "role");
        if (rank(newRole) == 0) return fail(res, 400, "role must be owner, maintainer or reader");
        it->Role = newRole;
        touch();
        return data(res, 200, memberJSON(*it));
      }
      if (method == "DELETE") {
        list.erase(it);
        touch();
        res.status = 204;
        return;
      }
    }
  }

  if (sub == "versions") {
    if (depth == 2 && method == "GET") {
      json::Array out;
      // Versions are appended as they are tagged, so going backwards lists the newest first.
      for (auto it = repo->Versions.rbegin(); it != repo->Versions.rend(); ++it) {
        out.push_back(versionJSON(*repo, *it));
      }
      return data(res, 200, std::move(out));
    }
    if (depth == 2 && method == "POST") {
      // The ID is drawn before the checks, so a refused request still uses up a number. Tagging
      // copies the resources and leaves UpdatedAt as it was.
      Version v{s.NewID("ver"), text(*body, "version"), text(*body, "message"), user, nowText(),
                repo->Resources};
      if (v.Name.empty()) return fail(res, 400, "version is required");
      for (const Version& old : repo->Versions) {
        if (old.Name == v.Name) return fail(res, 409, "version exists: " + v.Name);
      }
      repo->Versions.push_back(v);
      return data(res, 201, versionJSON(*repo, v));
    }
    if (depth == 3 && method == "GET") {
      for (const Version& v : repo->Versions) {
        if (v.ID == item || v.Name == item) return data(res, 200, versionJSON(*repo, v));
      }
      return fail(res, 404, "version not found");
    }
  }

  if (sub == "rollback" && depth == 2 && method == "POST") {
    if (role < 3) return fail(res, 403, "rollback requires the owner role");
    const std::string id = text(*body, "versionId");
    for (const Version& v : repo->Versions) {
      if (v.ID == id || v.Name == id) {
        // Copies the tagged resources back. The list of versions stays whole, so a later version
        // can be restored afterwards.
        repo->Resources = v.Resources;
        touch();
        return data(res, 200, versionJSON(*repo, v));
      }
    }
    return fail(res, 404, "version not found");
  }

  if (sub == "keys") {
    if (depth == 2 && method == "GET") {
      json::Array out;
      // No secret is passed, so the listing has no "key" member.
      for (const Key& k : repo->Keys) out.push_back(keyJSON(*repo, k));
      return data(res, 200, std::move(out));
    }
    if (write && role < 3) return fail(res, 403, "only an owner may manage API keys");
    if (depth == 2 && method == "POST") {
      Key k{s.NewID("key"), text(*body, "name"), std::nullopt, text(*body, "expiresAt"), nowText(), user};
      if (k.Name.empty()) return fail(res, 400, "name is required");
      if (const json::Value* p = body->Find("permissions"); p && p->IsArray()) {
        k.Permissions = *p->AsArray();
      } else {
        // Missing permissions, or any value that isn't an array, fall back to reading only; an
        // empty array is kept as it is.
        k.Permissions = json::Array{"read"};
      }
      repo->Keys.push_back(k);
      // Built from the ID and the counter, so the same run of requests gives the same secret. For
      // key-3 the counter already stands at 4: 4 * 7919 = 31676, giving orvo_sk_key-3_031676.
      const std::string secret = fmt::format("orvo_sk_{}_{:06}", k.ID, s.next * 7919 % 1000000);
      return data(res, 201, keyJSON(*repo, k, secret));
    }
    if (depth == 3 && method == "DELETE") {
      const auto n = std::erase_if(repo->Keys, [&](const Key& k) { return k.ID == item; });
      if (n == 0) return fail(res, 404, "API key not found");
      res.status = 204;
      return;
    }
  }
  // Whatever no branch has answered ends here, so a wrong method on a known sub-path gets 404, not
  // 405.
  fail(res, 404, "not found");
}

// On a missing or unreadable file the store has no tokens, and every request is then answered with
// 401.
std::shared_ptr<Store> load(const std::filesystem::path& dataDir) {
  auto store = std::make_shared<Store>();
  auto content = fs::ReadFile(dataDir / "platform" / "account.json");
  if (!content) return store;
  auto doc = json::Parse(*content);
  if (!doc) return store;
  if (const json::Value* users = doc->Find("users"); users != nullptr && users->IsArray()) {
    for (const json::Value& u : *users->AsArray()) {
      // Users without a token are left out. If two share one, the later entry wins.
      if (!text(u, "token").empty()) store->tokens[text(u, "token")] = text(u, "email");
    }
  }
  return store;
}

}  // namespace

void InstallRepositoriesOn(TestServer& server, const std::filesystem::path& dataDir) {
  std::shared_ptr<Store> store = load(dataDir);
  // Each registration below copies this handler, but the copies share one Store through the
  // pointer.
  auto route = [store](const httplib::Request& req, httplib::Response& res) {
    // Held until the answer is complete, as handle works with pointers and references into the
    // store.
    std::lock_guard lock(store->mutex);
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    auto it = header.starts_with(prefix) ? store->tokens.find(header.substr(prefix.size()))
                                         : store->tokens.end();
    if (it == store->tokens.end()) return fail(res, 401, "invalid or missing token");
    handle(*store, it->second, req, res);
  };
  // Two patterns, for the collection itself and for all paths below it. A single one ending in
  // ".*" without the slash would also take paths that merely begin with the same word.
  for (const char* pattern : {R"(/api/v1/repositories)", R"(/api/v1/repositories/.*)"}) {
    server.Get(pattern, route);
    server.Post(pattern, route);
    server.Put(pattern, route);
    server.Delete(pattern, route);
  }
}

}  // namespace orvo::standin
