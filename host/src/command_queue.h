// One worker that runs the page's commands in the order they arrived, off
// the window's main thread, so a slow command never freezes the window and
// the audio commands reach the engine in the page's order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace ludra::host {

class CommandQueue {
public:
    CommandQueue() : worker_([this](std::stop_token stop) { drain(stop); }) {}

    /** Stops after the task in progress; tasks still queued are dropped. */
    ~CommandQueue() {
        worker_.request_stop();
        worker_.join();
    }

    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    void push(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

private:
    void drain(std::stop_token stop) {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                if (!ready_.wait(lock, stop, [this] { return !tasks_.empty(); })) {
                    tasks_.clear();
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::function<void()>> tasks_;
    std::jthread worker_;  // last: it starts after the members it uses
};

}  // namespace ludra::host
