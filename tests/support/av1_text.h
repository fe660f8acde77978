// Reads named tables out of the AV1 reference text (markdown chapters under
// QUOLT_SHARED_DIR/av1-spec) so that tests can compare the library's tables
// with the published values.
#pragma once

#include <gtest/gtest.h>

#include <vector>

// True when the folder of the AV1 reference text can be read.
bool quolt_test_av1_text_available();

// Maps a symbolic table entry (TX_8X8, BLOCK_INVALID, ...) to its value;
// returns false for a word it does not know.
typedef bool (*QuoltAv1WordFn)(const char *word, int *value);

// Collects every value of the table defined as "name[ ... ] = { ... }", in
// order. Symbolic entries go through `word` (a table holding one fails when
// it is null or does not know the word). Returns false when the table is
// missing or cannot be read.
bool quolt_test_av1_table(const char *name, std::vector<int> *values, QuoltAv1WordFn word = nullptr);

// Skips the calling test when the reference text is absent.
#define QUOLT_REQUIRE_AV1_TEXT()                                                         \
    do {                                                                                 \
        if (!quolt_test_av1_text_available())                                            \
            GTEST_SKIP() << "tables from the AV1 reference text: " QUOLT_SHARED_DIR      \
                            "/av1-spec is not available";                                \
    } while (0)

// Fetches table `name` into the std::vector<int> `vec`, failing the test
// (fatally) when it cannot be read or does not hold `count` values.
#define QUOLT_AV1_TABLE(name, vec, count, ...)                                           \
    do {                                                                                 \
        ASSERT_TRUE(quolt_test_av1_table(name, &(vec), ##__VA_ARGS__))                   \
            << "table " << name << " not found in the AV1 reference text";               \
        ASSERT_EQ((vec).size(), (size_t)(count)) << "size of table " << name;            \
    } while (0)
