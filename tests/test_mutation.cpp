// Hostile input: mutated copies of every corpus stream (truncations, bit
// flips and byte runs in tile data, corrupted tile size fields, dropped,
// swapped and repeated temporal units) go through the public calls on one
// thread and on several. Whatever the damage, every call returns, every input
// buffer and every picture is released, and each picture handed out is
// readable over its whole visible area (the sanitizer builds check every
// access). A watchdog aborts a run that stops making progress.
//
// The mutations are drawn from a fixed seed. QUOLT_MUTATION_SEED and
// QUOLT_MUTATION_SCALE (a multiplier of the mutations per stream) widen the
// search for longer runs outside CI.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode_frame.h"
#include "internal.h"
#include "support/decoder_fixture.h"
#include "support/rng.h"
#include "support/pictures.h"
#include "support/stream_reader.h"
#include "support/watchdog.h"

using namespace quolt;
using quolt_test::CountingAllocator;
using quolt_test::picture_hash;
using quolt_test::Rng;
using quolt_test::watchdog;

namespace {


using Chunk = std::vector<uint8_t>;
using Chunks = std::vector<Chunk>;

// Where a tile group's data sits within the stream: chunk, offset, size, and
// the width of its tile size fields (0: one tile, no fields).
struct TileGroupSpan {
    size_t chunk, offset, size;
    int tile_size_bytes;
    int n_tiles;
};

struct CorpusStream {
    std::string name;
    Chunks chunks;
    std::vector<TileGroupSpan> groups;
};

// ---- decoding through the public calls --------------------------------------------

struct Config {
    int threads, delay;
};
const Config kConfigs[] = {{1, 1}, {4, 3}};

struct ReleaseCounter {
    std::atomic<int> n{0};
    static void release(const uint8_t *, void *cookie) { ((ReleaseCounter *)cookie)->n++; }
};

struct RunResult {
    int pictures = 0, errors = 0;
};

// Decodes `chunks` with a fresh decoder and checks the ownership contract:
// every chunk's buffer is released exactly once and no picture outlives the
// decoder. Failures are expected and only counted.
RunResult decode_chunks(const Chunks &chunks, const Config &cfg, size_t flush_after = SIZE_MAX) {
    RunResult out;
    CountingAllocator alloc;
    ReleaseCounter released;
    DecoderSettings s = quolt_test::quiet_settings(cfg.threads, cfg.delay);
    s.allocator.opaque = &alloc;
    s.allocator.alloc_picture_callback = CountingAllocator::alloc;
    s.allocator.release_picture_callback = CountingAllocator::release;
    DecoderContext *c = nullptr;
    EXPECT_EQ(quolt_open(&c, &s), 0);
    if (!c) return out;
    auto take = [&](int res, const Picture &p) {
        if (res == 0) {
            EXPECT_NE(p.data[0], nullptr);
            EXPECT_GT(p.width, 0);
            EXPECT_GT(p.height, 0);
            if (p.data[0]) picture_hash(p);
            Picture q = p;
            quolt_picture_unref(&q);
            out.pictures++;
        } else if (res != -EAGAIN) {
            EXPECT_TRUE(res == -EINVAL || res == -ERANGE || res == -ENOMEM || res == -ENOPROTOOPT)
                << "get_picture: " << res;
            out.errors++;
        }
    };
    auto get_all = [&] {
        for (int i = 0; i < 64; i++) {
            Picture p;
            memset(&p, 0, sizeof(p));
            const int res = quolt_get_picture(c, &p);
            take(res, p);
            if (res == -EAGAIN) return;
        }
    };
    int wrapped = 0;
    for (const Chunk &ch : chunks) {
        if (ch.empty()) continue;
        DataBuffer buf;
        memset(&buf, 0, sizeof(buf));
        EXPECT_EQ(quolt_data_wrap(&buf, ch.data(), ch.size(), ReleaseCounter::release, &released), 0);
        wrapped++;
        for (int tries = 0; buf.sz; tries++) {
            if (tries == 1000) {
                ADD_FAILURE() << "send_data never takes the buffer";
                break;
            }
            const int res = quolt_send_data(c, &buf);
            if (res < 0 && res != -EAGAIN) {
                EXPECT_TRUE(res == -EINVAL || res == -ERANGE || res == -ENOMEM || res == -ENOPROTOOPT)
                    << "send_data: " << res;
                out.errors++;
                break;
            }
            get_all();
        }
        if (buf.ref) quolt_data_unref(&buf);
        get_all();
        if (wrapped == (int)flush_after + 1) quolt_flush(c); // frames may still be in flight
    }
    get_all();
    get_all(); // the second request in a row drains the frames in flight
    quolt_close(&c);
    EXPECT_EQ(released.n.load(), wrapped) << "input buffers released";
    EXPECT_EQ(alloc.live.load(), 0) << "pictures left allocated";
    return out;
}

// ---- the corpus ------------------------------------------------------------------

std::vector<TileGroupSpan> *g_groups;
const Chunks *g_chunks;

// Records where each decoded frame's tile groups sit in the chunks.
void record_tile_groups(const FrameDecodeContext *f, int) {
    for (int g = 0; g < f->n_tile_groups; g++) {
        const DataBuffer &d = f->tile_groups[g].data;
        for (size_t k = 0; k < g_chunks->size(); k++) {
            const Chunk &ch = (*g_chunks)[k];
            if (d.data >= ch.data() && d.data + d.sz <= ch.data() + ch.size()) {
                g_groups->push_back({k, (size_t)(d.data - ch.data()), d.sz,
                                     f->frame_hdr->tiling_params.tile_size_bytes,
                                     f->tile_groups[g].tg_end - f->tile_groups[g].tg_start + 1});
                break;
            }
        }
    }
}

bool load_stream(const ManifestEntry &e, CorpusStream *out) {
    StreamReader r;
    if (quolt_stream_open(&r, quolt_test::conformance_path(e.file).c_str()) < 0) return false;
    const bool bench = strstr(e.name, "bench") != nullptr;
    const uint8_t *d;
    size_t sz;
    int res;
    while ((res = quolt_stream_next(&r, &d, &sz)) == 1) {
        out->chunks.emplace_back(d, d + sz);
        if (bench && out->chunks.size() == 2) break; // a key frame and an inter frame
    }
    quolt_stream_close(&r);
    if (res < 0) return false;
    out->name = e.name;
    // One clean single-threaded decode learns where the tile data lies.
    g_groups = &out->groups;
    g_chunks = &out->chunks;
    quolt_decode_frame_hook = record_tile_groups;
    decode_chunks(out->chunks, kConfigs[0]);
    quolt_decode_frame_hook = nullptr;
    g_groups = nullptr;
    g_chunks = nullptr;
    return true;
}

const std::vector<CorpusStream> &corpus() {
    static std::vector<CorpusStream> streams;
    static bool loaded = false;
    if (loaded) return streams;
    loaded = true;
    ManifestEntry *m = nullptr;
    const int n = quolt_manifest_read(quolt_test::conformance_path("manifest.tsv").c_str(), &m);
    for (int i = 0; i < n; i++) {
        CorpusStream s;
        if (load_stream(m[i], &s)) streams.push_back(std::move(s));
    }
    free(m);
    return streams;
}

#define NEED_CORPUS(c)                                                                   \
    do {                                                                                 \
        if ((c).empty()) GTEST_SKIP() << "conformance streams are not available";        \
    } while (0)

uint32_t env_u32(const char *name, uint32_t dflt) {
    const char *v = getenv(name);
    return v && *v ? (uint32_t)strtoul(v, nullptr, 0) : dflt;
}

// ---- mutations ---------------------------------------------------------------------

enum MutationKind {
    M_TRUNCATE,      // a chunk cut short at a random point
    M_BIT_FLIPS,     // a few bits flipped inside tile data
    M_BYTE_RUN,      // a run of bytes inside tile data overwritten
    M_TILE_SIZE,     // a tile size field rewritten
    M_ANY_FLIPS,     // bits flipped anywhere in a chunk, headers included
    M_DROP,          // a chunk left out
    M_SWAP,          // two chunks exchanged
    M_REPEAT,        // a chunk sent twice
    M_SPLICE,        // a chunk of another stream in place of one of this
    M_FLUSH,         // tile data damage, and a flush right after the damaged chunk
    M_TWICE,         // two mutations of the kinds above, one on top of the other
    M_KINDS
};
const char *const kKindNames[M_KINDS] = {"truncate", "bit flips", "byte run", "tile size",
                                         "flips anywhere", "drop", "swap", "repeat", "splice", "flush", "twice"};

struct Mutation {
    Chunks chunks;
    std::string desc;
    size_t flush_after = SIZE_MAX; // index of the chunk after which to flush
    size_t damaged = 0;            // the (last) chunk changed
};

// Builds one mutated copy of `s`. Only the chunks up to a few after the
// damaged one are kept: the damage shows there or not at all.
Mutation mutate(const CorpusStream &s, const std::vector<CorpusStream> &all, MutationKind kind,
               Rng &rng) {
    Mutation m;
    m.chunks = s.chunks;
    const size_t n = m.chunks.size();
    if (!n) { // everything dropped already (a stream of one chunk, mutated twice)
        m.desc = "nothing left";
        return m;
    }
    size_t last = n; // chunks kept: [0, last)
    char buf[160] = "nothing to damage"; // kept when the chosen data is empty
    auto keep_after = [&](size_t k) {
        m.damaged = k;
        last = std::min(n, k + 3);
    };
    // Tile data needs a recorded tile group; fall back to the whole chunk.
    const bool have_tg = !s.groups.empty();
    const TileGroupSpan *tg = have_tg ? &s.groups[rng.next() % s.groups.size()] : nullptr;
    switch (kind) {
    case M_TRUNCATE: {
        const size_t k = rng.next() % n;
        const size_t cut = m.chunks[k].empty() ? 0 : rng.next() % m.chunks[k].size();
        m.chunks[k].resize(cut);
        keep_after(k);
        snprintf(buf, sizeof(buf), "chunk %zu cut to %zu", k, cut);
        break;
    }
    case M_BIT_FLIPS:
    case M_BYTE_RUN: {
        size_t k, from, size;
        if (tg) {
            k = tg->chunk, from = tg->offset, size = tg->size;
        } else {
            k = rng.next() % n, from = 0, size = m.chunks[k].size();
        }
        if (!size) break;
        Chunk &ch = m.chunks[k];
        if (kind == M_BIT_FLIPS) {
            const int flips = rng.range(1, 4);
            for (int i = 0; i < flips; i++) {
                const size_t bit = rng.next() % (8 * size);
                ch[from + bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
            }
            snprintf(buf, sizeof(buf), "chunk %zu: %d flips in [%zu, +%zu)", k, flips, from, size);
        } else {
            const size_t at = from + rng.next() % size;
            const size_t len = std::min<size_t>(from + size - at, (size_t)rng.range(1, 32));
            const int fill = rng.range(0, 3); // 0x00, 0xFF, random, copy from elsewhere
            for (size_t i = 0; i < len; i++)
                ch[at + i] = fill == 0   ? 0
                             : fill == 1 ? 0xFF
                             : fill == 2 ? (uint8_t)rng.next()
                                         : ch[from + rng.next() % size];
            snprintf(buf, sizeof(buf), "chunk %zu: run of %zu (fill %d) at %zu", k, len, fill, at);
        }
        keep_after(k);
        break;
    }
    case M_TILE_SIZE: {
        // The size fields of the tiles of a group that has them.
        std::vector<const TileGroupSpan *> with_sizes;
        for (const TileGroupSpan &g : s.groups)
            if (g.tile_size_bytes && g.n_tiles > 1 && g.size > (size_t)g.tile_size_bytes)
                with_sizes.push_back(&g);
        if (with_sizes.empty()) return mutate(s, all, M_BIT_FLIPS, rng);
        const TileGroupSpan &g = *with_sizes[rng.next() % with_sizes.size()];
        Chunk &ch = m.chunks[g.chunk];
        // Walk the fields to a random tile's (the last tile has none).
        const int tile = rng.range(0, g.n_tiles - 2);
        size_t pos = g.offset;
        for (int t = 0; t < tile && pos + g.tile_size_bytes <= g.offset + g.size; t++) {
            size_t v = 0;
            for (int i = 0; i < g.tile_size_bytes; i++) v |= (size_t)ch[pos + i] << (8 * i);
            pos += g.tile_size_bytes + v + 1;
        }
        if (pos + g.tile_size_bytes > g.offset + g.size) pos = g.offset;
        const int how = rng.range(0, 3);
        for (int i = 0; i < g.tile_size_bytes; i++) {
            uint8_t &b = ch[pos + i];
            b = how == 0 ? 0xFF : how == 1 ? 0 : how == 2 ? (uint8_t)rng.next() : (uint8_t)(b ^ (1 << rng.range(0, 7)));
        }
        keep_after(g.chunk);
        snprintf(buf, sizeof(buf), "chunk %zu: size field of tile %d at %zu (%d)", g.chunk, tile, pos, how);
        break;
    }
    case M_ANY_FLIPS: {
        const size_t k = rng.next() % n;
        Chunk &ch = m.chunks[k];
        const int flips = rng.range(1, 3);
        // Mostly near the front, where the headers are.
        const size_t span = rng.next() & 1 ? std::min<size_t>(ch.size(), 64) : ch.size();
        for (int i = 0; i < flips && span; i++) {
            const size_t bit = rng.next() % (8 * span);
            ch[bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
        }
        keep_after(k);
        snprintf(buf, sizeof(buf), "chunk %zu: %d flips in the first %zu bytes", k, flips, span);
        break;
    }
    case M_DROP: {
        const size_t k = n > 1 ? 1 + rng.next() % (n - 1) : 0;
        m.chunks.erase(m.chunks.begin() + (ptrdiff_t)k);
        last = std::min(n - 1, k + 3);
        snprintf(buf, sizeof(buf), "chunk %zu dropped", k);
        break;
    }
    case M_SWAP: {
        const size_t a = rng.next() % n, b = rng.next() % n;
        std::swap(m.chunks[a], m.chunks[b]);
        keep_after(std::max(a, b));
        snprintf(buf, sizeof(buf), "chunks %zu and %zu swapped", a, b);
        break;
    }
    case M_REPEAT: {
        const size_t k = rng.next() % n;
        m.chunks.insert(m.chunks.begin() + (ptrdiff_t)k, m.chunks[k]);
        last = std::min(n + 1, k + 4);
        snprintf(buf, sizeof(buf), "chunk %zu repeated", k);
        break;
    }
    case M_SPLICE: {
        // Other sizes, depths, layouts and tools: references that must be
        // scaled or refused, and headers that no longer fit the sequence.
        const CorpusStream &o = all[rng.next() % all.size()];
        const size_t k = rng.next() % n, j = rng.next() % o.chunks.size();
        m.chunks[k] = o.chunks[j];
        keep_after(k);
        snprintf(buf, sizeof(buf), "chunk %zu replaced by chunk %zu of %s", k, j, o.name.c_str());
        break;
    }
    case M_FLUSH: {
        m = mutate(s, all, M_BIT_FLIPS, rng);
        m.flush_after = m.damaged;
        m.desc = "flush after the damaged chunk, " + m.desc;
        return m;
    }
    case M_TWICE: {
        CorpusStream once = s;
        const MutationKind kind1 = (MutationKind)(rng.next() % M_FLUSH);
        const Mutation first = mutate(s, all, kind1, rng);
        once.chunks = first.chunks;
        // Tile group positions hold only where the chunks kept their place
        // and size.
        once.groups.clear();
        for (const TileGroupSpan &g : s.groups)
            if (kind1 < M_DROP && g.chunk < once.chunks.size() &&
                once.chunks[g.chunk].size() == s.chunks[g.chunk].size())
                once.groups.push_back(g);
        m = mutate(once, all, (MutationKind)(rng.next() % M_FLUSH), rng);
        m.desc = first.desc + "; then " + m.desc;
        return m;
    }
    default: break;
    }
    m.chunks.resize(std::min(last, m.chunks.size()));
    m.desc = std::string(kKindNames[kind]) + ", " + buf;
    return m;
}

// Decodes `chunks` in one configuration under the watchdog.
void decode_watched(const Mutation &m, const Config &cfg, const std::string &desc) {
    const std::string what = desc + ", threads " + std::to_string(cfg.threads);
    SCOPED_TRACE(what);
    if (getenv("QUOLT_MUTATION_VERBOSE")) fprintf(stderr, "run: %s\n", what.c_str());
    watchdog().arm(what, 120);
    decode_chunks(m.chunks, cfg, m.flush_after);
    watchdog().disarm();
}

// Every mutation kind over every stream of the corpus.
TEST(Mutation, CorpusStreamsSurviveEveryKindOfDamage) {
    const auto &streams = corpus();
    NEED_CORPUS(streams);
    const uint32_t seed = env_u32("QUOLT_MUTATION_SEED", 20261227);
    const uint32_t scale = env_u32("QUOLT_MUTATION_SCALE", 1);
    const char *only = getenv("QUOLT_MUTATION_ONLY"); // one stream, by name
    unsigned run = 0, index = 0;
    for (const CorpusStream &s : streams) {
        index++;
        if (only && s.name != only) continue;
        // Each stream draws from its own sequence, so one stream's runs can
        // be repeated alone.
        uint32_t h = seed;
        for (const char ch : s.name) h = (h ^ (uint8_t)ch) * 16777619u;
        Rng rng(h);
        const auto t0 = std::chrono::steady_clock::now();
        // The two big streams (a key and an inter frame each) take only the
        // damage inside one unit: the rest is covered by the small ones.
        const bool big = s.name.find("bench") != std::string::npos;
        for (int kind = 0; kind < M_KINDS; kind++) {
            if (big && kind != M_TRUNCATE && kind != M_BIT_FLIPS && kind != M_BYTE_RUN &&
                kind != M_TILE_SIZE)
                continue;
            for (uint32_t i = 0; i < scale; i++) {
                const Mutation m = mutate(s, streams, (MutationKind)kind, rng);
                // The configurations take turns; over the corpus each sees every kind.
                const Config &cfg = kConfigs[(run++ + index) % 2];
                decode_watched(m, cfg, s.name + ": " + m.desc);
                if (HasFailure()) return;
            }
        }
        if (getenv("QUOLT_MUTATION_TIMES"))
            fprintf(stderr, "%s: %zu chunks, %.2f s\n", s.name.c_str(), s.chunks.size(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

} // namespace
