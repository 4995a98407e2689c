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

// An element of a later system: while a LaterElement lives, every element of the host
// tag is written with a "Later" child (attribute "shade" 7); forget(true) makes the
// archive layer read "Later" as an element it does not know, forget(false) as one it
// knows again, whose reads set `read_shade`.
class LaterElement {
 public:
  static constexpr KtNat32 kTag = 0x17FF42u;
  explicit LaterElement(KtNat32 host_tag);
  ~LaterElement();
  LaterElement(const LaterElement &) = delete;
  LaterElement &operator=(const LaterElement &) = delete;
  static void forget(bool unknown);
  static int read_shade;  // -1 until a "Later" is read
};

// The bytes of the entities written in the binary or the XML form (empty on failure).
std::string archive_text_of(const std::vector<_KtEntity *> &in, bool text);

// The entity written with a "Later" child in its element of the host tag, read and
// written again by a system without that element, and read by one with it: the
// shade the element then carries (7 when it was kept), -1 when it was lost or any
// step failed.
int later_element_round_trip(_KtEntity *entity, KtNat32 host_tag);

}  // namespace sntest

#endif
