/*
 * Turns a drift report into a SARIF log held in one string, and writes that string to a file. A
 * static table maps drift states to rules: the log prints the table as the tool's rule list, and a
 * drifted file then looks up its row for the id, index and level of its result. Paths go in
 * percent-encoded and relative to a base id that depends on the scope. The JSON is streamed front
 * to back through a single writer, so the Begin and End calls have to pair up in the order they
 * stand.
 */
#include "lifecycle/sarif.hpp"

#include <fmt/format.h>

#include "json/json.hpp"
#include "lockfile/lockfile.hpp"
#include "util/dir.hpp"
#include "util/fs.hpp"

namespace orvo::lifecycle {

namespace {

struct Rule {
  DriftState state;
  std::string_view id;
  std::string_view name;
  std::string_view level;
  std::string_view summary;
  std::string_view help;
};

// A row's position is its ruleIndex in the log, because the rules array is written from this table
// in this order. The fallbacks in ruleOf and ruleIndex both use position 3, so they have to move
// along when the last row does.
constexpr Rule kRules[] = {
    {DriftState::Modified, "modified-file", "ModifiedFile", "error",
     "An installed file differs from the digest pinned in orvo.lock",
     "The file was changed after it was installed. Reinstall the resource to restore it, or "
     "update the lockfile if the change is meant to stay."},
    {DriftState::Missing, "missing-file", "MissingFile", "error",
     "A file pinned in orvo.lock is missing",
     "The file was removed after it was installed. Reinstall the resource to restore it."},
    {DriftState::Extra, "extra-file", "ExtraFile", "warning",
     "A file in a folder an installed resource owns is not pinned in orvo.lock",
     "The folder belongs to an installed resource, whose files orvo.lock lists; this one is "
     "not among them."},
    {DriftState::Unreadable, "unreadable-file", "UnreadableFile", "error",
     "A file pinned in orvo.lock cannot be checked",
     "The path is not a regular file (a link, a folder, a named pipe) or cannot be read."},
};

const Rule& ruleOf(DriftState state) {
  for (const Rule& r : kRules) {
    if (r.state == state) return r;
  }
  return kRules[3];
}

// Has to agree with ruleOf, fallback included, since a result carries both the id and the index
// and they must mean the same rule. DriftState::Extra gives 2, the position of "extra-file".
std::size_t ruleIndex(DriftState state) {
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    if (kRules[i].state == state) return i;
  }
  return 3;
}

std::string message(const DriftedFile& d) {
  const std::string_view type = TypeOfKind(d.Kind);
  switch (d.State) {
    case DriftState::Modified:
      return fmt::format("{} {}: {} differs from the digest pinned in {}", type, d.Name, d.Path,
                         lockfile::kFileName);
    case DriftState::Missing:
      return fmt::format("{} {}: {} is pinned in {} but missing", type, d.Name, d.Path,
                         lockfile::kFileName);
    case DriftState::Extra:
      return fmt::format("{} {}: {} is in the {}'s folder but not pinned in {}", type, d.Name,
                         d.Path, type, lockfile::kFileName);
    case DriftState::Unreadable:
      return fmt::format("{} {}: {} cannot be checked: {}", type, d.Name, d.Path, d.Detail);
  }
  // Reached only by a state without a case above; the result then has an empty message.
  return {};
}

void text(json::Writer& w, std::string_view key, std::string_view value) {
  w.Key(key);
  w.BeginObject();
  w.Field("text", value);
  w.EndObject();
}

// A result's uriBaseId and the key under originalUriBaseIds both come from here, because a reader
// can resolve a path only when the two are the same.
std::string_view baseId(const Scope& scope) { return scope.Global ? "HOME" : "%SRCROOT%"; }

}  // namespace

std::string EscapeUriPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  // The bytes are taken as unsigned so that one above 0x7F formats as two hex digits: "é" in UTF-8
  // becomes "%C3%A9", and "a b.md" becomes "a%20b.md".
  for (unsigned char c : path) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string SarifLog(const Scope& scope, const DriftReport& report, const SarifTool& tool) {
  std::string out;
  json::Writer w(out, 2);
  w.BeginObject();
  w.Field("$schema", "https://json.schemastore.org/sarif-2.1.0.json");
  w.Field("version", "2.1.0");
  w.Key("runs");
  w.BeginArray();
  w.BeginObject();

  w.Key("tool");
  w.BeginObject();
  w.Key("driver");
  w.BeginObject();
  w.Field("name", "orvo");
  w.Field("version", tool.Version);
  if (!tool.InformationUri.empty()) w.Field("informationUri", tool.InformationUri);
  w.Key("rules");
  w.BeginArray();
  for (const Rule& r : kRules) {
    w.BeginObject();
    w.Field("id", r.id);
    w.Field("name", r.name);
    text(w, "shortDescription", r.summary);
    text(w, "help", r.help);
    w.Key("defaultConfiguration");
    w.BeginObject();
    w.Field("level", r.level);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();  // driver
  w.EndObject();  // tool

  if (scope.Global) {
    // The home directory as a file URI ending in "/", against which the
    // results' paths resolve.
    std::string home = scope.Base.generic_string();
    if (home.empty() || home.back() != '/') home += '/';
    w.Key("originalUriBaseIds");
    w.BeginObject();
    w.Key(baseId(scope));
    w.BeginObject();
    w.Field("uri", "file://" + EscapeUriPath(home));
    w.EndObject();
    w.EndObject();
  }

  w.Key("results");
  w.BeginArray();
  for (const DriftedFile& d : report.Drifted) {
    const Rule& r = ruleOf(d.State);
    w.BeginObject();
    w.Field("ruleId", r.id);
    w.Field("ruleIndex", static_cast<std::int64_t>(ruleIndex(d.State)));
    w.Field("level", r.level);
    text(w, "message", message(d));
    w.Key("locations");
    w.BeginArray();
    w.BeginObject();
    w.Key("physicalLocation");
    w.BeginObject();
    w.Key("artifactLocation");
    w.BeginObject();
    w.Field("uri", EscapeUriPath(d.Path));
    w.Field("uriBaseId", baseId(scope));
    w.EndObject();
    // The finding is about the whole file; code scanning wants a line to
    // show it at.
    w.Key("region");
    w.BeginObject();
    w.Field("startLine", std::int64_t{1});
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndArray();
    // Stable across runs for the same file of the same entry, so that a
    // code scanning service follows one alert from run to run.
    w.Key("partialFingerprints");
    w.BeginObject();
    // The line feeds keep the three parts apart, so kind, name and path cannot run together into
    // the same text for two different files. The state is left out: a file that goes from modified
    // to missing keeps its fingerprint. 32 of the digest's 128 hex characters are kept.
    w.Field("orvoDriftedFile/v1",
            Digest(fmt::format("{}\n{}\n{}", d.Kind, d.Name, d.Path)).substr(0, 32));
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();

  w.EndObject();  // run
  w.EndArray();
  w.EndObject();
  out += '\n';
  return out;
}

Status WriteSarif(const std::filesystem::path& file, const Scope& scope, const DriftReport& report,
                  const SarifTool& tool) {
  // Checked before the log is built, so that a directory gets a message of its own instead of a
  // general write error.
  if (fs::IsDir(file)) {
    return Fail(fmt::format("cannot write SARIF log to {}: it is a directory", file.string()));
  }
  auto written = fs::WriteNamedOutput(file, SarifLog(scope, report, tool));
  if (!written) return Fail(Wrap(written.error(), "failed to write SARIF log"));
  return {};
}

}  // namespace orvo::lifecycle
