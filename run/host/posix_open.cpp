// Opens that are tried again once descriptors are given back.
#include "run/host/posix_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int OpenRetrying(int at, const char* path, int flags, mode_t mode, int& error,
                 const DescriptorFreer& freeDescriptors) {
  int fd = openat(at, path, flags, mode);
  if (fd < 0 && freeDescriptors) {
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
