#include "suggest/suggest.hpp"

#include <fmt/format.h>

#include <numeric>
#include <unordered_map>

#include "search/searcher.hpp"

namespace orvo::suggest {

namespace {

// " (includes: 3 skills, 1 rules)" from a set's "dependencies" metadata, or "".
std::string setIncludes(const types::Resource& set) {
  const json::Value* deps = set.Metadata.Find("dependencies");
  if (deps == nullptr || !deps->IsObject()) return {};
  std::vector<std::string> counts;
  for (std::string_view kind : {"skills", "rules", "commands", "agents", "hooks", "sets", "mcps"}) {
    const json::Value* list = deps->Find(kind);
    if (list == nullptr || list->AsArray() == nullptr || list->AsArray()->empty()) continue;
    counts.push_back(fmt::format("{} {}", list->AsArray()->size(), kind));
  }
  if (counts.empty()) return {};
  return fmt::format(" (includes: {})", fmt::join(counts, ", "));
}

// The query that ranks catalog entries for a project: its technologies,
// dependencies and name.
std::string projectQuery(const analyzer::ProjectSummary& s) {
  std::vector<std::string> words = s.Technologies;
  if (s.TopDeps) words.insert(words.end(), s.TopDeps->begin(), s.TopDeps->end());
  words.push_back(s.Name);
  return fmt::format("{}", fmt::join(words, " "));
}

std::string joinSections(const std::vector<catalogSection>& sections) {
  std::string text;
  for (const catalogSection& section : sections) {
    if (!text.empty()) text += '\n';
    text += section.header;
    for (const std::string& line : section.lines) {
      text += '\n';
      text += line;
    }
  }
  return text;
}

class suggesterImpl final : public Suggester {
 public:
  suggesterImpl(std::unique_ptr<analyzer::Analyzer> analyzer, std::unique_ptr<llm::Client> client,
                SuggesterOptions options)
      : analyzer_(std::move(analyzer)), client_(std::move(client)), options_(options) {}

  Result<Suggestion> SuggestSetup(const Context& ctx, const std::string& project_path,
                                  const types::Catalog* catalog,
                                  analyzer::ProjectSummary& summary) const override {
    auto analysed = analyzer_->AnalyzeProject({project_path});
    if (!analysed) return Fail(Wrap(analysed.error(), "failed to analyze project"));
    summary = std::move(*analysed);

    const std::string project_text = analyzer_->FormatSummary(summary);
    std::vector<catalogSection> sections;
    if (catalog != nullptr) sections = catalogSections(*catalog);
    std::string prompt = buildPrompt(project_text, joinSections(sections));
    // The prompt travels as one argument: when the catalog makes it longer
    // than the system accepts, the entries least relevant to the project go.
    if (prompt.size() >= options_.maxArgumentBytes && catalog != nullptr) {
      const std::size_t fixed = buildPrompt(project_text, "").size();
      const std::size_t room =
          options_.maxArgumentBytes - 1 > fixed ? options_.maxArgumentBytes - 1 - fixed : 0;
      auto ranked = search::NewSearcher()->Search(ctx, *catalog, projectQuery(summary), {});
      fittedCatalog fitted =
          fitCatalogSummary(sections, ranked ? *ranked : search::Results{}, room);
      prompt = buildPrompt(project_text, fitted.text);
      if (fitted.omitted > 0) {
        fmt::print(options_.hints,
                 "hint: the catalog is too large for one prompt: {} of its {} entries were left "
                 "out, keeping those that best match the project\n",
                   fitted.omitted, fitted.total);
        std::fflush(options_.hints);
      }
    }

    auto answer = client_->CallLLM(ctx, prompt, {.TimeoutMs = kSuggestTimeoutMs});
    if (!answer) return Fail(Wrap(answer.error(), "failed to call LLM"));
    auto object = client_->ExtractJSON(*answer);
    if (!object) return Fail(Wrap(object.error(), "failed to extract JSON"));

    Suggestion s;
    s.Reasoning = getString(*object, "reasoning");
    s.Skills = getStringSlice(*object, "skills");
    s.Sets = getStringSlice(*object, "sets");
    s.Commands = getStringSlice(*object, "commands");
    s.Agents = getStringSlice(*object, "agents");
    s.Rules = getStringSlice(*object, "rules");
    s.Hooks = getStringSlice(*object, "hooks");
    if (s.Sets.empty()) s.Sets = getStringSlice(*object, "skillSets");
    return s;
  }

 private:
  std::unique_ptr<analyzer::Analyzer> analyzer_;
  std::unique_ptr<llm::Client> client_;
  SuggesterOptions options_;
};

void writeList(json::Writer& w, std::string_view key, const std::vector<std::string>& names) {
  w.Key(key);
  w.BeginArray();
  for (const std::string& n : names) w.String(n);
  w.EndArray();
}

}  // namespace

std::vector<catalogSection> catalogSections(const types::Catalog& catalog) {
  struct kind {
    std::string_view header;
    std::string_view word;
    const std::vector<types::Resource> types::Catalog::*list;
  };
  static constexpr kind kinds[] = {
      {"AVAILABLE SKILLS:", "skill", &types::Catalog::Skills},
      {"AVAILABLE SETS:", "set", &types::Catalog::Sets},
      {"AVAILABLE COMMANDS:", "command", &types::Catalog::Commands},
      {"AVAILABLE AGENTS:", "agent", &types::Catalog::Agents},
      {"AVAILABLE RULES:", "rule", &types::Catalog::Rules},
      {"AVAILABLE HOOKS:", "hook", &types::Catalog::Hooks},
  };
  std::vector<catalogSection> sections;
  for (const kind& k : kinds) {
    const auto& list = catalog.*k.list;
    if (list.empty()) continue;
    catalogSection section{.header = std::string(k.header)};
    section.lines.reserve(list.size());
    section.resources.reserve(list.size());
    for (const types::Resource& r : list) {
      std::string extra;
      if (k.word == "skill" && !r.Category.empty()) {
        extra = fmt::format(" (category: {})", r.Category);
      } else if (k.word == "set") {
        extra = setIncludes(r);
      }
      section.lines.push_back(fmt::format("  [{}] {} \u2014 {}{}", k.word, r.Name, r.Description,
                                          extra));
      section.resources.push_back(&r);
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

std::string buildCatalogSummary(const types::Catalog* catalog) {
  if (catalog == nullptr) return {};
  return joinSections(catalogSections(*catalog));
}

fittedCatalog fitCatalogSummary(const std::vector<catalogSection>& sections,
                                const std::vector<const types::Resource*>& ranked,
                                std::size_t budget) {
  // Every line of the text, headers included, is followed by a line feed
  // but the last: count each line with one and take one off at the end.
  struct entry {
    std::size_t section;
    std::size_t line;
  };
  std::vector<entry> order;
  std::unordered_map<const types::Resource*, entry> where;
  std::size_t used = 0;
  fittedCatalog fitted;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    used += sections[s].header.size() + 1;
    for (std::size_t l = 0; l < sections[s].lines.size(); ++l) {
      where.emplace(sections[s].resources[l], entry{s, l});
    }
    fitted.total += sections[s].lines.size();
  }
  // Ranked entries first, then the rest in catalog order.
  std::vector<std::vector<bool>> kept(sections.size());
  std::vector<std::vector<bool>> queued(sections.size());
  for (std::size_t s = 0; s < sections.size(); ++s) {
    kept[s].assign(sections[s].lines.size(), false);
    queued[s].assign(sections[s].lines.size(), false);
  }
  for (const types::Resource* r : ranked) {
    auto it = where.find(r);
    if (it == where.end() || queued[it->second.section][it->second.line]) continue;
    queued[it->second.section][it->second.line] = true;
    order.push_back(it->second);
  }
  for (std::size_t s = 0; s < sections.size(); ++s) {
    for (std::size_t l = 0; l < sections[s].lines.size(); ++l) {
      if (!queued[s][l]) order.push_back({s, l});
    }
  }
  const std::size_t limit = budget + 1;  // the last line has no line feed
  std::size_t kept_count = 0;
  for (const entry& e : order) {
    const std::size_t cost = sections[e.section].lines[e.line].size() + 1;
    if (used + cost > limit) continue;
    used += cost;
    kept[e.section][e.line] = true;
    ++kept_count;
  }
  fitted.omitted = fitted.total - kept_count;

  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (!fitted.text.empty()) fitted.text += '\n';
    fitted.text += sections[s].header;
    for (std::size_t l = 0; l < sections[s].lines.size(); ++l) {
      if (!kept[s][l]) continue;
      fitted.text += '\n';
      fitted.text += sections[s].lines[l];
    }
  }
  return fitted;
}

std::string buildPrompt(std::string_view project_text, std::string_view catalog_text) {
  return fmt::format(
      "You are an expert AI developer tooling advisor. Your task is to suggest which skills, "
      "commands, agents, rules and hooks would be most useful for a software project, based on "
      "its technology stack and structure.\n"
      "\n"
      "PROJECT DETAILS:\n"
      "{}\n"
      "\n"
      "{}\n"
      "\n"
      "Based on the project details above, suggest the most relevant items from the catalog. "
      "Consider:\n"
      "- The project's tech stack, and which items would help the most\n"
      "- Do not suggest items that are already installed (listed in \"Existing AI setup\")\n"
      "- Prefer skill sets over individual skills when a set covers the project's needs\n"
      "- Only suggest items that are genuinely relevant\n"
      "- Aim for 3\u20138 skills/sets, 3\u20136 commands, 0\u20133 agents, 0\u20135 rules, "
      "0\u20132 hooks\n"
      "\n"
      "Respond with ONLY a JSON object (no prose, no markdown), using this exact schema:\n"
      "{{\n"
      "  \"reasoning\": \"A 2\u20133 sentence explanation of your choices\",\n"
      "  \"skills\": [\"skill-name-1\", \"skill-name-2\"],\n"
      "  \"sets\": [\"set-name-1\"],\n"
      "  \"commands\": [\"command-name-1\", \"command-name-2\"],\n"
      "  \"agents\": [\"agent-name-1\"],\n"
      "  \"rules\": [\"rule-name-1\"],\n"
      "  \"hooks\": [\"hook-name-1\"]\n"
      "}}\n"
      "\n"
      "Use exact names/ids as listed in the catalog. Arrays can be empty ([]) if nothing is "
      "relevant.",
      project_text, catalog_text);
}

std::string getString(const json::Object& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  const std::string* s = it->second.AsString();
  return s != nullptr ? *s : std::string();
}

std::vector<std::string> getStringSlice(const json::Object& object, std::string_view key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end()) return out;
  const json::Array* list = it->second.AsArray();
  if (list == nullptr) return out;
  for (const json::Value& v : *list) {
    if (const std::string* s = v.AsString()) out.push_back(*s);
  }
  return out;
}

std::unique_ptr<Suggester> NewSuggester(std::unique_ptr<analyzer::Analyzer> analyzer,
                                        std::unique_ptr<llm::Client> client,
                                        SuggesterOptions options) {
  return std::make_unique<suggesterImpl>(std::move(analyzer), std::move(client), options);
}

void WriteSuggestion(json::Writer& w, const Suggestion& s) {
  w.BeginObject();
  w.Field("reasoning", s.Reasoning);
  writeList(w, "skills", s.Skills);
  writeList(w, "sets", s.Sets);
  writeList(w, "commands", s.Commands);
  writeList(w, "agents", s.Agents);
  writeList(w, "rules", s.Rules);
  writeList(w, "hooks", s.Hooks);
  w.EndObject();
}

}  // namespace orvo::suggest
