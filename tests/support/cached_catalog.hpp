#pragma once
// A project directory and a temporary HOME whose catalog cache holds the
// example catalog: the offline commands run from the project.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "standin.hpp"
#include "support/run.hpp"

namespace orvo::testing {

class CachedCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Write(".orvo/catalog.json",
                ReadFile(standin::ExampleDataDir() / "platform/catalog.json"));
  }

  // orvo with the given words, from the project directory.
  RunResult Orvo(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    return RunOrvo(args, {.home = home_.path(), .cwd = project_.path(), .env = std::move(env)});
  }

  TempDir home_;
  TempDir project_;
};

}  // namespace orvo::testing
