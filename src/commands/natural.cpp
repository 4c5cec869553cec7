#include "commands/natural.hpp"

#include <cmath>

namespace orvo::commands {

namespace {

// Numbers as values print in text: the shortest round-trip digits, in
// exponent form from a decimal exponent of 6 up or below -4, with at least
// two exponent digits ("1e+06", "1.5e-05").
std::string numberText(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
  return json::FormatShortest(d, -4, 6, 2);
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
