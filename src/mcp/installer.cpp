#include "mcp/installer.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "envconfig/envconfig.hpp"
#include "mcp/config.hpp"
#include "mcp/toml.hpp"
#include "util/fs.hpp"
#include "util/rewrite.hpp"
#include "util/term.hpp"

namespace orvo::mcp {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kIndexedServer = "gitnexus";

Result<stdfs::path> baseDirectory(const InstallOptions& opts) {
  if (!opts.CWD.empty()) return stdfs::path(opts.CWD);
  return fs::CurrentDir();
}

// True unless the path is certainly missing: any other answer counts as
// something being there (and surfaces when it is read).
bool somethingAt(const stdfs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// One MCP file of an assistant, where it is for the chosen scope.
struct Target {
  const assistants::Assistant* assistant;
  const assistants::MCPFile* file;
  stdfs::path path;
};

// The edit of a file kept in the sorted form: the entry set (given) or
// removed (nullopt); `changed` learns whether the servers changed.
fs::Edit sortedEdit(const Target& t, const std::string& name,
                    std::optional<json::Object> entry, bool* changed) {
  std::string key(t.file->serversKey);
  auto change = [key, name, entry = std::move(entry), changed,
                 file = t.path](json::Object& config) -> Result<bool> {
    *changed = false;
    if (!entry) {
      auto it = config.find(key);
      if (it == config.end() || it->second.IsNull()) return false;
    }
    auto servers = serversOf(config, key, file);
    if (!servers) return Fail(servers.error());
    if (entry) {
      (**servers)[name] = *entry;
    } else if ((*servers)->erase(name) == 0) {
      return false;
    }
    *changed = true;
    return true;
  };
  return editConfig(t.path, std::move(change));
}

// The edit of a TOML file (Codex): the server's tables set (entry given) or
// removed (nullopt), every other line kept; `changed` learns whether they
// changed.
fs::Edit tomlEdit(const Target& t, const std::string& name, std::optional<json::Object> entry,
                  bool* changed) {
  return [file = t.path, name, entry = std::move(entry),
          changed](std::optional<std::string_view> current) -> Result<std::string> {
    *changed = false;
    const std::string_view text = current.value_or("");
    auto refused = [&file](const Error& cause) {
      return Fail(Error(fmt::format("{} cannot be changed safely and was left unchanged: {}",
                                    file.string(), cause.Message()),
                        ErrorKind::Parse));
    };
    if (!entry) {
      auto removed = toml::RemoveServer(text, name);
      if (!removed) return refused(removed.error());
      if (!*removed) return std::string(text);
      *changed = true;
      return std::move(**removed);
    }
    auto table = toml::ServerTable(name, *entry, toml::NewlineOf(text));
    if (!table) return Fail(table.error());
    auto set = toml::SetServer(text, name, *table);
    if (!set) return refused(set.error());
    *changed = true;
    return std::move(*set);
  };
}

// The edit of one target: the entry set (given) or removed (nullopt).
fs::Edit editOf(const Target& t, const types::Resource* resource, const std::string& name,
                bool* changed) {
  std::optional<json::Object> entry;
  if (resource != nullptr) entry = serverEntry(*resource);
  if (t.file->toml) return tomlEdit(t, name, std::move(entry), changed);
  if (t.file->sortedForm) return sortedEdit(t, name, std::move(entry), changed);
  std::optional<std::string> text;
  if (resource != nullptr) text = serverEntryText(*resource, t.file->stdioType);
  return editServersInPlace(t.path, std::string(t.file->serversKey), name, std::move(text),
                            changed);
}

// Whether a file holds the server, for the installed check; a file that
// cannot be read holds none.
bool holdsServer(const Target& t, const std::string& name) {
  if (!somethingAt(t.path)) return false;
  if (t.file->toml) {
    auto text = fs::ReadFile(t.path);
    if (!text) return false;
    auto has = toml::HasServer(*text, name);
    return has && *has;
  }
  auto read = readConfig(t.path);
  if (!read) return false;
  auto it = read->object.find(t.file->serversKey);
  return it != read->object.end() && it->second.IsObject() && it->second.AsObject()->contains(name);
}

}  // namespace

Result<std::vector<const assistants::Assistant*>> SelectAssistants(
    std::span<const std::string> words, bool project) {
  std::vector<const assistants::Assistant*> chosen;
  for (const std::string& word : words) {
    const assistants::Assistant* a = assistants::Find(word);
    if (a == nullptr || a->mcp.empty()) {
      return Fail(fmt::format("assistant must be one of {}, got: {}",
                              fmt::join(assistants::MCPWords(), ", "), word),
                  ErrorKind::Usage);
    }
  }
  for (const assistants::Assistant& a : assistants::All()) {
    const bool named = std::ranges::find(words, a.word) != words.end();
    if (a.mcp.empty() || (words.empty() ? !a.mcpByDefault : !named)) continue;
    bool inScope = false;
    for (const assistants::MCPFile& file : a.mcp) {
      inScope = inScope || !(project ? file.project : file.user).empty();
    }
    if (!inScope) {
      // The one scope it has.
      const std::string other = project ? "~/" + std::string(a.mcp.front().user)
                                        : std::string(a.mcp.front().project);
      return Fail(fmt::format("{} has no {} MCP file; it reads servers only from {} ({} --project)",
                              a.display, project ? "project" : "user", other,
                              project ? "leave out" : "add"),
                  ErrorKind::Usage);
    }
    chosen.push_back(&a);
  }
  return chosen;
}

namespace {

class mcpInstaller final : public MCPInstaller {
 public:
  explicit mcpInstaller(InstallerOptions options)
      : home_(options.home ? options.home : envconfig::HomeDir()),
        out_(options.out),
        run_(std::move(options.run)) {}

  Result<InstallResult> InstallMCP(const Context&, const types::Resource& resource,
                                   const InstallOptions& opts) override {
    auto targets = targetsOf(opts, "failed to merge server entry for");
    if (!targets) return Fail(targets.error());

    // Every file is checked, read and merged before any is written, so a
    // file that cannot be updated safely leaves every other untouched.
    std::vector<fs::FileEdit> edits;
    // What each edit changed (one per edit; a deque keeps their addresses):
    // not reported, for every file of an install is written or already right.
    std::deque<bool> changed;
    for (const Target& t : *targets) {
      bool* flag = &changed.emplace_back(false);
      edits.push_back({t.path, editOf(t, &resource, resource.Name, flag), {},
                       fmt::format("failed to merge server entry for {}", t.assistant->word)});
    }
    if (auto s = fs::RewriteFiles(edits); !s) return Fail(s.error());

    InstallResult result;
    for (const Target& t : *targets) {
      result.Written.push_back(t.path.string());
      if (opts.Verbose) {
        fmt::print(out_, "  [mcp] Wrote {} config: {}\n", t.assistant->word, t.path.string());
      }
    }

    if (resource.Name != kIndexedServer) printSetupSteps(resource);
    return result;
  }

  Result<RemoveResult> RemoveMCP(const Context&, const std::string& name,
                                 const InstallOptions& opts) override {
    auto targets = targetsOf(opts, "failed to remove server entry for");
    if (!targets) return Fail(targets.error());
    // Every file that exists is checked and read before any is written: one
    // that cannot be read might hold the entry, and is reported.
    std::vector<fs::FileEdit> edits;
    std::deque<bool> removed;  // one per edit; a deque keeps their addresses
    for (const Target& t : *targets) {
      if (!somethingAt(t.path)) continue;
      bool* erased = &removed.emplace_back(false);
      edits.push_back({t.path, editOf(t, nullptr, name, erased), {},
                       fmt::format("failed to remove server entry for {}", t.assistant->word)});
    }
    if (auto s = fs::RewriteFiles(edits); !s) return Fail(s.error());
    RemoveResult result;
    for (std::size_t i = 0; i < edits.size(); ++i) {
      if (removed[i]) result.Removed.push_back(edits[i].path.string());
    }
    return result;
  }

  Result<bool> IsMCPInstalled(const Context&, const std::string& name,
                              const InstallOptions& opts) override {
    auto targets = targetsOf(opts, "failed to read server entry for");
    if (!targets) return Fail(targets.error());
    return std::ranges::any_of(*targets, [&](const Target& t) { return holdsServer(t, name); });
  }

  Status RunPostInstallSteps(const Context&, const types::Resource& resource,
                             const InstallOptions& opts) override {
    if (resource.Name != kIndexedServer) return {};
    auto base = baseDirectory(opts);
    if (!base) return Fail(base.error());

    if (!somethingAt(*base / ".gitnexus")) {
      fmt::print(out_, "\n  Indexing repository with GitNexus...\n");
      // The indexer writes to the same terminal: what we printed goes first.
      std::fflush(out_);
      // npx downloads a package it does not find and runs it. On a terminal it
      // asks the user first; without one it would not ask, so it is told to
      // use only what is already installed.
      std::vector<std::string> args = {"gitnexus", "analyze"};
      if (!process::StdinIsTerminal()) args.insert(args.begin(), "--no");
      auto ran = run_({.program = "npx", .args = std::move(args), .dir = *base});
      if (!ran || !ran->Success()) {
        fmt::print(out_, "  \u26a0 Failed to auto-index repository. Run manually:\n");
        fmt::print(out_, "    $ npx gitnexus analyze\n");
      } else {
        fmt::print(out_, "  \u2713 Repository indexed successfully\n");
      }
    } else {
      fmt::print(out_, "  \u2713 Repository already indexed\n");
    }
    fmt::print(out_, "\n  \U0001f4dd Next steps:\n");
    fmt::print(out_, "    1. Restart Cursor to load the GitNexus MCP server\n");
    fmt::print(out_, "    2. The server will start automatically when Cursor starts\n");
    fmt::print(out_, "    3. Verify with: /gitnexus-verify\n");
    return {};
  }

 private:
  // Every file of the chosen assistants in the chosen scope, in table order.
  // A global file needs the home directory: without it, an error (wrapped in
  // `context` and the assistant's word).
  Result<std::vector<Target>> targetsOf(const InstallOptions& opts, std::string_view context) {
    auto chosen = SelectAssistants(opts.Assistants, opts.Project);
    if (!chosen) return Fail(chosen.error());
    auto base = baseDirectory(opts);
    if (!base) return Fail(base.error());
    std::vector<Target> targets;
    for (const assistants::Assistant* a : *chosen) {
      if (!opts.Project && !home_) {
        return Fail(Wrap(Error("cannot determine the home directory for the global configuration",
                               ErrorKind::NotFound),
                         fmt::format("{} {}", context, a->word)));
      }
      for (const assistants::MCPFile& file : a->mcp) {
        std::string_view rel = opts.Project ? file.project : file.user;
        if (rel.empty()) continue;
        targets.push_back({a, &file, (opts.Project ? *base : *home_) / rel});
      }
    }
    return targets;
  }

  // The catalog's setup steps, shown for the user to run.
  void printSetupSteps(const types::Resource& resource) {
    const json::Value* steps = resource.Metadata.Find("setupSteps");
    if (steps == nullptr || steps->AsArray() == nullptr || steps->AsArray()->empty()) return;
    fmt::print(out_, "\n  Post-install steps:\n");
    for (const json::Value& step : *steps->AsArray()) {
      if (!step.IsObject()) continue;
      const json::Value* description = step.Find("description");
      if (description != nullptr && description->IsString()) {
        fmt::print(out_, "    \u2022 {}\n", term::SanitizeLine(*description->AsString()));
      }
      const json::Value* command = step.Find("command");
      if (command != nullptr && command->IsString()) {
        fmt::print(out_, "      $ {}\n", term::SanitizeLine(*command->AsString()));
      }
    }
  }

  std::optional<stdfs::path> home_;
  std::FILE* out_;
  std::function<Result<process::Outcome>(const process::Spec&)> run_;
};

}  // namespace

json::Object serverEntry(const types::Resource& resource) {
  json::Object entry;
  const json::Value* command = resource.Metadata.Find("command");
  entry["command"] = command != nullptr ? *command : json::Value();
  const json::Value* args = resource.Metadata.Find("args");
  bool has_args = args != nullptr && args->AsArray() != nullptr && !args->AsArray()->empty();
  entry["args"] = has_args ? *args : json::Value(json::Array());
  const json::Value* env = resource.Metadata.Find("env");
  if (env != nullptr && env->AsObject() != nullptr && !env->AsObject()->empty()) {
    entry["env"] = *env;
  }
  return entry;
}

std::string serverEntryText(const types::Resource& resource, bool stdioType) {
  const json::Object entry = serverEntry(resource);
  std::string text;
  json::Writer w(text, 0);
  w.BeginObject();
  if (stdioType) w.Field("type", "stdio");
  for (std::string_view key : {"command", "args", "env"}) {
    auto it = entry.find(key);
    if (it != entry.end()) w.Field(key, it->second);
  }
  w.EndObject();
  return text;
}

std::unique_ptr<MCPInstaller> NewMCPInstaller() {
  return NewMCPInstallerWithOptions(InstallerOptions{});
}

std::unique_ptr<MCPInstaller> NewMCPInstallerWithOptions(InstallerOptions options) {
  return std::make_unique<mcpInstaller>(std::move(options));
}

}  // namespace orvo::mcp
