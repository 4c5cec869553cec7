#pragma once
// Makes a loopback server answer every GET with the status and body that a
// test holds in its own variables (changed between requests).

#include <string>

#include "test_server.hpp"

namespace orvo::testing {

inline void ServeCanned(standin::TestServer& server, const int& status, const std::string& body) {
  server.Get(".*", [&status, &body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
}

}  // namespace orvo::testing
