/*
 * ki_support.hpp - C++ conveniences for module code: raising a diagnostic in one
 * call, building typed values, calling functions fetched by call-back id, and the
 * guard of calls the standard library may run out of memory in.
 */
#ifndef KI_SUPPORT_HPP
#define KI_SUPPORT_HPP

#include <cstring>
#include <new>
#include <type_traits>

#include "ki_kernel.h"

namespace ki {

inline void diag_arg(KtInt32 v) { KiDiagnosticInt32(v); }
inline void diag_arg(KtNat32 v) { KiDiagnosticNat32(v); }
inline void diag_arg(KtDouble v) { KiDiagnosticDouble(v); }
inline void diag_arg(const char *v) { KiDiagnosticString(v); }
inline void diag_arg(const void *v) { KiDiagnosticGenericPtr(v); }

/* Raises diagnostic `number` of `module` with `status` and the arguments in
 * order (KtInt32, KtNat32, KtDouble, text, pointer), and returns the status. */
template <typename... Args>
inline KtStatus diagnostic(KtStatus status, KtNat32 number, KtNat32 module, Args... args) {
  KiDiagnosticBegin(status, number, module);
  (diag_arg(args), ...);
  KiDiagnosticEnd();
  return status;
}

inline _data data_none() { _data d; std::memset(&d, 0, sizeof d); return d; }
inline _data data_int32(KtInt32 v) { _data d = data_none(); d.type = KI_TYPE_INT32; d.value.int32 = v; return d; }
inline _data data_nat32(KtNat32 v) { _data d = data_none(); d.type = KI_TYPE_NAT32; d.value.nat32 = v; return d; }
inline _data data_bool(KtBoolean v) { _data d = data_none(); d.type = KI_TYPE_BOOLEAN; d.value.boolean = v; return d; }
inline _data data_float(KtFloat v) { _data d = data_none(); d.type = KI_TYPE_FLOAT; d.value.flt = v; return d; }
inline _data data_double(KtDouble v) { _data d = data_none(); d.type = KI_TYPE_DOUBLE; d.value.dbl = v; return d; }
inline _data data_string(const char *v) { _data d = data_none(); d.type = KI_TYPE_STRING; d.value.string = const_cast<char *>(v); return d; }
inline _data data_ptr(const void *v) { _data d = data_none(); d.type = KI_TYPE_POINTER; d.value.ptr = const_cast<void *>(v); return d; }
inline _data data_bits(KtBitfield v) { _data d = data_none(); d.type = KI_TYPE_BITFIELD; d.value.bits = v; return d; }
/* A word under another type code (an enumeration, a bitfield's word); an array by its count and elements. */
inline _data data_word(KtType type, KtNat32 v) { _data d = data_nat32(v); d.type = type; return d; }
inline _data data_array(KtType type, KtNat32 count, void *elements) {
  _data d = data_none(); d.type = type; d.value.array = KtDataArray{count, elements}; return d;
}
template <typename F> inline _data data_func(F f) {
  _data d = data_none(); d.type = KI_TYPE_FUNC; d.value.func = reinterpret_cast<KtFunc>(f); return d;
}

/* Answers an entry query (writes the type code and the value). */
inline KtStatus answer(_data *a, const _data &v) { a->type = v.type; a->value = v.value; return 0; }

template <typename F> inline KtFunc as_func(F f) { return reinterpret_cast<KtFunc>(f); }

/* The function registered under a call-back id, as the given function type (null when absent). */
template <typename F> inline F callback(KtNat32 id) { return reinterpret_cast<F>(KiCallBackGet(id)); }

/* Runs `body`, answering `no_memory` when the standard library runs out of memory in
 * it: the call interface answers a want of memory as a status (or a null), never as an
 * exception its caller, who may be C, cannot take. */
template <typename R, typename Body> inline R no_throw(R no_memory, Body &&body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return no_memory;
  }
}

}  // namespace ki

#endif /* KI_SUPPORT_HPP */
