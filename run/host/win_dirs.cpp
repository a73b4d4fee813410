#include "run/host/win_dirs.h"

#include <windows.h>

#include <cerrno>

#include "run/host/ascii.h"
#include "run/host/dos_time.h"
#include "run/host/win_error.h"
#include "run/host/win_path.h"
#include "run/host/win_text.h"

namespace {

// The reparse tags of the Linux subsystem's special files and of NFS, which
// the system headers may lack.
constexpr uint32_t kTagLxSymlink = 0xA000001D;
constexpr uint32_t kTagLxFifo = 0x80000024;
constexpr uint32_t kTagLxChr = 0x80000025;
constexpr uint32_t kTagLxBlk = 0x80000026;
constexpr uint32_t kTagNfs = 0x80000014;

// The attribute bits a DOS directory search reports.
constexpr DWORD kDosAttributes = 0x37;

// File times in the two seconds a DOS time keeps.
constexpr uint64_t kTwoSeconds = 20000000;

// The reparse tag of an open file or directory; 0 when it is none.
uint32_t ReparseTag(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return 0;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
}

DirId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return DirId{info.dwVolumeSerialNumber,
               static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// Without FILE_SHARE_DELETE: while the directory is open, it cannot be
// renamed or removed.
HANDLE OpenDirectory(const std::wstring& path, bool followLink) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr);
}

// The error of a directory that would not open: a file in the way reads as
// "not found" to the system, and as "not a directory" here.
int OpenDirError(const std::wstring& path, DWORD error) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ENOTDIR;
  }
  return ErrnoFromWin32(error);
}

// Takes the open `handle` as `out` when it is a directory; closes it
// otherwise.
bool Identify(HANDLE handle, WinDir& out, int& error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    error = ErrnoFromWin32(GetLastError());
    CloseHandle(handle);
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ENOTDIR;
    CloseHandle(handle);
    return false;
  }
  out.handle = handle;
  out.id = IdOf(info);
  return true;
}

// One entry of a listing, but for its date: the name, the attribute byte,
// the size and a directory's identity on the volume `volume`.
void TakeEntry(const FILE_ID_BOTH_DIR_INFO& info, uint64_t volume, DirEntry& entry) {
  entry.id = DirId{};
  entry.statError = 0;
  const bool named = Utf8FromWide(
      std::wstring_view(info.FileName, info.FileNameLength / sizeof(wchar_t)), entry.name);
  AsciiUpperInto(entry.name, entry.upperName);
  const DWORD attributes = info.FileAttributes;
  uint8_t attrib = static_cast<uint8_t>(attributes & kDosAttributes);
  // For a reparse point the EA size field holds its tag.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(info.EaSize)) {
    attrib |= kAttrSystem;
  }
  entry.attrib = attrib;
  const bool isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.size = isDir ? 0 : info.EndOfFile.QuadPart;
  if (isDir) entry.id = DirId{volume, static_cast<uint64_t>(info.FileId.QuadPart)};
  // What clearing the file's archive attribute after a save checks.
  entry.stamp = FileStamp{};
  entry.stamp.modified = info.LastWriteTime.QuadPart;
  entry.stamp.clearable = !isDir && (attrib & kAttrSystem) == 0;
  if (!named) {
    // No list line can name it (a lone surrogate): it is reported, with
    // U+FFFD in its place, and neither saved nor entered.
    entry.statError = EILSEQ;
    entry.attrib = 0;
    entry.size = 0;
  }
}

}  // namespace

bool IsLinkReparseTag(uint32_t tag) {
  if (tag == 0) return true;
  if (IsReparseTagNameSurrogate(tag)) return true;  // junctions, symbolic links
  switch (tag) {
    case kTagLxSymlink:
    case kTagLxFifo:
    case kTagLxChr:
    case kTagLxBlk:
    case kTagNfs:
    case static_cast<uint32_t>(IO_REPARSE_TAG_AF_UNIX):
    case static_cast<uint32_t>(IO_REPARSE_TAG_APPEXECLINK):
      return true;
    default:
      return false;
  }
}

void PackFileTime(uint64_t fileTime, uint16_t& date, uint16_t& time) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(fileTime);
  ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    // Past what the calendar functions take: only far in the future.
    date = kLastDosStamp.date;
    time = kLastDosStamp.time;
    return;
  }
  const DosStamp stamp = PackDosStamp(local.wYear, local.wMonth, local.wDay, local.wHour,
                                      local.wMinute, local.wSecond);
  date = stamp.date;
  time = stamp.time;
}

bool OpenDirAtPath(const std::wstring& path, WinDir& out, int& error) {
  HANDLE h = OpenDirectory(path, true);
  if (h == INVALID_HANDLE_VALUE) {
    error = OpenDirError(path, GetLastError());
    return false;
  }
  return Identify(h, out, error);
}

bool OpenListedDir(const std::wstring& path, const DirId& listed, WinDir& out, int& error) {
  // The entry itself: a link put in the directory's place is opened as the
  // link, and refused.
  HANDLE h = OpenDirectory(path, false);
  if (h == INVALID_HANDLE_VALUE) {
    error = OpenDirError(path, GetLastError());
    return false;
  }
  if (const uint32_t tag = ReparseTag(h); tag != 0) {
    CloseHandle(h);
    if (IsLinkReparseTag(tag)) {
      error = ENOTDIR;
      return false;
    }
    // A placeholder of a cloud folder and the like: opened as itself it
    // lists nothing.
    h = OpenDirectory(path, true);
    if (h == INVALID_HANDLE_VALUE) {
      error = OpenDirError(path, GetLastError());
      return false;
    }
  }
  // A file system that gives no file IDs in its listings (0) has no links
  // either: the check above is all there is to do.
  BY_HANDLE_FILE_INFORMATION info;
  if (listed.inode != 0 && GetFileInformationByHandle(h, &info) && IdOf(info) != listed) {
    CloseHandle(h);
    error = ENOENT;
    return false;
  }
  return Identify(h, out, error);
}

bool MakeDirsAt(const std::string& absolute, void* security, int& error) {
  const size_t rootLength = WinRootLength(absolute);
  if (rootLength == 0) {
    error = ENOENT;
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
  std::wstring wide;
  for (size_t pos = rootLength; pos <= absolute.size();) {
    size_t end = absolute.find('\\', pos);
    if (end == std::string::npos) end = absolute.size();
    if (!WideFromUtf8(WinExtended(absolute.substr(0, end)), wide)) {
      error = EILSEQ;
      return false;
    }
    if (!CreateDirectoryW(wide.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
      error = ErrnoFromWin32(GetLastError());
      return false;
    }
    pos = end + 1;
  }
  const DWORD made = GetFileAttributesW(wide.c_str());
  if (made == INVALID_FILE_ATTRIBUTES || (made & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ENOTDIR;
    return false;
  }
  return true;
}

WinDirReader::WinDirReader() : buffer_(64 * 1024) {}

bool WinDirReader::Read(const WinDir& dir, DirListing& out, int& error) {
  out.Reset();
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(dir.handle, kind, buffer_.data(),
                                      static_cast<DWORD>(buffer_.size()))) {
      const DWORD code = GetLastError();
      // The end; or, on the first read, a directory with no entry at all.
      if (code == ERROR_NO_MORE_FILES ||
          (kind == FileIdBothDirectoryRestartInfo && code == ERROR_FILE_NOT_FOUND)) {
        return true;
      }
      error = ErrnoFromWin32(code);
      out.Reset();
      return false;
    }
    kind = FileIdBothDirectoryInfo;
    for (size_t offset = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer_.data() + offset);
      DirEntry& entry = out.Append();
      TakeEntry(*info, dir.id.device, entry);
      Date(static_cast<uint64_t>(info->LastWriteTime.QuadPart), entry);
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
}

void WinDirReader::Date(uint64_t fileTime, DirEntry& entry) {
  // One conversion serves every file written within the same two seconds.
  if (fileTime / kTwoSeconds != cachedStamp_) {
    cachedStamp_ = fileTime / kTwoSeconds;
    PackFileTime(fileTime, cachedDate_, cachedTime_);
  }
  entry.date = cachedDate_;
  entry.time = cachedTime_;
}
