// The host layer on POSIX systems. Every operating-system call of the program
// is made here.
#include "run/host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__) || defined(__APPLE__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

#include "run/host/ascii.h"
#include "run/host/buffered_out_file.h"
#include "run/host/dir_prefetch.h"
#include "run/host/dos_time.h"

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

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The value of the entry's user.DOSATTRIB into `buffer`, not following a
// symbolic link: its length, or -1 with errno set.
ssize_t GetDosAttrib(int dirFd, const std::string& dirPath, const char* name, char* buffer,
                     size_t size) {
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
    XattrArgs args{reinterpret_cast<uintptr_t>(buffer), static_cast<uint32_t>(size), 0};
    ssize_t length = syscall(SYS_getxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB",
                             &args, sizeof args);
    if (length >= 0 || (errno != ENOSYS && errno != EPERM)) return length;
    haveAt = false;
  }
  std::string path = dirPath == "." ? std::string(name) : dirPath + "/" + name;
  return lgetxattr(path.c_str(), "user.DOSATTRIB", buffer, size);
#elif defined(__APPLE__)
  (void)dirFd;
  std::string path = dirPath == "." ? std::string(name) : dirPath + "/" + name;
  return getxattr(path.c_str(), "user.DOSATTRIB", buffer, size, 0, XATTR_NOFOLLOW);
#else
  (void)dirFd;
  (void)dirPath;
  (void)name;
  (void)buffer;
  (void)size;
  errno = ENOTSUP;
  return -1;
#endif
}

// The stored DOS attribute of the entry `name` of the directory open as
// dirFd (whose path is dirPath), not following a symbolic link. Sets
// `unsupported` when the file system keeps no extended attributes at all.
std::optional<uint32_t> ReadStoredAttrib(int dirFd, const std::string& dirPath, const char* name,
                                         bool& unsupported) {
  // Most files have no such attribute: asked for its size first, the
  // system makes no room for a value it would not find. Every value Samba
  // or Wine writes fits the small buffer; a longer one is read whole (an
  // extended attribute holds at most 64 KiB) and decoded all the same.
  ssize_t length = GetDosAttrib(dirFd, dirPath, name, nullptr, 0);
  if (length == 0) return DecodeDosAttrib(std::string_view());
  char small[256];
  if (length > 0) length = GetDosAttrib(dirFd, dirPath, name, small, sizeof small);
  if (length >= 0) return DecodeDosAttrib(std::string_view(small, static_cast<size_t>(length)));
  if (errno == ERANGE) {
    std::vector<char> large(64 * 1024);
    length = GetDosAttrib(dirFd, dirPath, name, large.data(), large.size());
    if (length >= 0) {
      return DecodeDosAttrib(std::string_view(large.data(), static_cast<size_t>(length)));
    }
  }
  // ENODATA: no such attribute.
  if (errno == ENOTSUP) unsupported = true;
  return std::nullopt;
}

// Writes all of `size` bytes to `fd`, across short writes and signals;
// false with the error number when a write fails.
bool WriteFully(int fd, const char* data, size_t size, int& error) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) {
      error = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A file written through write(2).
class PosixOutFile : public BufferedOutFile {
 public:
  PosixOutFile(int fd, PosixHost& host) : fd_(fd), host_(host) {}
  ~PosixOutFile() override { Close(); }

 private:
  bool WriteThrough(const char* data, size_t size, int& error) override {
    return WriteFully(fd_, data, size, error);
  }

  bool CloseThrough(int& error) override {
    // After close(2) the descriptor is gone even when it reports EINTR, so it
    // is never retried; EINTR alone is not taken for lost data.
    const bool ok = close(fd_) == 0 || errno == EINTR;
    if (!ok) error = errno;
    fd_ = -1;
    return ok;
  }

  void Failed(int error) override { host_.SetLastError(error); }

  int fd_;
  PosixHost& host_;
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
  DosStamp stamp;
  if (localtime_r(&mtime, &local) == nullptr) {
    // Out of the calendar's range altogether.
    stamp = mtime < 0 ? kFirstDosStamp : kLastDosStamp;
  } else {
    stamp = PackDosStamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec);
  }
  entry.date = stamp.date;
  entry.time = stamp.time;
  cache.valid = true;
  cache.mtime = mtime;
  cache.date = entry.date;
  cache.time = entry.time;
}

// A directory's identity: its device and inode.
DirId IdOf(const struct stat& st) {
  return DirId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool FillEntry(int dirFd, const std::string& dirPath, const char* name, unsigned char type,
               DirEntry& entry, bool& xattrUnsupported, DateCache& cache) {
  entry.statError = 0;
  entry.id = DirId{};
  entry.attribSource = AttribSource::kDerived;
  if (IsDotEntry(name)) {
    // "." and ".." are directories the walk passes over: nothing to ask.
    entry.name.assign(name);
    entry.upperName.assign(name);
    entry.attrib = kAttrDirectory;
    entry.size = 0;
    entry.date = kFirstDosStamp.date;
    entry.time = 0;
    return true;
  }
  // An entry whose status cannot be read is kept with the reason, so that
  // the walk can say what it could not look at; one that is gone since the
  // directory was read is no loss.
  auto unreadable = [&](int error) {
    if (error == ENOENT) return false;
    entry.name.assign(name);
    AsciiUpperInto(entry.name, entry.upperName);
    entry.attrib = 0;
    entry.size = 0;
    entry.date = kFirstDosStamp.date;
    entry.time = 0;
    entry.statError = error;
    return true;
  };
  bool isLink = false;
  bool dangling = false;
  bool mayHaveXattr = true;  // false for what Linux keeps no user attributes on
  struct stat st;
  if (type == DT_LNK) {
    isLink = true;
    if (fstatat(dirFd, name, &st, 0) != 0) dangling = true;
  } else if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return unreadable(errno);
  } else if (S_ISLNK(st.st_mode)) {
    // d_type was not known (or the entry changed since).
    isLink = true;
    if (fstatat(dirFd, name, &st, 0) != 0) dangling = true;
  } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    mayHaveXattr = false;
  }
  if (dangling) {
    // The link's own date.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return unreadable(errno);
  }
#if defined(__linux__)
  if (isLink) mayHaveXattr = false;
#endif

  entry.name.assign(name);
  AsciiUpperInto(entry.name, entry.upperName);

  bool isDir = !dangling && S_ISDIR(st.st_mode);
  if (isDir) entry.id = IdOf(st);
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
    entry.attribSource = AttribSource::kStored;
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

int64_t Nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

#if defined(__APPLE__)
const struct timespec& ModifiedAt(const struct stat& st) {
  return st.st_mtimespec;
}
const struct timespec& ChangedAt(const struct stat& st) {
  return st.st_ctimespec;
}
#else
const struct timespec& ModifiedAt(const struct stat& st) {
  return st.st_mtim;
}
const struct timespec& ChangedAt(const struct stat& st) {
  return st.st_ctim;
}
#endif

DirStamp StampOf(const struct stat& st) {
  return DirStamp{IdOf(st), Nanos(ModifiedAt(st)), Nanos(ChangedAt(st))};
}

// Whether a listing read at `readAt` (taken before the directory's status)
// could miss a change that leaves the directory's times as they are. File
// systems stamp changes with a clock that moves in steps: nanoseconds on
// most, whole seconds on some, two seconds for FAT's modification time. A
// directory last changed within a step of the read may change again with
// the same times, so its listing is read again when the walk gets there.
bool Racy(const struct stat& st, const struct timespec& readAt) {
  const struct timespec& modified = ModifiedAt(st);
  const struct timespec& changed = ChangedAt(st);
  const bool wholeSeconds = modified.tv_nsec == 0 || changed.tv_nsec == 0;
  const int64_t step = wholeSeconds ? 3000000000 : 100000000;
  return std::max(Nanos(modified), Nanos(changed)) > Nanos(readAt) - step;
}

// Whether the last directory read on this thread lay on a file system
// without extended attributes, so that the next one there asks no file.
struct XattrHint {
  bool known = false;
  uint64_t device = 0;
  bool unsupported = false;
};

// Reads the entries of the directory open as `fd` (whose path is dirPath,
// on device `device`) into `out`; the descriptor stays open. Safe on any
// thread.
bool ReadEntries(int fd, const std::string& dirPath, uint64_t device, DirListing& out, int& error,
                 DateCache& cache) {
  out.Reset();
  thread_local XattrHint hint;
  bool xattrUnsupported = hint.known && hint.device == device && hint.unsupported;
  bool ok = true;
#if defined(__GLIBC__)
  // The entries straight from the kernel: no DIR to allocate, nothing asked
  // of the descriptor first.
  alignas(struct dirent64) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      ok = false;
    }
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += d->d_reclen;
      DirEntry& entry = out.Append();
      if (!FillEntry(fd, dirPath, d->d_name, d->d_type, entry, xattrUnsupported, cache)) {
        out.DropLast();
      }
    }
  }
#else
  // The stream gets a descriptor of its own, so that closing it leaves the
  // caller's open.
  const int own = dup(fd);
  DIR* dir = own < 0 ? nullptr : fdopendir(own);
  if (dir == nullptr) {
    error = errno;
    if (own >= 0) close(own);
    return false;
  }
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
    if (!FillEntry(fd, dirPath, d->d_name, d->d_type, entry, xattrUnsupported, cache)) {
      out.DropLast();
    }
  }
  closedir(dir);
#endif
  hint = XattrHint{true, device, xattrUnsupported};
  return ok;
}

// A worker's read of a directory the walk will enter, by its full path.
// Only the directory the walk's listing names is read, and only a listing
// that a later change would show in the directory's times is kept.
bool ReadAhead(const DirPrefetcher::Target& target, DirListing& out, DirStamp& stamp) {
  // The directory this worker read last, kept open where its descriptors
  // are its own: the next one is often a subdirectory of it, found by one
  // name instead of the whole path. Whatever it is reached by, only the
  // directory the walk listed is read. Plain data, constant-initialized: a
  // thread-local object with a destructor would be registered at the
  // thread's first use, which ends the process when memory is short, and
  // the table the descriptor is in is closed with the thread anyway.
  struct LastRead {
    int fd;
    size_t length;
    char path[4096];
  };
  thread_local LastRead last{-1, 0, {}};
  struct timespec readAt;
  clock_gettime(CLOCK_REALTIME, &readAt);
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const size_t slash = target.path.rfind('/');
  const bool below = last.fd >= 0 && slash != std::string::npos && slash == last.length &&
                     target.path.compare(0, slash, last.path, last.length) == 0;
  const int fd = below ? openat(last.fd, target.path.c_str() + slash + 1, flags)
                       : open(target.path.c_str(), flags);
  if (fd < 0) return false;
  struct stat self;
  if (fstat(fd, &self) != 0) {
    close(fd);
    return false;
  }
  stamp = StampOf(self);
  if (stamp.id != target.id || Racy(self, readAt)) {
    close(fd);
    return false;
  }
  thread_local DateCache cache;
  int error = 0;
  const bool ok = ReadEntries(fd, target.path, stamp.id.device, out, error, cache);
  if (last.fd >= 0) close(last.fd);
  last.fd = -1;
  if (DirPrefetcher::OwnDescriptors() && target.path.size() < sizeof last.path) {
    last.fd = fd;
    last.length = target.path.size();
    std::memcpy(last.path, target.path.data(), last.length);
  } else {
    close(fd);
  }
  return ok;
}

// How many threads read directories ahead of the walk: one less than the
// CPUs this process may run on (none on one), at most kMaxWorkers, and no
// more than the descriptors to spare, since each holds one while it reads
// (in a table of its own where the system allows) and the walk's own opens
// must not fail for them.
constexpr unsigned kMaxWorkers = 4;
// Descriptors kept for the walk besides those open now: the directory it
// enters, a durvo.cnf, the next list file, and one more.
constexpr long kWalkDescriptors = 4;

unsigned PrefetchWorkers() {
  unsigned cpus = 0;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    cpus = static_cast<unsigned>(CPU_COUNT(&set));
  else
    cpus = std::thread::hardware_concurrency();
#else
  cpus = std::thread::hardware_concurrency();
#endif
  if (cpus <= 1) return 0;
  unsigned workers = std::min(cpus - 1, kMaxWorkers);
  struct rlimit limit;
  // Below a thousand descriptors the open ones are counted; above, the few
  // workers cannot matter (and a walk that still runs short gets them back).
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 1024) {
    long open = 0;
    for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) ++open;
    }
    const long spare = static_cast<long>(limit.rlim_cur) - open - kWalkDescriptors;
    workers = spare <= 0 ? 0 : std::min(workers, static_cast<unsigned>(spare));
  }
  return workers;
}

// The signal that asked the run to stop, and whether it came from outside
// the terminal (a timer's stop, kill) rather than from its keyboard.
volatile sig_atomic_t g_stopSignal = 0;
volatile sig_atomic_t g_stopFromOutside = 0;

void OnStopSignal(int sig, siginfo_t* info, void*) {
  if (g_stopSignal != 0) return;
  g_stopFromOutside = info == nullptr || info->si_code != SI_KERNEL;
  g_stopSignal = sig;
}

// Sends `sig` to `root` and every process below it. A signal from the
// terminal reaches the command already (one process group); one sent to
// durvo alone must reach the whole command too, or a shell's children
// (`sh -c "a; b"`) would run on after durvo has ended.
void SignalTree(pid_t root, int sig) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, ppid) of every process
  if (DIR* proc = opendir("/proc")) {
    while (struct dirent* d = readdir(proc)) {
      if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
      const std::string path = std::string("/proc/") + d->d_name + "/stat";
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char text[512];
      ssize_t n = read(fd, text, sizeof text - 1);
      close(fd);
      if (n <= 0) continue;
      text[n] = '\0';
      // "pid (name) state ppid ...": the name may hold anything but ends at
      // the last parenthesis.
      const char* close = std::strrchr(text, ')');
      int ppid = 0;
      if (close != nullptr && std::sscanf(close + 1, " %*c %d", &ppid) == 1) {
        parents.emplace_back(static_cast<pid_t>(std::atoi(d->d_name)), static_cast<pid_t>(ppid));
      }
    }
    closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parents) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  for (pid_t pid : tree) kill(pid, sig);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// Standard output and error on descriptors 1 and 2. Output is kept until a
// flush, a full block, or (on a terminal) a line end; error output until a
// flush, so that each message reaches the system in one write. A progress
// line shown on a terminal's standard error is cleared before anything else
// is written to either.
class StdStreams {
 public:
  StdStreams()
      : outBuf_(*this, 1, isatty(1) == 1),
        errBuf_(*this, 2, false),
        out_(&outBuf_),
        err_(&errBuf_),
        errIsTerminal_(isatty(2) == 1) {
    err_.tie(&out_);
  }
  ~StdStreams() {
    out_.flush();
    err_.flush();
    ClearProgress();
  }

  std::ostream& Out() { return out_; }
  std::ostream& Err() { return err_; }
  int OutError() const { return outBuf_.error; }

  bool ProgressDue() const { return errIsTerminal_ && NowMs() - shownAt_ >= 100; }

  void ShowProgress(std::string_view line) {
    if (!errIsTerminal_) return;
    out_.flush();
    err_.flush();
    // One line that never wraps, or the next one could not overwrite it.
    size_t width = 79;
    struct winsize ws;
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col - 1;
    std::string text = "\r";
    text.append(line.substr(0, width));
    text += "\x1b[K";
    int error = 0;
    WriteFully(2, text.data(), text.size(), error);
    progressShown_ = true;
    shownAt_ = NowMs();
  }

  void ClearProgress() {
    if (!progressShown_) return;
    progressShown_ = false;
    int error = 0;
    WriteFully(2, "\r\x1b[K", 4, error);
  }

 private:
  class FdBuf : public std::streambuf {
   public:
    FdBuf(StdStreams& owner, int fd, bool byLine) : owner_(owner), fd_(fd), byLine_(byLine) {}
    int error = 0;  // of the first failed write

   protected:
    int_type overflow(int_type c) override {
      if (c == traits_type::eof()) return traits_type::not_eof(c);
      const char ch = traits_type::to_char_type(c);
      Append(&ch, 1);
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      Append(s, static_cast<size_t>(n));
      return n;
    }
    int sync() override {
      if (pending_.empty()) return 0;
      owner_.ClearProgress();
      // After a failure (a full disk, a closed pipe) the rest is dropped:
      // the run reports the first error and ends.
      if (error == 0) WriteFully(fd_, pending_.data(), pending_.size(), error);
      pending_.clear();
      return error == 0 ? 0 : -1;
    }

   private:
    void Append(const char* s, size_t n) {
      pending_.append(s, n);
      if (pending_.size() >= 64 * 1024 || (byLine_ && std::memchr(s, '\n', n) != nullptr)) {
        sync();
      }
    }

    StdStreams& owner_;
    int fd_;
    bool byLine_;
    std::string pending_;
  };

  FdBuf outBuf_;
  FdBuf errBuf_;
  std::ostream out_;
  std::ostream err_;
  bool errIsTerminal_;
  bool progressShown_ = false;
  int64_t shownAt_ = -1000;
};

namespace {

// A text file read through read(2).
class PosixTextSource : public TextSource {
 public:
  explicit PosixTextSource(int fd) : fd_(fd) {}
  ~PosixTextSource() override {
    if (fd_ >= 0) close(fd_);
  }
  size_t Read(char* buffer, size_t size) override {
    if (fd_ < 0) return 0;
    for (;;) {
      ssize_t n = read(fd_, buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return 0;
    }
  }

 private:
  int fd_;
};

// The home directory: $HOME, else the password database's.
std::string HomeDir() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return std::string();
}

}  // namespace

PosixHost::PosixHost() : dateCache_(std::make_unique<DateCache>()) {
  // A closed standard descriptor would be taken by the first file opened,
  // and console lines would land in a report: each is opened on /dev/null.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  streams_ = std::make_unique<StdStreams>();
  // Past a file size limit a write is to fail with EFBIG, which is reported
  // with the file's name, rather than end the run without a word; a closed
  // pipe is a write error too, not a silent death.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  g_stopSignal = 0;
  g_stopFromOutside = 0;
  // No SA_RESTART: the wait for a command returns at the signal, to pass it
  // on. Every read and write loop of the host retries after EINTR.
  struct sigaction action {};
  action.sa_sigaction = OnStopSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
}

PosixHost::~PosixHost() {
  ReleaseWay();
  StopPrefetch();
  streams_.reset();
  for (int fd : lockFds_) close(fd);
}

void PosixHost::StopPrefetch() {
  prefetch_.reset();
}

void PosixHost::ReleaseWay() {
  for (const Held& held : way_) close(held.fd);
  way_.clear();
  enteredUnread_ = false;
}

void PosixHost::HoldCurrent() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) holdFailed_ = true;
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  way_.push_back(Held{fd, IdOf(st)});
}

bool PosixHost::FreeDescriptors(int error) {
  if (error != EMFILE && error != ENFILE) return false;
  bool freed = false;
  if (prefetch_) {
    // Workers with tables of their own take no number from the walk's, but
    // they count against the system's (ENFILE), and where a table of their
    // own was refused they share this one.
    StopPrefetch();
    prefetchOff_ = true;
    freed = true;
  }
  if (!holdFailed_) {
    // The way up is found by name from now on, as deep as the tree goes.
    holdFailed_ = true;
    freed = freed || !way_.empty();
    ReleaseWay();
  }
  return freed;
}

int PosixHost::Interrupted() const {
  return static_cast<int>(g_stopSignal);
}

bool PosixHost::ReadDir(DirListing& out) {
  // Right after a step the directory is open already, and its status from
  // the step is what a listing read ahead must still match.
  int fd = enteredUnread_ ? way_.back().fd : -1;
  enteredUnread_ = false;
  // Held on the way down only while descriptors last.
  auto done = [this] {
    if (holdFailed_) ReleaseWay();
  };
  DirStamp stamp = entered_;
  if (fd >= 0 && prefetch_ && depth_ > 0 && prefetch_->Take(depth_ - 1, stamp, out)) {
    done();
    return true;
  }
  const bool own = fd < 0;
  if (own) {
    fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && FreeDescriptors(errno)) fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      lastError_ = errno;
      return false;
    }
    struct stat self;
    if (fstat(fd, &self) != 0) {
      lastError_ = errno;
      close(fd);
      return false;
    }
    stamp = StampOf(self);
  }
  int error = 0;
  const bool ok = ReadEntries(fd, ".", stamp.id.device, out, error, *dateCache_);
  if (own) close(fd);
  done();
  if (!ok) lastError_ = error;
  return ok;
}

void PosixHost::WillEnter(const std::vector<const DirEntry*>& subdirs, size_t pathLength,
                          std::shared_ptr<const EnterTest> below) {
  if (subdirs.empty() || prefetchOff_) return;
  if (cwd_.empty()) cwd_ = CurrentDir();
  if (cwd_.empty()) return;
  if (!prefetch_) {
    // The CPUs and descriptors to spare are asked once a run.
    const unsigned workers = PrefetchWorkers();
    if (workers == 0) {
      prefetchOff_ = true;
      return;
    }
    prefetch_ = std::make_unique<DirPrefetcher>(workers, ReadAhead);
    // No thread could be started (a memory or thread limit): the walk reads
    // every directory itself.
    if (prefetch_->Workers() == 0) {
      prefetch_.reset();
      prefetchOff_ = true;
      return;
    }
  }
  std::vector<DirPrefetcher::Target>& targets = aheadScratch_;
  targets.resize(subdirs.size());
  for (size_t i = 0; i < subdirs.size(); ++i) {
    const DirEntry& entry = *subdirs[i];
    DirPrefetcher::Target& target = targets[i];
    target.path.assign(cwd_);
    if (cwd_ != "/") target.path += '/';
    target.path += entry.name;
    target.id = entry.id;
    target.pathLength = pathLength + entry.name.size() + 1;
  }
  prefetch_->Ahead(depth_, targets, std::move(below));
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

}  // namespace

std::vector<std::string> PosixHost::ProfileCandidates(const std::string& besideProgram) {
  std::vector<std::string> paths;
  // An XDG_CONFIG_HOME that is empty or relative counts as unset.
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    paths.push_back(Trimmed(config) + "/durvo/durvo.ini");
  } else if (std::string home = Trimmed(HomeDir()); !home.empty()) {
    paths.push_back((home == "/" ? std::string() : home) + "/.config/durvo/durvo.ini");
  }
  paths.push_back(besideProgram);
  paths.push_back(Trimmed(DURVO_SYSCONFDIR) + "/durvo.ini");
  return paths;
}

CalendarDate PosixHost::Today() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return CalendarDate{};
  return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::ostream& PosixHost::Out() {
  return streams_->Out();
}

std::ostream& PosixHost::Err() {
  return streams_->Err();
}

int PosixHost::OutError() const {
  return streams_->OutError();
}

bool PosixHost::ProgressDue() {
  return streams_->ProgressDue();
}

void PosixHost::ShowProgress(std::string_view line) {
  streams_->ShowProgress(line);
}

std::string PosixHost::ErrorText(int error) const {
  return strerror(error);
}

std::string PosixHost::DefaultTemp() {
  // The user's own cache directory: /tmp is shared by every user, and fixed
  // names there can be taken over or read by another.
  const char* cache = getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/durvo";
  const std::string home = HomeDir();
  if (home.empty()) return std::string();
  return (home == "/" ? std::string() : home) + "/.cache/durvo";
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// The list files in the two fixed commands: every plain file of the user's
// own that matches the base and "*.txt" (the cycle's lists, and any left
// over from an earlier run), but nothing of another user's in a shared Temp
// directory, which a run as root would otherwise copy and delete.
namespace {
std::string OwnListsLoop(const std::string& base, const std::string& action) {
  return "for f in " + ShellQuote(base) +
         "*.txt; do if [ -f \"$f\" ] && [ ! -L \"$f\" ] && [ -O \"$f\" ]; then " + action +
         "; fi; done";
}
}  // namespace

std::string PosixHost::CopyListsCommand(const std::string& base,
                                        const std::string& destination) const {
  return "set -- && " + OwnListsLoop(base, "set -- \"$@\" \"$f\"") + " && cp -- \"$@\" " +
         destination;
}

std::string PosixHost::DeleteListsCommand(const std::string& base) const {
  return OwnListsLoop(base, "rm -f -- \"$f\" || exit 1");
}

void PosixHost::Stepped(const std::string& path) {
  // The directory's path is kept by name, for the workers to find what the
  // walk will enter; its depth tells which announced directories are whose.
  if (path == ".." && !cwd_.empty() && cwd_ != "/") {
    if (prefetch_) prefetch_->Left(depth_);
    if (depth_ > 0) --depth_;
    size_t slash = cwd_.rfind('/');
    cwd_.erase(slash == 0 ? 1 : slash);
  } else if (!cwd_.empty() && path.find('/') == std::string::npos && path != "." && path != "..") {
    if (cwd_ != "/") cwd_ += '/';
    cwd_ += path;
    ++depth_;
  } else {
    if (prefetch_) prefetch_->Clear();
    cwd_.clear();
    depth_ = 0;
  }
}

bool PosixHost::ChangeDir(const std::string& path) {
  enteredUnread_ = false;
  if (path == ".." && way_.size() >= 2 && fchdir(way_[way_.size() - 2].fd) == 0) {
    close(way_.back().fd);
    way_.pop_back();
    Stepped(path);
    return true;
  }
  // Anywhere else, or a parent that can no longer be entered: by name.
  ReleaseWay();
  if (chdir(path.c_str()) != 0) {
    lastError_ = errno;
    return false;
  }
  Stepped(path);
  return true;
}

bool PosixHost::EnterDir(const DirEntry& entry, size_t /*depth*/) {
  enteredUnread_ = false;
  if (holdFailed_) {
    ReleaseWay();
  } else if (way_.empty()) {
    HoldCurrent();
  }
  // Opened without following a link, checked, then entered by descriptor:
  // a directory swapped for a link (or for another directory) after the
  // search listed it cannot lead the walk out of the tree. The descriptor
  // stays open for the directory's own read, which follows at once, and
  // then for the way back.
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(AT_FDCWD, entry.name.c_str(), flags);
  if (fd < 0 && FreeDescriptors(errno)) fd = openat(AT_FDCWD, entry.name.c_str(), flags);
  if (fd < 0) {
    lastError_ = errno;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    lastError_ = errno;
    close(fd);
    return false;
  }
  if (IdOf(st) != entry.id) {
    lastError_ = ENOENT;
    close(fd);
    return false;
  }
  if (fchdir(fd) != 0) {
    lastError_ = errno;
    close(fd);
    return false;
  }
  Stepped(entry.name);
  way_.push_back(Held{fd, entry.id});
  enteredUnread_ = true;
  entered_ = StampOf(st);
  return true;
}

bool PosixHost::CurrentDirId(DirId& id) {
  // A directory held open is where the process is, whatever its name now.
  if (!way_.empty()) {
    id = way_.back().id;
    return true;
  }
  struct stat st;
  if (stat(".", &st) != 0) {
    lastError_ = errno;
    return false;
  }
  id = IdOf(st);
  return true;
}

bool PosixHost::MakeDirs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    lastError_ = ENOTDIR;
    return false;
  }
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      lastError_ = errno;
      return false;
    }
    if (at == std::string::npos) break;
  }
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    lastError_ = ENOTDIR;
    return false;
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

std::unique_ptr<TextSource> PosixHost::OpenText(const std::string& path) {
  // Only a regular file is read. A FIFO, device or socket under the name of
  // a configuration file (or a link to one, such as /dev/zero) could block
  // the run or never end: it reads as empty, and is not even opened where
  // that can be seen beforehand, since opening a device can act on it.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return std::make_unique<EmptySource>();
  }
  // Non-blocking for the open, in case the name has become a FIFO since.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = open(path.c_str(), flags);
  if (fd < 0 && FreeDescriptors(errno)) fd = open(path.c_str(), flags);
  if (fd < 0) {
    lastError_ = errno;
    return nullptr;
  }
  if (fstat(fd, &st) != 0) {
    lastError_ = errno;
    close(fd);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    lastError_ = EISDIR;
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return std::make_unique<EmptySource>();
  }
  // A profile or rules file of that size is no such file (a sparse file of
  // 100 GB, say), and reading it would take the run with it.
  if (st.st_size > kMaxTextFile) {
    lastError_ = EFBIG;
    close(fd);
    return nullptr;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return std::make_unique<PosixTextSource>(fd);
}

std::unique_ptr<OutFile> PosixHost::CreateFile(const std::string& path) {
  // Only a plain file of the user's own, with no second name, is replaced:
  // anything else under the name may be another user's trap (a link to a
  // file of ours, a FIFO that blocks us, a file they can read) and is left
  // alone.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
      lastError_ = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
      return nullptr;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      lastError_ = errno;
      return nullptr;
    }
  }
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), flags, 0600);
  if (fd < 0 && FreeDescriptors(errno)) fd = open(path.c_str(), flags, 0600);
  if (fd < 0) {
    lastError_ = errno;
    return nullptr;
  }
  return std::make_unique<PosixOutFile>(fd, *this);
}

bool PosixHost::RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

bool PosixHost::Exists(const std::string& path) const {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

LockResult PosixHost::LockRun(const std::string& path) {
  int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    lastError_ = errno;
    return LockResult::kRefused;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    lastError_ = EEXIST;
    close(fd);
    return LockResult::kRefused;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    lastError_ = errno;
    close(fd);
    return busy ? LockResult::kInUse : LockResult::kRefused;
  }
  lockFds_.push_back(fd);
  return LockResult::kLocked;
}

CommandResult PosixHost::RunCommand(const std::string& command) {
  CommandResult result;
  // The command may change the tree, and fork must not copy a process whose
  // other threads hold the C library's locks. The directory it runs in is
  // found out again after it.
  ReleaseWay();
  StopPrefetch();
  streams_->Out().flush();
  streams_->Err().flush();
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
    // The command starts as a command started from a shell would: default
    // dispositions.
    for (int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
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

  // The command is waited for to its end, even after a stop signal, which
  // it receives too.
  bool passedOn = false;
  int status = 0;
  pid_t waited;
  for (;;) {
    if (g_stopSignal != 0 && g_stopFromOutside != 0 && !passedOn) {
      SignalTree(child, static_cast<int>(g_stopSignal));
      passedOn = true;
    }
    waited = waitpid(child, &status, 0);
    if (waited >= 0 || errno != EINTR) break;
  }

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
