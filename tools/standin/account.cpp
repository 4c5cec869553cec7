/*
 * Answers login, the current user and version history from data read once, when the routes are
 * installed. Each handler holds a shared pointer to that Account, so it lives as long as the
 * routes do, and requests can read it at the same time without a lock because nothing changes it.
 * The routes behind a token call authenticate first; it writes the 401 itself, so a handler that
 * gets nullptr just returns.
 */
#include "account.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "util/fs.hpp"

namespace orvo::standin {

namespace {

struct User {
  std::string Email;
  std::string Password;
  std::string Token;
};

struct Account {
  std::vector<User> Users;
  // Resource name -> the history entries as the platform sends them.
  std::map<std::string, json::Value> Versions;
};

// Gives "" both for a missing member and for one that isn't a string; callers can't tell the two
// apart.
std::string text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m != nullptr && m->IsString() ? *m->AsString() : std::string();
}

// Never returns null: a missing file, bad JSON or another top-level type gives an empty Account,
// which the handlers can read like any other.
std::shared_ptr<const Account> load(const std::filesystem::path& dataDir) {
  auto account = std::make_shared<Account>();
  auto content = fs::ReadFile(dataDir / "platform" / "account.json");
  if (!content) return account;
  auto doc = json::Parse(*content);
  if (!doc || !doc->IsObject()) return account;
  if (const json::Value* users = doc->Find("users"); users != nullptr && users->IsArray()) {
    for (const json::Value& u : *users->AsArray()) {
      account->Users.push_back({text(u, "email"), text(u, "password"), text(u, "token")});
    }
  }
  if (const json::Value* versions = doc->Find("resourceVersions");
      versions != nullptr && versions->IsObject()) {
    // The list is stored as it stands, without a check of its shape, and goes out again unchanged.
    for (const auto& [name, list] : *versions->AsObject()) account->Versions[name] = list;
  }
  return account;
}

void sendJson(httplib::Response& res, int status, const json::Value& body) {
  res.status = status;
  res.set_content(json::Dump(body, 0), "application/json; charset=utf-8");
}

// The platform's error envelope.
void platformError(httplib::Response& res, int status, std::string_view message) {
  sendJson(res, status, json::Object{{"error", json::Object{{"message", std::string(message)}}}});
}

// The user whose token the request carries; answers 401 when there is none.
const User* authenticate(const Account& account, const httplib::Request& req,
                         httplib::Response& res) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (header.starts_with(prefix)) {
    const std::string_view token = std::string_view(header).substr(prefix.size());
    for (const User& u : account.Users) {
      // Users without a token are passed over, so "Bearer " with nothing after it matches nobody.
      // The pointer leads into account.Users and is good only while the Account lives.
      if (!u.Token.empty() && u.Token == token) return &u;
    }
  }
  platformError(res, 401, "invalid or missing token");
  return nullptr;
}

void login(const Account& account, const httplib::Request& req, httplib::Response& res) {
  auto body = json::Parse(req.body);
  if (!body || !body->IsObject()) {
    // Login errors are flat, with a code in "error" and the text beside it, unlike the nested
    // object platformError sends.
    return sendJson(
        res, 400,
        json::Object{{"error", "bad_request"}, {"message", "the body must be a JSON object"}});
  }
  const std::string email = text(*body, "email");
  const std::string password = text(*body, "password");
  for (const User& u : account.Users) {
    if (u.Email == email && u.Password == password) {
      // The token is the one from the data file; logging in again gives the same one.
      return sendJson(res, 200, json::Object{{"access_token", u.Token}, {"token_type", "Bearer"}});
    }
  }
  // An unknown e-mail and a wrong password get the same answer.
  sendJson(
      res, 401,
      json::Object{{"error", "invalid_credentials"}, {"message", "invalid email or password"}});
}

}  // namespace

void InstallAccountOn(TestServer& server, const std::filesystem::path& dataDir) {
  std::shared_ptr<const Account> a = load(dataDir);
  using Req = const httplib::Request&;
  using Res = httplib::Response&;

  server.Post("/api/v1/auth/login", [a](Req req, Res res) { login(*a, req, res); });
  server.Get("/api/v1/auth/me", [a](Req req, Res res) {
    if (const User* u = authenticate(*a, req, res)) {
      sendJson(res, 200, json::Object{{"email", u->Email}});
    }
  });
  server.Get("/api/v1/resources/versions", [a](Req req, Res res) {
    if (authenticate(*a, req, res) == nullptr) return;
    json::Array names;
    // The map is ordered, so the names come out sorted.
    for (const auto& entry : a->Versions) names.emplace_back(entry.first);
    sendJson(res, 200, json::Object{{"resources", std::move(names)}});
  });
  // The group takes exactly one path segment, so this pattern can't match the plain
  // /api/v1/resources/versions route above.
  server.Get(R"(/api/v1/resources/([^/]+)/versions)", [a](Req req, Res res) {
    if (authenticate(*a, req, res) == nullptr) return;
    const std::string name = req.matches[1];
    auto it = a->Versions.find(name);
    if (it == a->Versions.end()) return platformError(res, 404, "resource not found: " + name);
    sendJson(res, 200, json::Object{{"resource", name}, {"versions", it->second}});
  });
}

}  // namespace orvo::standin
