#pragma once
// The stand-in platform and GitHub: answers the catalog, file, repository and
// search requests of orvo from a data directory (layout in
// examples/standin/README.md), for tests and demos on loopback.

#include <filesystem>
#include <memory>
#include <string>

#include "errors/errors.hpp"
#include "test_server.hpp"

namespace orvo::standin {

struct Options {
  // Root of the data (holds platform/ and github/).
  std::filesystem::path DataDir;
  // When non-empty, platform routes require "Authorization: Bearer <ApiKey>".
  std::string ApiKey;
  // When non-empty, served as the aggregated catalog instead of
  // platform/catalog.json; read once when the stand-in is opened.
  std::filesystem::path CatalogFile;
  // Content coding of the aggregated catalog: "" none, "auto" the best the
  // client accepts (zstd, br, gzip, deflate), or one of those, whatever the
  // client accepts. Level 0 is the coding's usual level.
  std::string Compression;
  int CompressionLevel = 0;
  // The aggregated catalog carries ETag and Last-Modified, and a request
  // that names the current version by either is answered 304.
  bool Validators = true;
  // Each answer to a catalog request is said on standard output, one line:
  // "catalog: 304 not modified", "catalog: 200, 3673 bytes zstd (11803 plain)".
  bool LogCatalog = false;
};

// The example data directory of the source tree.
std::filesystem::path ExampleDataDir();

class StandIn {
 public:
  // Checks the data directory and loads the catalog override, if any.
  static Result<StandIn> Open(Options options);

  // Registers the platform and GitHub routes on the server (before Start()).
  // The routes keep their own reference to the data, so the StandIn object
  // itself may go away afterwards.
  void InstallOn(TestServer& server) const;

  struct State;

 private:
  explicit StandIn(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  std::shared_ptr<const State> state_;
};

}  // namespace orvo::standin
