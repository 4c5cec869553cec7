#include "cli/frame.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "cli/help.hpp"
#include "util/term.hpp"

namespace orvo::cli {

namespace {

struct Parsed {
  const Command* command = nullptr;
  std::vector<std::string> rest;  // flags and positional words, in order
};

// Walks the leading command words, as far as they name sub-commands. Flags met
// on the way stay in `rest`, with their values.
Parsed FindCommand(const Command& root, const std::vector<std::string>& args) {
  Parsed p{&root, {}};
  bool positional_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      p.rest.insert(p.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (a.size() > 1 && a[0] == '-') {
      p.rest.push_back(a);
      const Flag* f = nullptr;
      if (a.starts_with("--")) {
        if (a.find('=') == std::string::npos) f = p.command->FindFlag(std::string_view(a).substr(2));
      } else if (a.size() == 2) {
        f = p.command->FindShorthand(a[1]);
      }
      if (f != nullptr && f->TakesValue() && i + 1 < args.size()) p.rest.push_back(args[++i]);
      continue;
    }
    if (!positional_seen) {
      if (const Command* child = p.command->FindChild(a)) {
        p.command = child;
        continue;
      }
    }
    positional_seen = true;
    p.rest.push_back(a);
  }
  return p;
}

// Parses the leaf command's flags with the command-line library. Values are
// taken as text and converted here, so that every error reads the same.
Status ParseFlags(const Command& cmd, const std::vector<std::string>& rest, bool& help,
                  std::vector<std::string>& positionals) {
  CLI::App app;
  app.set_help_flag();
  app.allow_extras(true);
  app.add_flag("-h,--help", help);

  std::vector<const Flag*> flags;
  for (const auto& f : cmd.LocalFlags()) flags.push_back(&f);
  for (const Flag* f : cmd.InheritedFlags()) flags.push_back(f);

  std::vector<std::string> texts(flags.size());
  auto bools = std::make_unique<bool[]>(flags.size());
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const Flag& f = *flags[i];
    std::string names = f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ",--" + f.name;
    if (f.TakesValue()) {
      app.add_option(names, texts[i]);
    } else {
      // A boolean never takes the next word; "--flag=false" switches it off.
      app.add_flag(names, bools[i]);
    }
  }
  app.add_option("args", positionals);

  std::vector<std::string> reversed(rest.rbegin(), rest.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& e) {
    return Fail(fmt::format("flag needs an argument: {}", e.what()), ErrorKind::Usage);
  } catch (const CLI::ParseError& e) {
    return Fail(e.what(), ErrorKind::Usage);
  }
  for (const std::string& extra : app.remaining()) {
    if (extra.starts_with("--")) {
      return Fail(fmt::format("unknown flag: {}", extra.substr(0, extra.find('='))),
                  ErrorKind::Usage);
    }
    if (extra.size() > 1 && extra[0] == '-') {
      return Fail(fmt::format("unknown shorthand flag: '{}' in {}", extra[1], extra),
                  ErrorKind::Usage);
    }
    positionals.push_back(extra);
  }

  for (std::size_t i = 0; i < flags.size(); ++i) {
    const Flag& f = *flags[i];
    auto* opt = app.get_option_no_throw("--" + f.name);
    if (opt == nullptr || opt->count() == 0) continue;
    const std::string& text = texts[i];
    if (auto* b = std::get_if<bool*>(&f.target)) {
      **b = bools[i];
    } else if (auto* n = std::get_if<int*>(&f.target)) {
      int value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size()) {
        return Fail(fmt::format("invalid argument \"{}\" for \"--{}\" flag: not an integer",
                                text, f.name),
                    ErrorKind::Usage);
      }
      **n = value;
    } else if (auto* s = std::get_if<std::string*>(&f.target)) {
      **s = text;
    }
  }
  return {};
}

Status UnknownCommand(const Command& cmd, const std::string& word) {
  std::string msg = fmt::format("unknown command \"{}\" for \"{}\"", word, cmd.Path());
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
  Parsed p = FindCommand(root, args);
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

  bool help = false;
  std::vector<std::string> positionals;
  if (auto s = ParseFlags(cmd, p.rest, help, positionals); !s) return fail(s.error());

  if (help) {
    Print(out, HelpText(cmd));
    return 0;
  }
  if (!cmd.Runnable()) {
    if (!positionals.empty()) {
      if (auto s = UnknownCommand(cmd, positionals[0]); !s) return fail(s.error());
    }
    Print(out, HelpText(cmd));
    return 0;
  }
  if (auto s = CheckArgs(cmd, positionals); !s) return fail(s.error());

  Invocation inv{cmd, std::move(positionals), out, err};
  if (auto s = cmd.Invoke(inv); !s) return fail(s.error());
  std::fflush(out);
  return 0;
}

}  // namespace orvo::cli
