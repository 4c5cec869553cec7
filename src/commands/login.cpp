// The "login" command: a platform token, from e-mail and password typed at
// the prompt or given as is, stored in ~/.orvo/config.json.
#include "commands/families.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "auth/login.hpp"
#include "http/http.hpp"
#include "ui/password.hpp"
#include "util/redact.hpp"
#include "util/term.hpp"
#include "util/text.hpp"

namespace orvo::commands {

namespace {

// Flag values, filled through the pointers that RegisterLogin binds. For both fields an empty
// string means "not given": RunLogin then looks elsewhere for the address, or asks for e-mail and
// password instead of using a token.
struct LoginOptions {
  std::string apiURL;
  std::string token;
};

// White space as the C locale knows it: the token, e-mail and password are
// trimmed of nothing more.
constexpr std::string_view kSpace = " \t\n\r\v\f";
// U+FEFF in UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line from standard input, line break included, read a byte at a time
// so that nothing after it is taken from the terminal. End of input before
// the line break is an error.
Result<std::string> readLine(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    // A signal can interrupt the read before a byte arrives. That is no failure of the input, so
    // the read is tried again; the line gathered so far is kept.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::strerror(errno), ErrorKind::Io);
    if (n == 0) return Fail("EOF", ErrorKind::Io);
    line += c;
    if (c == '\n') return line;
  }
}

// Everything on standard input (for --token -).
Result<std::string> readAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::strerror(errno), ErrorKind::Io);
    if (n == 0) return text;
    // The buffer is not null-terminated and may be partly filled, so the length has to come from
    // n. A 5000-byte input may arrive as 4096 and then 904 bytes.
    text.append(buf, static_cast<std::size_t>(n));
  }
}

void printCatalogHint(std::FILE* out) {
  fmt::print(out, "  Run '{} catalog sync' to download your catalog\n", "orvo");
}

// Two routes share the address and config directory worked out at the top. With a token,
// validateAndSaveToken does the whole job; without one, loginWithCredentials exchanges e-mail and
// password for a token and saveConfig stores it. Success is printed only after the saving call has
// returned without an error.
Status RunLogin(const LoginOptions& opts, cli::Invocation& inv) {
  auto configDir = auth::getConfigDir();
  if (!configDir) return Fail(Wrap(configDir.error(), "cannot determine config directory"));

  // The first non-empty address wins: the flag, then the config file, then the built-in default.
  // The config is therefore not consulted when --api-url is given.
  std::string apiURL = opts.apiURL;
  if (apiURL.empty()) apiURL = auth::readAPIURLFromConfig(*configDir);
  if (apiURL.empty()) apiURL = auth::kLoginDefaultAPIURL;
  // This only warns, on the error stream, and the login goes on.
  if (auth::IsPlainRemoteURL(apiURL)) {
    fmt::print(inv.err, "Warning: {} is plain HTTP; your password or token travels unencrypted\n",
               term::SanitizeLine(http::SanitizeUrl(apiURL)));
  }
  const Context ctx = Context::Background();

  if (!opts.token.empty()) {
    std::string token = opts.token;
    if (token == "-") {
      auto text = readAll(STDIN_FILENO);
      if (!text) return Fail(Wrap(text.error(), "failed to read token"));
      // Editors on some systems start a saved text with a byte-order mark.
      std::string_view given = *text;
      // The mark has to go before trimming: its bytes are not in kSpace, so Trim would stop at it
      // and leave it in the token. The bytes EF BB BF followed by "abc\n" become "abc\n" here and
      // "abc" after the trim.
      if (given.starts_with(kByteOrderMark)) given.remove_prefix(kByteOrderMark.size());
      token = std::string(text::Trim(given, kSpace));
      if (token.empty()) return Fail("failed to read token: standard input holds none");
    }
    // Registered ahead of validation, so that the token is already known to the redaction code
    // when a request or an error message could carry it.
    redact::AddProcessSecret(token);
    if (auto s = auth::validateAndSaveToken(ctx, apiURL, token, *configDir); !s) return s;
    fmt::print(inv.out, "✓ Logged in successfully\n");
    printCatalogHint(inv.out);
    return {};
  }

  fmt::print(inv.out, "Email: ");
  // The prompt has no line break, so a buffered stream could hold it back while readLine waits.
  // readLine calls read directly, which flushes no stdio stream.
  std::fflush(inv.out);
  auto line = readLine(STDIN_FILENO);
  if (!line) return Fail(Wrap(line.error(), "failed to read email"));
  // Trimming also removes the line break that readLine leaves at the end.
  const std::string email(text::Trim(*line, kSpace));
  if (email.empty()) return Fail("email cannot be empty");

  fmt::print(inv.out, "Password: ");
  std::fflush(inv.out);
  auto typed = ui::ReadPassword(STDIN_FILENO);
  // Ends the prompt's line before the result is checked, so that an error message starts on a new
  // line too.
  fmt::print(inv.out, "\n");
  if (!typed) return Fail(Wrap(typed.error(), "failed to read password"));
  const std::string password(text::Trim(*typed, kSpace));
  if (password.empty()) return Fail("password cannot be empty");
  redact::AddProcessSecret(password);

  auto token = auth::loginWithCredentials(ctx, apiURL, email, password);
  if (!token) return Fail(Wrap(token.error(), "login failed"));
  // The token is a second secret beside the password, and is registered before saveConfig can fail
  // and report an error.
  redact::AddProcessSecret(*token);
  if (auto s = auth::saveConfig(*configDir, apiURL, *token); !s) {
    return Fail(Wrap(s.error(), "failed to save credentials"));
  }
  fmt::print(inv.out, "✓ Logged in as {}\n", term::SanitizeLine(email));
  printCatalogHint(inv.out);
  return {};
}

}  // namespace

void RegisterLogin(cli::Command& root) {
  // The run callback holds a share of the options, which keeps them alive after this function
  // returns. The flags store raw pointers into the same object, so it must not become a local
  // variable.
  auto opts = std::make_shared<LoginOptions>();
  root.Add({
               .use = "login",
               .shortHelp = "Log in to your platform account",
               .longHelp = "Log in to your Selvane Platform account.\n\n"
                           "Your credentials are used to authenticate API requests and sync "
                           "your catalog.\n"
                           "The session token is stored locally in ~/.orvo/config.json.\n\n"
                           "Examples:\n"
                           "  # Interactive login (prompts for email and password)\n"
                           "  orvo login\n\n"
                           "  # Login to a specific API endpoint\n"
                           "  orvo login --api-url https://api.example.com\n\n"
                           "  # Login with an existing API token (for CI/automation)\n"
                           "  orvo login --token <your-token>\n\n"
                           "  # The same, reading the token from standard input, so that it\n"
                           "  # shows neither in the shell history nor in the process list\n"
                           "  orvo login --token - < token.txt",
               .args = cli::NoArgs(),
               .run = [opts](cli::Invocation& inv) { return RunLogin(*opts, inv); },
           })
      .StringFlag("api-url", "", &opts->apiURL, "",
                  "Platform API URL (default: from config or built-in default)")
      .StringFlag("token", "", &opts->token, "",
                  "Authenticate using an existing API token (skips interactive login)");
}

}  // namespace orvo::commands
