// The ordered pool (see ordered_pool.h). One mutex guards the claim counter
// and the slots; a task runs outside it. Results go into a ring of `window`
// slots: task t may be claimed only while t < head + window, so its slot is
// free by then.
#include "ordered_pool.h"

#include <chrono>

OrderedPool::OrderedPool(int tasks, int threads, int window, Job run)
    : tasks_(tasks < 0 ? 0 : tasks), window_(window < 1 ? 1 : window),
      run_(run), claimed_(0), head_(0), slots_((std::size_t)window_),
      done_((std::size_t)window_, 0), stop_(false)
{
    if (threads < 1) threads = 1;
    workers_.reserve((std::size_t)threads);
    try {
        for (int w = 0; w < threads; ++w)
            workers_.emplace_back(&OrderedPool::work, this, w);
    } catch (...) {
        // A thread the system would not start: the ones running are joined
        // before the error goes on.
        cancel();
        throw;
    }
}

OrderedPool::~OrderedPool()
{
    cancel();
}

void OrderedPool::cancel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    claimable_.notify_all();
    delivered_.notify_all();
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
}

void OrderedPool::work(int worker)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        claimable_.wait(lock, [this] {
            return stop_.load() || claimed_ >= tasks_ || claimed_ < head_ + window_;
        });
        if (stop_.load() || claimed_ >= tasks_) return;
        const int task = claimed_++;
        lock.unlock();
        std::unique_ptr<PoolResult> result;
        try {
            result = run_(task, worker);
        } catch (...) {
            result.reset();
        }
        lock.lock();
        const std::size_t slot = (std::size_t)(task % window_);
        slots_[slot] = std::move(result);
        done_[slot] = 1;
        if (task == head_) delivered_.notify_all();
    }
}

OrderedPool::Wait OrderedPool::next(int millis, std::unique_ptr<PoolResult>* out)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (head_ >= tasks_) return finished;
    const std::size_t slot = (std::size_t)(head_ % window_);
    if (!delivered_.wait_for(lock, std::chrono::milliseconds(millis < 0 ? 0 : millis),
                             [&] { return stop_.load() || done_[slot]; }) ||
        !done_[slot])
        return notYet;
    *out = std::move(slots_[slot]);
    done_[slot] = 0;
    ++head_;
    lock.unlock();
    claimable_.notify_all();
    return ready;
}
