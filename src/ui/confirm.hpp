#pragma once
// Asking the user a yes-or-no question on the terminal before a change.

#include <cstdio>
#include <string_view>

namespace orvo::ui {

// Writes "<question> [y/N] " on out and reads one line from in: true for
// "y" or "yes" (any case, surrounding blanks ignored); anything else, an
// empty line or the end of the input is No.
bool Confirm(std::FILE* in, std::FILE* out, std::string_view question);

}  // namespace orvo::ui
