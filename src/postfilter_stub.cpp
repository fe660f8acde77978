// Stand-ins for the post-filter row drivers until the post-filter modules
// land. Frames whose in-loop filters are off need none of them, so every
// step is a no-op. Delete this file when the drivers arrive.
#include "decode.h"

void quolt_filter_sbrow_8bpc(FrameDecodeContext *, int) {}
void quolt_filter_sbrow_16bpc(FrameDecodeContext *, int) {}
void quolt_filter_sbrow_deblock_cols_8bpc(FrameDecodeContext *, int) {}
void quolt_filter_sbrow_deblock_cols_16bpc(FrameDecodeContext *, int) {}
void quolt_filter_sbrow_deblock_rows_8bpc(FrameDecodeContext *, int) {}
void quolt_filter_sbrow_deblock_rows_16bpc(FrameDecodeContext *, int) {}
void quolt_filter_sbrow_cdef_8bpc(TileWorkerContext *, int) {}
void quolt_filter_sbrow_cdef_16bpc(TileWorkerContext *, int) {}
void quolt_filter_sbrow_resize_8bpc(FrameDecodeContext *, int) {}
void quolt_filter_sbrow_resize_16bpc(FrameDecodeContext *, int) {}
void quolt_filter_sbrow_lr_8bpc(FrameDecodeContext *, int) {}
void quolt_filter_sbrow_lr_16bpc(FrameDecodeContext *, int) {}
