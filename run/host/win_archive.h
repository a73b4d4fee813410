// The archive attribute on Windows: the file system's own. A save with
// ClearArchive clears FILE_ATTRIBUTE_ARCHIVE of each file of a list whose
// dump command succeeded, when its size and last-write time are still
// those the walk saw (a file changed since stays modified). Spills are
// those of run/host/path_spill.h, their times the last-write time in 100 ns
// units. Paths are the UTF-16 \\?\ form (run/host/win_path.h).
#pragma once

#include <cstdint>
#include <string>

// Clears the attribute of the file at `path` when it is `size` bytes long
// and was last written at `modified`. True when it is clear now or the
// file changed (or is gone); false with a C error number otherwise.
bool ClearArchiveIfUnchanged(const std::wstring& path, int64_t size, int64_t modified, int& error);

class WinUser;

// A spill file open for reading, a piece at a time: only a plain file of
// the user's own (WinUser::OwnsPlainFile). Temp may be shared, and what
// another user put under a spill's name must not say which files were
// saved.
class WinSpillSource {
 public:
  WinSpillSource(const std::wstring& path, const WinUser& user);
  ~WinSpillSource();
  WinSpillSource(const WinSpillSource&) = delete;
  WinSpillSource& operator=(const WinSpillSource&) = delete;
  bool IsOpen() const { return handle_ != nullptr; }
  // Not opened because it is no plain file of the user's own.
  bool Refused() const { return refused_; }
  // A C error number of the open or the last read; 0 when none failed.
  int Error() const { return error_; }
  // Up to `size` bytes; 0 at the end or on an error.
  size_t Read(char* buffer, size_t size);

 private:
  void* handle_ = nullptr;
  int error_ = 0;
  bool refused_ = false;
};
