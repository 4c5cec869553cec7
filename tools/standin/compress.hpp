#pragma once
// Content codings the stand-in can answer with, as a platform behind a
// compressing front end would.

#include <optional>
#include <string>
#include <string_view>

namespace orvo::standin {

// Whether the stand-in can write this coding: "gzip", "deflate", "br", "zstd".
bool KnownCoding(std::string_view coding);

// The best coding of those the client accepts (an Accept-Encoding value;
// q=0 refuses one), zstd first, then br, gzip and deflate; "" for none.
std::string BestCoding(std::string_view accept_encoding);

// data in that coding; level 0 is the coding's usual level. nullopt when the
// coding is unknown or the library fails.
std::optional<std::string> Compress(std::string_view data, std::string_view coding, int level);

}  // namespace orvo::standin
