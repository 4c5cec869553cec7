#include <string>
#include <vector>

#include "cli/frame.hpp"
#include "commands/root.hpp"

int main(int argc, char** argv) {
  auto root = orvo::commands::NewRootCommand();
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvo::cli::Execute(*root, args);
}
