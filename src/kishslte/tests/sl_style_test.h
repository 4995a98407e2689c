// What the render-style tests share: typed values, a record of the shading methods
// a style sets, the values of a list of controls and their bit-for-bit comparison,
// and the writes of one control in the fake modules' call log.
#ifndef KI_SL_STYLE_TEST_H
#define KI_SL_STYLE_TEST_H

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sl_test.h"

namespace sltest {

inline _data nat(KtNat32 v) { return ki::data_nat32(v); }
inline _data flt(KtFloat v) { return ki::data_float(v); }
inline _data boolean(bool v) { return ki::data_bool(v ? 1 : 0); }
inline _data typed(KtType t, KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = t;
  return d;
}
inline _data enumeration(KtNat32 v) { return typed(KI_TYPE_ENUM, v); }
inline _data bits(KtNat32 v) { return typed(KI_TYPE_BITFIELD, v); }
inline KtFloat percent(KtFloat p) { return 0.01f * p; }

// The shading methods set through the shading module's call-back 0x50565.
inline std::vector<KtInt32> g_methods;
inline KtStatus record_method(KtInt32 method) {
  g_methods.push_back(method);
  return 0;
}

// The controls that answer, with their values.
inline std::map<KtNat32, _data> snapshot(const std::vector<KtNat32> &ids) {
  std::map<KtNat32, _data> out;
  for (KtNat32 id : ids) {
    _data v = ki::data_none();
    if (KiControlGet(id, &v) == 0) out[id] = v;
  }
  return out;
}

inline bool same(const _data &a, const _data &b) {
  return a.type == b.type && std::memcmp(&a.value, &b.value, sizeof(KtNat32)) == 0;
}

// Writes of one control by id in the call log.
inline int sets(KtNat32 id, const char *module) {
  char text[48];
  std::snprintf(text, sizeof text, "%s:control-set 0x%x", module, id);
  int count = 0;
  for (const std::string &call : kitest::call_log()) count += call == text;
  return count;
}

}  // namespace sltest

#endif  // KI_SL_STYLE_TEST_H
