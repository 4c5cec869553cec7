// The access groups under "repo": user members and their roles, teams, and
// the repository's API keys.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "api/apiKeys.hpp"
#include "api/members.hpp"
#include "api/timepoint.hpp"
#include "commands/repo_output.hpp"
#include "logging/logger.hpp"
#include "util/text.hpp"

namespace orvo::commands::repo_output {

namespace {

using Flags = std::shared_ptr<const RepoFlags>;

// Holds the raw flag text of "key create"; runKeyCreate splits and parses it, so nothing in here
// has been checked yet.
struct KeyCreateOptions {
  std::string name;
  // One comma-separated string, "read,write" unless the flag is given.
  std::string permissions;
  // An RFC 3339 time as typed. Empty means that no expiry is passed to the service.
  std::string expires;
};

// First step of the member handlers and the team handlers alike, since both use the member
// service. It is built anew for each command from the parsed flags, and a factory error is
// returned unchanged.
Result<api::memberService> members(const Context& ctx, const RepoFlags& flags) {
  auto api = api::getAPIClientAndService(ctx, flags.Settings());
  if (!api) return Fail(api.error());
  return api::memberService(api->client, logging::NewLogger(1));
}

// Counterpart of members for the key handlers: same factory and client, different service.
Result<api::apiKeyService> keys(const Context& ctx, const RepoFlags& flags) {
  auto api = api::getAPIClientAndService(ctx, flags.Settings());
  if (!api) return Fail(api.error());
  return api::apiKeyService(api->client, logging::NewLogger(1));
}

// Shared JSON output of member add, member update and team add, whose calls each return a Member.
void writeMember(std::FILE* out, const api::Member& m) {
  PrintJSON(out, [&](json::Writer& w) { api::Write(w, m); });
}

// {"<a>": ..., ...} with the members in the order given (ascending keys).
void printRemoved(std::FILE* out, std::string_view flag, std::string_view repo,
                  std::string_view idKey, std::string_view id) {
  PrintJSON(out, [&](json::Writer& w) {
    w.BeginObject();
    // The order of the fields depends on where the ID key sorts. "keyId" comes before "repository"
    // and "revoked", whereas "userId" and "teamId" come after "removed" and "repository". Any flag
    // other than "revoked" takes the second branch, so a new caller with another word needs its
    // own case.
    if (flag == "revoked") {
      w.Field(idKey, id);
      w.Field("repository", repo);
      w.Field("revoked", true);
    } else {
      w.Field("removed", true);
      w.Field("repository", repo);
      w.Field(idKey, id);
    }
    w.EndObject();
  });
}

// Arguments are repository ID, user ID and role, in that order; ExactArgs(3) guarantees all three.
// The role is passed on as typed, so a role the service rejects comes back as "failed to add
// member".
Status runMemberAdd(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = members(ctx, flags);
  if (!svc) return Fail(svc.error());
  auto m = svc->AddMember(ctx, inv.args[0], inv.args[1], inv.args[2]);
  if (!m) return Fail(Wrap(m.error(), "failed to add member"));
  // writeMember returns void, so the comma operator runs it first and then yields Status{}, the
  // success value, as the result of the return.
  if (flags.json) return writeMember(inv.out, *m), Status{};
  fmt::print(inv.out, "{} Added member {} with role {}\n", kCheck, Out(m->UserID), Out(m->Role));
  return {};
}

// Lists users and teams together, because a Member can stand for either. The loop works out a name
// and a kind for each entry from whichever fields are filled.
Status runMemberList(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = members(ctx, flags);
  if (!svc) return Fail(svc.error());
  auto list = svc->ListMembers(ctx, inv.args[0]);
  if (!list) return Fail(Wrap(list.error(), "failed to list members"));
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) {
      w.BeginObject();
      w.Key("members");
      w.BeginArray();
      for (const api::Member& m : *list) api::Write(w, m);
      w.EndArray();
      w.EndObject();
    });
    return {};
  }
  if (list->empty()) {
    fmt::print(inv.out, "No members found.\n");
    return {};
  }
  std::string text = fmt::format("Members for repository {}:\n\n", Out(inv.args[0]));
  for (const api::Member& m : *list) {
    // Takes the user name, then the team name, then the user ID. With UserName empty and TeamName
    // "core" the entry is headed "core". The three choices are strings inside m, so the reference
    // binds to one of them without a copy.
    const std::string& name =
        !m.UserName.empty() ? m.UserName : !m.TeamName.empty() ? m.TeamName : m.UserID;
    std::string kind = m.Type;
    // Used only when the service sent no type. A user ID is tested first, then a team ID: with
    // UserID empty and TeamID "t1" the kind becomes "team". With neither, it stays empty and the
    // line shows "()".
    if (kind.empty()) kind = !m.UserID.empty() ? "user" : !m.TeamID.empty() ? "team" : "";
    text += fmt::format("  {}{}{} ({}) - {}\n", kBold, Out(name), kReset, Out(kind), Out(m.Role));
    if (!m.UserID.empty()) text += fmt::format("    User ID: {}\n", Out(m.UserID));
    if (!m.TeamID.empty()) text += fmt::format("    Team ID: {}\n", Out(m.TeamID));
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

// Sets a new role for an existing member, found by repository ID and user ID. The line printed
// shows the user and role from the service's answer, which may be checked against what was typed.
Status runMemberUpdate(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = members(ctx, flags);
  if (!svc) return Fail(svc.error());
  auto m = svc->UpdateMemberRole(ctx, inv.args[0], inv.args[1], inv.args[2]);
  if (!m) return Fail(Wrap(m.error(), "failed to update member role"));
  if (flags.json) return writeMember(inv.out, *m), Status{};
  fmt::print(inv.out, "{} Updated member {} role to {}\n", kCheck, Out(m->UserID), Out(m->Role));
  return {};
}

// RemoveMember returns only a status, so the output is built from the arguments.
Status runMemberRemove(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = members(ctx, flags);
  if (!svc) return Fail(svc.error());
  if (auto s = svc->RemoveMember(ctx, inv.args[0], inv.args[1]); !s) {
    return Fail(Wrap(s.error(), "failed to remove member"));
  }
  // For repository "r1" and user "u1" this prints removed: true, repository: "r1", userId: "u1".
  // The ID key is the only difference from the call in runTeamRemove.
  if (flags.json) return printRemoved(inv.out, "removed", inv.args[0], "userId", inv.args[1]), Status{};
  fmt::print(inv.out, "{} Removed member {} from repository\n", kCheck, Out(inv.args[1]));
  return {};
}

// Goes through the member service, and the answer is a Member again, but here its TeamID is the
// field that identifies it, so that is what gets printed.
Status runTeamAdd(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = members(ctx, flags);
  if (!svc) return Fail(svc.error());
  auto m = svc->AddTeam(ctx, inv.args[0], inv.args[1], inv.args[2]);
  if (!m) return Fail(Wrap(m.error(), "failed to add team"));
  if (flags.json) return writeMember(inv.out, *m), Status{};
  fmt::print(inv.out, "{} Added team {} with role {}\n", kCheck, Out(m->TeamID), Out(m->Role));
  return {};
}

// Mirrors runMemberRemove, with RemoveTeam as the call and "teamId" as the JSON key.
Status runTeamRemove(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = members(ctx, flags);
  if (!svc) return Fail(svc.error());
  if (auto s = svc->RemoveTeam(ctx, inv.args[0], inv.args[1]); !s) {
    return Fail(Wrap(s.error(), "failed to remove team"));
  }
  if (flags.json) return printRemoved(inv.out, "removed", inv.args[0], "teamId", inv.args[1]), Status{};
  fmt::print(inv.out, "{} Removed team {} from repository\n", kCheck, Out(inv.args[1]));
  return {};
}

// "a, b" of a list of permissions.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  // The separator is added only once out holds text: "read" alone stays "read", and "read" with
  // "write" becomes "read, write".
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + Out(s);
  return out;
}

// Returns its own string, so a permission cut from a view of the flag text doesn't depend on that
// view afterwards.
std::string trimmed(std::string_view s) { return std::string(text::Trim(s, " \t\n\v\f\r")); }

// Turns the flag text into a name, a permission list and an optional expiry before it sends
// anything. A missing name or a bad date therefore ends the command with no key created.
Status runKeyCreate(const RepoFlags& flags, const KeyCreateOptions& opts, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = keys(ctx, flags);
  if (!svc) return Fail(svc.error());
  if (opts.name.empty()) return Fail("--name is required");
  std::vector<std::string> permissions;
  // An empty flag value skips the split and leaves the list empty. Without this test the loop
  // would push one empty permission.
  if (!opts.permissions.empty()) {
    std::string_view rest = opts.permissions;
    // Cuts at each comma. For "read, write" the first comma is at 4: "read" is stored, five
    // characters are dropped, and the rest " write" is trimmed to "write". No comma is left then,
    // so the loop ends after that last piece. Nothing between two commas still gives an entry, an
    // empty one.
    for (;;) {
      const auto comma = rest.find(',');
      permissions.push_back(trimmed(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Stays unset without --expires, and CreateKey receives it that way.
  std::optional<api::TimePoint> expires;
  if (!opts.expires.empty()) {
    expires = api::ParseRFC3339(opts.expires);
    // Given text that can't be parsed must stop here; otherwise the unset value would look just
    // like a missing flag and ask for a key without an expiry. The message shows the input as a
    // JSON string, so quotes and control characters in it are visible.
    if (!expires) {
      return Fail(fmt::format("invalid expiration date format: parsing time {} as RFC 3339: "
                              "not a date and time of that form (expected RFC3339, e.g., "
                              "'2024-12-31T23:59:59Z')",
                              json::Dump(json::Value(opts.expires), 0)));
    }
  }
  auto key = svc->CreateKey(ctx, inv.args[0], opts.name, expires, permissions);
  if (!key) return Fail(Wrap(key.error(), "failed to create API key"));
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) { api::Write(w, *key); });
    return {};
  }
  std::string text = fmt::format("{} Created API key: {}\n  ID: {}\n", kCheck, Out(key->Name),
                                 Out(key->ID));
  // The key text is printed here and not in runKeyList, hence the warning that follows it. Both
  // lines are left out if the service returns no key text.
  if (!key->Key.empty()) {
    text += fmt::format("  Key: {}\n  {}\u26a0 Store this key securely. It will not be shown again.{}\n",
                        Out(key->Key), kYellow, kReset);
  }
  // Permissions can be missing altogether, so it is tested before it is dereferenced. A missing
  // list and an empty one both leave the line out.
  if (key->Permissions && !key->Permissions->empty()) {
    text += fmt::format("  Permissions: {}\n", joined(*key->Permissions));
  }
  if (key->ExpiresAt) text += fmt::format("  Expires: {}\n", api::FormatRFC3339(*key->ExpiresAt));
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

// Shows name, ID, permissions, expiry and creation time for each key, but never the key text
// itself. Permissions and expiry appear only when they are set.
Status runKeyList(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = keys(ctx, flags);
  if (!svc) return Fail(svc.error());
  auto list = svc->ListKeys(ctx, inv.args[0]);
  if (!list) return Fail(Wrap(list.error(), "failed to list API keys"));
  if (flags.json) {
    PrintJSON(inv.out, [&](json::Writer& w) {
      w.BeginObject();
      w.Key("keys");
      w.BeginArray();
      for (const api::APIKey& k : *list) api::Write(w, k);
      w.EndArray();
      w.EndObject();
    });
    return {};
  }
  if (list->empty()) {
    fmt::print(inv.out, "No API keys found.\n");
    return {};
  }
  std::string text = fmt::format("API keys for repository {}:\n\n", Out(inv.args[0]));
  for (const api::APIKey& k : *list) {
    text += fmt::format("  {}{}{}\n    ID: {}\n", kBold, Out(k.Name), kReset, Out(k.ID));
    if (k.Permissions && !k.Permissions->empty()) {
      text += fmt::format("    Permissions: {}\n", joined(*k.Permissions));
    }
    if (k.ExpiresAt) text += fmt::format("    Expires: {}\n", api::FormatRFC3339(*k.ExpiresAt));
    text += fmt::format("    Created: {}\n\n", api::FormatRFC3339(k.CreatedAt));
  }
  std::fwrite(text.data(), 1, text.size(), inv.out);
  return {};
}

// Takes the key's ID, as shown by "key create" and "key list", not its name or its text.
Status runKeyRevoke(const RepoFlags& flags, cli::Invocation& inv) {
  auto ctx = Context::Background();
  auto svc = keys(ctx, flags);
  if (!svc) return Fail(svc.error());
  if (auto s = svc->RevokeKey(ctx, inv.args[0], inv.args[1]); !s) {
    return Fail(Wrap(s.error(), "failed to revoke API key"));
  }
  // The word "revoked" selects the first branch of printRemoved and must match it exactly. For key
  // "k1" in "r1" the fields are keyId, repository, revoked.
  if (flags.json) return printRemoved(inv.out, "revoked", inv.args[0], "keyId", inv.args[1]), Status{};
  fmt::print(inv.out, "{} Revoked API key {}\n", kCheck, Out(inv.args[1]));
  return {};
}

}  // namespace

// Adds the three groups to the command that RegisterRepo passes in. Each run lambda copies f, so
// the flags object outlives this call; the handlers get it as const and can't change what was
// parsed.
void RegisterRepoAccess(cli::Command& repo, Flags f) {
  auto& member = repo.Add({
      .use = "member",
      .shortHelp = "Manage repository members",
      .longHelp = "Manage user members for repositories including adding, listing, updating "
                  "roles, and removing members.",
  });
  member.Add({.use = "add <repo-id> <user-id> <role>",
              .shortHelp = "Add a member to repository",
              .longHelp = "Add a user member to a repository with the specified role (owner, "
                          "maintainer, or reader).",
              .args = cli::ExactArgs(3),
              .run = [f](cli::Invocation& inv) { return runMemberAdd(*f, inv); }});
  member.Add({.use = "list <repo-id>",
              .shortHelp = "List repository members",
              .args = cli::ExactArgs(1),
              .run = [f](cli::Invocation& inv) { return runMemberList(*f, inv); }});
  member.Add({.use = "update <repo-id> <user-id> <role>",
              .shortHelp = "Update member role",
              .longHelp = "Update a member's role (owner, maintainer, or reader).",
              .args = cli::ExactArgs(3),
              .run = [f](cli::Invocation& inv) { return runMemberUpdate(*f, inv); }});
  member.Add({.use = "remove <repo-id> <user-id>",
              .shortHelp = "Remove member from repository",
              .args = cli::ExactArgs(2),
              .run = [f](cli::Invocation& inv) { return runMemberRemove(*f, inv); }});

  // Teams have no list or update of their own: "member list" shows them together with the users.
  auto& team = repo.Add({
      .use = "team",
      .shortHelp = "Manage repository teams",
      .longHelp = "Manage team access for repositories including adding and removing teams.",
  });
  team.Add({.use = "add <repo-id> <team-id> <role>",
            .shortHelp = "Add a team to repository",
            .longHelp = "Add a team to a repository with the specified role (owner, maintainer, "
                        "or reader).",
            .args = cli::ExactArgs(3),
            .run = [f](cli::Invocation& inv) { return runTeamAdd(*f, inv); }});
  team.Add({.use = "remove <repo-id> <team-id>",
            .shortHelp = "Remove team from repository",
            .args = cli::ExactArgs(2),
            .run = [f](cli::Invocation& inv) { return runTeamRemove(*f, inv); }});

  auto& key = repo.Add({
      .use = "key",
      .shortHelp = "Manage repository API keys",
      .longHelp = "Manage API keys for repositories including creating, listing, and revoking "
                  "keys.",
  });
  // The lambda's copy of this pointer keeps the fields alive for the flag bindings, which hold
  // just their addresses.
  auto create = std::make_shared<KeyCreateOptions>();
  // Without --permissions the default "read,write" takes the same route through the split as typed
  // text and becomes two permissions. The name is marked as required here, and runKeyCreate tests
  // for an empty one as well.
  key.Add({.use = "create <repo-id> --name <name> [--permissions <perms>] [--expires <date>]",
           .shortHelp = "Create an API key",
           .longHelp = "Create a new API key for a repository. Permissions should be "
                       "comma-separated (e.g., 'read,write').",
           .args = cli::ExactArgs(1),
           .run = [f, create](cli::Invocation& inv) { return runKeyCreate(*f, *create, inv); }})
      .StringFlag("name", "", &create->name, "", "API key name (required)")
      .StringFlag("permissions", "", &create->permissions, "read,write",
                  "Comma-separated permissions (e.g., 'read,write')")
      .StringFlag("expires", "", &create->expires, "",
                  "Expiration date (RFC3339 format, e.g., '2024-12-31T23:59:59Z')")
      .Required("name");
  key.Add({.use = "list <repo-id>",
           .shortHelp = "List API keys",
           .args = cli::ExactArgs(1),
           .run = [f](cli::Invocation& inv) { return runKeyList(*f, inv); }});
  key.Add({.use = "revoke <repo-id> <key-id>",
           .shortHelp = "Revoke an API key",
           .args = cli::ExactArgs(2),
           .run = [f](cli::Invocation& inv) { return runKeyRevoke(*f, inv); }});
}

}  // namespace orvo::commands::repo_output
