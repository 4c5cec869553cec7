/*
 * Turns a command tree into completion scripts for bash, zsh and fish, and adds the sub-commands
 * that print them. Small helpers walk the tree and render its commands, flags and flag values as
 * shell words and case arms keyed by a command's path; each generator pastes these into a script
 * template. The scripts hold the result as fixed text: as the user types, they follow the words to
 * a command path and look up what to offer, without running the program. A change to the tree
 * therefore shows only once the script is generated again.
 */
#include "cli/completion.hpp"

#include <fmt/format.h>

namespace orvo::cli {

namespace {

// Visits every command of the tree, parents before children.
template <typename F>
void Walk(const Command& cmd, F&& fn) {
  fn(cmd);
  // SortedChildren leaves out hidden commands, so everything below a hidden command is left out as
  // well, even visible sub-commands. The order by name keeps the generated text the same whatever
  // order commands were added in.
  for (const Command* c : cmd.SortedChildren()) Walk(*c, fn);
}

std::string FlagWords(const Command& cmd) {
  // Help is spelled out here because the loops below see only declared flags. A command with one
  // flag "limit", shorthand "n", gives "--help -h --limit -n".
  std::string words = "--help -h";
  auto add = [&](const Flag& f) {
    words += " --" + f.name;
    if (!f.shorthand.empty()) words += " -" + f.shorthand;
  };
  for (const auto& f : cmd.LocalFlags()) add(f);
  for (const Flag* f : cmd.InheritedFlags()) add(*f);
  return words;
}

std::string ChildWords(const Command& cmd) {
  std::string words;
  for (const Command* c : cmd.SortedChildren()) {
    // The space goes between names only; a command without visible children gives an empty string,
    // which the bash arm then echoes as an empty line.
    if (!words.empty()) words += ' ';
    words += c->Name();
  }
  return words;
}

// Flags that take a value, so the walk over typed words can skip the value.
std::string ValueFlagPattern(const Command& root) {
  // Own flags are enough here: an inherited flag is an own flag of the ancestor that declares it,
  // and the walk from the root visits that ancestor too.
  std::string pattern;
  Walk(root, [&](const Command& c) {
    for (const auto& f : c.LocalFlags()) {
      // A boolean flag takes no further word. Listed here, it would make the scripts skip the next
      // word, which may be the name of a sub-command.
      if (!f.TakesValue()) continue;
      std::string alt = "--" + f.name;
      if (!f.shorthand.empty()) alt += "|-" + f.shorthand;
      if (pattern.find(alt) == std::string::npos) pattern += (pattern.empty() ? "" : "|") + alt;
    }
  });
  // The pattern stands before ")" in a case arm, and an empty one would be a syntax error in bash
  // and zsh. This word fills the place when no flag takes a value.
  return pattern.empty() ? "--orvo-no-value-flags" : pattern;
}

// The flags of a command, own and inherited.
std::vector<const Flag*> AllFlags(const Command& cmd) {
  std::vector<const Flag*> out;
  for (const auto& f : cmd.LocalFlags()) out.push_back(&f);
  for (const Flag* f : cmd.InheritedFlags()) out.push_back(f);
  return out;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  // The shells split the result at spaces again, so a value must not contain a space: it would be
  // offered as two words.
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Single quotes for shell words.
std::string Quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes in a POSIX shell, so the quote is closed, an
    // escaped one added and the quote reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Shell case arms "'<path>|--flag'|'<path>|-f') echo '<values>' ;;" for every
// flag that offers values, for the helper that answers a flag's value words.
std::string ValueCases(const Command& root) {
  std::string cases;
  Walk(root, [&](const Command& c) {
    // Inherited flags get an arm under every command that can use them, because the scripts look
    // up the exact path and flag and do not climb to the parent.
    for (const Flag* f : AllFlags(c)) {
      if (f->values.empty()) continue;
      // The bar inside the quotes is plain text, matched against "$1|$2"; the one added between
      // two quoted words below separates alternatives of the arm.
      std::string pattern = Quote(c.Path() + "|--" + f->name);
      if (!f->shorthand.empty()) pattern += "|" + Quote(c.Path() + "|-" + f->shorthand);
      cases += fmt::format("    {}) echo {} ;;\n", pattern, Quote(JoinWords(f->values)));
    }
  });
  return cases;
}

}  // namespace

std::string BashCompletion(const Command& root) {
  std::string name = root.Name();
  std::string children_cases, flag_cases;
  // Both lists get one arm per command, with the full path as pattern, so two sub-commands of the
  // same name under different parents stay apart. Each arm ends with its own newline, which is why
  // the template puts esac right after the placeholder.
  Walk(root, [&](const Command& c) {
    children_cases += fmt::format("    {}) echo {} ;;\n", Quote(c.Path()), Quote(ChildWords(c)));
    flag_cases += fmt::format("    {}) echo {} ;;\n", Quote(c.Path()), Quote(FlagWords(c)));
  });
  // Doubled braces in the template come out as single ones; {name} and the like are filled from
  // the arguments at the end. The script starts with the root's path and extends it by each word
  // that is a child, so "orvo catalog s" looks up "s" under "orvo catalog"; the first other word
  // ends the path. Bash may split "--flag=value" at "=", hence the looks one and two words back.
  // With no match, "-o default" falls back to file names.
  return fmt::format(R"SH(# bash completion for {name}
# Load it with: source <({name} completion bash)

__{name}_children() {{
  case "$1" in
{children}  esac
}}

__{name}_flags() {{
  case "$1" in
{flags}  esac
}}

__{name}_values() {{
  case "$1|$2" in
{values}  esac
}}

__{name}_complete() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}"
  local path="{name}" word i skip=0 flag="" values
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${{COMP_WORDS[i]}}"
    if ((skip)); then skip=0; continue; fi
    case "$word" in
      {value_flags}) skip=1; continue ;;
      -*) continue ;;
    esac
    if [[ " $(__{name}_children "$path") " == *" $word "* ]]; then
      path="$path $word"
    else
      break
    fi
  done
  # The value of a flag that offers words: "--flag value", "--flag=value"
  # (one word, or three when "=" breaks words).
  if [[ "$cur" == --*=* ]]; then
    values="$(__{name}_values "$path" "${{cur%%=*}}")"
    if [[ -n "$values" ]]; then
      COMPREPLY=($(compgen -P "${{cur%%=*}}=" -W "$values" -- "${{cur#*=}}"))
      return
    fi
  fi
  if [[ "$cur" == "=" ]]; then
    flag="${{COMP_WORDS[COMP_CWORD-1]}}"; cur=""
  elif ((COMP_CWORD >= 2)) && [[ "${{COMP_WORDS[COMP_CWORD-1]}}" == "=" ]]; then
    flag="${{COMP_WORDS[COMP_CWORD-2]}}"
  elif ((COMP_CWORD >= 1)); then
    flag="${{COMP_WORDS[COMP_CWORD-1]}}"
  fi
  values="$(__{name}_values "$path" "$flag")"
  if [[ -n "$values" ]]; then
    COMPREPLY=($(compgen -W "$values" -- "$cur"))
  elif [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$(__{name}_flags "$path")" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$(__{name}_children "$path")" -- "$cur"))
  fi
}}

complete -o default -F __{name}_complete {name}
)SH",
                     fmt::arg("name", name), fmt::arg("children", children_cases),
                     fmt::arg("flags", flag_cases), fmt::arg("values", ValueCases(root)),
                     fmt::arg("value_flags", ValueFlagPattern(root)));
}

std::string ZshCompletion(const Command& root) {
  std::string name = root.Name();
  std::string cases;
  Walk(root, [&](const Command& c) {
    std::string entries;
    for (const Command* child : c.SortedChildren()) {
      std::string desc = child->Short();
      for (auto& ch : desc) {
        // _describe takes "name:description" entries, so a colon in the description is turned into
        // a space to keep the one after the name as the only separator.
        if (ch == ':') ch = ' ';
      }
      entries += " " + Quote(child->Name() + ":" + desc);
    }
    // cmds gets quoted entries, while the flag words go into the array unquoted, so that each
    // becomes an element of its own.
    cases += fmt::format("    {}) cmds=({}); flags=({}) ;;\n", Quote(c.Path()), entries,
                         FlagWords(c));
  });
  // The block at the end serves both ways of loading: autoloaded, the file runs as the body of the
  // completion function and must complete at once; sourced, it only registers the function with
  // compdef. Zsh does not split unquoted expansions, so the value lists are split with the "="
  // flag.
  return fmt::format(R"SH(#compdef {name}
# zsh completion for {name}
# Load it with: source <({name} completion zsh)

_{name}() {{
  local path="{name}" word i skip=0
  local -a cmds flags
  for ((i = 2; i < CURRENT; i++)); do
    word="${{words[i]}}"
    if ((skip)); then skip=0; continue; fi
    case "$word" in
      {value_flags}) skip=1; continue ;;
      -*) continue ;;
    esac
    __{name}_lists "$path"
    if (( ${{cmds[(I)${{word}}:*]}} )); then path="$path $word"; else break; fi
  done
  __{name}_lists "$path"
  local -a values
  if [[ "${{words[CURRENT]}}" == --*=* ]]; then
    values=(${{=$(__{name}_values "$path" "${{words[CURRENT]%%=*}}")}})
    if (( ${{#values}} )); then
      compset -P '*='
      compadd -- $values
      return
    fi
  fi
  values=(${{=$(__{name}_values "$path" "${{words[CURRENT-1]}}")}})
  if (( ${{#values}} )); then
    compadd -- $values
  elif [[ "${{words[CURRENT]}}" == -* ]]; then
    compadd -- $flags
  else
    _describe -t commands '{name} command' cmds
  fi
}}

__{name}_lists() {{
  cmds=(); flags=()
  case "$1" in
{cases}  esac
}}

__{name}_values() {{
  case "$1|$2" in
{values}  esac
}}

if [[ "${{funcstack[1]}}" == "_{name}" ]]; then
  _{name} "$@"
else
  compdef _{name} {name}
fi
)SH",
                     fmt::arg("name", name), fmt::arg("cases", cases),
                     fmt::arg("values", ValueCases(root)),
                     fmt::arg("value_flags", ValueFlagPattern(root)));
}

std::string FishCompletion(const Command& root) {
  std::string name = root.Name();
  // The function below reads the list of known paths when it is called, not when it is defined, so
  // that list can be set further down in the script.
  std::string out = fmt::format(R"SH(# fish completion for {name}
# Load it with: {name} completion fish | source

function __{name}_path
  set -l path {name}
  set -l skip 0
  for word in (commandline -opc)[2..-1]
    if test $skip -eq 1
      set skip 0
      continue
    end
    switch $word
      case {value_flags}
        set skip 1
        continue
      case '-*'
        continue
    end
    set -l next "$path $word"
    if contains -- "$next" $__{name}_commands
      set path $next
    else
      break
    end
  end
  echo $path
end

)SH",
                                fmt::arg("name", name),
                                fmt::arg("value_flags", [&] {
                                  // Fish's case takes separate words, not alternatives joined by
                                  // bars, so the shared pattern is taken apart and each piece
                                  // quoted.
                                  std::string p = ValueFlagPattern(root);
                                  std::string out_words;
                                  std::size_t start = 0;
                                  // For "--limit|-n" (10 characters) the first bar is at 7, giving
                                  // "--limit" and start 8; then no bar is found, bar becomes 10,
                                  // the piece is "-n" and start 11 ends the loop.
                                  while (start <= p.size()) {
                                    auto bar = p.find('|', start);
                                    if (bar == std::string::npos) bar = p.size();
                                    out_words += (out_words.empty() ? "" : " ") +
                                                 Quote(p.substr(start, bar - start));
                                    start = bar + 1;
                                  }
                                  return out_words;
                                }()));
  std::string all;
  // Each path is quoted to stay one list element, spaces included, as the script tests whole paths
  // for membership. The leading space also separates the first path from the variable's name in
  // the line below.
  Walk(root, [&](const Command& c) { all += " " + Quote(c.Path()); });
  out += fmt::format("set -g __{}_commands{}\n", name, all);
  // Turns off file names for the command as a whole; the rules that follow add what is offered
  // instead.
  out += fmt::format("complete -c {} -f\n", name);
  Walk(root, [&](const Command& c) {
    // The path is quoted inside the condition, and the condition is quoted again where it is used,
    // since fish receives it as one argument and evaluates it later.
    std::string cond = fmt::format("test (__{}_path) = {}", name, Quote(c.Path()));
    for (const Command* child : c.SortedChildren()) {
      out += fmt::format("complete -c {} -n {} -a {} -d {}\n", name, Quote(cond),
                         Quote(child->Name()), Quote(child->Short()));
    }
    auto flag_line = [&](const Flag& f) {
      std::string line = fmt::format("complete -c {} -n {} -l {}", name, Quote(cond), f.name);
      if (!f.shorthand.empty()) line += " -s " + f.shorthand;
      // -x means that a value is required and file names are not offered, so only the listed words
      // appear; -r below merely says that a value follows.
      if (!f.values.empty()) {
        line += " -x -a " + Quote(JoinWords(f.values));
      } else if (f.TakesValue()) {
        line += " -r";
      }
      line += " -d " + Quote(f.help) + "\n";
      return line;
    };
    for (const auto& f : c.LocalFlags()) out += flag_line(f);
    // Inherited flags are repeated for each command, because the condition holds for one exact
    // path only.
    for (const Flag* f : c.InheritedFlags()) out += flag_line(*f);
  });
  return out;
}

void AddCompletionCommand(Command& root) {
  // The handlers below keep this pointer, so root must outlive them and stay at its address. They
  // generate the script when run, so commands added after this call are included.
  const Command* root_ptr = &root;
  std::string name = root.Name();
  // The reference stays good while root gains more commands, as children are held by pointer. The
  // group has no handler of its own.
  auto& group = root.Add({
      .use = "completion",
      .shortHelp = "Generate the autocompletion script for the specified shell",
      .longHelp = fmt::format(
          "Generate the autocompletion script for {0} for the specified shell.\n"
          "See each sub-command's help for details on how to use the generated script.",
          name),
  });
  struct Shell {
    const char* name;
    std::string (*generate)(const Command&);
    const char* how;
  };
  static constexpr Shell kShells[] = {
      {"bash", &BashCompletion, "source <({0} completion bash)"},
      {"zsh", &ZshCompletion, "source <({0} completion zsh)"},
      {"fish", &FishCompletion, "{0} completion fish | source"},
  };
  for (const Shell& shell : kShells) {
    // The help text is joined at run time, so fmt::runtime is needed in place of a compile-time
    // format string. The numbered fields let both parts share the arguments: {0} in the table is
    // the program's name, {1} the shell, so bash shows "source <(orvo completion bash)".
    group.Add({
        .use = shell.name,
        .shortHelp = fmt::format("Generate the autocompletion script for {}", shell.name),
        .longHelp = fmt::format(
            fmt::runtime("Generate the autocompletion script for the {1} shell.\n\n"
                         "To load completions in your current shell session:\n\n"
                         "  " + std::string(shell.how)),
            name, shell.name),
        .args = NoArgs(),
        .run =
            [root_ptr, generate = shell.generate](Invocation& inv) -> Status {
              // The generator gets the root, not the sub-command being run, so the script covers
              // the whole tree, these completion commands included.
              std::string script = generate(*root_ptr);
              std::fwrite(script.data(), 1, script.size(), inv.out);
              return {};
            },
    });
  }
}

}  // namespace orvo::cli
