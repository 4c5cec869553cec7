/*
 * Turns an e-mail and password into a bearer token over HTTP, checks a token against the platform,
 * and stores it with its address in config.json. The login request only returns the token; nothing
 * reaches the disk until the validation step has had an answer that does not reject it, and then
 * saveConfig writes both values. Failures carry a kind, so a refusal by the server (Status) can be
 * told from a malformed answer (Parse). A separate URL check tells whether an address would send
 * such secrets unencrypted to another machine.
 */
#include "auth/login.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "auth/provider.hpp"
#include "envconfig/envconfig.hpp"
#include "http/http.hpp"
#include "json/json.hpp"
#include "util/excerpt.hpp"

namespace orvo::auth {

namespace {

// Login answers are small; anything larger is not one.
constexpr std::size_t kMaxLoginResponse = std::size_t{1} << 20;

http::Client newHTTPClient(std::chrono::milliseconds timeout) {
  return http::Client(http::ClientOptions{.timeout = timeout, .maxBody = kMaxLoginResponse});
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The text member, or "" when it is absent or not text.
std::string textMember(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.Find(key);
  const std::string* s = v != nullptr ? v->AsString() : nullptr;
  return s != nullptr ? *s : std::string();
}

}  // namespace

Result<std::filesystem::path> getConfigDir() {
  auto home = envconfig::HomeDir();
  if (!home) return Fail("$HOME is not defined");
  return *home / ".orvo";
}

std::string readAPIURLFromConfig(const std::filesystem::path& configDir) {
  return ReadConfigText(configDir / "config.json", "apiUrl");
}

Result<std::string> loginWithCredentials(const Context&, std::string_view apiURL,
                                         std::string_view email, std::string_view password,
                                         std::chrono::milliseconds timeout) {
  std::string body;
  json::Writer w(body, 0);
  w.BeginObject();
  w.Field("email", email);
  w.Field("password", password);
  w.EndObject();

  http::Request req{.method = "POST",
                    .url = std::string(apiURL) + "/api/v1/auth/login",
                    .headers = {{"Content-Type", "application/json"}},
                    .body = std::move(body)};
  auto resp = newHTTPClient(timeout).Do(req);
  if (!resp) {
    // The error kind is the only thing that separates the two wordings: Generic is reported as a
    // request that could not be built, any other kind as one that failed.
    if (resp.error().Kind() == ErrorKind::Generic) {
      return Fail(Wrap(resp.error(), "failed to build request"));
    }
    return Fail(Wrap(resp.error(), "request failed"));
  }

  if (resp->status == 200) {
    auto doc = json::Parse(resp->body);
    if (!doc) return Fail(Wrap(doc.error(), "invalid response from server"));
    if (!doc->IsObject() && !doc->IsNull()) {
      return Fail("invalid response from server: expected a JSON object", ErrorKind::Parse);
    }
    const json::Value* token = doc->Find("access_token");
    // An absent or null token passes here and gets the "did not return" error below; a number,
    // say, is reported as a wrong type instead.
    if (token != nullptr && !token->IsNull() && !token->IsString()) {
      return Fail("invalid response from server: \"access_token\" is not text", ErrorKind::Parse);
    }
    std::string text = textMember(*doc, "access_token");
    if (text.empty()) return Fail("server did not return an access token");
    return text;
  }

  // Any other status, other 2xx codes included, is a refusal.
  std::string message;
  // The reason is taken from "message", then "error", then an excerpt of the raw body, so
  // {"error":"locked"} yields "locked" and an HTML page yields its excerpt.
  if (auto doc = json::Parse(resp->body); doc && doc->IsObject()) {
    message = textMember(*doc, "message");
    if (message.empty()) message = textMember(*doc, "error");
  }
  if (message.empty()) message = text::Excerpt(resp->body);
  return Fail(std::move(message), ErrorKind::Status);
}

Status validateAndSaveToken(const Context&, std::string_view apiURL, std::string_view token,
                            const std::filesystem::path& configDir,
                            std::chrono::milliseconds timeout) {
  http::Request req{.method = "GET",
                    .url = std::string(apiURL) + "/api/v1/auth/me",
                    .headers = {{"Authorization", "Bearer " + std::string(token)}},
                    .body = {}};
  auto resp = newHTTPClient(timeout).Do(req);
  if (!resp) {
    if (resp.error().Kind() == ErrorKind::Generic) {
      return Fail(Wrap(resp.error(), "failed to build validation request"));
    }
    return Fail(Wrap(resp.error(), "failed to validate token"));
  }
  if (resp->status == 401 || resp->status == 403) {
    return Fail("invalid or expired token", ErrorKind::Status);
  }
  // Reached only once the server has answered, so a failed connection or a rejected token leaves
  // the stored configuration as it was.
  return saveConfig(configDir, apiURL, token);
}

Status saveConfig(const std::filesystem::path& configDir, std::string_view apiURL,
                  std::string_view token) {
  if (auto s = EnsureConfigDir(configDir); !s) return s;
  const std::filesystem::path path = configDir / "config.json";
  // Both members change in one rewrite because the token lookup compares a request's origin with
  // the "apiUrl" saved beside the token; separate writes could pair a token with the wrong
  // address.
  return UpdateConfigObject(path, [&](json::Object& config) {
    config["apiUrl"] = std::string(apiURL);
    config["apiToken"] = std::string(token);
  });
}

bool IsPlainRemoteURL(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size() || lower(url.substr(0, scheme.size())) != scheme) return false;
  std::string_view rest = url.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string host;
  if (authority.starts_with('[')) {
    // An IPv6 host has colons of its own, so it ends at the bracket rather than at the first
    // colon: in [::1]:3847 the ']' is at index 4, and three characters from index 1 give ::1.
    host = lower(authority.substr(1, authority.find(']') - 1));
  } else {
    host = lower(authority.substr(0, authority.find(':')));
  }
  if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return false;
  // 127.0.0.0/8, written as four decimal numbers.
  if (host.starts_with("127.") &&
      std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || std::isdigit(c); }) &&
      std::count(host.begin(), host.end(), '.') == 3) {
    return false;
  }
  return true;
}

}  // namespace orvo::auth
