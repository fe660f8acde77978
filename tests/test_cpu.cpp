// CPU level detection and masking.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cpu.h"
#include "internal.h"
#include "kernel_context.h"
#include "quolt/quolt.h"
#include "refmvs.h"
#include "support/stream_reader.h"

TEST(Cpu, DetectedLevelIsCumulative) {
    const unsigned f = quolt_get_cpu_flags_x86();
    EXPECT_TRUE(f == 0 || f == 1 || f == 3 || f == 7) << f;
}

TEST(Cpu, MaskLimitsEffectiveFlags) {
    const unsigned saved_flags = quolt_cpu_flags, saved_mask = quolt_cpu_flags_mask;
    quolt_cpu_flags = 7;
    quolt_set_cpu_flags_mask(1);
    EXPECT_EQ(effective_cpu_flags(), 1u);
    quolt_set_cpu_flags_mask(0);
    EXPECT_EQ(effective_cpu_flags(), 0u);
    quolt_cpu_flags = saved_flags;
    quolt_cpu_flags_mask = saved_mask;
}

namespace {

// Decodes temporal units of `chunks` on one thread until the kernel context
// of bit depth `bpc` is filled, and copies it and the decoder's motion-vector
// kernels.
bool decode_first_frame(const std::vector<std::vector<uint8_t>> &chunks, const int bpc,
                        KernelContext *k, RefMvKernels *mv) {
    quolt::DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = 1;
    quolt::DecoderContext *c = nullptr;
    if (quolt_open(&c, &s)) return false;
    for (const std::vector<uint8_t> &chunk : chunks) {
        quolt::DataBuffer d{};
        uint8_t *const p = quolt_data_create(&d, chunk.size());
        if (!p) break;
        memcpy(p, chunk.data(), chunk.size());
        for (int r = quolt_send_data(c, &d); r == -EAGAIN || d.sz; r = quolt_send_data(c, &d)) {
            quolt::Picture pic{};
            if (quolt_get_picture(c, &pic) == 0) quolt_picture_unref(&pic);
            if (r && r != -EAGAIN) break;
        }
        quolt_data_unref(&d);
        if (quolt_kernel_context_filled(quolt_kernel_context(c, bpc), bpc)) break;
    }
    *k = *quolt_kernel_context(c, bpc);
    *mv = c->refmv_kernels;
    quolt_close(&c);
    return quolt_kernel_context_filled(k, bpc);
}

} // namespace

// quolt_set_cpu_flags_mask chooses the routines a decoder installs: at every
// mask the decoder's tables are those the initialisers fill at that mask, and
// a mask that allows SSSE3 installs other routines than one that does not.
TEST(Cpu, MaskChoosesTheRoutines) {
    const unsigned saved = quolt_cpu_flags_mask;
    const struct {
        const char *file;
        int bpc;
    } streams[] = {{"intra-8.ivf", 8}, {"intra-nofilter-10.ivf", 10}, {"420-12.ivf", 12}};
    for (const auto &st : streams) {
        std::vector<std::vector<uint8_t>> chunks;
        QUOLT_REQUIRE_STREAM(st.file, chunks);
        RefMvKernels mv_at[8];
        for (const unsigned mask : {0u, 1u, 3u, 7u}) {
            SCOPED_TRACE(std::string(st.file) + ", mask " + std::to_string(mask));
            quolt_set_cpu_flags_mask(mask);
            KernelContext k, direct;
            memset(&k, 0, sizeof(k));
            memset(&direct, 0, sizeof(direct));
            const bool decoded = decode_first_frame(chunks, st.bpc, &k, &mv_at[mask]);
            quolt_kernel_context_fill(&direct, st.bpc);
            RefMvKernels mv;
            quolt_refmvs_dsp_init(&mv);
            quolt_set_cpu_flags_mask(saved);
            ASSERT_TRUE(decoded) << "no kernel context after the first frame";
            EXPECT_EQ(memcmp(&k, &direct, sizeof(k)), 0) << "kernel tables differ";
            EXPECT_EQ(memcmp(&mv_at[mask], &mv, sizeof(mv)), 0) << "motion-vector kernels differ";
        }
        if ((quolt_cpu_flags & 3) == 3) {
            EXPECT_NE(mv_at[3].save_tmvs, mv_at[1].save_tmvs);
        }
    }
}
