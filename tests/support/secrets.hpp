#pragma once
// Installs a process redactor for one test and restores an empty one after.

#include <string>
#include <vector>

#include "util/redact.hpp"

namespace orvo::testing {

class ScopedSecrets {
 public:
  explicit ScopedSecrets(std::vector<std::string> secrets) {
    redact::SetProcessRedactor(redact::Redactor(std::move(secrets)));
  }
  ~ScopedSecrets() { redact::SetProcessRedactor(redact::Redactor()); }
  ScopedSecrets(const ScopedSecrets&) = delete;
  ScopedSecrets& operator=(const ScopedSecrets&) = delete;
};

}  // namespace orvo::testing
