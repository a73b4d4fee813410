// The merge that makes a new archive record (run/host/record_format.h):
// the record as it is now, with the files of the spills of the lists just
// saved put in (a file recorded again takes its new fields), without the
// files and subtrees that the walk found gone from directories it read in
// full. Every directory on the way from the root to a recorded file gets
// a slice that names its child, so that a subtree gone from any directory
// walked later can be found and dropped whole. A directory left with no
// file and no child is left out.
//
// Memory grows with the directories involved (a few dozen bytes each),
// never with the files: slices are read and written one at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "run/host/record_format.h"

// Random access to the bytes of a file.
class ByteFile {
 public:
  virtual ~ByteFile() = default;
  // False on an error or a short read.
  virtual bool ReadAt(uint64_t offset, size_t size, char* out) = 0;
};

// Where the new record goes, front to back, and its header at the end.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(std::string_view bytes) = 0;
  virtual bool WriteAt(uint64_t offset, std::string_view bytes) = 0;
};

// A record as its header and index were read, for the rest to be read
// from `file`.
struct RecordSource {
  RecordHeader header;
  std::vector<IndexEntry> index;
  ByteFile* file = nullptr;
};

// A spill of a list (its bytes from offset 0 to `size`).
struct SpillSource {
  ByteFile* file = nullptr;
  uint64_t size = 0;
};

enum class MergeEnd {
  kDone,
  kOldDamaged,  // a slice of the old record does not hold: merge without it
  kSpillBad,    // a spill is not one of ours (its index in `badSpill`)
  kReadFailed,  // a spill cannot be read (its index in `badSpill`)
  kWriteFailed,
};

struct MergeResult {
  MergeEnd end = MergeEnd::kDone;
  size_t badSpill = 0;
  RecordHeader written;  // of the new record, when done
};

// Writes into `out` the new record: `old` (may be null: none) with the
// spills' files and without what `gone` says is gone.
MergeResult MergeRecord(const RecordSource* old, const std::vector<SpillSource>& spills,
                        const std::vector<GoneFact>& gone, ByteSink& out);
