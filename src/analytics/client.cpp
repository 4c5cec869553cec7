/*
 * Sends usage events as JSON over HTTP, and only while the user's stored consent allows it.
 * Building a client loads the consent record from disk, settles the user id and works out a
 * project id; those values then go into the events it posts. The Track methods either build a body
 * themselves or go through TrackEvent or feedback, and they all end in sendEvent, with consent
 * checked before a body is built. The opt-in, opt-out and prompt methods change the record in
 * memory and then write it back, so a later client starts from the same choice.
 */
#include "analytics/client.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "envconfig/envconfig.hpp"
#include "http/http.hpp"
#include "util/fs.hpp"

namespace orvo::analytics {

namespace {

// The methods append paths that begin with "/", so a base is written without a closing slash.
constexpr std::string_view kDefaultAnalyticsBase = "http://localhost:3001";
constexpr std::string_view kDefaultAPIBase = "http://localhost:3000";

// A variable that is set but empty counts as unset, so it cannot blank out a base URL.
std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::string(fallback);
  return v;
}

// RFC 3339 with the local offset ("Z" when it is zero).
std::string rfc3339(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  // Seconds east of UTC, with daylight saving already included; negative to the west.
  const long offset = tm.tm_gmtoff;
  if (offset == 0) return fmt::format("{}Z", date);
  // The sign is split off first, because dividing a negative offset would put a minus in both the
  // hours and the minutes. For -12600 seconds, abs is 12600, which gives 3 hours and 1800 / 60 =
  // 30 minutes: "-03:30".
  const long abs = offset < 0 ? -offset : offset;
  return fmt::format("{}{}{:02}:{:02}", date, offset < 0 ? '-' : '+', abs / 3600,
                     (abs % 3600) / 60);
}

std::string now() { return rfc3339(std::chrono::system_clock::now()); }

json::Array stringArray(const std::vector<std::string>& list) {
  json::Array a;
  a.reserve(list.size());
  for (const auto& s : list) a.emplace_back(s);
  return a;
}

// A string member of an object, or nullopt.
std::optional<std::string> stringMember(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  if (m == nullptr || !m->IsString()) return std::nullopt;
  return *m->AsString();
}

// Reads the consent file once, on construction. A change made to the file by another process is
// not noticed, and the next save writes over it.
class analyticsClient final : public AnalyticsClient {
 public:
  // The options are taken by value so that their strings can be moved into the members; timeout
  // and projectDir are not moved from and stay readable in the body.
  explicit analyticsClient(ClientOptions options)
      : consentFile(std::move(options.consentFile)),
        analyticsURL(std::move(options.analyticsBase)),
        apiURL(std::move(options.apiBase)),
        teamId(std::move(options.teamID)),
        httpClient(http::ClientOptions{.timeout = options.timeout}) {
    consent = loadConsent(consentFile);
    enabled = consent.Enabled;
    userId = consent.UserID;
    // No id means a first run, or a consent file that loadConsent could not use. The new id is
    // stored at once, so that later runs report the same user.
    if (userId.empty()) {
      userId = generateUserId();
      consent.UserID = userId;
      (void)save();  // a consent file that cannot be written is not the caller's problem
    }
    projectId = detectProjectId(options.projectDir);
  }

  // Answers from memory, so it shows a choice made in this process even when saving it failed.
  ConsentStatus GetConsentStatus() override { return {enabled, consent.Prompted, userId}; }

  // The time of an earlier opt-out is left in place, so a record may hold both times; Enabled
  // tells which choice holds.
  Status OptIn() override {
    enabled = true;
    consent.Enabled = true;
    consent.OptedInAt = now();
    return save();
  }

  // The flag is cleared before the save, so events stop in this process even if the file cannot be
  // written and an error is returned.
  Status OptOut() override {
    enabled = false;
    consent.Enabled = false;
    consent.OptedOutAt = now();
    return save();
  }

  // Shows no question itself: the first call records that the prompt took place, with tracking
  // off, and later calls return the current choice.
  Result<bool> PromptConsent() override {
    if (consent.Prompted) return enabled;
    // The record is built anew, so the user id has to be carried over or the saved file would lose
    // it.
    consent = ConsentData{
        .Enabled = false, .Prompted = true, .UserID = userId, .Timestamp = now()};
    enabled = false;
    if (auto s = save(); !s) return Fail(s.error());
    return false;
  }

  Status TrackAuditExecuted(const Context& ctx, const std::string& auditID,
                            const std::string& projectPath, const json::Array& issues,
                            const json::Object& stats) override {
    // Being switched off is not an error: the caller gets success and nothing is sent.
    if (!enabled) return {};
    json::Object body{
        {"event_type", "audit_executed"}, {"userId", userId},       {"auditId", auditID},
        {"projectPath", projectPath},     {"issues", issues},       {"stats", stats},
        {"projectId", projectId},         {"metadata", teamOnly()},
    };
    return sendEvent(ctx, apiURL + "/api/v1/metrics/audits", body);
  }

  Status TrackAuditFeedback(const Context& ctx, const std::string& feedbackID, int rating,
                            const std::string& text) override {
    return feedback(ctx, "audit_feedback", feedbackID, rating, text);
  }

  // The common path for install, uninstall, update and usage. These go to the analytics base,
  // while the audit, suggestion and feedback events go to the API base.
  Status TrackEvent(const Context& ctx, const Event& event) override {
    if (!enabled) return {};
    json::Object body{
        {"userId", userId}, {"projectId", projectId}, {"teamId", teamId}, {"type", event.Type}};
    // Leaves a member out when its value is empty. The four members set above are sent even when
    // empty, as projectId is for a project without a name.
    auto optional = [&](const char* key, const std::string& value) {
      if (!value.empty()) body[key] = value;
    };
    optional("resourceType", event.ResourceType);
    optional("resourceName", event.ResourceName);
    optional("resourceVersion", event.ResourceVersion);
    optional("previousVersion", event.PreviousVersion);
    if (event.Context) body["context"] = *event.Context;
    return sendEvent(ctx, analyticsURL + "/api/v1/events", body);
  }

  Status TrackInstall(const Context& ctx, const std::string& resourceType,
                      const std::string& name, const std::string& version) override {
    return TrackEvent(ctx, {.Type = "install",
                            .ResourceType = resourceType,
                            .ResourceName = name,
                            .ResourceVersion = version});
  }

  Status TrackSuggestionAccepted(
      const Context& ctx, const std::string& suggestionID,
      const std::vector<std::string>& acceptedResources,
      std::optional<std::chrono::system_clock::time_point> suggestedAt) override {
    if (!enabled) return {};
    json::Value created;
    // Without a suggestion time, created keeps its default value, and suggestion_created_at is
    // still part of the metadata.
    if (suggestedAt) created = rfc3339(*suggestedAt);
    json::Object body{
        {"event_type", "suggestion_accepted"},
        {"userId", userId},
        {"suggestionId", suggestionID},
        {"acceptedResources", stringArray(acceptedResources)},
        {"metadata", json::Object{{"suggestion_created_at", created},
                                  {"projectId", projectId},
                                  {"teamId", teamId}}},
    };
    return sendEvent(ctx, apiURL + "/api/v1/metrics/suggestions", body);
  }

  Status TrackSuggestionFeedback(const Context& ctx, const std::string& feedbackID, int rating,
                                 const std::string& text) override {
    return feedback(ctx, "suggestion_feedback", feedbackID, rating, text);
  }

  Status TrackSuggestionGenerated(const Context& ctx, const std::string& suggestionID,
                                  const std::vector<std::string>& suggestedResources,
                                  const json::Object& metadata) override {
    if (!enabled) return {};
    // teamId goes in first so that a teamId among the caller's metadata replaces it.
    json::Object meta{{"teamId", teamId}};
    for (const auto& [k, v] : metadata) meta[k] = v;  // the caller's members win
    json::Object body{
        {"event_type", "suggestion_generated"},
        {"userId", userId},
        {"suggestionId", suggestionID},
        {"suggestedResources", stringArray(suggestedResources)},
        {"projectId", projectId},
        {"metadata", std::move(meta)},
    };
    return sendEvent(ctx, apiURL + "/api/v1/metrics/suggestions", body);
  }

  Status TrackUninstall(const Context& ctx, const std::string& resourceType,
                        const std::string& name, const std::string& version) override {
    return TrackEvent(ctx, {.Type = "uninstall",
                            .ResourceType = resourceType,
                            .ResourceName = name,
                            .ResourceVersion = version});
  }

  Status TrackUpdate(const Context& ctx, const std::string& resourceType, const std::string& name,
                     const std::string& version, const std::string& previousVersion) override {
    return TrackEvent(ctx, {.Type = "update",
                            .ResourceType = resourceType,
                            .ResourceName = name,
                            .ResourceVersion = version,
                            .PreviousVersion = previousVersion});
  }

  // The context is handed on even when it is an empty object, so a usage event carries a "context"
  // member, unlike the other events built on TrackEvent here.
  Status TrackUsage(const Context& ctx, const std::string& resourceType, const std::string& name,
                    const std::string& version, const json::Object& context) override {
    return TrackEvent(ctx, {.Type = "usage",
                            .ResourceType = resourceType,
                            .ResourceName = name,
                            .ResourceVersion = version,
                            .Context = context});
  }

 private:
  json::Object teamOnly() const { return json::Object{{"teamId", teamId}}; }

  // Shared by audit and suggestion feedback, which differ only in the event_type passed as type.
  // The rating is sent as given, with no range check.
  Status feedback(const Context& ctx, const char* type, const std::string& feedbackID, int rating,
                  const std::string& text) {
    if (!enabled) return {};
    json::Object body{
        {"event_type", type},   {"userId", userId},        {"feedbackId", feedbackID},
        {"rating", rating},     {"feedbackText", text},    {"projectId", projectId},
        {"metadata", teamOnly()},
    };
    return sendEvent(ctx, apiURL + "/api/v1/metrics/feedback", body);
  }

  // Posts the body as compact JSON. The answer, a failure to connect and the
  // time limit are all ignored: an event is worth one try.
  Status sendEvent(const Context&, const std::string& url, const json::Object& body) {
    // The writer fills text, so the body must be complete before text is moved into the request
    // below.
    std::string text;
    json::Writer w(text, 0);
    w.Write(body);
    http::Request req{.method = "POST",
                      .url = url,
                      .headers = {{"Content-Type", "application/json"}},
                      .body = std::move(text)};
    // Waits for the request to end, within the timeout the HTTP client was built with. The context
    // is not used here, so cancelling it does not cut the wait short.
    auto resp = httpClient.Do(req);
    // Only a request that could not be built (a URL that cannot be parsed)
    // is the caller's to know about.
    if (!resp && !resp.error().Is(ErrorKind::Timeout) && !resp.error().Is(ErrorKind::Transport)) {
      return Fail(Wrap(resp.error(), "failed to create request"));
    }
    return {};
  }

  // Writes the whole record each time, so members of the file that loadConsent does not know are
  // gone after the first save.
  Status save() {
    if (auto s = fs::WriteFileAtomic(consentFile, consentText(consent), 0644); !s) {
      return Fail(Wrap(s.error(), "failed to save consent"));
    }
    return {};
  }

  ConsentData consent;
  // Mirrors consent.Enabled and is what the Track methods test; whatever changes one must change
  // the other.
  bool enabled = false;
  // Fixed once the constructor ends, and never empty from then on.
  std::string userId;
  std::string projectId;
  std::filesystem::path consentFile;
  std::string analyticsURL;
  std::string apiURL;
  std::string teamId;
  http::Client httpClient;
};

}  // namespace

ClientOptions DefaultOptions() {
  ClientOptions o;
  o.consentFile = envconfig::OrvoDir() / "analytics-consent.json";
  o.analyticsBase = envOr("ANALYTICS_SERVICE_URL", kDefaultAnalyticsBase);
  o.apiBase = envOr("API_URL", kDefaultAPIBase);
  // With an error code, a working directory that cannot be determined does not throw; "." is used
  // instead.
  std::error_code ec;
  o.projectDir = std::filesystem::current_path(ec);
  if (ec) o.projectDir = ".";
  o.teamID = envconfig::TeamID();
  return o;
}

std::unique_ptr<AnalyticsClient> NewAnalyticsClient() {
  return NewAnalyticsClientWithOptions(DefaultOptions());
}

std::unique_ptr<AnalyticsClient> NewAnalyticsClientWithOptions(ClientOptions options) {
  return std::make_unique<analyticsClient>(std::move(options));
}

// Never reports an error: a missing file, invalid JSON or a document that is not an object gives a
// default record, which has the constructor make a new user id.
ConsentData loadConsent(const std::filesystem::path& file) {
  auto text = fs::ReadFile(file);
  if (!text) return {};
  auto doc = json::Parse(*text);
  if (!doc || !doc->IsObject()) return {};
  ConsentData d;
  for (const auto& [key, value] : *doc->AsObject()) {
    // A null counts as absent and leaves the default, rather than failing the type checks below.
    if (value.IsNull()) continue;
    // At most one of the two pointers is set for a key; an unknown key leaves both null and is
    // skipped.
    bool* flag = key == "enabled" ? &d.Enabled : key == "prompted" ? &d.Prompted : nullptr;
    std::string* text_field = key == "userId"       ? &d.UserID
                              : key == "timestamp"  ? &d.Timestamp
                              : key == "optedOutAt" ? &d.OptedOutAt
                              : key == "optedInAt"  ? &d.OptedInAt
                                                    : nullptr;
    // A member of the wrong type makes the whole record unreadable.
    if (flag != nullptr) {
      if (!value.IsBool()) return {};
      *flag = *value.AsBool();
    } else if (text_field != nullptr) {
      // Returns a fresh record, not d, so nothing read so far survives. With {"enabled": true,
      // "userId": 5} the number discards the enabled flag as well.
      if (!value.IsString()) return {};
      *text_field = *value.AsString();
    }
  }
  return d;
}

// "enabled" is written in every case, the rest only when set; loadConsent leaves absent members at
// their defaults. The keys must match the ones it looks for.
std::string consentText(const ConsentData& d) {
  std::string text;
  json::Writer w(text, 2);
  w.BeginObject();
  w.Field("enabled", d.Enabled);
  if (d.Prompted) w.Field("prompted", true);
  if (!d.UserID.empty()) w.Field("userId", d.UserID);
  if (!d.Timestamp.empty()) w.Field("timestamp", d.Timestamp);
  if (!d.OptedOutAt.empty()) w.Field("optedOutAt", d.OptedOutAt);
  if (!d.OptedInAt.empty()) w.Field("optedInAt", d.OptedInAt);
  w.EndObject();
  return text;
}

std::string generateUserId() {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 gen(std::random_device{}());
  // Both bounds are included, hence the minus one: 36 characters give indexes 0 to 35.
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string suffix(9, ' ');
  for (char& c : suffix) c = kLetters[pick(gen)];
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // Gives ids shaped like "cli-1700000000-a1b2c3d4e": seconds since the epoch, then nine random
  // characters that keep apart ids made in the same second.
  return fmt::format("cli-{}-{}", secs, suffix);
}

// Tries metadata.id of project-config.json first, then name of package.json. A file that is
// missing, does not parse or lacks the string is passed over without an error.
std::string detectProjectId(const std::filesystem::path& dir) {
  if (auto text = fs::ReadFile(dir / "project-config.json")) {
    if (auto doc = json::Parse(*text)) {
      if (const json::Value* meta = doc->Find("metadata"); meta && meta->IsObject()) {
        // An id that is present but empty is still returned, and package.json is then not
        // consulted.
        if (auto id = stringMember(*meta, "id")) return *id;
      }
    }
  }
  if (auto text = fs::ReadFile(dir / "package.json")) {
    if (auto doc = json::Parse(*text)) {
      if (auto name = stringMember(*doc, "name")) return *name;
    }
  }
  return "";
}

}  // namespace orvo::analytics
