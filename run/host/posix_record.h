// The archive record of the POSIX host (format: run/host/record_format.h):
// where a file has no stored DOS attribute, its archive attribute is clear
// exactly when the record holds it with the device, inode, size and times
// the directory search sees now.
//
// Lookups read the header and the index once, and each directory's slice
// when the directory is read (on the walk's thread or a read-ahead
// worker's: Apply is safe on any thread while nothing else runs). The
// record is the user's own: a regular file of the user that no one else
// may write, opened without following a link. One that is not, cannot be
// read, is truncated or does not match its checksums counts as empty,
// every file modified, and is told.
//
// Recording merges the spills of the lists just saved into the record as
// it is at that moment, under an exclusive flock of a lock file beside it
// (PATH.lck, which stays): the new record is written beside the old one
// (PATH.new), flushed to disk, renamed over it, and the directory flushed,
// so that a crash at any point leaves the old record or the new one. The
// directories made for it are private to the user. A stop signal before
// the rename records nothing.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/host/host.h"
#include "run/host/record_format.h"
#include "run/host/record_merge.h"

class PosixRecord {
 public:
  PosixRecord() = default;
  ~PosixRecord();
  PosixRecord(const PosixRecord&) = delete;
  PosixRecord& operator=(const PosixRecord&) = delete;

  // Lookups come from the record at `path` (absolute) from now on; a
  // missing one is empty. Empty `path`: no record at all. Recording makes
  // the record's missing directories only when `makeDirs` (the default
  // record's, never those of a path the user named: an unmounted disk's
  // mount point would get them).
  void Use(const std::string& path, bool makeDirs);
  // Whether a lookup may find anything.
  bool Active() const { return fd_ >= 0 && !damaged_.load(std::memory_order_relaxed); }
  // The descriptor the lookups read (-1: none), which a thread with a
  // table of descriptors of its own must keep under its number.
  int Descriptor() const { return fd_; }
  // Applies the slice of the directory `dirKey` to its listing, read in
  // full (see ApplySlice); what is gone from it is kept for the next
  // recording.
  void Apply(uint64_t dirKey, DirListing& listing);
  // Records the files of the spill files `spills` (made by PosixSpill).
  void Record(const std::vector<std::string>& spills);
  std::vector<HostNotice> TakeNotices();

 private:
  void Close();
  void Tell(const std::string& subject, const std::string& what);
  // A notice about the record file.
  void Note(const std::string& what);
  // The record as it is now, for the merge: its source (file open as
  // `fd`, which is `id`), or none with the fault told unless that very
  // file was told already.
  bool ReadForMerge(int& fd, RecordSource& source, DirId& id);
  // Writes the new record and renames it over the old one; false when
  // nothing was recorded (told, unless there was nothing to record or a
  // stop signal came).
  bool WriteRecord(const std::vector<std::string>& spills);
  // Under the lock: the record as it is now merged with the spills (the
  // files at `spillPaths`, open as `spills`) into the file `fresh`, flushed
  // to disk; false with what to tell and of which file (`why` empty: a stop
  // signal came).
  bool Merge(const std::vector<std::string>& spillPaths, const std::vector<SpillSource>& spills,
             const std::vector<GoneFact>& gone, const std::string& fresh, std::string& subject,
             std::string& why);

  std::string path_;
  bool makeDirs_ = false;
  int fd_ = -1;
  std::vector<IndexEntry> index_;
  std::atomic<bool> damaged_{false};  // a slice did not hold (told)
  DirId usedId_;                      // the file the lookups read
  // The file whose fault was told last, so that it is not told twice.
  bool toldFault_ = false;
  DirId told_;
  std::mutex mutex_;  // guards gone_ and notices_
  std::vector<GoneFact> gone_;
  std::vector<HostNotice> notices_;
};

// The spill of one list on POSIX: the start of the cycle, each directory's
// path once before its files, and each file as the record would hold it.
class PosixSpill : public ArchiveSpill {
 public:
  explicit PosixSpill(std::string startDir) : start_(std::move(startDir)) {}
  void Append(std::string_view dirPath, const DirEntry& entry, std::string& out) override;

 private:
  std::string start_;
  std::string lastDir_;
  bool started_ = false;
};
