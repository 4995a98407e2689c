// Entities written to an archive in memory as the children of its root and read back.
#ifndef KI_SN_ARCHIVE_TEST_H
#define KI_SN_ARCHIVE_TEST_H

#include <vector>

#include "kiksaio.h"
#include "kisesman.h"

namespace sntest {

// The entities read back, in order; *write_status (when given) gets the writing's.
std::vector<_KtEntity *> archive_round_trip(const std::vector<_KtEntity *> &in, KtStatus *write_status = nullptr,
                                            KtNat32 tag = 0x17000A);

// The entities written as the children of a root to a new data source in memory;
// null (with *write_status) when the writing failed.
KcDataSource *archive_write(const std::vector<_KtEntity *> &in, KtStatus *write_status = nullptr,
                            KtNat32 tag = 0x17000A);

// The entities of the archive in the data source, in order; the source is destroyed.
std::vector<_KtEntity *> archive_read_entities(KcDataSource *source);

}  // namespace sntest

#endif
