// Directory entries on POSIX systems: what the DOS directory search would
// report of each entry, from its status and its stored DOS attributes.
// Permissions, the leading dot and the file type map onto attribute bits,
// and so does the user.DOSATTRIB extended attribute (text and Samba binary
// forms) where a file has one; dates are the local calendar date of the
// modification time, clamped to 1980-2107. Also the stamps that tell
// whether a listing is still that of its directory.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "run/host/dir_prefetch.h"
#include "run/host/host.h"

// The DOS attribute value stored in a user.DOSATTRIB value, or nothing when
// the value is in neither of its forms. The text form is "0x" and one or more
// hex digits (at most 32 bits), optionally followed by a NUL; a NUL-terminated
// text followed by more bytes is Samba's binary form of versions 1 to 3 and
// its text alone decides. An empty text starts versions 4 and 5: version at
// offset 2, valid flags at 8 (bit 0x1 for the attribute), attribute at 12,
// all little-endian.
std::optional<uint32_t> DecodeDosAttrib(std::string_view value);

// A directory's identity: its device and inode.
DirId IdOf(const struct stat& st);
// A directory's identity and the times its content last changed.
DirStamp StampOf(const struct stat& st);
// Whether a listing read at `readAt` (taken before the directory's status)
// could miss a change that leaves the directory's times as they are: the
// directory changed within a step of the file system's clock of the read.
bool Racy(const struct stat& st, const struct timespec& readAt, const ReadAheadPolicy& policy);

// The last modification time packed, since the files of one tree often
// share a second. One per thread that reads directories.
struct DateCache {
  bool valid = false;
  time_t mtime = 0;
  uint16_t date = 0;
  uint16_t time = 0;
};

// Reads the entries of the directory open as `fd` (whose path is dirPath,
// on device `device`) into `out`; the descriptor stays open. An entry that
// is gone since the directory was read is left out; one whose status cannot
// be read is kept with its error. Gives up with EFBIG once the listing holds
// more than `limit` entries. A file without a stored DOS attribute is
// `clearable` unless it changed within a step of the file system's
// clock of the read. Safe on any thread.
bool ReadEntries(int fd, const std::string& dirPath, uint64_t device, DirListing& out, int& error,
                 DateCache& cache, size_t limit = SIZE_MAX);
