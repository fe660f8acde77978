// Block-edge availability trees: the words of every partition against a
// direct simulation of which 4x4 units have been decoded when a block starts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "intra_edge.h"
#include "levels.h"

namespace {

struct Trees {
    EdgeTreeNode nodes128[QUOLT_EDGE_BRANCHES_SB128];
    EdgeTreeLeaf leaves128[QUOLT_EDGE_LEAVES_SB128];
    EdgeTreeNode nodes64[QUOLT_EDGE_BRANCHES_SB64];
    EdgeTreeLeaf leaves64[QUOLT_EDGE_LEAVES_SB64];
    Trees() {
        // Must come before the two init calls. A word they leave unset then holds 0xcc bytes
        // instead of a plausible zero.
        memset(this, 0xcc, sizeof(*this));
        quolt_init_mode_tree(nodes128, leaves128, 1);
        quolt_init_mode_tree(nodes64, leaves64, 0);
    }
};

// Built once and handed out by reference. The split pointers lead into the object's own arrays, so
// a copy would still point at the original.
const Trees &trees() {
    static Trees t;
    return t;
}

// Decoding of one superblock in the middle of a frame, following the AV1
// block-decoded flags: one plane geometry (subsampling sx, sy), the flags of
// the rows above and the column to the left set as for a fresh superblock.
struct Plane {
    int sx, sy;
    // 32 units for a 128x128 superblock plus a border of one on each side, so coordinates from -1
    // to 32 are valid.
    unsigned char d[34][34];  // [y + 1][x + 1], 4x4 units of the plane
    // The row above is set up to and including x = w, the unit above and to the right of the
    // superblock. The column on the left is set too, except at y = h, which belongs to a
    // superblock not decoded yet.
    void clear(int sb4) {
        const int h = sb4 >> sy, w = sb4 >> sx;
        for (int y = -1; y <= h; y++)
            for (int x = -1; x <= w; x++) at(y, x) = y < 0 || x < 0;
        at(h, -1) = 0;
    }
    unsigned char &at(int y, int x) { return d[y + 1][x + 1]; }
    void mark(int y, int x, int h, int w) {
        for (int i = 0; i < h; i++)
            for (int j = 0; j < w; j++) at(y + i, x + j) = 1;
    }
};

struct Sim {
    int sx, sy;           // the chroma layout being checked
    unsigned tr_bit, bl_bit;  // its availability bits
    bool tall_allowed;    // false in 4:2:2, where blocks taller than wide are not coded
    Plane luma, chroma;
    std::mt19937 rng;
    // Lets the test prove that the random partitions really exercised enough blocks.
    int checked = 0;

    Sim(int sx_, int sy_, unsigned tr, unsigned bl) : sx(sx_), sy(sy_), tr_bit(tr), bl_bit(bl), rng(1234) {
        tall_allowed = !(sx == 1 && sy == 0);
        luma.sx = luma.sy = 0;
        chroma.sx = sx, chroma.sy = sy;
    }

    // One block at luma 4x4 position (r, c) of size w4 x h4 with its word.
    void block(EdgeAvailability e, int r, int c, int w4, int h4, const char *what) {
        SCOPED_TRACE(testing::Message() << what << " at " << r << "," << c << " size " << w4 << "x" << h4);
        // The units probed are the one right of the block in the row above it and the one below
        // the block in the column to its left. For a whole 64x64 block at 0,0 these are (-1, 16),
        // which is set, and (16, -1), which is not.
        EXPECT_EQ(!!(e & EDGE_I444_TOP_HAS_RIGHT), luma.at(r - 1, c + w4) == 1);
        EXPECT_EQ(!!(e & EDGE_I444_LEFT_HAS_BOTTOM), luma.at(r + h4, c - 1) == 1);
        luma.mark(r, c, h4, w4);
        // Where chroma is subsampled, a block one unit high or wide carries chroma only at an odd
        // row or column. Of four 4x4 blocks in 4:2:0 only the last does, and it covers the chroma
        // of the whole 8x8. The chroma bits of the others are not checked.
        const bool has_chroma = !((h4 == 1 && sy && !(r & 1)) || (w4 == 1 && sx && !(c & 1)));
        if (has_chroma) {
            const int cr = r >> sy, cc = c >> sx;
            // A one-unit block would shift down to size 0, yet its chroma still fills one unit.
            const int cw = w4 >> sx ? w4 >> sx : 1, ch = h4 >> sy ? h4 >> sy : 1;
            EXPECT_EQ(!!(e & tr_bit), chroma.at(cr - 1, cc + cw) == 1) << "chroma top-right";
            EXPECT_EQ(!!(e & bl_bit), chroma.at(cr + ch, cc - 1) == 1) << "chroma bottom-left";
            chroma.mark(cr, cc, ch, cw);
        }
        checked++;
    }

    // level 0 128x128 .. 4 8x8; `n` is a node (levels 0-3) or a leaf (level 4).
    void partition(const EdgeTreeNode *n, int level, int r, int c) {
        // Sizes in 4x4 units: 32, 16 and 8 at level 0, down to 2 and 1 at level 4, where the
        // quarter is 0 and not used.
        const int s = 32 >> level, h = s / 2, q = s / 4;
        int kind;
        for (;;) {
            // Split half of the time, so that the small blocks get their share.
            kind = rng() % 2 ? (int)PARTITION_SPLIT : (int) rng() % (level == 0 ? 8 : level == 4 ? 4 : 10);
            const bool tall = kind == PARTITION_V || kind == PARTITION_T_LEFT_SPLIT || kind == PARTITION_T_RIGHT_SPLIT ||
                              kind == PARTITION_V4;
            if (tall_allowed || !tall) break;
        }
        // At the last level the pointer really addresses a leaf, whose split entries are
        // availability words and not child pointers. It has to be converted before use, and the
        // node switch below must not be reached.
        if (level == 4) {
            const EdgeTreeLeaf *l = quolt_edge_leaf(n);
            switch (kind) {
            case PARTITION_NONE: block(l->none, r, c, 2, 2, "none"); break;
            case PARTITION_H: block(l->horz[0], r, c, 2, 1, "horz"), block(l->horz[1], r + 1, c, 2, 1, "horz"); break;
            case PARTITION_V: block(l->vert[0], r, c, 1, 2, "vert"), block(l->vert[1], r, c + 1, 1, 2, "vert"); break;
            default:
                for (int i = 0; i < 4; i++) block(l->split[i], r + (i >> 1), c + (i & 1), 1, 1, "split 4x4");
            }
            return;
        }
        // Blocks are visited in decoding order, because each call marks units that later ones
        // probe. In horz_a the second square looks for its bottom-left unit in the wide block,
        // which comes last, so it must find nothing there.
        switch (kind) {
        case PARTITION_NONE: block(n->none, r, c, s, s, "none"); break;
        case PARTITION_H: block(n->horz[0], r, c, s, h, "horz"), block(n->horz[1], r + h, c, s, h, "horz"); break;
        case PARTITION_V: block(n->vert[0], r, c, h, s, "vert"), block(n->vert[1], r, c + h, h, s, "vert"); break;
        case PARTITION_SPLIT:
            // Quadrants go top-left, top-right, bottom-left, bottom-right, and each is decoded
            // completely before the next starts.
            for (int i = 0; i < 4; i++) partition(n->split[i], level + 1, r + (i >> 1) * h, c + (i & 1) * h);
            break;
        case PARTITION_T_TOP_SPLIT:
            block(n->horz_a[0], r, c, h, h, "horz_a"), block(n->horz_a[1], r, c + h, h, h, "horz_a");
            block(n->horz_a[2], r + h, c, s, h, "horz_a");
            break;
        case PARTITION_T_BOTTOM_SPLIT:
            block(n->horz_b[0], r, c, s, h, "horz_b"), block(n->horz_b[1], r + h, c, h, h, "horz_b");
            block(n->horz_b[2], r + h, c + h, h, h, "horz_b");
            break;
        case PARTITION_T_LEFT_SPLIT:
            // The lower left square is decoded before the tall block on the right, so its
            // top-right unit is still missing.
            block(n->vert_a[0], r, c, h, h, "vert_a"), block(n->vert_a[1], r + h, c, h, h, "vert_a");
            block(n->vert_a[2], r, c + h, h, s, "vert_a");
            break;
        case PARTITION_T_RIGHT_SPLIT:
            block(n->vert_b[0], r, c, h, s, "vert_b"), block(n->vert_b[1], r, c + h, h, h, "vert_b");
            block(n->vert_b[2], r + h, c + h, h, h, "vert_b");
            break;
        case PARTITION_H4:
            for (int i = 0; i < 4; i++) block(n->horz_4[i], r + i * q, c, s, q, "horz_4");
            break;
        default:
            for (int i = 0; i < 4; i++) block(n->vert_4[i], r, c + i * q, q, s, "vert_4");
        }
    }

    void superblocks(int count) {
        // Superblocks of 64x64 and 128x128 take turns. The loop stops after the first one with a
        // failure, which keeps one wrong word from flooding the log.
        for (int i = 0; i < count && !testing::Test::HasFailure(); i++) {
            const bool sb128 = i & 1;
            luma.clear(sb128 ? 32 : 16);
            chroma.clear(sb128 ? 32 : 16);
            // A 64x64 tree enters at level 1, where the block size is 16 units.
            partition(sb128 ? trees().nodes128 : trees().nodes64, sb128 ? 0 : 1, 0, 0);
        }
    }
};

}  // namespace

TEST(EdgeTrees, AvailabilityMatchesDecodedUnits) {
    // In the 4:4:4 row the chroma bits are the same as the luma bits, so both planes check one
    // pair.
    const struct { int sx, sy; unsigned tr, bl; } layouts[] = {
        {0, 0, EDGE_I444_TOP_HAS_RIGHT, EDGE_I444_LEFT_HAS_BOTTOM},
        {1, 0, EDGE_I422_TOP_HAS_RIGHT, EDGE_I422_LEFT_HAS_BOTTOM},
        {1, 1, EDGE_I420_TOP_HAS_RIGHT, EDGE_I420_LEFT_HAS_BOTTOM},
    };
    for (const auto &l : layouts) {
        SCOPED_TRACE(testing::Message() << "subsampling " << l.sx << "," << l.sy);
        Sim sim(l.sx, l.sy, l.tr, l.bl);
        sim.superblocks(400);
        EXPECT_GT(sim.checked, 10000);
    }
}

TEST(EdgeTrees, StorageOrderAndSharedRoots) {
    const Trees &t = trees();
    // Root first, then each level together, depth first.
    for (int i = 0; i < 4; i++) EXPECT_EQ(t.nodes128[0].split[i], &t.nodes128[1 + i]);
    // The 128x128 tree has 1 + 4 + 16 + 64 nodes, so its levels start at 0, 1, 5 and 21; the 64x64
    // tree's start at 0, 1 and 5. Children of consecutive nodes are consecutive: node 22 is the
    // second of its level and owns leaves 4 to 7.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(t.nodes128[1].split[i], &t.nodes128[5 + i]);
        EXPECT_EQ(t.nodes128[2].split[i], &t.nodes128[9 + i]);
        EXPECT_EQ(t.nodes128[5].split[i], &t.nodes128[21 + i]);
        EXPECT_EQ(quolt_edge_leaf(t.nodes128[21].split[i]), &t.leaves128[i]);
        EXPECT_EQ(quolt_edge_leaf(t.nodes128[22].split[i]), &t.leaves128[4 + i]);
        EXPECT_EQ(t.nodes64[0].split[i], &t.nodes64[1 + i]);
        EXPECT_EQ(t.nodes64[1].split[i], &t.nodes64[5 + i]);
        EXPECT_EQ(quolt_edge_leaf(t.nodes64[5].split[i]), &t.leaves64[i]);
        EXPECT_EQ(quolt_edge_leaf(t.nodes64[20].split[i]), &t.leaves64[60 + i]);
    }
    // The last node's last child is the last leaf, stored under the node pointer type.
    EXPECT_EQ(t.nodes128[84].split[3], reinterpret_cast<const EdgeTreeNode *>(&t.leaves128[255]));
}

TEST(EdgeTrees, KnownWords) {
    const Trees &t = trees();
    const EdgeTreeNode &r = t.nodes64[0];
    // 7 means that the top-right unit is available in all three layouts, 56 the same for
    // bottom-left, and 63 both. The second horz_4 strip has 56: its left column is decoded further
    // down, but nothing to its right is.
    const EdgeAvailability want[] = {7, 63, 0, 7, 7, 63, 7, 0, 63, 7, 0, 63, 0, 7, 7, 63, 0, 63, 56, 56, 0, 7, 7, 7, 7};
    const EdgeAvailability got[] = {r.none, r.horz[0], r.horz[1], r.vert[0], r.vert[1], r.horz_a[0], r.horz_a[1],
                                    r.horz_a[2], r.horz_b[0], r.horz_b[1], r.horz_b[2], r.vert_a[0], r.vert_a[1],
                                    r.vert_a[2], r.vert_b[0], r.vert_b[1], r.vert_b[2], r.horz_4[0], r.horz_4[1],
                                    r.horz_4[2], r.horz_4[3], r.vert_4[0], r.vert_4[1], r.vert_4[2], r.vert_4[3]};
    for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); i++) EXPECT_EQ(got[i], want[i]) << i;
    // Top-left 8x8 of the top-left 16x16 in the 128x128 tree, and the
    // bottom-right 8x8 of a 16x16.
    const EdgeTreeLeaf *tl = quolt_edge_leaf(t.nodes128[21].split[0]);
    const EdgeTreeLeaf *br = quolt_edge_leaf(t.nodes128[40].split[3]);
    // The 55 of the right vertical half is 63 without the 4:4:4 bottom-left bit, 8. Luma looks at
    // (2, 0), inside the 8x8 block below, which comes later, while subsampled chroma looks at
    // column -1, which is already there.
    const EdgeAvailability tlw[9] = {63, 63, 60, 63, 55, 63, 23, 63, 52};
    const EdgeAvailability brw[9] = {0, 56, 0, 7, 0, 63, 16, 1, 0};
    const EdgeTreeLeaf *leaves[2] = {tl, br};
    const EdgeAvailability *wants[2] = {tlw, brw};
    for (int k = 0; k < 2; k++) {
        const EdgeTreeLeaf *l = leaves[k];
        const EdgeAvailability g[9] = {l->none, l->horz[0], l->horz[1], l->vert[0], l->vert[1],
                                       l->split[0], l->split[1], l->split[2], l->split[3]};
        for (int i = 0; i < 9; i++) EXPECT_EQ(g[i], wants[k][i]) << k << " " << i;
    }
    // Quadrant 3 of every node has nothing available.
    for (int i = 0; i < QUOLT_EDGE_BRANCHES_SB128; i++) {
        // Nodes below index 21 have nodes as children, the others leaves. The words are zero since
        // the unit right of the fourth quadrant and the one below it both lie outside the parent,
        // in blocks decoded later.
        if (i < 21) EXPECT_EQ(t.nodes128[i].split[3]->none, 0u) << i;
        else EXPECT_EQ(quolt_edge_leaf(t.nodes128[i].split[3])->none, 0u) << i;
    }
}
