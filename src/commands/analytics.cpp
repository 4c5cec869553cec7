// The "analytics" family: what each statistic would show, the API it needs,
// and (stats) the local consent state.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>

#include "analytics/client.hpp"
#include "envconfig/envconfig.hpp"
#include "json/json.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

// The flags write into this object through raw pointers, while the handlers that capture the
// shared_ptr keep it alive after RegisterAnalytics returns.
struct AnalyticsOptions {
  bool json = false;  // one value shared by every sub-command
  std::int64_t limit = 10;
  std::string startDate;
};

constexpr std::string_view kNeedsAPI = "  This feature requires API integration\n";

std::string apiLine() {
  return fmt::format("  API URL: {}\n", envconfig::APIURLOrDefault());
}

// Passes the length explicitly, because a string_view need not end in a null character.
void write(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// The text lines, then (with --json) the object.
Status report(const AnalyticsOptions& opts, cli::Invocation& inv, std::string text,
              json::Object object) {
  // Appends to the caller's heading, which was taken by value, so each sub-command supplies only
  // its own first lines and its object.
  text += kNeedsAPI;
  text += apiLine();
  write(inv.out, text);
  if (opts.json) {
    std::string document;
    // The writer fills document, which is printed once the whole object has been rendered.
    json::Writer w(document, 2);
    w.Write(object);
    json::PrintDocument(inv.out, document);
  }
  return {};
}

// Serves both the bare "analytics" command and "analytics stats". It needs none of the shared
// options, so it is registered directly and not through a capturing lambda.
Status runStats(cli::Invocation& inv) {
  std::string text = "  \n";
  text += kNeedsAPI;
  text += apiLine();
  auto status = analytics::NewAnalyticsClient()->GetConsentStatus();
  text += fmt::format("\n  Analytics consent: {}\n", status.Enabled ? "enabled" : "disabled");
  // The ID goes through SanitizeLine before it reaches the terminal.
  text += fmt::format("  User ID: {}\n", term::SanitizeLine(status.UserID));
  write(inv.out, text);
  return {};
}

}  // namespace

// Several sub-commands bind --json to the same field. They do not disturb each other, because
// Execute applies flags only for the one command the words select.
void RegisterAnalytics(cli::Command& root) {
  auto opts = std::make_shared<AnalyticsOptions>();
  // The reference matters: the sub-commands below must be added to the node in the tree, not to a
  // copy. Since the group has a handler of its own, Execute runs it for a bare "analytics" instead
  // of printing help.
  auto& group = root.Add({
      .use = "analytics",
      .shortHelp = "",
      .longHelp = "Show analytics and statistics about resource usage",
      .run = runStats,
  });
  group
      .Add({
          .use = "stats",
          .shortHelp = "Show resource statistics",
          .longHelp = "Show general resource statistics",
          .run = runStats,
      })
      .BoolFlag("json", "", &opts->json, false, "Output as JSON");
  group
      .Add({
          .use = "popular [--limit N]",
          .shortHelp = "Show popular resources",
          .longHelp = "Show most popular resources",
          .run =
              [opts](cli::Invocation& inv) {
                // Options are read when the handler runs, after Execute has stored the flag
                // values. "analytics popular --limit 5 --json" therefore prints "(limit: 5)" in
                // the heading and puts 5 in the object; without the flag both show 10.
                return report(*opts, inv,
                              fmt::format("  Popular resources (limit: {})\n", opts->limit),
                              {{"limit", opts->limit}, {"message", "API integration required"}});
              },
      })
      .IntFlag("limit", "", &opts->limit, 10, "Limit number of results")
      .BoolFlag("json", "", &opts->json, false, "Output as JSON");
  group
      .Add({
          .use = "trends [--start-date YYYY-MM-DD]",
          .shortHelp = "Show usage trends",
          .longHelp = "Show usage trends over time",
          .run =
              [opts](cli::Invocation& inv) {
                std::string text = "  Usage trends\n";
                // An empty string means no start date was given. The text line is then dropped,
                // but the object below still carries startDate as an empty string. The value is
                // handled as plain text and is not parsed as a date here.
                if (!opts->startDate.empty()) {
                  text += fmt::format("  Start date: {}\n", opts->startDate);
                }
                // text is not used again, so it is moved into report, which extends it.
                return report(*opts, inv, std::move(text),
                              {{"message", "API integration required"},
                               {"startDate", opts->startDate}});
              },
      })
      .StringFlag("start-date", "", &opts->startDate, "", "Start date (YYYY-MM-DD)")
      .BoolFlag("json", "", &opts->json, false, "Output as JSON");
  group
      .Add({
          .use = "projects",
          .shortHelp = "Show project statistics",
          .longHelp = "Show statistics about projects",
          .run =
              [opts](cli::Invocation& inv) {
                // With no options beyond --json, the heading and the message are fixed; report
                // adds the rest.
                return report(*opts, inv, "  Project statistics\n",
                              {{"message", "API integration required"}});
              },
      })
      .BoolFlag("json", "", &opts->json, false, "Output as JSON");
  group
      .Add({
          .use = "teams",
          .shortHelp = "Show team statistics",
          .longHelp = "Show statistics about teams",
          .run =
              [opts](cli::Invocation& inv) {
                return report(*opts, inv, "  Team statistics\n",
                              {{"message", "API integration required"}});
              },
      })
      .BoolFlag("json", "", &opts->json, false, "Output as JSON");
}

}  // namespace orvo::commands
