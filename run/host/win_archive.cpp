// Clearing the archive attribute of saved files on Windows.
#include "run/host/win_archive.h"

#include <windows.h>

#include <cerrno>

#include "run/host/win_error.h"
#include "run/host/win_user.h"

bool ClearArchiveIfUnchanged(const std::wstring& path, int64_t size, int64_t modified, int& error) {
  // The entry itself, never what a link leads to.
  HANDLE h =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Gone since the walk: nothing to clear.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    error = ErrnoFromWin32(code);
    return false;
  }
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  bool ok = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
            GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
  // Size, time and attributes all come from the open handle. A mismatch skips the change but
  // leaves ok true, so a file changed since the walk counts as success and keeps its attribute.
  if (ok && basic.LastWriteTime.QuadPart == modified && standard.EndOfFile.QuadPart == size &&
      (basic.FileAttributes & FILE_ATTRIBUTE_ARCHIVE) != 0) {
    // Times of 0 are left as they are.
    FILE_BASIC_INFO cleared{};
    cleared.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE);
    // Windows takes attributes of 0 as "leave unchanged", so a file with only the archive bit
    // (0x20) would keep it; FILE_ATTRIBUTE_NORMAL makes the clearing take effect.
    if (cleared.FileAttributes == 0) cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ok = SetFileInformationByHandle(h, FileBasicInfo, &cleared, sizeof cleared);
  }
  // The error code is fetched before CloseHandle, which may overwrite it.
  if (!ok) error = ErrnoFromWin32(GetLastError());
  CloseHandle(h);
  return ok;
}

// Ends in one of three states: handle_ set, error_ set or refused_ set. Without FILE_SHARE_WRITE
// nobody can open the file for writing while it is being read.
WinSpillSource::WinSpillSource(const std::wstring& path, const WinUser& user) {
  // The entry itself, judged on the handle that reads it.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = ErrnoFromWin32(GetLastError());
    return;
  }
  if (!user.OwnsPlainFile(h)) {
    refused_ = true;
    CloseHandle(h);
    return;
  }
  handle_ = h;
}

WinSpillSource::~WinSpillSource() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

// Also gives 0 when the open failed or was refused. May return fewer bytes than asked, so callers
// read on until 0.
size_t WinSpillSource::Read(char* buffer, size_t size) {
  if (handle_ == nullptr) return 0;
  DWORD got = 0;
  // ReadFile counts in 32 bits, so one call asks for 1 GiB at most.
  const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(handle_, buffer, want, &got, nullptr)) {
    error_ = ErrnoFromWin32(GetLastError());
    return 0;
  }
  return got;
}
