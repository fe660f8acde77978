// What the exported functions' module shares with its tests: the thread
// counts chosen for the settings.
#pragma once

// Worker count T and frame-context count F for the thread settings, with
// `n_cpus` online processors (used when n_threads is 0): T is n_threads or
// n_cpus clamped to 1..QUOLT_MAX_THREADS; F is min(max_frame_delay, T), or
// with max_frame_delay 0 the rounded-up square root of T (8 above 49).
void quolt_decide_thread_counts(int n_threads, int max_frame_delay, int n_cpus,
                                unsigned *n_workers, unsigned *n_frame_contexts);
