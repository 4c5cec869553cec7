#include <gtest/gtest.h>

#include <string>

#include "http/http.hpp"
#include "test_server.hpp"

namespace orvo::http {
namespace {

// With pathAsIs the path reaches the server exactly as built; by default
// "." and ".." segments are resolved away first, as URL parsers do.
TEST(HttpPathAsIsTest, DotSegmentsStayWhenAsked) {
  standin::TestServer server;
  server.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  ASSERT_TRUE(server.Start());
  const std::string path = "/api/v1/repositories/a/../b/./c/%2E%2E/%2E/d%2Fe%3Fx";
  const struct {
    bool asIs;
    const char* target;
  } cases[] = {
      {true, "/api/v1/repositories/a/../b/./c/%2E%2E/%2E/d%2Fe%3Fx"},
      {false, "/api/v1/repositories/b/c/%2E%2E/%2E/d%2Fe%3Fx"},
  };
  for (const auto& c : cases) {
    server.ClearRequests();
    Client client(ClientOptions{.pathAsIs = c.asIs});
    auto resp = client.Get(server.Url(path));
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Target, c.target);
  }
}

}  // namespace
}  // namespace orvo::http
