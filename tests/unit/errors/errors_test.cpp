#include <gtest/gtest.h>

#include "errors/errors.hpp"

namespace orvo {
namespace {

TEST(ErrorTest, WrapComposesContextAndCause) {
  Error base("connection refused", ErrorKind::Transport);
  Error wrapped = Wrap(Wrap(base, "failed to fetch file"), "failed to sync catalog");
  EXPECT_EQ(wrapped.Message(), "failed to sync catalog: failed to fetch file: connection refused");
  EXPECT_TRUE(wrapped.Is(ErrorKind::Transport));
  EXPECT_FALSE(wrapped.Is(ErrorKind::Timeout));
  ASSERT_NE(wrapped.Unwrap(), nullptr);
  EXPECT_EQ(wrapped.Unwrap()->Message(), "failed to fetch file: connection refused");
}

TEST(ErrorTest, ValidationErrorFormat) {
  Error e = NewValidationError("file path", "file path cannot be empty");
  EXPECT_EQ(e.Message(), "validation error [file path]: file path cannot be empty");
  ASSERT_NE(e.AsValidation(), nullptr);
  EXPECT_EQ(e.AsValidation()->Field, "file path");
  EXPECT_TRUE(e.Is(ErrorKind::Validation));
}

TEST(ErrorTest, InstallErrorWithAndWithoutCause) {
  Error plain = NewInstallError(".claude/skills/x/SKILL.md", "file already exists");
  EXPECT_EQ(plain.Message(), "install error [.claude/skills/x/SKILL.md]: file already exists");
  EXPECT_EQ(plain.Unwrap(), nullptr);

  Error cause("disk full", ErrorKind::Io);
  Error withCause = NewInstallError("integrity_check", "write failed", cause);
  EXPECT_EQ(withCause.Message(), "install error [integrity_check]: write failed: disk full");
  ASSERT_NE(withCause.Unwrap(), nullptr);
  EXPECT_EQ(withCause.Unwrap()->Message(), "disk full");
  EXPECT_TRUE(withCause.Is(ErrorKind::Io));

  // The typed error is found through a wrapping layer, and its Cause is the chain's next link.
  Error outer = Wrap(withCause, "installation failed");
  const InstallError* ie = outer.AsInstall();
  ASSERT_NE(ie, nullptr);
  EXPECT_EQ(ie->Resource, "integrity_check");
  ASSERT_NE(ie->Cause, nullptr);
  EXPECT_EQ(ie->Cause->Message(), "disk full");
}

TEST(ErrorTest, WithCauseKeepsChainWhenCauseIsNotLast) {
  Error e = Error::WithCause("failed to sync catalog: boom\n\nMake sure you are logged in: 'orvo login'",
                             Error("boom", ErrorKind::Timeout));
  EXPECT_TRUE(e.Is(ErrorKind::Timeout));
}

}  // namespace
}  // namespace orvo
