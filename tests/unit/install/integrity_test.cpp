/*
 * Checks the verifier from NewIntegrityVerifier against fixed digests: ComputeHash on its own
 * first, then Verify for SHA-512 and VerifySHA256 for SHA-256, both over the content "abc". A
 * Status holding a value means the content verified; otherwise its error is compared by full
 * message text, and afterwards by type through AsValidation and AsInstall. The digest constants
 * serve both as expected input and as the "got" part of the messages.
 */
#include "install/integrity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvo::install {
namespace {

// Digests of "abc" (FIPS 180-2 examples).
constexpr const char* kAbc512 =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
constexpr const char* kAbc256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(IntegrityVerifierTest, ComputeHashIsLowerCaseHexSha512) {
  auto v = NewIntegrityVerifier();
  EXPECT_EQ(v->ComputeHash("abc"), kAbc512);
  EXPECT_EQ(v->ComputeHash(""),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  // Bytes past a NUL count.
  EXPECT_NE(v->ComputeHash(std::string("a\0b", 3)), v->ComputeHash("a"));
}

TEST(IntegrityVerifierTest, Verify) {
  // Differs from kAbc512 only in the case of its hex letters, so the "upper case" row shows that
  // the comparison is case-sensitive: the digest is refused as a mismatch, not folded first. The
  // cast to unsigned char keeps toupper defined for every char value.
  const std::string upper = [] {
    std::string s = kAbc512;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  struct Case {
    const char* name;
    bool sha256;
    std::string expected;
    std::string error;  // "" when the content verifies
  };
  const Case cases[] = {
      {"match", false, kAbc512, ""},
      {"empty", false, "", "validation error [expectedHash]: expected hash cannot be empty"},
      {"upper case", false, upper,
       "install error [integrity_check]: integrity verification failed: hash mismatch (expected: " +
           upper + ", got: " + kAbc512 + ")"},
      {"sha256 text against sha512", false, kAbc256,
       std::string("install error [integrity_check]: integrity verification failed: hash "
                   "mismatch (expected: ") +
           kAbc256 + ", got: " + kAbc512 + ")"},
      {"sha256 match", true, kAbc256, ""},
      {"sha256 empty", true, "", "validation error [expectedHash]: expected hash cannot be empty"},
      {"sha256 mismatch", true, std::string(64, '0'),
       "install error [integrity_check]: integrity verification failed: hash mismatch (expected: " +
           std::string(64, '0') + ", got: " + kAbc256 + ")"},
  };
  auto v = NewIntegrityVerifier();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = c.sha256 ? v->VerifySHA256("abc", c.expected) : v->Verify("abc", c.expected);
    if (c.error.empty()) {
      // GoogleTest evaluates the streamed message only when the check fails, which is when error()
      // may be read.
      EXPECT_TRUE(s.has_value()) << s.error().Message();
      continue;
    }
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Message(), c.error);
  }
  // The two named error types can be recovered from the chain.
  EXPECT_NE(v->Verify("abc", "").error().AsValidation(), nullptr);
  // Held in a variable so that the error is still alive when the pointer from AsInstall is read
  // below.
  Status mismatch = v->Verify("abc", upper);
  ASSERT_FALSE(mismatch.has_value());
  const InstallError* ie = mismatch.error().AsInstall();
  ASSERT_NE(ie, nullptr);
  EXPECT_EQ(ie->Resource, "integrity_check");
}

}  // namespace
}  // namespace orvo::install
