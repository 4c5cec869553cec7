/*
 * Picks a content coding from an Accept-Encoding value and compresses whole buffers with zlib,
 * brotli or zstd. BestCoding and KnownCoding deal only in names; Compress maps a name to its
 * library, where level 0 stands for the usual level and a failure gives nullopt. A new coding has
 * to be added to all three, as each has its own list of names.
 */
#include "compress.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>

namespace orvo::standin {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, as std::equal would otherwise read past the end of a shorter b.
  // The casts are needed because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// zlib's gzip (window bits 31) or zlib-wrapped deflate (15), as HTTP's
// "deflate" is.
std::optional<std::string> zlibCompress(std::string_view data, int window_bits, int level) {
  // Zeroing the struct leaves the allocator members null, which makes zlib use its own.
  z_stream z{};
  // As 0 is taken for the default here, zlib's own level 0, which stores without compressing,
  // can't be asked for.
  if (deflateInit2(&z, level == 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED, window_bits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out;
  std::array<char, 1 << 16> buf{};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t left = data.size();
  int rc = Z_OK;
  do {
    // avail_in is only a uInt, so larger data goes in by pieces; deflate moves next_in along
    // itself. Empty data still passes through once, with Z_FINISH, and gives a valid empty stream.
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
    z.avail_in = chunk;
    left -= chunk;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer may mean that more output is waiting, so deflate runs again until
    // it leaves some room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  // Any other code means that the stream was not finished, and a partial result must not be sent.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> brotliCompress(std::string_view data, int level) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  // size goes in as the room available and comes back as the length written, to which the string
  // is then cut.
  if (BrotliEncoderCompress(level == 0 ? BROTLI_DEFAULT_QUALITY : level, BROTLI_DEFAULT_WINDOW,
                            BROTLI_MODE_TEXT, data.size(),
                            reinterpret_cast<const uint8_t*>(data.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data())) == BROTLI_FALSE) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> zstdCompress(std::string_view data, int level) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(),
                                      level == 0 ? ZSTD_CLEVEL_DEFAULT : level);
  // n is either a length or an error code, so it has to be tested before it is used as a size.
  if (ZSTD_isError(n)) return std::nullopt;
  out.resize(n);
  return out;
}

}  // namespace

bool KnownCoding(std::string_view coding) {
  return coding == "gzip" || coding == "deflate" || coding == "br" || coding == "zstd";
}

std::string BestCoding(std::string_view accept_encoding) {
  std::string best;
  int rank = 0;
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? "" : accept_encoding.substr(comma + 1);
    std::string_view name = trim(item.substr(0, item.find(';')));
    if (item.find(';') != std::string_view::npos) {
      std::string_view param = trim(item.substr(item.find(';') + 1));
      // Only these spellings refuse a coding; any other weight is ignored. "gzip;q=0.1,
      // deflate;q=0.9" therefore gives gzip.
      if (param == "q=0" || param == "q=0.0" || param == "q=0.00" || param == "q=0.000") continue;
    }
    static constexpr std::string_view kOrder[] = {"deflate", "gzip", "br", "zstd"};
    for (int i = 0; i < 4; ++i) {
      // The client's order doesn't matter: for "br, gzip", br sets the rank to 3 and gzip with 2
      // can't replace it. Names not in the list, "*" among them, match nothing.
      if (equalsIgnoreCase(name, kOrder[i]) && i + 1 > rank) {
        rank = i + 1;
        best = std::string(kOrder[i]);
      }
    }
  }
  return best;
}

std::optional<std::string> Compress(std::string_view data, std::string_view coding, int level) {
  if (coding == "gzip") return zlibCompress(data, 31, level);
  if (coding == "deflate") return zlibCompress(data, 15, level);
  if (coding == "br") return brotliCompress(data, level);
  if (coding == "zstd") return zstdCompress(data, level);
  return std::nullopt;
}

}  // namespace orvo::standin
