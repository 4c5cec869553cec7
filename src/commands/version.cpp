// The "version" command: the program's version, or a resource's version
// history from the platform.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <memory>

#include "api/client.hpp"
#include "auth/provider.hpp"
#include "envconfig/envconfig.hpp"
#include "json/json.hpp"
#include "logging/logger.hpp"
#include "util/term.hpp"
#include "version/history.hpp"

namespace orvo::commands {

namespace {

// With neither a name nor list set, the command prints the program's own version.
struct VersionOptions {
  bool list = false;
  bool json = false;
};

// Handed to the API client, so it applies to the history requests and not to the plain version
// line.
constexpr std::chrono::seconds kHistoryTimeout{10};

// In JSON the result is a bare array of names, [] when there are none. The text form prints the
// usage hint first, so it is seen even if the list is empty.
Status listResources(version::VersionHistory& history, bool asJSON, std::FILE* out) {
  auto names = history.ListResourcesWithVersions(Context::Background());
  if (!names) return Fail(Wrap(names.error(), "failed to list resources"));
  if (asJSON) {
    std::string text;
    json::Writer w(text);
    w.BeginArray();
    // Names go into the JSON unsanitized, since the writer does the quoting; only the text output
    // below needs cleaning for the terminal.
    for (const auto& n : *names) w.String(n);
    w.EndArray();
    json::PrintDocument(out, text);
    return {};
  }
  fmt::print(out, "\n  Version History\n");
  fmt::print(out,
             "  Use: version <resource-name> to view version history for a specific resource\n");
  if (names->empty()) {
    fmt::print(out, "  No resources with version history found\n");
    return {};
  }
  fmt::print(out, "  Resources with version history ({}):\n", names->size());
  for (const auto& n : *names) fmt::print(out, "    - {}\n", term::SanitizeLine(n));
  return {};
}

// Prints the versions in the order the history returned them; nothing is sorted here.
Status showHistory(version::VersionHistory& history, const std::string& name, bool asJSON,
                   std::FILE* out) {
  auto versions = history.GetResourceVersions(Context::Background(), name);
  if (!versions) return Fail(Wrap(versions.error(), "failed to get version history"));
  // An empty history is an error in both output forms, so a JSON reader gets no document with an
  // empty "versions" array.
  if (versions->empty()) return Fail(fmt::format("no version history found for '{}'", name));
  if (asJSON) {
    std::string text;
    json::Writer w(text);
    w.BeginObject();
    w.Field("resource", name);
    w.Key("versions");
    w.BeginArray();
    for (const auto& v : *versions) {
      w.BeginObject();
      w.Field("version", v.Version);
      // Both times are written even when they are zero, so these keys are present in each version
      // object. The text output leaves zero times out.
      w.Field("createdAt", version::FormatRFC3339(v.CreatedAt, true));
      w.Field("updatedAt", version::FormatRFC3339(v.UpdatedAt, true));
      // This key is optional: a version without changes has no "changes" at all, rather than an
      // empty array.
      if (!v.Changes.empty()) {
        w.Key("changes");
        w.BeginArray();
        for (const auto& c : v.Changes) w.String(c);
        w.EndArray();
      }
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    json::PrintDocument(out, text);
    return {};
  }
  fmt::print(out, "\n  Version History: {}\n\n", term::SanitizeLine(name));
  for (const auto& v : *versions) {
    fmt::print(out, "  Version: {}\n", term::SanitizeLine(v.Version));
    // A zero time means no date is known, and the line is dropped instead of showing a meaningless
    // one.
    if (!v.CreatedAt.IsZero()) {
      fmt::print(out, "    Created: {}\n", version::FormatRFC3339(v.CreatedAt, false));
    }
    if (!v.UpdatedAt.IsZero()) {
      fmt::print(out, "    Updated: {}\n", version::FormatRFC3339(v.UpdatedAt, false));
    }
    if (!v.Changes.empty()) {
      fmt::print(out, "    Changes:\n");
      for (const auto& c : v.Changes) fmt::print(out, "      - {}\n", term::SanitizeLine(c));
    }
    fmt::print(out, "\n");
  }
  return {};
}

Status RunVersion(const VersionOptions& opts, cli::Invocation& inv) {
  // The plain form ends here, before the configuration, the tokens or the API client are set up,
  // so it works without a login or a network.
  if (inv.args.empty() && !opts.list) {
    fmt::print(inv.out, "{} version {}\n", "orvo", version::kVersion);
    return {};
  }
  // The parts build on each other: the token provider needs the logger and the configuration, the
  // client needs the tokens, and the history needs the client.
  auto config = auth::NewFileConfigProvider();
  auto logger = logging::NewLogger(1);
  auto tokens = auth::NewTokenProvider(logger, config);
  std::shared_ptr<api::Client> client =
      api::NewClient(envconfig::APIURLOrDefault(), kHistoryTimeout, tokens);
  auto history = version::NewVersionHistory(client);
  // --list wins over a resource name given with it. Below this line there is at least one
  // argument, because the case of no arguments without --list has already returned; that makes
  // inv.args[0] valid.
  if (opts.list) return listResources(*history, opts.json, inv.out);
  return showHistory(*history, inv.args[0], opts.json, inv.out);
}

}  // namespace

void RegisterVersion(cli::Command& root) {
  // Owned jointly with the run callback, as the flags store addresses inside it.
  auto opts = std::make_shared<VersionOptions>();
  root.Add({
               .use = "version [resource-name]",
               .shortHelp = "Show version information",
               .longHelp = "",
               .args = cli::AnyArgs(),
               .run = [opts](cli::Invocation& inv) { return RunVersion(*opts, inv); },
           })
      .BoolFlag("list", "", &opts->list, false, "List all resources with version history")
      .BoolFlag("json", "", &opts->json, false, "Output as JSON");
}

}  // namespace orvo::commands
