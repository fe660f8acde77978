// Random block layouts of a frame for the deblocking tests: blocks from
// random partitions of each superblock, the AV1 per-4x4 records (block,
// transform sizes of every plane) the edge loop reads, and the loop-filter
// masks, level map and tile-boundary records the library builds for them,
// decoding superblocks in tile order with the tile-start context resets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lf_mask.h"
#include "rng.h"

namespace quolt_test {

struct Block {
    int bx, by, shape, w4, h4;
    int intra, skip;
    int luma_tx;         // intra: the transform; inter: the largest
    uint16_t split[2];   // inter transform-tree split bits
    int uv_tx;
    int has_chroma;
    int seg, ref, mode;  // slice of the level table
};

// A frame of random blocks, the masks and level map the block functions
// produce, and the AV1 per-4x4 records the reference reads.
struct LayoutParams {
    int width, height;     // pixels
    int layout;            // ChromaLayout
    int sb128;
    int inter_frame;       // inter blocks (with skip and split transform trees) allowed
    int lossless;          // every transform 4x4
    std::vector<int> tile_col_sb, tile_row_sb; // tile starts in superblocks, then the count; empty: one tile
    int zero_levels = 0;   // bit d: every level of plane/direction d is 0
};

struct Layout {
    int width, height;     // pixels
    int w4, h4;            // exact 4x4 sizes
    int mi_cols, mi_rows;  // 4x4 sizes rounded up to 8x8
    int layout, ss_x, ss_y;
    int sb128_cols, sb128_rows;
    std::vector<Block> blocks;
    std::vector<int> block_at;                  // [mi_rows][mi_cols] block index, -1 none
    std::vector<int> lf_tx[3];                  // LoopfilterTxSizes per plane
    std::vector<LoopFilterMasks> masks;
    std::vector<uint8_t> level_map;             // 4 bytes per 4x4
    ptrdiff_t level_stride;
    FilterLevelTable table;
    // Tile records: the classes along each tile column's right edge (luma
    // rows of (mi_rows + 31) & ~31 bytes, then chroma rows of that >> ss_y),
    // and per tile row the classes along its bottom edge (luma per 4x4
    // column, chroma per chroma 4x4 column).
    std::vector<int> tile_col_sb, tile_row_sb;
    std::vector<uint8_t> tile_edge_tx;
    std::vector<std::vector<uint8_t>> tile_bottom_y, tile_bottom_uv;
};

void build_layout(Layout &L, Rng &rng, const LayoutParams &P);

// The AV1 edge loop for one 4x4 edge (pass 0 vertical, 1 horizontal; row and
// col in luma 4x4 units): -1 when not filtered, else the filter class (luma
// 0..2 for 4, 8, 16; chroma 0..1 for 4, 6).
int ref_edge(const Layout &L, int plane, int pass, int row, int col);

// The block covering luma 4x4 position (row, col).
const Block &block_at(const Layout &L, int row, int col);

} // namespace quolt_test
