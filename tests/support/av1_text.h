// Reads named tables out of the AV1 reference text (markdown chapters under
// QUOLT_SHARED_DIR/av1-spec) so that tests can compare the library's tables
// with the published values.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// True when the folder of the AV1 reference text can be read.
bool quolt_test_av1_text_available();

// Value of a named constant of the text (BLOCK_8X8, TX_16X32, DCT_DCT,
// UV_CFL_PRED, ...), taken from its tables of constants and of named values;
// names listed with two different values are left out. False when unknown.
bool quolt_test_av1_symbol(const char *name, int *value);

// Collects every value of the table defined as "name[ ... ] = { ... }", in
// order; named entries are resolved with quolt_test_av1_symbol and products
// of numbers ("128*128") are evaluated. Returns false when the table is
// missing or holds an unknown name.
bool quolt_test_av1_table(const char *name, std::vector<int> *values);

// Copies table `name`, which must hold exactly n values (CDFs in the text's
// form: the cumulative values, then the counter), into dst; false when it
// cannot be read or holds another number of values.
bool quolt_test_av1_cdf(const char *name, uint16_t *dst, size_t n);

// Skips the calling test when the reference text is absent.
#define QUOLT_REQUIRE_AV1_TEXT()                                                         \
    do {                                                                                 \
        if (!quolt_test_av1_text_available())                                            \
            GTEST_SKIP() << "tables from the AV1 reference text: " QUOLT_SHARED_DIR      \
                            "/av1-spec is not available";                                \
    } while (0)

// Fetches table `name` into the std::vector<int> `vec`, failing the test
// (fatally) when it cannot be read or does not hold `count` values.
#define QUOLT_AV1_TABLE(name, vec, count)                                                \
    do {                                                                                 \
        ASSERT_TRUE(quolt_test_av1_table(name, &(vec)))                                  \
            << "table " << name << " not found in the AV1 reference text";               \
        ASSERT_EQ((vec).size(), (size_t)(count)) << "size of table " << name;            \
    } while (0)
