/*
 * ki_stub.hpp - native stubs: the wrappers through which compiled shader programs
 * call a public function. A stub reads the function's arguments from an array of
 * typed values, calls the function and writes its result as a typed value.
 *
 * ki::native_stub<F> makes the stub of any public function from its signature;
 * ki::StubRegistry registers a module's table of stubs with the bytecode machine
 * once, retrying at the next update when a registration failed.
 */
#ifndef KI_STUB_HPP
#define KI_STUB_HPP

#include <atomic>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ki_support.hpp"

/* The bytecode machine's stub registration (call-back 0x9A0014). */
#define KI_CB_VM_REGISTER_STUB 0x9A0014u

typedef KtStatus (*KtNativeStub)(_data *args, KtNat32 count, _data *result);
typedef KtStatus (*KtRegisterStubFunc)(const char *name, KtNativeStub stub);

namespace ki {
namespace stub_detail {

inline bool is_word(KtType t) { return KiTypeGetTypeSize(t) == 4 && KiTypeGetTransferType(t) != KI_TYPE_POINTER; }

inline bool is_pointer(KtType t) {
  if (t == KI_TYPE_STRING || t == KI_TYPE_FUNC || t == KI_TYPE_SHADER || t == KI_TYPE_INTERFACE) return true;
  return KiTypeGetTypeSize(t) == sizeof(void *) &&
         (KiTypeGetTransferType(t) == KI_TYPE_POINTER || KiTypeGetBaseType(t) == KI_TYPE_POINTER);
}

// Reads argument `a` as a value of type T; false when it cannot be one.
template <typename T> bool read(const _data &a, T *out) {
  if constexpr (std::is_pointer_v<T>) {
    if (!is_pointer(a.type)) return false;
    if constexpr (std::is_function_v<std::remove_pointer_t<T>>)
      *out = reinterpret_cast<T>(a.value.func);
    else
      *out = reinterpret_cast<T>(a.value.ptr);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (a.type == KI_TYPE_DOUBLE)
      *out = static_cast<T>(a.value.dbl);
    else if (a.type == KI_TYPE_FLOAT || a.type == KI_TYPE_SINGLE)
      *out = static_cast<T>(a.value.flt);
    else if (a.type == KI_TYPE_INT32)
      *out = static_cast<T>(a.value.int32);
    else if (is_word(a.type))
      *out = static_cast<T>(a.value.nat32);
    else
      return false;
    return true;
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    switch (KiTypeGetTypeSize(a.type)) {
      case 1: *out = static_cast<T>(a.value.nat8); return true;
      case 2:
        *out = a.type == KI_TYPE_INT16 ? static_cast<T>(a.value.int16) : static_cast<T>(a.value.nat16);
        return true;
      case 4:
        if (!is_word(a.type)) return false;
        if (a.type == KI_TYPE_FLOAT || a.type == KI_TYPE_SINGLE) return false;
        if (a.type == KI_TYPE_INT32) {
          // A negative number is no value of an unsigned parameter.
          if (std::is_unsigned_v<T> && a.value.int32 < 0) return false;
          *out = static_cast<T>(a.value.int32);
        } else {
          *out = static_cast<T>(a.value.nat32);
        }
        return true;
      default: return false;
    }
  } else if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) <= KI_DATA_VALUE_SIZE) {
    if (KiTypeGetTypeSize(a.type) != sizeof(T)) return false;
    std::memcpy(out, a.value.bytes, sizeof(T));
    return true;
  } else {
    static_assert(sizeof(T) == 0, "argument type a stub cannot read");
  }
}

// Writes a result of type R into the result record; `word_type` is the type code of
// an unsigned 32-bit result (a status or a natural number).
template <typename R> void write(_data *result, const R &r, KtType word_type) {
  _data d = data_none();
  if constexpr (std::is_pointer_v<R>) {
    if constexpr (std::is_function_v<std::remove_pointer_t<R>>) {
      d.type = KI_TYPE_FUNC;
      d.value.func = reinterpret_cast<KtFunc>(r);
    } else if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<R>>, char>) {
      d.type = KI_TYPE_STRING;
      d.value.string = const_cast<char *>(r);
    } else {
      d.type = KI_TYPE_POINTER;
      d.value.ptr = const_cast<void *>(static_cast<const void *>(r));
    }
  } else if constexpr (std::is_same_v<R, float>) {
    d.type = KI_TYPE_FLOAT;
    d.value.flt = r;
  } else if constexpr (std::is_same_v<R, double>) {
    d.type = KI_TYPE_DOUBLE;
    d.value.dbl = r;
  } else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>) {
    d.type = KI_TYPE_INT32;
    d.value.int32 = static_cast<KtInt32>(r);
  } else if constexpr (std::is_integral_v<R>) {
    d.type = sizeof(R) == 4 ? word_type : KtType{KI_TYPE_NAT32};
    d.value.nat32 = static_cast<KtNat32>(r);
  } else {
    static_assert(sizeof(R) == 0, "result type a stub cannot write");
  }
  result->type = d.type;
  result->value = d.value;
}

template <auto F, KtType W, typename R, typename... A, std::size_t... I>
KtStatus call(_data *args, KtNat32 count, _data *result, std::index_sequence<I...>) {
  if (count < sizeof...(A) || (sizeof...(A) > 0 && !args)) return KI_STATUS_BAD_ARG;
  if (!std::is_void_v<R> && !result) return KI_STATUS_BAD_ARG;
  std::tuple<std::remove_cv_t<A>...> values{};
  bool ok = (read(args[I], &std::get<I>(values)) && ...);
  if (!ok) return KI_STATUS_BAD_ARG;
  if constexpr (std::is_void_v<R>) {
    F(std::get<I>(values)...);
    if (result) result->type = KI_TYPE_NULL;
  } else {
    R r = F(std::get<I>(values)...);
    write(result, r, W);
  }
  return 0;
}

template <auto F, KtType W, typename Sig> struct Stub;
template <auto F, KtType W, typename R, typename... A> struct Stub<F, W, R (*)(A...)> {
  static KtStatus run(_data *args, KtNat32 count, _data *result) {
    return call<F, W, R, A...>(args, count, result, std::index_sequence_for<A...>{});
  }
};

}  // namespace stub_detail

/* The native stub of public function F; an unsigned 32-bit result is a KtNat32. */
template <auto F> constexpr KtNativeStub native_stub = &stub_detail::Stub<F, KI_TYPE_NAT32, decltype(F)>::run;
/* The same for a function whose result is a KtStatus. */
template <auto F>
constexpr KtNativeStub native_status_stub = &stub_detail::Stub<F, KI_TYPE_STATUS, decltype(F)>::run;

struct StubEntry {
  const char *name;
  KtNativeStub stub;
};

/* Registers every entry of a table that has a stub (an entry without one keeps its
 * name in the table and is passed over) through the machine's registration call; the
 * statuses are ORed. */
inline KtStatus register_stubs(KtRegisterStubFunc reg, const StubEntry *table, std::size_t n) {
  KtStatus s = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].stub) s |= reg(table[i].name, table[i].stub);
  return s;
}
template <std::size_t N> KtStatus register_stubs(KtRegisterStubFunc reg, const StubEntry (&table)[N]) {
  return register_stubs(reg, table, N);
}

/* Registers a table of stubs once per process with the bytecode machine, when the
 * machine answers its registration call-back. The statuses are ORed; only when all
 * succeed is the table marked registered, so a failure is retried at the next call. */
class StubRegistry {
 public:
  template <std::size_t N> KtStatus register_once(const StubEntry (&table)[N]) {
    return register_once(table, N);
  }
  KtStatus register_once(const StubEntry *table, std::size_t n) {
    if (registered_.load(std::memory_order_acquire)) return 0;
    // An update reached again from inside a registration (or from another thread)
    // leaves the registering to the one in progress.
    if (busy_.exchange(true, std::memory_order_acq_rel)) return 0;
    KtStatus s = 0;
    if (auto reg = callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB)) {
      s = register_stubs(reg, table, n);
      if (s == 0) registered_.store(true, std::memory_order_release);
    }
    busy_.store(false, std::memory_order_release);
    return s;
  }
  bool registered() const { return registered_.load(std::memory_order_acquire); }
  /* Forgets the registration (a module that terminates registers again when restarted). */
  void reset() { registered_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> registered_{false};
  std::atomic<bool> busy_{false};
};

}  // namespace ki

#endif /* KI_STUB_HPP */
