// Directories on Windows as the walk sees them: opened to be listed and
// stayed in, stepped into only as listed, made private to the user, and
// read as a DOS directory search reports its entries. Paths handed in are
// the UTF-16 \\?\ form (run/host/win_path.h); failures come back as C
// error numbers. Handles are kept as void*, so that this header needs no
// system header.
//
// Entries carry the attribute bits the file system keeps, masked to 0x37,
// with links and the other reparse points that stand for something else
// counted as system, so that they are never entered or saved; a name with
// no UTF-8 form is listed with the error EILSEQ.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "run/host/host.h"

// Whether a reparse point with this tag is a link or a special file of
// another system (junction or mount point, symbolic link, the Linux
// subsystem's links, FIFOs, devices and sockets, app execution aliases, NFS
// links) rather than a file with data of its own (cloud placeholders,
// deduplicated or compressed files). Tag 0 is no tag at all, as Wine reports
// its symbolic links: counted as a link.
bool IsLinkReparseTag(uint32_t tag);

// The local date and time of a file time (100 ns units since 1601, UTC),
// packed as DOS keeps them, by the time zone rules of that date; before
// 1980 it is 1 January 1980 00:00, after 2107 it is 31 December 2107
// 23:59:58.
void PackFileTime(uint64_t fileTime, uint16_t& date, uint16_t& time);

// The same by the rules `rules` gives for a year: it fills the
// TIME_ZONE_INFORMATION `zone` points to, and says whether it could.
using ZoneRules = std::function<bool(int year, void* zone)>;
void PackFileTime(uint64_t fileTime, uint16_t& date, uint16_t& time, const ZoneRules& rules);

// A directory open for listing and for the walk to stay in (a HANDLE),
// with its identity: the volume serial number and the 128-bit file ID
// where the volume gives them (FileIdInfo: ReFS and Dev Drives keep no
// unique 64-bit index), else the 32-bit serial and the file index. While it
// is open, it cannot be renamed or removed, so the path kept for it stays
// true.
struct WinDir {
  void* handle = nullptr;
  DirId id;
};

// The identity of the open file or directory `handle` (a HANDLE), as
// WinDir keeps it.
bool IdentityOf(void* handle, DirId& id);

// Opens the directory at `path`, following a link in its place as a path
// the user names is followed. A file in the way is "not a directory".
bool OpenDirAtPath(const std::wstring& path, WinDir& out, int& error);

// Opens the subdirectory at `path` that a listing gave as `listed`: the
// entry itself, never what a link put in its place leads to (ENOTDIR),
// and only while it is the directory listed (ENOENT otherwise).
bool OpenListedDir(const std::wstring& path, const DirId& listed, WinDir& out, int& error);

// Makes the directory `absolute` (UTF-8, in the form of run/host/win_path.h)
// with its missing parents, each with the security descriptor `security`
// (may be null); true when a directory is there afterwards.
bool MakeDirsAt(const std::string& absolute, void* security, int& error);

// How a directory is listed, from the fullest query to the plainest: a
// volume that refuses one (SMB1 shares, some NAS and shared folders of
// virtual machines) is asked the next, and remembered.
enum class DirQuery {
  kIdExtd,  // entries with 128-bit file IDs
  kIdBoth,  // entries with 64-bit file IDs
  kFind,    // FindFirstFileExW: no IDs; a directory's is read when listed
};

// Reads directories through one buffer, which it keeps.
class WinDirReader {
 public:
  // `first`: the fullest query tried (tests start lower).
  explicit WinDirReader(DirQuery first = DirQuery::kIdExtd);
  // Every entry of `dir`, whose \\?\ path is `path`, "." and ".."
  // included, in directory order; on a failure `out` is left empty.
  bool Read(const WinDir& dir, const std::wstring& path, DirListing& out, int& error);

 private:
  // One query of `dir`; false with `code` the system's error.
  bool ReadBy(DirQuery query, const WinDir& dir, const std::wstring& path, DirListing& out,
              unsigned long& code);
  // The query kFind of the directory at `path`.
  bool ReadFound(const std::wstring& path, DirListing& out, unsigned long& code);
  // The queries by handle: kIdExtd when `extd`, else kIdBoth.
  bool ReadInfo(bool extd, const WinDir& dir, DirListing& out, unsigned long& code);
  // Takes the entry of such a query at `at` in the buffer, on the volume
  // `device`; the offset of the next entry from it, 0 after the last.
  unsigned long TakeInfo(bool extd, const unsigned char* at, uint64_t device, DirListing& out);
  // Sets the entry's packed date and time from its last-write time.
  void Date(uint64_t fileTime, DirEntry& entry);

  DirQuery first_;
  std::vector<std::pair<uint64_t, DirQuery>> volumes_;  // the query each volume takes
  std::vector<unsigned char> buffer_;
  std::string name_;                     // an entry's name in UTF-8, before the listing takes it
  uint64_t cachedStamp_ = ~uint64_t{0};  // in the two seconds DOS dates keep
  uint16_t cachedDate_ = 0;
  uint16_t cachedTime_ = 0;
};
