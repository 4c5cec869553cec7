#pragma once
// Regular expressions in RE2 syntax, matched in time linear in the text, so a
// user's own pattern cannot hang the program. The only place that touches RE2.
//
// Semantics: `\s` is [\t\n\f\r ], `\w` is [0-9A-Za-z_], `.` does not match a
// line feed unless `(?s)`; `(?i)` ignores case; `(?m)` lets ^ and $ match at
// every line. The pattern and the text are UTF-8; a byte of the text that is
// not valid UTF-8 is one character that is neither a letter, a digit nor
// space (`.`, `\W`, `[\s\S]` match it), so it never stops a match.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::regex {

// One match: groups[0] is the whole match, groups[i] the i-th capture
// (nullopt when that group took no part). Views point into the searched text.
struct Match {
  std::vector<std::optional<std::string_view>> groups;
  std::size_t begin = 0;  // byte offsets of the whole match
  std::size_t end = 0;

  // The i-th capture, or empty text when it did not take part.
  std::string_view Group(std::size_t i) const {
    return i < groups.size() && groups[i] ? *groups[i] : std::string_view{};
  }
};

class Regex {
 public:
  // Compiles `pattern`; the error carries RE2's reason ("missing ): (a").
  static Result<Regex> Compile(std::string_view pattern);

  // Whether the pattern matches anywhere in `text`.
  bool Search(std::string_view text) const;

  // The leftmost match, or nullopt.
  std::optional<Match> Find(std::string_view text) const;

  // Successive non-overlapping matches, left to right. An empty match right
  // after the previous match is not reported, and after an empty match the
  // search moves on by one UTF-8 character.
  std::vector<Match> FindAll(std::string_view text) const;

  // `text` with every match of FindAll replaced by what `replace` returns.
  std::string ReplaceAll(std::string_view text,
                         const std::function<std::string(const Match&)>& replace) const;

  // Number of capturing groups.
  int Groups() const;

 private:
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace orvo::regex
