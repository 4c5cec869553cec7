/*
 * Checks how a permission name is looked up in a JSON value, and how the checker applies that
 * lookup to the manifests of a project. The first test calls checkPermission on parsed values
 * alone. The second writes a manifest and a local override to a temporary project and asks through
 * the checker, which keeps three outcomes apart: granted, refused with a reason, and an error when
 * a file cannot be loaded.
 */
#include "permissions/checker.hpp"

#include <gtest/gtest.h>

#include "support/run.hpp"

namespace orvo::permissions {
namespace {

namespace stdfs = std::filesystem;

TEST(CheckPermissionTest, NamesAgainstValues) {
  // Has one empty and one filled list in "filesystem" and in "custom", so a granted name shows
  // that the right list was looked at.
  const char* full = R"({
    "network": {"outbound": ["api.example"]},
    "filesystem": {"read": [], "write": ["out/"]},
    "subprocess": true,
    "environment": ["HOME"],
    "custom": {"list": [1], "empty": [], "text": "x"}
  })";
  struct Case {
    const char* value;
    const char* name;
    bool granted;
  };
  // A two-part name is granted when it leads to a non-empty list, whatever the group is called:
  // "custom.list" passes, "custom.empty" and the text value do not. Single words have rules of
  // their own: "subprocess" must be the boolean true, and "network" needs a filled outbound list.
  // In a plain list the name must match a string, so the number 1 does not grant "1".
  const Case cases[] = {
      {full, "network", true},
      {full, "network.outbound", true},
      {full, "filesystem", true},  // write is enough when read is empty
      {full, "filesystem.read", false},
      {full, "filesystem.write", true},
      {full, "filesystem.write.", true},   // empty parts are dropped
      {full, ".filesystem..write", true},
      {full, "filesystem.write.x", false},  // three parts: compared as a whole word
      {full, ".network", false},            // single words use the whole name
      {full, "network.", false},
      {full, "subprocess", true},
      {full, "environment", true},
      {full, "custom.list", true},
      {full, "custom.empty", false},
      {full, "custom.text", false},
      {full, "custom", false},
      {full, "unknown", false},
      {R"({"filesystem": {"read": ["src/"]}})", "filesystem", true},
      {R"({"subprocess": "yes"})", "subprocess", false},
      {R"({"subprocess": false})", "subprocess", false},
      {R"({"network": {"outbound": "api.example"}})", "network", false},
      {R"({"network": ["api.example"]})", "network", false},
      {R"({"environment": {"HOME": true}})", "environment", false},
      {R"(["network"])", "network", true},
      {R"(["network"])", "filesystem", false},
      {R"(["network", 1, null])", "1", false},
      {R"("network")", "network", false},
      {"12", "network", false},
      {"null", "network", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + c.value);
    auto value = json::Parse(c.value);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(checkPermission(*value, c.name), c.granted);
  }
}

TEST(PermissionCheckerTest, AnswersFromTheProjectFiles) {
  testing::TempDir project;
  project.Write(".claude/manifests/agents/helper.json",
                R"({"permissions": {"network": {"outbound": ["a.example"]}, "subprocess": true}})");
  // The override changes subprocess alone, so network must still be granted from the manifest: the
  // two files are merged by key, and the local one wins.
  project.Write(".claude/manifests/local-overrides.json",
                R"({"agents": {"helper": {"permissions": {"subprocess": false}}}})");
  auto checker = NewPermissionChecker();

  auto allowed = checker->ValidatePermission("agent", "ops", "helper", "network", project.path(),
                                             "claude");
  ASSERT_TRUE(allowed.has_value());
  EXPECT_TRUE(allowed->Allowed);
  EXPECT_EQ(allowed->Reason, "");

  auto refused = checker->ValidatePermission("agent", "ops", "helper", "subprocess",
                                             project.path(), "claude");
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->Allowed);
  EXPECT_EQ(refused->Reason, "Permission 'subprocess' not granted for agent helper");

  // No manifest: nothing granted, no error.
  auto none = checker->HasPermission("agent", "ops", "helper", "network", project.path(), "cursor");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);

  // A loading error comes back as an error.
  project.Write(".claude/manifests/local-overrides.json", "[");
  auto broken = checker->ValidatePermission("agent", "ops", "helper", "network", project.path(),
                                            "claude");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().Message().starts_with("invalid local-overrides.json file: "));
}

}  // namespace
}  // namespace orvo::permissions
