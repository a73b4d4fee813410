#include "run/host/dir_prefetch.h"

#include <algorithm>
#include <exception>

namespace {
constexpr size_t kMaxSpare = 128;
}

DirPrefetcher::DirPrefetcher(unsigned workers, Reader reader, size_t maxReady)
    : reader_(std::move(reader)), maxReady_(maxReady == 0 ? 1 : maxReady) {
  for (unsigned i = 0; i < workers; ++i) {
    // A thread limit or too little memory for a stack: the walk goes on
    // with the workers it has (with none, it reads every directory itself).
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      break;
    }
  }
}

DirPrefetcher::~DirPrefetcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  for (std::thread& t : workers_) t.join();
}

std::unique_ptr<DirPrefetcher::Job> DirPrefetcher::NewJob() {
  if (spare_.empty()) return std::make_unique<Job>();
  std::unique_ptr<Job> job = std::move(spare_.back());
  spare_.pop_back();
  return job;
}

void DirPrefetcher::Recycle(std::unique_ptr<Job> job) {
  if (spare_.size() >= kMaxSpare) return;
  job->state = State::kQueued;
  job->dropped = false;
  job->ok = false;
  job->listing.Reset();
  spare_.push_back(std::move(job));
}

void DirPrefetcher::Ahead(const std::string& parent, const std::vector<std::string>& children) {
  if (workers_.empty() || children.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string>& kids = children_[parent];
    // Queued in reverse at the front, so that the first child is read first
    // and a subtree's directories come before those of its later siblings.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (jobs_.count(*it) != 0) continue;
      std::unique_ptr<Job> job = NewJob();
      job->path = *it;
      queue_.push_front(job.get());
      kids.push_back(*it);
      jobs_.emplace(*it, std::move(job));
    }
  }
  workReady_.notify_all();
}

bool DirPrefetcher::Take(const std::string& path, const DirId& id, DirListing& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = jobs_.find(path);
  if (it == jobs_.end()) return false;
  Job* job = it->second.get();
  if (job->state == State::kQueued) {
    // Not started: reading it here is as quick as waiting for a worker.
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    Recycle(std::move(it->second));
    jobs_.erase(it);
    return false;
  }
  jobDone_.wait(lock, [job] { return job->state == State::kDone; });
  const bool ok = job->ok && job->id == id;
  if (ok) out.Swap(job->listing);
  --ready_;
  Recycle(std::move(it->second));
  jobs_.erase(it);
  lock.unlock();
  workReady_.notify_one();
  return ok;
}

bool DirPrefetcher::Knows(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.count(path) != 0;
}

void DirPrefetcher::Drop(const std::string& parent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto kids = children_.find(parent);
    if (kids == children_.end()) return;
    for (const std::string& key : kids->second) {
      auto it = jobs_.find(key);
      if (it == jobs_.end()) continue;
      Job* job = it->second.get();
      switch (job->state) {
        case State::kQueued:
          queue_.erase(std::find(queue_.begin(), queue_.end(), job));
          Recycle(std::move(it->second));
          break;
        case State::kRunning:
          job->dropped = true;
          orphans_.push_back(std::move(it->second));
          break;
        case State::kDone:
          --ready_;
          Recycle(std::move(it->second));
          break;
      }
      jobs_.erase(it);
    }
    children_.erase(kids);
  }
  workReady_.notify_all();
}

void DirPrefetcher::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    workReady_.wait(lock, [this] { return stopping_ || (!queue_.empty() && ready_ < maxReady_); });
    if (stopping_) return;
    Job* job = queue_.front();
    queue_.pop_front();
    job->state = State::kRunning;
    ++ready_;  // held from now on, until taken or dropped
    lock.unlock();
    DirId id;
    bool ok = false;
    try {
      ok = reader_(job->path, job->listing, id);
    } catch (const std::exception&) {
      // Out of memory in a worker: the walk reads this directory itself.
      job->listing.Reset();
    }
    lock.lock();
    job->ok = ok;
    job->id = id;
    job->state = State::kDone;
    if (job->dropped) {
      --ready_;
      auto orphan = std::find_if(orphans_.begin(), orphans_.end(),
                                 [job](const std::unique_ptr<Job>& j) { return j.get() == job; });
      Recycle(std::move(*orphan));
      orphans_.erase(orphan);
      workReady_.notify_one();
    }
    jobDone_.notify_all();
  }
}
