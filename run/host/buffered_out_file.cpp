/*
 * Collects small writes in memory and hands them in order to the derived class's WriteThrough. Any
 * failure goes through Fail, which latches the error that later calls report.
 */
#include "run/host/buffered_out_file.h"

#include <cerrno>
#include <cstring>

BufferedOutFile::BufferedOutFile() : buffer_(new char[kBufferSize]) {}

bool BufferedOutFile::Write(std::string_view text) {
  if (failed_ || !open_) return Fail(failed_ ? error_ : EBADF);
  if (used_ + text.size() > kBufferSize) {
    if (!FlushBuffer()) return false;
    // With 65,000 bytes buffered, 600 more pass 65,536, so the buffer goes out first and the 600
    // start it anew. A text of 65,536 or more skips the buffer, in order since that is now empty.
    if (text.size() >= kBufferSize) {
      if (!WriteAll(text.data(), text.size())) return false;
      written_ += static_cast<int64_t>(text.size());
      return true;
    }
  }
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
  written_ += static_cast<int64_t>(text.size());
  return true;
}

bool BufferedOutFile::Flush() {
  if (failed_ || !open_) return Fail(failed_ ? error_ : EBADF);
  if (!FlushBuffer()) return false;
  Flushed();
  return true;
}

bool BufferedOutFile::Close() {
  if (!open_) return !failed_;
  bool ok = !failed_ && FlushBuffer();
  int error = 0;
  // Runs even after a failed write, but its error is recorded only when nothing failed before.
  if (!CloseThrough(error) && ok) ok = Fail(error);
  open_ = false;
  return ok;
}

bool BufferedOutFile::Fail(int error) {
  failed_ = true;
  error_ = error;
  Failed(error);
  return false;
}

bool BufferedOutFile::FlushBuffer() {
  if (used_ == 0) return true;
  const bool ok = WriteAll(buffer_.get(), used_);
  used_ = 0;
  return ok;
}

bool BufferedOutFile::WriteAll(const char* data, size_t size) {
  int error = 0;
  return WriteThrough(data, size, error) || Fail(error);
}
