// The module record of the session manager, the flag-word rule, variable arrays,
// the two sorts and the small shader and scale utilities.

#include <cstring>
#include <new>

#include "kishaddb.h"
#include "sn_entry.h"
#include "sn_entities.h"

// Creates and tears down the one record reached through this pointer, and supplies small helpers
// for flags, arrays, sorting and shader questions. Initialise publishes the pointer once the
// record's free list and hash table exist, and terminate clears it before the record's memory is
// released. The array helpers share one growth rule: the capacity is rounded up to a multiple of
// the step, and sizes stay within 16 bits. The linear scale reads the record too, but works with a
// scale of 1 when there is none.
KtSnModule *g_ks_sn_module = nullptr;

namespace {

constexpr KtNat32 kGuardListId = 0x170003u;
constexpr KtNat32 kGuardBuckets = 211;
constexpr KtNat32 kBoundsVariable = 0xB0800Cu;
constexpr KtNat32 kEnquireClass = 0x9B0002u;
constexpr KtNat32 kEnquireType = 0x9B0001u;
constexpr KtNat32 kGenericInterface = 100;
constexpr KtNat32 kInterfaceShaderClass = 0x8C0001u, kCbInterfaceGetClass = 0x8C0401u;

}  // namespace

// Clearing goes by the size given here, so it must not exceed the record size the list was created
// with. A null list answers null, just as an exhausted one does.
void *sn_zalloc(KtFreeList list, size_t size) {
  void *p = list ? KiFreeListAllocate(list) : nullptr;
  if (p) std::memset(p, 0, size);
  return p;
}

/* ---- the module record ------------------------------------------------------------------ */

void sn_vars_init_globals(KtSnModule *record) {
  // Runs at both ends of the record's life: after initialise has zeroed the block, and again in
  // terminate once the clean-up has run.
  record->picking_word = 0x80000000u;
  record->length_scale = record->display_scale = 1.0f;
  record->execution_switch = 1;
}

// A second call while a record stands is refused and leaves that record alone. On a memory failure
// nothing stays allocated and the pointer remains null.
KtStatus ks_sn_vars_initialise(void) {
  if (g_ks_sn_module) return kSnBad;
  void *block = KiAllocate(sizeof(KtSnModule));
  if (!block) return kSnNoMemory;
  std::memset(block, 0, sizeof(KtSnModule));
  // The record is constructed inside a KiAllocate block, so plain delete must not be used on it:
  // its end is an explicit destructor call followed by KiDeallocate.
  auto *record = new (block) KtSnModule();
  record->manager_flags = 0;
  sn_vars_init_globals(record);
  record->func_descriptors = KiFreeListCreate(kGuardListId, sizeof(KtSnFuncDesc));
  // The table is tried only once the list exists, so the single test below catches either failure.
  record->func_table = record->func_descriptors ? KiHashTableCreate(kGuardBuckets) : nullptr;
  if (!record->func_table) {
    if (record->func_descriptors) KiFreeListDestroy(record->func_descriptors);
    record->~KtSnModule();
    KiDeallocate(block);
    return kSnNoMemory;
  }
  record->func_counters[0] = record->func_counters[1] = 0;
  g_ks_sn_module = record;
  return 0;
}

KtStatus ks_sn_vars_purge(void) { return 0; }

KtStatus ks_sn_vars_terminate(void) {
  KtSnModule *record = g_ks_sn_module;
  if (!record) return kSnBad;
  // The flag drops before the call-back runs, so a nested terminate would not run it twice. The
  // pointer is still set at this point, so the call-back can reach the record.
  if (record->manager_flags & kSnManagerCleanUp) {
    record->manager_flags &= ~kSnManagerCleanUp;
    if (record->clean_up) record->clean_up();
  }
  sn_vars_init_globals(record);
  KiHashTableDestroy(record->func_table);
  KiFreeListDestroy(record->func_descriptors);
  g_ks_sn_module = nullptr;
  record->~KtSnModule();
  KiDeallocate(record);
  return 0;
}

/* ---- flag words ------------------------------------------------------------------------------ */

KtStatus ks_sn_flags_set(KtNat32 *word, KtNat32 value) {
  if (!word) return kSnBad;
  // The top two bits of the value choose the operation and the lower 30 are the operand. With the
  // word at 0xC, 0x80000004 clears to 0x8, and 0xC0000009 then toggles that to 0x1.
  const KtNat32 bits = value & 0x3FFFFFFFu;
  switch (value >> 30) {
    case 0: *word = bits; break;
    case 1: *word |= bits; break;
    case 2: *word &= ~bits; break;
    default: *word ^= bits; break;
  }
  return 0;
}

/* ---- variable arrays ----------------------------------------------------------------------------- */

void ks_sn_variable_array_init(KtSnArray *array, KtNat16 element_size, KtNat16 step, KtSnElementFunc init,
                               KtSnElementFunc destroy) {
  array->data = nullptr;
  array->element_init = init;
  array->element_destroy = destroy;
  // round_up divides by the step, so zero is turned into 1.
  array->step = step ? step : 1;
  array->element_size = element_size;
  array->capacity = 0;
  array->count = 0;
}

// Null can mean a failed allocation or a requested size of zero; the caller has to know which it
// asked for.
void *ks_sn_reallocate(void *block, KtNat32 size) {
  if (!block) return size ? KiAllocate(size) : nullptr;
  if (size == 0) {
    KiDeallocate(block);
    return nullptr;
  }
  return KiReallocate(block, size);
}

namespace {

// With a step of 4, 5 becomes 8 and 8 stays 8.
KtNat32 round_up(KtNat32 n, KtNat32 step) { return (n + step - 1) / step * step; }

void destroy_range(KtSnArray *a, KtNat32 from, KtNat32 to) {
  if (!a->element_destroy) return;
  for (KtNat32 i = from; i < to; ++i) a->element_destroy(ks_sn_variable_array_at(a, i));
}

}  // namespace

// A positive n is the new count, a negative one appends -n elements (count 5 with n = -3 gives 8),
// and zero empties the array. The answer is the first new element when the array grew; shrinking,
// an unchanged count and failure all give null.
void *ks_sn_variable_array_resize(KtSnArray *a, KtInt32 n, const void *source) {
  if (!a) return nullptr;
  if (n == 0) {
    destroy_range(a, 0, a->count);
    KiDeallocate(a->data);
    a->data = nullptr;
    a->capacity = a->count = 0;
    return nullptr;
  }
  // The wider type lets the most negative n be negated without overflow.
  const long long wanted = n > 0 ? n : static_cast<long long>(a->count) - n;
  if (wanted > 0xFFFF) return nullptr;  // counts are 16-bit
  const KtNat32 count = static_cast<KtNat32>(wanted);
  const KtNat32 old = a->count;
  const KtNat32 size = a->element_size;
  if (count > old) {
    if (count > a->capacity) {
      const KtNat32 capacity = round_up(count, a->step);
      // Rounding can pass the limit although the count fits: 65535 with a step of 4 needs 65536
      // and is refused.
      if (capacity > 0xFFFF) return nullptr;
      void *data = ks_sn_reallocate(a->data, capacity * size);
      if (!data) return nullptr;  // unchanged
      a->data = data;
      a->capacity = static_cast<KtNat16>(capacity);
    }
    char *first = static_cast<char *>(ks_sn_variable_array_at(a, old));
    for (KtNat32 i = old; i < count; ++i) {
      char *e = static_cast<char *>(ks_sn_variable_array_at(a, i));
      // Each new slot receives the same source element, which takes precedence over element_init.
      // The source must lie outside this array, because the block may just have moved.
      if (source)
        std::memcpy(e, source, size);
      else if (!a->element_init)
        std::memset(e, 0, size);
      else
        a->element_init(e);
    }
    a->count = static_cast<KtNat16>(count);
    return first;
  }
  if (count < old) {
    // Elements are destroyed while their slots still exist; the block shrinks afterwards. Going
    // from 10 to 5 with step 4 takes the capacity from 12 to 8.
    destroy_range(a, count, old);
    const KtNat32 capacity = round_up(count, a->step);
    if (capacity < a->capacity) {
      if (void *data = KiReallocate(a->data, capacity * size)) {  // a failure keeps the block
        a->data = data;
        a->capacity = static_cast<KtNat16>(capacity);
      }
    }
    a->count = static_cast<KtNat16>(count);
  }
  return nullptr;
}

KtStatus ks_sn_variable_array_remove(KtSnArray *a, KtNat32 index, void *copy) {
  if (!a || index >= a->count) return kSnBad;
  char *e = static_cast<char *>(ks_sn_variable_array_at(a, index));
  KtStatus s = 0;
  // With a copy, the element passes to the caller and element_destroy is not run. Without one, its
  // status is returned, but the element is removed whatever it says.
  if (copy)
    std::memcpy(copy, e, a->element_size);
  else if (a->element_destroy)
    s = a->element_destroy(e);
  // Closes the gap and keeps the order; for the last element the length is zero. The capacity
  // stays as it was.
  std::memmove(e, e + a->element_size, static_cast<size_t>(a->count - index - 1) * a->element_size);
  --a->count;
  return s;
}

/* ---- sorts -------------------------------------------------------------------------------------- */

namespace {

// Each pass carries the largest (or smallest) remaining value to the end, so the next pass stops
// one earlier. Equal values are not exchanged. The cost is quadratic: 4 elements take 6
// comparisons.
template <typename T> KtInt32 exchange_sort(T *array, KtInt32 count, KtBoolean ascending) {
  if (!array || count < 1) return count - 1;
  for (KtInt32 pass = count - 1; pass > 0; --pass)
    for (KtInt32 i = 0; i < pass; ++i) {
      const bool out_of_order = ascending ? array[i + 1] < array[i] : array[i] < array[i + 1];
      if (out_of_order) {
        T t = array[i];
        array[i] = array[i + 1];
        array[i + 1] = t;
      }
    }
  return count - 1;
}

}  // namespace

KtInt32 ks_sn_utils_sort_ints_array(KtNat32 *array, KtInt32 count, KtBoolean ascending) {
  return exchange_sort(array, count, ascending);
}

// A NaN compares false both ways, so it is never exchanged and values cannot move past it.
KtInt32 ks_sn_utils_sort_real_array(KtDouble *array, KtInt32 count, KtBoolean ascending) {
  return exchange_sort(array, count, ascending);
}

/* ---- shader utilities ----------------------------------------------------------------------------- */

KtNat32 ks_sn_shader_get_class(void *shader, void *prototype, KtNat32 *interface_class) {
  // A prototype that is passed in wins over the shader's own. When 0 is answered, interface_class
  // is left unwritten.
  auto *proto = static_cast<KtShaderProto *>(prototype);
  if (!proto && shader) proto = KiShaderGetShaderPrototype(shader);
  if (!proto) return 0;
  _data answer = ki::data_none();
  if (KI_FAILED(KiShaderPrototypeEnquire(proto, kEnquireClass, nullptr, &answer))) return 0;
  const KtNat32 code = answer.value.nat32;
  if (interface_class) {
    // An interface shader's own class comes from the interfaces module, when it runs.
    using GetClass = KtNat32 (*)(void *);
    // The shifted id gives module 0x8C, which must be running before its call-back is fetched.
    // Other classes, or a missing shader, get the generic value 100.
    auto get = code == kInterfaceShaderClass && shader && KiModuleIsInitialised(kCbInterfaceGetClass >> 16, 0) == 0
                   ? ki::callback<GetClass>(kCbInterfaceGetClass)
                   : nullptr;
    *interface_class = get ? get(shader) : kGenericInterface;
  }
  return code;
}

const char *ks_sn_shader_get_type(void *shader, void *prototype) {
  auto *proto = static_cast<KtShaderProto *>(prototype);
  if (!proto && shader) proto = KiShaderGetShaderPrototype(shader);
  if (!proto) return nullptr;
  _data answer = ki::data_none();
  if (KI_FAILED(KiShaderPrototypeEnquire(proto, kEnquireType, nullptr, &answer))) return nullptr;
  // The string member of the answer is read only when the type says it holds one.
  return answer.type == KI_TYPE_STRING ? answer.value.string : nullptr;
}

/* ---- linear scale --------------------------------------------------------------------------------- */

KtDouble ks_sn_utils_get_linear_scale(KtDouble length, _KtEntity *entity) {
  KtSnModule *m = ks_sn_module();
  const KtDouble scale = m && m->length_scale != 0.0f ? m->length_scale : 1.0;
  const KtDouble base = length / scale;
  if (!entity || sn_destroyed(entity)) return base;
  auto get = sn_slot<KtEntityVarFunc>(sn_class_of(entity), KI_ENTITY_CB_GET_VAR);
  if (!get) return base;
  _data value = ki::data_none();
  if (KI_FAILED(get(entity, entity->item->data, kBoundsVariable, &value)) || value.type != KI_TYPE_BOUNDS)
    return base;
  const KtFloat *b = value.value.floats;
  // Bounds come as low and high pairs per axis, so extents are b[1]-b[0], b[3]-b[2] and b[5]-b[4].
  KtDouble smallest = b[1] - b[0];
  for (int axis = 1; axis < 3; ++axis) {
    const KtDouble extent = b[2 * axis + 1] - b[2 * axis];
    if (extent < smallest) smallest = extent;
  }
  // The object's size may lower the result but not raise it. With scale 1 and length 0.5, a
  // smallest extent of 0.5 gives 0.25, while an extent of 3 gives 1.5 and the base 0.5 is kept. A
  // flat object gives 0 and also falls back to the base.
  const KtDouble r = length * smallest;
  return (r >= 0.0001 || r <= -0.0001) && r < base ? r : base;
}
