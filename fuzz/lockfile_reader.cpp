// Lockfile reader against lockfile writer: whatever the reader accepts is
// written, read back and written again to the same text. A lockfile the
// lifecycle commands accept never names a place outside the directory they
// act in: every path they would remove, check or write stays below it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lifecycle/pinned.hpp"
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

  if (!orvo::lockfile::Validate(*lockfile, "/orvo-fuzz/p/orvo.lock")) return 0;
  for (bool global : {false, true}) {
    const orvo::lifecycle::Scope scope{.Base = "/orvo-fuzz/p",
                                       .LockDir = "/orvo-fuzz/p",
                                       .Global = global,
                                       .Shown = {}};
    for (const auto& pinned : orvo::lifecycle::LocateAll(scope, *lockfile, nullptr)) {
      auto check = [&](const std::string& rel) {
        auto path = orvo::lifecycle::PathOf(scope, rel);
        if (!path) return;
        const std::string p = path->string();
        if (!p.starts_with("/orvo-fuzz/p/") || p.find("/../") != std::string::npos ||
            p.ends_with("/..")) {
          Fail("a pinned place leaves the directory", rel + " -> " + p);
        }
      };
      for (const auto& f : pinned.Files) check(f.Path);
      for (const auto& a : pinned.Aliases) check(a.Path);
      for (const auto& d : pinned.OwnedDirs) check(d + "/x");
    }
  }
  return 0;
}
