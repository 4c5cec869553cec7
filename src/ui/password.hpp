#pragma once
// Reading a secret typed at the terminal without showing it.

#include <string>

#include "errors/errors.hpp"

namespace orvo::ui {

// Reads one line from the terminal on `fd` with echo off, without its line
// break. The terminal's settings are restored on every path: on return, and
// when SIGINT, SIGQUIT, SIGTERM or SIGHUP arrives during the read (the
// settings are put back, then the signal takes its usual course). Fails when
// `fd` is not a terminal, with "EOF" when the input ends before anything
// was typed, and when the line fills the terminal's line limit (4095 bytes),
// beyond which the terminal drops what is typed. A signal that ends the read
// also ends the prompt's line.
Result<std::string> ReadPassword(int fd);

}  // namespace orvo::ui
