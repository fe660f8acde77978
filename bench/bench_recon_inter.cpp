// Inter prediction throughput of the block reconstruction module: single-
// reference prediction (in place, edge-emulated, 2:1 scaled), warped blocks
// and whole skipped compound blocks, at 8 and 10 bits. Items per second are
// predicted blocks; vectors vary between iterations.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel_context.h"
#include "recon.h"

using quolt::Picture;
using quolt::WmParams;

namespace {

// Measures inter prediction on synthetic 4:2:0 pictures without running a decoder. A Rig builds by
// hand the frame, tile and worker state that the prediction functions read, and fills the planes
// with random samples. Each benchmark constructs its own Rig before the timed loop and draws
// vectors from the Rig's generator, whose fixed seed makes the sequence repeatable. The pixel type
// picks the entry points at compile time: uint8_t runs at 8 bits, uint16_t at 10.
enum { W = 640, H = 480 };

// Owns the contexts and sample storage on the heap and links them with raw pointers. Those
// pointers hold as long as the Rig lives and its vectors are not resized, so code using rig.t must
// keep the Rig in scope.
template <typename pixel> struct Rig {
    std::unique_ptr<KernelContext> kc{new KernelContext()};
    std::unique_ptr<FrameDecodeContext> f{new FrameDecodeContext()};
    std::unique_ptr<TileDecodeState> ts{new TileDecodeState()};
    std::unique_ptr<TileWorkerContext> t{new TileWorkerContext()};
    std::unique_ptr<NeighbourContext> above{new NeighbourContext()};
    std::unique_ptr<quolt::FrameHeader> hdr{new quolt::FrameHeader()};
    std::vector<pixel> planes[2][3]; // [0] current, [1] reference (index 1 twice the size)
    std::vector<MvBlockInfo> rows = std::vector<MvBlockInfo>(37 * 192);
    // Must not be zero: the xorshift in next() would then return zero for good.
    uint32_t seed = 0x1234567;

    explicit Rig(const int bitdepth) {
        // The kernel table of the depth in use is the one filled, so a Rig serves just the
        // functions of its own pixel type.
        if constexpr (sizeof(pixel) == 1) quolt_mc_dsp_init_8bpc(&kc->k8.mc);
        else quolt_mc_dsp_init_16bpc(&kc->k16.mc);
        f->kernels = kc.get();
        f->bitdepth_max = (1 << bitdepth) - 1;
        hdr->frame_type = quolt::QUOLT_FRAME_TYPE_INTER;
        f->frame_hdr = hdr.get();
        f->frame_bw = W / 4, f->frame_bh = H / 4;
        t->frame = f.get();
        t->tile = ts.get();
        t->above_ctx = above.get();
        ts->col_end = W / 4, ts->row_end = H / 4;
        // Each of the 37 row pointers gets 192 zeroed records, more than the 160 4x4 units across
        // a 640-sample picture.
        for (int i = 0; i < 37; i++) t->refmvs_tile.r[i] = &rows[(size_t)i * 192];
        for (int k = 0; k < 2; k++) {
            Picture &p = k ? f->ref_pictures[1].p : f->cur;
            const int pw = W << k, ph = H << k;
            for (int pl = 0; pl < 3; pl++) {
                const int w = pl ? pw / 2 : pw, h = pl ? ph / 2 : ph;
                planes[k][pl].resize((size_t)w * h);
                // The mask keeps samples in range for the depth, 0 to 255 or 0 to 1023; a 16-bit
                // pixel could otherwise hold values beyond 10 bits.
                for (auto &v : planes[k][pl]) v = (pixel)(next() & f->bitdepth_max);
                p.data[pl] = planes[k][pl].data();
            }
            p.stride[0] = (ptrdiff_t)(pw * sizeof(pixel));
            p.stride[1] = (ptrdiff_t)(pw / 2 * sizeof(pixel));
            p.width = pw, p.height = ph;
            p.chroma_layout = LAYOUT_I420;
            p.bpc = bitdepth;
        }
        f->cur.data[0] = planes[0][0].data();
        f->ref_pictures[0].p = f->cur;
        f->ref_pictures[0].p.data[0] = planes[1][0].data(); // same size, other samples
        f->ref_pictures[0].p.width = W, f->ref_pictures[0].p.height = H;
        // The double-size luma plane keeps its own stride of 2 * W samples while width and height
        // say W by H, so reference 0 sees the top-left quarter of that plane.
        f->ref_pictures[0].p.stride[0] = (ptrdiff_t)(2 * W * sizeof(pixel));
        // Scale factors go to reference 1 alone, the picture that is twice as wide and twice as
        // high as the current one.
        for (int d = 0; d < 2; d++) f->ref_scale[1][d] = RefScale{32768, 2048};
    }
    uint32_t next() {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        return seed;
    }
};

template <typename pixel>
int predict(TileWorkerContext *t, pixel *dst, int16_t *tmp, ptrdiff_t stride, int bw4, int bh4,
            int bx, int by, BlockMv mv, const Picture *ref, int ri, int filter) {
    // The branch for the other depth is discarded at instantiation; its pointer type would not
    // match pixel and could not compile.
    if constexpr (sizeof(pixel) == 1)
        return quolt_predict_inter_ref_8bpc(t, dst, tmp, stride, bw4, bh4, bx, by, 0, mv, ref, ri,
                                            filter);
    else
        return quolt_predict_inter_ref_16bpc(t, dst, tmp, stride, bw4, bh4, bx, by, 0, mv, ref,
                                             ri, filter);
}

// Args: block side in 4x4 units, placement (0 inside, 1 at the plane edge,
// 2 scaled 2:1), prep (0 pixels, 1 intermediates).
template <typename pixel> void BM_predict_inter_ref(benchmark::State &state) {
    const int n4 = (int)state.range(0), where = (int)state.range(1), prep = (int)state.range(2);
    Rig<pixel> rig(sizeof(pixel) == 1 ? 8 : 10);
    // The largest block, 32 units of 4 samples, fills these 128x128 buffers exactly.
    std::vector<pixel> dst(128 * 128);
    std::vector<int16_t> tmp(128 * 128);
    // The 2:1 case is reached by choosing reference 1; the other two placements use the unscaled
    // reference 0.
    const int ri = where == 2 ? 1 : 0;
    const Picture *ref = &rig.f->ref_pictures[ri].p;
    for (auto _ : state) {
        const uint32_t r = rig.next();
        BlockMv mv;
        // A byte of 0 to 255 is shifted to -128 to 127, so 200 gives 72; y takes the next byte of
        // the same random word.
        mv.x = (int16_t)((int)(r & 255) - 128);
        mv.y = (int16_t)((int)((r >> 8) & 255) - 128);
        // At position 0 the block sits in the top-left corner, and negative vector components
        // point outside the plane. Position 32 is 128 luma samples in from both edges.
        const int bx = where == 1 ? 0 : 32, by = bx;
        // The null pointer decides the output: with prep set, intermediates go to tmp, otherwise
        // pixels go to dst. The last argument cycles randomly through filters 0 to 9.
        predict<pixel>(rig.t.get(), prep ? nullptr : dst.data(), prep ? tmp.data() : nullptr,
                       (ptrdiff_t)(128 * sizeof(pixel)), n4, n4, bx, by, mv, ref, ri,
                       (int)((r >> 16) % 10));
        benchmark::DoNotOptimize(dst.data());
        benchmark::DoNotOptimize(tmp.data());
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename pixel> void BM_warp_predict_block(benchmark::State &state) {
    const int n4 = (int)state.range(0);
    Rig<pixel> rig(sizeof(pixel) == 1 ? 8 : 10);
    std::vector<pixel> dst(128 * 128);
    WmParams wm;
    memset(&wm, 0, sizeof(wm));
    wm.type = quolt::QUOLT_WM_TYPE_AFFINE;
    wm.matrix[2] = wm.matrix[5] = 65536 + 1000;
    wm.matrix[3] = 700, wm.matrix[4] = -500;
    wm.alpha = 960, wm.beta = 704, wm.gamma = -512, wm.delta = 1024;
    const uint8_t b_dim[4] = {(uint8_t)n4, (uint8_t)n4, 0, 0};
    rig.t->bx = rig.t->by = 32;
    for (auto _ : state) {
        const uint32_t r = rig.next();
        // Per iteration just matrix[0] and matrix[1] change, each between -524288 and 524287; the
        // other entries and alpha to delta stay as set above. The two 20-bit fields share bits 12
        // to 19 of r.
        wm.matrix[0] = (int32_t)(r & 0xfffff) - 0x80000;
        wm.matrix[1] = (int32_t)((r >> 12) & 0xfffff) - 0x80000;
        // The stride is in bytes: 128 samples a row take 128 bytes at 8 bits and 256 in 16-bit
        // storage.
        if constexpr (sizeof(pixel) == 1)
            quolt_warp_predict_block_8bpc(rig.t.get(), dst.data(), nullptr, 128, b_dim, 0,
                                          &rig.f->ref_pictures[0].p, &wm);
        else
            quolt_warp_predict_block_16bpc(rig.t.get(), dst.data(), nullptr, 256, b_dim, 0,
                                           &rig.f->ref_pictures[0].p, &wm);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// A whole skipped block, all three planes, averaged from two references.
template <typename pixel> void BM_recon_b_inter_compound(benchmark::State &state) {
    const int bs = (int)state.range(0);
    Rig<pixel> rig(sizeof(pixel) == 1 ? 8 : 10);
    BlockRecord b;
    memset(&b, 0, sizeof(b));
    b.shape = (uint8_t)bs;
    b.skip = 1;
    b.compound_type = COMP_INTER_AVG;
    b.inter_mode = NEWMV_NEWMV;
    // Both predictions read the same picture, and differ by their vectors.
    b.ref_frame[0] = 0, b.ref_frame[1] = 0;
    for (auto _ : state) {
        const uint32_t r = rig.next();
        for (int i = 0; i < 2; i++) {
            // The four components come from overlapping bytes of r, four bits apart. With r =
            // 0x12345 the first vector is x = 0x45 - 128 = -59 and y = 0x34 - 128 = -76, the
            // second x = -93 and y = -110.
            b.mv[i].x = (int16_t)((int)((r >> (8 * i)) & 255) - 128);
            b.mv[i].y = (int16_t)((int)((r >> (8 * i + 4)) & 255) - 128);
        }
        // Set again before each call, so an iteration does not depend on what the previous one
        // left in the worker context.
        rig.t->bx = rig.t->by = 32;
        if constexpr (sizeof(pixel) == 1) quolt_recon_b_inter_8bpc(rig.t.get(), bs, &b);
        else quolt_recon_b_inter_16bpc(rig.t.get(), bs, &b);
        benchmark::DoNotOptimize(rig.planes[0][0].data());
    }
    state.SetItemsProcessed(state.iterations());
}

void predict_args(benchmark::internal::Benchmark *b) {
    for (int n4 : {2, 4, 8, 16, 32})
        for (int where = 0; where < 3; where++)
            for (int prep = 0; prep < 2; prep++) b->Args({n4, where, prep});
    b->ArgNames({"bw4", "where", "prep"});
}

} // namespace

BENCHMARK(BM_predict_inter_ref<uint8_t>)->Name("recon_inter/predict_inter_ref/8bpc")->Apply(predict_args);
BENCHMARK(BM_predict_inter_ref<uint16_t>)->Name("recon_inter/predict_inter_ref/16bpc")->Apply(predict_args);
BENCHMARK(BM_warp_predict_block<uint8_t>)->Name("recon_inter/warp_block/8bpc")->Arg(2)->Arg(4)->Arg(16);
BENCHMARK(BM_warp_predict_block<uint16_t>)->Name("recon_inter/warp_block/16bpc")->Arg(2)->Arg(4)->Arg(16);
BENCHMARK(BM_recon_b_inter_compound<uint8_t>)->Name("recon_inter/compound_avg/8bpc")->Arg(BS_8x8)->Arg(BS_16x16)->Arg(BS_64x64);
BENCHMARK(BM_recon_b_inter_compound<uint16_t>)->Name("recon_inter/compound_avg/16bpc")->Arg(BS_8x8)->Arg(BS_16x16)->Arg(BS_64x64);
BENCHMARK_MAIN();
