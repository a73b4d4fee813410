#include "run/host/win_files.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "run/host/buffered_out_file.h"
#include "run/host/win_console.h"
#include "run/host/win_error.h"
#include "run/host/win_user.h"

namespace {

// FileDispositionInfoEx, which some headers hide behind a wrong version test.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// A file written through WriteFile (the buffering is BufferedOutFile's).
//
// After a Flush the file is held by a handle without data access, which no
// sharing check counts: while the run waits for its commands (the unsaved
// report stays open through them), a command may read the file whatever
// sharing it asks for, and delete it. The next write takes write access to
// the same file again, never to another one put under its name; a file a
// command deleted takes what is left and keeps it nowhere.
class WinOutFile : public BufferedOutFile {
 public:
  WinOutFile(HANDLE handle, std::function<void(int)> failed)
      : handle_(handle), failed_(std::move(failed)) {}
  ~WinOutFile() override { Close(); }

 private:
  bool WriteThrough(const char* data, size_t size, int& error) override {
    if (handle_ == nullptr && !gone_ && !Unpark(error)) return false;
    if (gone_) return true;
    return WriteAllBytes(handle_, data, size, error);
  }

  bool CloseThrough(int& error) override {
    bool ok = true;
    if (handle_ != nullptr && !CloseHandle(handle_)) {
      error = ErrnoFromWin32(GetLastError());
      ok = false;
    }
    if (pin_ != nullptr) CloseHandle(pin_);
    handle_ = nullptr;
    pin_ = nullptr;
    return ok;
  }

  // After a flush the file is kept by a handle that shares everything and
  // reads nothing, so that a command may read or delete it.
  void Flushed() override { Park(); }

  void Failed(int error) override { failed_(error); }

  // Gives up write access, keeping the file by a handle that shares
  // everything and reads nothing.
  void Park() {
    if (handle_ == nullptr) return;
    HANDLE pin = ReOpenFile(handle_, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (pin == INVALID_HANDLE_VALUE) return;  // it stays open for writing
    CloseHandle(handle_);
    handle_ = nullptr;
    pin_ = pin;
  }

  // Write access to the same file again, at the end of what was written.
  bool Unpark(int& error) {
    HANDLE h = ReOpenFile(pin_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      FILE_STANDARD_INFO info{};
      if (GetFileInformationByHandleEx(pin_, FileStandardInfo, &info, sizeof info) &&
          (info.DeletePending || info.NumberOfLinks == 0)) {
        gone_ = true;
        return true;
      }
      error = ErrnoFromWin32(code);
      return false;
    }
    LARGE_INTEGER end;
    end.QuadPart = WrittenThrough();
    SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
    CloseHandle(pin_);
    pin_ = nullptr;
    handle_ = h;
    return true;
  }

  HANDLE handle_;         // with write access; null while parked
  HANDLE pin_ = nullptr;  // the file while parked
  bool gone_ = false;     // deleted by a command: nothing more is kept
  std::function<void(int)> failed_;
};

// A text file read through ReadFile; a read error ends it, and so do more
// bytes than a profile or rules file may have (a file that grows while it
// is read).
class WinTextSource : public TextSource {
 public:
  explicit WinTextSource(HANDLE handle) : handle_(handle) {}
  ~WinTextSource() override { CloseHandle(handle_); }
  size_t Read(char* buffer, size_t size) override {
    if (error_ != 0) return 0;
    DWORD n = 0;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!::ReadFile(handle_, buffer, chunk, &n, nullptr)) {
      error_ = ErrnoFromWin32(GetLastError());
      return 0;
    }
    count_ += n;
    if (count_ > Host::kMaxTextFile) {
      error_ = EFBIG;
      return 0;
    }
    return n;
  }
  int Error() const override { return error_; }

 private:
  HANDLE handle_;
  int error_ = 0;
  int64_t count_ = 0;
};

}  // namespace

bool DeleteOwnPlainFile(const std::wstring& path, const WinUser& user, int& error) {
  // The entry itself, not what a link in its place leads to.
  HANDLE h =
      CreateFileW(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Nothing there, or nothing this user may delete: a creation that
  // follows says which.
  if (h == INVALID_HANDLE_VALUE) return true;
  if (!user.OwnsPlainFile(h)) {
    CloseHandle(h);
    error = EEXIST;
    return false;
  }
  // Deleted at once where the system can (the name is free even while a
  // command still has the file open), else when the last handle closes.
  FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                               FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  FILE_DISPOSITION_INFO later{TRUE};
  bool ok = SetFileInformationByHandle(h, kDispositionInfoEx, &now, sizeof now) ||
            SetFileInformationByHandle(h, FileDispositionInfo, &later, sizeof later);
  if (!ok) error = ErrnoFromWin32(GetLastError());
  CloseHandle(h);
  return ok;
}

std::unique_ptr<TextSource> OpenWinText(const std::wstring& path, int& error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = EISDIR;
    return nullptr;
  }
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = ErrnoFromWin32(GetLastError());
    return nullptr;
  }
  // Only a file on a disk is read: a pipe or a device is no text file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    error = kErrorNotRegularFile;
    return nullptr;
  }
  // A profile or rules file of that size is no such file, and reading it
  // would take the run with it.
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && size.QuadPart > Host::kMaxTextFile) {
    CloseHandle(h);
    error = EFBIG;
    return nullptr;
  }
  return std::make_unique<WinTextSource>(h);
}

std::unique_ptr<OutFile> CreateWinFile(const std::wstring& path, WinUser& user,
                                       std::function<void(int)> failed, int& error) {
  // An old file of the user's makes way; anything else is refused.
  if (!DeleteOwnPlainFile(path, user, error)) return nullptr;
  SECURITY_ATTRIBUTES security{sizeof security, user.PrivateSecurity(), FALSE};
  // Made new: whatever took the name since it was cleared is not written
  // through. Commands may read the file, and delete it, while the run
  // still has it open.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = ErrnoFromWin32(GetLastError());
    return nullptr;
  }
  return std::make_unique<WinOutFile>(h, std::move(failed));
}

LockResult LockWinFile(const std::wstring& path, WinUser& user, void*& handle, int& error) {
  SECURITY_ATTRIBUTES security{sizeof security, user.PrivateSecurity(), FALSE};
  // Not shared for deletion: a lock file removed and made again would lock
  // nothing.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_ALWAYS,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = ErrnoFromWin32(GetLastError());
    return LockResult::kRefused;
  }
  if (!user.OwnsPlainFile(h)) {
    error = EEXIST;
    CloseHandle(h);
    return LockResult::kRefused;
  }
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    error = ErrnoFromWin32(code);
    CloseHandle(h);
    return code == ERROR_LOCK_VIOLATION ? LockResult::kInUse : LockResult::kRefused;
  }
  handle = h;
  return LockResult::kLocked;
}
