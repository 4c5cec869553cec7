#pragma once
// The file-system layer: every file operation the program makes goes through
// these functions, which return the OS error text instead of throwing.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace orvo::fs {

// The largest file read whole by default: settings, manifests, package
// files, a resource's text. Far more than any of them holds.
inline constexpr std::uint64_t kDefaultReadCap = std::uint64_t{64} << 20;

// Whole content of a file that is not ours (settings, manifests, the user's
// and a project's files): the one way such files are read. Anything but a
// regular file (after links) is refused without waiting, so a FIFO or a
// device at the path can neither block the program nor feed it without end,
// and a file larger than `cap` bytes is refused; both errors name the file.
// A missing file gives an error of kind NotFound.
Result<std::string> ReadFile(const std::filesystem::path& path,
                             std::uint64_t cap = kDefaultReadCap);

// What a reading learns of the file it read, from the open file itself.
struct FileInfo;
Result<std::string> ReadFile(const std::filesystem::path& path, std::uint64_t cap, FileInfo& info);

// The same for an input the user names on the command line, which may be a
// pipe (`<(generate)`): pipes and FIFOs are read as they come (a FIFO waits
// for its writer, as any reader of it would), still never beyond `cap`
// bytes; directories and devices are refused.
Result<std::string> ReadNamedInput(const std::filesystem::path& path, std::uint64_t cap);

// What tells one version of a file from another: replacing a file changes its
// inode, and writing it changes its modification time (kept to the
// nanosecond) and usually its size. The modification time can be set back by
// anyone who may write the file; the change time (also to the nanosecond)
// cannot, and moves on every write, mode change and rename.
struct FileIdentity {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileInfo {
  FileIdentity identity;
  mode_t mode = 0;  // permission bits
  uid_t owner = 0;
  gid_t group = 0;
  bool immutable = false;  // immutable or append-only: no rename over it
};

// A file mapped read-only into memory (for reading large files without
// copying them). Readable() counts the bytes readable from Data(): the file,
// then zero bytes up to at least one page past its end, so that parsers that
// read a little past the end of their input can read it in place.
class MappedFile {
 public:
  // `populate` reads the whole file in when it is mapped (best for files
  // read from end to end); otherwise pages are read as they are touched.
  // Anything but a regular file (after links) is refused without waiting.
  static Result<MappedFile> Open(const std::filesystem::path& path, bool populate = true);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  std::string_view Data() const { return {data_, size_}; }
  std::size_t Readable() const { return mapped_; }
  // The identity of the file mapped, taken from the open file itself.
  const FileIdentity& Identity() const { return identity_; }

 private:
  MappedFile(const char* data, std::size_t size, std::size_t mapped, FileIdentity identity)
      : data_(data), size_(size), mapped_(mapped), identity_(identity) {}
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
  FileIdentity identity_;
};

// The size of a memory page, and n rounded up to whole pages.
std::size_t PageSize();
std::size_t WholePages(std::size_t n);

// A file that another thread is still writing, mapped as it grows:
// addresses for up to `capacity` bytes are set aside at once, and Extend maps
// what has been written since. The mapping shows the file's own pages, so a
// page mapped while partly written shows the rest once it is written.
class GrowingMap {
 public:
  static Result<GrowingMap> Open(const std::filesystem::path& path, std::size_t capacity);
  GrowingMap(GrowingMap&& other) noexcept;
  GrowingMap& operator=(GrowingMap&&) = delete;
  ~GrowingMap();
  // Maps the file's first `size` bytes, which it must hold, and returns them
  // (the mapping never shrinks).
  Result<std::string_view> Extend(std::size_t size);

 private:
  GrowingMap(std::filesystem::path path, int fd, char* base, std::size_t reserved, std::size_t capacity)
      : path_(std::move(path)), fd_(fd), base_(base), reserved_(reserved), capacity_(capacity) {}
  std::filesystem::path path_;
  int fd_ = -1;
  char* base_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // whole pages
  std::size_t size_ = 0;
};

// The working directory; the error reads "failed to get current directory: <why>".
Result<std::filesystem::path> CurrentDir();

// Creates a directory and its missing parents with the given mode.
Status CreateDirs(const std::filesystem::path& dir, mode_t mode = 0755);

// Writes a whole file atomically: the data goes to a temporary file in the same
// directory, given `mode`, and renamed over `path`, so a reader never sees a
// partial file. Missing parent directories are created with mode 0755. On
// failure the previous file, if any, is untouched and no temporary file is
// left behind. `sync` also flushes the data to disk before the rename.
//
// Temporary files are named ".orvo-tmp-" and six random letters or digits,
// so any name the directory accepts can be written. A writer also removes the
// temporary files of that exact form in its directory that have not been
// modified for ten minutes: what a killed process left behind.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                       mode_t mode = 0644, bool sync = false);

// While alive, the signals that would end us (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) wait on the calling thread, and one that came meanwhile takes
// effect when it goes: around writes that a Ctrl-C must not cut short (and
// leave a temporary file), in a process with no other thread at the time.
class EndSignalsHeld {
 public:
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Writes a file the user named on the command line (--out, --sarif): a new
// or regular file atomically (through a symbolic link, the file it names,
// keeping its mode); a device or named pipe that is there already (such as
// /dev/null or /dev/stdout) is opened and written, never replaced. A
// directory is refused.
Status WriteNamedOutput(const std::filesystem::path& path, std::string_view data,
                        mode_t mode = 0644);

// A file written in pieces and put in place atomically by Commit(). Until
// then it is a temporary file beside the target; dropping an uncommitted
// AtomicFile removes it and leaves any previous file untouched.
class AtomicFile {
 public:
  // Creates the temporary file (and missing parent directories, mode 0755).
  static Result<AtomicFile> Create(const std::filesystem::path& path, mode_t mode = 0644);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  Status Write(std::string_view data);
  // Overwrites bytes already written (or extends the file), leaving the
  // position of Write where it was.
  Status WriteAt(std::uint64_t offset, std::string_view data);
  // The temporary file mapped as it grows, for a reader on another thread
  // than the writer (Write and Discard may run on two threads).
  Result<GrowingMap> MapGrowing(std::size_t capacity) const;
  // For a file read once from front to back: gives the memory of its first
  // `length` bytes (whole pages of them) back to the system, as the reading
  // passes them. They read as zeros afterwards, through any mapping too.
  // Best effort: where the file system cannot, the bytes simply stay.
  void Discard(std::uint64_t length);
  // Gives the file an owner and group (as the file it replaces had).
  Status Chown(uid_t owner, gid_t group);
  // Gives the file its mode and flushes it to disk, before a Commit.
  Status Sync();
  // Gives the file its mode, optionally flushes it to disk, and renames it
  // over the target.
  Status Commit(bool sync = false);
  // Commit for a file that can always be made again (a cache): the file in
  // place is exchanged with the new one and then removed, rather than renamed
  // over. Readers see the old file or the new one, as with Commit, but the
  // file system is not asked to write the new data out first (ext4 does so
  // on a rename over a file), which for a large file costs more than
  // writing it; after a crash the file may be empty. Returns the identity of
  // the file put in place, taken from the file itself once it is there (the
  // mode change and the rename move its change time), so that it names this
  // file even when another has replaced it since.
  Result<FileIdentity> CommitSwap();

 private:
  AtomicFile(std::filesystem::path path, std::filesystem::path tmp, int fd, mode_t mode)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd), mode_(mode) {}
  // Gives the file its mode, flushes it when asked and closes it: the part
  // both commits share.
  Status close(bool sync);
  // Removes the temporary file and reports op's failure on the target.
  Status failBeforePlacing(std::string_view op, int err);
  std::filesystem::path path_;
  std::filesystem::path tmp_;
  int fd_ = -1;
  mode_t mode_;
  std::uint64_t discarded_ = 0;  // leading bytes already given back
};

// The identity of the file at path (links followed).
Result<FileIdentity> Identify(const std::filesystem::path& path);

// Last modification time of a file.
Result<std::filesystem::file_time_type> ModTime(const std::filesystem::path& path);

// True when something exists at path (a dangling link counts as existing).
bool Exists(const std::filesystem::path& path);

// An exclusive advisory lock (flock) on a lock file, held until the object is
// dropped; other processes taking the same lock wait until then. The lock
// file is created when missing (mode 0644) and never removed, so every
// process locks the same file; it holds no data.
class FileLock {
 public:
  // Waits until the lock is free and takes it.
  static Result<FileLock> Acquire(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvo::fs
