// The CPU flags each SIMD routine was compiled for, recorded by the object
// that defines it.
//
// Every SIMD file ends with the list of the routines it defines:
//
//     QUOLT_SIMD_LEVELS {
//         QUOLT_SIMD_LEVEL(quolt_cdef_dir_8bpc_sse4);
//         ...
//     }
//
// Each entry is 8 bytes of read-only data in the object's section
// `quolt_simd_levels`: the routine's address as an offset from the entry
// (the linker resolves it, so the library gains no relocation and nothing
// reads the entries when it runs) and the CPU flags this translation unit
// was compiled with, from the compiler's own predefined macros. So a
// routine's level is that of the object it is built in, whatever its name or
// its file name says. The kernel-install test (tests/checkasm/
// checkasm_install.cpp) reads the entries between the linker's
// __start_quolt_simd_levels and __stop_quolt_simd_levels. An entry names a
// routine of its own object only: one for a routine defined elsewhere would
// be an undefined reference of the object, which the simd_symbols test
// rejects, as it rejects a routine left out of its object's list.
#pragma once

#include <cstdint>

#include "cpu.h"

// Code generated for later instruction sets than SSE4.1: never expected in a
// kernel table.
#define QUOLT_SIMD_LEVEL_BEYOND (1u << 8)

#if defined(__SSE4_2__) || defined(__POPCNT__) || defined(__AVX__) || defined(__AVX2__) ||      \
    defined(__FMA__) || defined(__BMI__) || defined(__BMI2__) || defined(__LZCNT__) ||            \
    defined(__F16C__) || defined(__AES__) || defined(__PCLMUL__) || defined(__AVX512F__) ||       \
    defined(__SSE4A__)
#define QUOLT_SIMD_OBJECT_BEYOND QUOLT_SIMD_LEVEL_BEYOND
#else
#define QUOLT_SIMD_OBJECT_BEYOND 0u
#endif
#if defined(__SSE2__)
#define QUOLT_SIMD_OBJECT_SSE2 CPU_FLAG_SSE2
#else
#define QUOLT_SIMD_OBJECT_SSE2 0u
#endif
// SSE3 code needs the SSSE3 level: the processor test reports SSSE3 only
// with SSE3, and no level has SSE3 alone.
#if defined(__SSSE3__) || defined(__SSE3__)
#define QUOLT_SIMD_OBJECT_SSSE3 CPU_FLAG_SSSE3
#else
#define QUOLT_SIMD_OBJECT_SSSE3 0u
#endif
#if defined(__SSE4_1__)
#define QUOLT_SIMD_OBJECT_SSE41 CPU_FLAG_SSE41
#else
#define QUOLT_SIMD_OBJECT_SSE41 0u
#endif

// The CPU flags the code of this translation unit may use.
#define QUOLT_SIMD_OBJECT_FLAGS                                                                    \
    ((unsigned)QUOLT_SIMD_OBJECT_SSE2 | (unsigned)QUOLT_SIMD_OBJECT_SSSE3 |                       \
     (unsigned)QUOLT_SIMD_OBJECT_SSE41 | QUOLT_SIMD_OBJECT_BEYOND)

// One entry of the section.
struct SimdLevelEntry {
    int32_t offset; // routine address - address of this member
    uint32_t flags; // CpuFlags of the object, QUOLT_SIMD_LEVEL_BEYOND
};
static_assert(sizeof(SimdLevelEntry) == 8, "the entries the assembler writes");

// The list: a function that is never called, whose statements emit the
// entries. The routine's symbol is printed bare: g++ takes the operand
// modifier 'p' for that, clang 'c'.
#define QUOLT_SIMD_LEVELS [[gnu::used, gnu::cold]] static void quolt_simd_levels_of_this_object()
#if defined(__clang__)
#define QUOLT_SIMD_LEVEL_SYMBOL "%c0"
#else
#define QUOLT_SIMD_LEVEL_SYMBOL "%p0"
#endif
#define QUOLT_SIMD_LEVEL(routine)                                                                 \
    __asm__(".pushsection quolt_simd_levels,\"a\",@progbits\n\t"                                  \
            ".balign 4\n\t"                                                                       \
            ".long " QUOLT_SIMD_LEVEL_SYMBOL " - .\n\t"                                           \
            ".long %c1\n\t"                                                                       \
            ".popsection"                                                                         \
            :                                                                                     \
            : "X"(routine), "i"(QUOLT_SIMD_OBJECT_FLAGS))
