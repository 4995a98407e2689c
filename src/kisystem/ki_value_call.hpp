/*
 * ki_value_call.hpp - the object streams' value calls (KiDataObjectRead and
 * KiDataObjectWrite) for module code that reads or writes its values through them:
 * fetched by call-back id and called under their own type, the stream handed on as
 * the caller holds it.
 */
#ifndef KI_VALUE_CALL_HPP
#define KI_VALUE_CALL_HPP

#include "ki_support.hpp"

struct KtObjectStream;

namespace ki {

struct ValueCall {
  KtStatus (*f)(KtNat32, void *, struct KtObjectStream *) = nullptr;
  KtStatus operator()(KtNat32 type, const void *value, void *stream) const {
    return f(type, const_cast<void *>(value), static_cast<struct KtObjectStream *>(stream));
  }
  explicit operator bool() const { return f != nullptr; }
};

inline ValueCall value_call(KtNat32 id) { return {callback<decltype(ValueCall::f)>(id)}; }

}  // namespace ki

#endif
