// Opening files and directories on POSIX systems where descriptors may run
// short: an open that fails for want of them is tried once more when the
// caller can give some back.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>

// Asked after an open failed with this error number: true when that was for
// want of descriptors and some were given back, so that the open is worth
// trying again.
using DescriptorFreer = std::function<bool(int error)>;

// Opens `path`, relative to the directory open as `at` (or AT_FDCWD), with
// `flags` and `mode`; tried once more when `freeDescriptors` (may be empty) gives
// descriptors back. The descriptor, or -1 with `error` set.
int OpenRetrying(int at, const char* path, int flags, mode_t mode, int& error,
                 const DescriptorFreer& freeDescriptors);
// The same for what exists already, with the status of what was opened in
// `st`; nothing stays open when that status cannot be read.
int OpenWithStatus(int at, const char* path, int flags, struct stat& st, int& error,
                   const DescriptorFreer& freeDescriptors = {});
