#include "install/installer.hpp"

#include <optional>

#include <fmt/format.h>

#include "install/integrity.hpp"
#include "install/resolver.hpp"
#include "util/below.hpp"
#include "util/fs.hpp"

namespace orvo::install {

namespace {

namespace stdfs = std::filesystem;

enum class Outcome { Installed, Skipped };

// The digest a catalog publishes for one file.
struct ExpectedHash {
  std::string text;
  bool sha256 = false;  // only a SHA-256 digest was published
};

class installer final : public Installer {
 public:
  installer(std::unique_ptr<Downloader> d, std::unique_ptr<IntegrityVerifier> v,
            std::unique_ptr<Resolver> r, stdfs::path target_dir, std::string platform_)
      : downloader(std::move(d)),
        verifier(std::move(v)),
        resolver(std::move(r)),
        targetDir(std::move(target_dir)),
        platform(std::move(platform_)) {}

  Result<types::InstallResult> Install(const Context& ctx,
                                       const std::vector<types::Resource>& resources,
                                       const InstallOptions& options) override {
    types::InstallResult result;
    for (const auto& resource : resources) {
      const std::string name = getResourceName(resource);
      for (const auto& entry : resource.Files) {
        if (entry.empty()) continue;
        std::string key = fmt::format("{}:{}", name, entry);
        auto outcome = [&]() -> Result<Outcome> {
          auto dest = remapPath(entry);
          if (!dest) return Fail(dest.error());
          return installFile(ctx, entry, *dest, resource, options);
        }();
        if (!outcome) {
          result.Failed.push_back({std::move(key), outcome.error().Message()});
        } else if (*outcome == Outcome::Skipped) {
          result.Skipped.push_back(std::move(key));
        } else {
          result.Installed.push_back(std::move(key));
        }
      }
    }
    return result;
  }

 private:
  static std::string getResourceName(const types::Resource& r) { return types::DisplayName(r); }

  stdfs::path editorRoot() const {
    std::string base = targetDir.empty() ? std::string(".") : targetDir.string();
    return stdfs::path(base + "/" + editorDir()).lexically_normal();
  }

  std::string editorDir() const { return platform == "claude" ? ".claude" : ".cursor"; }

  // Where a catalog entry lands: the entry without its editor prefix, joined
  // as text under the editor directory and normalised. Entries that would not
  // name a file strictly inside the editor directory are refused (fs::PathBelow).
  Result<stdfs::path> remapPath(const std::string& entry) const {
    std::string p = entry;
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    std::string_view rest = p;
    if (rest.starts_with(".cursor/") || rest.starts_with(".claude/")) rest.remove_prefix(8);
    return fs::PathBelow({editorRoot(), "file path", "the install directory"}, rest, entry);
  }

  Result<Outcome> installFile(const Context& ctx, const std::string& entry,
                              const stdfs::path& dest, const types::Resource& resource,
                              const InstallOptions& options) {
    if (fs::Exists(dest) && !options.Force) return Outcome::Skipped;
    if (options.DryRun) return Outcome::Skipped;

    auto content = downloader->DownloadFileContent(ctx, entry);
    if (!content) return Fail(Wrap(content.error(), fmt::format("failed to download {}", entry)));

    if (options.Verify) {
      if (auto expected = getExpectedHash(resource, entry)) {
        Status ok = expected->sha256 ? verifier->VerifySHA256(*content, expected->text)
                                     : verifier->Verify(*content, expected->text);
        if (!ok) {
          return Fail(Wrap(ok.error(), fmt::format("integrity verification failed for {}", entry)));
        }
      }
    }

    if (auto s = fs::CreateDirs(dest.parent_path(), 0755); !s) {
      return Fail(Wrap(s.error(), "failed to create directory"));
    }
    if (auto s = fs::WriteFileAtomic(dest, *content, 0644); !s) {
      return Fail(Wrap(s.error(), "failed to write file"));
    }
    return Outcome::Installed;
  }

  // metadata.integrity[entry].sha512, else .sha256, when a non-empty string.
  static std::optional<ExpectedHash> getExpectedHash(const types::Resource& resource,
                                                     const std::string& entry) {
    const json::Value* integrity = resource.Metadata.Find("integrity");
    if (integrity == nullptr) return std::nullopt;
    const json::Value* file = integrity->IsObject() ? integrity->Find(entry) : nullptr;
    if (file == nullptr || !file->IsObject()) return std::nullopt;
    for (auto [key, sha256] : {std::pair{"sha512", false}, {"sha256", true}}) {
      const json::Value* v = file->Find(key);
      const std::string* text = v != nullptr ? v->AsString() : nullptr;
      if (text != nullptr && !text->empty()) return ExpectedHash{*text, sha256};
    }
    return std::nullopt;
  }

  std::unique_ptr<Downloader> downloader;
  std::unique_ptr<IntegrityVerifier> verifier;
  std::unique_ptr<Resolver> resolver;
  stdfs::path targetDir;
  std::string platform;
};

}  // namespace

std::unique_ptr<Installer> NewInstaller(std::unique_ptr<Downloader> downloader,
                                        std::filesystem::path target_dir, std::string platform) {
  return std::make_unique<installer>(std::move(downloader), NewIntegrityVerifier(), NewResolver(),
                                     std::move(target_dir), std::move(platform));
}

}  // namespace orvo::install
