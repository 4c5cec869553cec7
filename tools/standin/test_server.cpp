#include "test_server.hpp"

#include <fmt/core.h>
#include <sys/socket.h>

namespace orvo::standin {

bool RecordedRequest::HasHeader(std::string_view name) const {
  return Headers.find(std::string(name)) != Headers.end();
}

std::string RecordedRequest::Header(std::string_view name) const {
  auto it = Headers.find(std::string(name));
  return it == Headers.end() ? std::string() : it->second;
}

TestServer::TestServer() : TestServer(std::make_unique<httplib::Server>(), "http") {}

TestServer::TestServer(std::unique_ptr<httplib::Server> server, std::string scheme)
    : server_(std::move(server)), scheme_(std::move(scheme)) {
  // Idle keep-alive connections hold a worker thread, and Stop() waits for
  // the workers: keep that wait short.
  server_->set_keep_alive_timeout(1);
  // Without it, httplib's split writes wait on delayed ACKs (~40 ms per answer).
  server_->set_tcp_nodelay(true);
  // httplib listens with a backlog of 5: a client opening more connections
  // at once sees the others dropped and retried a second later. The
  // listening socket is kept here, so that run() can raise its backlog.
  server_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listenSocket_ = sock;
  });
  server_->set_read_timeout(5);
  server_->set_write_timeout(5);
  // Runs before routing, so a request is on the list before its answer leaves.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    record(req);
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Handlers of test code may throw; answer 500 instead of dropping the connection.
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("handler failed", "text/plain");
      });
}

TestServer::~TestServer() { Stop(); }

Status TestServer::Start() {
  if (started_) return Fail("test server already started");
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return Fail("failed to bind 127.0.0.1 on a free port", ErrorKind::Io);
  port_ = port;
  return run();
}

Status TestServer::StartOnPort(int port) {
  if (port == 0) return Start();
  if (started_) return Fail("test server already started");
  if (!server_->bind_to_port("127.0.0.1", port)) {
    return Fail(fmt::format("failed to bind 127.0.0.1:{}", port), ErrorKind::Io);
  }
  port_ = port;
  return run();
}

Status TestServer::run() {
  if (listenSocket_ >= 0) ::listen(listenSocket_, kBacklog);
  started_ = true;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    loopEnded_.store(true);
  });
  // The socket already accepts connections; wait until the accept loop runs
  // so that an early Stop() is not lost.
  while (!server_->is_running() && !loopEnded_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->is_running()) {
    thread_.join();
    started_ = false;
    return Fail("test server failed to start", ErrorKind::Io);
  }
  return {};
}

void TestServer::Stop() {
  stopping_.store(true);
  if (!started_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::BaseUrl() const { return fmt::format("{}://127.0.0.1:{}", scheme_, port_); }

std::string TestServer::Url(std::string_view path) const { return BaseUrl() + std::string(path); }

void TestServer::Get(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Get(pattern, std::move(handler));
}
void TestServer::Post(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Post(pattern, withBody(std::move(handler)));
}
void TestServer::Put(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Put(pattern, withBody(std::move(handler)));
}
void TestServer::Patch(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Patch(pattern, withBody(std::move(handler)));
}
void TestServer::Delete(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Delete(pattern, withBody(std::move(handler)));
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

httplib::Server::Handler TestServer::NeverAnswers() {
  return [this](const httplib::Request&, httplib::Response& res) {
    auto deadline = std::chrono::steady_clock::now() + kNeverAnswersLimit;
    while (!Stopping() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    res.status = 504;
    res.set_content("no answer", "text/plain");
  };
}

namespace {
// The request that the current worker thread is serving: httplib runs the
// pre-routing step and the handler of one request on the same thread, and
// the body is read only between the two.
thread_local const TestServer* current_server = nullptr;
thread_local std::size_t current_index = 0;
}  // namespace

void TestServer::record(const httplib::Request& req) {
  RecordedRequest r{req.method, req.target, req.path, req.headers, req.body};
  std::lock_guard lock(mutex_);
  current_server = this;
  current_index = requests_.size();
  requests_.push_back(std::move(r));
}

httplib::Server::Handler TestServer::withBody(httplib::Server::Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      if (current_server == this && current_index < requests_.size()) {
        requests_[current_index].Body = req.body;
      }
    }
    handler(req, res);
  };
}

}  // namespace orvo::standin
