// Test watchdog.
#include "watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace quolt_test {

Watchdog::Watchdog() {
    thread = std::thread([this] {
        std::unique_lock<std::mutex> l(lock);
        while (!quit) {
            if (armed && std::chrono::steady_clock::now() > deadline) {
                fprintf(stderr, "run did not finish in time: %s\n", what.c_str());
                fflush(stderr);
                abort();
            }
            // Waiting releases the lock, which lets arm() and disarm() in. Neither notifies, so an
            // expired deadline is noticed at the next wake-up, normally within about 200 ms.
            cond.wait_for(l, std::chrono::milliseconds(200));
        }
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> l(lock);
        // Set under the lock so the thread cannot miss it between testing quit and starting to
        // wait.
        quit = true;
    }
    cond.notify_all();
    thread.join();
}

void Watchdog::arm(const std::string &desc, const int seconds) {
    std::lock_guard<std::mutex> l(lock);
    what = desc;
    // Arming again replaces the earlier deadline and description.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    armed = true;
}

void Watchdog::disarm() {
    std::lock_guard<std::mutex> l(lock);
    armed = false;
}

Watchdog &watchdog() {
    static Watchdog w;
    return w;
}

} // namespace quolt_test
