#!/usr/bin/env python3
"""Writes the fuzz harness's seed corpus (tests/fuzz/corpus) from the streams
of the shared folder: each seed is an eight-byte settings prefix (see
fuzz_decode.cpp) and a small stream, or the first units of one.
Usage: tests/fuzz/make_seeds.py [SHARED_DIR] (default: ../shared)."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
shared = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', '..', 'shared')

HIDDEN, GRAIN, ALL_LAYERS, APPLY_GRAIN, DRAIN, STRICT, ANNEXB = 1, 2, 4, 8, 16, 32, 64
WHOLE, PER_OBU, SLICES, IN_TURN = 0, 1, 2, 3
NO_FLUSH = 255
# The CPU masks the harness sets, by their field in byte 5 (ALL: the default).
CPU_FIELD = {'all': 0, 0: 1, 1: 2, 3: 3, 7: 4}


def prefix(threads, delay, flags, op=0, filters=7, frame_types=0, send=WHOLE, area=0,
           flush=NO_FLUSH, slice_len=1, cpu='all'):
    return bytes([threads - 1, delay, flags, op, filters | frame_types << 3 | send << 5,
                  area | CPU_FIELD[cpu] << 3, flush, slice_len - 1])


def read(path):
    with open(os.path.join(shared, path), 'rb') as f:
        return f.read()


def ivf_frames(data):
    pos = struct.unpack('<H', data[6:8])[0]
    while pos + 12 <= len(data):
        n = struct.unpack('<I', data[pos:pos + 4])[0]
        yield data[pos:pos + 12 + n]
        pos += 12 + n


def ivf_head(data, units):
    """The IVF header and the first `units` frames."""
    return data[:struct.unpack('<H', data[6:8])[0]] + b''.join(list(ivf_frames(data))[:units])


def raw_obus(data):
    """An IVF stream's frames as one raw OBU stream."""
    return b''.join(f[12:] for f in ivf_frames(data))


seeds = {
    # Hidden frames out, drained after every unit: the frame contexts a drain
    # empties must not take the newest frame for the oldest.
    'drain-hidden-420-12': prefix(2, 2, HIDDEN | GRAIN | ALL_LAYERS | DRAIN)
                           + read('conformance/420-12.ivf'),
    'flush-per-obu-422-10': prefix(4, 4, HIDDEN | GRAIN | ALL_LAYERS | DRAIN, filters=3,
                                   send=PER_OBU, flush=3) + read('conformance/422-10.ivf'),
    'layers-annexb': prefix(3, 3, GRAIN | DRAIN | ANNEXB, send=PER_OBU)
                     + read('conformance/layers-10.annexb'),
    'raw-obu-refreshing-switch-8': prefix(8, 0, GRAIN | ALL_LAYERS, filters=5, frame_types=1,
                                          send=IN_TURN, slice_len=200)
                                   + raw_obus(read('conformance/switch-8.ivf')),
    # Slices cut OBUs: every run fails somewhere, and both must survive it.
    'slices-switch-8': prefix(6, 3, GRAIN | ALL_LAYERS | STRICT | DRAIN, send=SLICES, slice_len=64)
                       + read('conformance/switch-8.ivf'),
    'grain-filmgrain-8': prefix(5, 2, GRAIN | ALL_LAYERS | APPLY_GRAIN)
                         + ivf_head(read('conformance/filmgrain-8.ivf'), 1),
    # 223 superblock rows of almost no work finish together on eight workers.
    'tall-still': prefix(8, 1, GRAIN | ALL_LAYERS) + read('repro/tall-still-2x14237.ivf'),
    # Each CPU level below the processor's, so that damaged data reaches the
    # portable kernels and the routines of every level: 8-bit 4:0:0 and
    # 4:4:4, screen content, odd sizes, 10-bit 4:2:0 and 4:2:2.
    'cpu0-mono-8': prefix(3, 2, GRAIN | ALL_LAYERS, cpu=0) + read('conformance/mono-8.ivf'),
    'cpu0-full-p5-10': prefix(2, 0, GRAIN | ALL_LAYERS | DRAIN, cpu=0)
                       + ivf_head(read('conformance/full-p5-10.ivf'), 4),
    'cpu1-444-8': prefix(4, 0, GRAIN | ALL_LAYERS | APPLY_GRAIN, cpu=1)
                  + read('conformance/444-8.ivf'),
    'cpu3-screen-8': prefix(5, 3, GRAIN | ALL_LAYERS, send=PER_OBU, cpu=3)
                     + read('conformance/screen-8.ivf'),
    'cpu3-422-10': prefix(3, 1, HIDDEN | GRAIN | ALL_LAYERS, cpu=3)
                   + read('conformance/422-10.ivf'),
    'cpu7-odd-size-8': prefix(6, 2, GRAIN | ALL_LAYERS, cpu=7)
                       + read('conformance/odd-size-8.ivf'),
    'cpu7-full-p5-10': prefix(8, 0, GRAIN | ALL_LAYERS | DRAIN, filters=6, cpu=7)
                       + ivf_head(read('conformance/full-p5-10.ivf'), 6),
}

out = os.path.join(here, 'corpus')
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
    print(f'{name}: {len(data)} bytes')
