// The spill of a list (Host::NewArchiveSpill) for hosts whose file systems
// keep the archive attribute themselves: the cycle's start on the first
// line, then a line per file with its size, its modification time (in the
// host's own units) and its path from the start, separated by blanks.
// Listed names hold no line end, so a line is always one file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "run/host/host.h"

class PathSpill : public ArchiveSpill {
 public:
  PathSpill(std::string startDir, const char* lineEnd)
      : start_(std::move(startDir)), lineEnd_(lineEnd) {}
  void Append(std::string_view dirPath, const DirEntry& entry, std::string& out) override;

 private:
  std::string start_;
  const char* lineEnd_;
  bool started_ = false;
};

// One file line of such a spill, its line end (LF or CR LF) dropped.
struct PathSpillLine {
  int64_t size = 0;
  int64_t modified = 0;
  std::string_view path;
};
bool ParsePathSpillLine(std::string_view line, PathSpillLine& out);

// Reads a spill's lines from a stream of bytes, one at a time, whatever
// its length: the first is the start, the others its files.
class PathSpillLines {
 public:
  explicit PathSpillLines(TextSource& source) : source_(source) {}
  // The next line without its line end; false at the end.
  bool Next(std::string& line);

 private:
  TextSource& source_;
  std::string buffer_;
  size_t pos_ = 0;
  bool ended_ = false;
};
