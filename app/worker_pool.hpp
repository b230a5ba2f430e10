// Worker threads, each with an engine of its own, running tasks in the order they were given. The
// caller waits for the results in that order too, so what it writes never depends on the number of
// workers or on timing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "coding/engine.hpp"

namespace zarvo {

class WorkerPool {
 public:
  using Task = std::function<void(Engine&)>;

  // Starts up to threads workers for engines of level. A thread that cannot be started only means
  // fewer workers; with none, the tasks run on the calling thread as they are waited for.
  WorkerPool(int threads, int level);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; tickets count from 0 in the order of submission.
  std::size_t submit(Task task);
  // Whether the task of ticket has run (its wait will not block).
  bool done(std::size_t ticket) const;
  // Waits until the task of ticket has run; the first wait for it rethrows what it threw.
  void wait(std::size_t ticket);
  int threads() const { return static_cast<int>(threads_.size()); }
  // The sum of the engines' peak memory so far.
  std::int64_t peak_memory() const;

 private:
  struct Slot {
    Task task;
    bool started = false;
    bool done = false;
    bool claimed = false;  // waited for: what it threw has been rethrown
    std::exception_ptr error;
  };
  void work(std::size_t index);
  void run(Slot& slot, Engine& engine);

  int level_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::deque<Slot> slots_;  // ticket first_ticket_ + i is slots_[i]
  std::size_t first_ticket_ = 0;
  std::size_t next_unstarted_ = 0;  // ticket
  bool stopping_ = false;
  std::vector<std::unique_ptr<Engine>> engines_;  // one per worker, made by the worker; last: the caller's
  std::vector<std::int64_t> peaks_;               // of each engine, after its last task
  std::vector<std::thread> threads_;
};

}  // namespace zarvo
