/*
 * Turns bytes into lower-case hex digests through OpenSSL's one-shot call and compares them with
 * an expected text. Both checks share one comparison, which takes the hashing as a callable, so
 * each supplies its own algorithm and nothing is hashed until the expected text is known to be
 * non-empty.
 */
#include "install/integrity.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace orvo::install {

namespace {

// Hex digest of data under md; "" if the digest cannot be computed, which no
// expected text can match.
std::string hexDigest(const EVP_MD* md, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // size comes back as the digest's real length, 64 bytes for SHA-512 and 32 for SHA-256, so the
  // loop below stops before the unused tail of the buffer.
  if (EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2u);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

class integrityVerifier final : public IntegrityVerifier {
 public:
  std::string ComputeHash(std::string_view data) override {
    return hexDigest(EVP_sha512(), data);
  }

  Status Verify(std::string_view data, std::string_view expected) override {
    return compare(expected, [&] { return ComputeHash(data); });
  }

  Status VerifySHA256(std::string_view data, std::string_view expected) override {
    return compare(expected, [&] { return hexDigest(EVP_sha256(), data); });
  }

 private:
  template <typename Compute>
  static Status compare(std::string_view expected, Compute compute) {
    // Must come before the comparison: a failed digest is also an empty text and would equal an
    // empty expected one.
    if (expected.empty()) {
      return Fail(NewValidationError("expectedHash", "expected hash cannot be empty"));
    }
    std::string actual = compute();
    if (actual != expected) {
      return Fail(NewInstallError(
          "integrity_check",
          fmt::format("integrity verification failed: hash mismatch (expected: {}, got: {})",
                      expected, actual)));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<IntegrityVerifier> NewIntegrityVerifier() {
  return std::make_unique<integrityVerifier>();
}

}  // namespace orvo::install
