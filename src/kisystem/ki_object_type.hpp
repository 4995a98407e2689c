/*
 * ki_object_type.hpp - the declaration of a module's object type with the object
 * streams: through the object I/O manager (module 149) while it runs, else through
 * the object streams (module 112) themselves. For module code only.
 */
#ifndef KI_OBJECT_TYPE_HPP
#define KI_OBJECT_TYPE_HPP

#include "ki_support.hpp"

namespace ki {

/* The function of the object I/O manager's id, or of the object streams' one. */
template <typename F> inline F object_call(KtNat32 manager, KtNat32 streams) {
  if (auto f = callback<F>(manager)) return f;
  return callback<F>(streams);
}

/* Declares the type with its writer, reader, allocator and deallocator and sets its
 * reference generator. A type declared before with the same writer (the module
 * started again while the streams kept running) counts as declared. 2 when neither
 * module answers. */
template <typename W, typename R, typename A, typename D, typename G>
KtStatus declare_object_type(KtNat32 type, KtNat32 version, W writer, R reader, A allocator, D deallocator,
                             G reference) {
  using DeclareFn = KtStatus (*)(KtNat32, KtNat32, W, R, A, D);
  using SetFuncFn = KtStatus (*)(KtNat32, KtNat32, KtFunc);
  using GetFuncFn = KtFunc (*)(KtNat32, KtNat32);
  constexpr KtNat32 kWriter = 1, kRefGenerator = 5;
  auto declare = object_call<DeclareFn>(0x950006u, 0x700006u);
  auto set_func = object_call<SetFuncFn>(0x950009u, 0x700009u);
  if (!declare || !set_func) return KI_STATUS_FAIL;
  KtStatus st = declare(type, version, writer, reader, allocator, deallocator);
  if (KI_FAILED(st)) {
    auto get_func = object_call<GetFuncFn>(0x950410u, 0x700410u);
    if (!get_func || get_func(type, kWriter) != as_func(writer)) return st;
    st = 0;
  }
  return st | set_func(type, kRefGenerator, as_func(reference));
}

}  // namespace ki

#endif /* KI_OBJECT_TYPE_HPP */
