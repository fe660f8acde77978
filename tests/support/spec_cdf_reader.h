// Reads the default CDF tables (Default_*_Cdf) of the AV1 reference text
// (QUOLT_SHARED_DIR/av1-spec/10.additional.tables.md) for the tests. Entries
// there may be products such as "128*128"; they are evaluated.
#pragma once

#include <vector>

// Every value of table `name` (e.g. "Default_Skip_Cdf"), flattened in order.
// False when the text or the table is missing or an entry cannot be read.
bool quolt_test_spec_cdf_table(const char *name, std::vector<int> *values);
