// Win32 error codes as C error numbers, so that the Windows host's messages
// use the C runtime's texts ("No such file or directory", "Permission
// denied") and read the same as on every other host; the system's own
// texts are localised and differ between Windows versions.
#pragma once

// The C error number for a Win32 error code (GetLastError()); EINVAL for a
// code that has no closer one.
int ErrnoFromWin32(unsigned long error);
