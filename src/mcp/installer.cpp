#include "mcp/installer.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "envconfig/envconfig.hpp"
#include "mcp/config.hpp"
#include "util/fs.hpp"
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

    // Every file is read and checked before any is written, so a file that
    // cannot be updated safely leaves both untouched.
    struct Pending {
      std::string_view editor;
      stdfs::path path;
      json::Object config;
    };
    std::vector<Pending> pending;
    for (std::string_view editor : kEditors) {
      auto path = targetPath(editor, opts.Project, *base);
      if (!path) return Fail(wrapMerge(editor, path.error()));
      auto read = readConfig(*path);
      if (!read) return Fail(wrapMerge(editor, read.error()));
      if (read->state == ConfigRead::State::NotObject) {
        return Fail(wrapMerge(
            editor, Error(fmt::format("{} does not hold a JSON object and was left unchanged: {}",
                                      path->string(), read->problem),
                          ErrorKind::Parse)));
      }
      pending.push_back({editor, std::move(*path), std::move(read->object)});
    }

    InstallResult result;
    for (Pending& p : pending) {
      json::Object servers = readServers(p.config);
      servers[resource.Name] = entry;
      p.config[std::string(kServersKey)] = std::move(servers);
      if (auto s = writeJson(p.path, p.config); !s) return Fail(wrapMerge(p.editor, s.error()));
      result.Written.push_back(p.path.string());
      if (opts.Verbose) fmt::print(out_, "  [mcp] Wrote {} config: {}\n", p.editor, p.path.string());
    }

    if (resource.Name != kIndexedServer) printSetupSteps(resource);
    return result;
  }

  Result<RemoveResult> RemoveMCP(const Context&, const std::string& name,
                                 const InstallOptions& opts) override {
    auto base = baseDirectory(opts);
    if (!base) return Fail(base.error());
    RemoveResult result;
    for (std::string_view editor : kEditors) {
      auto wrap = [&](const Error& e) {
        return Wrap(e, fmt::format("failed to remove server entry for {}", editor));
      };
      auto path = targetPath(editor, opts.Project, *base);
      if (!path) return Fail(wrap(path.error()));
      if (!somethingAt(*path)) continue;
      auto read = readConfig(*path);
      if (!read) return Fail(wrap(read.error()));
      if (read->state != ConfigRead::State::Object) continue;
      auto servers = read->object.find(kServersKey);
      if (servers == read->object.end() || !servers->second.IsObject()) continue;
      json::Object* entries = servers->second.AsObject();
      if (entries->erase(name) == 0) continue;
      if (auto s = writeJson(*path, read->object); !s) return Fail(wrap(s.error()));
      result.Removed.push_back(path->string());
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
