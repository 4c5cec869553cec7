// Lockfile reader against lockfile writer: whatever the reader accepts is
// written, read back and written again to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lockfile/lockfile.hpp"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "lockfile_reader: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lockfile = orvo::lockfile::Decode(text);
  if (!lockfile) return 0;
  const std::string written = orvo::lockfile::Encode(*lockfile);
  auto again = orvo::lockfile::Decode(written);
  if (!again) Fail("the written lockfile does not read back", again.error().Message());
  if (orvo::lockfile::Encode(*again) != written) Fail("writing is not stable", written);
  return 0;
}
