#include "mcp/installer.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "envconfig/envconfig.hpp"
#include "mcp/config.hpp"
#include "util/fs.hpp"
#include "util/rewrite.hpp"
#include "util/term.hpp"

namespace orvo::mcp {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kServersKey = "mcpServers";
constexpr std::string_view kIndexedServer = "gitnexus";

// Maps a base directory to a configuration file; the home directory is bound
// when the table is built.
using TargetPath = std::function<stdfs::path(const stdfs::path& base)>;
// editor -> scope ("global", "project") -> file
using configTargets = std::map<std::string, std::map<std::string, TargetPath>, std::less<>>;

configTargets buildTargets(const stdfs::path& home) {
  return {
      {"cursor",
       {{"global", [home](const stdfs::path&) { return home / ".cursor" / "mcp.json"; }},
        {"project", [](const stdfs::path& base) { return base / ".cursor" / "mcp.json"; }}}},
      {"claude",
       {{"global", [home](const stdfs::path&) { return home / ".claude" / "settings.json"; }},
        {"project", [](const stdfs::path& base) { return base / ".claude" / "settings.json"; }}}},
  };
}

Result<stdfs::path> baseDirectory(const InstallOptions& opts) {
  if (!opts.CWD.empty()) return stdfs::path(opts.CWD);
  return fs::CurrentDir();
}

// The servers object of a configuration; empty when missing or not an object.
json::Object readServers(const json::Object& config) {
  auto it = config.find(kServersKey);
  if (it == config.end() || !it->second.IsObject()) return {};
  return *it->second.AsObject();
}

// The servers object of a configuration that is to be changed, made when
// missing (or null); any other shape cannot be kept and is refused.
Result<json::Object*> serversOf(json::Object& config, const stdfs::path& path) {
  auto it = config.try_emplace(std::string(kServersKey), json::Object()).first;
  if (it->second.IsNull()) it->second = json::Object();
  if (json::Object* servers = it->second.AsObject()) return servers;
  return Fail(Error(fmt::format("{} holds \"{}\" as {}, not an object, and was left unchanged",
                                path.string(), kServersKey,
                                it->second.IsArray() ? "an array" : "a single value"),
                    ErrorKind::Parse));
}

// True unless the path is certainly missing: any other answer counts as
// something being there (and surfaces when it is read).
bool somethingAt(const stdfs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

class mcpInstaller final : public MCPInstaller {
 public:
  explicit mcpInstaller(InstallerOptions options)
      : home_(options.home ? options.home : envconfig::HomeDir()),
        targets_(buildTargets(home_.value_or(stdfs::path()))),
        out_(options.out),
        run_(std::move(options.run)) {}

  Result<InstallResult> InstallMCP(const Context&, const types::Resource& resource,
                                   const InstallOptions& opts) override {
    json::Object entry = serverEntry(resource);
    auto base = baseDirectory(opts);
    if (!base) return Fail(base.error());

    // Every file is checked, read and merged before any is written, so a
    // file that cannot be updated safely leaves both untouched.
    std::vector<fs::FileEdit> edits;
    for (std::string_view editor : kEditors) {
      auto path = targetPath(editor, opts.Project, *base);
      if (!path) return Fail(wrapMerge(editor, path.error()));
      auto merge = [&resource, &entry, file = *path](json::Object& config) -> Result<bool> {
        auto servers = serversOf(config, file);
        if (!servers) return Fail(servers.error());
        (**servers)[resource.Name] = entry;
        return true;
      };
      edits.push_back({*path, editConfig(*path, std::move(merge)), {},
                       fmt::format("failed to merge server entry for {}", editor)});
    }
    if (auto s = fs::RewriteFiles(edits); !s) return Fail(s.error());

    InstallResult result;
    for (std::size_t i = 0; i < edits.size(); ++i) {
      result.Written.push_back(edits[i].path.string());
      if (opts.Verbose) {
        fmt::print(out_, "  [mcp] Wrote {} config: {}\n", kEditors[i], edits[i].path.string());
      }
    }

    if (resource.Name != kIndexedServer) printSetupSteps(resource);
    return result;
  }

  Result<RemoveResult> RemoveMCP(const Context&, const std::string& name,
                                 const InstallOptions& opts) override {
    auto base = baseDirectory(opts);
    if (!base) return Fail(base.error());
    // Every file that exists is checked and read before any is written: one
    // that cannot be read might hold the entry, and is reported.
    std::vector<fs::FileEdit> edits;
    std::deque<bool> removed;  // one per edit; a deque keeps their addresses
    for (std::string_view editor : kEditors) {
      const std::string context = fmt::format("failed to remove server entry for {}", editor);
      auto path = targetPath(editor, opts.Project, *base);
      if (!path) return Fail(Wrap(path.error(), context));
      if (!somethingAt(*path)) continue;
      bool* erased = &removed.emplace_back(false);
      auto erase = [&name, erased, file = *path](json::Object& config) -> Result<bool> {
        *erased = false;
        auto it = config.find(kServersKey);
        if (it == config.end() || it->second.IsNull()) return false;
        auto servers = serversOf(config, file);
        if (!servers) return Fail(servers.error());
        *erased = (*servers)->erase(name) > 0;
        return *erased;
      };
      edits.push_back({*path, editConfig(*path, std::move(erase)), {}, context});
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
    auto base = baseDirectory(opts);
    if (!base) return Fail(base.error());
    for (std::string_view editor : kEditors) {
      auto path = targetPath(editor, opts.Project, *base);
      if (!path || !somethingAt(*path)) continue;
      auto read = readConfig(*path);
      if (!read) continue;
      if (readServers(read->object).contains(name)) return true;
    }
    return false;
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
  Result<stdfs::path> targetPath(std::string_view editor, bool project, const stdfs::path& base) {
    if (!project && !home_) {
      return Fail("cannot determine the home directory for the global configuration",
                  ErrorKind::NotFound);
    }
    auto scopes = targets_.find(editor);
    return scopes->second.at(project ? "project" : "global")(base);
  }

  static Error wrapMerge(std::string_view editor, const Error& cause) {
    return Wrap(cause, fmt::format("failed to merge server entry for {}", editor));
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
  configTargets targets_;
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

std::unique_ptr<MCPInstaller> NewMCPInstaller() {
  return NewMCPInstallerWithOptions(InstallerOptions{});
}

std::unique_ptr<MCPInstaller> NewMCPInstallerWithOptions(InstallerOptions options) {
  return std::make_unique<mcpInstaller>(std::move(options));
}

}  // namespace orvo::mcp
