// The "permissions" command: what installed resources declare they need,
// narrowed by the project's override files.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "assistants/assistants.hpp"
#include "catalog/loader.hpp"
#include "commands/natural.hpp"
#include "json/json.hpp"
#include "permissions/checker.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

// The platform's default, "cursor", is set where the flag is registered, not in this struct.
struct PermissionsOptions {
  bool all = false;
  bool json = false;
  std::string platform;
};

// The kinds that can have manifests and are looked up by name, in lookup order.
constexpr std::size_t kPermissionLists = 4;  // skills, commands, rules, agents

// One entry of the --all listing. It owns its texts and permissions, because the lookup result
// they come from lasts only for one turn of the loop in showAll.
struct resourceInfo {
  std::string Type;
  std::string Category;
  std::string Name;
  json::Value Permissions;
};

// A null pointer, a value that is not an array and an empty array all add nothing, title included,
// so callers can pass the result of a lookup unchecked. With a four-space indent, the title
// "environment" and ["HOME"], it appends "    environment:" and, on the next line, "      - HOME".
void printList(std::string& text, std::string_view indent, std::string_view title,
               const json::Value* list) {
  if (list == nullptr || list->AsArray() == nullptr || list->AsArray()->empty()) return;
  text += fmt::format("{}{}:\n", indent, title);
  for (const json::Value& v : *list->AsArray()) {
    text += fmt::format("{}  - {}\n", indent, term::SanitizeLine(NaturalText(v)));
  }
}

// "\n  type/category/name:" and the permissions below it.
std::string resourceBlock(std::string_view type, std::string_view category, std::string_view name,
                          const json::Value& permissions) {
  constexpr std::string_view indent = "    ";
  std::string text = fmt::format("\n  {}/{}/{}:\n", type, term::SanitizeLine(category),
                                 term::SanitizeLine(name));
  // Permissions come in two shapes: a flat array of strings, or an object with named sections. Any
  // other value leaves just the heading.
  if (const json::Array* list = permissions.AsArray()) {
    for (const json::Value& v : *list) {
      // In the flat form entries that are not strings are skipped, whereas printList shows values
      // of any type through NaturalText.
      if (const std::string* s = v.AsString()) {
        text += fmt::format("{}- {}\n", indent, term::SanitizeLine(*s));
      }
    }
  } else if (permissions.IsObject()) {
    const json::Value* network = permissions.Find("network");
    // The section itself may be absent, so it is tested before the inner lookup; printList then
    // accepts the null. The filesystem lists below follow the same pattern.
    printList(text, indent, "network.outbound", network ? network->Find("outbound") : nullptr);
    const json::Value* fs = permissions.Find("filesystem");
    printList(text, indent, "filesystem.read", fs ? fs->Find("read") : nullptr);
    printList(text, indent, "filesystem.write", fs ? fs->Find("write") : nullptr);
    const json::Value* subprocess = permissions.Find("subprocess");
    // AsBool gives a pointer that is null for other types, so there are three questions here: is
    // the key present, is it a boolean, is it true. A value of false or the string "true" prints
    // nothing.
    if (subprocess != nullptr && subprocess->AsBool() != nullptr && *subprocess->AsBool()) {
      text += fmt::format("{}subprocess: true\n", indent);
    }
    printList(text, indent, "environment", permissions.Find("environment"));
  }
  return text;
}

void write(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// Searches the lists in order and takes the first match, so a name used by both a skill and a
// command shows the skill. The match points into the catalog, which the caller must keep alive
// during the call.
Status showOne(const types::Catalog& catalog, const std::string& name,
               const permissions::PermissionChecker& checker, const std::filesystem::path& base,
               const PermissionsOptions& opts, std::FILE* out) {
  const types::Resource* found = nullptr;
  std::string_view type;
  // The test on found ends the outer loop, since the break below leaves only the inner one.
  for (std::size_t i = 0; i < kPermissionLists && found == nullptr; ++i) {
    // Each entry pairs a type word with a pointer to the Catalog member that holds its resources.
    // The loop relies on the first four entries being skills, commands, rules and agents;
    // reordering that table changes what is searched and which match wins.
    const auto& list = types::kCatalogLists[i];
    for (const types::Resource& r : catalog.*list.list) {
      if (r.Name == name) {
        found = &r;
        type = list.type;
        break;
      }
    }
  }
  if (found == nullptr) return Fail(fmt::format("resource not found: {}", name));

  auto perms = checker.GetPermissions(type, found->Category, found->Name, base, opts.platform);
  if (!perms) return Fail(Wrap(perms.error(), "failed to get permissions"));
  // The lookup worked but there is nothing declared, which is an answer and not a failure. The
  // check also makes **perms valid further down.
  if (!perms->has_value()) {
    fmt::print(out, "  No permissions found for {} {}\n", type, term::SanitizeLine(name));
    return {};
  }
  if (opts.json) {
    json::Object doc{{"category", found->Category},
                     {"name", name},
                     {"permissions", **perms},
                     {"type", std::string(type)}};
    json::PrintDocument(out, json::Dump(doc));
    return {};
  }
  write(out, fmt::format("  Permissions for {} {}:\n", type, term::SanitizeLine(name)) +
                 resourceBlock(type, found->Category, found->Name, **perms));
  return {};
}

// Gathers the permissions of all four kinds first and prints afterwards, so that both output forms
// work from the same entries, in catalog order.
void showAll(const types::Catalog& catalog, const permissions::PermissionChecker& checker,
             const std::filesystem::path& base, const PermissionsOptions& opts, std::FILE* out) {
  std::vector<resourceInfo> infos;
  // Created once for the folder and platform and then asked about each resource, so those two are
  // not passed again in the loop.
  permissions::ProjectPermissions project = checker.ForProject(base, opts.platform);
  for (std::size_t i = 0; i < kPermissionLists; ++i) {
    const auto& list = types::kCatalogLists[i];
    for (const types::Resource& r : catalog.*list.list) {
      auto perms = project.Get(list.type, r.Category, r.Name);
      // A resource whose lookup fails is passed over like one that declares nothing, so a single
      // bad entry does not end the listing. showOne, by contrast, returns the error.
      if (!perms || !perms->has_value()) continue;
      infos.push_back({std::string(list.type), r.Category, r.Name, std::move(**perms)});
    }
  }
  std::string text;
  if (opts.json) {
    json::Writer w(text, 2);
    // As in the list of MCP servers, no entries means null and not an empty array.
    if (infos.empty()) {
      w.Null();
    } else {
      w.BeginArray();
      for (const resourceInfo& info : infos) {
        w.BeginObject();
        w.Field("Type", info.Type);
        w.Field("Category", info.Category);
        w.Field("Name", info.Name);
        w.Field("Permissions", info.Permissions);
        w.EndObject();
      }
      w.EndArray();
    }
    json::PrintDocument(out, text);
    return;
  }
  for (const resourceInfo& info : infos) {
    text += resourceBlock(info.Type, info.Category, info.Name, info.Permissions);
  }
  write(out, text);
}

Status runPermissions(const PermissionsOptions& opts, cli::Invocation& inv) {
  auto cwd = fs::CurrentDir();
  if (!cwd) return Fail(cwd.error());
  const std::filesystem::path& base = *cwd;
  // The command accepts any number of arguments, so this check is what makes both later uses of
  // args.front() valid. Only the first name is looked at, and with --all none is.
  if (!opts.all && inv.args.empty()) return Fail("resource name required (or use --all)");
  // Every assistant that installs skills has a platform folder; a word that
  // names none is refused with the words there are.
  if (auto known = assistants::ForPlatform(opts.platform); !known) return Fail(known.error());

  // One resource is looked up by name: only the records of that name are read.
  catalog::LoadOptions load;
  if (!opts.all) load.Names = std::vector<std::string>{inv.args.front()};
  auto loaded = catalog::NewLoader()->Load(Context::Background(), load);
  if (!loaded) return Fail(Wrap(loaded.error(), "failed to load catalog"));
  auto checker = permissions::NewPermissionChecker();
  if (opts.all) {
    showAll(*loaded, *checker, base, opts, inv.out);
    return {};
  }
  return showOne(*loaded, inv.args.front(), *checker, base, opts, inv.out);
}

}  // namespace

void RegisterPermissions(cli::Command& root) {
  // Shared with the run callback, which keeps the object alive for as long as the flags may write
  // to it through their pointers.
  auto opts = std::make_shared<PermissionsOptions>();
  root.Add({
               .use = "permissions [resource-name]",
               .shortHelp = "Show permissions for resource(s)",
               .longHelp = "Show permissions for a specific resource or all resources",
               .args = cli::AnyArgs(),
               .run = [opts](cli::Invocation& inv) { return runPermissions(*opts, inv); },
           })
      .BoolFlag("all", "", &opts->all, false, "Show permissions for all resources")
      .BoolFlag("json", "", &opts->json, false, "Output as JSON")
      .StringFlag("platform", "", &opts->platform, "cursor", "Target platform (cursor or claude)")
      .Values("platform", assistants::Owned(assistants::PlatformWords()));
}

}  // namespace orvo::commands
