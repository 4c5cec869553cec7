#pragma once
// The command tree: each command's texts, positional-argument rule, flags
// and handler. Help, usage and shell completion are all generated from it.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::cli {

// Positional-argument rules, checked before a handler runs.
struct ArgRule {
  enum class Kind { Any, None, Exactly, AtLeast, AtMost, Between };
  Kind kind = Kind::Any;
  int min = 0;
  int max = 0;
};
inline ArgRule AnyArgs() { return {}; }
inline ArgRule NoArgs() { return {ArgRule::Kind::None, 0, 0}; }
inline ArgRule ExactArgs(int n) { return {ArgRule::Kind::Exactly, n, n}; }
inline ArgRule MinimumNArgs(int n) { return {ArgRule::Kind::AtLeast, n, 0}; }
inline ArgRule MaximumNArgs(int n) { return {ArgRule::Kind::AtMost, 0, n}; }
inline ArgRule RangeArgs(int min, int max) { return {ArgRule::Kind::Between, min, max}; }

class Command;

// What a handler receives: its positional arguments and the output streams.
struct Invocation {
  const Command& command;
  std::vector<std::string> args;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

using Handler = std::function<Status(Invocation&)>;

// A flag bound to a value owned by its command.
struct Flag {
  std::string name;       // long name, without dashes
  std::string shorthand;  // one letter, or empty
  std::string help;
  std::variant<bool*, std::int64_t*, std::string*, std::vector<std::string>*> target;
  std::string defaultText;  // the default as help shows it
  bool persistent = false;   // also offered by every sub-command
  bool required = false;     // the command does not run unless the flag is given
  // The words shell completion offers as the flag's value (none: any text).
  std::vector<std::string> values;

  bool TakesValue() const { return !std::holds_alternative<bool*>(target); }
  // "string" (also a repeatable flag), "int" or "" (booleans).
  std::string_view TypeName() const;
  // True when the default is the type's zero value (help then shows none).
  bool DefaultIsZero() const;
};

struct CommandSpec {
  std::string use;         // "search <query>": the name, then an argument synopsis
  std::string shortHelp;  // one line for command lists
  std::string longHelp;   // shown at the top of the command's help
  ArgRule args = AnyArgs();
  Handler run;             // empty for groups
  bool hidden = false;
  // Every word after the first positional argument is positional too, flags
  // included (for commands that pass their arguments on to another program).
  bool flagsBeforeArgsOnly = false;
};

class Command {
 public:
  explicit Command(CommandSpec spec, Command* parent = nullptr);

  // Adds a sub-command and returns it.
  Command& Add(CommandSpec spec);

  // Flags. The default is written into the target now, so a handler always
  // reads either the default or the user's value.
  Command& BoolFlag(std::string name, std::string shorthand, bool* target, bool def,
                    std::string help, bool persistent = false);
  Command& IntFlag(std::string name, std::string shorthand, std::int64_t* target,
                   std::int64_t def, std::string help, bool persistent = false);
  Command& StringFlag(std::string name, std::string shorthand, std::string* target,
                      std::string def, std::string help, bool persistent = false);
  // A flag that may be given more than once, each value added in order; the
  // first value given replaces the default. Help shows it as a string flag
  // whose default is the values joined by ",".
  Command& StringsFlag(std::string name, std::string shorthand, std::vector<std::string>* target,
                       std::vector<std::string> def, std::string help, bool persistent = false);
  // Marks an own flag as one that must be given (the frame checks it after
  // the argument rule, before the handler).
  Command& Required(std::string_view name);
  // The words shell completion offers for an own flag's value ("cursor",
  // "claude", ...). Only completion reads them: the handler checks values.
  Command& Values(std::string_view name, std::vector<std::string> values);
  // Sets or replaces the handler (for families that build their options first).
  Command& Run(Handler handler);

  const std::string& Use() const { return spec_.use; }
  const std::string& Short() const { return spec_.shortHelp; }
  const std::string& Long() const { return spec_.longHelp; }
  const ArgRule& Args() const { return spec_.args; }
  Status Invoke(Invocation& inv) const { return spec_.run(inv); }
  bool Runnable() const { return static_cast<bool>(spec_.run); }
  bool Hidden() const { return spec_.hidden; }
  bool FlagsBeforeArgsOnly() const { return spec_.flagsBeforeArgsOnly; }

  // The first word of Use.
  std::string Name() const;
  // "orvo catalog sync".
  std::string Path() const;
  const Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  // Visible children sorted by name.
  std::vector<const Command*> SortedChildren() const;
  const Command* FindChild(std::string_view name) const;

  // Own flags, in definition order.
  const std::vector<Flag>& LocalFlags() const { return flags_; }
  // Persistent flags of the ancestors.
  std::vector<const Flag*> InheritedFlags() const;
  // A flag usable on this command (own or inherited) by long name / shorthand.
  const Flag* FindFlag(std::string_view name) const;
  const Flag* FindShorthand(char c) const;

 private:
  Command& addFlag(Flag flag);

  CommandSpec spec_;
  Command* parent_;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<Flag> flags_;
};

// Checks a positional-argument count against a rule; the error carries the
// rule's message.
Status CheckArgs(const Command& cmd, const std::vector<std::string>& args);

}  // namespace orvo::cli
