#pragma once
// The program's own version and the per-resource version history the
// platform keeps, read through the REST client.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "errors/errors.hpp"
#include "util/context.hpp"

namespace orvo::version {

// The program's version text.
inline constexpr std::string_view kVersion = "1.11.2";

// A moment as the platform wrote it: the instant (whole seconds since the
// Unix epoch plus nanoseconds) and the UTC offset it was written with. The
// default is the zero time, 0001-01-01T00:00:00Z, which stands for "unknown".
struct Time {
  std::int64_t Seconds = kZeroSeconds;
  std::int32_t Nanos = 0;
  std::int32_t OffsetSeconds = 0;

  bool IsZero() const { return Seconds == kZeroSeconds && Nanos == 0; }

  // Seconds from 0001-01-01T00:00:00Z to the Unix epoch, negated.
  static constexpr std::int64_t kZeroSeconds = -62135596800;
};

// RFC 3339 ("2024-05-01T10:00:00Z", "2024-05-01T12:00:00.25+02:00");
// nullopt when the text is not one.
std::optional<Time> ParseRFC3339(std::string_view text);
// RFC 3339 with the offset the time was written with ("Z" for UTC); with
// `fraction`, fractional seconds as far as needed.
std::string FormatRFC3339(const Time& t, bool fraction);

// One entry of a resource's history.
struct ResourceVersion {
  std::string Version;               // "version"
  Time CreatedAt;                    // "createdAt"
  Time UpdatedAt;                    // "updatedAt"
  std::vector<std::string> Changes;  // "changes", omitted from JSON when empty
};

class VersionHistory {
 public:
  virtual ~VersionHistory() = default;
  virtual Result<std::vector<ResourceVersion>> GetResourceVersions(const Context& ctx,
                                                                   std::string_view name) = 0;
  virtual Result<std::vector<std::string>> ListResourcesWithVersions(const Context& ctx) = 0;
};

std::unique_ptr<VersionHistory> NewVersionHistory(std::shared_ptr<api::Client> client);

}  // namespace orvo::version
