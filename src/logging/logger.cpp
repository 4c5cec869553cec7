/*
 * Turns each log call into one key=value text line and passes it to a sink, which is standard
 * error for NewLogger. A severity method goes through Log, which drops records below the
 * threshold, gathers context attributes, bound fields and call fields, and blanks values by key.
 * TextWriter then formats the line, masking the user's secrets in text as it goes, and calls the
 * sink under its mutex. Loggers derived with WithFields share that one writer, while their own
 * field lists stay fixed after construction, so the mutex is needed only around the sink.
 */
#include "logging/logger.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "util/quote.hpp"
#include "util/redact.hpp"
#include "util/utf8.hpp"

namespace orvo::logging {
namespace {

// ---------------------------------------------------------------------------
// Text formatting

// Severities of the writer, in increasing order.
enum class Level { Debug, Info, Warn, Error };

Level LevelFromNumber(int number) {
  switch (number) {
    case 0:
      return Level::Debug;
    case 2:
      return Level::Warn;
    case 3:
      return Level::Error;
    default:
      return Level::Info;
  }
}

// Info leaves the switch and shares the final return, so the function yields a word even for a
// value outside the enum.
std::string_view LevelWord(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
    case Level::Info:
      break;
  }
  return "INFO";
}

// Whether text must be quoted: empty, or holding a space, '=', '"', a control
// character, invalid UTF-8 or another non-printable character. U+FFFD is
// quoted too, as it usually stands for a decoding failure.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // The bound 0x20 takes in the space together with the control characters below it; 0x7F is
      // the one ASCII control character above the printable range.
      if (b <= 0x20 || b == '=' || b == '"' || b == 0x7F) return true;
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::DecodeRune(s, i);
    if (!r.valid || r.code == 0xFFFD || !IsPrintable(r.code)) return true;
    i += r.length;
  }
  return false;
}

void AppendPlainText(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    out += Quote(s);
  } else {
    out.append(s);
  }
}

// A message, key or text value, with the user's secrets masked before quoting
// (so that no escaped form of a secret is written either).
void AppendText(std::string& out, std::string_view s) {
  const redact::Redactor& secrets = redact::ProcessRedactor();
  if (secrets.Empty()) {
    AppendPlainText(out, s);
  } else {
    AppendPlainText(out, secrets.Redact(s));
  }
}

template <typename T>
void AppendChars(std::string& out, T value) {
  // The integers that reach this, 64-bit signed or unsigned, need at most 20 characters, so the
  // conversion cannot run out of room.
  std::array<char, 32> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), res.ptr);
}

// Shortest text that reads back as the same double: exponent form when the
// decimal exponent is below -4 or at least 6 (1e+06, 1.5e-05), plain
// otherwise (123456, 0.0001).
void AppendDouble(std::string& out, double value) {
  // NaN and the infinities are handled first because their to_chars text has no exponent for the
  // code below to find.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  std::array<char, 64> buf{};
  // The scientific form serves both as candidate output and as the source of the exponent. 1500000
  // gives "1.5e+06", exponent 6, and is kept; 123456 gives "1.23456e+05", exponent 5, and is
  // written again in fixed form.
  auto sci = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                           std::chars_format::scientific);
  std::string_view text(buf.data(), static_cast<std::size_t>(sci.ptr - buf.data()));
  int exponent = 0;
  const std::size_t e = text.find('e');
  std::string_view digits = text.substr(e + 1);
  // from_chars does not accept a leading plus sign, so "+06" must become "06"; otherwise the
  // exponent would stay 0 and large values would take the fixed form.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  if (exponent < -4 || exponent >= 6) {
    out.append(text);
    return;
  }
  // This overwrites the buffer that text and digits point into, so neither may be used from here
  // on.
  auto fixed = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  out.append(buf.data(), fixed.ptr);
}

void AppendPadded(std::string& out, long value, int width) {
  std::array<char, 24> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  // n starts at the number of characters already produced, so 7 at width 3 gets two zeros and
  // becomes 007. A value longer than width is written whole.
  for (auto n = res.ptr - buf.data(); n < width; ++n) out += '0';
  out.append(buf.data(), res.ptr);
}

// RFC 3339 in local time with milliseconds: 2026-01-02T15:04:05.123+01:00,
// or ...Z when the local offset is zero. Sub-millisecond parts are dropped.
void AppendTime(std::string& out, std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  // floor rounds towards the past, not towards zero, which keeps the millisecond part within 0 to
  // 999 before 1970 too: 1 ms before the epoch is second -1 plus 999 ms.
  const auto ms = floor<milliseconds>(tp);
  const auto secs = floor<seconds>(ms);
  const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  std::tm tm{};
  localtime_r(&t, &tm);
  AppendPadded(out, tm.tm_year + 1900L, 4);
  out += '-';
  AppendPadded(out, tm.tm_mon + 1L, 2);
  out += '-';
  AppendPadded(out, tm.tm_mday, 2);
  out += 'T';
  AppendPadded(out, tm.tm_hour, 2);
  out += ':';
  AppendPadded(out, tm.tm_min, 2);
  out += ':';
  AppendPadded(out, tm.tm_sec, 2);
  out += '.';
  AppendPadded(out, static_cast<long>((ms - secs).count()), 3);
  const long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
    return;
  }
  // The sign is taken off before dividing so that hours and minutes both come out non-negative: an
  // offset of -19800 seconds is 330 minutes, written -05:30.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  out += offset < 0 ? '-' : '+';
  AppendPadded(out, minutes / 60, 2);
  out += ':';
  AppendPadded(out, minutes % 60, 2);
}

void AppendValue(std::string& out, const FieldValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          AppendText(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          AppendDouble(out, v);
        } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
          AppendTime(out, v);
        } else if constexpr (std::is_same_v<T, orvo::Error>) {
          // Error messages take the same path as strings, so secrets inside them are masked and
          // the text is quoted when needed.
          AppendText(out, v.Message());
        } else {
          // What remains is the two integer types. An alternative added to FieldValue lands here
          // unless it gets its own branch above.
          AppendChars(out, v);
        }
      },
      value);
}

// ---------------------------------------------------------------------------
// The writer: formats a record as one line and hands it to the sink under
// one lock, shared by every logger derived from the same NewLogger call.

class TextWriter {
 public:
  TextWriter(Level threshold, LineSink sink) : threshold_(threshold), sink_(std::move(sink)) {}

  // The comparison relies on the enumerators being declared in rising severity: a Warn threshold
  // lets through Warn and Error.
  bool Enabled(Level level) const { return level >= threshold_; }

  void Write(Level level, std::string_view msg, const std::vector<Field>& attrs) const {
    std::string line;
    line.reserve(128);
    line += "time=";
    AppendTime(line, std::chrono::system_clock::now());
    line += " level=";
    line += LevelWord(level);
    line += " msg=";
    AppendText(line, msg);
    for (const Field& attr : attrs) {
      line += ' ';
      AppendText(line, attr.Key);
      line += '=';
      AppendValue(line, attr.Value);
    }
    line += '\n';

    // The line is complete before the lock is taken, so threads wait only for the sink. The mutex
    // is not recursive, so a sink must not log through the same writer. Timestamps are taken
    // earlier, so lines from different threads may be slightly out of time order.
    std::lock_guard<std::mutex> lock(mu_);
    sink_(line);
  }

 private:
  Level threshold_;
  LineSink sink_;
  mutable std::mutex mu_;
};

// Writes the whole line to standard error, continuing after partial writes.
void WriteToStderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      // An interrupted write is retried with the same remainder; any other error drops the rest of
      // the line, and the caller is not told.
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// ---------------------------------------------------------------------------
// Redaction

// ASCII lower-casing, plus the Kelvin sign (U+212A), which lower-cases to 'k'.
std::string LowerKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      // The sign takes three bytes; the loop's own increment skips the third.
      i += 2;
      continue;
    }
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

// Matches anywhere in the lower-cased key, so "apiKey" and "tokenCount" both count as sensitive.
// Words in the list must be lower case to match at all.
bool IsSensitive(std::string_view key) {
  const std::string lower = LowerKey(key);
  for (std::string_view word : {"password", "secret", "token", "key"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The Logger implementation.

class loggerImpl final : public Logger, public std::enable_shared_from_this<loggerImpl> {
 public:
  loggerImpl(std::shared_ptr<const TextWriter> writer, std::vector<Field> bound)
      : logger(std::move(writer)), fields(std::move(bound)) {}

  void Debug(const Context* ctx, std::string_view msg, std::vector<Field> extra) const override {
    Log(Level::Debug, ctx, msg, std::move(extra));
  }
  void Info(const Context* ctx, std::string_view msg, std::vector<Field> extra) const override {
    Log(Level::Info, ctx, msg, std::move(extra));
  }
  void Warn(const Context* ctx, std::string_view msg, std::vector<Field> extra) const override {
    Log(Level::Warn, ctx, msg, std::move(extra));
  }
  void Error(const Context* ctx, std::string_view msg, std::vector<Field> extra) const override {
    Log(Level::Error, ctx, msg, std::move(extra));
  }

  std::shared_ptr<Logger> WithContext(const Context& /*ctx*/) const override {
    // shared_from_this needs the object to be owned by a shared_ptr, so instances must be created
    // with make_shared, as WithFields and NewLoggerTo do. The cast is there because a const method
    // gets a pointer to const.
    return std::const_pointer_cast<loggerImpl>(shared_from_this());
  }

  std::shared_ptr<Logger> WithFields(std::vector<Field> extra) const override {
    std::vector<Field> joined;
    joined.reserve(fields.size() + extra.size());
    // Bound fields are copied, as this logger keeps its own. A key that occurs in both lists is
    // kept twice and written twice. Values are still unredacted here; Log blanks them for each
    // record.
    joined.insert(joined.end(), fields.begin(), fields.end());
    for (Field& f : extra) joined.push_back(std::move(f));
    return std::make_shared<loggerImpl>(logger, std::move(joined));
  }

 private:
  void Log(Level level, const Context* ctx, std::string_view msg, std::vector<Field> extra) const {
    // Checked first so that a dropped record costs no field copies or context lookups.
    if (!logger->Enabled(level)) return;

    std::vector<Field> attrs;
    attrs.reserve(2 + fields.size() + extra.size());
    if (ctx != nullptr) {
      if (auto id = ctx->Value("requestId")) attrs.emplace_back("requestId", std::move(*id));
      if (auto id = ctx->Value("userId")) attrs.emplace_back("userId", std::move(*id));
    }
    const auto add = [&attrs](Field f) {
      // The value is replaced whatever its type, so a number under "token" is hidden too, while
      // the key stays readable. f is the lambda's own copy or a moved call field, so the bound
      // fields keep their values.
      if (IsSensitive(f.Key)) f.Value = std::string("[REDACTED]");
      attrs.push_back(std::move(f));
    };
    for (const Field& f : fields) add(f);
    for (Field& f : extra) add(std::move(f));

    logger->Write(level, msg, attrs);
  }

  // The writer: destination, threshold and format, shared with derived loggers.
  std::shared_ptr<const TextWriter> logger;
  // Fields bound by WithFields, in binding order; never changed after construction.
  std::vector<Field> fields;
};

}  // namespace

std::shared_ptr<Logger> NewLogger(int level) { return NewLoggerTo(level, WriteToStderr); }

std::shared_ptr<Logger> NewLoggerTo(int level, LineSink sink) {
  // Each call makes its own writer and mutex, so two loggers created separately around the same
  // sink do not exclude each other.
  auto writer = std::make_shared<TextWriter>(LevelFromNumber(level), std::move(sink));
  return std::make_shared<loggerImpl>(std::move(writer), std::vector<Field>{});
}

}  // namespace orvo::logging
