/*
 * Builds the command tree and answers lookups on it. Setup calls add sub-commands and flags; each
 * flag writes its default through a pointer to the caller's variable and keeps a text of it for
 * help. Lookups then read upward: a command's full path and its inherited flags come from
 * following the parent pointers to the root. Flag and command lookups hand out pointers into the
 * tree's own storage, so the tree should be complete before they are kept. CheckArgs stands apart
 * and reads only a command's rule and path.
 */
#include "cli/command.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/quote.hpp"

namespace orvo::cli {

std::string_view Flag::TypeName() const {
  if (std::holds_alternative<std::int64_t*>(target)) return "int";
  if (std::holds_alternative<std::string*>(target)) return "string";
  if (std::holds_alternative<std::vector<std::string>*>(target)) return "string";
  return "";
}

// The test is on the default's text, not on the target, whose value may have changed since. For a
// repeatable flag that text is the joined list, so an empty list counts as zero.
bool Flag::DefaultIsZero() const {
  if (std::holds_alternative<bool*>(target)) return defaultText == "false";
  if (std::holds_alternative<std::int64_t*>(target)) return defaultText == "0";
  return defaultText.empty();
}

Command::Command(CommandSpec spec, Command* parent) : spec_(std::move(spec)), parent_(parent) {}

Command& Command::Add(CommandSpec spec) {
  // Each child has its own heap block, so the returned reference stays valid when children_ grows.
  // The child stores `this`, so a command must stay at its address once it has sub-commands.
  children_.push_back(std::make_unique<Command>(std::move(spec), this));
  return *children_.back();
}

Command& Command::addFlag(Flag flag) {
  flags_.push_back(std::move(flag));
  return *this;
}

Command& Command::BoolFlag(std::string name, std::string shorthand, bool* target, bool def,
                           std::string help, bool persistent) {
  *target = def;
  return addFlag({std::move(name), std::move(shorthand), std::move(help), target,
                  def ? "true" : "false", persistent});
}

Command& Command::IntFlag(std::string name, std::string shorthand, std::int64_t* target,
                          std::int64_t def, std::string help, bool persistent) {
  *target = def;
  return addFlag({std::move(name), std::move(shorthand), std::move(help), target,
                  std::to_string(def), persistent});
}

Command& Command::StringFlag(std::string name, std::string shorthand, std::string* target,
                             std::string def, std::string help, bool persistent) {
  *target = def;
  // def may be moved only here, after the line above has copied it into the target.
  return addFlag(
      {std::move(name), std::move(shorthand), std::move(help), target, std::move(def), persistent});
}

Command& Command::StringsFlag(std::string name, std::string shorthand,
                              std::vector<std::string>* target, std::vector<std::string> def,
                              std::string help, bool persistent) {
  // Made before def is moved away: {"a", "b"} is shown as "a,b", an empty list as "".
  std::string shown = fmt::format("{}", fmt::join(def, ","));
  *target = std::move(def);
  return addFlag(
      {std::move(name), std::move(shorthand), std::move(help), target, std::move(shown), persistent});
}

Command& Command::Required(std::string_view name) {
  // Only own flags are searched, so the flag must already be defined on this same command; a name
  // that is not found changes nothing.
  for (Flag& f : flags_) {
    if (f.name == name) f.required = true;
  }
  return *this;
}

Command& Command::Values(std::string_view name, std::vector<std::string> values) {
  for (Flag& f : flags_) {
    if (f.name == name) f.values = values;
  }
  return *this;
}

Command& Command::Run(cli::Handler handler) {
  spec_.run = std::move(handler);
  return *this;
}

std::string Command::Name() const {
  // Without a space find gives npos and substr returns the whole text: "search <query>" gives
  // "search", "sync" stays "sync".
  auto space = spec_.use.find(' ');
  return spec_.use.substr(0, space);
}

std::string Command::Path() const {
  // The root ends the recursion. The completion scripts use this text as a command's key, so its
  // form matters beyond messages.
  if (parent_ == nullptr) return Name();
  return parent_->Path() + " " + Name();
}

std::vector<const Command*> Command::SortedChildren() const {
  std::vector<const Command*> out;
  for (const auto& c : children_) {
    if (!c->Hidden()) out.push_back(c.get());
  }
  std::sort(out.begin(), out.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

const Command* Command::FindChild(std::string_view name) const {
  // Hidden children match too, unlike in SortedChildren; of two with the same name, the one added
  // first wins.
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> out;
  // Starts at the parent, so own flags are left out, and climbs, so the nearest ancestor's flags
  // come first. The pointers lead into each ancestor's flags_ and may dangle once a flag is added
  // there.
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->flags_) {
      if (f.persistent) out.push_back(&f);
    }
  }
  return out;
}

const Flag* Command::FindFlag(std::string_view name) const {
  // Own flags are tried first, then the nearest ancestor's, so a command can redefine an inherited
  // name.
  for (const auto& f : flags_) {
    if (f.name == name) return &f;
  }
  for (const Flag* f : InheritedFlags()) {
    if (f->name == name) return f;
  }
  return nullptr;
}

const Flag* Command::FindShorthand(char c) const {
  for (const auto& f : flags_) {
    // The length test comes first, so an empty shorthand is never indexed.
    if (f.shorthand.size() == 1 && f.shorthand[0] == c) return &f;
  }
  for (const Flag* f : InheritedFlags()) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f;
  }
  return nullptr;
}

Status CheckArgs(const Command& cmd, const std::vector<std::string>& args) {
  const ArgRule& r = cmd.Args();
  const int n = static_cast<int>(args.size());
  switch (r.kind) {
    case ArgRule::Kind::Any:
      return {};
    case ArgRule::Kind::None:
      if (n > 0) {
        // The first extra word is reported as an unknown command: "orvo completion bash x" names x
        // and the path "orvo completion bash".
        return Fail(fmt::format("unknown command {} for {}", Quote(args[0]), Quote(cmd.Path())),
                    ErrorKind::Usage);
      }
      return {};
    case ArgRule::Kind::Exactly:
      // ExactArgs sets min and max alike, so comparing min is enough.
      if (n != r.min) {
        return Fail(fmt::format("accepts {} arg(s), received {}", r.min, n), ErrorKind::Usage);
      }
      return {};
    case ArgRule::Kind::AtLeast:
      // MinimumNArgs leaves max at 0, which means no upper limit here, so it is not compared.
      if (n < r.min) {
        return Fail(fmt::format("requires at least {} arg(s), only received {}", r.min, n),
                    ErrorKind::Usage);
      }
      return {};
    case ArgRule::Kind::AtMost:
      if (n > r.max) {
        return Fail(fmt::format("accepts at most {} arg(s), received {}", r.max, n),
                    ErrorKind::Usage);
      }
      return {};
    case ArgRule::Kind::Between:
      if (n < r.min || n > r.max) {
        return Fail(
            fmt::format("accepts between {} and {} arg(s), received {}", r.min, r.max, n),
            ErrorKind::Usage);
      }
      return {};
  }
  // Reached only if kind holds a value outside the enumerators, since every case returns.
  return {};
}

}  // namespace orvo::cli
