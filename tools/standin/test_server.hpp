#pragma once
// A loopback HTTP server for tests: runs httplib::Server on 127.0.0.1 on an
// ephemeral port in a background thread and records every request it gets.

#include <httplib.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::standin {

// One request as the server received it.
struct RecordedRequest {
  std::string Method;
  std::string Target;  // path and query exactly as sent on the request line
  std::string Path;    // percent-decoded path without the query
  httplib::Headers Headers;
  std::string Body;

  bool HasHeader(std::string_view name) const;
  // The first value of the header, or "" when it is absent.
  std::string Header(std::string_view name) const;
};

class TestServer {
 public:
  // How long a NeverAnswers() handler holds a request at most.
  static constexpr std::chrono::seconds kNeverAnswersLimit{10};

  TestServer();
  // Serves through a given server object, e.g. an httplib::SSLServer with a
  // test certificate; `scheme` is what BaseUrl() and Url() put in front.
  TestServer(std::unique_ptr<httplib::Server> server, std::string scheme);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving; returns once the
  // server accepts connections. Register handlers before calling it.
  Status Start();
  // The same on a given port (0 also picks a free one).
  Status StartOnPort(int port);
  // Stops serving and joins the server thread; safe to call twice.
  void Stop();

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string BaseUrl() const;
  // BaseUrl() followed by a path.
  std::string Url(std::string_view path) const;

  // The underlying server, for routes that need no recording of bodies.
  httplib::Server& Server() { return *server_; }

  // Route registration with httplib's regex patterns; first match wins.
  void Get(const std::string& pattern, httplib::Server::Handler handler);
  void Post(const std::string& pattern, httplib::Server::Handler handler);
  void Put(const std::string& pattern, httplib::Server::Handler handler);
  void Patch(const std::string& pattern, httplib::Server::Handler handler);
  void Delete(const std::string& pattern, httplib::Server::Handler handler);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

  // A handler that never answers: it holds the request until Stop() is
  // called or kNeverAnswersLimit has passed, then answers 504. For clients
  // whose time limit should fire.
  httplib::Server::Handler NeverAnswers();

  // Holds every request this long before handling it (0: none), as a
  // distant server's round trip would. Set before Start().
  void SetDelay(std::chrono::milliseconds delay) { delay_ = delay; }

  // True once Stop() has begun; long-running handlers should give up then.
  bool Stopping() const { return stopping_.load(); }

 private:
  // Runs the accept loop of a bound server in the background.
  Status run();
  void record(const httplib::Request& req);
  // Wraps a handler so that the request body also lands in the record.
  httplib::Server::Handler withBody(httplib::Server::Handler handler);

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> loopEnded_{false};
  int port_ = 0;
  bool started_ = false;
  std::chrono::milliseconds delay_{0};
  // The listening socket, once bound, and the backlog it gets.
  int listenSocket_ = -1;
  static constexpr int kBacklog = 128;

  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace orvo::standin
