#pragma once
// Fetches the files of resources from their source repository: GitHub's raw
// content service or the platform's file endpoint.

#include <filesystem>
#include <memory>
#include <string>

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
};

// Files of owner/repo at branch, through a GitHub client. The client may be
// shared with its builder, so that one connection serves a whole run.
std::unique_ptr<Downloader> NewDownloader(std::shared_ptr<github::GitHubFileClient> client,
                                          std::string owner, std::string repo,
                                          std::string branch);

// Files of the platform repository repo_id ("org/repo") at ref ("" for the
// latest), through a platform client.
std::unique_ptr<Downloader> NewPlatformDownloader(
    std::shared_ptr<platform::PlatformFileClient> client, std::string repo_id, std::string ref);

}  // namespace orvo::install
