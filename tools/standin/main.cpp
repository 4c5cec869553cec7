// orvo-standin: serves the stand-in platform and GitHub on 127.0.0.1 until
// SIGINT or SIGTERM.
//
//   orvo-standin --data DIR [--port N] [--api-key KEY] [--catalog FILE]
//                [--compress auto|gzip|deflate|br|zstd] [--compress-level N]
//                [--no-validators] [--log] [--delay-ms N]
//
// --delay-ms holds every request N milliseconds before answering it, as a
// distant server's round trip would (for benchmarks).
//
// Once listening it prints one line, "listening on http://127.0.0.1:PORT".

#include <fmt/core.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "standin.hpp"
#include "test_server.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: orvo-standin --data DIR [--port N] [--api-key KEY] [--catalog FILE]\n"
    "                    [--compress auto|gzip|deflate|br|zstd] [--compress-level N]\n"
    "                    [--no-validators] [--log] [--delay-ms N]\n";

int usageError(std::string_view message) {
  fmt::print(stderr, "orvo-standin: {}\n{}", message, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  orvo::standin::Options options;
  int port = 0;
  int delayMs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (arg == "--no-validators") {
      options.Validators = false;
      continue;
    }
    if (arg == "--log") {
      options.LogCatalog = true;
      continue;
    }
    if (arg != "--data" && arg != "--port" && arg != "--api-key" && arg != "--catalog" &&
        arg != "--compress" && arg != "--compress-level" && arg != "--delay-ms") {
      return usageError(fmt::format("unknown argument: {}", arg));
    }
    if (i + 1 >= argc) return usageError(fmt::format("{} needs a value", arg));
    std::string value = argv[++i];
    if (arg == "--data") {
      options.DataDir = value;
    } else if (arg == "--api-key") {
      options.ApiKey = value;
    } else if (arg == "--catalog") {
      options.CatalogFile = value;
    } else if (arg == "--compress") {
      options.Compression = value;
    } else if (arg == "--compress-level") {
      try {
        size_t used = 0;
        options.CompressionLevel = std::stoi(value, &used);
        if (used != value.size()) throw std::invalid_argument(value);
      } catch (const std::exception&) {
        return usageError(fmt::format("invalid level: {}", value));
      }
    } else if (arg == "--delay-ms") {
      try {
        size_t used = 0;
        delayMs = std::stoi(value, &used);
        if (used != value.size() || delayMs < 0 || delayMs > 60000) throw std::out_of_range(value);
      } catch (const std::exception&) {
        return usageError(fmt::format("invalid delay: {}", value));
      }
    } else {
      try {
        size_t used = 0;
        port = std::stoi(value, &used);
        if (used != value.size() || port < 0 || port > 65535) throw std::out_of_range(value);
      } catch (const std::exception&) {
        return usageError(fmt::format("invalid port: {}", value));
      }
    }
  }
  if (options.DataDir.empty()) return usageError("--data is required");

  auto standin = orvo::standin::StandIn::Open(options);
  if (!standin) {
    fmt::print(stderr, "orvo-standin: {}\n", standin.error().Message());
    return 1;
  }

  // Block the stop signals before any server thread exists, so that every
  // thread inherits the mask and only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  orvo::standin::TestServer server;
  server.SetDelay(std::chrono::milliseconds(delayMs));
  standin->InstallOn(server);
  auto started = port == 0 ? server.Start() : server.StartOnPort(port);
  if (!started) {
    fmt::print(stderr, "orvo-standin: {}\n", started.error().Message());
    return 1;
  }
  fmt::print("listening on {}\n", server.BaseUrl());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  server.Stop();
  return 0;
}
