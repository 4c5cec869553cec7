#pragma once
// A Client that records each call and answers from a queue of canned
// results, for testing the services without a server.

#include <deque>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "json/json.hpp"

namespace orvo::api::testing {

struct Call {
  std::string method;
  std::string path;
  std::string body;  // compact JSON, "" without a body
};

class FakeClient final : public Client {
 public:
  // The next answer: a response object (parsed from JSON text) or an error.
  void Answer(std::string_view json) { answers_.emplace_back(*json::Parse(json)); }
  void AnswerError(std::string message) { answers_.emplace_back(std::unexpected(Error(std::move(message)))); }

  Result<Response> Get(const Context&, std::string_view path) override { return call("GET", path, nullptr); }
  Result<Response> Post(const Context&, std::string_view path, const json::Value& body) override {
    return call("POST", path, &body);
  }
  Result<Response> Put(const Context&, std::string_view path, const json::Value& body) override {
    return call("PUT", path, &body);
  }
  Status Delete(const Context&, std::string_view path) override {
    auto r = call("DELETE", path, nullptr);
    if (!r) return Fail(r.error());
    return {};
  }
  void SetOrganizationID(std::string id) override { org = std::move(id); }

  std::vector<Call> calls;
  std::string org;

 private:
  Result<Response> call(std::string method, std::string_view path, const json::Value* body) {
    calls.push_back({std::move(method), std::string(path), body ? json::Dump(*body, 0) : ""});
    if (answers_.empty()) return json::Value(json::Object{});
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }
  std::deque<Result<Response>> answers_;
};

}  // namespace orvo::api::testing
