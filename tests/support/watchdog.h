// A watchdog for tests that drive the worker threads: a decode that stops
// making progress aborts the process with a message naming it, instead of
// stalling the suite until the CI time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quolt_test {

struct Watchdog {
    std::mutex lock;
    std::condition_variable cond;
    std::chrono::steady_clock::time_point deadline;
    bool armed = false, quit = false;
    std::string what;
    std::thread thread;

    Watchdog();
    ~Watchdog();
    // Aborts the process unless disarm() comes within `seconds`.
    void arm(const std::string &desc, int seconds);
    void disarm();
};

// The process's watchdog, started on first use.
Watchdog &watchdog();

} // namespace quolt_test
