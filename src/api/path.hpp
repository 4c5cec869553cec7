#pragma once
// Identifiers placed into request paths.

#include <string>
#include <string_view>

namespace orvo::api {

// One path segment from an identifier: letters, digits, '-', '_', '.' and '~'
// stay as they are, every other byte becomes %XX (upper-case hex digits), and
// a whole "." or ".." is written %2E / %2E%2E, so that no identifier can add
// a path step, a step up, a query or a fragment to the request.
std::string PathSegment(std::string_view id);

// A query value encoded the same way (a space as %20), so that no value can
// add a parameter or a fragment.
std::string QueryValue(std::string_view value);

}  // namespace orvo::api
