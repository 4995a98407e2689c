// Small helpers the object streams and the archive module share when they write and
// read shaders: prototype words and names, versions set on a prototype, and the sky
// types of the sun and sky library (weak: absent until that library is linked in).
// Not part of the call interface.
#ifndef KI_LO_PROTO_H
#define KI_LO_PROTO_H

#include "kishaddb.h"
#include "ki_support.hpp"
#include "ki_types.h"

extern "C" {
__attribute__((weak)) void *KiSkyTypeCreate(void);
__attribute__((weak)) KtStatus KiSkyTypeDestroy(void *sky);
__attribute__((weak)) KtStatus KiSkyTypeGetArg(void *sky, KtNat32 argument, _data *value);
__attribute__((weak)) KtStatus KiSkyTypeSetArg(void *sky, KtNat32 argument, const _data *value);
}

namespace lo {

// Whether version a is newer than b (their low 12 bits do not count).
inline bool newer(KtNat32 a, KtNat32 b) { return (a >> 12) > (b >> 12); }

inline _data enum_of(KtNat32 word) {
  _data d = ki::data_nat32(word);
  d.type = KI_TYPE_ENUM;
  return d;
}

inline KtNat32 proto_word(KtShaderProto *p, KtNat32 query) {
  _data d = ki::data_none();
  return p && KiShaderPrototypeEnquire(p, query, nullptr, &d) == 0 ? d.value.nat32 : 0;
}

inline const char *proto_name(KtShaderProto *p) {
  _data d = ki::data_none();
  return p && KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_NAME, nullptr, &d) == 0 ? d.value.string : nullptr;
}

inline KtStatus set_version(KtShaderProto *p, KtNat32 version) {
  _data d = enum_of(version);
  return KiShaderPrototypeOverride(p, KI_SHADER_PROTO_OVERRIDE_VERSION, &d);
}

}  // namespace lo

#endif
