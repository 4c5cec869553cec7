// `catalog version`: the catalog of one version of a platform repository,
// fetched through the repository commands' client factory.
#include <fmt/format.h>

#include <string>

#include "api/factory.hpp"
#include "api/path.hpp"
#include "commands/families.hpp"
#include "json/json.hpp"
#include "util/fs.hpp"

namespace orvo::commands {

namespace {

struct VersionOptions {
  std::string version;
  std::string out;
};

Status runCatalogVersion(const VersionOptions& opts, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto api = api::getAPIClientAndService(ctx, {});
  if (!api) return Fail(api.error());
  const std::string version = inv.args.size() > 1 ? inv.args[1] : opts.version;
  std::string path = api::RepositoryPath(inv.args[0]) + "/catalog";
  if (!version.empty() && version != "latest") path += "?version=" + api::QueryValue(version);
  auto resp = api->client->Get(ctx, path);
  if (!resp) return Fail(Wrap(resp.error(), "failed to get catalog"));
  const json::Value* data = resp->Find("data");
  if (data == nullptr) return Fail("no catalog data in response");
  const std::string text = json::Dump(*data, 2);
  if (!opts.out.empty()) {
    if (auto s = fs::WriteNamedOutput(opts.out, text); !s) {
      return Fail(Wrap(s.error(), "failed to write catalog file"));
    }
    fmt::print(inv.out, "\u2713 Saved catalog to {}\n", opts.out);
    return {};
  }
  json::PrintDocument(inv.out, text);
  return {};
}

}  // namespace

void AddCatalogVersion(cli::Command& catalog) {
  auto opts = std::make_shared<VersionOptions>();
  catalog
      .Add({.use = "version <repo-id> [version]",
            .shortHelp = "Get version-specific catalog from repository",
            .longHelp = "Get a catalog.json for a specific repository version.\n\n"
                        "If version is not specified, returns the latest version catalog.\n"
                        "Version can be a tag (e.g., v1.0.0) or 'latest'.",
            .args = cli::RangeArgs(1, 2),
            .run = [opts](cli::Invocation& inv) { return runCatalogVersion(*opts, inv); }})
      .StringFlag("version", "", &opts->version, "latest", "Version tag (e.g., v1.0.0) or 'latest'")
      .StringFlag("out", "", &opts->out, "", "Output file path (defaults to stdout)");
}

}  // namespace orvo::commands
