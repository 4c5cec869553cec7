#include "install/downloader.hpp"

#include <fmt/format.h>

#include "util/fs.hpp"

namespace orvo::install {

namespace {

// DownloadFile on top of a downloader's own fetch.
Status downloadTo(Downloader& d, const Context& ctx, const std::string& file_path,
                  const std::filesystem::path& dest) {
  if (file_path.empty()) {
    return Fail(NewValidationError("file path", "file path cannot be empty"));
  }
  if (fs::Exists(dest)) return Fail(NewInstallError(dest.string(), "file already exists"));
  auto content = d.DownloadFileContent(ctx, file_path);
  if (!content) {
    return Fail(Wrap(content.error(), fmt::format("failed to download file {}", file_path)));
  }
  if (auto s = fs::CreateDirs(dest.parent_path(), 0755); !s) {
    return Fail(Wrap(s.error(), fmt::format("failed to create directory for {}", dest.string())));
  }
  if (auto s = fs::WriteFileAtomic(dest, *content, 0644); !s) {
    return Fail(Wrap(s.error(), fmt::format("failed to write file {}", dest.string())));
  }
  return {};
}

class githubDownloader final : public Downloader {
 public:
  githubDownloader(std::shared_ptr<github::GitHubFileClient> client, std::string owner_,
                   std::string repo_, std::string branch_)
      : githubClient(std::move(client)),
        owner(std::move(owner_)),
        repo(std::move(repo_)),
        branch(std::move(branch_)) {}

  Status DownloadFile(const Context& ctx, const std::string& file_path,
                      const std::filesystem::path& dest, const types::Resource&) override {
    return downloadTo(*this, ctx, file_path, dest);
  }

  Result<std::string> DownloadFileContent(const Context& ctx,
                                          const std::string& file_path) override {
    return githubClient->FetchFile(ctx, owner, repo, branch, file_path);
  }

 private:
  std::shared_ptr<github::GitHubFileClient> githubClient;
  std::string owner;
  std::string repo;
  std::string branch;
};

class platformDownloader final : public Downloader {
 public:
  platformDownloader(std::shared_ptr<platform::PlatformFileClient> client, std::string repo_id,
                     std::string ref_)
      : platformClient(std::move(client)), repoId(std::move(repo_id)), ref(std::move(ref_)) {}

  Status DownloadFile(const Context& ctx, const std::string& file_path,
                      const std::filesystem::path& dest, const types::Resource&) override {
    return downloadTo(*this, ctx, file_path, dest);
  }

  Result<std::string> DownloadFileContent(const Context& ctx,
                                          const std::string& file_path) override {
    return platformClient->FetchFile(ctx, repoId, file_path, ref);
  }

 private:
  std::shared_ptr<platform::PlatformFileClient> platformClient;
  std::string repoId;
  std::string ref;
};

}  // namespace

std::unique_ptr<Downloader> NewDownloader(std::shared_ptr<github::GitHubFileClient> client,
                                          std::string owner, std::string repo,
                                          std::string branch) {
  return std::make_unique<githubDownloader>(std::move(client), std::move(owner), std::move(repo),
                                            std::move(branch));
}

std::unique_ptr<Downloader> NewPlatformDownloader(
    std::shared_ptr<platform::PlatformFileClient> client, std::string repo_id, std::string ref) {
  return std::make_unique<platformDownloader>(std::move(client), std::move(repo_id),
                                              std::move(ref));
}

}  // namespace orvo::install
