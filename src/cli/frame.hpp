#pragma once

namespace orvo::cli {

// Runs the command tree with the process arguments; returns the exit status.
int Execute(int argc, char** argv);

}  // namespace orvo::cli
