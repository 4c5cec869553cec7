/*
 * Builds help and usage texts as plain strings from the command tree; nothing is printed here, the
 * caller decides where the text goes. HelpText puts a command's description in front of UsageText,
 * which Execute also prints alone after an error. UsageText joins sections that appear only when
 * they have content, using UseLine for the call syntax and FlagBlock for the aligned flag columns.
 * Suggestions is separate from that path and compares a mistyped word with the names of a
 * command's children.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace orvo::cli {

namespace {

// Lets the callers control the space between sections: FlagBlock ends every line with a newline,
// and the next section opens with two, so untrimmed text would leave an extra blank line.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

// "orvo search <query> [flags]"
std::string UseLine(const Command& cmd) {
  std::string line = cmd.Parent() ? cmd.Parent()->Path() + " " + cmd.Use() : cmd.Use();
  // Every command has at least its help flag.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// Flag lines aligned in one column, as "  -h, --help   help for x".
std::string FlagBlock(const std::vector<const Flag*>& flags) {
  // Two passes are needed, since the column width is known only after every left part has been
  // built.
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    // Six spaces stand in for "  -x, ", so long names line up whether or not a flag has a
    // shorthand.
    std::string left = f->shorthand.empty() ? fmt::format("      --{}", f->name)
                                            : fmt::format("  -{}, --{}", f->shorthand, f->name);
    if (!f->TypeName().empty()) left += fmt::format(" {}", f->TypeName());
    std::string right = f->help;
    // A zero default is left out. Booleans and integers are shown bare, as in (default 10), and
    // other kinds in quotes.
    if (!f->DefaultIsZero()) {
      if (!std::holds_alternative<bool*>(f->target) &&
          !std::holds_alternative<std::int64_t*>(f->target)) {
        right += fmt::format(" (default \"{}\")", f->defaultText);
      } else {
        right += fmt::format(" (default {})", f->defaultText);
      }
    }
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (const auto& [left, right] : lines) {
    out += left;
    // The width is the longest left part, so the subtraction cannot wrap; with width 20, a left
    // part of 12 gets 11 spaces.
    out.append(width - left.size() + 3, ' ');
    out += right;
    out += '\n';
  }
  return out;
}

// Edit distance that keeps two rows of the table instead of all of it. prev holds the distances
// for one letter less of a, and the swap makes the finished row the next prev, which is why the
// result is read from prev. Two swapped letters cost 2: "serach" to "search".
std::size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters because std::tolower is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string UsageText(const Command& cmd) {
  std::string out = "Usage:";
  auto children = cmd.SortedChildren();
  if (cmd.Runnable()) out += "\n  " + UseLine(cmd);
  if (!children.empty()) out += fmt::format("\n  {} [command]", cmd.Path());

  if (!children.empty()) {
    std::size_t pad = 11;
    for (const Command* c : children) pad = std::max(pad, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* c : children) {
      out += fmt::format("\n  {:<{}} {}", c->Name(), pad, c->Short());
    }
  }

  // The flag needs some target to point at; nothing writes to it here.
  bool help_target = false;
  Flag help{"help", "h", "help for " + cmd.Name(), &help_target, "false", false};
  std::vector<const Flag*> local;
  for (const auto& f : cmd.LocalFlags()) local.push_back(&f);
  local.push_back(&help);
  // Only pointers are sorted, so the command keeps its flags in the order they were declared.
  std::sort(local.begin(), local.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  out += "\n\nFlags:\n" + TrimRight(FlagBlock(local));

  auto inherited = cmd.InheritedFlags();
  if (!inherited.empty()) {
    std::sort(inherited.begin(), inherited.end(),
              [](const Flag* a, const Flag* b) { return a->name < b->name; });
    out += "\n\nGlobal Flags:\n" + TrimRight(FlagBlock(inherited));
  }

  if (!children.empty()) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                       cmd.Path());
  }
  out += "\n";
  return out;
}

std::string HelpText(const Command& cmd) {
  std::string top = !cmd.Long().empty() ? cmd.Long() : cmd.Short();
  top = TrimRight(top);
  std::string out;
  if (!top.empty()) out = top + "\n\n";
  out += UsageText(cmd);
  return out;
}

std::vector<std::string> Suggestions(const Command& cmd, std::string_view typed) {
  std::vector<std::string> out;
  std::string lower_typed = Lower(typed);
  for (const Command* c : cmd.SortedChildren()) {
    std::string name = c->Name();
    // "serach" finds "search" by distance 2, while "ana" finds "analytics" only as a prefix. An
    // empty word is kept out of the prefix test because every name would pass it.
    bool close = Levenshtein(lower_typed, Lower(name)) <= 2;
    bool prefix = !typed.empty() && Lower(name).starts_with(lower_typed);
    if (close || prefix) out.push_back(name);
  }
  return out;
}

}  // namespace orvo::cli
