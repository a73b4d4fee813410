// The host layer on POSIX systems. Every operating-system call of the program
// is made here.
#include "run/host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__) || defined(__APPLE__)
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>
#include <vector>

#include "run/host/ascii.h"
#include "run/host/dir_prefetch.h"

// The configuration directory of the install, from the build.
#ifndef DURVO_SYSCONFDIR
#define DURVO_SYSCONFDIR "/etc"
#endif

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" followed by one or more hexadecimal digits and nothing else, with a
// value that fits in 32 bits.
std::optional<uint32_t> ParseHexText(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text.substr(2)) {
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > 0xffffffffu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

uint32_t LittleEndian(std::string_view bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

constexpr uint16_t kFirstDate = (0 << 9) | (1 << 5) | 1;     // 1 January 1980
constexpr uint16_t kLastDate = (127 << 9) | (12 << 5) | 31;  // 31 December 2107
constexpr uint16_t kLastTime = (23 << 11) | (59 << 5) | 29;  // 23:59:58

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The stored DOS attribute of the entry `name` of the directory open as
// dirFd (whose path is dirPath), not following a symbolic link. Sets
// `unsupported` when the file system keeps no extended attributes at all.
std::optional<uint32_t> ReadStoredAttrib(int dirFd, const std::string& dirPath, const char* name,
                                         bool& unsupported) {
#if defined(__linux__) || defined(__APPLE__)
  char buffer[64];
  ssize_t length = -1;
#if defined(__linux__)
  // getxattrat reads relative to the directory, with no path to build; older
  // kernels lack it and get the path form.
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
  struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
  };
  static std::atomic<bool> haveAt{true};
  if (haveAt.load(std::memory_order_relaxed)) {
    XattrArgs args{reinterpret_cast<uintptr_t>(buffer), sizeof buffer, 0};
    length = syscall(SYS_getxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB", &args,
                     sizeof args);
    if (length < 0 && (errno == ENOSYS || errno == EPERM)) haveAt = false;
  }
  if (!haveAt.load(std::memory_order_relaxed)) {
    std::string path = dirPath == "." ? std::string(name) : dirPath + "/" + name;
    length = lgetxattr(path.c_str(), "user.DOSATTRIB", buffer, sizeof buffer);
  }
#else
  (void)dirFd;
  std::string path = dirPath == "." ? std::string(name) : dirPath + "/" + name;
  length = getxattr(path.c_str(), "user.DOSATTRIB", buffer, sizeof buffer, 0, XATTR_NOFOLLOW);
#endif
  if (length < 0) {
    // ENODATA: no such attribute; ERANGE: longer than any valid value.
    if (errno == ENOTSUP) unsupported = true;
    return std::nullopt;
  }
  return DecodeDosAttrib(std::string_view(buffer, static_cast<size_t>(length)));
#else
  (void)dirFd;
  (void)dirPath;
  (void)name;
  unsupported = true;
  return std::nullopt;
#endif
}

// A file written through write(2) from a 64 KiB buffer. The first failure
// sticks: every later Write and the Close answer false, and the host's last
// error holds the errno of the failed call.
class PosixOutFile : public OutFile {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  PosixOutFile(int fd, PosixHost& host) : fd_(fd), host_(host), buffer_(new char[kBufferSize]) {}
  ~PosixOutFile() override {
    if (fd_ >= 0) Close();
  }

  bool Write(std::string_view text) override {
    if (failed_ || fd_ < 0) return Fail(failed_ ? error_ : EBADF);
    if (used_ + text.size() > kBufferSize) {
      if (!FlushBuffer()) return false;
      if (text.size() >= kBufferSize) {
        if (!WriteAll(text.data(), text.size())) return false;
        written_ += static_cast<int64_t>(text.size());
        return true;
      }
    }
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    written_ += static_cast<int64_t>(text.size());
    return true;
  }

  int64_t Tell() const override { return written_; }

  bool Flush() override {
    if (failed_ || fd_ < 0) return Fail(failed_ ? error_ : EBADF);
    return FlushBuffer();
  }

  bool Close() override {
    if (fd_ < 0) return !failed_;
    bool ok = !failed_ && FlushBuffer();
    // After close(2) the descriptor is gone even when it reports EINTR, so it
    // is never retried; EINTR alone is not taken for lost data.
    if (close(fd_) != 0 && errno != EINTR && ok) ok = Fail(errno);
    fd_ = -1;
    return ok;
  }

 private:
  bool Fail(int error) {
    failed_ = true;
    error_ = error;
    host_.SetLastError(error);
    return false;
  }

  bool FlushBuffer() {
    if (used_ == 0) return true;
    bool ok = WriteAll(buffer_.get(), used_);
    used_ = 0;
    return ok;
  }

  bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      if (n == 0) return Fail(EIO);
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int fd_;
  PosixHost& host_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  int64_t written_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace

std::optional<uint32_t> DecodeDosAttrib(std::string_view value) {
  size_t nul = value.find('\0');
  // The text form, with or without its NUL; or Samba's versions 1 to 3,
  // whose leading text carries the value (what follows it is not needed).
  if (nul == std::string_view::npos) return ParseHexText(value);
  if (nul > 0) return ParseHexText(value.substr(0, nul));
  // Versions 4 and 5: 00 00, version, the union's own version, valid flags,
  // attribute.
  if (value.size() < 16 || value[1] != '\0') return std::nullopt;
  uint32_t version = LittleEndian(value, 2, 2);
  if (version != 4 && version != 5) return std::nullopt;
  if ((LittleEndian(value, 8, 4) & 0x1) == 0) return std::nullopt;
  return LittleEndian(value, 12, 4);
}

// The last modification time packed, since the files of one tree often
// share a second. One per thread that reads directories.
struct DateCache {
  bool valid = false;
  time_t mtime = 0;
  uint16_t date = 0;
  uint16_t time = 0;
};

namespace {

void PackModified(time_t mtime, DirEntry& entry, DateCache& cache) {
  if (cache.valid && mtime == cache.mtime) {
    entry.date = cache.date;
    entry.time = cache.time;
    return;
  }
  struct tm local;
  if (localtime_r(&mtime, &local) == nullptr) {
    // Out of the calendar's range altogether.
    bool early = mtime < 0;
    entry.date = early ? kFirstDate : kLastDate;
    entry.time = early ? 0 : kLastTime;
  } else if (local.tm_year < 80) {
    entry.date = kFirstDate;
    entry.time = 0;
  } else if (local.tm_year > 207) {
    entry.date = kLastDate;
    entry.time = kLastTime;
  } else {
    entry.date =
        static_cast<uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    entry.time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  }
  cache.valid = true;
  cache.mtime = mtime;
  cache.date = entry.date;
  cache.time = entry.time;
}

bool FillEntry(int dirFd, const std::string& dirPath, const char* name, unsigned char type,
               DirEntry& entry, bool& xattrUnsupported, DateCache& cache) {
  if (IsDotEntry(name)) {
    // "." and ".." are directories the walk passes over: nothing to ask.
    entry.name.assign(name);
    entry.upperName.assign(name);
    entry.attrib = kAttrDirectory;
    entry.size = 0;
    entry.date = kFirstDate;
    entry.time = 0;
    return true;
  }
  bool isLink = false;
  bool dangling = false;
  bool mayHaveXattr = true;  // false for what Linux keeps no user attributes on
  struct stat st;
  if (type == DT_LNK) {
    isLink = true;
    if (fstatat(dirFd, name, &st, 0) != 0) dangling = true;
  } else if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;  // gone since it was read
  } else if (S_ISLNK(st.st_mode)) {
    // d_type was not known (or the entry changed since).
    isLink = true;
    if (fstatat(dirFd, name, &st, 0) != 0) dangling = true;
  } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    mayHaveXattr = false;
  }
  if (dangling) {
    // The link's own date; a link that is gone by now is dropped.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  }
#if defined(__linux__)
  if (isLink) mayHaveXattr = false;
#endif

  entry.name.assign(name);
  AsciiUpperInto(entry.name, entry.upperName);

  bool isDir = !dangling && S_ISDIR(st.st_mode);
  bool isRegular = !dangling && S_ISREG(st.st_mode);
  uint8_t attrib = 0;
  if (isDir) attrib |= kAttrDirectory;
  if ((!isDir && !isRegular) || (isLink && isDir)) attrib |= kAttrSystem;
  if (!dangling && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attrib |= kAttrReadOnly;

  std::optional<uint32_t> stored;
  if (mayHaveXattr && !(xattrUnsupported && isRegular)) {
    bool unsupported = false;
    stored = ReadStoredAttrib(dirFd, dirPath, name, unsupported);
    // Regular files lie on the directory's own file system; a directory may
    // be a mount point of another.
    if (unsupported && isRegular) xattrUnsupported = true;
  }
  if (stored) {
    // Only read-only, hidden, system and archive are taken: what is a
    // directory (0x10) comes from the file system, and no file is a volume
    // label (0x08).
    attrib |=
        static_cast<uint8_t>(*stored & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive));
  } else {
    if (name[0] == '.') attrib |= kAttrHidden;
    if (isRegular) attrib |= kAttrArchive;
  }
  entry.attrib = attrib;
  // Directories, devices and dead links report size 0, as DOS does for all
  // but files.
  entry.size = isRegular ? static_cast<int64_t>(st.st_size) : 0;
  PackModified(st.st_mtime, entry, cache);
  return true;
}

// Reads the directory at `path` (relative to the current directory, or
// absolute) into `out`, with its identity. Safe on any thread.
bool ReadDirectory(const std::string& path, DirListing& out, DirId& id, int& error,
                   DateCache& cache) {
  out.Reset();
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat self;
  if (fstat(fd, &self) != 0) {
    error = errno;
    close(fd);
    return false;
  }
  id = DirId{static_cast<uint64_t>(self.st_dev), static_cast<uint64_t>(self.st_ino)};
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    error = errno;
    close(fd);
    return false;
  }
  bool xattrUnsupported = false;
  bool ok = true;
  for (;;) {
    errno = 0;
    struct dirent* d = readdir(dir);
    if (d == nullptr) {
      if (errno != 0) {
        error = errno;
        ok = false;
      }
      break;
    }
    DirEntry& entry = out.Append();
    if (!FillEntry(fd, path, d->d_name, d->d_type, entry, xattrUnsupported, cache)) {
      out.DropLast();
    }
  }
  closedir(dir);
  return ok;
}

// How many threads read directories ahead of the walk: none on one core.
unsigned PrefetchWorkers() {
  unsigned cores = std::thread::hardware_concurrency();
  if (cores <= 1) return 0;
  return cores - 1 < 4 ? cores - 1 : 4;
}

}  // namespace

PosixHost::PosixHost() : dateCache_(std::make_unique<DateCache>()) {
  // Past a file size limit a write is to fail with EFBIG, which is reported
  // with the file's name, rather than end the run without a word.
  signal(SIGXFSZ, SIG_IGN);
}

PosixHost::~PosixHost() = default;

void PosixHost::StopPrefetch() {
  prefetch_.reset();
}

bool PosixHost::ReadDir(DirListing& out) {
  if (cwd_.empty()) cwd_ = CurrentDir();
  if (!prefetch_ && !cwd_.empty()) {
    if (unsigned workers = PrefetchWorkers(); workers > 0) {
      prefetch_ = std::make_unique<DirPrefetcher>(
          workers, [](const std::string& path, DirListing& listing, DirId& id) {
            int error = 0;
            DateCache cache;
            return ReadDirectory(path, listing, id, error, cache);
          });
    }
  }
  bool taken = false;
  struct stat self;
  if (prefetch_ && prefetch_->Knows(cwd_) && stat(".", &self) == 0) {
    DirId id{static_cast<uint64_t>(self.st_dev), static_cast<uint64_t>(self.st_ino)};
    taken = prefetch_->Take(cwd_, id, out);
  }
  if (!taken) {
    DirId id;
    int error = 0;
    if (!ReadDirectory(".", out, id, error, *dateCache_)) {
      lastError_ = error;
      return false;
    }
  }
  if (prefetch_) {
    // The subdirectories the walk may enter next, in the order it would.
    std::vector<std::string>& next = aheadScratch_;
    next.clear();
    for (size_t i = 0; i < out.size(); ++i) {
      const DirEntry& e = out[i];
      if ((e.attrib & kAttrDirectory) == 0 || (e.attrib & (kAttrHidden | kAttrSystem)) != 0 ||
          e.name == "." || e.name == "..") {
        continue;
      }
      next.push_back(cwd_ == "/" ? "/" + e.name : cwd_ + "/" + e.name);
    }
    prefetch_->Ahead(cwd_, next);
  }
  return true;
}

std::string PosixHost::ProgramPath(const char* argv0) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
  return argv0 != nullptr ? argv0 : "";
}

const char* PosixHost::GetEnv(const char* name) {
  return getenv(name);
}

namespace {

// A directory path without trailing slashes ("/" stays).
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The user's home directory: HOME, else the password database's entry for
// the user; empty when neither knows one.
std::string HomeDir() {
  const char* home = getenv("HOME");
  if (home != nullptr && *home != '\0') return Trimmed(home);
  std::vector<char> buffer(1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::string();
    return Trimmed(found->pw_dir);
  }
}

}  // namespace

std::vector<std::string> PosixHost::ProfileCandidates(const std::string& besideProgram) {
  std::vector<std::string> paths;
  // An XDG_CONFIG_HOME that is empty or relative counts as unset.
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    paths.push_back(Trimmed(config) + "/durvo/durvo.ini");
  } else if (std::string home = HomeDir(); !home.empty()) {
    paths.push_back(home + "/.config/durvo/durvo.ini");
  }
  paths.push_back(besideProgram);
  paths.push_back(Trimmed(DURVO_SYSCONFDIR) + "/durvo.ini");
  return paths;
}

bool PosixHost::FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CalendarDate PosixHost::Today() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return CalendarDate{};
  return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::ostream& PosixHost::Out() {
  return std::cout;
}
std::ostream& PosixHost::Err() {
  return std::cerr;
}

std::string PosixHost::ErrorText(int error) const {
  return strerror(error);
}

bool PosixHost::ChangeDir(const std::string& path) {
  if (chdir(path.c_str()) != 0) {
    lastError_ = errno;
    return false;
  }
  // The directory's path is kept by name, so that what was read ahead can
  // be found again; what the walk left behind is forgotten.
  if (path == ".." && !cwd_.empty() && cwd_ != "/") {
    if (prefetch_) prefetch_->Drop(cwd_);
    size_t slash = cwd_.rfind('/');
    cwd_.erase(slash == 0 ? 1 : slash);
  } else if (!cwd_.empty() && path.find('/') == std::string::npos && path != "." && path != "..") {
    if (cwd_ != "/") cwd_ += '/';
    cwd_ += path;
  } else {
    StopPrefetch();
    cwd_.clear();
  }
  return true;
}

std::string PosixHost::CurrentDir() {
  std::vector<char> buffer(512);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) {
      lastError_ = errno;
      return std::string();
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool PosixHost::ReadFile(const std::string& path, std::string& content) {
  content.clear();
  // Only a regular file is read. A FIFO, device or socket under the name of
  // a configuration file (or a link to one, such as /dev/zero) could block
  // the run or never end: it reads as empty, and is not even opened where
  // that can be seen beforehand, since opening a device can act on it.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
  // Non-blocking for the open, in case the name has become a FIFO since.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    lastError_ = errno;
    return false;
  }
  if (fstat(fd, &st) != 0) {
    lastError_ = errno;
    close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    lastError_ = EISDIR;
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return true;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      close(fd);
      content.clear();
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::unique_ptr<OutFile> PosixHost::CreateFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    lastError_ = errno;
    return nullptr;
  }
  // An old file of ours keeps its mode through O_TRUNC; make it private too.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) != 0)
    fchmod(fd, 0600);
  return std::make_unique<PosixOutFile>(fd, *this);
}

bool PosixHost::RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

CommandResult PosixHost::RunCommand(const std::string& command) {
  CommandResult result;
  // The command may change the tree, and fork must not copy a process whose
  // other threads hold the C library's locks.
  StopPrefetch();
  std::cout.flush();
  std::fflush(stdout);
  const char* comspec = getenv("COMSPEC");
  const char* interpreter = (comspec != nullptr && *comspec != '\0') ? comspec : "/bin/sh";
  char* argv[] = {const_cast<char*>(interpreter), const_cast<char*>("-c"),
                  const_cast<char*>(command.c_str()), nullptr};

  // The child reports a failed exec through a pipe that a successful exec
  // closes.
  int report[2];
  if (pipe(report) != 0) {
    lastError_ = errno;
    return result;
  }
  fcntl(report[0], F_SETFD, FD_CLOEXEC);
  fcntl(report[1], F_SETFD, FD_CLOEXEC);
  pid_t child = fork();
  if (child < 0) {
    lastError_ = errno;
    close(report[0]);
    close(report[1]);
    return result;
  }
  if (child == 0) {
    close(report[0]);
    signal(SIGXFSZ, SIG_DFL);  // the command gets the default back
    execvp(interpreter, argv);
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int execError = 0;
  ssize_t got;
  do {
    got = read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);

  if (got == static_cast<ssize_t>(sizeof execError)) {
    lastError_ = execError;
    return result;
  }
  result.started = true;
  // With SIGCHLD ignored the child is reaped without a status to report.
  if (waited < 0) return result;
  if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.status = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

std::unique_ptr<Host> NewSystemHost() {
  return std::make_unique<PosixHost>();
}
