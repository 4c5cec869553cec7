#include "install/installer.hpp"

#include <sys/stat.h>

#include <optional>

#include <fmt/format.h>

#include "install/integrity.hpp"
#include "install/resolver.hpp"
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

// True when p lies strictly below root (both lexically normal).
bool strictlyInside(const stdfs::path& p, const stdfs::path& root) {
  stdfs::path rel = p.lexically_relative(root);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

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
  // name a file strictly inside the editor directory are refused.
  Result<stdfs::path> remapPath(const std::string& entry) const {
    if (entry.find('\0') != std::string::npos) {
      return Fail(fmt::format("file path \"{}\" contains a NUL byte", entry), ErrorKind::Validation);
    }
    std::string p = entry;
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    std::string_view rest = p;
    if (rest.starts_with(".cursor/") || rest.starts_with(".claude/")) rest.remove_prefix(8);

    const stdfs::path root = editorRoot();
    // A plain text join: an absolute remainder stays below the root.
    const stdfs::path dest = stdfs::path(root.string() + "/" + std::string(rest)).lexically_normal();
    const stdfs::path rel = dest.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") {
      return Fail(fmt::format("file path \"{}\" leaves the install directory", entry),
                  ErrorKind::Validation);
    }
    if (rel == "." || !dest.has_filename()) {
      return Fail(fmt::format("file path \"{}\" does not name a file in the install directory",
                              entry),
                  ErrorKind::Validation);
    }
    if (auto s = checkLinks(entry, root, rel); !s) return Fail(s.error());
    return dest;
  }

  // Refuses a destination whose existing directories below the editor
  // directory include a symbolic link that leads out of it. The editor
  // directory itself may be a link (dotfile managers set it up so): links
  // below it are judged against the directory it leads to.
  static Status checkLinks(const std::string& entry, const stdfs::path& root,
                           const stdfs::path& rel) {
    std::optional<stdfs::path> realRoot;
    stdfs::path cur = root;
    auto last = std::prev(rel.end());
    for (auto it = rel.begin(); it != last; ++it) {
      cur /= *it;
      struct stat st{};
      if (::lstat(cur.c_str(), &st) != 0) return {};  // nothing further exists
      if (!S_ISLNK(st.st_mode)) continue;
      std::error_code ec;
      if (!realRoot) realRoot = stdfs::canonical(root, ec);
      stdfs::path target = stdfs::canonical(cur, ec);
      if (ec || (target != *realRoot && !strictlyInside(target, *realRoot))) {
        return Fail(fmt::format(
                        "file path \"{}\" leaves the install directory through a symbolic link",
                        entry),
                    ErrorKind::Validation);
      }
    }
    return {};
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
