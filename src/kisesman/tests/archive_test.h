// Entities written to an archive in memory as the children of its root and read back.
#ifndef KI_SN_ARCHIVE_TEST_H
#define KI_SN_ARCHIVE_TEST_H

#include <string>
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

// The entities written as the children of a root, in the binary or the XML form; the
// bytes a memory source holds; a memory source holding bytes.
KcDataSource *archive_write_as(const std::vector<_KtEntity *> &in, bool text);
std::string archive_bytes(KcDataSource *source);
KcDataSource *archive_source(const std::string &bytes, bool text);

// KsKSARead with the deferred-reading setting on or off (in memory every archive is
// random-access: read whole, its items are read at once).
KtStatus ksa_read(KcDataSource *source, _KtKSAObject *root, bool deferred = false);

// The entities of the archive in the data source, in order; the source is destroyed.
// Read in full unless `deferred` asks for items of deferrable classes to wait.
std::vector<_KtEntity *> archive_read_entities(KcDataSource *source, bool deferred = false);

// The XML of the entity written, with a LeafData element (see declare_leaf_element)
// put last inside its first `element`, at the indentation of that element's first
// child `sibling`: an element the element's reader does not take. Empty when the
// entity cannot be written or the text lacks either.
std::string xml_with_foreign_child(_KtEntity *entity, const char *element, const char *sibling);

}  // namespace sntest

#endif
