// Reading shader prototypes back in tests of the shader libraries: the elements of a
// collection in insertion order and the capability codes a prototype was given.
// Header only: it calls the shader database (kishaddb), which the tests link.
#ifndef KI_TEST_PROTO_TOOLS_H
#define KI_TEST_PROTO_TOOLS_H

#include <vector>

#include "ki_support.hpp"
#include "kishaddb.h"

namespace kitest {

inline KtNat32 collection_count(const KtCollection *c) {
  KtNat32 n = 0;
  if (c) KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n);
  return n;
}

inline void *collection_element(const KtCollection *c, KtNat32 i) {
  void *e = nullptr;
  KiCollectionGetElement(c, KI_COLLECTION_INDEX_INSERTION, i, &e);
  return e;
}

// The codes of "KSD:capabilities", in the order they were added.
inline std::vector<KtNat32> capabilities_of(KtShaderProto *p) {
  std::vector<KtNat32> out;
  _data d = ki::data_none();
  if (KiShaderPrototypeGetArg(p, "KSD:capabilities", nullptr, &d) != 0 || !d.value.ptr) return out;
  const auto *c = static_cast<const KtCollection *>(d.value.ptr);
  for (KtNat32 i = 0; i < collection_count(c); ++i)
    out.push_back(static_cast<const KtCollectable *>(collection_element(c, i))->id);
  return out;
}

}  // namespace kitest

#endif
