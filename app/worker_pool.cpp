/*
 * Runs queued tasks on worker threads and hands their outcomes back by ticket. submit appends a
 * slot and wakes one worker; work takes the oldest unstarted slot, runs it outside the lock and
 * marks it done; wait blocks on that mark, trims claimed slots from the front and rethrows a
 * stored exception. One mutex guards the queue, its counters and the peaks.
 */
#include "app/worker_pool.hpp"

#include <pthread.h>
#include <signal.h>

#include <system_error>

namespace zarvo {

WorkerPool::WorkerPool(int threads, int level) : level_(level) {
  // One engine more than the workers asked for: the last is the caller's, used when there are no
  // workers.
  engines_.resize(static_cast<std::size_t>(threads) + 1);
  peaks_.resize(engines_.size());
  // The workers inherit a mask that blocks the ending signals, so that their handler, which removes the
  // files not yet complete, runs on the calling thread as in a run without workers.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&ending, s);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this, i] { work(static_cast<std::size_t>(i)); });
    } catch (const std::system_error&) {
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::size_t WorkerPool::submit(Task task) {
  std::size_t ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = first_ticket_ + slots_.size();
    slots_.push_back(Slot{std::move(task), false, false, false, {}});
  }
  work_ready_.notify_one();
  return ticket;
}

void WorkerPool::run(Slot& slot, Engine& engine) {
  try {
    slot.task(engine);
  } catch (...) {
    slot.error = std::current_exception();
  }
}

void WorkerPool::work(std::size_t index) {
  std::unique_lock lock(mutex_);
  std::unique_ptr<Engine>& engine = engines_[index];  // touched by this thread alone
  bool made = false;
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || next_unstarted_ < first_ticket_ + slots_.size(); });
    // Tasks not yet started are dropped here; one already running finishes before the destructor's
    // join returns.
    if (stopping_) return;
    // The reference outlives the unlock: a deque's push_back and pop_front leave other elements in
    // place, and this slot is not popped before it is done.
    Slot& slot = slots_[next_unstarted_ - first_ticket_];
    ++next_unstarted_;
    slot.started = true;
    lock.unlock();
    // A failed construction is charged to this task, and the next task tries again.
    if (!made) {
      try {
        engine = std::make_unique<Engine>(level_);
      } catch (...) {
        slot.error = std::current_exception();
      }
      made = engine != nullptr;
    }
    if (made) run(slot, *engine);
    lock.lock();
    // Copied under the lock, so peak_memory need not read an engine in use.
    if (made) peaks_[index] = engine->core.tally.peak;
    slot.done = true;
    work_done_.notify_all();
  }
}

void WorkerPool::wait(std::size_t ticket) {
  std::unique_lock lock(mutex_);
  if (ticket < first_ticket_) return;  // waited for before: what it threw was rethrown then
  Slot* slot = &slots_[ticket - first_ticket_];
  if (slot->claimed) return;
  if (threads_.empty() && !slot->started) {
    // No workers: the caller runs the tasks, in order, up to this one.
    while (next_unstarted_ <= ticket) {
      Slot& next = slots_[next_unstarted_ - first_ticket_];
      ++next_unstarted_;
      next.started = true;
      lock.unlock();
      std::unique_ptr<Engine>& engine = engines_.back();
      try {
        if (!engine) engine = std::make_unique<Engine>(level_);
        run(next, *engine);
      } catch (...) {
        next.error = std::current_exception();
      }
      lock.lock();
      if (engine) peaks_.back() = engine->core.tally.peak;
      next.done = true;
    }
  }
  work_done_.wait(lock, [&] { return slot->done; });
  slot->claimed = true;
  // Copied first, as the pops below may destroy the slot.
  const std::exception_ptr error = slot->error;
  // Popping only from the front keeps a slot's index equal to ticket - first_ticket_. If ticket 1
  // is waited for before 0, nothing is popped; the wait for 0 then pops both and first_ticket_
  // becomes 2.
  while (!slots_.empty() && slots_.front().claimed) {
    slots_.pop_front();
    ++first_ticket_;
  }
  if (error) std::rethrow_exception(error);
}

bool WorkerPool::done(std::size_t ticket) const {
  std::lock_guard lock(mutex_);
  return ticket < first_ticket_ || slots_[ticket - first_ticket_].done;
}

std::int64_t WorkerPool::peak_memory() const {
  std::lock_guard lock(mutex_);
  std::int64_t sum = 0;
  for (const std::int64_t peak : peaks_) sum += peak;
  return sum;
}

}  // namespace zarvo
