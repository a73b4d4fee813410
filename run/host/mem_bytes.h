// A file and a sink of bytes in memory, for the record's merge in tests
// and fuzz targets (the program itself reads and writes real files). A
// read or a write at a place past the end fails, as on a file too short.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "run/host/record_merge.h"

class MemFile : public ByteFile {
 public:
  explicit MemFile(std::string bytes) : bytes_(std::move(bytes)) {}
  bool ReadAt(uint64_t offset, size_t size, char* out) override {
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    bytes_.copy(out, size, offset);
    return true;
  }
  uint64_t Size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

class MemSink : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    bytes_.append(bytes);
    return true;
  }
  bool WriteAt(uint64_t offset, std::string_view bytes) override {
    if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) return false;
    bytes_.replace(offset, bytes.size(), bytes);
    return true;
  }
  std::string bytes_;
};
