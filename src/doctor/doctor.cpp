/*
 * Examines a project directory, and the home directory if one is given, and reports which
 * assistants are in use there and what is wrong. For each scope, examineScope first finds the
 * assistants, then has their MCP servers compared, then has the installed files checked against
 * the lockfile's digests. The later steps depend on the first, because they file problems under
 * the report index it assigned. A file that cannot be read becomes a Problem and the examination
 * goes on. WriteReport turns the finished report into JSON.
 */
#include "doctor/doctor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "assistants/assistants.hpp"
#include "doctor/inspect.hpp"
#include "install/integrity.hpp"
#include "install/layout.hpp"
#include "lockfile/lockfile.hpp"
#include "util/below.hpp"
#include "util/dir.hpp"
#include "util/fs.hpp"

namespace orvo::doctor {

namespace stdfs = std::filesystem;

namespace {

// An MCP file of a row that exists in the scope.
struct PresentMCP {
  // Points into the table from assistants::All(), as does how, so that table must outlive the
  // examination of the scope.
  const assistants::Assistant* row;
  const assistants::MCPFile* how;
  // Relative to the scope's directory; also the path shown in problems.
  std::string rel;
  // Index into ScopeReport::Assistants. An index stays right when that vector grows, where a
  // pointer or reference would not.
  std::size_t group;
};

// A place where files from a lockfile entry are installed: an editor tree
// (the catalog's layout) or a skills-only directory (<name>/<rest>).
// An assistant whose installed files are looked for, and its report.
struct Place {
  const assistants::Assistant* row = nullptr;
  std::size_t group = 0;
};

// An empty result means the assistant has no such file in this scope. Callers must test for that
// before joining it to the directory, which would otherwise yield the directory itself.
std::string_view mcpPathOf(const assistants::MCPFile& f, bool user) {
  return user ? f.user : f.project;
}

// Other answers from Stat, such as one for a path that could not be looked at, count as not
// present.
bool present(const stdfs::path& p) { return fs::Stat(p) == fs::Presence::Present; }

// The singular word of a lockfile list ("skills" -> "skill").
std::string_view singular(std::string_view key) { return key.substr(0, key.size() - 1); }

// Holds no state: what one scope's steps share is passed along as arguments, so one object can
// examine several times.
class doctorImpl final : public Doctor {
 public:
  // The project's scope comes first, and the user's is added only when Home is set. Findings go
  // into the report, so problems in a scope do not make the Result an error.
  Result<Report> Examine(const Context& ctx, const Options& options) override {
    Report report;
    report.Scopes.push_back(examineScope(ctx, "project", options.Project, false));
    if (options.Home) report.Scopes.push_back(examineScope(ctx, "user", *options.Home, true));
    return report;
  }

 private:
  // Reports only assistants that have left a trace in the directory. The order of the steps
  // matters: out.Assistants must be complete before the two checks at the end index into it.
  ScopeReport examineScope(const Context& ctx, std::string scope, const stdfs::path& dir,
                           bool user) {
    ScopeReport out{.Scope = std::move(scope), .Dir = dir.string()};
    std::vector<PresentMCP> mcpFiles;
    std::vector<Place> places;

    for (const assistants::Assistant& a : assistants::All()) {
      const std::string_view skills = install::layout::SkillsDir(a, user);
      // An assistant counts as in use if its tree, its skills directory or one of its MCP files
      // exists. The empty checks matter, since dir joined with an empty path is dir again and
      // would be found.
      bool found = (!a.tree.empty() && fs::IsDir(dir / a.tree)) ||
                   (!skills.empty() && fs::IsDir(dir / skills));
      for (const assistants::MCPFile& f : a.mcp) {
        const std::string_view rel = mcpPathOf(f, user);
        if (!rel.empty() && present(dir / rel)) found = true;
      }
      if (!found) continue;

      // Rows that load skills from one directory are reported together.
      std::size_t group = out.Assistants.size();
      // Equal to the size means no match yet, and a new report is made below.
      for (std::size_t i = 0; i < out.Assistants.size(); ++i) {
        // Only rows without a tree are merged. A tree has its own commands, rules, agents and
        // hooks to count, so such a row keeps a report to itself even if it shares the skills
        // directory.
        if (!skills.empty() && out.Assistants[i].SkillsDir == skills &&
            out.Assistants[i].Tree.empty() && a.tree.empty()) {
          group = i;
        }
      }
      if (group == out.Assistants.size()) {
        AssistantReport r{.SkillsDir = std::string(skills), .Tree = std::string(a.tree)};
        // Runs once per report, so a skills directory shared by two merged rows is inspected once
        // and its problems are not listed twice.
        if (!skills.empty()) {
          SkillsFindings inspected = InspectSkills(dir, skills);
          r.Skills = std::move(inspected.Skills);
          r.Problems = std::move(inspected.Problems);
        }
        if (!a.tree.empty()) {
          const stdfs::path tree = dir / a.tree;
          r.Commands = CountFiles(tree / "commands", ".md");
          r.Rules = CountFiles(tree / "rules", ".mdc");
          r.Agents = CountFiles(tree / "agents", ".md");
          r.Hooks = CountFiles(tree / "hooks", ".js");
        }
        // Only the row that opened the report becomes a place, so files in a shared directory are
        // checked once. An assistant known just by an MCP file has nowhere to install files and is
        // left out.
        if (!a.tree.empty() || !skills.empty()) places.push_back({&a, group});
        out.Assistants.push_back(std::move(r));
      }
      // Runs for merged rows too: two assistants sharing one skills directory give one report with
      // both words.
      out.Assistants[group].Assistants.emplace_back(a.word);
      // MCP files are gathered for each row, even a merged one, because each assistant has its own
      // files although the skills are shared.
      for (const assistants::MCPFile& f : a.mcp) {
        const std::string_view rel = mcpPathOf(f, user);
        if (!rel.empty() && present(dir / rel)) {
          mcpFiles.push_back({&a, &f, std::string(rel), group});
        }
      }
    }

    compareServers(dir, mcpFiles, out);
    checkDigests(ctx, dir, user, places, out);
    return out;
  }

  // Servers one assistant's file names and another's lacks. A file the
  // assistant does not read servers from takes no part; a server found only
  // there is one the assistant does not load.
  void compareServers(const stdfs::path& dir, const std::vector<PresentMCP>& files,
                      ScopeReport& out) {
    // One file with the server names found in it. The pointer refers to an element of files, which
    // does not change during the comparison.
    struct Read {
      const PresentMCP* file;
      std::vector<std::string> servers;
    };
    std::vector<Read> loaded;
    std::vector<Read> notLoaded;
    for (const PresentMCP& f : files) {
      auto servers = ReadServers(dir / f.rel, *f.how);
      std::vector<Problem>& problems = out.Assistants[f.group].Problems;
      // A file that cannot be read is reported once and then left out, so its servers are not also
      // reported as missing.
      if (!servers) {
        problems.push_back({"unreadable", f.rel,
                            fmt::format("cannot read {}: {}", f.rel, servers.error().Message())});
        continue;
      }
      if (f.how->notLoaded) {
        notLoaded.push_back({&f, std::move(*servers)});
        continue;
      }
      // The list is copied here and moved on the next line; the other way round, the report would
      // get an empty list.
      out.Assistants[f.group].MCP.push_back({f.rel, *servers});
      loaded.push_back({&f, std::move(*servers)});
    }

    // Each server name with the first file that has it.
    std::map<std::string, std::string> everywhere;
    // emplace keeps the entry already there, so the first file read is the one named. If A has x
    // and y and B has only x, y is recorded for A, and B gets the problem that y is in A but not
    // in B.
    for (const Read& r : loaded) {
      for (const std::string& s : r.servers) everywhere.emplace(s, r.file->rel);
    }
    for (const Read& r : loaded) {
      for (const auto& [server, where] : everywhere) {
        // The search needs r.servers sorted, which relies on ReadServers returning the names in
        // order. On an unsorted list, servers that are present could be reported as missing.
        if (std::binary_search(r.servers.begin(), r.servers.end(), server)) continue;
        out.Assistants[r.file->group].Problems.push_back(
            {"mcp-missing", r.file->rel,
             fmt::format("MCP server \"{}\" is in {} but not in {}", server, where,
                         r.file->rel)});
      }
    }
    for (const Read& r : notLoaded) {
      // The servers this same assistant does load, from whichever of its files. A server in
      // another assistant's file does not count here.
      std::set<std::string> read;
      for (const Read& l : loaded) {
        if (l.file->row == r.file->row) read.insert(l.servers.begin(), l.servers.end());
      }
      for (const std::string& server : r.servers) {
        if (read.contains(server)) continue;
        out.Assistants[r.file->group].Problems.push_back(
            {"mcp-not-loaded", r.file->rel,
             fmt::format("MCP server \"{}\" is only in {}, which {} does not load servers from",
                         server, r.file->rel, r.file->row->display)});
      }
    }
  }

  // Files pinned with a digest in the scope's lockfile: changed where they
  // are installed, or installed nowhere.
  void checkDigests(const Context& ctx, const stdfs::path& dir, bool user,
                    const std::vector<Place>& places, ScopeReport& out) {
    // Only the lockfile sits in .orvo for the user scope; the installed files are still looked up
    // from dir itself.
    const stdfs::path lockDir = user ? dir / ".orvo" : dir;
    const std::string lockRel =
        user ? fmt::format(".orvo/{}", lockfile::kFileName) : std::string(lockfile::kFileName);
    auto loaded = lockfile::NewManager()->LoadLockfile(ctx, lockDir);
    if (!loaded) {
      out.Problems.push_back({"unreadable", lockRel,
                              fmt::format("cannot read {}: {}", lockRel, loaded.error().Message())});
      return;
    }
    // No lockfile is not a problem: nothing is pinned, so there is nothing to compare.
    if (!*loaded) return;
    const auto verifier = install::NewIntegrityVerifier();
    const std::string_view scopeName = user ? "the home directory" : "the project";

    for (const lockfile::LockedKind& kind : lockfile::kLockedKinds) {
      for (const lockfile::LockedResource& entry : (*loaded)->Resources.*kind.lockedList) {
        // The skill folders among the pinned files place them as the
        // install did.
        std::vector<std::string> pinned;
        // Collected before the files are checked, because SkillDirs needs the entry's whole list
        // of paths to tell where its skill folders are.
        for (const auto& [path, value] : entry.Integrity) pinned.push_back(path);
        const std::vector<std::string> dirs = install::layout::SkillDirs(pinned);
        for (const auto& [path, value] : entry.Integrity) {
          // Without a sha512 text there is nothing to compare with, so the file is skipped and is
          // not reported as missing either.
          const json::Value* sha = value.Find("sha512");
          const std::string* expected = sha != nullptr ? sha->AsString() : nullptr;
          if (expected == nullptr || expected->empty()) continue;
          const std::string what = fmt::format("{} {}", singular(kind.key), entry.Name);
          // Set once the file is found in one place, or could not be checked there. It stays false
          // when no place takes the entry, so with no places at all the file is reported as
          // missing.
          bool installed = false;
          for (const Place& place : places) {
            const assistants::Assistant& a = *place.row;
            // An assistant that does not take this kind of resource is no place to miss the file
            // from.
            if (!install::layout::Takes(a, singular(kind.key), !dirs.empty())) continue;
            auto dest = install::layout::Destination(a, user, path, dirs);
            if (!dest) continue;
            // Normalized before the prefix test below, so that ".." is already resolved: root
            // ".cursor" with "skills/../../x" becomes "x", which does not start with ".cursor/"
            // and is refused.
            const std::string shown =
                (stdfs::path(dest->Root) / dest->Rel).lexically_normal().generic_string();
            std::vector<Problem>& problems = out.Assistants[place.group].Problems;
            // Inside the assistant's directory by its text, and reached
            // without a link that leads out of the scope.
            Result<stdfs::path> file =
                shown.starts_with(dest->Root + "/")
                    ? fs::PathBelow({dir, "file path", scopeName}, shown, path)
                    : Fail(fmt::format("file path \"{}\" leaves {}", path, dest->Root));
            if (!file) {
              installed = true;  // not to be called missing: it was not looked at
              problems.push_back({"unchecked", shown,
                                  fmt::format("cannot check {}: {}", shown, file.error().Message())});
              continue;
            }
            // Looks at the entry itself, not at what a link points to, so a link whose target is
            // gone is still noticed.
            const fs::LinkPresence there = fs::LinkStat(*file);
            // Absence in one place is no problem yet, since the resource may have been installed
            // for another assistant only.
            if (there == fs::LinkPresence::Absent) continue;
            installed = true;
            if (there == fs::LinkPresence::Link) {
              // Not followed: it may lead anywhere.
              problems.push_back({"changed", shown,
                                  fmt::format("changed since install: {} is a symbolic link now "
                                              "({})",
                                              shown, what)});
              continue;
            }
            auto content = fs::ReadFile(*file);
            // The file exists, so it has been marked as installed already; a failed read is
            // reported as unreadable and not as missing as well.
            if (!content) {
              problems.push_back({"unreadable", shown,
                                  fmt::format("cannot read {}: {}", shown,
                                              content.error().Message())});
              continue;
            }
            // The comparison is on text, so ComputeHash must produce the same notation as the
            // lockfile's sha512 value.
            if (verifier->ComputeHash(*content) != *expected) {
              problems.push_back(
                  {"changed", shown, fmt::format("changed since install: {} ({})", shown, what)});
            }
          }
          if (!installed) {
            // Filed under the scope, since no single assistant lacks the file. The path is the one
            // pinned in the lockfile, not a place on disk.
            out.Problems.push_back(
                {"missing", path,
                 fmt::format("missing: {} ({} in {})", path, what, lockRel)});
          }
        }
      }
    }
  }
};

}  // namespace

// Adds both levels: one problem of the scope and two of an assistant in it make three. Each
// problem is stored at one level only, so none is counted twice.
int Report::ProblemCount() const {
  std::size_t n = 0;
  for (const ScopeReport& s : Scopes) {
    n += s.Problems.size();
    for (const AssistantReport& a : s.Assistants) n += a.Problems.size();
  }
  return static_cast<int>(n);
}

std::unique_ptr<Doctor> NewDoctor() { return std::make_unique<doctorImpl>(); }

namespace {

// Writes the key as well as the array, so the caller must have an object open. Without problems
// the array is [], and the key is still there.
void writeProblems(json::Writer& w, const std::vector<Problem>& problems) {
  w.Key("problems");
  w.BeginArray();
  for (const Problem& p : problems) {
    w.BeginObject();
    w.Field("kind", p.Kind);
    w.Field("path", p.Path);
    w.Field("message", p.Message);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

// The key "problems" has two meanings: in a scope or an assistant it is an array, at the top level
// it is the total count.
void WriteReport(json::Writer& w, const Report& report) {
  w.BeginObject();
  w.Key("scopes");
  w.BeginArray();
  for (const ScopeReport& s : report.Scopes) {
    w.BeginObject();
    w.Field("scope", s.Scope);
    w.Field("dir", s.Dir);
    w.Key("assistants");
    w.BeginArray();
    for (const AssistantReport& a : s.Assistants) {
      w.BeginObject();
      // A list, because assistants sharing one skills directory are reported as one.
      w.StringList("assistants", a.Assistants);
      w.Field("skillsDir", a.SkillsDir);
      w.StringList("skills", a.Skills);
      // The counts are written only for an assistant with a tree, so a reader can tell "has no
      // commands folder by design" from a tree with zero commands.
      if (!a.Tree.empty()) {
        w.Field("tree", a.Tree);
        w.Field("commands", a.Commands);
        w.Field("rules", a.Rules);
        w.Field("agents", a.Agents);
        w.Field("hooks", a.Hooks);
      }
      w.Key("mcp");
      w.BeginArray();
      for (const MCPFileReport& m : a.MCP) {
        w.BeginObject();
        w.Field("file", m.File);
        w.StringList("servers", m.Servers);
        w.EndObject();
      }
      w.EndArray();
      writeProblems(w, a.Problems);
      w.EndObject();
    }
    w.EndArray();
    // These are the scope's own problems, such as an unreadable lockfile or a missing file; those
    // of the assistants are inside their objects above.
    writeProblems(w, s.Problems);
    w.EndObject();
  }
  w.EndArray();
  w.Field("problems", report.ProblemCount());
  w.EndObject();
}

}  // namespace orvo::doctor
