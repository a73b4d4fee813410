// Directory entries on POSIX: status, stored DOS attributes and dates of
// each entry of a directory read, and the stamps of a directory.
#include "run/host/posix_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__) || defined(__APPLE__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "run/host/dos_time.h"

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

// What the status of an entry says, of the entry itself: a symbolic link
// is an entry of its own, never followed, so it is never taken for what it
// leads to and never entered.
struct EntryStatus {
  struct stat st;
  bool mayHaveXattr = true;  // false for what keeps no user attributes
  bool IsDir() const { return S_ISDIR(st.st_mode); }
  bool IsRegular() const { return S_ISREG(st.st_mode); }
  bool IsLink() const { return S_ISLNK(st.st_mode); }
};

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

// Reads the status of the entry `name`: 0, or the error number.
int StatEntry(int dirFd, const char* name, EntryStatus& status) {
  if (fstatat(dirFd, name, &status.st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // Devices, FIFOs and sockets keep none; neither does a link on Linux.
#if defined(__linux__)
  status.mayHaveXattr = status.IsRegular() || status.IsDir();
#else
  status.mayHaveXattr = status.IsRegular() || status.IsDir() || status.IsLink();
#endif
  return 0;
}

// The attribute bits of the entry `name` with this status and, where it
// has one, this stored DOS attribute value. A link is saved, reported or
// dropped like a file, and its list line names the link, which archivers
// store as a link; devices, FIFOs and sockets are system.
uint8_t AttribOf(const char* name, const EntryStatus& status, std::optional<uint32_t> stored) {
  const bool fileLike = status.IsRegular() || status.IsLink();
  uint8_t attrib = 0;
  if (status.IsDir()) attrib |= kAttrDirectory;
  if (!status.IsDir() && !fileLike) attrib |= kAttrSystem;
  if ((status.st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attrib |= kAttrReadOnly;
  if (stored) {
    // Only read-only, hidden, system and archive are taken: what is a
    // directory (0x10) comes from the file system, and no file is a volume
    // label (0x08).
    attrib |=
        static_cast<uint8_t>(*stored & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive));
  } else {
    if (name[0] == '.') attrib |= kAttrHidden;
    if (fileLike) attrib |= kAttrArchive;
  }
  return attrib;
}

// A fresh entry known by its name alone: "." and "..", or one whose status
// could not be read (`error`).
void FillNameOnly(uint8_t attrib, int error, DirEntry& entry) {
  entry.attrib = attrib;
  entry.date = kFirstDosStamp.date;
  entry.statError = error;
}

// A file changed within a step of the file system's clock of `readAt`
// (nanoseconds) may change again with the same times: the record must not
// take it as saved, or that change would go unseen.
bool ChangedLately(const struct stat& st, int64_t readAt) {
  static const ReadAheadPolicy steps;
  const struct timespec& changed = ChangedAt(st);
  const int64_t step = changed.tv_nsec == 0 ? steps.wholeSecondStep : steps.fineStep;
  return Nanos(changed) > readAt - step;
}

// Fills `entry`, fresh and named already, for the entry `name` of the
// directory open as dirFd, read at `readAt` (nanoseconds); false when it is
// gone since the directory was read.
bool FillEntry(int dirFd, const std::string& dirPath, const char* name, int64_t readAt,
               DirEntry& entry, bool& xattrUnsupported, DateCache& cache) {
  entry.attribSource = AttribSource::kDerived;
  if (IsDotEntry(name)) {
    // Directories the walk passes over: nothing to ask.
    FillNameOnly(kAttrDirectory, 0, entry);
    return true;
  }
  EntryStatus status;
  if (const int error = StatEntry(dirFd, name, status); error != 0) {
    // Kept with the reason, so that the walk can say what it could not look
    // at; one that is gone is no loss.
    if (error == ENOENT) return false;
    FillNameOnly(0, error, entry);
    return true;
  }
  const bool isRegular = status.IsRegular();
  // What EnterDir must find under a directory's name; for other entries,
  // without a stored value the archive attribute is the host's to keep,
  // from the fields the record compares.
  entry.id = IdOf(status.st);
  std::optional<uint32_t> stored;
  if (status.mayHaveXattr && !(xattrUnsupported && isRegular)) {
    bool unsupported = false;
    stored = ReadStoredAttrib(dirFd, dirPath, name, unsupported);
    // Regular files lie on the directory's own file system; a directory may
    // be a mount point of another.
    if (unsupported && isRegular) xattrUnsupported = true;
  }
  entry.attrib = AttribOf(name, status, stored);
  if (stored) entry.attribSource = AttribSource::kStored;
  // Directories and devices report size 0, as DOS does for all but files;
  // a link has the size of the link itself, what an archive of it holds.
  entry.size = isRegular || status.IsLink() ? static_cast<int64_t>(status.st.st_size) : 0;
  PackModified(status.st.st_mtime, entry, cache);
  entry.stamp.modified = Nanos(ModifiedAt(status.st));
  entry.stamp.changed = Nanos(ChangedAt(status.st));
  entry.clearable =
      !stored && (entry.attrib & kAttrArchive) != 0 && !ChangedLately(status.st, readAt);
  return true;
}

// Whether the last directory read on this thread lay on a file system
// without extended attributes, so that the next one there asks no file.
struct XattrHint {
  bool known = false;
  uint64_t device = 0;
  bool unsupported = false;
};

#if defined(__GLIBC__)
// Hands each name of the directory open as `fd` to `take`, in directory
// order, until `take` answers false; false with `error` on a read error.
// The entries come straight from the kernel: no DIR to allocate, nothing
// asked of the descriptor first.
template <typename Take>
bool ForEachName(int fd, int& error, Take&& take) {
  alignas(struct dirent64) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      return false;
    }
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += d->d_reclen;
      if (!take(d->d_name)) return true;
    }
  }
}
#else
// The same through a directory stream, which gets a descriptor of its own,
// so that closing it leaves the caller's open.
template <typename Take>
bool ForEachName(int fd, int& error, Take&& take) {
  const int own = dup(fd);
  DIR* dir = own < 0 ? nullptr : fdopendir(own);
  if (dir == nullptr) {
    error = errno;
    if (own >= 0) close(own);
    return false;
  }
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
    if (!take(d->d_name)) break;
  }
  closedir(dir);
  return ok;
}
#endif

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

DirId IdOf(const struct stat& st) {
  return DirId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

DirStamp StampOf(const struct stat& st) {
  return DirStamp{IdOf(st), Nanos(ModifiedAt(st)), Nanos(ChangedAt(st))};
}

bool Racy(const struct stat& st, const struct timespec& readAt, const ReadAheadPolicy& policy) {
  const struct timespec& modified = ModifiedAt(st);
  const struct timespec& changed = ChangedAt(st);
  // Nanoseconds on most file systems, whole seconds on some.
  const bool wholeSeconds = modified.tv_nsec == 0 || changed.tv_nsec == 0;
  const int64_t step = wholeSeconds ? policy.wholeSecondStep : policy.fineStep;
  return std::max(Nanos(modified), Nanos(changed)) > Nanos(readAt) - step;
}

bool ReadEntries(int fd, const std::string& dirPath, uint64_t device, DirListing& out, int& error,
                 DateCache& cache, size_t limit) {
  out.Reset();
  thread_local XattrHint hint;
  bool xattrUnsupported = hint.known && hint.device == device && hint.unsupported;
  // Before any status is read: what changed after it has a later time.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t readAt = Nanos(now);
  bool ok = ForEachName(fd, error, [&](const char* name) {
    DirEntry& entry = out.Append(name);
    if (!FillEntry(fd, dirPath, name, readAt, entry, xattrUnsupported, cache)) out.DropLast();
    return out.size() <= limit;
  });
  if (ok && out.size() > limit) {
    error = EFBIG;
    ok = false;
  }
  hint = XattrHint{true, device, xattrUnsupported};
  return ok;
}
