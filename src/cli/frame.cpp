#include "cli/frame.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>

#include <fmt/format.h>

#include "cli/help.hpp"
#include "util/quote.hpp"
#include "util/term.hpp"

namespace orvo::cli {

namespace {

// A flag as written on the command line. The walk decides which words belong
// to it; what it means is read from the command the walk ends on.
struct WrittenFlag {
  enum class Form { Long, Short, BadSyntax };
  Form form;
  std::string name;                  // the long name, or the shorthand letter
  std::string word;                  // the word it stands in, for messages
  std::optional<std::string> value;  // none: written alone, or no word was left for it
};
using Form = WrittenFlag::Form;

struct Parsed {
  const Command* command = nullptr;
  std::vector<WrittenFlag> flags;       // in the order written
  std::vector<std::string> positionals;
};

bool Names(const Flag& f, Form form, std::string_view name) {
  return form == Form::Long ? f.name == name : f.shorthand == name;
}

// The flag a name stands for on cmd: its own, an inherited one, or help.
const Flag* Find(const Command& cmd, Form form, std::string_view name, const Flag& help) {
  const Flag* f = nullptr;
  if (form == Form::Long) {
    f = cmd.FindFlag(name);
  } else if (name.size() == 1) {
    f = cmd.FindShorthand(name[0]);
  }
  if (f == nullptr && Names(help, form, name)) f = &help;
  return f;
}

// The first flag of that name on a command below cmd.
const Flag* FindBelow(const Command& cmd, Form form, std::string_view name) {
  for (const auto& child : cmd.Children()) {
    for (const Flag& f : child->LocalFlags()) {
      if (Names(f, form, name)) return &f;
    }
    if (const Flag* f = FindBelow(*child, form, name)) return f;
  }
  return nullptr;
}

// One walk over the words. The leading words that name sub-commands choose
// the command; flags may stand anywhere, before, between or after those words
// and the positional arguments, until "--", after which every word is
// positional (on a command that takes flags only before its arguments, so
// does every word after its first positional one). A flag that takes a value takes the rest of its word after "="
// (or, for a shorthand, after its letter), else the next word whatever it is;
// a boolean takes only a value written into its own word.
Parsed Walk(const Command& root, const std::vector<std::string>& args, const Flag& help) {
  Parsed p{&root, {}, {}};
  bool command_words = true;  // words naming sub-commands may still follow
  // Whether the walk takes the next word as a value is decided by the flag
  // known at this point; while command words may follow, a flag of a command
  // further down counts too ("orvo --limit 5 search x").
  auto takes_value = [&](Form form, std::string_view name) {
    const Flag* f = Find(*p.command, form, name, help);
    if (f == nullptr && command_words) f = FindBelow(*p.command, form, name);
    if (f == nullptr) return std::optional<bool>();
    return std::optional<bool>(f->TakesValue());
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    auto next_word = [&]() -> std::optional<std::string> {
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };

    if (word == "--") {
      p.positionals.insert(p.positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                           args.end());
      break;
    }
    if (word.size() < 2 || word[0] != '-') {
      if (command_words) {
        if (const Command* child = p.command->FindChild(word)) {
          p.command = child;
          continue;
        }
        command_words = false;
      }
      p.positionals.push_back(word);
      if (p.command->FlagsBeforeArgsOnly()) {
        p.positionals.insert(p.positionals.end(),
                             args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
        break;
      }
      continue;
    }

    if (word[1] == '-') {
      std::string_view body = std::string_view(word).substr(2);
      const auto eq = body.find('=');
      WrittenFlag flag{Form::Long, std::string(body.substr(0, eq)), word, std::nullopt};
      if (flag.name.empty() || flag.name[0] == '-') {
        flag.form = Form::BadSyntax;
      } else if (eq != std::string_view::npos) {
        flag.value = std::string(body.substr(eq + 1));
      } else if (takes_value(Form::Long, flag.name).value_or(false)) {
        flag.value = next_word();
      }
      p.flags.push_back(std::move(flag));
      continue;
    }

    // Shorthands: "-n v", "-n=v", "-nv", and booleans together ("-ab").
    std::string_view rest = std::string_view(word).substr(1);
    while (!rest.empty()) {
      WrittenFlag flag{Form::Short, std::string(1, rest[0]), word, std::nullopt};
      const auto takes = takes_value(Form::Short, flag.name);
      rest.remove_prefix(1);
      if (rest.starts_with('=')) {
        flag.value = std::string(rest.substr(1));
        rest = {};
      } else if (takes.value_or(false)) {
        flag.value = rest.empty() ? next_word() : std::string(rest);
        rest = {};
      } else if (!takes) {
        rest = {};  // unknown: what follows its letter cannot be read
      }
      p.flags.push_back(std::move(flag));
    }
  }
  return p;
}

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// A decimal integer with an optional sign; the error says why not.
std::expected<std::int64_t, std::string_view> ParseInt(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::unexpected("not an integer");
  }
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ptr != end || ec == std::errc::invalid_argument) return std::unexpected("not an integer");
  if (ec == std::errc::result_out_of_range) return std::unexpected("value out of range");
  return value;
}

// Writes a flag's value into its command's option value.
// A repeatable flag's first value replaces its default; `given` holds the
// repeatable flags that have had a value in this run.
Status Set(const Flag& f, const std::string& text, std::vector<const Flag*>& given) {
  auto invalid = [&](std::string_view why) -> Status {
    return Fail(fmt::format("invalid argument {} for {} flag: {}", Quote(text),
                            Quote("--" + f.name), why),
                ErrorKind::Usage);
  };
  if (auto* b = std::get_if<bool*>(&f.target)) {
    auto value = ParseBool(text);
    if (!value) return invalid("not a boolean");
    **b = *value;
  } else if (auto* n = std::get_if<std::int64_t*>(&f.target)) {
    auto value = ParseInt(text);
    if (!value) return invalid(value.error());
    **n = *value;
  } else if (auto* s = std::get_if<std::string*>(&f.target)) {
    **s = text;
  } else if (auto* list = std::get_if<std::vector<std::string>*>(&f.target)) {
    if (std::find(given.begin(), given.end(), &f) == given.end()) {
      (*list)->clear();
      given.push_back(&f);
    }
    (*list)->push_back(text);
  }
  return {};
}

// Gives every written flag its value on cmd, in order, so the last of a
// repeated flag wins.
Status ApplyFlags(const Command& cmd, const std::vector<WrittenFlag>& flags, const Flag& help) {
  std::vector<const Flag*> given;
  for (const WrittenFlag& w : flags) {
    if (w.form == Form::BadSyntax) {
      return Fail(fmt::format("bad flag syntax: {}", w.word), ErrorKind::Usage);
    }
    const bool long_form = w.form == Form::Long;
    const Flag* f = Find(cmd, w.form, w.name, help);
    if (f == nullptr) {
      return Fail(long_form ? fmt::format("unknown flag: --{}", w.name)
                            : fmt::format("unknown shorthand flag: '{}' in {}", w.name, w.word),
                  ErrorKind::Usage);
    }
    if (!w.value && f->TakesValue()) {
      return Fail(long_form ? fmt::format("flag needs an argument: --{}", w.name)
                            : fmt::format("flag needs an argument: '{}' in {}", w.name, w.word),
                  ErrorKind::Usage);
    }
    if (auto s = Set(*f, w.value.value_or("true"), given); !s) return s;
  }
  return {};
}

// The required flags of cmd that no written flag gave, as one error.
Status CheckRequired(const Command& cmd, const std::vector<WrittenFlag>& flags, const Flag& help) {
  std::string missing;
  for (const Flag& f : cmd.LocalFlags()) {
    if (!f.required) continue;
    bool given = false;
    for (const WrittenFlag& w : flags) given = given || Find(cmd, w.form, w.name, help) == &f;
    if (!given) missing += (missing.empty() ? "" : ", ") + Quote(f.name);
  }
  if (missing.empty()) return {};
  return Fail(fmt::format("required flag(s) {} not set", missing), ErrorKind::Usage);
}

Status UnknownCommand(const Command& cmd, const std::string& word) {
  std::string msg = fmt::format("unknown command {} for {}", Quote(word), Quote(cmd.Path()));
  auto suggestions = Suggestions(cmd, word);
  if (!suggestions.empty()) {
    msg += "\n\nDid you mean this?\n";
    for (const auto& s : suggestions) msg += fmt::format("\t{}\n", s);
  }
  return Fail(msg, ErrorKind::Usage);
}

void Print(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

}  // namespace

int Execute(Command& root, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // -h/--help on every command that does not use those names itself.
  bool help = false;
  const Flag help_flag{"help", "h", "", &help, "false", false};
  Parsed p = Walk(root, args, help_flag);
  const Command& cmd = *p.command;

  auto fail = [&](const Error& e) {
    std::fflush(out);
    // Messages may quote what a server answered: no control sequence of
    // theirs, and no secret of the user's they echo, reaches the terminal.
    Print(err, fmt::format("Error: {}\n", term::Sanitize(e.Message())));
    Print(err, UsageText(cmd));
    std::fflush(err);
    return 1;
  };

  if (auto s = ApplyFlags(cmd, p.flags, help_flag); !s) return fail(s.error());
  if (!cmd.Runnable() && !p.positionals.empty()) {
    if (auto s = UnknownCommand(cmd, p.positionals[0]); !s) return fail(s.error());
  }
  if (help || !cmd.Runnable()) {
    Print(out, HelpText(cmd));
    return 0;
  }
  if (auto s = CheckArgs(cmd, p.positionals); !s) return fail(s.error());
  if (auto s = CheckRequired(cmd, p.flags, help_flag); !s) return fail(s.error());

  Invocation inv{cmd, std::move(p.positionals), out, err};
  if (auto s = cmd.Invoke(inv); !s) {
    // A handler that must end the program with another program's status:
    // what was written so far goes out, nothing is added.
    if (const ExitRequest* exit = s.error().AsExit()) {
      std::fflush(out);
      std::fflush(err);
      return exit->Status;
    }
    return fail(s.error());
  }
  std::fflush(out);
  return 0;
}

}  // namespace orvo::cli
