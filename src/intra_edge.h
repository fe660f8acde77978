// Above-right and below-left availability of every block of a superblock's
// partition tree, precomputed once per decoder as two trees (128x128 and
// 64x64 superblocks).
#pragma once

#include <cstddef>
#include <cstdint>

// One block's availability bits.
typedef uint32_t EdgeAvailability;
enum EdgeAvailabilityFlags : uint32_t {
    EDGE_I444_TOP_HAS_RIGHT = 1,    // luma and 4:4:4 chroma
    EDGE_I422_TOP_HAS_RIGHT = 2,
    EDGE_I420_TOP_HAS_RIGHT = 4,
    EDGE_I444_LEFT_HAS_BOTTOM = 8,  // luma and 4:4:4 chroma
    EDGE_I422_LEFT_HAS_BOTTOM = 16,
    EDGE_I420_LEFT_HAS_BOTTOM = 32,
    EDGE_ALL_TOP_HAS_RIGHT = 7,
    EDGE_ALL_LEFT_HAS_BOTTOM = 56,
};

// A 128x128 .. 16x16 block: the words of every block each partition kind
// creates there, in decoding order, and its four quadrants (top-left,
// top-right, bottom-left, bottom-right). The quadrants of a 16x16 node are
// EdgeTreeLeaf records (see quolt_edge_leaf).
struct EdgeTreeNode {
    EdgeAvailability none;
    EdgeAvailability horz[2];    // top, bottom
    EdgeAvailability vert[2];    // left, right
    EdgeAvailability horz_a[3];  // top-left, top-right, bottom
    EdgeAvailability horz_b[3];  // top, bottom-left, bottom-right
    EdgeAvailability vert_a[3];  // top-left, bottom-left, right
    EdgeAvailability vert_b[3];  // left, top-right, bottom-right
    EdgeAvailability horz_4[4];  // top to bottom
    EdgeAvailability vert_4[4];  // left to right
    const EdgeTreeNode *split[4];
};

// An 8x8 block: `none`, `horz` and `vert` sit where they sit in a node, so a
// child's first five words read the same through either record; `split`
// holds the words of the four 4x4 blocks in raster order.
struct EdgeTreeLeaf {
    EdgeAvailability none;
    EdgeAvailability horz[2];
    EdgeAvailability vert[2];
    EdgeAvailability split[4];
};

static_assert(offsetof(EdgeTreeNode, vert) == offsetof(EdgeTreeLeaf, vert), "shared head");

// The quadrant of a 16x16 node as the leaf it is.
static inline const EdgeTreeLeaf *quolt_edge_leaf(const EdgeTreeNode *quadrant) {
    return reinterpret_cast<const EdgeTreeLeaf *>(quadrant);
}

// Storage sizes of the two trees: branch nodes (root first, then each level
// below it together, in depth-first order) and leaves.
enum {
    QUOLT_EDGE_BRANCHES_SB128 = 1 + 4 + 16 + 64,
    QUOLT_EDGE_BRANCHES_SB64 = 1 + 4 + 16,
    QUOLT_EDGE_LEAVES_SB128 = 256,
    QUOLT_EDGE_LEAVES_SB64 = 64,
};

// Builds a tree into `root` (the first of QUOLT_EDGE_BRANCHES_SB128 or _SB64
// nodes) and `leaves` (QUOLT_EDGE_LEAVES_SB128 or _SB64): the 128x128 tree
// when allow_sb128 is non-zero, else the 64x64 tree.
void quolt_init_mode_tree(EdgeTreeNode *root, EdgeTreeLeaf *leaves, int allow_sb128);
