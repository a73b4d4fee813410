/*
 * Failures of the Windows host pass through here in two steps: a Win32 code becomes a C error
 * number, and that number becomes the text of a message. The first step tries a table of exact
 * codes, then two groups of neighbouring codes, then a catch-all. The second gives fixed words for
 * some numbers and leaves the others to the C runtime. A wait that runs out, ERROR_SEM_TIMEOUT,
 * thus becomes ETIMEDOUT and reads "Connection timed out".
 */
#include "run/host/win_error.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace {

struct Mapping {
  unsigned long win32;
  int error;
};

// The first row with a code wins, so a second row for it would have no effect. Codes 19 to 36 need
// a row when they mean anything but EACCES, which the range check below gives them: ERROR_CRC (23)
// is here for EIO.
const Mapping kMappings[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_NO_MORE_FILES, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_NOT_READY, kErrNoMedium},
    {ERROR_NO_MEDIA_IN_DRIVE, kErrNoMedium},
    {ERROR_UNEXP_NET_ERR, ENETDOWN},
    {ERROR_NETNAME_DELETED, ECONNRESET},
    {ERROR_SEM_TIMEOUT, ETIMEDOUT},
    {ERROR_TIMEOUT, ETIMEDOUT},
    {ERROR_NO_NETWORK, ENETDOWN},
    {ERROR_NETWORK_UNREACHABLE, ENETUNREACH},
    {ERROR_HOST_UNREACHABLE, EHOSTUNREACH},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    // A volume that refuses a query (87): what it was asked is not
    // supported there.
    {ERROR_INVALID_PARAMETER, ENOTSUP},
    {ERROR_INVALID_LEVEL, ENOTSUP},
    {362, kErrCloudOffline},  // ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING
    {404, kErrCloudOffline},  // ERROR_CLOUD_FILE_PROVIDER_TERMINATED
    {ERROR_DEV_NOT_EXIST, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_CURRENT_DIRECTORY, EACCES},
    {ERROR_CANNOT_MAKE, EACCES},
    {ERROR_FAIL_I24, EACCES},
    {ERROR_DRIVE_LOCKED, EACCES},
    {ERROR_PRIVILEGE_NOT_HELD, EACCES},
    {ERROR_DELETE_PENDING, EACCES},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_INVALID_TARGET_HANDLE, EBADF},
    {ERROR_DIRECT_ACCESS_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_NOT_ENOUGH_QUOTA, ENOMEM},
    {ERROR_ARENA_TRASHED, ENOMEM},
    {ERROR_INVALID_BLOCK, ENOMEM},
    {ERROR_BAD_ENVIRONMENT, E2BIG},
    {ERROR_BAD_FORMAT, ENOEXEC},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_FILE_TOO_LARGE, EFBIG},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {ERROR_NO_PROC_SLOTS, EAGAIN},
    {ERROR_MAX_THRDS_REACHED, EAGAIN},
    {ERROR_NESTING_NOT_ALLOWED, EAGAIN},
    {ERROR_WAIT_NO_CHILDREN, ECHILD},
    {ERROR_CHILD_NOT_COMPLETE, ECHILD},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_SEEK_ON_DEVICE, EACCES},
    {ERROR_NOT_LOCKED, EACCES},
    {ERROR_LOCK_FAILED, EACCES},
    {ERROR_CRC, EIO},
    {ERROR_READ_FAULT, EIO},
    {ERROR_WRITE_FAULT, EIO},
    {ERROR_GEN_FAILURE, EIO},
    {ERROR_IO_DEVICE, EIO},
};

}  // namespace

// The result is never 0, even for ERROR_SUCCESS, which ends as EINVAL; WinTextSource relies on
// this when it keeps the result as its sign to stop. Many codes share one number, so a caller that
// must tell them apart keeps the raw code, as LockWinFile does for ERROR_LOCK_VIOLATION.
int ErrnoFromWin32(unsigned long error) {
  // Exact codes go before the ranges: ERROR_WRITE_PROTECT (19) must leave as EROFS, though it also
  // starts the range that gives EACCES.
  for (const Mapping& m : kMappings) {
    if (m.win32 == error) return m.error;
  }
  // The cloud files' other failures (ERROR_CLOUD_FILE_METADATA_CORRUPT and
  // on, ERROR_CLOUD_FILE_NOT_IN_SYNC to _VALIDATION_FAILED, _UNSUCCESSFUL
  // to _REQUEST_CANCELED).
  if ((error >= 363 && error <= 364) || (error >= 377 && error <= 383) ||
      (error >= 389 && error <= 398)) {
    // 389 ends here, while 365, between two of the ranges, falls through to EINVAL.
    return kErrCloudFailed;
  }
  // The rest of the write-protect to sharing-buffer range are media and
  // sharing faults: access is refused.
  if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
  return EINVAL;
}

// Takes a number from ErrnoFromWin32, not a raw Win32 code: 5 is ERROR_ACCESS_DENIED there but EIO
// here.
const char* WinErrorText(int error) {
  switch (error) {
    case kErrNoMedium:
      return "No medium found";
    case kErrCloudOffline:
      return "Cloud file provider not running";
    case kErrCloudFailed:
      return "Cloud file provider failed";
    case ENOTSUP:
      return "Operation not supported";
    case ETIMEDOUT:
      return "Connection timed out";
    case ELOOP:
      return "Too many levels of symbolic links";
    case ECONNRESET:
      return "Connection reset by peer";
    case ENETDOWN:
      return "Network is down";
    case ENETUNREACH:
      return "Network is unreachable";
    case EHOSTUNREACH:
      return "No route to host";
    default:
      // This text may sit in a buffer that the next strerror call overwrites, so a caller that
      // keeps it must copy it.
      return std::strerror(error);
  }
}
