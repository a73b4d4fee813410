// Opens that are tried again once descriptors are given back.
#include "run/host/posix_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

// Opens paths, makes directories and takes file locks, reporting failure through errno or an error
// argument. OpenWithStatus goes through OpenRetrying, so both share its single retry.
// MakePrivateDirs steers by the errno that IsDirectoryPath leaves, while TakeLock both searches
// and extends the caller's list of held descriptors.
int OpenRetrying(int at, const char* path, int flags, mode_t mode, int& error,
                 const DescriptorFreer& freeDescriptors) {
  int fd = openat(at, path, flags, mode);
  if (fd < 0 && freeDescriptors) {
    // The callback may change errno, so the open's own error is kept and put back when no retry
    // follows.
    const int first = errno;
    if (freeDescriptors(first)) {
      fd = openat(at, path, flags, mode);
    } else {
      errno = first;
    }
  }
  if (fd < 0) error = errno;
  return fd;
}

int OpenWithStatus(int at, const char* path, int flags, struct stat& st, int& error,
                   const DescriptorFreer& freeDescriptors) {
  const int fd = OpenRetrying(at, path, flags, 0, error, freeDescriptors);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0) {
    error = errno;
    close(fd);
    return -1;
  }
  return fd;
}

bool IsDirectoryPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  // stat succeeded and set no errno; MakePrivateDirs stops on this value instead of trying mkdir.
  errno = ENOTDIR;
  return false;
}

bool MakePrivateDirs(const std::string& path) {
  if (IsDirectoryPath(path)) return true;
  if (errno != ENOENT) return false;
  // Searching from 1 skips a leading slash: "/a/b" makes "/a", then, at npos, "/a/b".
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    // EEXIST passes even for a plain file; the final check decides.
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  return IsDirectoryPath(path);
}

LockTaken TakeLock(const std::string& path, std::vector<int>& held, int& error) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    error = errno;
    return LockTaken::kRefused;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    error = EEXIST;
    close(fd);
    return LockTaken::kRefused;
  }
  // A lock is held by its open file: this run's own, taken again (a
  // relative Temp that leads to the same directory from another cycle),
  // would otherwise be in use.
  for (int taken : held) {
    struct stat takenSt;
    if (fstat(taken, &takenSt) == 0 && takenSt.st_dev == st.st_dev && takenSt.st_ino == st.st_ino) {
      // Closing this second open leaves the flock held through the first.
      close(fd);
      return LockTaken::kLocked;
    }
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    error = errno;
    close(fd);
    return busy ? LockTaken::kInUse : LockTaken::kRefused;
  }
  // The descriptor stays open, since closing it would drop the lock.
  held.push_back(fd);
  return LockTaken::kLocked;
}
