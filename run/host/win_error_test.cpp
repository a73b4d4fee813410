// The texts a walk's failures read as on Windows: the C runtime's where it
// has one, POSIX's words where it has none, and what removable, network and
// cloud volumes fail with said as it is.
#include "run/host/win_error.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

TEST(WinErrorTest, EachFailureReadsAsWhatHappened) {
  struct Case {
    unsigned long win32;
    const char* text;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_ACCESS_DENIED, "Permission denied"},
      {ERROR_NOT_READY, "No medium found"},  // a drive with no disc, a stick pulled
      {ERROR_UNEXP_NET_ERR, "Network is down"},
      {ERROR_NETNAME_DELETED, "Connection reset by peer"},
      {ERROR_SEM_TIMEOUT, "Connection timed out"},
      {ERROR_NOT_SUPPORTED, "Operation not supported"},
      {ERROR_INVALID_PARAMETER, "Operation not supported"},  // a query the volume refuses
      {362, "Cloud file provider not running"},
      {389, "Cloud file provider failed"},
      {ERROR_CANT_RESOLVE_FILENAME, "Too many levels of symbolic links"},
      {ERROR_DISK_FULL, "No space left on device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(WinErrorText(ErrnoFromWin32(c.win32))), c.text) << c.win32;
  }
}

}  // namespace
