// Win32 error codes as C error numbers, so that the Windows host's messages
// use the C runtime's texts ("No such file or directory", "Permission
// denied") and read the same as on every other host; the system's own
// texts are localised and differ between Windows versions.
#pragma once

// The C error number for a Win32 error code (GetLastError()); EINVAL for a
// code that has no closer one. Removable, network and cloud volumes fail
// with errors the C runtime has no number or no text for: they get the
// POSIX numbers the runtime defines without texts, or numbers of this
// host's own (kErrNoMedium and up).
int ErrnoFromWin32(unsigned long error);

// This host's own error numbers, past the C runtime's.
enum : int {
  kErrNoMedium = 200,  // no disc or card in the drive, or a volume gone
  kErrCloudOffline,    // the cloud files' provider does not run
  kErrCloudFailed,     // the cloud files' provider failed the operation
};

// The text of an error number: the C runtime's, or POSIX's own words (as
// glibc gives them) where the runtime has none.
const char* WinErrorText(int error);
