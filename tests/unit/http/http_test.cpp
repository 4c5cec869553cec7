#include "http/http.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_server.hpp"

namespace orvo::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using standin::TestServer;

// A throw-away self-signed certificate for 127.0.0.1.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;

  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  SelfSigned(const SelfSigned&) = delete;
  SelfSigned& operator=(const SelfSigned&) = delete;
};

// What a handler saw, read by the test after the request returned.
struct Seen {
  std::mutex mu;
  std::vector<httplib::Request> requests;

  void Add(const httplib::Request& req) {
    std::lock_guard lock(mu);
    requests.push_back(req);
  }
  httplib::Request Last() {
    std::lock_guard lock(mu);
    return requests.empty() ? httplib::Request{} : requests.back();
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return requests.size();
  }
};

// A raw TCP socket on 127.0.0.1, bound to an ephemeral port, optionally listening.
class RawSocket {
 public:
  explicit RawSocket(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (listening) ::listen(fd_, 4);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RawSocket() { Close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

ClientOptions WithCap(std::size_t cap) {
  ClientOptions options;
  options.maxBody = cap;
  return options;
}

TEST(HttpClientTest, GetSendsUserAgentAndHeaders) {
  TestServer srv;
  Seen seen;
  srv.Server().Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    seen.Add(req);
    res.set_content("hi there", "text/plain");
  });
  ASSERT_TRUE(srv.Start());

  Client client;
  auto res = client.Get(srv.Url("/hello"), {{"X-Custom", "42"}, {"Accept", "application/json"}});
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hi there");
  EXPECT_EQ(res->url, srv.Url("/hello"));

  const httplib::Request req = seen.Last();
  EXPECT_THAT(req.get_header_value("User-Agent"), StartsWith("orvo/"));
  EXPECT_EQ(req.get_header_value("User-Agent"), UserAgent());
  EXPECT_EQ(req.get_header_value("X-Custom"), "42");
  EXPECT_EQ(req.get_header_value("Accept"), "application/json");
  EXPECT_EQ(req.get_header_value_count("Accept"), 1u);
  EXPECT_THAT(req.get_header_value("Accept-Encoding"), HasSubstr("gzip"));
  EXPECT_FALSE(req.has_header("Expect"));
}

// 64 KiB of 'a', gzip-compressed to 97 bytes.
const std::string kGzippedA(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x81\x00\x00\x00"
    "\x00\x80\x20\xd6\xfd\x25\x16\xa9\x0a\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x6a\xff\x91\x20\xc3\x00\x00\x01"
    "\x00",
    97);

TEST(HttpClientTest, CompressedBodyIsDecodedAndCappedAfterDecoding) {
  TestServer srv;
  srv.Server().Get("/packed", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(kGzippedA, "application/octet-stream");
  });
  ASSERT_TRUE(srv.Start());

  Client client;
  auto res = client.Get(srv.Url("/packed"));
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->body.size(), 64u * 1024);
  EXPECT_EQ(res->body.find_first_not_of('a'), std::string::npos);

  // 97 bytes on the wire; the decoded body is what counts.
  Client capped(WithCap(4096));
  auto over = capped.Get(srv.Url("/packed"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(),
            fmt::format("Get \"{}\": response body exceeds the 4096-byte limit", srv.Url("/packed")));

  // The same for a body handed to a sink as it arrives.
  std::size_t sunk = 0;
  Request streamed{.url = srv.Url("/packed"),
                   .sink = [&](std::string_view piece) -> Status {
                     sunk += piece.size();
                     return {};
                   },
                   .maxBody = 4096};
  auto streamedOver = client.Do(streamed);
  ASSERT_FALSE(streamedOver.has_value());
  EXPECT_THAT(streamedOver.error().Message(), HasSubstr("exceeds the 4096-byte limit"));
  EXPECT_LE(sunk, 4096u);
}

// The final answer's header fields come back (not a redirect's), found by
// any case; progress hears of the bytes on the wire.
TEST(HttpClientTest, TheFinalAnswersHeadersAndProgress) {
  TestServer srv;
  srv.Server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/here");
    res.set_header("ETag", "\"of-the-redirect\"");
  });
  srv.Server().Get("/here", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("ETag", "\"v1\"");
    res.set_content(std::string(100000, 'x'), "application/octet-stream");
  });
  ASSERT_TRUE(srv.Start());
  Client client;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
  Request req{.url = srv.Url("/moved"),
              .progress = [&](std::uint64_t received, std::uint64_t of) {
                last = received;
                total = of;
              }};
  auto res = client.Do(req);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->HeaderValue("etag"), "\"v1\"");
  EXPECT_EQ(res->HeaderValue("No-Such-Field"), std::nullopt);
  EXPECT_EQ(last, 100000u);
  EXPECT_EQ(total, 100000u);
}

TEST(HttpClientTest, ErrorStatusesArePassedThrough) {
  struct Case {
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {{404, "not found here"}, {500, "boom"}, {201, "made"}, {204, ""}};
  TestServer srv;
  for (const Case& c : cases) {
    srv.Server().Get(fmt::format("/body/{}", c.status),
                     [c](const httplib::Request&, httplib::Response& res) {
                       res.status = c.status;
                       if (!c.body.empty()) res.set_content(c.body, "text/plain");
                     });
  }
  ASSERT_TRUE(srv.Start());

  Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto res = client.Get(srv.Url(fmt::format("/body/{}", c.status)));
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
}

TEST(HttpClientTest, KeepsTheConnectionBetweenRequests) {
  TestServer srv;
  Seen seen;
  srv.Server().Get("/ping", [&](const httplib::Request& req, httplib::Response& res) {
    seen.Add(req);
    res.set_content("pong", "text/plain");
  });
  ASSERT_TRUE(srv.Start());

  Client client;
  ASSERT_TRUE(client.Get(srv.Url("/ping")).has_value());
  Client moved = std::move(client);  // the connection travels with the handle
  ASSERT_TRUE(moved.Get(srv.Url("/ping")).has_value());
  ASSERT_TRUE(moved.Get(srv.Url("/ping")).has_value());

  std::set<int> ports;
  for (const auto& req : seen.requests) ports.insert(req.remote_port);
  EXPECT_EQ(seen.Count(), 3u);
  EXPECT_EQ(ports.size(), 1u);
}

TEST(HttpClientTest, SendsMethodAndBodyWithoutInventedContentType) {
  TestServer srv;
  Seen seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    seen.Add(req);
    res.set_content("ok", "text/plain");
  };
  srv.Server().Post("/echo", record);
  srv.Server().Put("/echo", record);
  srv.Server().Delete("/echo", record);
  ASSERT_TRUE(srv.Start());

  Client client;
  const std::string big(4096, 'z');  // large enough for curl to consider "Expect: 100-continue"
  ASSERT_TRUE(client.Do({"POST", srv.Url("/echo"), {}, big}).has_value());
  httplib::Request req = seen.Last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, big);
  EXPECT_FALSE(req.has_header("Content-Type"));
  EXPECT_FALSE(req.has_header("Expect"));

  ASSERT_TRUE(
      client.Do({"PUT", srv.Url("/echo"), {{"Content-Type", "application/json"}}, "{}"}).has_value());
  req = seen.Last();
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.body, "{}");
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");

  ASSERT_TRUE(client.Do({"DELETE", srv.Url("/echo"), {}, ""}).has_value());
  EXPECT_EQ(seen.Last().method, "DELETE");
}

TEST(HttpClientTest, RedirectStatusDecidesMethodAndBody) {
  struct Case {
    int status;
    std::string method;  // at the target
    std::string body;
  };
  const std::vector<Case> cases = {{301, "GET", ""},
                                   {302, "GET", ""},
                                   {303, "GET", ""},
                                   {307, "POST", "payload"},
                                   {308, "POST", "payload"}};
  TestServer srv;
  Seen seen;
  srv.Server().Post(R"(/from/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", "../to?x=1");  // relative to /from/<status>
  });
  auto target = [&](const httplib::Request& req, httplib::Response& res) {
    seen.Add(req);
    res.set_content("arrived", "text/plain");
  };
  srv.Server().Get("/to", target);
  srv.Server().Post("/to", target);
  ASSERT_TRUE(srv.Start());

  Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto res = client.Do({"POST",
                          srv.Url(fmt::format("/from/{}", c.status)),
                          {{"Content-Type", "text/plain"}},
                          "payload"});
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "arrived");
    EXPECT_EQ(res->url, srv.Url("/to?x=1"));
    const httplib::Request req = seen.Last();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.get_param_value("x"), "1");
    EXPECT_EQ(req.has_header("Content-Type"), !c.body.empty());
  }
}

TEST(HttpClientTest, RedirectOnSameOriginKeepsAuthorization) {
  TestServer srv;
  Seen seen;
  srv.Server().Get("/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/end");
  });
  srv.Server().Get("/end", [&](const httplib::Request& req, httplib::Response& res) {
    seen.Add(req);
    res.set_content("end", "text/plain");
  });
  ASSERT_TRUE(srv.Start());

  Client client;
  auto res = client.Get(srv.Url("/start"), {{"Authorization", "Bearer secret"}});
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->url, srv.Url("/end"));
  EXPECT_EQ(seen.Last().get_header_value("Authorization"), "Bearer secret");
}

TEST(HttpClientTest, RedirectToAnotherOriginDropsAuthorizationForGood) {
  // Same host, another port: another origin. The chain goes a -> b -> back to a.
  TestServer a;
  TestServer b;
  Seen atB;
  Seen atEnd;
  a.Server().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(b.Url("/hop"));
  });
  a.Server().Get("/end", [&](const httplib::Request& req, httplib::Response& res) {
    atEnd.Add(req);
    res.set_content("end", "text/plain");
  });
  b.Server().Get("/hop", [&](const httplib::Request& req, httplib::Response& res) {
    atB.Add(req);
    res.set_redirect(a.Url("/end"), 307);
  });
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());

  Client client;
  auto res = client.Get(a.Url("/start"), {{"authorization", "Bearer secret"}, {"X-Keep", "yes"}});
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->url, a.Url("/end"));
  ASSERT_EQ(atB.Count(), 1u);
  EXPECT_FALSE(atB.Last().has_header("Authorization"));
  EXPECT_EQ(atB.Last().get_header_value("X-Keep"), "yes");
  ASSERT_EQ(atEnd.Count(), 1u);
  EXPECT_FALSE(atEnd.Last().has_header("Authorization"));
  EXPECT_EQ(atEnd.Last().get_header_value("X-Keep"), "yes");
}

// A body is for the origin it was sent to: a 307 or 308 that would carry it
// to another origin is an error, and nothing reaches that origin; a 303 (the
// body dropped) is followed.
TEST(HttpClientTest, RedirectNeverCarriesABodyToAnotherOrigin) {
  TestServer a;
  TestServer b;
  Seen atB;
  a.Server().Post(R"(/from/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", b.Url("/to"));
  });
  a.Server().Put(R"(/from/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", b.Url("/to"));
  });
  auto target = [&](const httplib::Request& req, httplib::Response& res) {
    atB.Add(req);
    res.set_content("arrived", "text/plain");
  };
  b.Server().Get("/to", target);
  b.Server().Post("/to", target);
  b.Server().Put("/to", target);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());

  Client client;
  for (const std::string method : {"POST", "PUT"}) {
    for (int status : {307, 308}) {
      SCOPED_TRACE(method + " " + std::to_string(status));
      const std::string from = a.Url(fmt::format("/from/{}", status));
      auto res = client.Do({method, from, {}, R"({"password":"pw"})"});
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().Kind(), ErrorKind::Transport);
      EXPECT_EQ(res.error().Message(),
                fmt::format("{} \"{}\": redirect to another origin (\"{}\") not followed: the "
                            "request body goes only to the origin it was sent to",
                            method == "POST" ? "Post" : "Put", from, b.Url("/to")));
    }
  }
  EXPECT_EQ(atB.Count(), 0u);

  auto res = client.Do({"POST", a.Url("/from/303"), {}, R"({"password":"pw"})"});
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->body, "arrived");
  ASSERT_EQ(atB.Count(), 1u);
  EXPECT_EQ(atB.Last().method, "GET");
  EXPECT_EQ(atB.Last().body, "");
}

TEST(HttpClientTest, RedirectLimit) {
  struct Case {
    int chain;          // redirects before the final answer
    int maxRedirects;  // client limit
    bool ok;
  };
  const std::vector<Case> cases = {
      {10, 10, true}, {11, 10, false}, {2, 2, true}, {3, 2, false}, {0, 0, true}, {1, 0, false}};
  TestServer srv;
  srv.Server().Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("done", "text/plain");
    } else {
      res.set_redirect(fmt::format("/chain/{}", left - 1));
    }
  });
  ASSERT_TRUE(srv.Start());

  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("chain {} limit {}", c.chain, c.maxRedirects));
    ClientOptions options;
    options.maxRedirects = c.maxRedirects;
    Client client(options);
    auto res = client.Get(srv.Url(fmt::format("/chain/{}", c.chain)));
    if (c.ok) {
      ASSERT_TRUE(res.has_value()) << res.error().Message();
      EXPECT_EQ(res->body, "done");
      EXPECT_EQ(res->url, srv.Url("/chain/0"));
    } else {
      ASSERT_FALSE(res.has_value());
      // Named after the redirect that was not followed.
      EXPECT_EQ(res.error().Message(),
                fmt::format("Get \"{}\": stopped after {} redirects",
                            srv.Url(fmt::format("/chain/{}", c.chain - c.maxRedirects - 1)),
                            c.maxRedirects));
      EXPECT_TRUE(res.error().Is(ErrorKind::Transport));
    }
  }
}

TEST(HttpClientTest, RedirectLoopStopsAtTheLimit) {
  TestServer srv;
  Seen seen;
  srv.Server().Get("/loop", [&](const httplib::Request& req, httplib::Response& res) {
    seen.Add(req);
    res.set_redirect("/loop");
  });
  ASSERT_TRUE(srv.Start());

  Client client;
  auto res = client.Get(srv.Url("/loop"));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(),
            fmt::format("Get \"{}\": stopped after 10 redirects", srv.Url("/loop")));
  EXPECT_EQ(seen.Count(), 11u);
}

// Answers with size bytes of fill in chunks of 300, so that a cap or a sink
// meets the body partway through.
void ChunkedBody(httplib::Response& res, std::size_t size, char fill) {
  res.set_chunked_content_provider(
      "application/octet-stream",
      [size, fill, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        if (sent >= size) {
          sink.done();
          return true;
        }
        const std::string piece(std::min<std::size_t>(300, size - sent), fill);
        sent += piece.size();
        return sink.write(piece.data(), piece.size());
      });
}

TEST(HttpClientTest, BodyCap) {
  struct Case {
    bool chunked;
    std::size_t size;
    bool ok;
  };
  const std::vector<Case> cases = {
      {false, 1024, true}, {false, 1025, false}, {true, 1024, true}, {true, 4096, false}};
  TestServer srv;
  srv.Server().Get("/body", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t size = std::stoul(req.get_param_value("size"));
    if (req.get_param_value("chunked") == "1") {
      ChunkedBody(res, size, 'c');
    } else {
      res.set_content(std::string(size, 'b'), "application/octet-stream");
    }
  });
  ASSERT_TRUE(srv.Start());

  Client client(WithCap(1024));
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("chunked {} size {}", c.chunked, c.size));
    const std::string url = srv.Url(fmt::format("/body?size={}&chunked={}", c.size, c.chunked ? 1 : 0));
    auto res = client.Get(url);
    if (c.ok) {
      ASSERT_TRUE(res.has_value()) << res.error().Message();
      EXPECT_EQ(res->body.size(), c.size);
    } else {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().Message(),
                fmt::format("Get \"{}\": response body exceeds the 1024-byte limit", url));
      EXPECT_EQ(res.error().Kind(), ErrorKind::Transport);
    }
  }
}

// A sink takes the body of a 2xx answer in pieces, under the request's own
// cap when it names one; other answers keep their body; a sink's error ends
// the exchange with it.
TEST(HttpClientTest, SinkTakesTheBodyOfASuccessfulAnswer) {
  TestServer srv;
  srv.Server().Get("/body", [](const httplib::Request& req, httplib::Response& res) {
    ChunkedBody(res, std::stoul(req.get_param_value("size")), 's');
  });
  srv.Server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  srv.Server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/body?size=700");
  });
  ASSERT_TRUE(srv.Start());

  Client client(WithCap(1024));
  struct Case {
    std::string path;
    std::size_t maxBody;
    long status;        // 0: an error
    std::size_t sunk;   // bytes the sink took
    std::string body;   // Response::body
    std::string error;  // part of the error's text
  };
  const std::vector<Case> cases = {
      {"/body?size=4000", 0, 0, 0, "", "exceeds the 1024-byte limit"},
      {"/body?size=4000", 8192, 200, 4000, "", ""},
      {"/body?size=9000", 8192, 0, 0, "", "exceeds the 8192-byte limit"},
      {"/missing", 8192, 404, 0, "not here", ""},
      {"/moved", 0, 200, 700, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.maxBody));
    std::size_t sunk = 0;
    Request req{.method = "GET", .url = srv.Url(c.path), .headers = {}, .body = {},
                .sink = [&](std::string_view piece) -> orvo::Status {
                  EXPECT_EQ(piece.find_first_not_of('s'), std::string_view::npos);
                  sunk += piece.size();
                  return {};
                },
                .maxBody = c.maxBody};
    auto res = client.Do(req);
    if (c.status == 0) {
      ASSERT_FALSE(res.has_value());
      EXPECT_THAT(res.error().Message(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(sunk, c.sunk);
    EXPECT_EQ(res->body, c.body);
  }
  Request failing{.method = "GET", .url = srv.Url("/body?size=2000"), .headers = {}, .body = {},
                  .sink = [](std::string_view) -> orvo::Status { return Fail("disk full"); },
                  .maxBody = 0};
  auto res = client.Do(failing);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(), "disk full");
}

TEST(HttpClientTest, DefaultCapIsNamedInMiB) {
  TestServer srv;
  srv.Server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    // Announces more than the cap and never sends it.
    res.set_content_provider((256u << 20) + 1, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  ASSERT_TRUE(srv.Start());

  Client client;
  auto res = client.Get(srv.Url("/huge"));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(),
            fmt::format("Get \"{}\": response body exceeds the 256 MiB limit", srv.Url("/huge")));
}

TEST(HttpClientTest, AnnouncedLengthOverCapFailsBeforeTheBody) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestServer srv;
  srv.Server().Get("/slow", [released](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [released](std::size_t, std::size_t, httplib::DataSink&) {
                               released.wait_for(10s);  // the body never comes while the client waits
                               return false;
                             });
  });
  ASSERT_TRUE(srv.Start());

  Client client(WithCap(1024));
  auto res = client.Get(srv.Url("/slow"));
  release.set_value();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Kind(), ErrorKind::Transport);
  EXPECT_THAT(res.error().Message(), HasSubstr("response body exceeds the 1024-byte limit"));
}

TEST(HttpClientTest, HeadIgnoresAnnouncedLength) {
  TestServer srv;
  srv.Server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'h'), "application/octet-stream");
  });
  ASSERT_TRUE(srv.Start());

  Client client(WithCap(1024));
  auto res = client.Do({"HEAD", srv.Url("/big"), {}, ""});
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
}

TEST(HttpClientTest, UnreachablePortIsATransportError) {
  RawSocket closed(false);
  const int port = closed.port();
  closed.Close();

  Client client;
  auto res = client.Get(fmt::format("http://user:secret@127.0.0.1:{}/x", port));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Kind(), ErrorKind::Transport);
  const std::string prefix = fmt::format("Get \"http://127.0.0.1:{}/x\": ", port);
  EXPECT_THAT(res.error().Message(), StartsWith(prefix));
  EXPECT_THAT(res.error().Message(), HasSubstr("Failed to connect"));
  EXPECT_THAT(res.error().Message(), Not(HasSubstr("secret")));
}

TEST(HttpClientTest, SilentServerTimesOut) {
  RawSocket silent(true);  // accepts connections in the kernel, never answers
  ClientOptions options;
  options.timeout = 300ms;
  Client client(options);
  const std::string url = fmt::format("http://127.0.0.1:{}/wait", silent.port());
  auto res = client.Do({"POST", url, {}, "data"});
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Kind(), ErrorKind::Timeout);
  EXPECT_THAT(res.error().Message(), StartsWith(fmt::format("Post \"{}\": ", url)));
}

TEST(HttpClientTest, HttpsRefusesAnUntrustedCertificate) {
  SelfSigned identity;
  TestServer srv(std::make_unique<httplib::SSLServer>(identity.cert, identity.key), "https");
  Seen seen;
  srv.Server().Get("/secret", [&](const httplib::Request& req, httplib::Response& res) {
    seen.Add(req);
    res.set_content("secret", "text/plain");
  });
  ASSERT_TRUE(srv.Start());

  Client client;
  auto res = client.Get(srv.Url("/secret"), {{"Authorization", "Bearer t"}});
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Kind(), ErrorKind::Transport);
  EXPECT_THAT(res.error().Message(), StartsWith(fmt::format("Get \"{}\": ", srv.Url("/secret"))));
  EXPECT_THAT(res.error().Message(), HasSubstr("certificate"));
  EXPECT_EQ(seen.Count(), 0u);
}

TEST(HttpClientTest, RequestsThatCannotBeSent) {
  struct Case {
    Request req;
    ErrorKind kind;
    std::string message_prefix;
  };
  const std::vector<Case> cases = {
      {{"GET", "http://exa mple.com/", {}, ""}, ErrorKind::Generic, "parse \"http://exa mple.com/\": "},
      {{"GET", "", {}, ""}, ErrorKind::Generic, "parse \"\": "},
      {{"GET", "no-scheme.example/x", {}, ""}, ErrorKind::Generic, "parse \"no-scheme.example/x\": "},
      {{"GET", "https://u:p@[::1/", {}, ""}, ErrorKind::Generic, "parse \"https://[::1/\": "},
      {{"GET", "ftp://127.0.0.1/x", {}, ""},
       ErrorKind::Transport,
       "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {{"PATCH", "http://127.0.0.1:1/x", {{"Authorization", "token abc\n"}}, ""},
       ErrorKind::Generic,
       "Patch \"http://127.0.0.1:1/x\": invalid header field \"Authorization\""},
      {{"GET", "http://127.0.0.1:1/x", {{"Bad Name", "v"}}, ""},
       ErrorKind::Generic,
       "Get \"http://127.0.0.1:1/x\": invalid header field \"Bad Name\""},
  };
  Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.req.url);
    auto res = client.Do(c.req);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Kind(), c.kind);
    EXPECT_THAT(res.error().Message(), StartsWith(c.message_prefix));
  }
}

TEST(HttpQueryTest, QueryEscape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a b&c", "a+b%26c"},
      {"~-_.", "~-_."},
      {"AZaz09", "AZaz09"},
      {"a+b=c/d?e#f%", "a%2Bb%3Dc%2Fd%3Fe%23f%25"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"\xe2\x9c\x93", "%E2%9C%93"},
      {std::string("\0\n", 2), "%00%0A"},
      {"docs/my file.md", "docs%2Fmy+file.md"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QueryEscape(in), want) << in;
}

TEST(HttpQueryTest, EncodeQuery) {
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(EncodeQuery({{"q", "a b"}}), "q=a+b");
  EXPECT_EQ(EncodeQuery({{"visibility", "public"}, {"org", "a&b"}, {"key with space", "=&"}}),
            "key+with+space=%3D%26&org=a%26b&visibility=public");
}

TEST(HttpUrlTest, SanitizeUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:pass@example.com/x?y=1", "https://example.com/x?y=1"},
      {"https://user@example.com", "https://example.com"},
      {"http://u:p@127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://a:b@c@example.com/p", "https://example.com/p"},
      {"https://example.com/a@b?c=d@e#f@g", "https://example.com/a@b?c=d@e#f@g"},
      {"https://example.com", "https://example.com"},
      {"no-scheme.example/x?next=http://u:p@h/", "no-scheme.example/x?next=http://u:p@h/"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SanitizeUrl(in), want) << in;
}

}  // namespace
}  // namespace orvo::http
