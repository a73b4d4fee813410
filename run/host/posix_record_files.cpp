/*
 * Reads and writes whole blocks at given offsets, and opens the record and its lock file.
 * OpenRecord checks the name, the opened file, the header and then the index, whose place and size
 * come from the header. FdSink holds appended bytes in memory, so Flush must follow the last
 * Write: nothing here flushes on destruction.
 */
#include "run/host/posix_record_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "run/host/posix_entries.h"
#include "run/host/posix_process.h"

// pread leaves the descriptor's own position alone, so threads can share one descriptor. If 60 of
// 100 bytes wanted at offset 40 arrive, the loop asks for the other 40 at offset 100.
bool ReadFully(int fd, uint64_t offset, size_t size, char* out) {
  while (size > 0) {
    const ssize_t got = pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // End of file leaves errno as it was; zero lets callers tell a short file from a read error.
      if (got == 0) errno = 0;
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool WriteAllAt(int fd, uint64_t offset, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

bool FdFile::ReadAt(uint64_t offset, size_t size, char* out) {
  if (ReadFully(fd_, offset, size, out)) return true;
  error = errno;
  return false;
}

bool FdSink::Write(std::string_view bytes) {
  // Flushing first keeps the bytes in order. With 1,000,000 buffered and 100,000 coming, the sum
  // passes 1,048,576, so the buffer is written out and the new bytes start the next one.
  if (buffer_.size() + bytes.size() > kBuffer && !Flush()) return false;
  // The buffer is empty here for such a block, so it can go straight to at_.
  if (bytes.size() >= kBuffer) {
    if (!WriteAllAt(fd_, at_, bytes.data(), bytes.size())) return Fail();
    at_ += bytes.size();
    return true;
  }
  buffer_.append(bytes);
  return true;
}

// Leaves at_ alone, so later appends carry on at the end of what was appended before.
bool FdSink::WriteAt(uint64_t offset, std::string_view bytes) {
  if (!Flush()) return false;
  return WriteAllAt(fd_, offset, bytes.data(), bytes.size()) || Fail();
}

bool FdSink::Flush() {
  if (buffer_.empty()) return true;
  if (!WriteAllAt(fd_, at_, buffer_.data(), buffer_.size())) return Fail();
  at_ += buffer_.size();
  buffer_.clear();
  return true;
}

bool FdSink::Fail() {
  error = errno != 0 ? errno : EIO;
  return false;
}

std::string FaultText(RecordFault fault) {
  return fault == RecordFault::kTruncated ? "truncated" : "damaged";
}

int OpenRecord(const std::string& path, RecordSource& source, std::string& why, DirId& id,
               bool& found) {
  why.clear();
  found = false;
  struct stat st;
  // Nothing but a regular file is opened: opening a device can act on it.
  if (lstat(path.c_str(), &st) != 0) {
    // A missing record is no fault: `why` stays empty and `found` false.
    if (errno != ENOENT) why = strerror(errno);
    return -1;
  }
  found = true;
  id = IdOf(st);
  if (S_ISLNK(st.st_mode)) {
    why = "a symbolic link, not followed";
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = errno == ELOOP ? "a symbolic link, not followed" : strerror(errno);
    return -1;
  }
  // The text is built from errno before this runs, so close cannot change the reason given.
  auto refuse = [&](std::string text) {
    why = std::move(text);
    close(fd);
    return -1;
  };
  // The name may have changed hands since lstat, so the checks and `id` now follow the descriptor.
  if (fstat(fd, &st) != 0) return refuse(strerror(errno));
  id = IdOf(st);
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  if (st.st_uid != geteuid()) return refuse("belongs to another user");
  // Whoever else may write it could make any file count as saved. The run
  // makes it 0600: a write bit for the group or others was set by hand, so
  // it is refused whoever is in the group.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse("others may write it");
  char head[kHeaderBytes];
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const size_t headSize = size < kHeaderBytes ? static_cast<size_t>(size) : kHeaderBytes;
  if (!ReadFully(fd, 0, headSize, head)) {
    return refuse(errno != 0 ? strerror(errno) : FaultText(RecordFault::kTruncated));
  }
  RecordFault fault = ParseHeader(std::string_view(head, headSize), size, source.header);
  if (fault != RecordFault::kNone) return refuse(FaultText(fault));
  std::string index(source.header.dirCount * kIndexEntryBytes, '\0');
  if (!ReadFully(fd, source.header.indexOffset, index.size(), index.data())) {
    return refuse(errno != 0 ? strerror(errno) : FaultText(RecordFault::kTruncated));
  }
  fault = ParseIndex(index, source.header, source.index);
  if (fault != RecordFault::kNone) return refuse(FaultText(fault));
  // The descriptor stays open and is the caller's to close.
  return fd;
}

// The lock lasts while the returned descriptor stays open, so the caller closes it only when the
// recording is done.
int LockRecord(const std::string& path, std::string& why) {
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    why = strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    why = "not a regular file of the user";
    close(fd);
    return -1;
  }
  // Another run's recording takes a moment; a stop signal ends the wait.
  while (flock(fd, LOCK_EX) != 0) {
    // A signal that is no stop signal just starts the wait again.
    if (errno != EINTR || StopSignal() != 0) {
      why = errno == EINTR ? std::string() : strerror(errno);
      close(fd);
      return -1;
    }
  }
  return fd;
}
