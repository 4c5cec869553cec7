#pragma once
// The program's structured logger: a Logger interface over a small writer of
// key=value text lines. On top of the writer it adds fixed level numbers,
// attributes taken from the request context, and redaction of sensitive values.
//
//   auto log = logging::NewLogger(1);
//   log->Info(ctx, "repository created", {{"repo", name}, {"files", 3}});
//
// writes, on standard error:
//
//   time=2026-01-02T15:04:05.123+01:00 level=INFO msg="repository created" repo=x files=3

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/errors.hpp"
#include "util/context.hpp"

namespace orvo::logging {

// A value attached to a record. Text is quoted when needed, numbers and
// booleans are written in their natural form, a time point in RFC 3339 with
// milliseconds (local time) and an error by its message.
using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool,
                                std::chrono::system_clock::time_point, Error>;

// One key/value pair attached to a record: Field{"user", "bob"}, Field{"count", 3}.
struct Field {
  Field(std::string key, FieldValue value) : Key(std::move(key)), Value(std::move(value)) {}
  Field(std::string key, std::string value) : Key(std::move(key)), Value(std::move(value)) {}
  Field(std::string key, std::string_view value) : Key(std::move(key)), Value(std::string(value)) {}
  Field(std::string key, const char* value) : Key(std::move(key)), Value(std::string(value)) {}
  Field(std::string key, bool value) : Key(std::move(key)), Value(value) {}
  template <std::signed_integral T>
  Field(std::string key, T value) : Key(std::move(key)), Value(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Field(std::string key, T value) : Key(std::move(key)), Value(static_cast<std::uint64_t>(value)) {}
  template <std::floating_point T>
  Field(std::string key, T value) : Key(std::move(key)), Value(static_cast<double>(value)) {}
  Field(std::string key, std::chrono::system_clock::time_point value)
      : Key(std::move(key)), Value(value) {}
  Field(std::string key, Error value) : Key(std::move(key)), Value(std::move(value)) {}

  std::string Key;
  FieldValue Value;
};

// The logger every service holds. Each severity method writes one record when
// the severity reaches the logger's threshold; the context pointer may be null
// ("no context"). Records carry requestId and userId from the context when it
// has them, then the bound fields, then the call's fields; values of fields
// whose key looks sensitive are written as [REDACTED], and the user's secrets
// (the process's redactor, util/redact) are masked as *** wherever they occur
// in a message, key or value. Safe to use from several threads.
class Logger {
 public:
  virtual ~Logger() = default;

  virtual void Debug(const Context* ctx, std::string_view msg,
                     std::vector<Field> fields = {}) const = 0;
  virtual void Info(const Context* ctx, std::string_view msg,
                    std::vector<Field> fields = {}) const = 0;
  virtual void Warn(const Context* ctx, std::string_view msg,
                    std::vector<Field> fields = {}) const = 0;
  virtual void Error(const Context* ctx, std::string_view msg,
                     std::vector<Field> fields = {}) const = 0;

  // The same, for callers holding a context by reference.
  void Debug(const Context& ctx, std::string_view msg, std::vector<Field> fields = {}) const {
    Debug(&ctx, msg, std::move(fields));
  }
  void Info(const Context& ctx, std::string_view msg, std::vector<Field> fields = {}) const {
    Info(&ctx, msg, std::move(fields));
  }
  void Warn(const Context& ctx, std::string_view msg, std::vector<Field> fields = {}) const {
    Warn(&ctx, msg, std::move(fields));
  }
  void Error(const Context& ctx, std::string_view msg, std::vector<Field> fields = {}) const {
    Error(&ctx, msg, std::move(fields));
  }

  // Returns this logger itself; the context is not kept (context attributes
  // come only from the context given to each record).
  virtual std::shared_ptr<Logger> WithContext(const Context& ctx) const = 0;
  // Returns a new logger sharing this one's destination, lock and threshold,
  // whose bound fields are this logger's followed by `fields`. This logger is
  // unchanged.
  virtual std::shared_ptr<Logger> WithFields(std::vector<Field> fields) const = 0;
};

// Receives each record as one whole line, newline included. Called under the
// writer's lock, so it never runs for two records at once.
using LineSink = std::function<void(std::string_view line)>;

// A logger writing to standard error. Level numbers: 0 debug, 1 info,
// 2 warning, 3 error; any other number means info.
std::shared_ptr<Logger> NewLogger(int level);

// A logger writing its lines to `sink` instead (tests, captures).
std::shared_ptr<Logger> NewLoggerTo(int level, LineSink sink);

}  // namespace orvo::logging
