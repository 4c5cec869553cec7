#pragma once
// Keeps the user's secrets (API key, tokens) out of everything the program
// prints or logs: each occurrence in a text is replaced by "***".
//
// The entry names where the secrets come from once at start-up, before anything
// runs (they are read only when something is first redacted); the printers of outside text (term::Sanitize, the frame's error line)
// and the logger apply it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::redact {

// The text that stands in for a secret.
inline constexpr std::string_view kMask = "***";

class Redactor {
 public:
  Redactor() = default;
  // Empty secrets are ignored; duplicates are kept once.
  explicit Redactor(std::vector<std::string> secrets);

  // text with every occurrence of a secret replaced by kMask. Where secrets
  // overlap, the one starting first wins, and of those the longest.
  std::string Redact(std::string_view text) const;

  bool Empty() const { return secrets_.empty(); }
  const std::vector<std::string>& Secrets() const { return secrets_; }

 private:
  std::vector<std::string> secrets_;  // longest first
};

// Installs the process's redactor. Called by the entry before any other thread
// exists; later readers see it unchanged.
void SetProcessRedactor(Redactor redactor);
// Installs a source of the process's secrets, called once, the first time the
// process's redactor is asked for: a run that prints nothing from outside
// reads no key files.
void SetProcessSecrets(std::function<std::vector<std::string>()> source);
// Adds a secret the process learns while it runs (a password typed at a
// prompt, a token given on the command line), on top of the configured ones.
void AddProcessSecret(std::string secret);
// The process's redactor (an empty one until one of the above).
const Redactor& ProcessRedactor();
// ProcessRedactor().Redact(text).
std::string Redact(std::string_view text);

}  // namespace orvo::redact
