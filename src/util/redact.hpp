#pragma once
// Keeps the user's secrets (API key, tokens) out of everything the program
// prints or logs: each occurrence in a text is replaced by "***", also where
// the text spells the secret with JSON string escapes ("\/", "\u002B", an
// escaped escape), as a server quoting a request in a JSON body does.
//
// The entry names where the secrets come from once at start-up, before anything
// runs (they are read only when something is first redacted); the printers of outside text (term::Sanitize, the frame's error line)
// and the logger apply it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::redact {

// The text that stands in for a secret.
inline constexpr std::string_view kMask = "***";
// Secrets shorter than this are not masked: a token of one or a few
// characters would otherwise turn every matching letter of the output into
// the mask.
inline constexpr std::size_t kMinSecretLength = 8;

class Redactor {
 public:
  Redactor() = default;
  // Secrets shorter than kMinSecretLength are ignored; duplicates are kept once.
  explicit Redactor(std::vector<std::string> secrets);

  // text with every occurrence of a secret replaced by kMask: as it stands,
  // or with any of its characters written as a JSON escape, once or twice
  // over (JSON quoted inside JSON). Where occurrences overlap, the one
  // starting first wins, and of those the longest.
  std::string Redact(std::string_view text) const;
  // The same, appended to out.
  void RedactTo(std::string& out, std::string_view text) const;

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
