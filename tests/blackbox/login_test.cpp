/*
 * Checks orvo login from outside: the program runs as a child process against local HTTP servers,
 * and the tests look at its output, the requests received and the config file left behind. Token
 * logins go through the fixture's Orvo with piped input, while password logins need RunOnTerminal,
 * because the program reads a password only from a terminal. A test typically starts with an empty
 * home, runs one or more logins and compares config.json byte for byte. Tests that need a hostile
 * or unusual reply start their own server and pass its address with --api-url.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/standin_env.hpp"
#include "test_server.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kEmail = "ada@example.com";
constexpr const char* kPassword = "analytical-engine";
constexpr const char* kToken = "orvo-standin-token-ada";

// The master side reports the terminal's settings.
bool echoing(int master) {
  // Zero-filled, so that if the settings cannot be read the echo counts as off.
  struct termios t {};
  ::tcgetattr(master, &t);
  return (t.c_lflag & ECHO) != 0;
}

// Uses lstat, so for a symbolic link it gives the mode of the link and not of its target; pass the
// target's own path to check that. The mask drops the file type: 0100600 becomes 0600.
mode_t modeOf(const stdfs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// orvo run on a pseudo-terminal, as a user at a keyboard would: it answers
// each prompt with the next line of `answers` once the prompt shows (and,
// after "Password: ", once the program has turned the echo off).
// `out` is everything the terminal displayed; `err` is standard error.
RunResult RunOnTerminal(const std::vector<std::string>& args, const stdfs::path& home,
                        const std::map<std::string, std::string>& env,
                        const std::vector<std::pair<std::string, std::string>>& answers,
                        bool* echoAfter = nullptr) {
  RunResult result;
  int master = -1;
  int slave = -1;
  // Standard error gets a pipe of its own, since on the terminal it would be mixed with the
  // displayed output.
  int errPipe[2];
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || ::pipe(errPipe) != 0) {
    return result;
  }
  // The child gets just these variables and those in env, nothing from the test's own environment,
  // so the developer's settings cannot affect the result.
  std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                         "LANG=C.UTF-8", "TZ=UTC"};
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<std::string> argvStrings = {OrvoBinary()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  // Pointers are taken only once the string vectors are complete: a later push_back could move the
  // strings and leave them dangling. The closing null pointers mark the end of each array for
  // execve.
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  // The child starts a new session so that it can take the slave as its controlling terminal;
  // without that, a typed Ctrl-C would not reach it as SIGINT. Status 127 means the program could
  // not be started. The parent then closes its copies of the slave and of the pipe's write end,
  // otherwise it would keep both streams open itself and not see them end.
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(errPipe[1], 2);
    ::close(master);
    ::close(slave);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    ::chdir(home.c_str());
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(errPipe[1]);

  std::size_t next = 0;
  // One limit for the whole run, not for each prompt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Index 0 is the terminal and index 1 standard error, here and in sinks. A descriptor set to -1
  // is finished, and poll skips it.
  pollfd fds[2] = {{master, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[4096];
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // The prompt has to be the last thing displayed. For the password the echo must be off as
    // well: the prompt may show a moment earlier, and an answer typed then would appear in the
    // output.
    if (next < answers.size() && result.out.ends_with(answers[next].first) &&
        (answers[next].first != "Password: " || !echoing(master))) {
      // The line break stands for the Enter key. Advancing next here sends each answer once, even
      // while the prompt is still the last text shown.
      const std::string line = answers[next++].second + "\n";
      (void)::write(master, line.data(), line.size());
    }
    // Turning the echo off produces no output and so does not wake poll. The short timeout brings
    // the loop back to check the echo and the deadline.
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN, because a hang-up also has to lead to the read that
      // notices the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {  // EIO on the master once the program is gone
        // Only the pipe is closed here. The master stays open, since the echo setting is read from
        // it after the program has ended.
        if (i == 1) ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  // A stream still open means the deadline has passed. The program is killed so that waitpid
  // cannot wait forever.
  if (open > 0) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // Read after waitpid, so it shows the state the program left the terminal in.
  if (echoAfter != nullptr) *echoAfter = echoing(master);
  // Closes what a timeout left open, possibly including the master. If the loop had already marked
  // the master as finished, the line after the loop closes it, so it is closed exactly once either
  // way.
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  if (fds[0].fd < 0) ::close(master);
  // A program ended by a signal gives -1, which no normal exit status can be.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class LoginTest : public ::testing::Test {
 protected:
  // Standard input is the given text and not a terminal, so this suits token logins and the errors
  // of prompting without a terminal.
  RunResult Orvo(std::vector<std::string> args, std::string input = {}) {
    return RunOrvo(args,
                   {.home = home_.path(), .cwd = home_.path(), .stdinData = std::move(input)});
  }
  stdfs::path Config() const { return home_.path() / ".orvo" / "config.json"; }
  std::string Url() { return standin_.server().BaseUrl(); }

  TempDir home_;
  StandInFixture standin_;
};

TEST_F(LoginTest, TokenIsCheckedThenStoredForTheOwnerOnly) {
  auto r = Orvo({"login", "--api-url", Url(), "--token", kToken});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "✓ Logged in successfully\n  Run 'orvo catalog sync' to download your catalog\n");
  EXPECT_EQ(r.err, "");
  // The file is indented by two spaces and has no line break at the end.
  EXPECT_EQ(ReadFile(Config()), "{\n  \"apiToken\": \"" + std::string(kToken) +
                                    "\",\n  \"apiUrl\": \"" + Url() + "\"\n}");
  // Neither the file nor its directory existed before, so these are the modes login itself creates
  // them with.
  EXPECT_EQ(modeOf(Config()), 0600u);
  EXPECT_EQ(modeOf(home_.path() / ".orvo"), 0700u);
  auto me = standin_.server().Requests().back();
  EXPECT_EQ(me.Path, "/api/v1/auth/me");
  EXPECT_EQ(me.Header("Authorization"), "Bearer " + std::string(kToken));
}

TEST_F(LoginTest, TokenFromStandardInput) {
  // No --api-url is given below, so the address has to come from this file. The orgId must survive
  // the rewrite.
  home_.Write(".orvo/config.json", R"({"apiUrl":")" + Url() + R"(","orgId":"o1"})");
  auto r = Orvo({"login", "--token", "-"}, std::string(kToken) + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Config()), "{\n  \"apiToken\": \"" + std::string(kToken) +
                                    "\",\n  \"apiUrl\": \"" + Url() +
                                    "\",\n  \"orgId\": \"o1\"\n}");

  // White space alone counts as no token.
  r = Orvo({"login", "--token", "-"}, " \n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: failed to read token: standard input holds none\n"));
}

TEST_F(LoginTest, LinkedOrWideConfigFile) {
  // A link (dotfiles kept elsewhere) stays; its target gets the token.
  const stdfs::path target = home_.Write("dotfiles/orvo.json", R"({"theme":"dark"})");
  ::chmod(target.c_str(), 0644);
  stdfs::create_directories(home_.path() / ".orvo");
  ::chmod((home_.path() / ".orvo").c_str(), 0750);
  // The config path is now a link to a file readable by everyone, inside a directory with mode
  // 0750.
  stdfs::create_symlink(target, Config());
  auto r = Orvo({"login", "--api-url", Url(), "--token", kToken});
  ASSERT_EQ(r.status, 0) << r.err;
  // Writing must go through the link; replacing it by a regular file would cut the user's dotfiles
  // off.
  EXPECT_TRUE(stdfs::is_symlink(Config()));
  EXPECT_EQ(ReadFile(target), "{\n  \"apiToken\": \"" + std::string(kToken) +
                                  "\",\n  \"apiUrl\": \"" + Url() +
                                  "\",\n  \"theme\": \"dark\"\n}");
  // The target is narrowed from 0644 to 0600 because it now holds a token, but a directory that
  // already existed keeps its mode.
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(modeOf(home_.path() / ".orvo"), 0750u);
}

TEST_F(LoginTest, AConfigFileItCannotReadWholeIsLeftAsItIs) {
  // Members it does not know survive exactly, numbers beyond 64 bits too.
  home_.Write(".orvo/config.json", R"({"orgId":"o1","seats":12345678901234567890,"ratio":1.50})");
  auto r = Orvo({"login", "--api-url", Url(), "--token", kToken});
  ASSERT_EQ(r.status, 0) << r.err;
  // Keys come out in alphabetical order, so ratio now precedes seats. The numbers keep their
  // spelling: 1.50 does not become 1.5, and the 20-digit value is not rounded.
  EXPECT_EQ(ReadFile(Config()), "{\n  \"apiToken\": \"" + std::string(kToken) + "\",\n  \"apiUrl\": \"" +
                                    Url() + "\",\n  \"orgId\": \"o1\",\n  \"ratio\": 1.50,\n"
                                    "  \"seats\": 12345678901234567890\n}");

  // A trailing comma, a comment and a repeated key. Rewriting any of these would lose something
  // the user wrote, so login must refuse.
  for (const std::string text : {R"({"orgId":"o1","apiUrl":"x",})",
                                 "{\n  // mine\n  \"orgId\": \"o1\"\n}\n",
                                 R"({"orgId":"o1","orgId":"o2"})"}) {
    SCOPED_TRACE(text);
    home_.Write(".orvo/config.json", text);
    r = Orvo({"login", "--api-url", Url(), "--token", kToken});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: " + Config().string() +
                                  " does not hold a JSON object and was left unchanged: "));
    EXPECT_EQ(ReadFile(Config()), text);
  }
}

TEST_F(LoginTest, RejectedTokenSavesNothing) {
  standin::TestServer refusing;
  int status = 401;
  // The handler holds status by reference, so the test changes the reply between runs without
  // restarting the server.
  refusing.Get("/api/v1/auth/me", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = status;
    res.set_content(
        "{\"error\":{\"message\":\"you sent " + req.get_header_value("Authorization") + "\"}}",
        "application/json");
  });
  ASSERT_TRUE(refusing.Start());
  for (int s : {401, 403}) {
    SCOPED_TRACE(s);
    status = s;
    home_.Write(".orvo/config.json", R"({"apiToken":"old"})");
    auto r = Orvo({"login", "--api-url", refusing.BaseUrl(), "--token", "bad-t0ken"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: invalid or expired token\n"));
    // Comparing the compact text shows that the file was not even reformatted.
    EXPECT_EQ(ReadFile(Config()), R"({"apiToken":"old"})");
  }
  // Another refusal counts as valid: the answer is not read.
  status = 500;
  auto r = Orvo({"login", "--api-url", refusing.BaseUrl(), "--token", "bad-t0ken"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(ReadFile(Config()), HasSubstr("bad-t0ken"));
  // Stopped while status still exists: locals are destroyed in reverse order, so status would go
  // before the server whose handler refers to it.
  refusing.Stop();
}

TEST_F(LoginTest, PromptsWithoutATerminal) {
  struct Case {
    std::string name;
    std::string input;
    std::string out;
    std::string err;
  };
  // Input that ends without a line break is treated as end of file, even if an address was typed.
  // In the last case the e-mail is accepted, but the password prompt needs a terminal and fails on
  // a pipe. Nothing is echoed there, which is why the two prompts stand on one line.
  for (const auto& c : std::vector<Case>{
           {"stdin closed", "", "Email: ", "Error: failed to read email: EOF\n"},
           {"no line break", "ada@example.com", "Email: ", "Error: failed to read email: EOF\n"},
           {"empty e-mail", "  \t \n", "Email: ", "Error: email cannot be empty\n"},
           {"password not from a terminal", "ada@example.com\nsecret\n", "Email: Password: \n",
            "Error: failed to read password: Inappropriate ioctl for device\n"},
       }) {
    SCOPED_TRACE(c.name);
    auto r = Orvo({"login", "--api-url", Url()}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, StartsWith(c.err));
    EXPECT_FALSE(stdfs::exists(Config()));
  }
  // Checked after the loop, so it covers all four cases: none may contact the server.
  EXPECT_TRUE(standin_.server().Requests().empty());
}

TEST_F(LoginTest, InteractiveLoginOnATerminal) {
  auto r = RunOnTerminal({"login", "--api-url", Url()}, home_.path(), {},
                         {{"Email: ", kEmail}, {"Password: ", kPassword}});
  // In the text below, line ends are \r\n because the terminal adds the carriage return to each
  // line break.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The e-mail is echoed as typed; the password never shows.
  EXPECT_THAT(r.out, HasSubstr("Email: ada@example.com\r\nPassword: \r\n✓ Logged in as "
                               "ada@example.com\r\n  Run 'orvo catalog sync' to download your "
                               "catalog\r\n"));
  EXPECT_THAT(r.out, Not(HasSubstr(kPassword)));
  // The saved token is the one from the server's reply; the user never typed it.
  EXPECT_THAT(ReadFile(Config()), HasSubstr(kToken));
  auto req = standin_.server().Requests().back();
  EXPECT_EQ(req.Path, "/api/v1/auth/login");
  EXPECT_EQ(req.Body, R"({"email":"ada@example.com","password":"analytical-engine"})");

  // The config file of the first login is still there, so these two runs check only status and
  // message.
  r = RunOnTerminal({"login", "--api-url", Url()}, home_.path(), {},
                    {{"Email: ", kEmail}, {"Password: ", "wrong"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: login failed: invalid email or password\n"));

  r = RunOnTerminal({"login", "--api-url", Url()}, home_.path(), {},
                    {{"Email: ", kEmail}, {"Password: ", "   "}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: password cannot be empty\n"));
}

TEST_F(LoginTest, CtrlCAtThePasswordPromptGivesTheTerminalBack) {
  bool echo = false;
  // \x03 is what Ctrl-C sends. The terminal turns it into SIGINT for the program, with part of a
  // password already typed.
  auto r = RunOnTerminal({"login", "--api-url", Url()}, home_.path(), {},
                         {{"Email: ", kEmail}, {"Password: ", "half-typ\x03"}}, &echo);
  EXPECT_EQ(r.status, -1);  // ended by SIGINT
  // The terminal outlives the program, so the echo has to be restored before the signal ends it,
  // or the user's shell would stay silent.
  EXPECT_TRUE(echo);
  // The prompt's line is ended, so that the shell's prompt starts a line.
  EXPECT_TRUE(r.out.ends_with("Password: \r\n")) << r.out;
  EXPECT_FALSE(stdfs::exists(Config()));
}

// A terminal keeps 4095 bytes of a line and drops what is typed beyond: a
// line that fills it may have been cut, and is refused rather than sent.
TEST_F(LoginTest, APasswordTheTerminalWouldCutIsRefused) {
  struct Case {
    std::size_t length;
    bool sent;
  };
  // With its line break, a password of 4094 bytes makes exactly 4095 and fits. One of 4095 fills
  // the line and 6000 goes far beyond, and the program cannot tell whether either was cut.
  for (const Case& c : {Case{4094, true}, Case{4095, false}, Case{6000, false}}) {
    SCOPED_TRACE(c.length);
    // The server is shared by the three passes, so earlier requests are cleared to make the counts
    // below hold for this one.
    standin_.server().ClearRequests();
    const std::string password(c.length, 'p');
    auto r = RunOnTerminal({"login", "--api-url", Url()}, home_.path(), {},
                           {{"Email: ", kEmail}, {"Password: ", password}});
    // The status is 1 in every case, as the long password is also wrong for the account. The
    // message and the recorded request tell a rejected password from one that was never sent.
    EXPECT_EQ(r.status, 1);
    const auto requests = standin_.server().Requests();
    if (c.sent) {
      EXPECT_THAT(r.err, StartsWith("Error: login failed: invalid email or password\n"));
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_THAT(requests[0].Body, HasSubstr("\"password\":\"" + password + "\""));
    } else {
      EXPECT_THAT(r.err, StartsWith("Error: failed to read password: longer than the terminal "
                                    "keeps of a line (4094 bytes at most): what was typed may "
                                    "have been cut\n"));
      EXPECT_TRUE(requests.empty());
    }
    EXPECT_FALSE(stdfs::exists(Config()));
  }
}

// A token file saved with a byte-order mark (and Windows line ends) gives the
// token alone.
TEST_F(LoginTest, TokenFromStandardInputWithAByteOrderMark) {
  // The three leading bytes are the UTF-8 byte-order mark. If they or the \r stayed, they would
  // show up in both the header and the saved file.
  auto r = Orvo({"login", "--api-url", Url(), "--token", "-"},
                "\xEF\xBB\xBF" + std::string(kToken) + "\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(standin_.server().Requests().back().Header("Authorization"),
            "Bearer " + std::string(kToken));
  EXPECT_EQ(ReadFile(Config()), "{\n  \"apiToken\": \"" + std::string(kToken) +
                                    "\",\n  \"apiUrl\": \"" + Url() + "\"\n}");
}

TEST_F(LoginTest, EchoedPasswordIsMasked) {
  // Within this test the name hides the echoing function above.
  standin::TestServer echoing;
  echoing.Post("/api/v1/auth/login", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 400;
    // The request body is inserted without escaping, so its quotes break the string and the reply
    // is not valid JSON. The password must be masked in the error all the same.
    res.set_content(R"({"message":"cannot parse )" + req.body + "\"}", "application/json");
  });
  ASSERT_TRUE(echoing.Start());
  auto r = RunOnTerminal({"login", "--api-url", echoing.BaseUrl()}, home_.path(), {},
                         {{"Email: ", kEmail}, {"Password: ", "hunter2-pw"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: login failed: "));
  EXPECT_THAT(r.err, HasSubstr("***"));
  // Both streams are searched, since the terminal output could show it as well.
  EXPECT_THAT(r.err + r.out, Not(HasSubstr("hunter2-pw")));
  echoing.Stop();
}

// The e-mail and password go to the address the user named: a 307 or 308
// that would carry them to another origin is not followed, and whatever
// token that origin would hand out is not saved. Within the origin a
// redirect is followed as before.
TEST_F(LoginTest, CredentialsDoNotFollowARedirectToAnotherOrigin) {
  standin::TestServer other;  // another port: another origin
  // Answers a POST to any path with a token, so a wrongly followed redirect would be both recorded
  // and rewarded.
  other.Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"access_token":"token-from-elsewhere"})", "application/json");
  });
  ASSERT_TRUE(other.Start());
  standin::TestServer front;
  int status = 307;
  std::string location;
  front.Post("/api/v1/auth/login", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", location);
  });
  // Gives a token only if the password arrived, so a redirect followed without its body ends in a
  // 400 and not in a login.
  front.Post("/v2/login", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body.find("analytical-engine") != std::string::npos
                        ? R"({"access_token":"token-from-front"})"
                        : R"({"message":"no password"})",
                    "application/json");
    if (req.body.find("analytical-engine") == std::string::npos) res.status = 400;
  });
  ASSERT_TRUE(front.Start());

  for (int s : {307, 308}) {
    SCOPED_TRACE(s);
    status = s;
    // The first address differs by port. The second reaches the front server itself under the name
    // localhost, and even that counts as another origin.
    for (const std::string& elsewhere :
         {other.Url("/api/v1/auth/login"),
          "http://localhost:" + std::to_string(front.Port()) + "/v2/login"}) {
      location = elsewhere;
      auto r = RunOnTerminal({"login", "--api-url", front.BaseUrl()}, home_.path(), {},
                             {{"Email: ", kEmail}, {"Password: ", kPassword}});
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("Error: login failed: request failed: Post \"" +
                                   front.Url("/api/v1/auth/login") +
                                   "\": redirect to another origin (\"" + elsewhere +
                                   "\") not followed"));
      EXPECT_FALSE(stdfs::exists(Config()));
    }
    // Neither redirect may have sent the other server anything, whatever the program reported.
    EXPECT_TRUE(other.Requests().empty());

    // The same origin: followed, body and all.
    location = "/v2/login";
    auto r = RunOnTerminal({"login", "--api-url", front.BaseUrl()}, home_.path(), {},
                           {{"Email: ", kEmail}, {"Password: ", kPassword}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(ReadFile(Config()), HasSubstr("token-from-front"));
    // Removed so that the 308 pass starts without a config file; its checks that none exists would
    // otherwise fail.
    stdfs::remove(Config());
  }
  // Stopped before the end of the test because the handler refers to status and location, which
  // are destroyed before front.
  front.Stop();
  other.Stop();
}

TEST_F(LoginTest, WhereRequestsGo) {
  // The stored URL when no flag is given; the flag's URL replaces it.
  home_.Write(".orvo/config.json", R"({"apiUrl":")" + Url() + R"("})");
  // Success shows that the stored address was used, as no other one is given.
  auto r = Orvo({"login", "--token", kToken});
  ASSERT_EQ(r.status, 0) << r.err;

  // Nothing configured: the local development address on port 3847.
  stdfs::remove(Config());
  // The error text names the full address, which is how the default is checked. No server may be
  // answering on that port during the test.
  r = Orvo({"login", "--token", "tok-unused"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: failed to validate token: Get "
                                "\"http://localhost:3847/api/v1/auth/me\": "));

  // Plain HTTP to another host: a warning first.
  const std::string remote = "http://0.0.0.0:" + std::to_string(standin_.server().Port());
  r = Orvo({"login", "--api-url", remote, "--token", kToken});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Warning: " + remote + " is plain HTTP; your password or token travels unencrypted\n");
}

TEST_F(LoginTest, ExtraArgumentIsRefused) {
  // A stray word is taken for a subcommand and refused, where lock update ignores one.
  auto r = Orvo({"login", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: unknown command \"extra\" for \"orvo login\"\n"));
}

}  // namespace
}  // namespace orvo::testing
