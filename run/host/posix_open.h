// Opening files and directories on POSIX systems where descriptors may run
// short: an open that fails for want of them is tried once more when the
// caller can give some back. Also the directories and the locks the run
// makes for itself: private directories, and an exclusive lock on a plain
// file of the user's own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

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

// Whether `path` leads to a directory; false with errno set (ENOTDIR when
// it leads to something else).
bool IsDirectoryPath(const std::string& path);

// Makes `path` a directory, with its missing parents, each with mode 0700;
// true when it is a directory afterwards, else false with errno set
// (ENOTDIR when something else is there).
bool MakePrivateDirs(const std::string& path);

// What taking a lock came to.
enum class LockTaken { kLocked, kInUse, kRefused };

// Takes an exclusive lock on `path`, made with mode 0600 when missing and
// refused unless a plain file of the user's own; `held` keeps the
// descriptors of the locks taken (one taken already is taken again). The
// descriptor is not closed when a command starts, so that a command that
// outlives the run keeps the lock. `error` says why when it is not locked.
LockTaken TakeLock(const std::string& path, std::vector<int>& held, int& error);
