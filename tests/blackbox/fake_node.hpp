#pragma once
// A stand-in for `node` in a directory of its own, for tests that must not
// depend on a real Node.js: it prints its arguments (each in brackets), its
// working directory and NODE_PATH, writes a line to standard error, and
// exits with the status a "// exit N" line of the script names (else 0).

#include <sys/stat.h>

#include <string>

#include "support/run.hpp"

namespace orvo::testing {

class FakeNode {
 public:
  FakeNode() {
    const auto path = bin_.Write("node", R"SH(#!/bin/sh
printf 'node'
for a in "$@"; do printf ' [%s]' "$a"; done
printf '\n'
echo "cwd $(pwd)"
echo "NODE_PATH=$NODE_PATH"
echo "from node" >&2
code=0
while IFS= read -r line; do
  case $line in "// exit "*) code=${line#// exit };; esac
done < "$1"
exit $code
)SH");
    ::chmod(path.c_str(), 0755);
  }
  // PATH with the fake node first, then the system's (for sh, the native
  // tools' programs).
  std::string Path() const { return bin_.path().string() + ":/usr/bin:/bin"; }
  // PATH without any node.
  std::string PathWithoutNode() const { return empty_.path().string() + ":/bin/nonexistent"; }

 private:
  TempDir bin_;
  TempDir empty_;
};

}  // namespace orvo::testing
