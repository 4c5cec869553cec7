/*
 * Runs the doctor command as a black box against temporary project and home directories and checks
 * its exit status, its text report and its JSON form. The fixture builds a setup with no problems,
 * including lockfiles whose digests are computed from the same strings that are written to disk.
 * One test expects that setup to pass, another runs on empty directories, and a table-driven test
 * copies the setup, adds one fault per copy and expects exactly one problem. The clean and faulty
 * runs are also bracketed by directory listings, taken before the first run and after the last, to
 * show that the command changed nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "install/integrity.hpp"
#include "json/json.hpp"
#include "support/run.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// The skill and command texts serve twice, as file content and as input to the pinned digests, so
// an edit here keeps both in step.
const std::string kTdd = "---\nname: tdd\ndescription: Write the test first\n---\nRed, green.\n";
// A description may start on the lines below its key.
const std::string kPdf = "---\nname: pdf\ndescription: >\n  Read PDF files\n---\nUse pdftotext.\n";
// A command file without a name is part of the clean setup, so the missing-name problem must stay
// limited to SKILL.md files.
const std::string kReview = "---\ndescription: Review the diff\n---\nReview it.\n";
// A bare JSON object, spliced in as the value of a server's key in several config files.
const std::string kServer = R"({"command": "npx", "args": ["docs-mcp"]})";

std::string sha512(std::string_view text) {
  return install::NewIntegrityVerifier()->ComputeHash(text);
}

// Every entry below root with its type, size, modification time to the
// nanosecond and link target: what a command that writes nothing leaves as
// it found it.
std::string listing(const stdfs::path& root) {
  std::ostringstream out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::end(it); ++it) {
    struct stat st {};
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
    out << it->path().lexically_relative(root).string() << ' ' << st.st_mode << ' ' << st.st_size
        << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) out << " -> " << stdfs::read_symlink(it->path()).string();
    out << '\n';
  }
  return out.str();
}

// A final newline adds no empty element, so back() is the last line the command printed.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A project set up for Cursor, Claude Code and the assistants of
// .agents/skills, and a home directory set up for Claude Code and Codex:
// every skill discoverable, the same MCP server everywhere, and the files
// the lockfiles pin as they were installed.
class DoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skill sits in a category folder, with a link beside it as the alias. The link target is
    // relative, so skills/tdd resolves to skills/testing/tdd inside whichever directory the tree
    // is later copied to.
    for (const char* tree : {".cursor", ".claude"}) {
      project_.Write(std::string(tree) + "/skills/testing/tdd/SKILL.md", kTdd);
      link("testing/tdd", project_.path() / tree / "skills/tdd");
    }
    // Placed directly under skills, so this copy needs no alias.
    project_.Write(".agents/skills/tdd/SKILL.md", kTdd);
    project_.Write(".claude/commands/review.md", kReview);
    project_.Write(".cursor/rules/style.mdc", "---\nalwaysApply: true\n---\nBe brief.\n");
    project_.Write(".cursor/mcp.json", R"({"mcpServers": {"docs": )" + kServer + "}}\n");
    project_.Write(".mcp.json", R"({"mcpServers": {"docs": )" + kServer + "}}\n");
    // The docs server is repeated from .mcp.json, so its presence here is no problem; only a
    // server found in this file alone is reported.
    project_.Write(".claude/settings.json",
                   R"({"permissions": {}, "mcpServers": {"docs": )" + kServer + "}}\n");
    // Only the .cursor copy of tdd is pinned, yet the copy under .claude is held to the same
    // digest, as the changed-file case below relies on.
    project_.Write("orvo.lock", lockfile({{"skills", "tdd", ".cursor/skills/testing/tdd/SKILL.md",
                                           sha512(kTdd)},
                                          {"commands", "review", ".claude/commands/review.md",
                                           sha512(kReview)}}));

    home_.Write(".claude/skills/pdf/SKILL.md", kPdf);
    home_.Write(".claude.json", R"({"numStartups": 3, "mcpServers": {"docs": )" + kServer + "}}\n");
    // Only docs may be counted as a server. The rest are near misses for a header parser: a
    // subtable of docs, a commented-out header, a table whose name merely begins with mcp_servers,
    // and one where mcp_servers is the second part of the key.
    home_.Write(".codex/config.toml",
                "# my settings\nmodel = \"o4\"\n\n[mcp_servers.docs]\ncommand = \"npx\"\n\n"
                "[mcp_servers.docs.env]\nA = \"1\"\n"
                "# [mcp_servers.retired]\n[mcp_serversx.not_one]\n[profiles.mcp_servers]\n");
    // The home directory keeps its lockfile under .orvo, while the project has it at its root.
    home_.Write(".orvo/orvo.lock",
                lockfile({{"skills", "pdf", ".claude/skills/pdf/SKILL.md", sha512(kPdf)}}));
  }

  // One lockfile entry with a single file. The file path is relative to the project or home
  // directory that holds the lockfile.
  struct Pinned {
    std::string kind;
    std::string name;
    std::string file;
    std::string sha;
  };
  // Groups the entries by kind and joins them into JSON text. Values are inserted without
  // escaping, so they must not contain quotes or backslashes.
  static std::string lockfile(const std::vector<Pinned>& pinned) {
    std::map<std::string, std::vector<std::string>> byKind;
    for (const Pinned& p : pinned) {
      byKind[p.kind].push_back(R"({"name": ")" + p.name +
                               R"(", "version": "1.0.0", "source": "selvane-platform/platform", )"
                               R"("integrity": {")" +
                               p.file + R"(": {"sha512": ")" + p.sha +
                               R"("}}, "installedAt": "2026-01-01T00:00:00Z"})");
    }
    std::string out = R"({"version": "1", "generated": "2026-01-01T00:00:00Z", "resources": {)";
    bool first = true;
    // Every one of these kinds is written, with an empty list when nothing is pinned: the home
    // lockfile gets one skill and then "commands": [], "rules": [] and "agents": []. An entry of
    // another kind would be dropped silently.
    for (const char* kind : {"skills", "commands", "rules", "agents"}) {
      std::string list;
      for (const std::string& e : byKind[kind]) list += (list.empty() ? "" : ", ") + e;
      out += std::string(first ? "" : ", ") + "\"" + kind + "\": [" + list + "]";
      first = false;
    }
    return out + "}}\n";
  }

  // The target is stored as given and need not exist, which is what lets a test create a broken
  // link.
  static void link(const std::string& target, const stdfs::path& at) {
    stdfs::create_directories(at.parent_path());
    stdfs::create_symlink(target, at);
  }

  RunResult Doctor(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "doctor");
    return RunOrvo(args, {.home = home_.path(), .cwd = project_.path()});
  }

  TempDir project_;
  TempDir home_;
};

TEST_F(DoctorTest, ACleanSetupPassesAndNothingIsWritten) {
  const std::string before = listing(project_.path()) + listing(home_.path());
  // Run from elsewhere: --dir names the project.
  const RunResult r = RunOrvo({"doctor", "--dir", project_.path().string()},
                              {.home = home_.path(), .cwd = home_.path()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Compared in full, so wording, order and plurals are all fixed here. The assistants that share
  // .agents/skills get one joint line, and Codex is listed for the home directory on the strength
  // of its config file, with 0 skills.
  EXPECT_EQ(r.out,
            "Project: " + project_.path().string() +
                "\n"
                "  cursor: 1 skill in .cursor/skills (tdd); 0 commands, 1 rule, 0 agents, 0 hooks "
                "in .cursor; 1 MCP server in .cursor/mcp.json\n"
                "  claude: 1 skill in .claude/skills (tdd); 1 command, 0 rules, 0 agents, 0 hooks "
                "in .claude; 1 MCP server in .mcp.json\n"
                "  codex, gemini, copilot, opencode, amp: 1 skill in .agents/skills (tdd)\n"
                "\n"
                "User directory: " +
                home_.path().string() +
                "\n"
                "  claude: 1 skill in .claude/skills (pdf); 0 commands, 0 rules, 0 agents, 0 hooks "
                "in .claude; 1 MCP server in .claude.json\n"
                "  codex: 0 skills in .codex/skills; 1 MCP server in .codex/config.toml\n"
                "\n"
                "\u2713 No problems found\n");

  const RunResult j = Doctor({"--json"});
  EXPECT_EQ(j.status, 0) << j.err;
  auto doc = json::Parse(j.out);
  ASSERT_TRUE(doc.has_value()) << j.out;
  EXPECT_EQ(*doc->Find("problems")->AsInt(), 0);
  const json::Array& scopes = *doc->Find("scopes")->AsArray();
  ASSERT_EQ(scopes.size(), 2u);
  EXPECT_EQ(*scopes[0].Find("scope")->AsString(), "project");
  const json::Array& project = *scopes[0].Find("assistants")->AsArray();
  // Fatal, because the checks below index into the array.
  ASSERT_EQ(project.size(), 3u);
  EXPECT_EQ(*project[1].Find("assistants"), json::Value(json::Array{"claude"}));
  EXPECT_EQ(*project[1].Find("skills"), json::Value(json::Array{"tdd"}));
  EXPECT_EQ(*project[1].Find("commands")->AsInt(), 1);
  // Only .mcp.json is listed; the servers in .claude/settings.json do not count as Claude's.
  EXPECT_EQ(*project[1].Find("mcp"),
            json::Value(json::Array{json::Object{{"file", ".mcp.json"},
                                                 {"servers", json::Array{"docs"}}}}));
  // The shared skills directory has no tree of commands, rules, agents and hooks, so the key is
  // absent rather than empty.
  EXPECT_EQ(project[2].Find("tree"), nullptr);
  EXPECT_EQ(*project[2].Find("assistants"),
            json::Value(json::Array{"codex", "gemini", "copilot", "opencode", "amp"}));
  const json::Array& user = *scopes[1].Find("assistants")->AsArray();
  ASSERT_EQ(user.size(), 2u);
  // The near-miss headers in the TOML file must not appear beside docs.
  EXPECT_EQ(*user[1].Find("mcp"),
            json::Value(json::Array{json::Object{{"file", ".codex/config.toml"},
                                                 {"servers", json::Array{"docs"}}}}));

  EXPECT_EQ(listing(project_.path()) + listing(home_.path()), before);
}

TEST_F(DoctorTest, ScopesWithoutAssistants) {
  TempDir emptyProject;
  TempDir emptyHome;
  const RunResult r = RunOrvo({"doctor"}, {.home = emptyHome.path(), .cwd = emptyProject.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Project: " + emptyProject.path().string() +
                       "\n  No assistant found\n\nUser directory: " + emptyHome.path().string() +
                       "\n  No assistant found\n\n\u2713 No problems found\n");
  // Looking for a lockfile must not create the directory it would live in.
  EXPECT_FALSE(stdfs::exists(emptyHome.path() / ".orvo"));
}

// One fault per case, put into the clean setup: the report names it under
// the assistant it concerns (or, for a pinned file installed for none, under
// the scope), in the text and in the JSON form, and the exit status is 1.
TEST_F(DoctorTest, FindsEachProblem) {
  // One row of the table; what labels a failure through SCOPED_TRACE.
  struct Case {
    const char* what;
    // Receives the copied directories, never the fixture's own, so one fault cannot leak into the
    // next case.
    std::function<void(const stdfs::path& project, const stdfs::path& home)> fault;
    std::string kind;
    // The start of the assistant's line the problem is listed under (for a
    // problem of the scope, the last assistant's: they follow its problems).
    std::string under;
    // The whole line with its indent: four spaces for a problem of an assistant, two for one of
    // the scope.
    std::string line;
  };
  // The cases capture this lambda by reference, so it has to be declared before them and outlive
  // them. A failed ASSERT_NE returns from the lambda only, not from the test.
  const auto write = [](const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  const std::vector<Case> cases = {
      {"a category folder without an alias",
       [&](const stdfs::path& p, const stdfs::path&) {
         // The heading still says 1 skill, since a skill that cannot be discovered is not counted.
         write(p / ".claude/skills/docs/pdf/SKILL.md", kPdf);
       },
       "no-alias", "  claude: 1 skill",
       "    \u2717 skill docs/pdf is not discoverable: nothing at .claude/skills/pdf"},
      {"the alias's name taken by the user's own skill",
       [&](const stdfs::path& p, const stdfs::path&) {
         // Both folders hold the same text, but the one at skills/pdf is a real directory and not
         // a link to docs/pdf, so it does not serve as the alias. It is counted itself, hence 2
         // skills with tdd.
         write(p / ".cursor/skills/docs/pdf/SKILL.md", kPdf);
         write(p / ".cursor/skills/pdf/SKILL.md", kPdf);
       },
       "name-taken", "  cursor: 2 skills",
       "    \u2717 skill docs/pdf is not discoverable: .cursor/skills/pdf holds something else"},
      {"a broken link",
       [&](const stdfs::path& p, const stdfs::path&) {
         link("testing/gone", p / ".claude/skills/gone");
       },
       "broken-link", "  claude: 1 skill", "    \u2717 broken link .claude/skills/gone -> testing/gone"},
      {"a SKILL.md without name",
       [&](const stdfs::path& p, const stdfs::path&) {
         write(p / ".agents/skills/lint/SKILL.md", "---\ndescription: Lint it\n---\nRun it.\n");
       },
       "frontmatter", "  codex, gemini",
       "    \u2717 .agents/skills/lint/SKILL.md has no name in its frontmatter"},
      {"a SKILL.md with an empty description, reached through its alias",
       [&](const stdfs::path& p, const stdfs::path&) {
         // Nothing follows the key before the closing marker, unlike kPdf, whose description
         // continues on the next line. The report names the real file, not the alias path.
         write(p / ".cursor/skills/docs/pdf/SKILL.md", "---\nname: pdf\ndescription:\n---\n");
         link("docs/pdf", p / ".cursor/skills/pdf");
       },
       "frontmatter", "  cursor: 2 skills",
       "    \u2717 .cursor/skills/docs/pdf/SKILL.md has no description in its frontmatter"},
      {"a SKILL.md without frontmatter, in the home directory",
       [&](const stdfs::path&, const stdfs::path& h) {
         // Both fields are missing, yet this is one problem with one line.
         write(h / ".claude/skills/notes/SKILL.md", "# Notes\n");
       },
       "frontmatter", "  claude: 2 skills in .claude/skills (notes, pdf)",
       "    \u2717 .claude/skills/notes/SKILL.md has no name or description in its frontmatter"},
      {"a server in .cursor/mcp.json but not .mcp.json",
       [&](const stdfs::path& p, const stdfs::path&) {
         // The problem belongs to the assistant that lacks the server, so it is expected under
         // claude although the extra entry is in Cursor's file.
         write(p / ".cursor/mcp.json",
               R"({"mcpServers": {"docs": )" + kServer + R"(, "tracker": )" + kServer + "}}");
       },
       "mcp-missing", "  claude: 1 skill",
       "    \u2717 MCP server \"tracker\" is in .cursor/mcp.json but not in .mcp.json"},
      {"a server only in .claude/settings.json",
       [&](const stdfs::path& p, const stdfs::path&) {
         write(p / ".claude/settings.json",
               R"({"mcpServers": {"docs": )" + kServer + R"(, "old": )" + kServer + "}}");
       },
       "mcp-not-loaded", "  claude: 1 skill",
       "    \u2717 MCP server \"old\" is only in .claude/settings.json, which Claude Code does not "
       "load servers from"},
      {"a server in Codex's TOML but not in ~/.claude.json",
       [&](const stdfs::path&, const stdfs::path& h) {
         // The quoted key holds a space; the expected message shows that the name was read without
         // its TOML quotes.
         write(h / ".codex/config.toml",
               "[mcp_servers.docs]\ncommand = \"npx\"\n[mcp_servers.\"my tracker\"]\n"
               "command = \"uvx\"\n");
       },
       "mcp-missing", "  claude: 1 skill in .claude/skills (pdf)",
       "    \u2717 MCP server \"my tracker\" is in .codex/config.toml but not in .claude.json"},
      {"a file changed since the lockfile's digest",
       [&](const stdfs::path& p, const stdfs::path&) {
         write(p / ".claude/skills/testing/tdd/SKILL.md", kTdd + "Edited.\n");
       },
       "changed", "  claude: 1 skill",
       "    \u2717 changed since install: .claude/skills/testing/tdd/SKILL.md (skill tdd)"},
      {"a file changed in a skills-only directory of the home directory",
       [&](const stdfs::path&, const stdfs::path& h) {
         // The home lockfile pins only the copy under .claude, so this checks that its digest also
         // applies to a copy under .codex. The frontmatter stays valid, leaving the digest as the
         // only problem.
         write(h / ".codex/skills/pdf/SKILL.md", kPdf + "Edited.\n");
       },
       "changed", "  codex: 1 skill in .codex/skills (pdf)",
       "    \u2717 changed since install: .codex/skills/pdf/SKILL.md (skill pdf)"},
      {"a pinned file reached through a link out of the project",
       [&](const stdfs::path& p, const stdfs::path& h) {
         // The content is untouched and would still match its digest; what is reported is that the
         // path now leads outside the project.
         stdfs::rename(p / ".claude/commands", h / "commands");
         link((h / "commands").string(), p / ".claude/commands");
       },
       "unchecked", "  claude: 1 skill",
       "    \u2717 cannot check .claude/commands/review.md: file path "
       "\".claude/commands/review.md\" leaves the project through a symbolic link"},
      {"a pinned file installed for no assistant",
       [&](const stdfs::path& p, const stdfs::path&) {
         stdfs::remove(p / ".claude/commands/review.md");
       },
       "missing", "  codex, gemini, copilot, opencode, amp",
       "  \u2717 missing: .claude/commands/review.md (command review in orvo.lock)"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir project;
    TempDir home;
    // Without copy_symlinks the aliases would be followed and copied as real directories, and the
    // copy would no longer be the clean setup.
    stdfs::copy(project_.path(), project.path(),
                stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    stdfs::copy(home_.path(), home.path(),
                stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    c.fault(project.path(), home.path());
    // Taken after the fault, so that only writes by the command can make a difference.
    const std::string before = listing(project.path()) + listing(home.path());

    const RunOptions opts{.home = home.path(), .cwd = project.path()};
    const RunResult r = RunOrvo({"doctor"}, opts);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "");
    const auto out = lines(r.out);
    // The problem's line follows its heading, among the problems listed there.
    bool found = false;
    // A prefix such as "  claude: 1 skill" can match a heading in the project and one in the home
    // directory, so the search goes on past a heading that lacks the line.
    for (std::size_t i = 0; i < out.size() && !found; ++i) {
      if (!out[i].starts_with(c.under)) continue;
      // Stops at the next heading, which has no cross, or at a blank line. The closing summary has
      // a cross but no indent, so it is not taken for a problem.
      for (std::size_t k = i + 1;
           k < out.size() && out[k].starts_with("  ") && out[k].find("\u2717 ") != std::string::npos;
           ++k) {
        found = found || out[k] == c.line;
      }
    }
    EXPECT_TRUE(found) << r.out;
    ASSERT_FALSE(out.empty());
    // A count of one also shows that the fault caused no side problems.
    EXPECT_EQ(out.back(), "\u2717 1 problem found") << r.out;

    const RunResult j = RunOrvo({"doctor", "--json"}, opts);
    EXPECT_EQ(j.status, 1);
    auto doc = json::Parse(j.out);
    ASSERT_TRUE(doc.has_value()) << j.out;
    EXPECT_EQ(*doc->Find("problems")->AsInt(), 1);
    // Gathers problems from both levels, scope and assistant, so that a stray one anywhere breaks
    // the size check.
    std::vector<json::Value> problems;
    for (const json::Value& scope : *doc->Find("scopes")->AsArray()) {
      for (const json::Value& p : *scope.Find("problems")->AsArray()) problems.push_back(p);
      for (const json::Value& a : *scope.Find("assistants")->AsArray()) {
        for (const json::Value& p : *a.Find("problems")->AsArray()) problems.push_back(p);
      }
    }
    ASSERT_EQ(problems.size(), 1u) << j.out;
    EXPECT_EQ(*problems[0].Find("kind")->AsString(), c.kind);
    // The cross takes three bytes in UTF-8 and the space one, hence 4. With a four-space indent
    // mark is 4 and the message starts at byte 8; with the scope's two spaces it starts at byte 6.
    const std::size_t mark = c.line.find("\u2717 ");
    EXPECT_EQ(*problems[0].Find("message")->AsString(), c.line.substr(mark + 4));

    EXPECT_EQ(listing(project.path()) + listing(home.path()), before);
  }
}

// Text from the disk reaches the terminal neutralised.
TEST_F(DoctorTest, NamesFromTheDiskAreSanitised) {
  // Escape sequences are put into both the link's name and its target, since the report prints
  // both.
  link("testing/\x1b[31mred", project_.path() / ".claude/skills/bad\x1b[2J");
  const RunResult r = Doctor();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  // Only the escape byte is replaced, by ^[, and the characters after it stay: ESC followed by [2J
  // is shown as ^[[2J.
  EXPECT_NE(r.out.find("    \u2717 broken link .claude/skills/bad^[[2J -> testing/^[[31mred\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace orvo::testing
