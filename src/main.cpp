/*
 * Hands the command line to orvo::cli::Execute, whose result becomes the exit status.
 */
#include "cli/frame.hpp"

int main(int argc, char** argv) { return orvo::cli::Execute(argc, argv); }
