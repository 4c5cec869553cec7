#pragma once
// JSON values from catalogs and manifests as text lines show them.

#include <string>

#include "json/json.hpp"

namespace orvo::commands {

// The value in its natural form: a string as it is, true / false, null, a
// number in its shortest round-trip digits (exponent form "1.5e+06" / "1e-05"
// when the decimal exponent is below -4 or 6 and above), arrays and objects
// as compact JSON.
std::string NaturalText(const json::Value& v);

}  // namespace orvo::commands
