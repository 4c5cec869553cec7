#pragma once
// A drift report as a SARIF 2.1.0 log, the form code scanning services
// (GitHub's among them) take: one rule per kind of drift, one result per
// drifted file, located by its path relative to the project.

#include <filesystem>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "lifecycle/drift.hpp"
#include "lifecycle/pinned.hpp"

namespace orvo::lifecycle {

// The tool as the log names it.
struct SarifTool {
  std::string_view Version;         // orvo's version
  std::string_view InformationUri;  // "" leaves it out
};

// A "/"-separated relative path as a URI reference (RFC 3986): every byte
// but the unreserved characters and "/" percent-encoded, upper-case hex.
std::string EscapeUriPath(std::string_view path);

// The log, an indented JSON document ending in a line feed. Locations are
// relative to the uriBaseId "%SRCROOT%" for a project, "HOME" for a global
// scope (given as a file URI under originalUriBaseIds).
std::string SarifLog(const Scope& scope, const DriftReport& report, const SarifTool& tool);

// Writes the log to file (atomically: created, or a plain file replaced); a
// directory there is refused.
Status WriteSarif(const std::filesystem::path& file, const Scope& scope, const DriftReport& report,
                  const SarifTool& tool);

}  // namespace orvo::lifecycle
