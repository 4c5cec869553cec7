/*
 * Wraps the Linux file calls so that a failure comes back as an error value naming the path. Reads
 * share one step that opens and checks the file, followed by a capped copy loop or a memory
 * mapping. Regular files are written to a temporary file beside the target, which then takes the
 * target's name. AtomicFile owns that temporary file through its descriptor, and -1 marks an
 * object already moved from or closed, so writing, Discard, Chown and Sync have to come before the
 * one commit. GrowingMap opens the same file again by name, so it too has to be made before the
 * commit.
 */
#include "util/fs.hpp"

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <fmt/format.h>

namespace orvo::fs {

namespace {

// Takes the error number as an argument because cleanup such as close may change errno before the
// message is built. Only ENOENT becomes NotFound; ENOTDIR, for one, is reported as Io.
Error OsError(std::string_view op, const std::filesystem::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(), std::strerror(err)),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
}

// Writes all of data to fd, retrying short writes and interrupts.
bool WriteAll(int fd, std::string_view data) {
  // A write may take only part of the data: if 4 of 10 bytes go out, the view shrinks to the last
  // 6 and the loop goes on. On false, errno still holds the failed write's reason, which the
  // caller reports.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Temporary files are named kTempPrefix and six letters or digits that
// mkostemp picks: short and of fixed length, whatever the target's name.
constexpr std::string_view kTempPrefix = ".orvo-tmp-";
constexpr std::size_t kTempRandom = 6;
// A temporary file left alone this long belongs to a writer that was killed.
constexpr std::time_t kStaleTempSeconds = 10 * 60;

bool IsTempName(std::string_view name) {
  // The prefix has 10 characters, so a name must have exactly 16: ".orvo-tmp-a1B2c3" passes and
  // ".orvo-tmp-a1B2c" does not. Names that merely begin alike are therefore never deleted.
  if (name.size() != kTempPrefix.size() + kTempRandom || !name.starts_with(kTempPrefix)) {
    return false;
  }
  for (char c : name.substr(kTempPrefix.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Removes the temporary files a killed writer left in dir: regular files named
// as this module names them, not modified for kStaleTempSeconds. Best effort:
// whatever cannot be read or removed stays.
void RemoveStaleTemps(const std::filesystem::path& dir) {
  // The directory is empty when the target is a bare name such as "out.json"; opendir refuses an
  // empty string, so "." stands for it.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  const int dfd = ::dirfd(d);
  const std::time_t cutoff = std::time(nullptr) - kStaleTempSeconds;
  while (const dirent* e = ::readdir(d)) {
    if (!IsTempName(e->d_name)) continue;
    // The entry is looked up relative to the open directory and links are not followed, so a
    // symbolic link is judged as itself, fails the regular-file test and stays.
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // With the clock at 10000 the cutoff is 9400: a file modified at 9400 stays, one modified at
    // 9399 goes.
    if (!S_ISREG(st.st_mode) || st.st_mtime >= cutoff) continue;
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

namespace {

FileIdentity IdentityOf(const struct stat& st);

Error NotRegular(const std::filesystem::path& path) {
  return Error(fmt::format("read {}: not a regular file", path.string()), ErrorKind::Io);
}

Error TooLarge(const std::filesystem::path& path, std::uint64_t cap) {
  // From 1 MiB up the cap is shown in MiB, rounded down: 67108864 reads "64 MiB", while 1000 reads
  // "1000 bytes".
  return cap >= (std::uint64_t{1} << 20)
             ? Error(fmt::format("read {}: larger than {} MiB", path.string(), cap >> 20),
                     ErrorKind::Io)
             : Error(fmt::format("read {}: larger than {} bytes", path.string(), cap),
                     ErrorKind::Io);
}

// Opens path for reading without waiting: O_NONBLOCK keeps the open of a FIFO
// from waiting for a writer. With `streams`, FIFOs and pipes are accepted
// and read blocking; otherwise only regular files are.
Result<int> OpenForReading(const std::filesystem::path& path, bool streams, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(OsError("open", path, errno));
  // The type is taken from the open descriptor, not the path, so the file checked is the file read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(OsError("stat", path, err));
  }
  // A directory can be opened for reading, so it is this test that turns it away, with or without
  // streams.
  if (!S_ISREG(st.st_mode) && !(streams && S_ISFIFO(st.st_mode))) {
    ::close(fd);
    return Fail(NotRegular(path));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The descriptor is blocking again by now, so that reading a pipe whose writer is still busy
  // waits instead of failing with EAGAIN. The caller owns it and must close it.
  return fd;
}

Result<std::string> ReadWhole(const std::filesystem::path& path, std::uint64_t cap, bool streams,
                              FileInfo* info = nullptr) {
  struct stat st{};
  auto opened = OpenForReading(path, streams, st);
  if (!opened) return Fail(opened.error());
  const int fd = *opened;
  // Filled before any content is read, so it describes the file as it was when opened, even if it
  // changes during the reading.
  if (info != nullptr) {
    info->identity = IdentityOf(st);
    info->mode = st.st_mode & 07777;
    info->owner = st.st_uid;
    info->group = st.st_gid;
    int flags = 0;
    // A file system that does not know these flags fails the ioctl, which counts as not immutable.
    info->immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  }
  // Refuses an oversized file before reading any of it; exactly cap bytes are still allowed. A
  // pipe has no size to test, so only the check in the loop limits it.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > cap) {
    ::close(fd);
    return Fail(TooLarge(path, cap));
  }
  std::string out;
  // The size only sets the first allocation. The loop still reads to the end, since files such as
  // those in /proc report size 0 and yet have content.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(OsError("read", path, err));
    }
    if (n == 0) break;
    // A file growing while it is read is held to the same cap.
    if (static_cast<std::uint64_t>(n) > cap - out.size()) {
      ::close(fd);
      return Fail(TooLarge(path, cap));
    }
    // Reached only when the chunk fits, so out never exceeds cap and the subtraction above cannot
    // wrap. With a cap of 100 and 90 bytes held, 10 more are taken and 11 are refused.
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.device = static_cast<std::uint64_t>(st.st_dev);
  return id;
}

}  // namespace

Result<std::string> ReadFile(const std::filesystem::path& path, std::uint64_t cap) {
  return ReadWhole(path, cap, /*streams=*/false);
}

Result<std::string> ReadFile(const std::filesystem::path& path, std::uint64_t cap, FileInfo& info) {
  return ReadWhole(path, cap, /*streams=*/false, &info);
}

Result<std::string> ReadNamedInput(const std::filesystem::path& path, std::uint64_t cap) {
  return ReadWhole(path, cap, /*streams=*/true);
}

Result<MappedFile> MappedFile::Open(const std::filesystem::path& path, bool populate) {
  struct stat st{};
  auto opened = OpenForReading(path, /*streams=*/false, st);
  if (!opened) return Fail(opened.error());
  const int fd = *opened;
  // mmap refuses a length of 0, so an empty file is represented by a static string and a mapped
  // length of 0, which the destructor leaves alone.
  if (st.st_size == 0) {
    ::close(fd);
    return MappedFile("", 0, 0, IdentityOf(st));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t page = PageSize();
  // With 4096-byte pages, a file of 5000 bytes takes 8192 bytes of file pages and 12288 in all.
  const std::size_t file_pages = WholePages(size);
  // One zero page more than the file needs: reserved first, then the file
  // mapped over its start. (Pages of a file mapping past the end of the file
  // cannot be read.)
  const std::size_t mapped = file_pages + page;
  void* area = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    int err = errno;
    ::close(fd);
    return Fail(OsError("mmap", path, err));
  }
  const int populate_flag = populate ? MAP_POPULATE : 0;
  // MAP_FIXED replaces whatever lies at the address, which is harmless here because the range is
  // the start of the area just reserved. The mapping stays valid after the descriptor is closed.
  void* p = ::mmap(area, file_pages, PROT_READ, MAP_PRIVATE | MAP_FIXED | populate_flag, fd, 0);
  int err = errno;
  ::close(fd);
  if (p == MAP_FAILED) {
    ::munmap(area, mapped);
    return Fail(OsError("mmap", path, err));
  }
  return MappedFile(static_cast<const char*>(p), size, mapped, IdentityOf(st));
}

// A mapped length of 0 is what marks the source as no longer the owner, so the area is unmapped
// once. Its data pointer is left as it was and must not be used after the move.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), mapped_(other.mapped_), identity_(other.identity_) {
  other.mapped_ = 0;
}

MappedFile::~MappedFile() {
  if (mapped_ > 0) ::munmap(const_cast<char*>(data_), mapped_);
}

std::size_t PageSize() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// With 4096-byte pages, 0 stays 0, 1 and 4096 give 4096, and 4097 gives 8192.
std::size_t WholePages(std::size_t n) { return (n + PageSize() - 1) / PageSize() * PageSize(); }

Result<GrowingMap> GrowingMap::Open(const std::filesystem::path& path, std::size_t capacity) {
  // The extra page keeps the length above 0 even for a capacity of 0, which mmap would refuse.
  // Extend never maps it, so reading there faults.
  const std::size_t reserved = WholePages(capacity) + PageSize();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", path, errno));
  // Addresses only: nothing is readable until the file is mapped over them.
  void* area = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) {
    int err = errno;
    ::close(fd);
    return Fail(OsError("mmap", path, err));
  }
  return GrowingMap(path, fd, static_cast<char*>(area), reserved, capacity);
}

GrowingMap::GrowingMap(GrowingMap&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      base_(std::exchange(other.base_, nullptr)),
      reserved_(std::exchange(other.reserved_, 0)),
      capacity_(other.capacity_),
      mapped_(other.mapped_),
      size_(other.size_) {}

GrowingMap::~GrowingMap() {
  // One call releases the whole reservation, both the pages Extend mapped and those it never
  // reached.
  if (base_ != nullptr) ::munmap(base_, reserved_);
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string_view> GrowingMap::Extend(std::size_t size) {
  // This limit keeps the MAP_FIXED call below inside the reserved range; past it, the call would
  // replace unrelated mappings.
  if (size > capacity_) return Fail(OsError("mmap", path_, EFBIG));
  const std::size_t need = WholePages(size);
  // Only new pages are mapped, and mapped_ is whole pages, as a file offset for mmap must be. With
  // 4096-byte pages, Extend(5000) maps 8192 bytes, Extend(8000) maps nothing, and Extend(9000)
  // adds one page at offset 8192. Addresses do not move, so views returned earlier stay valid.
  if (need > mapped_) {
    void* p = ::mmap(base_ + mapped_, need - mapped_, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE,
                     fd_, static_cast<off_t>(mapped_));
    if (p == MAP_FAILED) return Fail(OsError("mmap", path_, errno));
    mapped_ = need;
  }
  size_ = std::max(size_, size);
  return std::string_view(base_, size_);
}

Result<std::filesystem::path> CurrentDir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return Fail(Wrap(Error(ec.message(), ErrorKind::Io), "failed to get current directory"));
  return dir;
}

Status CreateDirs(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(OsError("mkdir", dir, ENOTDIR));
  }
  // The root directory is its own parent, and this comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto s = CreateDirs(dir.parent_path(), mode); !s) return s;
  }
  // EEXIST counts as success because another process may have created the directory since the stat
  // above.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return Fail(OsError("mkdir", dir, errno));
  return {};
}

// The temporary file shares the target's directory because rename cannot cross file systems. The
// mode is only stored here; Sync and close apply it.
Result<AtomicFile> AtomicFile::Create(const std::filesystem::path& path, mode_t mode) {
  const std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) {
    if (auto s = CreateDirs(dir); !s) return Fail(s.error());
  }
  RemoveStaleTemps(dir);
  // mkostemp creates the file with mode 0600 and retries until the name is new.
  std::string tmp = (dir / kTempPrefix).string() + std::string(kTempRandom, 'X');
  // mkostemp writes the chosen characters over the X's, so tmp then holds the real name. An error
  // names the target, the path the caller knows.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", path, errno));
  return AtomicFile(path, std::move(tmp), fd, mode);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      tmp_(std::move(other.tmp_)),
      fd_(other.fd_),
      mode_(other.mode_),
      discarded_(other.discarded_) {
  // Without this, destroying the moved-from object would close the descriptor and delete the file
  // under its new owner.
  other.fd_ = -1;
}

AtomicFile::~AtomicFile() {
  // An open descriptor here means that no commit was attempted. close() resets it first, so after
  // a commit nothing is removed.
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tmp_.c_str());
  }
}

Status AtomicFile::Write(std::string_view data) {
  if (fd_ < 0) return Fail(OsError("write", path_, EBADF));
  if (!WriteAll(fd_, data)) return Fail(OsError("write", path_, errno));
  return {};
}

Status AtomicFile::WriteAt(std::uint64_t offset, std::string_view data) {
  if (fd_ < 0) return Fail(OsError("write", path_, EBADF));
  while (!data.empty()) {
    // pwrite takes its own offset and leaves the descriptor's position alone, so after a short
    // write the offset has to be advanced by hand.
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("write", path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<GrowingMap> AtomicFile::MapGrowing(std::size_t capacity) const {
  if (fd_ < 0) return Fail(OsError("open", path_, EBADF));
  return GrowingMap::Open(tmp_, capacity);
}

void AtomicFile::Discard(std::uint64_t length) {
  const std::uint64_t page = PageSize();
  // Rounds down, so a page not yet passed in full is kept. With 4096-byte pages, Discard(10000)
  // frees the first 8192 bytes, and Discard(12000) after it finds nothing new.
  length = length / page * page;
  if (fd_ < 0 || length <= discarded_) return;
  // Only the part beyond discarded_ is punched out, and the file keeps its size. A failure leaves
  // discarded_ as it was, so the next call tries that range again.
  if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(discarded_),
                  static_cast<off_t>(length - discarded_)) == 0) {
    discarded_ = length;
  }
}

Status AtomicFile::Chown(uid_t owner, gid_t group) {
  if (fd_ < 0) return Fail(OsError("chown", path_, EBADF));
  if (::fchown(fd_, owner, group) != 0) return Fail(OsError("chown", path_, errno));
  return {};
}

Status AtomicFile::Sync() {
  if (fd_ < 0) return Fail(OsError("sync", path_, EBADF));
  // The mode is set before the flush, so that fsync covers it as well.
  if (::fchmod(fd_, mode_) != 0) return Fail(OsError("chmod", path_, errno));
  if (::fsync(fd_) != 0) return Fail(OsError("sync", path_, errno));
  return {};
}

Status AtomicFile::close(bool sync) {
  if (fd_ < 0) return Fail(OsError("close", path_, EBADF));
  int fd = fd_;
  // Cleared before anything can fail, so that each way out closes the descriptor once and the
  // destructor does not act on it again.
  fd_ = -1;
  // fchmod ignores the umask, so the file gets exactly mode_ in place of the 0600 it was created
  // with.
  if (::fchmod(fd, mode_) != 0 || (sync && ::fsync(fd) != 0)) {
    int err = errno;
    ::close(fd);
    return failBeforePlacing(sync ? "sync" : "chmod", err);
  }
  // Some file systems report a failed write only at close, so an error here stops the commit
  // before the target is touched.
  if (::close(fd) != 0) return failBeforePlacing("close", errno);
  return {};
}

Status AtomicFile::failBeforePlacing(std::string_view op, int err) {
  ::unlink(tmp_.c_str());
  return Fail(OsError(op, path_, err));
}

Status AtomicFile::Commit(bool sync) {
  if (auto s = close(sync); !s) return s;
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return failBeforePlacing("rename", errno);
  return {};
}

Result<FileIdentity> AtomicFile::CommitSwap() {
  // A second descriptor of the file outlives the commit's close: the
  // identity is taken from it once the file is in place.
  const int kept = fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
  // Called only after the commit succeeds, since the rename itself moves the change time that goes
  // into the identity.
  auto placed = [&]() -> Result<FileIdentity> {
    struct stat st{};
    if (::fstat(kept, &st) != 0) return Fail(OsError("stat", path_, errno));
    return IdentityOf(st);
  };
  auto commit = [&]() -> Status {
    // Without the second descriptor the identity could not be read later, so the commit is given
    // up here, before the target changes.
    if (fd_ >= 0 && kept < 0) {
      const int err = errno;
      ::close(std::exchange(fd_, -1));
      return failBeforePlacing("dup", err);
    }
    if (auto s = close(false); !s) return s;
    // A directory in the way is refused by rename, as with Commit.
    struct stat st{};
    // RENAME_EXCHANGE needs both names to exist. lstat does not follow links, so a symbolic link
    // at the target is itself swapped out, not the file it names.
    const bool file_in_place = ::lstat(path_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    if (file_in_place &&
        ::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) == 0) {
      ::unlink(tmp_.c_str());  // the file replaced, now under the temporary name
      return {};
    }
    // No file in place (or a file system that cannot exchange): a plain rename.
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) return failBeforePlacing("rename", errno);
    return {};
  };
  Status committed = commit();
  Result<FileIdentity> identity = committed ? placed() : Fail(committed.error());
  if (kept >= 0) ::close(kept);
  return identity;
}

EndSignalsHeld::EndSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
  // The old mask is saved and later restored whole, so signals that were blocked before stay
  // blocked, and these objects can be nested.
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

EndSignalsHeld::~EndSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                       bool sync) {
  auto file = AtomicFile::Create(path, mode);
  if (!file) return Fail(file.error());
  // Returning here drops the file, whose destructor removes the temporary one.
  if (auto s = file->Write(data); !s) return s;
  return file->Commit(sync);
}

Status WriteNamedOutput(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail(OsError("stat", path, errno));
    return WriteFileAtomic(path, data, mode);
  }
  if (S_ISDIR(st.st_mode)) {
    return Fail(fmt::format("cannot write {}: it is a directory", path.string()), ErrorKind::Io);
  }
  if (S_ISREG(st.st_mode)) {
    std::error_code ec;
    // The link is resolved first because a rename over the given path would replace the link
    // itself. The existing file's permissions are then used instead of the mode argument.
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec) return Fail(OsError("resolve", path, ec.value()));
    return WriteFileAtomic(real, data, st.st_mode & 07777);
  }
  // There is no O_CREAT, as the path was just found to exist. O_NOCTTY keeps a terminal opened
  // here from becoming the process's controlling terminal.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", path, errno));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno and would loop forever if retried, so it is reported
      // as EIO.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return Fail(OsError("write", path, err));
    }
    done += static_cast<std::size_t>(n);
  }
  // On Linux the descriptor is already released when close reports EINTR, so that is neither
  // retried nor treated as a failure.
  if (::close(fd) != 0 && errno != EINTR) return Fail(OsError("close", path, errno));
  return {};
}

Result<std::filesystem::file_time_type> ModTime(const std::filesystem::path& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return Fail(OsError("stat", path, ec.value()));
  return t;
}


Result<FileIdentity> Identify(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Fail(OsError("stat", path, errno));
  return IdentityOf(st);
}

bool Exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<FileLock> FileLock::Acquire(const std::filesystem::path& path) {
  // A new lock file gets its mode whatever the umask; an existing one is
  // only opened (reading is enough to lock it).
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // O_EXCL lets the open succeed only for the process that created the file, so only that one sets
  // the mode.
  if (fd >= 0) {
    ::fchmod(fd, 0644);
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return Fail(OsError("open", path, errno));
  // flock waits here until the holder lets go. A signal handler may interrupt the wait, which then
  // starts again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Fail(OsError("lock", path, err));
  }
  return FileLock(fd);
}

// The source gives up its descriptor, as closing it there would release the lock while the new
// object still counts on it.
FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock::~FileLock() {
  // Closing the only descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvo::fs
