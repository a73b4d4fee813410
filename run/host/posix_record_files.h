// The files of the POSIX host's archive record, by descriptor: bytes read
// and written whole at an offset, the record opened with its header and
// index read, and the lock file that one recording at a time holds. What
// is opened is a regular file of the user's own, never through a link, and
// never waited on but for the lock; a record that the group or others may
// write is refused too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/host/host.h"
#include "run/host/record_format.h"
#include "run/host/record_merge.h"

// Reads all of `size` bytes at `offset`; false on an error (errno set) or
// a short read (errno 0).
bool ReadFully(int fd, uint64_t offset, size_t size, char* out);
// Writes all of `size` bytes at `offset`; false when a write fails or
// writes nothing.
bool WriteAllAt(int fd, uint64_t offset, const char* data, size_t size);

// A file read through its descriptor; `error` is the errno of the last
// read that failed (0 for a short one).
class FdFile : public ByteFile {
 public:
  explicit FdFile(int fd) : fd_(fd) {}
  bool ReadAt(uint64_t offset, size_t size, char* out) override;
  int error = 0;

 private:
  int fd_;
};

// Writes the new record through a buffer of its own; `error` is why a
// write failed.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }
  bool Write(std::string_view bytes) override;
  bool WriteAt(uint64_t offset, std::string_view bytes) override;
  bool Flush();
  int error = 0;

 private:
  static constexpr size_t kBuffer = 1 << 20;
  bool Fail();
  int fd_;
  uint64_t at_ = 0;
  std::string buffer_;
};

// The fault of a record file as its notice says it.
std::string FaultText(RecordFault fault);

// Opens the record at `path` and reads its header and index: the
// descriptor (and `source`), or -1 with `why` empty when there is no
// record, else what is wrong with it. `id` is the file found, when one was.
int OpenRecord(const std::string& path, RecordSource& source, std::string& why, DirId& id,
               bool& found);

// Opens (or makes) the lock file and waits for its exclusive lock; -1 with
// `why` set on a failure, or with `why` empty after a stop signal.
int LockRecord(const std::string& path, std::string& why);
