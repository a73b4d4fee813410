// A text file written from a 64 KiB buffer, for the platform hosts: the
// buffering, the byte count and the sticky first failure live here, the
// platform's write and close calls in the class derived from it. After the
// first failure every later Write, Flush and Close answers false, and the
// error number of the failed call is handed to Failed() (the host's last
// error) each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "run/host/host.h"

class BufferedOutFile : public OutFile {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  bool Write(std::string_view text) override;
  int64_t Tell() const override { return written_; }
  bool Flush() override;
  bool Close() override;

 protected:
  BufferedOutFile();
  // Derived classes call Close() in their own destructor, while their
  // platform calls can still run.
  ~BufferedOutFile() override = default;

  // Writes all of `size` bytes; false with the error number on a failure.
  virtual bool WriteThrough(const char* data, size_t size, int& error) = 0;
  // Closes the file; false with the error number when that loses data.
  virtual bool CloseThrough(int& error) = 0;
  // Called after a flush has handed everything to the system.
  virtual void Flushed() {}
  // Records the error of a failed call as the host's last error.
  virtual void Failed(int error) = 0;

  bool IsOpen() const { return open_; }
  // Bytes handed to WriteThrough so far: where the file ends now.
  int64_t WrittenThrough() const { return written_ - static_cast<int64_t>(used_); }

 private:
  bool Fail(int error);
  bool FlushBuffer();
  bool WriteAll(const char* data, size_t size);

  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  int64_t written_ = 0;
  bool open_ = true;
  bool failed_ = false;
  int error_ = 0;
};
