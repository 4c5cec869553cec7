#include "cli/frame.hpp"

namespace orvo::cli {
int Execute(int, char**) { return 0; }
}  // namespace orvo::cli
