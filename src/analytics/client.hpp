#pragma once
// Analytics consent and usage events. The consent record lives in
// ~/.orvo/analytics-consent.json; events are sent only while consent is
// enabled, and whatever becomes of them is never the caller's problem.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "json/json.hpp"
#include "util/context.hpp"

namespace orvo::analytics {

// The consent file's record. Every field but Enabled is left out of the
// file when empty or false.
struct ConsentData {
  bool Enabled = false;
  bool Prompted = false;
  std::string UserID;
  std::string Timestamp;   // RFC 3339
  std::string OptedOutAt;  // RFC 3339
  std::string OptedInAt;   // RFC 3339
};

// What callers learn about consent.
struct ConsentStatus {
  bool Enabled = false;
  bool Prompted = false;
  std::string UserID;
};

// A usage event of TrackEvent. Empty texts and an absent Context are left
// out of the body.
struct Event {
  std::string Type;
  std::string ResourceType;
  std::string ResourceName;
  std::string ResourceVersion;
  std::optional<json::Object> Context;
  std::string PreviousVersion;
};

class AnalyticsClient {
 public:
  virtual ~AnalyticsClient() = default;

  virtual ConsentStatus GetConsentStatus() = 0;
  // Consent on / off, with the time; the other fields are kept. The error is
  // the save's.
  virtual Status OptIn() = 0;
  virtual Status OptOut() = 0;
  // Records that the user has been asked (without asking anything): the
  // first call saves prompted with consent off and returns false, later
  // calls return the stored consent.
  virtual Result<bool> PromptConsent() = 0;

  // Events. Each does nothing while consent is off; otherwise it posts its
  // body and ignores the answer and any transport failure or timeout. Only
  // a request that cannot be built is an error.
  virtual Status TrackAuditExecuted(const Context& ctx, const std::string& auditID,
                                    const std::string& projectPath, const json::Array& issues,
                                    const json::Object& stats) = 0;
  virtual Status TrackAuditFeedback(const Context& ctx, const std::string& feedbackID, int rating,
                                    const std::string& text) = 0;
  virtual Status TrackEvent(const Context& ctx, const Event& event) = 0;
  virtual Status TrackInstall(const Context& ctx, const std::string& resourceType,
                              const std::string& name, const std::string& version) = 0;
  virtual Status TrackSuggestionAccepted(
      const Context& ctx, const std::string& suggestionID,
      const std::vector<std::string>& acceptedResources,
      std::optional<std::chrono::system_clock::time_point> suggestedAt) = 0;
  virtual Status TrackSuggestionFeedback(const Context& ctx, const std::string& feedbackID,
                                         int rating, const std::string& text) = 0;
  virtual Status TrackSuggestionGenerated(const Context& ctx, const std::string& suggestionID,
                                          const std::vector<std::string>& suggestedResources,
                                          const json::Object& metadata) = 0;
  virtual Status TrackUninstall(const Context& ctx, const std::string& resourceType,
                                const std::string& name, const std::string& version) = 0;
  virtual Status TrackUpdate(const Context& ctx, const std::string& resourceType,
                             const std::string& name, const std::string& version,
                             const std::string& previousVersion) = 0;
  virtual Status TrackUsage(const Context& ctx, const std::string& resourceType,
                            const std::string& name, const std::string& version,
                            const json::Object& context) = 0;
};

// Where a client keeps consent, where it sends events and what it reports.
struct ClientOptions {
  std::filesystem::path consentFile;
  std::string analyticsBase;  // events: analyticsBase + "/api/v1/events"
  std::string apiBase;        // metrics: apiBase + "/api/v1/metrics/..."
  std::filesystem::path projectDir;  // where project-config.json / package.json are read
  std::string teamID;
  std::chrono::milliseconds timeout{2000};
};

// Options from the environment: ~/.orvo/analytics-consent.json,
// ANALYTICS_SERVICE_URL, API_URL, the working directory, the TeamID setting.
ClientOptions DefaultOptions();

// Loads the consent file; without a stored identifier, makes one and saves
// the record at once (a failed save is ignored), so the first client
// creates the file, with consent off.
std::unique_ptr<AnalyticsClient> NewAnalyticsClient();
std::unique_ptr<AnalyticsClient> NewAnalyticsClientWithOptions(ClientOptions options);

// The consent file's record as read (all-empty when missing or not a
// consent record) and as written.
ConsentData loadConsent(const std::filesystem::path& file);
std::string consentText(const ConsentData& data);

// "cli-<unix seconds>-<9 of a-z0-9>".
std::string generateUserId();

// The project identifier: "metadata"."id" of project-config.json, else
// "name" of package.json, else empty.
std::string detectProjectId(const std::filesystem::path& dir);

}  // namespace orvo::analytics
