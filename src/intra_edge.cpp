#include "intra_edge.h"

namespace {

constexpr EdgeAvailability T = EDGE_ALL_TOP_HAS_RIGHT;
constexpr EdgeAvailability B = EDGE_ALL_LEFT_HAS_BOTTOM;

// Next free node of each level below the root, and the next free leaf.
struct EdgeTreeCursors {
    EdgeTreeNode *node[4];
    EdgeTreeLeaf *leaf;
};

}  // namespace

static void init_leaf(EdgeTreeLeaf *l, int top_has_right, int left_has_bottom) {
    const EdgeAvailability e = (top_has_right ? T : 0) | (left_has_bottom ? B : 0);
    l->none = e;
    // The chroma of the lower (right) half of a subsampled 8x8 is the chroma
    // of the whole 8x8, so it keeps the 8x8's chroma bits.
    l->horz[0] = e | B;
    l->horz[1] = e & (B | EDGE_I420_TOP_HAS_RIGHT);
    l->vert[0] = e | T;
    l->vert[1] = e & (T | EDGE_I422_LEFT_HAS_BOTTOM | EDGE_I420_LEFT_HAS_BOTTOM);
    l->split[0] = T | B;
    l->split[1] = (e & T) | EDGE_I422_LEFT_HAS_BOTTOM;
    l->split[2] = e | EDGE_I444_TOP_HAS_RIGHT;
    l->split[3] = e & (EDGE_I420_TOP_HAS_RIGHT | EDGE_I422_LEFT_HAS_BOTTOM | EDGE_I420_LEFT_HAS_BOTTOM);
}

// level: 0 128x128, 1 64x64, 2 32x32, 3 16x16.
static void init_mode_node(EdgeTreeNode *n, int level, EdgeTreeCursors *cur, int top_has_right,
                           int left_has_bottom) {
    const EdgeAvailability e = (top_has_right ? T : 0) | (left_has_bottom ? B : 0);
    n->none = e;
    n->horz[0] = e | B;
    n->horz[1] = e & B;
    n->vert[0] = e | T;
    n->vert[1] = e & T;
    n->horz_a[0] = T | B;
    n->horz_a[1] = e & T;
    n->horz_a[2] = e & B;
    n->horz_b[0] = e | B;
    n->horz_b[1] = e | T;
    n->horz_b[2] = 0;
    n->vert_a[0] = T | B;
    n->vert_a[1] = e & B;
    n->vert_a[2] = e & T;
    n->vert_b[0] = e | T;
    n->vert_b[1] = e | B;
    n->vert_b[2] = 0;
    n->horz_4[0] = e | B;
    n->horz_4[1] = B;
    n->horz_4[2] = B;
    n->horz_4[3] = e & B;
    n->vert_4[0] = e | T;
    n->vert_4[1] = T;
    n->vert_4[2] = T;
    n->vert_4[3] = e & T;
    if (level == 3) {
        // 16x4 and 4x16 quarters: the chroma of the second one in a
        // subsampled direction covers the first two together.
        n->horz_4[1] |= e & EDGE_I420_TOP_HAS_RIGHT;
        n->vert_4[1] |= e & (EDGE_I422_LEFT_HAS_BOTTOM | EDGE_I420_LEFT_HAS_BOTTOM);
    }

    const int facts[4][2] = {{1, 1}, {top_has_right, 0}, {1, left_has_bottom}, {0, 0}};
    for (int q = 0; q < 4; q++) {
        if (level == 3) {
            EdgeTreeLeaf *l = cur->leaf++;
            init_leaf(l, facts[q][0], facts[q][1]);
            n->split[q] = reinterpret_cast<const EdgeTreeNode *>(l);
        } else {
            EdgeTreeNode *child = cur->node[level + 1]++;
            init_mode_node(child, level + 1, cur, facts[q][0], facts[q][1]);
            n->split[q] = child;
        }
    }
}

void quolt_init_mode_tree(EdgeTreeNode *root, EdgeTreeLeaf *leaves, int allow_sb128) {
    EdgeTreeCursors cur = {};
    cur.leaf = leaves;
    const int top = allow_sb128 ? 0 : 1;
    // Each level below the root takes the next 4^k nodes after the levels above.
    EdgeTreeNode *next = root + 1;
    for (int level = top + 1, count = 4; level < 4; level++, count *= 4) {
        cur.node[level] = next;
        next += count;
    }
    // Above-right of a superblock is decoded, below-left is not.
    init_mode_node(root, top, &cur, 1, 0);
}
