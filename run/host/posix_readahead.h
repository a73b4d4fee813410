// The POSIX side of reading directories ahead of the walk, which
// run/host/dir_prefetch.h schedules: the policy from the CPUs this process
// may run on and the descriptors it has to spare, the worker threads (they
// take no signals, and on Linux each has a table of descriptors of its own
// that holds nothing of the walk's but the archive record's), and the
// reader they call, which applies the archive record to what it reads. A worker opens
// what it reads by its absolute path (or by its name from the directory it
// read just before), and keeps a listing only when the directory it opened
// is the one the walk listed and has not changed within a step of the file
// system's clock.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "run/host/dir_prefetch.h"
#include "run/host/host.h"

class PosixRecord;

// The policy for this process now: one worker less than the CPUs it may
// run on (none on one), at most the policy's maxWorkers, and no more than
// the descriptors to spare besides its walkDescriptors.
ReadAheadPolicy PosixReadAheadPolicy();

// The reading ahead of one run: started by the first directories announced
// (when there are CPUs and descriptors to spare), stopped for a while, or
// turned off for the rest of the run.
class PosixReadAhead {
 public:
  PosixReadAhead() = default;
  ~PosixReadAhead() { Stop(); }
  PosixReadAhead(const PosixReadAhead&) = delete;
  PosixReadAhead& operator=(const PosixReadAhead&) = delete;

  // The walk, in its directory at `depth` whose absolute path by name is
  // `dirPath`, will enter `subdirs` in this order (see Host::WillEnter).
  void Ahead(size_t depth, const std::string& dirPath, const std::vector<const DirEntry*>& subdirs,
             size_t pathLength, std::shared_ptr<const EnterTest> below);
  // The walk has stepped from its directory at `depth` into a directory it
  // found with stamp `now`: true with the listing read ahead in `out`, when
  // there is one of that very directory as it still is.
  bool Take(size_t depth, const DirStamp& now, DirListing& out);
  // The walk has left its directory at `depth`.
  void Left(size_t depth);
  // Ends the reading ahead and joins its threads; the next directories
  // announced start it again.
  void Stop();
  // Ends it for the rest of the run; true when it was running, so that the
  // descriptors its workers held are free again.
  bool TurnOff();
  // The archive record the workers apply to what they read (may be null),
  // from the next start on.
  void UseRecord(PosixRecord* record) { record_ = record; }

  // What a worker starts with: the scheduling it works for, and the one
  // descriptor of the walk's it keeps (the record's; -1: none).
  struct WorkerStart {
    DirPrefetcher* prefetch = nullptr;
    int keep = -1;
  };

 private:
  // Starts the workers; false when none may or can run.
  bool Start();

  // A worker's thread and the stack it runs on, which is the run's own: the
  // C library would keep a joined thread's stack for the next thread, and a
  // run that found no room for all its workers needs that room back.
  struct Worker {
    pthread_t thread;
    void* stack;
    size_t size;
  };

  std::unique_ptr<DirPrefetcher> prefetch_;
  std::vector<Worker> workers_;
  // One CPU, no worker could be started, or descriptors ran short: nothing
  // is read ahead for the rest of the run.
  bool off_ = false;
  std::vector<DirPrefetcher::Target> targets_;  // what Ahead announces, room reused
  PosixRecord* record_ = nullptr;
  WorkerStart start_;  // for the workers, as long as they run
};
