/*
 * Finds the skills, rules, commands and agents a markdown document refers to, both in its text and
 * in the "dependencies" value of its frontmatter. ExtractDependencies reads the file and passes
 * its text to ExtractDependenciesFromContent, which collects names through scanMarkdown and then
 * adds the declared entries. Both sources feed the same foundLists, whose lists drop repeats, so
 * the order of the scans sets the order of the result. parseFrontmatter and parseArray work as a
 * pair: the first stores a block list as "- item" lines, which the second splits again.
 */
#include "tools/extract_dependencies.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "regex/regex.hpp"
#include "util/dir.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace orvo::tools {

namespace {

// The patterns, compiled once. Each is a constant known to compile.
regex::Regex compiled(std::string_view pattern) { return *regex::Regex::Compile(pattern); }
// The block has to open at the very start of the content, and the lazy group ends it at the first
// following line that begins with "---".
const regex::Regex& frontmatterPattern() {
  static const regex::Regex re = compiled(R"(^---\r?\n([\s\S]*?)\r?\n---)");
  return re;
}
const regex::Regex& blockMarkerPattern() {
  static const regex::Regex re = compiled(R"(^\s*[|>]\s*)");
  return re;
}
const regex::Regex& outerQuotePattern() {
  static const regex::Regex re = compiled(R"(^["']|["']$)");
  return re;
}
// Matches headings of one or two "#" only, so a "###" heading stays inside the section above it.
const regex::Regex& sectionPattern() {
  static const regex::Regex re = compiled(R"((?m)^##?\s+)");
  return re;
}
// Has no multi-line flag, so it tests the heading a section starts with and not a later line.
const regex::Regex& relatedPattern() {
  static const regex::Regex re =
      compiled(R"((?i)^##?\s+(Related\s+(Rules|Skills|Commands|Agents)|References))");
  return re;
}
const regex::Regex& linkPattern() {
  static const regex::Regex re = compiled(R"(\[.*?\]\((.*?)\))");
  return re;
}
const regex::Regex& ruleFilePattern() {
  static const regex::Regex re = compiled(R"(([\w-]+\.mdc))");
  return re;
}
const regex::Regex& mentionPattern() {
  static const regex::Regex re = compiled(R"(@(\w+))");
  return re;
}

constexpr std::string_view kQuotes = "\"'";

// Views into s, which must outlive them. There is one piece more than there are line feeds, so
// "a\n" gives "a" and "" and empty text gives one empty piece. A carriage return stays on its
// line.
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// The item of a "- item" line (already trimmed), or empty.
std::string_view listItem(std::string_view trimmed) {
  // The caller must have checked for the leading "- ", as two characters are dropped without a
  // look. Quotes are trimmed after the spaces, so an item written as - "" comes out empty.
  return text::Trim(text::TrimSpace(trimmed.substr(2)), kQuotes);
}

// The last element of a "/"-separated path.
std::string_view baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A list that keeps the first occurrence of each value, in order. The values
// already in it are hashed, so a file with many distinct mentions costs time
// in proportion to them, not to their square.
class uniqueList {
 public:
  void add(std::string_view value) {
    if (seen_.find(value) != seen_.end()) return;
    seen_.emplace(value);
    list_.emplace_back(value);
  }
  std::vector<std::string> take() && { return std::move(list_); }

 private:
  struct hash {
    using is_transparent = void;
    // With is_transparent and equal_to<>, find takes a string_view directly, so a repeated value
    // is recognised without building a string for it.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> list_;
  std::unordered_set<std::string, hash, std::equal_to<>> seen_;
};

// The four lists being found.
struct foundLists {
  uniqueList skills;
  uniqueList rules;
  uniqueList commands;
  uniqueList agents;

  Dependencies take() && {
    return {.Skills = std::move(skills).take(),
            .Rules = std::move(rules).take(),
            .Commands = std::move(commands).take(),
            .Agents = std::move(agents).take()};
  }
};

// A link target: a rule file or a skill's SKILL.md.
void addLinkTarget(foundLists& deps, std::string_view target) {
  if (target.ends_with(".mdc")) {
    std::string_view name = baseName(target);
    // Drops ".mdc". The suffix holds no slash, so the base name still contains all four
    // characters.
    name.remove_suffix(4);
    deps.rules.add(name);
  } else if (target.ends_with("SKILL.md")) {
    // The skill is named by the directory that holds the file: "skills/react/SKILL.md" gives the
    // directory "skills/react" and the name "react". A bare "SKILL.md" names none, and "/SKILL.md"
    // gives an empty part that is not added.
    const std::size_t last = target.rfind('/');
    if (last == std::string_view::npos) return;  // one part only
    const std::string_view dir = target.substr(0, last);
    const std::size_t before = dir.rfind('/');
    const std::string_view part = before == std::string_view::npos ? dir : dir.substr(before + 1);
    if (!part.empty()) deps.skills.add(part);
  }
}

void addLinks(foundLists& deps, std::string_view content) {
  for (const regex::Match& m : linkPattern().FindAll(content)) addLinkTarget(deps, m.Group(1));
}

// What the body conventions find.
void scanMarkdown(foundLists& deps, std::string_view content) {
  const std::vector<regex::Match> bounds = sectionPattern().FindAll(content);
  for (std::size_t k = 0; k < bounds.size(); ++k) {
    const std::size_t begin = bounds[k].begin;
    const std::size_t end = k + 1 < bounds.size() ? bounds[k + 1].begin : content.size();
    const std::string_view section = content.substr(begin, end - begin);
    // Only sections under a related or references heading are searched for bare rule file names;
    // elsewhere a rule file counts only as a link target.
    if (!relatedPattern().Search(section)) continue;
    addLinks(deps, section);
    for (const regex::Match& m : ruleFilePattern().FindAll(section)) {
      std::string_view name = m.Group(1);
      name.remove_suffix(4);
      deps.rules.add(name);
    }
  }

  // Covers links in the other sections and before the first heading. Those already found above are
  // dropped as repeats but keep their earlier place.
  addLinks(deps, content);

  for (const regex::Match& m : mentionPattern().FindAll(content)) {
    const std::string_view word = m.Group(1);
    // Lower case serves only to choose the list; the name is stored as written. "@RuleStyle" goes
    // to rules as "RuleStyle", and a word with none of the four prefixes counts as a skill.
    const std::string lower = text::ToLower(word);
    if (lower.starts_with("skill")) {
      deps.skills.add(word);
    } else if (lower.starts_with("rule")) {
      deps.rules.add(word);
    } else if (lower.starts_with("command")) {
      deps.commands.add(word);
    } else if (lower.starts_with("agent")) {
      deps.agents.add(word);
    } else {
      deps.skills.add(word);
    }
  }
}

std::string replaceAll(const regex::Regex& re, std::string_view s) {
  return re.ReplaceAll(s, [](const regex::Match&) { return std::string(); });
}

}  // namespace

// Reads simple "key: value" lines, not full YAML. Each line is split at its first colon, so a
// value may hold further ones; lines without a colon are skipped, and a key given twice keeps its
// last value that is not empty.
std::map<std::string, std::string> parseFrontmatter(std::string_view content) {
  std::map<std::string, std::string> out;
  const auto m = frontmatterPattern().Find(content);
  if (!m) return out;
  const std::vector<std::string_view> lines = splitLines(m->Group(1));
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      ++i;
      continue;
    }
    const std::string key(text::TrimSpace(line.substr(0, colon)));
    const std::string_view value = text::TrimSpace(line.substr(colon + 1));

    // An empty value starts a list only if the very next line is an item. Blank lines inside the
    // list are passed over, and any other line ends it.
    if (value.empty() && i + 1 < lines.size() &&
        text::TrimSpace(lines[i + 1]).starts_with("- ")) {
      std::string items;
      std::size_t j = i + 1;
      for (; j < lines.size(); ++j) {
        const std::string_view t = text::TrimSpace(lines[j]);
        if (t.starts_with("- ")) {
          const std::string_view item = listItem(t);
          if (item.empty()) continue;
          if (!items.empty()) items += '\n';
          items += "- ";
          items += item;
        } else if (!t.empty()) {
          break;
        }
      }
      // If every item was empty, nothing is stored and control falls through to the scalar case,
      // which moves on by one line.
      if (!items.empty()) {
        out[key] = std::move(items);
        i = j;  // the line that ended the list is read as an ordinary line
        continue;
      }
    }

    const std::string unmarked = replaceAll(blockMarkerPattern(), value);
    const std::string scalar = replaceAll(outerQuotePattern(), text::TrimSpace(unmarked));
    if (!key.empty() && !scalar.empty()) out[key] = scalar;
    ++i;
  }
  return out;
}

// Tries three forms in turn: a JSON array, a block of "- item" lines, and names separated by
// commas. Once a single line is an item, the lines that are not items are ignored.
std::vector<std::string> parseArray(std::string_view value) {
  std::vector<std::string> out;
  if (value.empty()) return out;
  if (value.front() == '[') {
    if (auto parsed = json::Parse(value); parsed && parsed->AsArray() != nullptr) {
      bool strings = true;
      for (const json::Value& v : *parsed->AsArray()) {
        if (const std::string* s = v.AsString()) {
          out.push_back(*s);
        } else if (v.IsNull()) {
          out.emplace_back();  // a null element reads as an empty name
        } else {
          strings = false;
          break;
        }
      }
      if (strings) return out;
      // An element that is neither a string nor null rejects the whole array. The names gathered
      // before it must go, or the readings below would add to them.
      out.clear();
    }
  }
  const std::vector<std::string_view> lines = splitLines(value);
  const bool block = std::any_of(lines.begin(), lines.end(), [](std::string_view l) {
    return text::TrimSpace(l).starts_with("- ");
  });
  if (block) {
    for (std::string_view line : lines) {
      const std::string_view t = text::TrimSpace(line);
      if (!t.starts_with("- ")) continue;
      const std::string_view item = listItem(t);
      if (!item.empty()) out.emplace_back(item);
    }
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        text::TrimSpace(value.substr(start, comma == std::string_view::npos ? value.npos
                                                                             : comma - start));
    // Empty pieces are skipped, so "a, ,b," gives "a" and "b".
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Dependencies extractFromMarkdown(std::string_view content) {
  foundLists deps;
  scanMarkdown(deps, content);
  return std::move(deps).take();
}

std::optional<Dependencies> ExtractDependenciesFromContent(std::string_view content) {
  const auto frontmatter = parseFrontmatter(content);
  const auto found = frontmatter.find("dependencies");
  const std::vector<std::string> declared =
      parseArray(found == frontmatter.end() ? std::string_view{} : std::string_view(found->second));

  foundLists body;
  // Scans the whole content, frontmatter included, and runs before the declared entries are added,
  // so names found in the text come first.
  scanMarkdown(body, content);
  for (const std::string& entry : declared) {
    if (!entry.ends_with(".mdc")) {
      body.skills.add(entry);
      continue;
    }
    const std::string_view base = baseName(entry);
    const std::string_view name = base.substr(0, base.size() - 4);
    const std::string lower = text::ToLower(name);
    if (!lower.starts_with("skill")) {
      body.rules.add(name);
      continue;
    }
    // Compares the original spelling: a file name that already starts with lower-case "skill" is
    // kept whole, and only other spellings go on to lose the prefix.
    if (base.starts_with("skill")) {
      body.skills.add(name);
      continue;
    }
    // "SKILL-12-React.mdc" is lowered to "skill-12-react"; without its first five characters that
    // is "-12-react", and skipping digits, dashes and underscores leaves "react". "SKILL-12.mdc"
    // leaves nothing, so the name "SKILL-12" is used instead.
    const std::string_view rest = std::string_view(lower).substr(5);
    const std::size_t keep = rest.find_first_not_of("0123456789-_");
    const std::string_view skill = keep == std::string_view::npos ? std::string_view{}
                                                                  : rest.substr(keep);
    body.skills.add(skill.empty() ? name : skill);
  }

  Dependencies deps = std::move(body).take();
  bool any = false;
  for (auto* list : {&deps.Skills, &deps.Rules, &deps.Commands, &deps.Agents}) {
    if ((*list)->empty()) {
      // Empty lists become absent ones, and with all four absent the result is nullopt, so a
      // caller can tell "none found" from a partial result.
      list->reset();
    } else {
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return deps;
}

Result<std::optional<Dependencies>> ExtractDependencies(const std::filesystem::path& path) {
  // Examined before reading so that the two failures carry different messages. A readable file
  // without dependencies is a success that holds nullopt.
  if (auto examined = fs::Examine(path); !examined) {
    return Fail(Wrap(examined.error(), "file does not exist"));
  }
  auto content = fs::ReadFile(path);
  if (!content) return Fail(Wrap(content.error(), "failed to read file"));
  return ExtractDependenciesFromContent(*content);
}

void WriteDependencies(json::Writer& w, const Dependencies& deps) {
  w.BeginObject();
  const std::pair<std::string_view, const std::optional<std::vector<std::string>>*> lists[] = {
      {"skills", &deps.Skills},
      {"rules", &deps.Rules},
      {"commands", &deps.Commands},
      {"agents", &deps.Agents}};
  for (const auto& [key, list] : lists) {
    // Absent and empty lists leave out their key, so a value without names is written as an empty
    // object.
    if (!*list || (*list)->empty()) continue;
    w.StringList(key, *list);
  }
  w.EndObject();
}

}  // namespace orvo::tools
