// The spill of a list for hosts whose file systems keep the archive
// attribute: text lines of sizes, times and paths.
#include "run/host/path_spill.h"

#include <charconv>

// Adds to `out` without clearing it. The start line goes out with the first entry, so a spill
// without entries stays empty.
void PathSpill::Append(std::string_view dirPath, const DirEntry& entry, std::string& out) {
  if (!started_) {
    out += start_;
    out += lineEnd_;
    started_ = true;
  }
  out += std::to_string(entry.size);
  out += ' ';
  out += std::to_string(entry.stamp.modified);
  out += ' ';
  // dirPath must bring its own trailing separator: "sub\" and "c.doc" are simply joined.
  out += dirPath;
  out += entry.name;
  out += lineEnd_;
}

// On failure `out` may be partly filled. On success its path points into the caller's text and
// lives no longer than that.
bool ParsePathSpillLine(std::string_view line, PathSpillLine& out) {
  int64_t* fields[2] = {&out.size, &out.modified};
  for (int64_t* field : fields) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    const char* end = line.data() + blank;
    auto [at, error] = std::from_chars(line.data(), end, *field);
    // The number must fill its field: "3.4" stops at the point and is refused.
    if (error != std::errc() || at != end) return false;
    line.remove_prefix(blank + 1);
  }
  if (line.empty()) return false;
  out.path = line;
  return true;
}

bool PathSpillLines::Next(std::string& line) {
  for (;;) {
    const size_t end = buffer_.find('\n', pos_);
    if (end != std::string::npos || ended_) {
      // A last line without a line end is still given; a final '\n' adds no empty line.
      if (end == std::string::npos && pos_ == buffer_.size()) return false;
      const size_t stop = end == std::string::npos ? buffer_.size() : end;
      line.assign(buffer_, pos_, stop - pos_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos_ = end == std::string::npos ? buffer_.size() : end + 1;
      return true;
    }
    // Lines already given are dropped, and the unfinished one moves to the front to be completed.
    buffer_.erase(0, pos_);
    pos_ = 0;
    const size_t have = buffer_.size();
    buffer_.resize(have + 64 * 1024);
    const size_t got = source_.Read(buffer_.data() + have, 64 * 1024);
    buffer_.resize(have + got);
    if (got == 0) ended_ = true;
  }
}
