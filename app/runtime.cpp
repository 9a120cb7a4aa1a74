#include "app/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/error.hpp"

namespace qm::app {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

TaskPool::~TaskPool() { close_and_join(); }

std::size_t TaskPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void TaskPool::spawn(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (closing_) throw Error("task pool is shutting down");
    // Queued tasks each need an idle thread; start one more when they would not find one.
    if (idle_ <= queue_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { work(); });  // throws std::system_error before anything is queued
        ++idle_;                                    // counted idle until it takes a task
    }
    queue_.push_back(std::move(task));
    lock.unlock();
    wake_.notify_one();
}

void TaskPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closing and nothing left
        auto task = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "task: %s\n", error_text(e).c_str());
        }
        task = nullptr;  // drop what the task captured outside the lock
        lock.lock();
        ++idle_;
    }
}

void TaskPool::close_and_join() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

void Runtime::spawn_thread(std::function<void()> task) {
    std::lock_guard lock(threads_mutex_);
    if (threads_closed_) throw Error("runtime is shutting down");
    // Threads whose task has ended are joined here, so the list stays short.
    std::erase_if(threads_, [](OwnThread& t) {
        if (!t.done->load()) return false;
        t.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([task = std::move(task), done]() mutable {
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "task: %s\n", error_text(e).c_str());
        }
        task = nullptr;
        done->store(true);
    });
    threads_.push_back({std::move(thread), std::move(done)});
}

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> task, StopHandle stop) {
    spawn([this, delay, task = std::move(task), stop = std::move(stop)] {
        if (!sleep_for(delay, stop.get())) task();
    });
}

bool Runtime::sleep_for(std::chrono::milliseconds d, StopSignal* stop) const {
    if (!stop) return shutdown_->sleep_for(d);
    // Two signals: wait on the caller's in short slices and look at the shutdown between them.
    constexpr std::chrono::milliseconds slice{100};
    auto deadline = std::chrono::steady_clock::now() + d;
    for (;;) {
        if (shutdown_->stopped()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return false;
        if (stop->sleep_for(std::min(left, slice))) return true;
    }
}

void Runtime::shut_down() {
    shutdown_->notify();
    pool_.close_and_join();
    std::vector<OwnThread> threads;
    {
        std::lock_guard lock(threads_mutex_);
        threads_closed_ = true;
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        if (t.thread.get_id() == std::this_thread::get_id())
            t.thread.detach();
        else
            t.thread.join();
    }
}

}  // namespace qm::app
