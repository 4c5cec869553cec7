#include "util/redact.hpp"

#include <algorithm>
#include <mutex>

namespace orvo::redact {

namespace {

struct Slot {
  std::mutex mutex;
  Redactor redactor;
  // Gathers the secrets the first time something is redacted.
  std::function<std::vector<std::string>()> source;
  // Secrets added while running; kept across a lazy gathering.
  std::vector<std::string> added;
};

Slot& processSlot() {
  static Slot slot;
  return slot;
}

}  // namespace

Redactor::Redactor(std::vector<std::string> secrets) {
  std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  secrets_ = std::move(secrets);
}

std::string Redactor::Redact(std::string_view text) const {
  if (secrets_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Next occurrence of each secret at or after pos (npos: none left).
  std::vector<std::size_t> next(secrets_.size());
  for (std::size_t k = 0; k < secrets_.size(); ++k) next[k] = text.find(secrets_[k]);
  std::size_t pos = 0;
  for (;;) {
    // The earliest occurrence; on a tie the longest secret, which comes first.
    std::size_t best = 0;
    for (std::size_t k = 0; k < secrets_.size(); ++k) {
      if (next[k] != std::string_view::npos && next[k] < pos) next[k] = text.find(secrets_[k], pos);
      if (next[k] < next[best]) best = k;
    }
    const std::size_t at = next[best];
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out += kMask;
    pos = at + secrets_[best].size();
  }
  out.append(text.substr(pos));
  return out;
}

void SetProcessRedactor(Redactor redactor) {
  Slot& slot = processSlot();
  std::lock_guard lock(slot.mutex);
  slot.redactor = std::move(redactor);
  slot.source = nullptr;
  slot.added.clear();
}

void SetProcessSecrets(std::function<std::vector<std::string>()> source) {
  Slot& slot = processSlot();
  std::lock_guard lock(slot.mutex);
  slot.redactor = Redactor();
  slot.source = std::move(source);
  slot.added.clear();
}

void AddProcessSecret(std::string secret) {
  if (secret.empty()) return;
  Slot& slot = processSlot();
  std::lock_guard lock(slot.mutex);
  slot.added.push_back(std::move(secret));
  if (!slot.source) {
    // Gathered already (or never configured): rebuild with the new one.
    std::vector<std::string> all = slot.redactor.Secrets();
    all.insert(all.end(), slot.added.begin(), slot.added.end());
    slot.redactor = Redactor(std::move(all));
  }
}

const Redactor& ProcessRedactor() {
  Slot& slot = processSlot();
  std::lock_guard lock(slot.mutex);
  if (slot.source) {
    std::vector<std::string> all = slot.source();
    all.insert(all.end(), slot.added.begin(), slot.added.end());
    slot.redactor = Redactor(std::move(all));
    slot.source = nullptr;
  }
  return slot.redactor;
}

std::string Redact(std::string_view text) { return ProcessRedactor().Redact(text); }

}  // namespace orvo::redact
