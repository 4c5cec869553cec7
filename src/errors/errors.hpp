#pragma once
// Error values: every fallible operation returns std::expected<T, Error>.
//
// An Error carries the full message text as it should be printed, an optional
// cause (the error it wraps) and a kind. Wrapping follows one convention:
// "context: cause". Two named error types of the catalog model, ValidationError
// and InstallError, travel inside an Error as its detail and can be recovered
// from anywhere in a chain.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvo {

// Broad classes of failure that callers may want to test for in a chain.
enum class ErrorKind {
  Generic,
  Validation,  // a ValidationError
  Install,     // an InstallError
  NotFound,    // a file or resource that does not exist
  Timeout,     // a network request ran out of time
  Transport,   // a network request failed before an answer arrived
  Status,      // a server answered with an unexpected status
  Parse,       // input that is not the JSON or format expected
  Io,          // a local file-system operation failed
  Usage,       // bad command-line arguments
  Exit,        // an ExitRequest: end the program with a given status, nothing printed
};

class Error;

// "validation error [Field]: Message"
struct ValidationError {
  std::string Field;
  std::string Message;
};

// "install error [Resource]: Message[: cause]"; Unwrap gives Cause.
struct InstallError {
  std::string Resource;
  std::string Message;
  std::shared_ptr<const Error> Cause;
};

// Ends the whole program with Status and no further output: a program we
// ran on the user's behalf failed, and its own exit status is the answer.
// Only the frame acts on it; everything between passes it up unchanged.
struct ExitRequest {
  int Status;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Generic);

  // The whole message, causes included, as it is printed.
  const std::string& Message() const { return message_; }
  ErrorKind Kind() const { return kind_; }
  // The wrapped error, or null at the end of a chain.
  const Error* Unwrap() const { return cause_.get(); }

  // True when this error or any error it wraps has the kind.
  bool Is(ErrorKind kind) const;
  // The first ValidationError / InstallError in the chain, if any.
  const ValidationError* AsValidation() const;
  const InstallError* AsInstall() const;
  // The ExitRequest in the chain, if any.
  const ExitRequest* AsExit() const;

  // Builds an error whose message is already composed by the caller and that
  // keeps `cause` in its chain (for formats where the cause is not last).
  static Error WithCause(std::string message, Error cause, ErrorKind kind = ErrorKind::Generic);

 private:
  friend Error Wrap(Error cause, std::string_view context);
  friend Error NewValidationError(std::string field, std::string message);
  friend Error NewInstallError(std::string resource, std::string message,
                               std::optional<Error> cause);
  friend Error NewExitRequest(int status);

  std::string message_;
  ErrorKind kind_ = ErrorKind::Generic;
  std::shared_ptr<const Error> cause_;
  std::variant<std::monostate, ValidationError, InstallError, ExitRequest> detail_;
};

// "context: cause" — the one way a layer adds its words to a failure. The
// kind of the cause is kept, so a chain can be tested with Is().
Error Wrap(Error cause, std::string_view context);

Error NewValidationError(std::string field, std::string message);
Error NewInstallError(std::string resource, std::string message,
                      std::optional<Error> cause = std::nullopt);
// "exit status N", kind Exit, carrying ExitRequest{status}.
Error NewExitRequest(int status);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::Generic) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace orvo
