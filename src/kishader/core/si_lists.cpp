// Shader reference lists (the kernel's reference rings applied to shaders), the cubic
// interpolation of float, colour and point tables, and the module's named string
// tables.

#include <cstddef>
#include <cstring>

#include "core/si_core.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "si_internal.h"

namespace {

/* ---- shader reference lists ------------------------------------------------------------------ */

void shader_destroy(void *shader) { KiShaderDestroy(static_cast<KtShader *>(shader)); }
void *shader_copy(void *shader) { return KiShaderCopy(static_cast<KtShader *>(shader)); }

/* ---- splines ------------------------------------------------------------------------------------- */

// The cubic segment through values[stride] at t = 0 and values[2 stride] at t = 1.
KtFloat spline(const KtFloat *values, KtNat32 stride, KtFloat t) {
  const KtDouble p1 = values[stride];
  if (!(static_cast<KtDouble>(t) > 1e-6)) return static_cast<KtFloat>(p1);
  const KtDouble p0 = values[0], p2 = values[2 * stride], p3 = values[3 * stride];
  const KtDouble tt = t;
  const auto square = static_cast<KtFloat>(2.0 * p0 - 2.0 * p1 + p2 - p3);
  return static_cast<KtFloat>(p1 + (p2 - p0) * tt + square * tt * tt + (-p0 + p1 - p2 + p3) * tt * tt * tt);
}

// The segment and its parameter for x; false for a table too short or x outside [0, 1].
bool locate(KtDouble x, KtNat32 count, KtNat32 *segment, KtFloat *t) {
  if (count < 4 || !(x >= 0.0 && x <= 1.0)) return false;
  const auto u = static_cast<KtFloat>(x * static_cast<KtDouble>(count - 3));
  // At x = 1 the segment starts at value count - 3 with t = 0, which reads value
  // count - 2 alone.
  const auto i = static_cast<KtNat32>(u);
  *segment = i;
  *t = u - static_cast<KtFloat>(i);
  return true;
}

template <typename T> KtBoolean spline3(T *out, KtDouble x, KtNat32 count, const T *values) {
  static_assert(sizeof(T) == 3 * sizeof(KtFloat), "three floats");
  KtNat32 i;
  KtFloat t;
  if (!out || !values || !locate(x, count, &i, &t)) return 0;
  const auto *first = reinterpret_cast<const KtFloat *>(values + i);
  KtFloat c[3];
  for (KtNat32 k = 0; k < 3; ++k) c[k] = spline(first + k, 3, t);
  std::memcpy(out, c, sizeof c);
  return 1;
}

/* ---- string tables ----------------------------------------------------------------------------- */

// One allocation: the record, the count pointers of strings, then the name and the
// strings, each with its terminating zero.
struct StringTable {
  StringTable *next;
  KtInt32 count;
  char *name;
  char **strings;  // just after the record
};

// One list for the module, newest first; tables are made at start-up or by one thread
// at a time.
StringTable *g_tables = nullptr;

constexpr std::size_t kHeader = sizeof(StringTable);

}  // namespace

/* ---- shader reference lists ------------------------------------------------------------------ */

KI_API KtShaderReference KiShaderReferenceCreate(struct _KtShader *shader) { return KiGenericReferenceCreate(shader); }

KI_API KtStatus KiShaderReferenceDestroy(KtShaderReference list, KtBoolean destroy_shaders) {
  return KiGenericReferenceDestroy(list, destroy_shaders ? shader_destroy : nullptr);
}

KI_API KtShaderReference KiShaderReferenceAppend(KtShaderReference list, KtShaderReference other) {
  return KiGenericReferenceAppend(list, other);
}

KI_API KtShaderReference KiShaderReferenceRemove(KtShaderReference list, KtShaderReference *node) {
  return KiGenericReferenceRemove(list, node);
}

KI_API KtShaderReference KiShaderReferenceCopy(KtShaderReference list, KtBoolean copy_shaders) {
  return KiGenericReferenceCopy(list, copy_shaders ? shader_copy : nullptr);
}

KI_API KtShaderReference KiShaderListCreate(KtNat32 count, struct _KtShader **shaders) {
  return KiGenericListCreate(count, reinterpret_cast<void *const *>(shaders));
}

/* ---- splines ------------------------------------------------------------------------------------- */

KI_API KtBoolean KiSplineFloat(KtFloat *out, KtDouble x, KtNat32 count, const KtFloat *values) {
  KtNat32 i;
  KtFloat t;
  if (!out || !values || !locate(x, count, &i, &t)) return 0;
  *out = spline(values + i, 1, t);
  return 1;
}

KI_API KtBoolean KiSplineColour(KtColour *out, KtDouble x, KtNat32 count, const KtColour *values) {
  return spline3(out, x, count, values);
}

KI_API KtBoolean KiSplinePoint(KtPoint *out, KtDouble x, KtNat32 count, const KtPoint *values) {
  return spline3(out, x, count, values);
}

/* ---- string tables ----------------------------------------------------------------------------- */

KtStatus ks_si_init_string_table(SiContext *) {
  g_tables = nullptr;
  return 0;
}

KtStatus ks_si_term_string_table(SiContext *) {
  while (StringTable *t = g_tables) {
    g_tables = t->next;
    KiDeallocate(t);
  }
  return 0;
}

char **ks_si_find_string_table(const char *name) {
  if (!name) return nullptr;
  for (StringTable *t = g_tables; t; t = t->next)
    if (std::strcmp(t->name, name) == 0) return t->strings;
  return nullptr;
}

char *ks_si_new_string(const char *text) {
  if (!text) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  if (n > 0xFFFFFFFFu) return nullptr;
  auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

KI_API KtStatus KiStringTableCreate(const char *name, KtInt32 count, char **strings) {
  if (count == 0 || !strings || !name) return 0;
  // A negative count or a missing string is no table to keep.
  if (count < 0) return si::kBad;
  for (KtInt32 i = 0; i < count; ++i)
    if (!strings[i]) return si::kBad;
  if (ks_si_find_string_table(name))
    return ki::diagnostic(si::kBad, KI_DIAG_STRING_TABLE_EXISTS, KI_MODULE_SHADER);
  const auto n = static_cast<std::size_t>(count);
  std::size_t size = kHeader + n * sizeof(char *) + std::strlen(name) + 1;
  for (std::size_t i = 0; i < n; ++i) size += std::strlen(strings[i]) + 1;
  auto *t = size <= 0xFFFFFFFFu ? static_cast<StringTable *>(KiAllocate(static_cast<KtNat32>(size))) : nullptr;
  if (!t) return ki::diagnostic(si::kNoMemory, KI_DIAG_STRING_TABLE_MEMORY, KI_MODULE_SHADER);
  t->count = count;
  t->strings = reinterpret_cast<char **>(reinterpret_cast<char *>(t) + kHeader);
  char *text = reinterpret_cast<char *>(t) + kHeader + n * sizeof(char *);
  auto put = [&text](const char *s) {
    const std::size_t length = std::strlen(s) + 1;
    std::memcpy(text, s, length);
    char *at = text;
    text += length;
    return at;
  };
  t->name = put(name);
  for (std::size_t i = 0; i < n; ++i) t->strings[i] = put(strings[i]);
  t->next = g_tables;
  g_tables = t;
  return 0;
}

KI_API void *KiStringTableRead(void *, void *) { return nullptr; }
