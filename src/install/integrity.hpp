#pragma once
// File digests: the SHA-512 text that catalogs publish for each file, and the
// check of downloaded content against it.

#include <memory>
#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace orvo::install {

class IntegrityVerifier {
 public:
  virtual ~IntegrityVerifier() = default;
  // SHA-512 of data as 128 lower-case hexadecimal characters.
  virtual std::string ComputeHash(std::string_view data) = 0;
  // Compares the SHA-512 text of data with expected, byte for byte. Errors: a
  // ValidationError for an empty expected text, an InstallError on mismatch.
  virtual Status Verify(std::string_view data, std::string_view expected) = 0;
  // The same check against a SHA-256 text, for catalog entries that publish
  // only that digest.
  virtual Status VerifySHA256(std::string_view data, std::string_view expected) = 0;
};

std::unique_ptr<IntegrityVerifier> NewIntegrityVerifier();

}  // namespace orvo::install
