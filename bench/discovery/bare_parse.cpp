// The floor for loading a catalog: read the file and parse it with simdjson's
// DOM parser (as the catalog loader does), counting the agents, and nothing
// else. Compared against `orvo list --type agent` on the same file.
//
// usage: orvo_bench_bare_parse CATALOG.json
#include <simdjson.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CATALOG.json\n", argv[0]);
    return 2;
  }
  simdjson::padded_string text;
  if (simdjson::padded_string::load(argv[1]).get(text) != simdjson::SUCCESS) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text).get(root) != simdjson::SUCCESS) {
    std::fprintf(stderr, "invalid JSON\n");
    return 1;
  }
  simdjson::dom::array agents;
  std::size_t count = 0;
  if (root["agents"].get_array().get(agents) == simdjson::SUCCESS) count = agents.size();
  std::printf("%zu agents\n", count);
  return 0;
}
