// The "search" command: GitHub repositories that publish resources.
#include "commands/families.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>

#include "github/client.hpp"
#include "json/json.hpp"
#include "util/term.hpp"

namespace orvo::commands {

namespace {

// The registered flags write into this struct and RunSearch reads it. The initial limit repeats
// the default given to IntFlag, so the two are to be changed together.
struct SearchOptions {
  bool json = false;
  std::int64_t limit = 20;
  // Joined to the query only when that is one bare word; see RunSearch.
  std::string topic;
};

// The keys are the ones GitHub's REST API uses for the same values, so a script written for that
// API can read them here.
void outputSearchResultsJSON(std::FILE* out, const github::SearchRepositoriesResponse& resp) {
  std::string text;
  json::Writer w(text);
  w.BeginObject();
  w.Key("items");
  // A missing list becomes null, while a list that is present but empty becomes [].
  if (!resp.Items) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& r : *resp.Items) {
      w.BeginObject();
      w.Field("full_name", r.FullName);
      w.Field("name", r.Name);
      w.Field("description", r.Description);
      w.Field("html_url", r.HTMLURL);
      w.Field("stargazers_count", r.StargazersCount);
      w.StringList("topics", r.Topics);
      w.Field("default_branch", r.DefaultBranch);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Field("total_count", resp.TotalCount);
  w.EndObject();
  json::PrintDocument(out, text);
}

void outputSearchResultsText(std::FILE* out, const github::SearchRepositoriesResponse& resp) {
  // A missing and an empty list are treated alike here, unlike in the JSON output.
  const auto* items = resp.Items ? &*resp.Items : nullptr;
  if (items == nullptr || items->empty()) {
    fmt::print(out, "No repositories found.\n");
    return;
  }
  // The first number is the total the response reports, the second the rows left after --limit: a
  // total of 57 cut to 20 rows reads "Found 57 repository(ies) (showing 20)".
  fmt::print(out, "Found {} repository(ies) (showing {}):\n\n", resp.TotalCount, items->size());
  int n = 0;
  for (const auto& r : *items) {
    // The bold sequences stand in the format string, outside the sanitized name, so cleaning the
    // name cannot remove them.
    fmt::print(out, "{}. \x1b[1m{}\x1b[0m\n", ++n, term::SanitizeLine(r.FullName));
    if (!r.Description.empty()) fmt::print(out, "   {}\n", term::SanitizeLine(r.Description));
    fmt::print(out, "   {}\n", term::SanitizeLine(r.HTMLURL));
    if (r.StargazersCount > 0) fmt::print(out, "   \u2b50 {} stars\n", r.StargazersCount);
    if (r.Topics && !r.Topics->empty()) {
      std::string topics;
      for (const auto& t : *r.Topics) {
        if (!topics.empty()) topics += ", ";
        topics += term::SanitizeLine(t);
      }
      fmt::print(out, "   Topics: {}\n", topics);
    }
    fmt::print(out, "\n");
  }
}

Status RunSearch(const SearchOptions& opts, cli::Invocation& inv) {
  // Checked before the casts to size_t below: -1 would turn into a huge number there and the list
  // would not be cut.
  if (opts.limit < 0) return Fail("--limit must be zero or more", ErrorKind::Usage);
  std::string query = inv.args[0];
  // Only a single bare word gets the topic filter: "react" becomes "react topic:selvane" by
  // default. "cursor skills", "user/repo" and "topic:x" are taken as complete GitHub queries and
  // sent unchanged, so --topic has no effect on them.
  if (query.find("topic:") == std::string::npos && query.find(' ') == std::string::npos &&
      query.find('/') == std::string::npos) {
    query = fmt::format("{} topic:{}", query, opts.topic);
  }
  auto client = github::NewClient();
  auto resp = client->SearchRepositories(Context::Background(), query);
  if (!resp) return Fail(Wrap(resp.error(), "failed to search GitHub repositories"));
  // The limit is not part of the request. It can only shorten what came back, and TotalCount keeps
  // the value from the response.
  if (resp->Items && resp->Items->size() > static_cast<std::size_t>(opts.limit)) {
    resp->Items->resize(static_cast<std::size_t>(opts.limit));
  }
  if (opts.json) {
    outputSearchResultsJSON(inv.out, *resp);
  } else {
    outputSearchResultsText(inv.out, *resp);
  }
  return {};
}

}  // namespace

void RegisterSearch(cli::Command& root) {
  // The flags hold raw pointers into this object and the run callback holds a share of it, so it
  // stays alive after this function returns, for as long as the callback does.
  auto opts = std::make_shared<SearchOptions>();
  root.Add({
               .use = "search <query>",
               .shortHelp = "Search GitHub repositories for AI resources",
               .longHelp = "Search GitHub repositories that contain AI resources.\n\n"
                            "The search command queries GitHub for repositories matching your "
                            "search query.\n"
                            "By default, it searches for repositories with the 'selvane' topic, "
                            "but you\n"
                            "can provide any GitHub search query.\n\n"
                            "Examples:\n"
                            "  # Search for repositories with selvane topic\n"
                            "  orvo search topic:selvane\n\n"
                            "  # Search for specific repository\n"
                            "  orvo search user/repo\n\n"
                            "  # Search with custom query\n"
                            "  orvo search \"cursor skills\" topic:selvane",
               .args = cli::ExactArgs(1),
               .run = [opts](cli::Invocation& inv) { return RunSearch(*opts, inv); },
           })
      .BoolFlag("json", "", &opts->json, false, "Output as JSON")
      .IntFlag("limit", "", &opts->limit, 20, "Maximum number of results to return")
      .StringFlag("topic", "", &opts->topic, "selvane", "GitHub topic to filter by");
}

}  // namespace orvo::commands
