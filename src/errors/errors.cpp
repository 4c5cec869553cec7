/*
 * Builds errors as chains linked by shared, immutable causes, and searches those chains from the
 * outermost error inwards. Factories compose the full message up front, so printing needs no walk;
 * the searches look at kinds and details instead.
 */
#include "errors/errors.hpp"

#include <fmt/format.h>

namespace orvo {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->Unwrap()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

// The pointer leads into an error of the chain and is valid only while that error lives.
const ValidationError* Error::AsValidation() const {
  for (const Error* e = this; e != nullptr; e = e->Unwrap()) {
    if (auto* v = std::get_if<ValidationError>(&e->detail_)) return v;
  }
  return nullptr;
}

const InstallError* Error::AsInstall() const {
  for (const Error* e = this; e != nullptr; e = e->Unwrap()) {
    if (auto* v = std::get_if<InstallError>(&e->detail_)) return v;
  }
  return nullptr;
}

const ExitRequest* Error::AsExit() const {
  for (const Error* e = this; e != nullptr; e = e->Unwrap()) {
    if (auto* v = std::get_if<ExitRequest>(&e->detail_)) return v;
  }
  return nullptr;
}

Error Error::WithCause(std::string message, Error cause, ErrorKind kind) {
  Error e(std::move(message), kind);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

// Wrapping a NotFound error "no such file" with "reading config" gives "reading config: no such
// file", still NotFound. The text is composed first, because the cause is moved from afterwards.
Error Wrap(Error cause, std::string_view context) {
  Error e(fmt::format("{}: {}", context, cause.Message()), cause.Kind());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error NewValidationError(std::string field, std::string message) {
  Error e(fmt::format("validation error [{}]: {}", field, message), ErrorKind::Validation);
  // Moves the strings only after the message above has used them.
  e.detail_ = ValidationError{std::move(field), std::move(message)};
  return e;
}

Error NewInstallError(std::string resource, std::string message, std::optional<Error> cause) {
  InstallError detail{std::move(resource), std::move(message), nullptr};
  Error e;
  if (cause) {
    e = Error(fmt::format("install error [{}]: {}: {}", detail.Resource, detail.Message,
                          cause->Message()),
              ErrorKind::Install);
    e.cause_ = std::make_shared<const Error>(std::move(*cause));
    // The detail and the error share one cause object, so Unwrap and InstallError::Cause give the
    // same address.
    detail.Cause = e.cause_;
  } else {
    e = Error(fmt::format("install error [{}]: {}", detail.Resource, detail.Message),
              ErrorKind::Install);
  }
  e.detail_ = std::move(detail);
  return e;
}

Error NewExitRequest(int status) {
  Error e(fmt::format("exit status {}", status), ErrorKind::Exit);
  e.detail_ = ExitRequest{status};
  return e;
}

}  // namespace orvo
