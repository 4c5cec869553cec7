/*
 * Runs a command-line frame from the outside and compares what it does with exact expectations.
 * Apart from the completion test, each test builds a small command tree in memory, passes a list
 * of words to Execute, and checks the returned status, the text written to the two streams and the
 * variables bound to flags. Handlers do no real work: several record the command path or the
 * positionals in fixture members, which the test reads after the run. Those members and the flag
 * variables outlive a single Execute, so a loop over cases has to reset whatever an earlier case
 * could have left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/completion.hpp"
#include "cli/frame.hpp"
#include "cli/help.hpp"

namespace orvo::cli {
namespace {

// Captures what Execute prints.
class Capture {
 public:
  // open_memstream allocates and grows the buffer itself and keeps the addresses of buf_ and len_,
  // which it updates on a flush or close.
  Capture() : f_(open_memstream(&buf_, &len_)) {}
  // The stream is closed first because closing can still move the buffer and update buf_. The
  // stream does not release the buffer, so it is freed here afterwards.
  ~Capture() {
    if (f_) std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* file() { return f_; }
  // buf_ and len_ are only up to date after a flush. Building the string from the length keeps
  // zero bytes, and the stream stays open, so this may be called more than once.
  std::string str() {
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  // Declared last on purpose: members are initialised in declaration order, so buf_ and len_ get
  // their null and zero before open_memstream receives their addresses.
  std::FILE* f_;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// A small tree shaped like the real one: a runnable leaf with flags, a
// group with a persistent flag, and leaves with each argument rule.
class FrameTest : public ::testing::Test {
 protected:
  // The root has no run handler, which is why running it alone shows help instead of doing
  // something.
  FrameTest() : root_({.use = "orvo", .shortHelp = "Root short", .longHelp = "Root long."}) {
    // The handler records what it was given so that tests can tell which command ran and which
    // words were left as positionals. The flags write straight into fixture members through the
    // addresses passed here.
    root_.Add({.use = "search <query>",
               .shortHelp = "Search things",
               .args = ExactArgs(1),
               .run = [this](Invocation& inv) {
                 ran_ = inv.command.Path();
                 args_ = inv.args;
                 return Status{};
               }})
        .BoolFlag("json", "", &json_, false, "Output as JSON")
        .IntFlag("limit", "l", &limit_, 20, "Maximum number of results to return")
        .StringFlag("topic", "", &topic_, "selvane", "GitHub topic to filter by")
        .BoolFlag("verify", "", &verify_, true, "Verify");
    // Add returns the command just added, so flags and children can be attached to it. The
    // persistent org flag is handed down to the group's children, while each child's own flags
    // stay with that child.
    auto& group = root_.Add({.use = "repo", .shortHelp = "Manage repositories"});
    group.StringFlag("org", "o", &org_, "", "Organisation", /*persistent=*/true);
    group.Add({.use = "list", .shortHelp = "List", .run = [this](Invocation& inv) {
                 ran_ = inv.command.Path();
                 args_ = inv.args;
                 return Status{};
               }})
        .IntFlag("limit", "", &otherLimit_, 50, "Page size");
    group.Add({.use = "versions <repo-id>", .shortHelp = "Versions", .args = ExactArgs(1),
               .run = [](Invocation&) { return Status{}; }});
    // These leaves differ in their argument rule, and their handlers just succeed, so a status of
    // 1 from one of them comes from a check made before the handler.
    auto leaf = [](ArgRule rule) {
      return [rule](Invocation&) { return Status{}; };
    };
    root_.Add({.use = "login", .shortHelp = "Log in", .args = NoArgs(), .run = leaf(NoArgs())});
    root_.Add({.use = "version <repo-id> [version]", .args = RangeArgs(1, 2),
               .run = leaf(RangeArgs(1, 2))});
    root_.Add({.use = "generate [dir]", .args = MaximumNArgs(1), .run = leaf(MaximumNArgs(1))});
    root_.Add({.use = "run <tool> [args...]", .args = MinimumNArgs(1), .run = leaf(MinimumNArgs(1))});
    // The wrapped error reads "failed to do it: cause" when printed, outer text first. The stated
    // return type turns the result of Fail into the Status a handler returns.
    root_.Add({.use = "fail", .run = [](Invocation&) -> Status {
                 return Fail(Wrap(Error("cause"), "failed to do it"));
               }});
  }

  // The words exclude the program name. Each call gets fresh streams, so output never mixes
  // between runs, but ran_, args_ and the flag variables keep their values from one call to the
  // next.
  Outcome Exec(std::vector<std::string> args) {
    Capture out, err;
    int status = Execute(root_, args, out.file(), err.file());
    return {status, out.str(), err.str()};
  }

  // Handlers in this tree capture the fixture and flags point at the members below, so the fixture
  // must stay in place while root_ is in use.
  Command root_;
  std::string ran_;
  std::vector<std::string> args_;
  // These start values differ from some flag defaults (verify is true, limit is 20), so a default
  // seen in a test was written by the frame and not by this initialiser.
  bool json_ = false, verify_ = false;
  std::int64_t limit_ = 0, otherLimit_ = 0;
  std::string topic_, org_;
};

// Help counts as success: it goes to the output stream with status 0. The long help is used as the
// heading when there is one.
TEST_F(FrameTest, RootAlonePrintsHelp) {
  auto o = Exec({});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out.starts_with("Root long.\n\nUsage:\n  orvo [command]\n")) << o.out;
  EXPECT_NE(o.out.find("\n  search      Search things\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");
}

// The group has no long help, so its short help becomes the heading. On the group itself the
// persistent flag is listed under plain "Flags:".
TEST_F(FrameTest, GroupAlonePrintsItsHelp) {
  auto o = Exec({"repo"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out.starts_with("Manage repositories\n\nUsage:\n  orvo repo [command]\n")) << o.out;
  EXPECT_NE(o.out.find("Flags:\n  -h, --help         help for repo\n  -o, --org string   Organisation\n"),
            std::string::npos)
      << o.out;
}

// The four spellings must give the same result. The last one puts --json ahead of the command
// word, so the flag is met before search is known.
TEST_F(FrameTest, FlagsBeforeAndAfterPositionals) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"search", "--limit", "5", "react", "--json"},
           {"search", "react", "--limit=5", "--json"},
           {"search", "-l", "5", "--json=true", "react"},
           {"--json", "search", "-l5", "react"},
       }) {
    // Without this reset the values from the previous pass would satisfy the checks below even if
    // the current spelling set nothing.
    json_ = false;
    limit_ = 0;
    auto o = Exec(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ran_, "orvo search");
    EXPECT_EQ(args_, std::vector<std::string>{"react"});
    EXPECT_TRUE(json_);
    EXPECT_EQ(limit_, 5);
    EXPECT_EQ(topic_, "selvane");
  }
}

// A flag that is true by default can only be turned off with the "=" form, because a separate word
// "false" would be read as a positional.
TEST_F(FrameTest, BooleanDefaultTrueSwitchedOffWithFalse) {
  auto o = Exec({"search", "x", "--verify=false"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(verify_);
  // A bare boolean flag never eats the next word.
  o = Exec({"search", "--json", "x"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(args_, std::vector<std::string>{"x"});
}

// search and list both have a flag named limit, bound to different variables. The 7 must land in
// otherLimit_ alone.
TEST_F(FrameTest, FlagsBelongToTheirOwnCommand) {
  auto o = Exec({"repo", "list", "--limit", "7"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(otherLimit_, 7);
  EXPECT_EQ(limit_, 20);  // search's default, untouched
  // The value sits between the group and the leaf, so "acme" has to be taken as the value of --org
  // and not looked up as a child of repo.
  o = Exec({"repo", "--org", "acme", "list"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(org_, "acme");
  EXPECT_EQ(ran_, "orvo repo list");
}

TEST_F(FrameTest, ArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A command without arguments reports an extra word as an unknown command. The word is shown
  // quoted with its control bytes escaped, so the escape byte is printed as the four characters
  // \x1b rather than sent to the terminal.
  const std::vector<Case> cases = {
      {{"search"}, "accepts 1 arg(s), received 0"},
      {{"search", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"login", "extra"}, "unknown command \"extra\" for \"orvo login\""},
      {{"login", "say \"hi\"\t\x1b[1m"},
       "unknown command \"say \\\"hi\\\"\\t\\x1b[1m\" for \"orvo login\""},
      {{"version", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {{"version"}, "accepts between 1 and 2 arg(s), received 0"},
      {{"generate", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"run"}, "requires at least 1 arg(s), only received 0"},
  };
  for (const auto& c : cases) {
    auto o = Exec(c.args);
    EXPECT_EQ(o.status, 1);
    // The message and the usage both go to the error stream, with no blank line between them.
    EXPECT_TRUE(o.err.starts_with("Error: " + c.message + "\nUsage:\n")) << o.err;
    EXPECT_EQ(o.out, "");
  }
  // The accepted side of the same limits: version takes one or two words, generate may have none,
  // and run has no upper limit, shown here with three.
  for (const auto& ok : std::vector<std::vector<std::string>>{
           {"login"}, {"version", "a"}, {"version", "a", "b"}, {"generate"}, {"run", "t", "x", "y"}}) {
    EXPECT_EQ(Exec(ok).status, 0);
  }
}

// The usage belongs to the command that failed, not to the root, whether the handler or the flag
// parsing raised the error.
TEST_F(FrameTest, ErrorsPrintMessageThenUsageOfTheFailingCommand) {
  auto o = Exec({"fail"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: failed to do it: cause\n" + UsageText(*root_.FindChild("fail")));
  o = Exec({"search", "--limit", "abc", "x"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: invalid argument \"abc\" for \"--limit\" flag")) << o.err;
  EXPECT_NE(o.err.find("Usage:\n  orvo search <query> [flags]"), std::string::npos);
  o = Exec({"search", "x", "--nope"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: unknown flag: --nope\n")) << o.err;
  // The value is missing at the end of the line. Only the prefix is checked here; the exact
  // wording is pinned in the FlagFormsTest error table.
  o = Exec({"search", "x", "--limit"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: ")) << o.err;
}

// "serch" and "lst" are each one letter short of a real name, so that name is offered, at the root
// and inside a group alike. "zzzzzz" resembles nothing, so the suggestion block is left out.
TEST_F(FrameTest, UnknownCommandSuggestsSimilarNames) {
  auto o = Exec({"serch"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: unknown command \"serch\" for \"orvo\"\n\n"
                                "Did you mean this?\n\tsearch\n\nUsage:"))
      << o.err;
  o = Exec({"repo", "lst"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("unknown command \"lst\" for \"orvo repo\""), std::string::npos);
  EXPECT_NE(o.err.find("\tlist\n"), std::string::npos);
  o = Exec({"zzzzzz"});
  EXPECT_EQ(o.err.find("Did you mean"), std::string::npos);
  // The byte 0xff cannot occur in valid UTF-8, so it must be printed as an escape just like the
  // control byte after it.
  o = Exec({"\xff\x1b"});
  EXPECT_TRUE(o.err.starts_with("Error: unknown command \"\\xff\\x1b\" for \"orvo\"\n")) << o.err;
}

// Help is answered before the argument rule is applied: search needs exactly one word, yet "search
// --help" succeeds with none.
TEST_F(FrameTest, HelpFlagOnAnyCommand) {
  auto o = Exec({"search", "--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, HelpText(*root_.FindChild("search")));
  // Fixes the layout: flags without a shorthand are indented to line up, and descriptions start
  // three columns after the longest flag, here "--topic string". A default is shown for 20,
  // "selvane" and true, but not for the false of --json.
  EXPECT_EQ(o.out,
            "Search things\n\n"
            "Usage:\n  orvo search <query> [flags]\n\n"
            "Flags:\n"
            "  -h, --help           help for search\n"
            "      --json           Output as JSON\n"
            "  -l, --limit int      Maximum number of results to return (default 20)\n"
            "      --topic string   GitHub topic to filter by (default \"selvane\")\n"
            "      --verify         Verify (default true)\n");
  // On the leaf the inherited flag moves to a "Global Flags:" section of its own, unlike in the
  // group's own help.
  o = Exec({"repo", "list", "-h"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("Global Flags:\n  -o, --org string   Organisation\n"), std::string::npos)
      << o.out;
}

// Every way of writing a flag, for a string, a boolean and an integer flag
// of a leaf and a persistent flag of its group.
class FlagFormsTest : public ::testing::Test {
 protected:
  // The flag named only is not persistent, so the leaf must reject it even when it is written
  // right after the group's name. The leaf sets no argument rule and receives whatever positionals
  // a row gives it.
  FlagFormsTest() : root_({.use = "orvo"}) {
    auto& group = root_.Add({.use = "g", .shortHelp = "Group"});
    group.StringFlag("p", "p", &p_, "", "Persistent", /*persistent=*/true)
        .BoolFlag("only", "", &only_, false, "Only the group's");
    leaf_ = &group.Add({.use = "leaf [args...]", .run = [this](Invocation& inv) {
                          ran_ = true;
                          args_ = inv.args;
                          return Status{};
                        }});
    leaf_->StringFlag("s", "s", &s_, "def", "String")
        .BoolFlag("b", "b", &b_, false, "Bool")
        .IntFlag("n", "n", &n_, 7, "Int");
  }

  // The member defaults match the flag defaults, so a row names only what it changes. Designated
  // initialisers must follow the order of declaration here, so a new field's position matters to
  // the rows that use it.
  struct Case {
    std::vector<std::string> args;  // after "g leaf", unless they contain "g" themselves
    std::string error;              // the message, or empty when the leaf runs
    std::string s = "def";
    bool b = false;
    std::int64_t n = 7;
    std::string p;
    std::vector<std::string> positionals;
    bool help = false;  // prints the leaf's help instead of running it
  };

  // Runs one row and compares everything it could have changed. It returns void because ASSERT
  // macros need that, and a failed ASSERT leaves only this call, so the caller's loop goes on to
  // the next row.
  void Check(const Case& c) {
    // The variables are put back to the flag defaults, since one row's values would otherwise show
    // up in the next.
    s_ = "def", b_ = false, n_ = 7, p_ = "", ran_ = false, args_.clear();
    std::vector<std::string> args = c.args;
    // A row holding the word "g" anywhere is run as written. The rest get the command words in
    // front, so {"--s", "v"} runs as g leaf --s v. A row that wants "g" as a positional must
    // therefore spell out the whole line.
    if (std::find(args.begin(), args.end(), "g") == args.end()) {
      args.insert(args.begin(), {"g", "leaf"});
    }
    const std::string label = ::testing::PrintToString(args);
    Capture out, err;
    const int status = Execute(root_, args, out.file(), err.file());
    // The whole error text is compared, so the usage must be the leaf's even when the bad flag
    // came before the command words.
    if (!c.error.empty()) {
      EXPECT_EQ(status, 1) << label;
      EXPECT_EQ(err.str(), "Error: " + c.error + "\n" + UsageText(*leaf_)) << label;
      EXPECT_FALSE(ran_) << label;
      return;
    }
    ASSERT_EQ(status, 0) << label << ": " << err.str();
    if (c.help) {
      EXPECT_EQ(out.str(), HelpText(*leaf_)) << label;
      EXPECT_FALSE(ran_) << label;
      return;
    }
    EXPECT_TRUE(ran_) << label;
    EXPECT_EQ(s_, c.s) << label;
    EXPECT_EQ(b_, c.b) << label;
    EXPECT_EQ(n_, c.n) << label;
    EXPECT_EQ(p_, c.p) << label;
    EXPECT_EQ(args_, c.positionals) << label;
  }

  Command root_;
  // Kept so that Check can build the usage and help texts expected for the leaf.
  Command* leaf_ = nullptr;
  std::string s_, p_;
  bool b_ = false, only_ = false, ran_ = false;
  std::int64_t n_ = 0;
  std::vector<std::string> args_;
};

// A value flag takes the rest of its own word or, if nothing is left, the next word whatever it
// looks like: "-n-5" gives -5, and {"--s", "--b"} stores "--b" as the string. In "-bsv", b is
// switched on, then s takes "v". The long form splits at the first "=", so "--s=a=b" stores "a=b".
TEST_F(FlagFormsTest, Values) {
  // The rows for false spellings switch the flag on with --b first; as b starts out false, they
  // would otherwise pass even if "=false" did nothing. In {"--b", "--", "--"} the first "--" ends
  // the flags and the second is a positional. In {"--n", "5", "g", "leaf"} the 5 must be taken as
  // a value before the leaf that owns the flag has been reached.
  const std::vector<Case> cases = {
      // Strings: every form; "=" gives the empty value and never takes the next word.
      {.args = {"--s", "v"}, .s = "v"},
      {.args = {"--s=v"}, .s = "v"},
      {.args = {"-s", "v"}, .s = "v"},
      {.args = {"-s=v"}, .s = "v"},
      {.args = {"-sv"}, .s = "v"},
      {.args = {"--s=a=b"}, .s = "a=b"},
      {.args = {"--s=", "--b"}, .s = "", .b = true},
      {.args = {"-s=", "x"}, .s = "", .positionals = {"x"}},
      {.args = {"--s", "--b"}, .s = "--b"},
      {.args = {"--s", ""}, .s = ""},
      // Booleans never take the next word.
      {.args = {"--b"}, .b = true},
      {.args = {"-b"}, .b = true},
      {.args = {"--b", "false"}, .b = true, .positionals = {"false"}},
      {.args = {"--b=true"}, .b = true},
      {.args = {"--b=1"}, .b = true},
      {.args = {"--b=t"}, .b = true},
      {.args = {"--b=T"}, .b = true},
      {.args = {"--b=TRUE"}, .b = true},
      {.args = {"--b=True"}, .b = true},
      {.args = {"-b=true"}, .b = true},
      {.args = {"--b", "--b=false"}, .b = false},
      {.args = {"--b", "--b=0"}, .b = false},
      {.args = {"--b", "--b=f"}, .b = false},
      {.args = {"--b", "--b=F"}, .b = false},
      {.args = {"--b", "--b=FALSE"}, .b = false},
      {.args = {"--b", "-b=False"}, .b = false},
      // Integers, negative ones and the 64-bit limits included.
      {.args = {"--n", "5"}, .n = 5},
      {.args = {"--n=5"}, .n = 5},
      {.args = {"-n", "5"}, .n = 5},
      {.args = {"-n=5"}, .n = 5},
      {.args = {"-n5"}, .n = 5},
      {.args = {"--n", "-5"}, .n = -5},
      {.args = {"--n=-5"}, .n = -5},
      {.args = {"-n-5"}, .n = -5},
      {.args = {"--n=+5"}, .n = 5},
      {.args = {"--n=9223372036854775807"}, .n = INT64_MAX},
      {.args = {"--n=-9223372036854775808"}, .n = INT64_MIN},
      // Shorthands together: booleans first, a value flag last.
      {.args = {"-bsv"}, .s = "v", .b = true},
      {.args = {"-bn", "3"}, .b = true, .n = 3},
      // The last of a repeated flag wins.
      {.args = {"--s=a", "-s", "b"}, .s = "b"},
      {.args = {"--n=1", "-n2", "--n", "3"}, .n = 3},
      // "--" ends the flags; "-" alone is a positional.
      {.args = {"--", "-x", "-h", "--b"}, .positionals = {"-x", "-h", "--b"}},
      {.args = {"--b", "--", "--"}, .b = true, .positionals = {"--"}},
      {.args = {"-"}, .positionals = {"-"}},
      {.args = {"-", "--s", "v"}, .s = "v", .positionals = {"-"}},
      // Before, between and after the command words and the positionals.
      {.args = {"x", "--s", "v", "y", "-b"}, .s = "v", .b = true, .positionals = {"x", "y"}},
      {.args = {"--b", "g", "leaf", "x"}, .b = true, .positionals = {"x"}},
      {.args = {"--n", "5", "g", "leaf"}, .n = 5},
      {.args = {"g", "-s", "v", "leaf", "x"}, .s = "v", .positionals = {"x"}},
      {.args = {"g", "leaf", "g"}, .positionals = {"g"}},
      // A persistent flag of the group, on either side of the leaf's name.
      {.args = {"--p", "q"}, .p = "q"},
      {.args = {"g", "-pq", "leaf"}, .p = "q"},
      {.args = {"--p=q", "g", "leaf"}, .p = "q"},
      // Help among the flags, but not after "--" and not when switched off.
      {.args = {"-h"}, .help = true},
      {.args = {"x", "--help"}, .help = true},
      {.args = {"-bh"}, .help = true},
      {.args = {"g", "-h", "leaf"}, .help = true},
      {.args = {"--help=false"}},
      {.args = {"--", "-h"}, .positionals = {"-h"}},
  };
  for (const auto& c : cases) Check(c);
}

// A bad value is reported under the flag's long name even when the shorthand was typed, so {"-n",
// "1.5"} names "--n". A missing value or unknown letter in a shorthand word instead quotes the
// letter and the whole word, as in 'x' in -bxs.
TEST_F(FlagFormsTest, Errors) {
  // Text that is no number and a number that does not fit get different messages: "5x" is not an
  // integer, while -9223372036854775809, one below the 64-bit minimum, is out of range. One sign
  // is allowed, so "+-5" fails although the other table accepts "+5".
  const std::vector<Case> cases = {
      {.args = {"--n", "abc"},
       .error = "invalid argument \"abc\" for \"--n\" flag: not an integer"},
      {.args = {"-n", "1.5"}, .error = "invalid argument \"1.5\" for \"--n\" flag: not an integer"},
      {.args = {"--n="}, .error = "invalid argument \"\" for \"--n\" flag: not an integer"},
      {.args = {"--n=5x"}, .error = "invalid argument \"5x\" for \"--n\" flag: not an integer"},
      {.args = {"--n=+-5"}, .error = "invalid argument \"+-5\" for \"--n\" flag: not an integer"},
      {.args = {"--n", "99999999999999999999"},
       .error = "invalid argument \"99999999999999999999\" for \"--n\" flag: value out of range"},
      {.args = {"--n=-9223372036854775809"},
       .error = "invalid argument \"-9223372036854775809\" for \"--n\" flag: value out of range"},
      {.args = {"--b=maybe"},
       .error = "invalid argument \"maybe\" for \"--b\" flag: not a boolean"},
      {.args = {"-b="}, .error = "invalid argument \"\" for \"--b\" flag: not a boolean"},
      {.args = {"--n"}, .error = "flag needs an argument: --n"},
      {.args = {"x", "--s"}, .error = "flag needs an argument: --s"},
      {.args = {"-n"}, .error = "flag needs an argument: 'n' in -n"},
      {.args = {"-bs"}, .error = "flag needs an argument: 's' in -bs"},
      {.args = {"--x"}, .error = "unknown flag: --x"},
      {.args = {"--x=1"}, .error = "unknown flag: --x"},
      {.args = {"-x"}, .error = "unknown shorthand flag: 'x' in -x"},
      {.args = {"-bxs"}, .error = "unknown shorthand flag: 'x' in -bxs"},
      {.args = {"---b"}, .error = "bad flag syntax: ---b"},
      {.args = {"--=v"}, .error = "bad flag syntax: --=v"},
      // Flags of the group that it does not hand down, and unknown flags
      // before the command words, are judged on the leaf.
      {.args = {"g", "--only", "leaf"}, .error = "unknown flag: --only"},
      {.args = {"--zz", "g", "leaf"}, .error = "unknown flag: --zz"},
      // The first fault wins, even over help.
      {.args = {"--s=v", "--x", "--n=abc"}, .error = "unknown flag: --x"},
      {.args = {"--n=abc", "--help"},
       .error = "invalid argument \"abc\" for \"--n\" flag: not an integer"},
      {.args = {"--help=maybe"},
       .error = "invalid argument \"maybe\" for \"--help\" flag: not a boolean"},
  };
  for (const auto& c : cases) Check(c);
}

// A repeatable flag: its default stands until the first value, which
// replaces it; later values are added in order, whatever form they take.
TEST(RepeatableFlagTest, ValuesAddUpAndTheFirstReplacesTheDefault) {
  // Declared before root because the flag keeps the address of values and the handler refers to
  // ran.
  std::vector<std::string> values;
  bool ran = false;
  Command root({.use = "orvo"});
  Command& leaf = root.Add({.use = "leaf", .run = [&](Invocation&) {
                              ran = true;
                              return Status{};
                            }});
  leaf.StringsFlag("platform", "p", &values, {"cursor"}, "Target platform");
  // The same tree runs all these rows, so whether a first value has been seen must start afresh
  // with each Execute. If it carried over, the third row would begin with "cursor" instead of
  // "claude". Duplicates are kept, and "--platform=" counts as a value, leaving one empty string.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"leaf"}, {"cursor"}},
      {{"leaf", "--platform", "codex"}, {"codex"}},
      {{"leaf", "--platform=claude", "-p", "codex", "--platform", "claude"},
       {"claude", "codex", "claude"}},
      {{"leaf", "--platform="}, {""}},
  };
  for (const auto& [args, want] : cases) {
    // The default is restored by hand because the previous row left its own values in the list.
    values = {"cursor"}, ran = false;
    Capture out, err;
    ASSERT_EQ(Execute(root, args, out.file(), err.file()), 0) << err.str();
    EXPECT_TRUE(ran);
    EXPECT_EQ(values, want) << ::testing::PrintToString(args);
  }
  // Help shows a repeatable flag like a single string flag, with its one default quoted and no
  // list brackets.
  EXPECT_NE(HelpText(leaf).find("  -p, --platform string   Target platform (default \"cursor\")\n"),
            std::string::npos)
      << HelpText(leaf);
}

// sync is added to the command returned by the first Add, so it sits one level down and the
// scripts have to walk the tree to find it.
TEST(CompletionTest, ScriptsNameEveryCommand) {
  Command root({.use = "orvo"});
  root.Add({.use = "catalog", .shortHelp = "Manage catalogs"})
      .Add({.use = "sync", .shortHelp = "Sync", .run = [](Invocation&) { return Status{}; }});
  // Called before the scripts are generated, so that the completion command is itself part of the
  // tree they describe.
  AddCompletionCommand(root);
  for (const auto& script : {BashCompletion(root), ZshCompletion(root), FishCompletion(root)}) {
    EXPECT_NE(script.find("catalog"), std::string::npos);
    EXPECT_NE(script.find("sync"), std::string::npos);
    EXPECT_NE(script.find("completion"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvo::cli

namespace orvo::cli {
namespace {

// A handler that must end the program with a child's status, and a command
// that hands every word after its first argument on.
class PassThroughTest : public FrameTest {
 protected:
  // The base constructor has already filled root_, so exec joins the existing commands. With
  // flagsBeforeArgsOnly set, flag parsing for exec stops at its first positional.
  PassThroughTest() {
    root_
        .Add({.use = "exec <tool> [args...]",
              .args = MinimumNArgs(1),
              .run = [this](Invocation& inv) -> Status {
                args_ = inv.args;
                // Written before any exit request is made, so the test can check that output
                // already produced is kept.
                std::fputs("partial output\n", inv.out);
                // Reading args[0] relies on MinimumNArgs(1), which rejects an empty list before
                // the handler runs. The request is wrapped in another error here, so the frame
                // must find the status inside the chain and not only at the top.
                if (inv.args[0] == "exit") return Fail(Wrap(NewExitRequest(3), "ran"));
                if (inv.args[0] == "unknown") return Fail(NewExitRequest(-1));
                // The empty braces compile only because the lambda states its return type.
                return {};
              },
              .flagsBeforeArgsOnly = true})
        .BoolFlag("dry", "", &dry_, false, "Dry run");
  }
  bool dry_ = false;
};

// An exit request is not reported as a failure: no "Error:" line and no usage appear, and even the
// wrapping text "ran" is dropped. The status -1 must come back unchanged rather than be turned
// into 1.
TEST_F(PassThroughTest, AnExitRequestEndsWithItsStatusAndNothingAdded) {
  struct Case {
    const char* tool;
    int status;
  };
  for (const Case c : {Case{"exit", 3}, Case{"unknown", -1}}) {
    // Names the tool in any failure message, as both cases share the same checks.
    SCOPED_TRACE(c.tool);
    auto o = Exec({"exec", c.tool});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, "partial output\n");
    EXPECT_EQ(o.err, "");
  }
}

// Once the tool's name is reached, the remaining words are handed on untouched, including --help,
// which must not print help for exec.
TEST_F(PassThroughTest, WordsAfterTheFirstArgumentAreTheTools) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> args;
    bool dry;
  };
  // In the second row the first --dry belongs to exec and the second to the tool, so dry is true
  // and "--dry" is still passed on. A "--" before the tool's name is consumed, while one after it
  // is kept.
  const Case cases[] = {
      {{"exec", "gen", "--out", "a b", "-x", "--help"}, {"gen", "--out", "a b", "-x", "--help"}, false},
      {{"exec", "--dry", "gen", "--dry"}, {"gen", "--dry"}, true},
      {{"exec", "--", "gen", "--dry"}, {"gen", "--dry"}, false},
      {{"exec", "gen", "--", "x"}, {"gen", "--", "x"}, false},
      {{"exec", "gen", "say \"hi\"", "it's"}, {"gen", "say \"hi\"", "it's"}, false},
  };
  for (const Case& c : cases) {
    // The second row leaves this true, which would make the later rows fail.
    dry_ = false;
    auto o = Exec(c.words);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(args_, c.args);
    EXPECT_EQ(dry_, c.dry);
  }
}

}  // namespace
}  // namespace orvo::cli
