// Parameter constraints: the registry of constraint types, the generic constraint
// operations and the four built-in types (value range, enumeration, string list,
// bitfield).
//
// The registry and the type being built are shared by every thread and guarded
// by one lock. No call leaves this file while the lock is held (diagnostics are
// raised after it is released), so type functions may use the registry freely.
// Registered types are never removed before the module terminates, so a
// constraint's type pointer needs no lock.

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "ki_param.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "ss_internal.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;

// Diagnostics of module 1.
constexpr KtNat32 kDiagUnknownToClone = 1254;
constexpr KtNat32 kDiagTypeRegistered = 1266;
constexpr KtNat32 kDiagTypeIncomplete = 1267;
constexpr KtNat32 kDiagUnknownFunction = 1268;
constexpr KtNat32 kDiagUnknownType = 1269;

constexpr const char *kRegistryName = "ParamConstraintTypes";

// ---- registry --------------------------------------------------------------------------------

std::mutex g_lock;
KtCollection *g_registry = nullptr;         // created by the first commit
KtParamConstraintType *g_pending = nullptr;  // the type being built

// The registered type of that number, or null (lock held).
KtParamConstraintType *find_type(KtNat32 id) {
  if (!g_registry) return nullptr;
  const _data key = ki::data_nat32(id);
  void *found = nullptr;
  KiCollectionSearchBy(g_registry, KI_COLLECTION_INDEX_ID, &key, KI_COLLECTION_SEARCH_EXACT, nullptr, &found);
  return static_cast<KtParamConstraintType *>(found);
}

KtParamConstraintType *type_new(KtNat32 id, const KtParamConstraintType *from) {
  auto *t = static_cast<KtParamConstraintType *>(KiAllocate(sizeof(KtParamConstraintType)));
  if (!t) return nullptr;
  if (from) *t = *from;
  else std::memset(t, 0, sizeof *t);
  KiCollectableInitialise(t, id);
  t->header.kind = KI_KIND_CONSTRAINT_TYPE;
  return t;
}

KtStatus type_free(void *element, KtNat32) {
  KiDeallocate(element);
  return 0;
}

inline KtNat32 type_id(const KtParamConstraint *c) { return c->type ? c->type->header.id : 0; }

// Holder counts are shared by definitions that may live on different threads.
inline std::atomic_ref<KtNat32> holders(KtParamConstraint *c) { return std::atomic_ref<KtNat32>(c->holders); }

// ---- text forms ----------------------------------------------------------------------------------

// Appends formatted text to a buffer of fixed size, cutting it short when it is full.
class Text {
 public:
  Text(char *buffer, KtNat32 size) : buffer_(buffer), size_(size) {
    if (size_ > 0) buffer_[0] = '\0';
  }
  void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    if (length_ + 1 >= size_) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer_ + length_, size_ - length_, format, args);
    va_end(args);
    if (n < 0) {
      buffer_[length_] = '\0';
      return;
    }
    length_ = static_cast<size_t>(n) < size_ - length_ ? length_ + n : size_ - 1;
  }

 private:
  char *buffer_;
  size_t size_;
  size_t length_ = 0;
};

thread_local char t_text[KI_CONSTRAINT_TEXT_SIZE];

// ---- argument lists ----------------------------------------------------------------------------------

inline bool arg_is(_data *const *args, int i, KtType type) { return args[i] && args[i]->type == type; }

// ---- value range (type 1) ---------------------------------------------------------------------------

struct Range {
  KtParamConstraint header;
  KtNat32 count;     // components
  void *limits;      // count pairs {minimum, maximum} in the base type
  KtType base;
  KtBoolean *flags;  // count pairs {has minimum, has maximum}
};

// Components of a value of a served type: the most a check can test.
KtNat32 components_of(KtType type) {
  switch (type) {
    case KI_TYPE_INT32:
    case KI_TYPE_NAT32:
    case KI_TYPE_FLOAT:
    case KI_TYPE_DOUBLE:
      return 1;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT:
    case KI_TYPE_DOUBLE_POINT:
    case KI_TYPE_DOUBLE_VECTOR:
      return 3;
    default:
      return 0;
  }
}

KtParamConstraint *range_create(KtType value_type) {
  const KtNat32 components = components_of(value_type);
  if (components == 0) return nullptr;
  auto *r = static_cast<Range *>(KiAllocate(sizeof(Range)));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->count = components == 3 ? 3 : 0;
  r->base = KiTypeGetBaseType(value_type);
  return &r->header;
}

KtStatus range_destroy(KtParamConstraint *c) {
  auto *r = reinterpret_cast<Range *>(c);
  KiDeallocate(r->limits);
  KiDeallocate(r->flags);
  KiDeallocate(r);
  return 0;
}

bool fits_base(KtType base, KtType value) {
  switch (base) {
    case KI_TYPE_FLOAT:
      return value == KI_TYPE_FLOAT || value == KI_TYPE_COLOUR || value == KI_TYPE_VECTOR || value == KI_TYPE_POINT;
    case KI_TYPE_DOUBLE:
      return value == KI_TYPE_DOUBLE || value == KI_TYPE_DOUBLE_POINT || value == KI_TYPE_DOUBLE_VECTOR;
    case KI_TYPE_INT32: return value == KI_TYPE_INT32;
    case KI_TYPE_NAT32: return value == KI_TYPE_NAT32;
    default: return false;
  }
}

// Component i against its limits; a floating value that is not ordered (NaN) is
// out of range.
template <typename T> bool within(const T *limits, const KtBoolean *flags, const T *values, KtNat32 i) {
  const T v = values[i];
  if (flags[2 * i] && !(v >= limits[2 * i])) return false;
  if (flags[2 * i + 1] && !(v <= limits[2 * i + 1])) return false;
  return true;
}

template <typename T> bool all_within(const Range *r, const T *values, KtNat32 n) {
  const T *limits = static_cast<const T *>(r->limits);
  for (KtNat32 i = 0; i < n; ++i)
    if (!within(limits, r->flags, values, i)) return false;
  return true;
}

KtStatus range_check(const KtParamConstraint *c, const _data *value, KtBoolean *in_range) {
  const auto *r = reinterpret_cast<const Range *>(c);
  *in_range = 0;
  if (!fits_base(r->base, value->type)) return kBad;
  if (r->count == 0 || type_id(c) != KI_CONSTRAINT_RANGE || !r->limits || !r->flags) return kBad;
  // Only the components the value has can be tested.
  const KtNat32 n = r->count < components_of(value->type) ? r->count : components_of(value->type);
  bool ok = false;
  switch (r->base) {
    case KI_TYPE_FLOAT: ok = all_within(r, value->value.floats, n); break;
    case KI_TYPE_DOUBLE: ok = all_within(r, value->value.doubles, n); break;
    case KI_TYPE_INT32: ok = all_within(r, &value->value.int32, n); break;
    case KI_TYPE_NAT32: ok = all_within(r, &value->value.nat32, n); break;
    default: return kBad;
  }
  *in_range = ok ? 1 : 0;
  return 0;
}

KtStatus range_modify(KtParamConstraint *c, _data **args) {
  auto *r = reinterpret_cast<Range *>(c);
  if (!arg_is(args, 0, KI_TYPE_NAT32) || !arg_is(args, 1, KI_TYPE_POINTER) || !arg_is(args, 2, KI_TYPE_BOOLEAN_PTR))
    return kBad;
  const KtNat32 count = args[0]->value.nat32;
  void *limits = args[1]->value.ptr;
  void *flags = args[2]->value.ptr;
  if ((count != r->count && r->count != 0) || !limits || !flags) return kBad;
  KiDeallocate(r->limits);
  KiDeallocate(r->flags);
  r->count = count;
  r->limits = limits;
  r->flags = static_cast<KtBoolean *>(flags);
  return 0;
}

void range_component(Text &t, const Range *r, KtNat32 i) {
  const bool has_min = r->flags && r->limits && r->flags[2 * i];
  const bool has_max = r->flags && r->limits && r->flags[2 * i + 1];
  auto print = [&](KtNat32 j, bool upper) {
    switch (r->base) {
      case KI_TYPE_INT32: t.add(upper ? "%d ]" : "[ %d, ", static_cast<const KtInt32 *>(r->limits)[j]); break;
      case KI_TYPE_NAT32: t.add(upper ? "%u ]" : "[ %u, ", static_cast<const KtNat32 *>(r->limits)[j]); break;
      case KI_TYPE_FLOAT: t.add(upper ? "%g ]" : "[ %g, ", static_cast<const KtFloat *>(r->limits)[j]); break;
      default: t.add(upper ? "%g ]" : "[ %g, ", static_cast<const KtDouble *>(r->limits)[j]); break;
    }
  };
  if (has_min) print(2 * i, false);
  else t.add("[ -inf, ");
  if (has_max) print(2 * i + 1, true);
  else t.add("inf ]");
}

KtStatus range_to_string(const KtParamConstraint *c, char *buffer, KtNat32 size) {
  const auto *r = reinterpret_cast<const Range *>(c);
  Text t(buffer, size);
  if (r->count > 1) t.add("{ ");
  for (KtNat32 i = 0; i < r->count; ++i) {
    if (i > 0) t.add(", ");
    range_component(t, r, i);
  }
  if (r->count > 1) t.add(" }");
  return 0;
}

inline bool bytes_equal(const void *a, const void *b, size_t n) {
  if (!a || !b) return a == b;
  return std::memcmp(a, b, n) == 0;
}

KtStatus range_compare(const KtParamConstraint *a, const KtParamConstraint *b, KtBoolean *equal) {
  const auto *ra = reinterpret_cast<const Range *>(a);
  const auto *rb = reinterpret_cast<const Range *>(b);
  const size_t n = ra->count;
  *equal = ra->count == rb->count && ra->base == rb->base &&
           bytes_equal(ra->flags, rb->flags, n * 2 * sizeof(KtBoolean)) &&
           bytes_equal(ra->limits, rb->limits, n * 2 * KiTypeGetTypeSize(ra->base));
  return 0;
}

KtStatus range_enquire(const KtParamConstraint *c, KtNat32 key, _data *out) {
  const auto *r = reinterpret_cast<const Range *>(c);
  switch (key) {
    case 6: *out = ki::data_nat32(r->count); return 0;
    case 7: *out = ki::data_ptr(r->limits); return 0;
    case 8:
      *out = ki::data_nat32(r->base);
      out->type = KI_TYPE_ENUM;
      return 0;
    case 9:
      *out = ki::data_ptr(r->flags);
      out->type = KI_TYPE_BOOLEAN_PTR;
      return 0;
    default: out->type = KI_TYPE_NULL; return kBad;
  }
}

// ---- string list (type 3) ---------------------------------------------------------------------------

struct Strings {
  KtParamConstraint header;
  KtNat32 count;
  char **strings;
};

KtParamConstraint *strings_create(KtType value_type) {
  if (value_type != KI_TYPE_STRING) return nullptr;
  auto *s = static_cast<Strings *>(KiAllocate(sizeof(Strings)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  return &s->header;
}

KtStatus strings_destroy(KtParamConstraint *c) {
  auto *s = reinterpret_cast<Strings *>(c);
  ks_ss_strings_free(s->strings, s->count);
  KiDeallocate(s);
  return 0;
}

KtStatus strings_check(const KtParamConstraint *c, const _data *value, KtBoolean *in_range) {
  const auto *s = reinterpret_cast<const Strings *>(c);
  *in_range = 0;
  if (s->count < 2 || !s->strings || type_id(c) != KI_CONSTRAINT_STRINGS || value->type != KI_TYPE_STRING)
    return kBad;
  for (KtNat32 i = 0; i < s->count; ++i)
    if (ks_ss_texts_equal(s->strings[i], value->value.string)) {
      *in_range = 1;
      break;
    }
  return 0;
}

KtStatus strings_modify(KtParamConstraint *c, _data **args) {
  auto *s = reinterpret_cast<Strings *>(c);
  if (!arg_is(args, 0, KI_TYPE_NAT32) || !arg_is(args, 1, KI_TYPE_POINTER)) return kBad;
  const KtNat32 count = args[0]->value.nat32;
  auto **strings = static_cast<char **>(args[1]->value.ptr);
  if (count == 0 || !strings) return kBad;
  ks_ss_strings_free(s->strings, s->count);
  s->count = count;
  s->strings = strings;
  return 0;
}

KtStatus strings_to_string(const KtParamConstraint *c, char *buffer, KtNat32 size) {
  const auto *s = reinterpret_cast<const Strings *>(c);
  Text t(buffer, size);
  t.add("{ ");
  for (KtNat32 i = 0; s->strings && i < s->count; ++i) {
    if (i > 0) t.add(", ");
    if (s->strings[i]) t.add("'%s'", s->strings[i]);
    else t.add("NULL");
  }
  t.add(" }");
  return 0;
}

KtStatus strings_compare(const KtParamConstraint *a, const KtParamConstraint *b, KtBoolean *equal) {
  const auto *sa = reinterpret_cast<const Strings *>(a);
  const auto *sb = reinterpret_cast<const Strings *>(b);
  *equal = 0;
  if (sa->count != sb->count) return 0;
  if (!sa->strings || !sb->strings) {
    *equal = sa->strings == sb->strings;
    return 0;
  }
  for (KtNat32 i = 0; i < sa->count; ++i)
    if (!ks_ss_texts_equal(sa->strings[i], sb->strings[i])) return 0;
  *equal = 1;
  return 0;
}

KtStatus strings_enquire(const KtParamConstraint *c, KtNat32 key, _data *out) {
  const auto *s = reinterpret_cast<const Strings *>(c);
  switch (key) {
    case 6: *out = ki::data_nat32(s->count); return 0;
    case 7: *out = ki::data_ptr(s->strings); return 0;
    default: out->type = KI_TYPE_NULL; return kBad;
  }
}

// ---- enumeration (type 2) and bitfield (type 4) --------------------------------------------------------

struct Enumeration {
  KtParamConstraint header;
  KtNat32 count;
  KtNat32 *values;
  char **names;  // count names, or null
};

KtParamConstraint *enum_create(KtType value_type) {
  switch (value_type) {
    case KI_TYPE_ENUM:
    case KI_TYPE_BOOLEAN:
    case KI_TYPE_BITFIELD:
    case KI_TYPE_SHADER:
    case KI_TYPE_INTERFACE:
      break;
    default:
      return nullptr;
  }
  auto *e = static_cast<Enumeration *>(KiAllocate(sizeof(Enumeration)));
  if (!e) return nullptr;
  std::memset(e, 0, sizeof *e);
  return &e->header;
}

KtStatus enum_destroy(KtParamConstraint *c) {
  auto *e = reinterpret_cast<Enumeration *>(c);
  KiDeallocate(e->values);
  ks_ss_strings_free(e->names, e->count);
  KiDeallocate(e);
  return 0;
}

bool enum_holds(const Enumeration *e, KtNat32 v) {
  for (KtNat32 i = 0; i < e->count; ++i)
    if (e->values[i] == v) return true;
  return false;
}

KtStatus enum_check(const KtParamConstraint *c, const _data *value, KtBoolean *in_range) {
  const auto *e = reinterpret_cast<const Enumeration *>(c);
  const KtNat32 id = type_id(c);
  *in_range = 0;
  if (e->count != 0 && e->values && (id == KI_CONSTRAINT_ENUM || id == KI_CONSTRAINT_SHADER) &&
      value->type == KI_TYPE_ENUM) {
    *in_range = enum_holds(e, value->value.enumeration) ? 1 : 0;
    return 0;
  }
  if (value->type == KI_TYPE_BOOLEAN) {
    *in_range = 1;
    return 0;
  }
  return kBad;
}

KtStatus bitfield_check(const KtParamConstraint *c, const _data *value, KtBoolean *in_range) {
  const auto *e = reinterpret_cast<const Enumeration *>(c);
  *in_range = 0;
  if (e->count == 0 || !e->values || type_id(c) != KI_CONSTRAINT_BITFIELD || value->type != KI_TYPE_BITFIELD)
    return kBad;
  const KtBitfield v = value->value.bits;
  if (e->count == 1) *in_range = (v & ~e->values[0]) == 0 ? 1 : 0;  // a mask
  else *in_range = enum_holds(e, v) ? 1 : 0;
  return 0;
}

// The values are replaced as a whole: names come with them or not at all (old
// names cannot describe a new set of values).
KtStatus enum_modify(KtParamConstraint *c, _data **args) {
  auto *e = reinterpret_cast<Enumeration *>(c);
  if (!arg_is(args, 0, KI_TYPE_NAT32) || !arg_is(args, 1, KI_TYPE_POINTER)) return kBad;
  if (args[2] && args[2]->type != KI_TYPE_POINTER) return kBad;
  const KtNat32 count = args[0]->value.nat32;
  auto *values = static_cast<KtNat32 *>(args[1]->value.ptr);
  if (count == 0 || !values) return kBad;
  KiDeallocate(e->values);
  ks_ss_strings_free(e->names, e->count);
  e->count = count;
  e->values = values;
  e->names = args[2] ? static_cast<char **>(args[2]->value.ptr) : nullptr;
  return 0;
}

KtStatus enum_to_string(const KtParamConstraint *c, char *buffer, KtNat32 size) {
  const auto *e = reinterpret_cast<const Enumeration *>(c);
  Text t(buffer, size);
  t.add("{ ");
  for (KtNat32 i = 0; e->values && i < e->count; ++i) {
    if (i > 0) t.add(", ");
    if (e->names && e->names[i]) t.add("%s", e->names[i]);
    else t.add("%u", e->values[i]);
  }
  t.add(" }");
  return 0;
}

KtStatus enum_compare(const KtParamConstraint *a, const KtParamConstraint *b, KtBoolean *equal) {
  const auto *ea = reinterpret_cast<const Enumeration *>(a);
  const auto *eb = reinterpret_cast<const Enumeration *>(b);
  *equal = ea->count == eb->count && bytes_equal(ea->values, eb->values, ea->count * sizeof(KtNat32));
  return 0;
}

KtStatus enum_enquire(const KtParamConstraint *c, KtNat32 key, _data *out) {
  const auto *e = reinterpret_cast<const Enumeration *>(c);
  switch (key) {
    case 6: *out = ki::data_nat32(e->count); return 0;
    case 7: *out = ki::data_ptr(e->values); return 0;
    case 8: *out = ki::data_ptr(e->names); return 0;
    default: out->type = KI_TYPE_NULL; return kBad;
  }
}

// ---- built-in registration ------------------------------------------------------------------------------

struct Slot {
  KtNat32 kind;
  KtFunc function;
};

KtStatus register_type(KtNat32 id, KtNat32 clone_of, std::initializer_list<Slot> slots) {
  KtStatus s = clone_of ? KiParamConstraintTypeClone(id, clone_of) : KiParamConstraintTypeCreate(id);
  if (KI_FAILED(s)) return s;
  for (const Slot &slot : slots) s |= KiParamConstraintTypeSetFunc(slot.kind, slot.function);
  return s | KiParamConstraintTypeCommit();
}

}  // namespace

// ---- layer functions of module 1 ---------------------------------------------------------------------------

KtStatus ks_ss_constraint_types_initialise(void) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_registry) return kBad;
  }
  using ki::as_func;
  KtStatus s = register_type(KI_CONSTRAINT_RANGE, 0,
                             {{KI_CONSTRAINT_FUNC_CREATE, as_func(range_create)},
                              {KI_CONSTRAINT_FUNC_DESTROY, as_func(range_destroy)},
                              {KI_CONSTRAINT_FUNC_CHECK, as_func(range_check)},
                              {KI_CONSTRAINT_FUNC_ENQUIRE, as_func(range_enquire)},
                              {KI_CONSTRAINT_FUNC_MODIFY, as_func(range_modify)},
                              {KI_CONSTRAINT_FUNC_TO_STRING, as_func(range_to_string)},
                              {KI_CONSTRAINT_FUNC_COMPARE, as_func(range_compare)}});
  s |= register_type(KI_CONSTRAINT_STRINGS, 0,
                     {{KI_CONSTRAINT_FUNC_CREATE, as_func(strings_create)},
                      {KI_CONSTRAINT_FUNC_DESTROY, as_func(strings_destroy)},
                      {KI_CONSTRAINT_FUNC_CHECK, as_func(strings_check)},
                      {KI_CONSTRAINT_FUNC_ENQUIRE, as_func(strings_enquire)},
                      {KI_CONSTRAINT_FUNC_MODIFY, as_func(strings_modify)},
                      {KI_CONSTRAINT_FUNC_TO_STRING, as_func(strings_to_string)},
                      {KI_CONSTRAINT_FUNC_COMPARE, as_func(strings_compare)}});
  s |= register_type(KI_CONSTRAINT_ENUM, 0,
                     {{KI_CONSTRAINT_FUNC_CREATE, as_func(enum_create)},
                      {KI_CONSTRAINT_FUNC_DESTROY, as_func(enum_destroy)},
                      {KI_CONSTRAINT_FUNC_CHECK, as_func(enum_check)},
                      {KI_CONSTRAINT_FUNC_ENQUIRE, as_func(enum_enquire)},
                      {KI_CONSTRAINT_FUNC_MODIFY, as_func(enum_modify)},
                      {KI_CONSTRAINT_FUNC_TO_STRING, as_func(enum_to_string)},
                      {KI_CONSTRAINT_FUNC_COMPARE, as_func(enum_compare)}});
  s |= register_type(KI_CONSTRAINT_BITFIELD, KI_CONSTRAINT_ENUM,
                     {{KI_CONSTRAINT_FUNC_CHECK, as_func(bitfield_check)}});
  return s;
}

KtStatus ks_ss_constraint_types_terminate(void) {
  KtCollection *registry;
  KtParamConstraintType *pending;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    registry = g_registry;
    pending = g_pending;
    g_registry = nullptr;
    g_pending = nullptr;
  }
  KiDeallocate(pending);
  return registry ? KiCollectionDestroy(registry, type_free) : 0;
}

// ---- registry ---------------------------------------------------------------------------------------------------

KI_API KtStatus KiParamConstraintTypeCreate(KtNat32 id) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_pending) return kBad;
    if (!find_type(id)) {
      g_pending = type_new(id, nullptr);
      return g_pending ? 0 : kNoMemory;
    }
  }
  return ki::diagnostic(kBad, kDiagTypeRegistered, KI_MODULE_SYSTEM, id);
}

KI_API KtStatus KiParamConstraintTypeClone(KtNat32 id, KtNat32 existing) {
  KtNat32 diagnostic, argument;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_pending || !g_registry) return kBad;
    const KtParamConstraintType *from = find_type(existing);
    if (find_type(id)) {
      diagnostic = kDiagTypeRegistered;
      argument = id;
    } else if (!from) {
      diagnostic = kDiagUnknownToClone;
      argument = existing;
    } else {
      g_pending = type_new(id, from);
      return g_pending ? 0 : kNoMemory;
    }
  }
  return ki::diagnostic(kBad, diagnostic, KI_MODULE_SYSTEM, argument);
}

KI_API KtStatus KiParamConstraintTypeSetFunc(KtNat32 kind, KtFunc function) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    KtParamConstraintType *t = g_pending;
    if (!t) return kBad;
    switch (kind) {
      case KI_CONSTRAINT_FUNC_CHECK: t->check = reinterpret_cast<KtConstraintCheckFunc>(function); return 0;
      case KI_CONSTRAINT_FUNC_PREPARE: t->prepare = reinterpret_cast<KtConstraintPrepareFunc>(function); return 0;
      case KI_CONSTRAINT_FUNC_CREATE: t->create = reinterpret_cast<KtConstraintCreateFunc>(function); return 0;
      case KI_CONSTRAINT_FUNC_DESTROY: t->destroy = reinterpret_cast<KtConstraintDestroyFunc>(function); return 0;
      case KI_CONSTRAINT_FUNC_ENQUIRE: t->enquire = reinterpret_cast<KtConstraintEnquireFunc>(function); return 0;
      case KI_CONSTRAINT_FUNC_MODIFY: t->modify = reinterpret_cast<KtConstraintModifyFunc>(function); return 0;
      case KI_CONSTRAINT_FUNC_TO_STRING:
        t->to_string = reinterpret_cast<KtConstraintToStringFunc>(function);
        return 0;
      case KI_CONSTRAINT_FUNC_COMPARE: t->compare = reinterpret_cast<KtConstraintCompareFunc>(function); return 0;
      default: break;
    }
  }
  return ki::diagnostic(kBad, kDiagUnknownFunction, KI_MODULE_SYSTEM, kind);
}

KI_API KtStatus KiParamConstraintTypeCommit(void) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    KtParamConstraintType *t = g_pending;
    if (!t) return kBad;
    if (t->create && t->check) {
      if (!g_registry) {
        g_registry = KiCollectionCreate(kRegistryName);
        if (!g_registry) return kNoMemory;
      }
      const KtStatus s = KiCollectionAddElement(g_registry, t);
      if (!KI_FAILED(s)) g_pending = nullptr;
      return s;
    }
  }
  return ki::diagnostic(kBad, kDiagTypeIncomplete, KI_MODULE_SYSTEM);
}

// ---- constraints ------------------------------------------------------------------------------------------------

KI_API KtParamConstraint *KiParamConstraintCreate(KtType value_type, KtNat32 type_id) {
  KtParamConstraintType *t;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    t = find_type(type_id);
  }
  if (!t) {
    ki::diagnostic(kBad, kDiagUnknownType, KI_MODULE_SYSTEM, type_id);
    return nullptr;
  }
  KtParamConstraint *c = t->create(value_type);
  if (c) {
    c->type = t;
    c->holders = 0;
  }
  return c;
}

KI_API KtStatus KiParamConstraintDestroy(KtParamConstraint *c) {
  if (!c) return kBad;
  auto count = holders(c);
  KtNat32 h = count.load(std::memory_order_acquire);
  while (h > 1)
    if (count.compare_exchange_weak(h, h - 1, std::memory_order_acq_rel)) return 0;
  // The last holder (or none): the constraint goes.
  if (c->type && c->type->destroy) return c->type->destroy(c);
  KiDeallocate(c);
  return 0;
}

KI_INNER KtParamConstraint *ks_ss_param_const_use(KtParamConstraint *c) {
  if (c) holders(c).fetch_add(1, std::memory_order_relaxed);
  return c;
}

KI_API KtStatus KiParamConstraintEnquire(const KtParamConstraint *c, KtNat32 key, _data *out) {
  if (!c || !out) return kBad;
  const KtParamConstraintType *t = c->type;
  switch (key) {
    case KI_CONSTRAINT_QUERY_TEXT: {
      KtStatus s = 0;
      if (t && t->to_string) s = t->to_string(c, t_text, KI_CONSTRAINT_TEXT_SIZE);
      else std::snprintf(t_text, sizeof t_text, "%s", "NOT AVAILABLE");
      t_text[KI_CONSTRAINT_TEXT_SIZE - 1] = '\0';
      *out = ki::data_string(t_text);
      return s;
    }
    case KI_CONSTRAINT_QUERY_TYPE:
      *out = ki::data_nat32(type_id(c));
      out->type = KI_TYPE_ENUM;
      return 0;
    default:
      if (t && t->enquire) return t->enquire(c, key, out);
      out->type = KI_TYPE_NULL;
      return kBad;
  }
}

KI_API KtStatus KiParamConstraintCheckValue(const KtParamConstraint *c, const _data *value, KtBoolean *in_range) {
  if (!c || !value || !in_range) return kBad;
  *in_range = 0;
  const KtParamConstraintType *t = c->type;
  if (!t || !t->check) return kBad;
  _data local = *value;
  if (t->prepare) {
    const KtStatus s = t->prepare(value, &local);
    if (KI_FAILED(s)) return s;
  }
  return t->check(c, &local, in_range);
}

KI_API KtStatus KiParamConstraintModify(KtParamConstraint *c, _data **arguments) {
  if (!c || !arguments || !c->type || !c->type->modify) return kBad;
  return c->type->modify(c, arguments);
}

KI_INNER KtStatus ks_ss_param_const_compare(const KtParamConstraint *a, const KtParamConstraint *b, KtBoolean *equal) {
  if (!equal) return kBad;
  *equal = 0;
  if (a == b) {
    *equal = 1;
    return 0;
  }
  if (!a || !b || !a->type || !b->type || type_id(a) != type_id(b)) return 0;
  if (!a->type->compare) return kBad;
  return a->type->compare(a, b, equal);
}
