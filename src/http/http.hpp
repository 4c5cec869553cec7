#pragma once
// HTTP client: the one place that talks to libcurl.
//
// A Client runs one request at a time on a single reused connection handle,
// follows redirects itself, caps the response body and reports every failure
// as an orvo::Error. Any final status, 404 and 500 included, is a Response:
// judging the status is the caller's business.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::http {

// One request header, sent as "name: value".
struct Header {
  std::string name;
  std::string value;
};

// What to send. A non-empty body is sent as is, with no Content-Type unless
// one is among the headers.
struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // When set, the body of a final 2xx response goes to sink in pieces as it
  // arrives and Response::body stays empty (other responses keep their body);
  // an error of the sink ends the exchange with that error.
  std::function<orvo::Status(std::string_view)> sink;
  // This request's body cap in place of the client's, when not zero.
  std::size_t maxBody = 0;
  // When set, told now and then how many bytes of the answer have come over
  // the wire and how many will (0 while unknown); from the request's thread.
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
};

// The final answer after redirects.
struct Response {
  long status = 0;
  std::string body;
  std::string url;  // final URL after redirects
  // The final response's header fields as received, values trimmed; fields
  // past kKeptHeaderBytes in all are not kept.
  std::vector<Header> headers;

  // The value of the first field named name (any case), if any.
  std::optional<std::string_view> HeaderValue(std::string_view name) const;
};

// How many bytes of header fields (names and values) a Response keeps.
inline constexpr std::size_t kKeptHeaderBytes = 64 * 1024;

// Limits of a Client, applied to every request it runs.
struct ClientOptions {
  // Whole exchange, per request, redirects included; zero or less means no limit.
  std::chrono::milliseconds timeout{30000};
  // Response body cap, counted after content decoding.
  std::size_t maxBody = 256u << 20;
  // Redirects followed before giving up; one more is an error.
  int maxRedirects = 10;
  // URLs go out as built: "." and ".." path segments are not resolved away.
  bool pathAsIs = false;
};

// An HTTP(S) client that keeps its connections open between requests.
// Not for use from several threads at once.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request, following redirects; the Authorization header goes
  // only to the first URL's origin, and a redirect that would take the body
  // to another origin is an error. Errors: kind Generic for a URL that cannot
  // be parsed, Timeout when the time limit runs out, Transport for every
  // other failure (the body cap included).
  orvo::Result<Response> Do(const Request& req);
  // A GET without body.
  orvo::Result<Response> Get(std::string url, std::vector<Header> headers = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Form encoding of a query component: A-Z a-z 0-9 - _ . ~ stay, a space
// becomes '+', every other byte becomes %XX with upper-case hex digits.
std::string QueryEscape(std::string_view s);

// "k=v&k2=v2" with keys ascending, keys and values escaped by QueryEscape.
std::string EncodeQuery(const std::map<std::string, std::string>& values);

// "scheme://host:port" of an http or https URL (lower case, the port
// spelled out), what decides where credentials may go; nullopt for any
// other text.
std::optional<std::string> OriginOf(std::string_view url);
// Whether both are http(s) URLs of the same origin.
bool SameOrigin(std::string_view a, std::string_view b);

// The User-Agent every request carries: "orvo/<version>".
std::string UserAgent();

// The URL without any "user:password@", for messages.
std::string SanitizeUrl(std::string_view url);

}  // namespace orvo::http
