#pragma once
// Fetches the files of resources from their source repository: GitHub's raw
// content service or the platform's file endpoint.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "github/client.hpp"
#include "platform/client.hpp"
#include "types/catalog.hpp"
#include "util/context.hpp"

namespace orvo::install {

class Downloader {
 public:
  virtual ~Downloader() = default;
  // Fetches one file and writes it to dest, which must not exist yet.
  virtual Status DownloadFile(const Context& ctx, const std::string& file_path,
                              const std::filesystem::path& dest,
                              const types::Resource& resource) = 0;
  // Fetches one file and returns its content; the client's error unchanged.
  virtual Result<std::string> DownloadFileContent(const Context& ctx,
                                                  const std::string& file_path) = 0;
  // A downloader of the same files through a client (a connection) of its
  // own, for another thread; nullptr when this one cannot make one.
  virtual std::unique_ptr<Downloader> Another() { return nullptr; }
};

// The content of each path (the client's error unchanged), in the order of
// paths. With jobs > 1 up to jobs threads fetch at once, each through a
// downloader of its own (d and what d.Another() makes), each reusing its
// connection; with jobs 1 (or when d makes no other) d fetches them one
// after another, in order, on the calling thread.
// `fetched`, when set, hears after each file how many are done of how many
// and the bytes fetched so far, from the thread that fetched it (one call
// at a time).
std::vector<Result<std::string>> FetchAll(
    const Context& ctx, Downloader& d, const std::vector<std::string>& paths, int jobs,
    const std::function<void(std::size_t done, std::size_t total, std::uint64_t bytes)>& fetched =
        {});

// Files of owner/repo at branch, through a GitHub client. The client may be
// shared with its builder, so that one connection serves a whole run;
// newClient, when given, makes the clients of Another().
std::unique_ptr<Downloader> NewDownloader(
    std::shared_ptr<github::GitHubFileClient> client, std::string owner, std::string repo,
    std::string branch,
    std::function<std::shared_ptr<github::GitHubFileClient>()> newClient = {});

// Files of the platform repository repo_id ("org/repo") at ref ("" for the
// latest), through a platform client; newClient as for NewDownloader.
std::unique_ptr<Downloader> NewPlatformDownloader(
    std::shared_ptr<platform::PlatformFileClient> client, std::string repo_id, std::string ref,
    std::function<std::shared_ptr<platform::PlatformFileClient>()> newClient = {});

}  // namespace orvo::install
