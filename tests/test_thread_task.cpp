// Worker threads: they start with the instance, park when there is no work,
// take part in a flush, and end and are joined on close.
#include <gtest/gtest.h>

#include <sched.h>

#include "decode.h"
#include "internal.h"

using namespace quolt;

namespace {

DecoderContext *open_threads(int n_threads, int max_frame_delay) {
    DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = n_threads;
    s.max_frame_delay = max_frame_delay;
    s.log_sink.log_callback = nullptr;
    DecoderContext *c = nullptr;
    EXPECT_EQ(quolt_open(&c, &s), 0);
    return c;
}

// Waits (yielding, without a time limit of its own) until every worker has
// parked on the scheduler's condition variable.
void wait_all_parked(DecoderContext *c) {
    for (;;) {
        pthread_mutex_lock(&c->scheduler.lock);
        unsigned parked = 0;
        for (unsigned i = 0; i < c->n_workers; i++) parked += c->workers[i].thread_state.parked;
        pthread_mutex_unlock(&c->scheduler.lock);
        if (parked == c->n_workers) return;
        sched_yield();
    }
}

TEST(Workers, StartParkFlushAndJoin) {
    for (int n : {2, 5}) {
        for (int delay : {1, 0}) {
            SCOPED_TRACE(testing::Message() << n << " threads, delay " << delay);
            DecoderContext *c = open_threads(n, delay);
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(c->n_workers, (unsigned)n);
            for (unsigned i = 0; i < c->n_workers; i++) {
                EXPECT_TRUE(c->workers[i].thread_state.started);
                EXPECT_EQ(c->workers[i].thread_state.scheduler_ptr, &c->scheduler);
            }
            wait_all_parked(c);
            // A wake-up with nothing to do: the workers look and park again.
            pthread_mutex_lock(&c->scheduler.lock);
            pthread_cond_broadcast(&c->scheduler.cond);
            pthread_mutex_unlock(&c->scheduler.lock);
            wait_all_parked(c);
            // Flush waits for every worker to park; afterwards the scheduler
            // is back at its start state and the workers are still there.
            quolt_flush(c);
            EXPECT_EQ(c->flush_word.load(), 0);
            EXPECT_EQ(c->scheduler.first_frame.load(), 0u);
            EXPECT_EQ(c->scheduler.frame_cursor, c->n_frame_contexts);
            EXPECT_EQ(c->scheduler.reset_request.load(), ~0u);
            quolt_flush(c);
            wait_all_parked(c);
            quolt_close(&c); // joins every worker
            EXPECT_EQ(c, nullptr);
        }
    }
}

// Workers that are woken while a flush is under way park again instead of
// looking for work, and a flush issued right after open (workers possibly not
// yet parked) still returns.
TEST(Workers, FlushRightAfterOpen) {
    for (int i = 0; i < 20; i++) {
        DecoderContext *c = open_threads(3, 2);
        ASSERT_NE(c, nullptr);
        quolt_flush(c);
        quolt_close(&c);
    }
}

} // namespace
