// orvo_bench_scan PROJECT [claude|cursor]: runs the resource scanner of
// `repo push` once over PROJECT's editor tree and prints how many resources
// it found, so that hyperfine can set the walk against `find`.
#include <fmt/core.h>

#include <cstdio>

#include "repo/resource_loader.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: orvo_bench_scan PROJECT [claude|cursor]\n");
    return 2;
  }
  auto found = orvo::repo::NewResourceLoader()->LoadResources(argv[1], argc > 2 ? argv[2] : "claude");
  if (!found) {
    fmt::print(stderr, "{}\n", found.error().Message());
    return 1;
  }
  fmt::print("{}\n", found->size());
  return 0;
}
