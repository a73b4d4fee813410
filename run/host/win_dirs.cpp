#include "run/host/win_dirs.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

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

// A 64-bit value kept in two halves.
uint64_t Joined(DWORD high, DWORD low) {
  return static_cast<uint64_t>(high) << 32 | low;
}

// The two halves of a 128-bit file ID.
void Halves(const FILE_ID_128& id, uint64_t& low, uint64_t& high) {
  std::memcpy(&low, id.Identifier, 8);
  std::memcpy(&high, id.Identifier + 8, 8);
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
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) ||
      !IdentityOf(handle, out.id)) {
    error = ErrnoFromWin32(GetLastError());
    CloseHandle(handle);
    return false;
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ENOTDIR;
    CloseHandle(handle);
    return false;
  }
  out.handle = handle;
  return true;
}

// A new entry of a listing (as DirListing::Append gives it, all else
// cleared), named already, filled but for its date: the attribute
// byte (with the reparse tag `tag` of a reparse point), the size, for a
// directory the identity `id`, and the last write time `written` a save
// that clears the archive attribute checks; `named` tells whether the name
// converted.
void TakeEntry(bool named, DWORD attributes, uint32_t tag, int64_t size, const DirId& id,
               int64_t written, DirEntry& entry) {
  uint8_t attrib = static_cast<uint8_t>(attributes & kDosAttributes);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(tag)) {
    attrib |= kAttrSystem;
  }
  entry.attrib = attrib;
  const bool isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.size = isDir ? 0 : size;
  if (isDir) entry.id = id;
  // What clearing the file's archive attribute after a save checks.
  entry.stamp.modified = written;
  entry.clearable = !isDir && (attrib & kAttrSystem) == 0;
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
  // The zone's rules change from year to year (a summer time moved): each
  // date goes by those of its own year, the last year's kept.
  static int cachedYear = 0;
  static bool cachedOk = false;
  static TIME_ZONE_INFORMATION cachedZone{};
  PackFileTime(fileTime, date, time, [](int year, void* zone) {
    if (year != cachedYear) {
      cachedYear = year;
      cachedOk = GetTimeZoneInformationForYear(static_cast<USHORT>(year), nullptr, &cachedZone);
    }
    *static_cast<TIME_ZONE_INFORMATION*>(zone) = cachedZone;
    return cachedOk;
  });
}

void PackFileTime(uint64_t fileTime, uint16_t& date, uint16_t& time, const ZoneRules& rules) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(fileTime);
  ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  SYSTEMTIME utc;
  SYSTEMTIME local;
  TIME_ZONE_INFORMATION zone{};
  if (!FileTimeToSystemTime(&ft, &utc) ||
      !SystemTimeToTzSpecificLocalTime(rules(utc.wYear, &zone) ? &zone : nullptr, &utc, &local)) {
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

bool IdentityOf(void* handle, DirId& id) {
  FILE_ID_INFO full;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &full, sizeof full)) {
    id.device = full.VolumeSerialNumber;
    Halves(full.FileId, id.inode, id.inodeHigh);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id = DirId{info.dwVolumeSerialNumber,
             static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow, 0};
  return true;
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
  // A file system that gives no file IDs at all (0) has no links either:
  // the check above is all there is to do.
  DirId found;
  if ((listed.inode != 0 || listed.inodeHigh != 0) && IdentityOf(h, found) && found != listed) {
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

WinDirReader::WinDirReader(DirQuery first) : first_(first), buffer_(64 * 1024) {}

namespace {

// What a volume says when it does not know a query, rather than that the
// directory cannot be read.
bool Refused(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_LEVEL ||
         code == ERROR_NOT_SUPPORTED || code == ERROR_GEN_FAILURE || code == ERROR_INTERNAL_ERROR ||
         code == ERROR_INVALID_FUNCTION;
}

// `name` in the directory at `path` (a root ends in its separator).
std::wstring Below(const std::wstring& path, const wchar_t* name) {
  return path + (!path.empty() && path.back() == L'\\' ? L"" : L"\\") + name;
}

// The identity of the subdirectory `name` of the directory at `path`, for a
// listing that gives none; none (zero) when it cannot be opened.
DirId SubdirIdentity(const std::wstring& path, const wchar_t* name) {
  DirId id;
  HANDLE h =
      CreateFileW(Below(path, name).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  if (!IdentityOf(h, id)) id = DirId{};
  CloseHandle(h);
  return id;
}

}  // namespace

bool WinDirReader::Read(const WinDir& dir, const std::wstring& path, DirListing& out, int& error) {
  DirQuery query = first_;
  for (const auto& [volume, known] : volumes_) {
    if (volume == dir.id.device) query = known;
  }
  for (;;) {
    unsigned long code = 0;
    if (ReadBy(query, dir, path, out, code)) break;
    out.Reset();
    if (query == DirQuery::kFind || !Refused(code)) {
      error = ErrnoFromWin32(code);
      return false;
    }
    query = query == DirQuery::kIdExtd ? DirQuery::kIdBoth : DirQuery::kFind;
  }
  bool known = false;
  for (auto& [volume, taken] : volumes_) {
    if (volume == dir.id.device) {
      taken = query;
      known = true;
    }
  }
  if (!known) volumes_.emplace_back(dir.id.device, query);
  return true;
}

bool WinDirReader::ReadBy(DirQuery query, const WinDir& dir, const std::wstring& path,
                          DirListing& out, unsigned long& code) {
  out.Reset();
  if (query == DirQuery::kFind) return ReadFound(path, out, code);
  return ReadInfo(query == DirQuery::kIdExtd, dir, out, code);
}

bool WinDirReader::ReadFound(const std::wstring& path, DirListing& out, unsigned long& code) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(Below(path, L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND;  // no entry at all
  }
  do {
    const bool isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::wstring_view name = data.cFileName;
    const bool dots = name == L"." || name == L"..";
    const bool named = Utf8FromWide(name, name_);
    const uint64_t written =
        Joined(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    DirEntry& entry = out.Append(name_);
    TakeEntry(named, data.dwFileAttributes, data.dwReserved0,
              static_cast<int64_t>(Joined(data.nFileSizeHigh, data.nFileSizeLow)),
              isDir && !dots ? SubdirIdentity(path, data.cFileName) : DirId{},
              static_cast<int64_t>(written), entry);
    Date(written, entry);
  } while (FindNextFileW(find, &data));
  code = GetLastError();
  FindClose(find);
  return code == ERROR_NO_MORE_FILES;
}

bool WinDirReader::ReadInfo(bool extd, const WinDir& dir, DirListing& out, unsigned long& code) {
  FILE_INFO_BY_HANDLE_CLASS kind =
      extd ? FileIdExtdDirectoryRestartInfo : FileIdBothDirectoryRestartInfo;
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(dir.handle, kind, buffer_.data(),
                                      static_cast<DWORD>(buffer_.size()))) {
      code = GetLastError();
      // The end; or, on the first read, a directory with no entry at all.
      return code == ERROR_NO_MORE_FILES || (first && code == ERROR_FILE_NOT_FOUND);
    }
    kind = extd ? FileIdExtdDirectoryInfo : FileIdBothDirectoryInfo;
    for (size_t offset = 0;;) {
      const ULONG next = TakeInfo(extd, buffer_.data() + offset, dir.id.device, out);
      if (next == 0) break;
      offset += next;
    }
  }
}

unsigned long WinDirReader::TakeInfo(bool extd, const unsigned char* at, uint64_t device,
                                     DirListing& out) {
  if (extd) {
    const auto* info = reinterpret_cast<const FILE_ID_EXTD_DIR_INFO*>(at);
    DirId id{device, 0, 0};
    Halves(info->FileId, id.inode, id.inodeHigh);
    const bool named = Utf8FromWide(
        std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)), name_);
    DirEntry& entry = out.Append(name_);
    TakeEntry(named, info->FileAttributes, info->ReparsePointTag, info->EndOfFile.QuadPart, id,
              info->LastWriteTime.QuadPart, entry);
    Date(static_cast<uint64_t>(info->LastWriteTime.QuadPart), entry);
    return info->NextEntryOffset;
  }
  const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
  const bool named = Utf8FromWide(
      std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)), name_);
  DirEntry& entry = out.Append(name_);
  // For a reparse point the EA size field holds its tag.
  TakeEntry(named, info->FileAttributes, info->EaSize, info->EndOfFile.QuadPart,
            DirId{device, static_cast<uint64_t>(info->FileId.QuadPart), 0},
            info->LastWriteTime.QuadPart, entry);
  Date(static_cast<uint64_t>(info->LastWriteTime.QuadPart), entry);
  return info->NextEntryOffset;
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
