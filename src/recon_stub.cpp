// Weak stand-ins for the block reconstruction operations, so the library
// links before (and without) them: the real definitions replace these.
#include "decode.h"

#define QUOLT_WEAK __attribute__((weak))

QUOLT_WEAK void quolt_recon_b_intra_8bpc(TileWorkerContext *, int, EdgeAvailability,
                                         const BlockRecord *) {}
QUOLT_WEAK void quolt_recon_b_intra_16bpc(TileWorkerContext *, int, EdgeAvailability,
                                          const BlockRecord *) {}
QUOLT_WEAK void quolt_read_coef_blocks_8bpc(TileWorkerContext *, int, const BlockRecord *) {}
QUOLT_WEAK void quolt_read_coef_blocks_16bpc(TileWorkerContext *, int, const BlockRecord *) {}
QUOLT_WEAK void quolt_backup_ipred_edge_8bpc(TileWorkerContext *) {}
QUOLT_WEAK void quolt_backup_ipred_edge_16bpc(TileWorkerContext *) {}
