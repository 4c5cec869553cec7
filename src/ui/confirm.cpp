#include "ui/confirm.hpp"

#include <fmt/format.h>

#include <string>

#include "util/text.hpp"

namespace orvo::ui {

bool Confirm(std::FILE* in, std::FILE* out, std::string_view question) {
  fmt::print(out, "{} [y/N] ", question);
  std::fflush(out);
  std::string line;
  int c = std::fgetc(in);
  for (; c != EOF && c != '\n'; c = std::fgetc(in)) {
    // A long answer is no answer: only the first bytes are looked at.
    if (line.size() < 16) line.push_back(static_cast<char>(c));
  }
  // The input ended on the prompt's line: what follows starts a line of its own.
  if (c == EOF) {
    std::fputc('\n', out);
    std::fflush(out);
  }
  const std::string answer = text::ToLower(text::TrimSpace(line));
  return answer == "y" || answer == "yes";
}

}  // namespace orvo::ui
