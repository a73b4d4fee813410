// Reads directories ahead of the walk on worker threads, so that the
// per-entry status and attribute reads of the directories the walk will
// enter next overlap with the walk's own work. The walk itself stays
// sequential: it asks for a directory's listing, and gets either the one read
// ahead (when the directory is still the same one, by identity) or nothing,
// in which case it reads the directory itself. Listings the walk will not
// ask for (skipped subtrees) are dropped when it leaves their parent.
//
// The reading itself is the caller's (the host layer's) Reader; this class
// only schedules it. A Reader must be safe to call from several threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "run/host/host.h"

class DirPrefetcher {
 public:
  // Reads the directory at `path` into `out` and tells its identity; false
  // when it cannot be read.
  using Reader = std::function<bool(const std::string& path, DirListing& out, DirId& id)>;

  // `maxReady` bounds the listings held that the walk has not taken yet.
  // Starts as many of the `workers` as the system lets it.
  DirPrefetcher(unsigned workers, Reader reader, size_t maxReady = 64);
  // The workers that could be started; with none, nothing is read ahead.
  size_t Workers() const { return workers_.size(); }
  ~DirPrefetcher();
  DirPrefetcher(const DirPrefetcher&) = delete;
  DirPrefetcher& operator=(const DirPrefetcher&) = delete;

  // Queues the subdirectories of `parent` (full paths, in the order the
  // walk will enter them) ahead of everything queued before.
  void Ahead(const std::string& parent, const std::vector<std::string>& children);
  // The listing of `path` read ahead, when it was and the directory there
  // still has identity `id`; waits for a read under way. False: read it.
  bool Take(const std::string& path, const DirId& id, DirListing& out);
  // Whether `path` was queued to be read ahead (and not taken or dropped).
  bool Knows(const std::string& path);
  // Forgets what was queued or read for the subdirectories of `parent`.
  void Drop(const std::string& parent);

 private:
  enum class State { kQueued, kRunning, kDone };
  struct Job {
    std::string path;
    State state = State::kQueued;
    bool dropped = false;  // forgotten while running: recycle when done
    bool ok = false;
    DirId id;
    DirListing listing;
  };

  void Work();
  std::unique_ptr<Job> NewJob();
  void Recycle(std::unique_ptr<Job> job);

  Reader reader_;
  size_t maxReady_;
  std::mutex mutex_;
  std::condition_variable workReady_;  // a job is queued, or room for one
  std::condition_variable jobDone_;
  std::deque<Job*> queue_;
  std::unordered_map<std::string, std::unique_ptr<Job>> jobs_;
  std::unordered_map<std::string, std::vector<std::string>> children_;
  std::vector<std::unique_ptr<Job>> spare_;
  std::vector<std::unique_ptr<Job>> orphans_;  // dropped while running
  size_t ready_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};
