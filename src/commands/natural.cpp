#include "commands/natural.hpp"

#include <charconv>
#include <cmath>

namespace orvo::commands {

namespace {

std::string numberText(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // [-]D[.DDD]e(+|-)XX
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    const int magnitude = exp < 0 ? -exp : exp;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  const int count = static_cast<int>(digits.size());
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(exp + 1 - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  }
  return out;
}

}  // namespace

std::string NaturalText(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return "null";
    case json::Type::Bool:
      return *v.AsBool() ? "true" : "false";
    case json::Type::Int:
    case json::Type::Double:
      return numberText(*v.AsNumber());
    case json::Type::String:
      return *v.AsString();
    case json::Type::Array:
    case json::Type::Object:
      break;
  }
  return json::Dump(v, 0);
}

}  // namespace orvo::commands
