// MD5 message digest, used to fingerprint decoded output.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5 {
    uint32_t state[4];
    uint64_t length; // bytes hashed so far
    uint8_t block[64];
    unsigned fill;
};

void md5_init(Md5 *m);
void md5_update(Md5 *m, const uint8_t *data, size_t len);
// Writes 32 lower-case hex digits and a terminating zero.
void md5_final(Md5 *m, char hex[33]);
