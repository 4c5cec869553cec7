#pragma once
// What the `repo` family's commands share: the group's flags and the output
// conventions (JSON documents, the check mark, bold and colour sequences
// written whether or not the output is a terminal).

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/factory.hpp"
#include "cli/command.hpp"
#include "json/json.hpp"
#include "util/term.hpp"

namespace orvo::commands::repo_output {

// The persistent flags of `repo`, read by every sub-command.
struct RepoFlags {
  std::string apiURL;
  std::string orgID;
  bool json = false;

  api::ClientSettings Settings() const { return {apiURL, orgID}; }
};

inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kGreen = "\x1b[32m";
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kCheck = "\u2713";

// Text this program did not write itself (the platform's answers, and the
// identifiers a command was given, which it echoes), made safe for one line
// of a terminal. Every such text a `repo` command prints goes through it.
inline std::string Out(std::string_view outsideText) { return term::SanitizeLine(outsideText); }

// Writes one JSON document built by `fill`, indented by two spaces, with a
// final line feed, through json::PrintDocument (secrets masked).
template <typename Fill>
void PrintJSON(std::FILE* out, Fill fill) {
  std::string text;
  json::Writer w(text, 2);
  fill(w);
  json::PrintDocument(out, text);
}

// Adds `member`, `team` and `key` to the `repo` group.
void RegisterRepoAccess(cli::Command& repo, std::shared_ptr<const RepoFlags> flags);

}  // namespace orvo::commands::repo_output
