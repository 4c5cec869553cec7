// The "repo" family: repositories on the platform (list, create, push, pull,
// get, update, delete) and their version tags. The member, team and key
// groups live in repo_access.cpp.
#include "commands/families.hpp"

#include <fmt/format.h>

#include "api/factory.hpp"
#include "api/repository.hpp"
#include "api/version.hpp"
#include "commands/repo_output.hpp"
#include "logging/logger.hpp"
#include "repo/resource_loader.hpp"
#include "types/catalog.hpp"
#include "util/dir.hpp"
#include "util/fs.hpp"

namespace orvo::commands {

namespace {

using namespace repo_output;

// Holds the flag values of "create". RegisterRepo binds the fields by address, the flag parser
// fills them, and runCreate reads them when the command runs. The repository name is not here
// because it is a positional argument.
struct CreateOptions {
  std::string description;
  // Starts as "private" through the flag's default, so a create without --visibility still sends a
  // value.
  std::string visibility;
};
// Holds the flag values of "update". An empty string means "leave this alone", which is why none
// of these flags has a non-empty default.
struct UpdateOptions {
  std::string name;
  std::string description;
  std::string visibility;
};
// Holds the flag value of "version tag". The message is optional: runTag passes it to
// CreateVersion even when it is empty.
struct TagOptions {
  std::string message;
};

using Flags = std::shared_ptr<const RepoFlags>;

// Sets the path the handlers below also follow: get the client and service, do the call, then
// print JSON or text. A factory error goes back as it is, while an error from the call is wrapped
// with the step that failed.
Status runList(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  // The local variable hides the namespace of the same name for ordinary use, but a name before ::
  // is looked up among namespaces, types and templates only. So api::Repository and api::Write
  // still resolve further down.
  auto api = api::getAPIClientAndService(ctx, flags.Settings());
  if (!api) return Fail(api.error());
  auto repos = api->service->ListRepositories(ctx);
  if (!repos) return Fail(Wrap(repos.error(), "failed to list repositories"));
  // Must come before the empty check: with --json an empty result is still a document,
  // {"repositories": []}, and not the sentence meant for people.
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) {
      w.BeginObject();
      w.Key("repositories");
      w.BeginArray();
      for (const api::Repository& r : *repos) api::Write(w, r);
      w.EndArray();
      w.EndObject();
    });
    return {};
  }
  if (repos->empty()) {
    fmt::print(inv.out, "No repositories found.\n");
    return {};
  }
  // The listing is collected in one string and written by length in a single call, so the text
  // from the service is never read as a format string.
  std::string text = "Repositories:\n\n";
  for (const api::Repository& r : *repos) {
    // Only the exact text "public" is shown in green; any other visibility, an empty one included,
    // gets yellow. Each colour is closed with kReset before the next part, so it doesn't run on
    // into the following text.
    text += fmt::format("  {}{}{}  {}{}{}\n", kBold, Out(r.Name), kReset,
                        r.Visibility == "public" ? kGreen : kYellow, Out(r.Visibility), kReset);
    if (!r.Description.empty()) text += fmt::format("    {}\n", Out(r.Description));
    text += fmt::format("    org: {}\n\n", Out(r.OrgID));
  }
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

// Reads inv.args[0] as the name without a bounds check; ExactArgs(1) at registration is what
// guarantees it exists. The text output shows the name, ID and slug from the service's answer, not
// the typed name.
Status runCreate(const RepoFlags& flags, const CreateOptions& opts, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto api = api::getAPIClientAndService(ctx, flags.Settings());
  if (!api) return Fail(api.error());
  // A new repository has to belong to an organization, so an empty ID stops the command before a
  // request is sent. The other handlers in this file don't read orgID.
  if (api->orgID.empty()) {
    return Fail("organization ID is required. Set --org-id or configure orgId in config");
  }
  // The request is filled by position: name, description, visibility, organization ID. Keep this
  // order in step with the request type, since nothing here names the fields.
  auto repo = api->service->CreateRepository(
      ctx, {inv.args[0], opts.description, opts.visibility, api->orgID});
  if (!repo) return Fail(Wrap(repo.error(), "failed to create repository"));
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) { api::Write(w, *repo); });
    return {};
  }
  fmt::print(inv.out, "{} Created repository: {}\n  ID: {}\n  Slug: {}\n", kCheck, Out(repo->Name),
             Out(repo->ID), Out(repo->Slug));
  return {};
}

// Picks one resource tree in the current directory, loads it and sends the whole set in one call.
// The client is set up first, so a configuration error is reported before the project directory is
// looked at.
Status runPush(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto api = api::getAPIClientAndService(ctx, flags.Settings());
  if (!api) return Fail(api.error());
  auto dir = fs::CurrentDir();
  if (!dir) return Fail(dir.error());
  // The .claude tree when it exists, even an empty one; else .cursor.
  std::string tree = "claude";
  // .cursor is looked at only if .claude isn't reported as present. With both directories in the
  // project, tree stays "claude" and .cursor plays no part.
  if (fs::Stat(*dir / ".claude") != fs::Presence::Present) {
    // Only a clear Absent ends the command here. Any other result for .cursor goes on to the
    // loader, and a failure there is reported as "failed to load resources".
    if (fs::Stat(*dir / ".cursor") == fs::Presence::Absent) {
      return Fail(
          "no .cursor/ or .claude/ directory found. Make sure you're in a project with resources");
    }
    // The name is kept without its leading dot, in the form LoadResources is given and the "no
    // resources found" message prints.
    tree = "cursor";
  }
  auto resources = repo::NewResourceLoader()->LoadResources(*dir, tree);
  if (!resources) return Fail(Wrap(resources.error(), "failed to load resources"));
  // An empty set is refused rather than pushed. Since an empty .claude still wins over .cursor, a
  // project with such a directory ends here with "no resources found in claude/ directory" if the
  // loader finds nothing.
  if (resources->empty()) return Fail(fmt::format("no resources found in {}/ directory", tree));
  const std::string& id = inv.args[0];
  // PushResources gives back only success or failure, so both output forms below report the ID
  // from the command line and the count of resources loaded locally.
  if (auto s = api->service->PushResources(ctx, id, *resources); !s) {
    return Fail(Wrap(s.error(), "failed to push resources"));
  }
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) {
      w.BeginObject();
      w.Field("repository", id);
      w.Field("resources", static_cast<std::int64_t>(resources->size()));
      w.Field("status", "pushed");
      w.EndObject();
    });
    return {};
  }
  fmt::print(inv.out, "{} Pushed {} resource(s) to repository: {}\n", kCheck, resources->size(),
             Out(id));
  return {};
}

// Fetches the catalog and prints it. The text form gives just the number of skills, commands and
// rules; the contents themselves appear only with --json. This handler writes no files into the
// project.
Status runPull(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto api = api::getAPIClientAndService(ctx, flags.Settings());
  if (!api) return Fail(api.error());
  auto catalog = api->service->PullResources(ctx, inv.args[0]);
  if (!catalog) return Fail(Wrap(catalog.error(), "failed to pull resources"));
  if (flags.json) {
    json::PrintDocument(inv.out, types::WriteCatalog(*catalog));
    return {};
  }
  fmt::print(inv.out, "{} Pulled catalog from repository: {}\n  Skills: {}\n  Commands: {}\n  Rules: {}\n",
             kCheck, Out(inv.args[0]), catalog->Skills.size(), catalog->Commands.size(),
             catalog->Rules.size());
  return {};
}

// Prints one repository. The text is built in steps because the description line is left out when
// the description is empty; visibility and organization are printed in either case.
Status runGet(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto api = api::getAPIClientAndService(ctx, flags.Settings());
  if (!api) return Fail(api.error());
  auto repo = api->service->GetRepository(ctx, inv.args[0]);
  if (!repo) return Fail(Wrap(repo.error(), "failed to get repository"));
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) { api::Write(w, *repo); });
    return {};
  }
  std::string text = fmt::format("Repository: {}\n  ID: {}\n  Slug: {}\n", Out(repo->Name),
                                 Out(repo->ID), Out(repo->Slug));
  if (!repo->Description.empty()) text += fmt::format("  Description: {}\n", Out(repo->Description));
  text += fmt::format("  Visibility: {}\n  Organization: {}\n", Out(repo->Visibility),
                      Out(repo->OrgID));
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

// Sends just the fields given on the command line. With only --name docs, req.Name is set and
// Description and Visibility keep the request's initial state.
Status runUpdate(const RepoFlags& flags, const UpdateOptions& opts, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto api = api::getAPIClientAndService(ctx, flags.Settings());
  if (!api) return Fail(api.error());
  api::UpdateRepositoryRequest req;
  if (!opts.name.empty()) req.Name = opts.name;
  // Empty counts as "not given", so --description "" has the same effect as leaving the flag out
  // and doesn't clear a stored description.
  if (!opts.description.empty()) req.Description = opts.description;
  if (!opts.visibility.empty()) req.Visibility = opts.visibility;
  auto repo = api->service->UpdateRepository(ctx, inv.args[0], req);
  if (!repo) return Fail(Wrap(repo.error(), "failed to update repository"));
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) { api::Write(w, *repo); });
    return {};
  }
  fmt::print(inv.out, "{} Updated repository: {}\n", kCheck, Out(repo->Name));
  return {};
}

// Calls the client directly with a path built by api::RepositoryPath, where the other handlers go
// through a service. The request is sent without a prompt, and as only a status comes back, the
// output repeats the ID that was typed.
Status runDelete(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto api = api::getAPIClientAndService(ctx, flags.Settings());
  if (!api) return Fail(api.error());
  const std::string& id = inv.args[0];
  if (auto s = api->client->Delete(ctx, api::RepositoryPath(id)); !s) {
    return Fail(Wrap(s.error(), "failed to delete repository"));
  }
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) {
      w.BeginObject();
      w.Field("deleted", true);
      w.Field("repository", id);
      w.EndObject();
    });
    return {};
  }
  fmt::print(inv.out, "{} Deleted repository: {}\n", kCheck, Out(id));
  return {};
}

// The version service over the factory's client.
struct versionAccess {
  // Reached as svc->service-> in the handlers: the first arrow goes through the Result, the second
  // through this pointer.
  std::shared_ptr<api::versionService> service;
};
// Shared first step of the version handlers. It runs the same factory as the repository handlers,
// so --api-url and --org-id reach these commands too, then builds a version service on the
// factory's client. A factory error is passed on unchanged.
Result<versionAccess> versions(const Context& ctx, const RepoFlags& flags) {
  auto api = api::getAPIClientAndService(ctx, flags.Settings());
  if (!api) return Fail(api.error());
  return versionAccess{std::make_shared<api::versionService>(api->client, logging::NewLogger(1))};
}

// Takes the repository ID and the version label as args[0] and args[1], which ExactArgs(2)
// guarantees. The label goes to the service as typed; the ID printed below is the one to pass to
// "version get" and "version rollback".
Status runTag(const RepoFlags& flags, const TagOptions& opts, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = versions(ctx, flags);
  if (!svc) return Fail(svc.error());
  auto v = svc->service->CreateVersion(ctx, inv.args[0], inv.args[1], opts.message);
  if (!v) return Fail(Wrap(v.error(), "failed to create version tag"));
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) { api::Write(w, *v); });
    return {};
  }
  std::string text = fmt::format("{} Created version tag: {}\n  ID: {}\n", kCheck, Out(v->Version),
                                 Out(v->ID));
  if (!v->Message.empty()) text += fmt::format("  Message: {}\n", Out(v->Message));
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

// Serves two commands, "repo version list" and "repo versions", so a change here shows up in both.
Status runVersionList(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = versions(ctx, flags);
  if (!svc) return Fail(svc.error());
  auto list = svc->service->ListVersions(ctx, inv.args[0]);
  if (!list) return Fail(Wrap(list.error(), "failed to list versions"));
  // As in runList, JSON is handled before the empty check, so no versions gives {"versions": []}.
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) {
      w.BeginObject();
      w.Key("versions");
      w.BeginArray();
      for (const api::Version& v : *list) api::Write(w, v);
      w.EndArray();
      w.EndObject();
    });
    return {};
  }
  if (list->empty()) {
    fmt::print(inv.out, "No versions found.\n");
    return {};
  }
  std::string text = fmt::format("Versions for repository {}:\n\n", Out(inv.args[0]));
  for (const api::Version& v : *list) {
    text += fmt::format("  {}{}{}\n    ID: {}\n", kBold, Out(v.Version), kReset, Out(v.ID));
    if (!v.Message.empty()) text += fmt::format("    Message: {}\n", Out(v.Message));
    text += fmt::format("    Created: {}\n\n", api::FormatRFC3339(v.CreatedAt));
  }
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

// Looks a version up by its ID, not by its label. Message and creator are optional and their lines
// are dropped when empty; the creation time is printed in either case.
Status runVersionGet(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = versions(ctx, flags);
  if (!svc) return Fail(svc.error());
  auto v = svc->service->GetVersion(ctx, inv.args[0], inv.args[1]);
  if (!v) return Fail(Wrap(v.error(), "failed to get version"));
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) { api::Write(w, *v); });
    return {};
  }
  std::string text = fmt::format("Version: {}\n  ID: {}\n  Repository: {}\n", Out(v->Version),
                                 Out(v->ID), Out(v->RepositoryID));
  if (!v->Message.empty()) text += fmt::format("  Message: {}\n", Out(v->Message));
  text += fmt::format("  Created: {}\n", api::FormatRFC3339(v->CreatedAt));
  if (!v->CreatedBy.empty()) text += fmt::format("  Created by: {}\n", Out(v->CreatedBy));
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

// Here args[1] is a version ID, unlike in runTag, where it is the label. The output is taken from
// the version the service returns, so it shows both the label and the ID. A refusal by the service
// ends as "failed to rollback".
Status runRollback(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = versions(ctx, flags);
  if (!svc) return Fail(svc.error());
  auto v = svc->service->Rollback(ctx, inv.args[0], inv.args[1]);
  if (!v) return Fail(Wrap(v.error(), "failed to rollback"));
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) { api::Write(w, *v); });
    return {};
  }
  fmt::print(inv.out, "{} Rolled back repository to version: {}\n  Version ID: {}\n", kCheck,
             Out(v->Version), Out(v->ID));
  return {};
}

// Long help of the "repo" group. Adjacent literals join into one string, so each piece needs its
// own \n, and a double \n\n leaves the blank line between examples.
constexpr const char* kRepoLong =
    "Manage private repositories for hosting and sharing your resources.\n\n"
    "Repository commands allow you to:\n"
    "- List accessible repositories\n"
    "- Create new private repositories\n"
    "- Push resources to repositories\n"
    "- Pull resources from repositories\n"
    "- Get repository details\n"
    "- Update repository settings\n\n"
    "Examples:\n"
    "  # List all repositories\n"
    "  orvo repo list\n\n"
    "  # Create a new repository\n"
    "  orvo repo create my-repo --description \"My resources\" --visibility private\n\n"
    "  # Push resources\n"
    "  orvo repo push my-repo\n\n"
    "  # Pull resources\n"
    "  orvo repo pull my-repo\n\n"
    "  # Get repository details\n"
    "  orvo repo get my-repo\n\n"
    "  # Update repository settings\n"
    "  orvo repo update my-repo --description \"Updated description\"";

}  // namespace

// Builds the command tree and ties each command to its handler. Nothing contacts the platform
// here; the handlers run later, after the flags have been parsed.
void RegisterRepo(cli::Command& root) {
  // The flag bindings below store plain addresses into this object, and they are used after this
  // method has returned. The copies of the shared pointer held by the run lambdas keep it alive
  // until then.
  auto flags = std::make_shared<RepoFlags>();
  auto& group = root.Add({.use = "repo", .shortHelp = "Manage repositories", .longHelp = kRepoLong});
  group.StringFlag("api-url", "", &flags->apiURL, "",
                   "API base URL (defaults to config or http://localhost:3000)", true);
  group.StringFlag("org-id", "", &flags->orgID, "", "Organization ID (defaults to config)", true);
  group.BoolFlag("json", "", &flags->json, false, "Output as JSON", true);
  Flags f = flags;

  // Accepts any number of arguments; runList reads none of them, so extras have no effect.
  group.Add({.use = "list",
             .shortHelp = "List accessible repositories",
             .args = cli::AnyArgs(),
             .run = [f](cli::Invocation& inv) { return runList(*f, inv); }});

  // Kept alive in the same way as flags: the lambda captures the shared pointer, while the flags
  // hold only addresses of its fields.
  auto create = std::make_shared<CreateOptions>();
  group
      .Add({.use = "create <name>",
            .shortHelp = "Create a new repository",
            .args = cli::ExactArgs(1),
            .run = [f, create](cli::Invocation& inv) { return runCreate(*f, *create, inv); }})
      .StringFlag("description", "", &create->description, "", "Repository description")
      .StringFlag("visibility", "", &create->visibility, "private",
                  "Repository visibility (private or public)");

  group.Add({.use = "push <repo-id>",
             .shortHelp = "Push resources to a repository",
             .args = cli::ExactArgs(1),
             .run = [f](cli::Invocation& inv) { return runPush(*f, inv); }});
  group.Add({.use = "pull <repo-id>",
             .shortHelp = "Pull resources from a repository",
             .args = cli::ExactArgs(1),
             .run = [f](cli::Invocation& inv) { return runPull(*f, inv); }});
  group.Add({.use = "get <repo-id>",
             .shortHelp = "Get repository details",
             .args = cli::ExactArgs(1),
             .run = [f](cli::Invocation& inv) { return runGet(*f, inv); }});

  // The visibility default is empty here, not "private" as for create. With "private", runUpdate
  // would send a visibility on each update, and a mere rename would turn a public repository
  // private.
  auto update = std::make_shared<UpdateOptions>();
  group
      .Add({.use = "update <repo-id>",
            .shortHelp = "Update repository settings",
            .args = cli::ExactArgs(1),
            .run = [f, update](cli::Invocation& inv) { return runUpdate(*f, *update, inv); }})
      .StringFlag("name", "", &update->name, "", "Repository name")
      .StringFlag("description", "", &update->description, "", "Repository description")
      .StringFlag("visibility", "", &update->visibility, "",
                  "Repository visibility (private or public)");

  group.Add({.use = "delete <repo-id>",
             .shortHelp = "Delete a repository",
             .args = cli::ExactArgs(1),
             .run = [f](cli::Invocation& inv) { return runDelete(*f, inv); }});

  // Has no run handler of its own; it only groups the subcommands added to the returned reference.
  auto& version = group.Add({
      .use = "version",
      .shortHelp = "Manage repository versions",
      .longHelp = "Manage repository versions including creating tags, listing versions,\n"
                  "getting version details, and rolling back to specific versions.",
  });
  // The flag is chained to the command that Add returns, so --message belongs to "tag" and not to
  // the whole version group.
  auto tag = std::make_shared<TagOptions>();
  version
      .Add({.use = "tag <repo-id> <version>",
            .shortHelp = "Create a version tag",
            .longHelp = "Create a new version tag for the repository. Version should follow "
                        "semantic versioning (e.g., v1.0.0).",
            .args = cli::ExactArgs(2),
            .run = [f, tag](cli::Invocation& inv) { return runTag(*f, *tag, inv); }})
      .StringFlag("message", "", &tag->message, "", "Version message/description");
  version.Add({.use = "list <repo-id>",
               .shortHelp = "List all versions",
               .args = cli::ExactArgs(1),
               .run = [f](cli::Invocation& inv) { return runVersionList(*f, inv); }});
  version.Add({.use = "get <repo-id> <version-id>",
               .shortHelp = "Get version details",
               .args = cli::ExactArgs(2),
               .run = [f](cli::Invocation& inv) { return runVersionGet(*f, inv); }});
  version.Add({.use = "rollback <repo-id> <version-id>",
               .shortHelp = "Rollback to a specific version",
               .longHelp = "Rollback the repository to a specific version. This operation "
                           "requires owner role.",
               .args = cli::ExactArgs(2),
               .run = [f](cli::Invocation& inv) { return runRollback(*f, inv); }});

  // Hands over the same flags object, so --json, --api-url and --org-id act on the member, team
  // and key commands as well.
  RegisterRepoAccess(group, f);

  group.Add({.use = "versions <repo-id>",
             .shortHelp = "List all versions (alias for 'repo version list')",
             .args = cli::ExactArgs(1),
             .run = [f](cli::Invocation& inv) { return runVersionList(*f, inv); }});
}

}  // namespace orvo::commands
