#pragma once
// Setup suggestions: the project summarised by the analyzer and the catalog
// summarised as text go into one prompt for the local LLM tool, whose JSON
// answer names the resources it recommends.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "errors/errors.hpp"
#include "json/json.hpp"
#include "llm/client.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::suggest {

// The model's answer. Names are the model's own, unchanged.
struct Suggestion {
  std::string Reasoning;
  std::vector<std::string> Skills;
  std::vector<std::string> Sets;
  std::vector<std::string> Commands;
  std::vector<std::string> Agents;
  std::vector<std::string> Rules;
  std::vector<std::string> Hooks;
};

// Linux refuses a single program argument of this many bytes or more
// (MAX_ARG_STRLEN counts the terminating NUL).
inline constexpr std::size_t kMaxArgumentBytes = 131072;

// Time the LLM tool gets to answer.
inline constexpr std::int64_t kSuggestTimeoutMs = 120000;

struct SuggesterOptions {
  // Where the notes about a prompt shortened to fit, or NUL bytes left out
  // of it, go.
  std::FILE* hints = stderr;
  // The largest argument the system accepts, NUL included.
  std::size_t maxArgumentBytes = kMaxArgumentBytes;
};

class Suggester {
 public:
  virtual ~Suggester() = default;
  // Analyses the project, asks the LLM and reads its answer. `summary` is
  // filled as soon as the analysis succeeded, also when a later step fails.
  // The catalog may be null (the prompt then lists nothing).
  virtual Result<Suggestion> SuggestSetup(const Context& ctx, const std::string& project_path,
                                          const types::Catalog* catalog,
                                          analyzer::ProjectSummary& summary) const = 0;
};

std::unique_ptr<Suggester> NewSuggester(std::unique_ptr<analyzer::Analyzer> analyzer,
                                        std::unique_ptr<llm::Client> client,
                                        SuggesterOptions options = {});

// Writes the suggestion as a JSON object (every list an array).
void WriteSuggestion(json::Writer& w, const Suggestion& s);

// Internal steps, exposed for tests.

// One section of the catalog text: its header and one line per resource.
struct catalogSection {
  std::string header;
  std::vector<std::string> lines;
  std::vector<const types::Resource*> resources;  // beside lines
};

// The sections of the catalog text, in prompt order, empty lists left out.
std::vector<catalogSection> catalogSections(const types::Catalog& catalog);

// The catalog as prompt text: each section's header and entry lines, joined
// by line feeds ("" without a catalog).
std::string buildCatalogSummary(const types::Catalog* catalog);

// The catalog text in at most `budget` bytes: every header, and whole entry
// lines taken in the order of `ranked` (pointers into the catalog) and then
// in catalog order, each while it fits; kept lines stay in catalog order.
struct fittedCatalog {
  std::string text;
  std::size_t total = 0;    // entry lines of the full text
  std::size_t omitted = 0;  // of those, left out
};
fittedCatalog fitCatalogSummary(const std::vector<catalogSection>& sections,
                                const std::vector<const types::Resource*>& ranked,
                                std::size_t budget);

std::string buildPrompt(std::string_view project_text, std::string_view catalog_text);

// The project text in at most `budget` bytes: the summary's open-ended lists
// (npm scripts, the installed resources) each cut to as many leading names as
// fit, every one of them the same, and a cut list ending in "(N more not
// listed)"; a text still too long is cut at the budget. `left_out` says what
// went, one "N of M installed rules" part per list shortened.
struct fittedProject {
  std::string text;
  std::vector<std::string> left_out;
};
fittedProject fitProjectSummary(const analyzer::Analyzer& analyzer,
                                const analyzer::ProjectSummary& summary, std::size_t budget);

// Removes the NUL bytes of the text (a program argument ends at the first)
// and returns how many there were.
std::size_t dropNul(std::string& text);

// The member when it is a string, else "".
std::string getString(const json::Object& object, std::string_view key);
// The string elements of the member when it is an array, else none.
std::vector<std::string> getStringSlice(const json::Object& object, std::string_view key);

}  // namespace orvo::suggest
