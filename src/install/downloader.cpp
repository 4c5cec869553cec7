/*
 * Fetches repository files through a GitHub or a platform client and hands them back as text or
 * writes them to disk. Both downloaders fetch through their client's FetchFile, and their
 * DownloadFile goes through the shared helper, which calls back into DownloadFileContent. FetchAll
 * spreads a list of paths over several downloaders, obtained from Another(), and returns one
 * result per path in the order given. The calling thread takes part with the downloader it was
 * given, so the work gets done even when no helper can be had.
 */
#include "install/downloader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "util/fs.hpp"

namespace orvo::install {

namespace {

// DownloadFile on top of a downloader's own fetch.
Status downloadTo(Downloader& d, const Context& ctx, const std::string& file_path,
                  const std::filesystem::path& dest) {
  if (file_path.empty()) {
    return Fail(NewValidationError("file path", "file path cannot be empty"));
  }
  // Checked before the fetch, so that an existing file costs no request.
  if (fs::Exists(dest)) return Fail(NewInstallError(dest.string(), "file already exists"));
  auto content = d.DownloadFileContent(ctx, file_path);
  if (!content) {
    return Fail(Wrap(content.error(), fmt::format("failed to download file {}", file_path)));
  }
  // Reached only with the content in hand: a failed fetch leaves no new directory behind.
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
  using ClientMaker = std::function<std::shared_ptr<github::GitHubFileClient>()>;

  githubDownloader(std::shared_ptr<github::GitHubFileClient> client, std::string owner_,
                   std::string repo_, std::string branch_, ClientMaker newClient_)
      : githubClient(std::move(client)),
        owner(std::move(owner_)),
        repo(std::move(repo_)),
        branch(std::move(branch_)),
        newClient(std::move(newClient_)) {}

  Status DownloadFile(const Context& ctx, const std::string& file_path,
                      const std::filesystem::path& dest, const types::Resource&) override {
    return downloadTo(*this, ctx, file_path, dest);
  }

  Result<std::string> DownloadFileContent(const Context& ctx,
                                          const std::string& file_path) override {
    return githubClient->FetchFile(ctx, owner, repo, branch, file_path);
  }

  std::unique_ptr<Downloader> Another() override {
    // An empty std::function throws when called, so a downloader built without a maker answers
    // nullptr here.
    if (!newClient) return nullptr;
    auto client = newClient();
    if (!client) return nullptr;
    // The maker is passed on, so the new downloader can make others in turn.
    return std::make_unique<githubDownloader>(std::move(client), owner, repo, branch, newClient);
  }

 private:
  std::shared_ptr<github::GitHubFileClient> githubClient;
  std::string owner;
  std::string repo;
  std::string branch;
  ClientMaker newClient;
};

class platformDownloader final : public Downloader {
 public:
  using ClientMaker = std::function<std::shared_ptr<platform::PlatformFileClient>()>;

  platformDownloader(std::shared_ptr<platform::PlatformFileClient> client, std::string repo_id,
                     std::string ref_, ClientMaker newClient_)
      : platformClient(std::move(client)),
        repoId(std::move(repo_id)),
        ref(std::move(ref_)),
        newClient(std::move(newClient_)) {}

  Status DownloadFile(const Context& ctx, const std::string& file_path,
                      const std::filesystem::path& dest, const types::Resource&) override {
    return downloadTo(*this, ctx, file_path, dest);
  }

  Result<std::string> DownloadFileContent(const Context& ctx,
                                          const std::string& file_path) override {
    // The ref goes last here, while the GitHub client takes its branch before the path.
    return platformClient->FetchFile(ctx, repoId, file_path, ref);
  }

  std::unique_ptr<Downloader> Another() override {
    if (!newClient) return nullptr;
    auto client = newClient();
    if (!client) return nullptr;
    return std::make_unique<platformDownloader>(std::move(client), repoId, ref, newClient);
  }

 private:
  std::shared_ptr<platform::PlatformFileClient> platformClient;
  std::string repoId;
  std::string ref;
  ClientMaker newClient;
};

}  // namespace

std::vector<Result<std::string>> FetchAll(
    const Context& ctx, Downloader& d, const std::vector<std::string>& paths, int jobs,
    const std::function<void(std::size_t, std::size_t, std::uint64_t)>& fetched) {
  // Each slot is filled by exactly one thread; the next path to take (and
  // the tally for `fetched`) is all the threads share.
  std::vector<std::optional<Result<std::string>>> slots(paths.size());
  std::atomic<std::size_t> next{0};
  std::mutex tally;
  std::size_t done = 0;
  std::uint64_t bytes = 0;
  auto work = [&](Downloader& mine) {
    // Taking an index and advancing the counter is one atomic step, so no two threads get the same
    // path. With 3 paths and 2 threads, indices 0, 1 and 2 are handed out once each; then the
    // threads draw 3 and 4 and stop.
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      slots[i].emplace(mine.DownloadFileContent(ctx, paths[i]));
      if (fetched) {
        // Held during the callback too, which keeps the calls one at a time and their counts
        // rising; a slow callback holds up the other threads as they finish a file.
        std::lock_guard lock(tally);
        ++done;
        // A failed fetch counts as done but adds no bytes.
        if (*slots[i]) bytes += (*slots[i])->size();
        fetched(done, paths.size(), bytes);
      }
    }
  };
  // Raised to 1 before the cast, since a negative int would become a huge size_t. With 3 paths, 8
  // jobs give 3 workers and 0 jobs give 1.
  const std::size_t wanted =
      std::min(paths.size(), static_cast<std::size_t>(std::max(jobs, 1)));
  std::vector<std::unique_ptr<Downloader>> others;
  std::vector<std::thread> threads;
  // Starts at 1 because d itself is the first worker. All helpers are made before any thread
  // starts, so Another() never runs while d is fetching.
  for (std::size_t n = 1; n < wanted; ++n) {
    auto other = d.Another();
    if (!other) break;
    others.push_back(std::move(other));
  }
  for (auto& other : others) {
    try {
      threads.emplace_back(work, std::ref(*other));
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones running (and this one) fetch the rest
    }
  }
  work(d);
  // The counter running out only means that every path was taken; others may still be fetching, so
  // the slots are read after the joins.
  for (auto& t : threads) t.join();
  std::vector<Result<std::string>> out;
  out.reserve(paths.size());
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

std::unique_ptr<Downloader> NewDownloader(
    std::shared_ptr<github::GitHubFileClient> client, std::string owner, std::string repo,
    std::string branch, std::function<std::shared_ptr<github::GitHubFileClient>()> newClient) {
  return std::make_unique<githubDownloader>(std::move(client), std::move(owner), std::move(repo),
                                            std::move(branch), std::move(newClient));
}

std::unique_ptr<Downloader> NewPlatformDownloader(
    std::shared_ptr<platform::PlatformFileClient> client, std::string repo_id, std::string ref,
    std::function<std::shared_ptr<platform::PlatformFileClient>()> newClient) {
  return std::make_unique<platformDownloader>(std::move(client), std::move(repo_id),
                                              std::move(ref), std::move(newClient));
}

}  // namespace orvo::install
