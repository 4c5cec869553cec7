/*
 * Turns a project and a catalog into a prompt for the LLM client and reads the JSON answer back as
 * a Suggestion. SuggestSetup drives it: the analyzer's summary becomes the project text,
 * catalogSections and joinSections make the catalog text, and both go into buildPrompt. NUL bytes
 * are dropped before any size is measured, and when the two texts exceed the room in one argument,
 * the project text is fitted first and the catalog then gets what is left. The byte counting in
 * fitCatalogSummary relies on the same line layout that joinSections writes.
 */
#include "suggest/suggest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "search/searcher.hpp"

namespace orvo::suggest {

namespace {

// " (includes: 3 skills, 1 rules)" from a set's "dependencies" metadata, or "".
std::string setIncludes(const types::Resource& set) {
  // The metadata is free-form JSON, so a missing member, a wrong type and an empty list all count
  // as nothing to report. Kinds appear in the fixed order of the loop, not in the order of the
  // metadata.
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
  // TopDeps is optional: an absent list adds no words, and the project name still follows.
  if (s.TopDeps) words.insert(words.end(), s.TopDeps->begin(), s.TopDeps->end());
  words.push_back(s.Name);
  return fmt::format("{}", fmt::join(words, " "));
}

std::size_t dropNulInList(std::vector<std::string>& list) {
  std::size_t n = 0;
  for (std::string& s : list) n += dropNul(s);
  return n;
}

// Every text of the summary that the project text shows, without NUL bytes.
std::size_t dropNulInSummary(analyzer::ProjectSummary& s) {
  // The counts are summed so that one hint can cover the whole summary. A text this walk does not
  // reach keeps its NUL bytes, so a new field shown in the project text has to be added here as
  // well.
  std::size_t n = dropNul(s.Name) + dropNulInList(s.Technologies);
  for (analyzer::OptionalList* list : {&s.Scripts, &s.TopDeps, &s.DirStructure.Src,
                                       &s.DirStructure.Apps}) {
    if (*list) n += dropNulInList(**list);
  }
  n += dropNulInList(s.DirStructure.Root);
  analyzer::ExistingSetup& e = s.ExistingSetup;
  for (auto* list : {&e.Skills, &e.Commands, &e.Agents, &e.Rules, &e.Hooks}) {
    n += dropNulInList(*list);
  }
  return n;
}

// The text cut to at most `budget` bytes, not inside a UTF-8 sequence.
std::string cutText(std::string text, std::size_t budget) {
  if (text.size() <= budget) return text;
  std::size_t end = budget;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Line feeds stand between lines only, with none at the end. fitCatalogSummary builds its text in
// the same layout, so a change here must be made there too.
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

// Owns the analyzer and the client and keeps a copy of the options. SuggestSetup is const and
// changes no member; what it works out for a call lives in local variables.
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
    // Handed to the caller before the later steps that may fail. The NUL bytes are removed from a
    // copy, so the caller's summary stays as the analyzer made it.
    summary = std::move(*analysed);

    // The prompt travels as one program argument, which ends at a NUL byte:
    // those are left out, and said so.
    analyzer::ProjectSummary shown = summary;
    const std::size_t project_nul = dropNulInSummary(shown);
    std::string project_text = analyzer_->FormatSummary(shown);
    std::vector<catalogSection> sections;
    // The sections hold pointers to the resources of *catalog, which the ranking further down is
    // matched against, so the catalog must stay unchanged during the call.
    if (catalog != nullptr) sections = catalogSections(*catalog);
    std::size_t catalog_nul = 0;
    for (catalogSection& section : sections) {
      // Lines are stripped before they are joined, so the sizes compared below are those of the
      // text really sent.
      for (std::string& line : section.lines) catalog_nul += dropNul(line);
    }
    if (project_nul > 0) nulHint(project_nul, "the project details");
    if (catalog_nul > 0) nulHint(catalog_nul, "the catalog text");

    std::string catalog_text = joinSections(sections);
    // The system refuses a longer argument: the project details are
    // shortened to at most half of the room (unless the catalog leaves them
    // more), and then the entries least relevant to the project go.
    const std::size_t frame = buildPrompt("", "").size();
    // One byte of the limit belongs to the terminating NUL: with 131072 the prompt may take 131071
    // bytes. The frame is the prompt with both texts empty, and each text is inserted once and
    // unchanged, so frame plus the two sizes is the exact length. Both subtractions are guarded
    // because the sizes are unsigned and would wrap.
    const std::size_t most = options_.maxArgumentBytes > 0 ? options_.maxArgumentBytes - 1 : 0;
    const std::size_t room = most > frame ? most - frame : 0;
    if (project_text.size() + catalog_text.size() > room) {
      // With a room of 1000 and a catalog of 300 bytes the project may take max(500, 700) = 700;
      // with a catalog of 900 it is max(500, 100) = 500. The inner min keeps the subtraction from
      // wrapping when the catalog alone exceeds the room.
      const std::size_t project_room =
          std::max(room / 2, room - std::min(room, catalog_text.size()));
      if (project_text.size() > project_room) {
        // Fits the copy without NUL bytes, not the caller's summary, which may still hold some.
        fittedProject fitted = fitProjectSummary(*analyzer_, shown, project_room);
        project_text = std::move(fitted.text);
        fmt::print(options_.hints,
                   "hint: the project details are too long for one prompt: left out {}\n",
                   fmt::join(fitted.left_out, ", "));
        // Flushed so that the note is out before the LLM call, which may take up to
        // kSuggestTimeoutMs.
        std::fflush(options_.hints);
      }
    }
    // Tested again because shortening the project may already have been enough: in the case of
    // 1000 and 300 above, a project text of at most 700 leaves the catalog whole.
    if (project_text.size() + catalog_text.size() > room && catalog != nullptr) {
      const std::size_t catalog_room = room - std::min(room, project_text.size());
      auto ranked = search::NewSearcher()->Search(ctx, *catalog, projectQuery(summary), {});
      // A failed search does not fail the suggestion: with no ranking, entries are tried in
      // catalog order.
      fittedCatalog fitted =
          fitCatalogSummary(sections, ranked ? *ranked : search::Results{}, catalog_room);
      catalog_text = std::move(fitted.text);
      if (fitted.omitted > 0) {
        fmt::print(options_.hints,
                 "hint: the catalog is too large for one prompt: {} of its {} entries were left "
                 "out, keeping those that best match the project\n",
                   fitted.omitted, fitted.total);
        std::fflush(options_.hints);
      }
    }
    const std::string prompt = buildPrompt(project_text, catalog_text);

    auto answer = client_->CallLLM(ctx, prompt, {.TimeoutMs = kSuggestTimeoutMs});
    if (!answer) return Fail(Wrap(answer.error(), "failed to call LLM"));
    auto object = client_->ExtractJSON(*answer);
    if (!object) return Fail(Wrap(object.error(), "failed to extract JSON"));

    Suggestion s;
    // Members are read leniently: one that is missing or of the wrong type leaves its field empty,
    // so an answer that parses as an object gives a Suggestion even when it names nothing.
    s.Reasoning = getString(*object, "reasoning");
    s.Skills = getStringSlice(*object, "skills");
    s.Sets = getStringSlice(*object, "sets");
    s.Commands = getStringSlice(*object, "commands");
    s.Agents = getStringSlice(*object, "agents");
    s.Rules = getStringSlice(*object, "rules");
    s.Hooks = getStringSlice(*object, "hooks");
    // An answer may carry its sets under "skillSets" instead. That key is read only when "sets"
    // gave no names, so the two are not merged.
    if (s.Sets.empty()) s.Sets = getStringSlice(*object, "skillSets");
    return s;
  }

 private:
  void nulHint(std::size_t count, std::string_view where) const {
    fmt::print(options_.hints, "hint: {} held {} NUL byte{}, left out of the prompt\n", where,
               count, count == 1 ? "" : "s");
    std::fflush(options_.hints);
  }

  std::unique_ptr<analyzer::Analyzer> analyzer_;
  std::unique_ptr<llm::Client> client_;
  // The hints stream inside is borrowed: it must stay open while suggestions are made, and this
  // class does not close it.
  SuggesterOptions options_;
};

void writeList(json::Writer& w, std::string_view key, const std::vector<std::string>& names) {
  w.Key(key);
  w.BeginArray();
  for (const std::string& n : names) w.String(n);
  w.EndArray();
}

}  // namespace

// Walks a table that pairs each header and tag with the catalog member holding its list, so the
// table's order is the order of the prompt. The sections point into the catalog's vectors: the
// catalog must outlive them, and its lists must not be changed meanwhile.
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
      // Only skills show a category and only sets show what they include; the other kinds end
      // after the description.
      if (k.word == "skill" && !r.Category.empty()) {
        extra = fmt::format(" (category: {})", r.Category);
      } else if (k.word == "set") {
        extra = setIncludes(r);
      }
      section.lines.push_back(fmt::format("  [{}] {} \u2014 {}{}", k.word, r.Name, r.Description,
                                          extra));
      // Pushed together with the line, so lines[i] describes resources[i]. fitCatalogSummary
      // depends on this pairing to find the line of a ranked resource.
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

// Works in two passes: the first decides by rank which lines fit and marks them, the second writes
// the marked lines in catalog order. Ranking thus decides what survives, not where it stands.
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
  // Resources are matched by address, not by name, so a ranked pointer to a copy of a resource
  // finds nothing and is skipped.
  std::unordered_map<const types::Resource*, entry> where;
  std::size_t used = 0;
  fittedCatalog fitted;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    // Headers are charged before any entry, because each is written even when none of its lines is
    // kept.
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
    // A resource ranked twice is queued once; otherwise its line would be charged and counted
    // twice.
    if (it == where.end() || queued[it->second.section][it->second.line]) continue;
    queued[it->second.section][it->second.line] = true;
    order.push_back(it->second);
  }
  for (std::size_t s = 0; s < sections.size(); ++s) {
    for (std::size_t l = 0; l < sections[s].lines.size(); ++l) {
      if (!queued[s][l]) order.push_back({s, l});
    }
  }
  // With a header of 5 bytes, a line of 4 and a budget of 10, used starts at 6 and the line costs
  // 5, which makes 11 and just meets the limit. The text is then 5 + 1 + 4 = 10 bytes.
  const std::size_t limit = budget + 1;  // the last line has no line feed
  std::size_t kept_count = 0;
  for (const entry& e : order) {
    const std::size_t cost = sections[e.section].lines[e.line].size() + 1;
    // Goes on instead of stopping: a shorter entry of lower rank may still fit where this one did
    // not.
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

// The text is a format string, so the braces of the JSON schema are doubled to come out single.
// Braces inside the two inserted texts are not interpreted. The schema's keys must stay the ones
// SuggestSetup reads.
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
    // Elements that are not strings are passed over: ["a", 3, "b"] gives "a" and "b".
    if (const std::string* s = v.AsString()) out.push_back(*s);
  }
  return out;
}

std::size_t dropNul(std::string& text) {
  return static_cast<std::size_t>(std::erase(text, '\0'));
}

// Searches for the largest number of names per list whose formatted text fits, formatting the
// whole summary anew for each try. The text is cut by bytes only if it is too long even with no
// names kept.
fittedProject fitProjectSummary(const analyzer::Analyzer& analyzer,
                                const analyzer::ProjectSummary& summary, std::size_t budget) {
  fittedProject fitted{.text = analyzer.FormatSummary(summary), .left_out = {}};
  if (fitted.text.size() <= budget) return fitted;

  // Each row sets exactly one of the two member pointers: a list of the summary itself that may be
  // absent, or one of the installed lists.
  struct list {
    std::string_view label;
    analyzer::OptionalList analyzer::ProjectSummary::*optional;
    std::vector<std::string> analyzer::ExistingSetup::*installed;
  };
  using PS = analyzer::ProjectSummary;
  using ES = analyzer::ExistingSetup;
  static constexpr list lists[] = {
      {"npm scripts", &PS::Scripts, nullptr},
      {"installed skills", nullptr, &ES::Skills},
      {"installed commands", nullptr, &ES::Commands},
      {"installed agents", nullptr, &ES::Agents},
      {"installed rules", nullptr, &ES::Rules},
      {"installed hooks", nullptr, &ES::Hooks},
  };
  auto names = [](analyzer::ProjectSummary& s, const list& l) -> std::vector<std::string>* {
    if (l.optional != nullptr) return (s.*l.optional) ? &*(s.*l.optional) : nullptr;
    return &(s.ExistingSetup.*l.installed);
  };
  // The summary with every list cut to `keep` names.
  auto cut = [&](std::size_t keep) {
    analyzer::ProjectSummary s = summary;
    for (const list& l : lists) {
      std::vector<std::string>* v = names(s, l);
      if (v == nullptr || v->size() <= keep) continue;
      const std::size_t more = v->size() - keep;
      // Ten names with keep = 3 become the first three and "(7 more not listed)". The count is
      // taken before the resize, which would lose it.
      v->resize(keep);
      v->push_back(fmt::format("({} more not listed)", more));
    }
    return s;
  };
  std::size_t longest = 0;
  {
    analyzer::ProjectSummary s = summary;
    for (const list& l : lists) {
      if (auto* v = names(s, l)) longest = std::max(longest, v->size());
    }
  }
  // The most names per list that fit: the text grows with the number kept.
  std::size_t low = 0, high = longest;
  while (low < high) {
    // Rounded up so that the range shrinks at each step: with low 4 and high 5, mid is 5, and
    // either low becomes 5 or high becomes 4. Rounded down, mid would be 4, and setting low to 4
    // again would never end.
    const std::size_t mid = low + (high - low + 1) / 2;
    if (analyzer.FormatSummary(cut(mid)).size() <= budget) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // A copy only because names takes a summary it may modify; the sizes reported are those before
  // the cut.
  analyzer::ProjectSummary original = summary;
  for (const list& l : lists) {
    const std::vector<std::string>* v = names(original, l);
    if (v == nullptr || v->size() <= low) continue;
    fitted.left_out.push_back(fmt::format("{} of {} {}", v->size() - low, v->size(), l.label));
  }
  fitted.text = analyzer.FormatSummary(cut(low));
  // Reached when low is 0 and the parts that are not shortened, such as the name and the
  // directories, are already too long.
  if (fitted.text.size() > budget) {
    fitted.left_out.push_back(fmt::format("all past the first {} bytes", budget));
    fitted.text = cutText(std::move(fitted.text), budget);
  }
  return fitted;
}

// Neither pointer is checked here, and SuggestSetup uses both, so the caller must pass real
// objects.
std::unique_ptr<Suggester> NewSuggester(std::unique_ptr<analyzer::Analyzer> analyzer,
                                        std::unique_ptr<llm::Client> client,
                                        SuggesterOptions options) {
  return std::make_unique<suggesterImpl>(std::move(analyzer), std::move(client), options);
}

// Sets are written under "sets" even when the answer named them "skillSets", and an empty list is
// written as [] rather than left out.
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
