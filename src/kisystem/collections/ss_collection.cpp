// Collections and histories: tagged elements kept in several views at once
// (insertion order, by id, by name, by version, and indexes of the caller's own),
// searched by binary search.
//
// An index of some size also answers two questions by hash tables made on first
// use: the position of an element (KiCollectionGetPosition) and, for the name
// index, the first element of a name. They give the answers the scans and the
// binary search give, are made by the readers that first need them (the first one
// published wins) and are dropped by every change of the index.
//
// Sorted indexes stay sorted as elements arrive: a single element is inserted at
// its place, a list is sorted on its own and merged in. Elements with equal keys
// keep their insertion order. Adding a list first makes room in every index it
// goes to, so a failure leaves all indexes as they were.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

#include "ki_collection.h"
#include "ki_history_stamp.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "ss_internal.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;

// Diagnostics of module 1.
constexpr KtNat32 kDiagNoIndex = 1252;
constexpr KtNat32 kDiagPosition = 1253;
constexpr KtNat32 kDiagRemove = 1256;
constexpr KtNat32 kDiagNoFunctions = 1258;
constexpr KtNat32 kDiagBadNumber = 1259;
constexpr KtNat32 kDiagIndexExists = 1260;
constexpr KtNat32 kDiagIndexNotMade = 1261;
constexpr KtNat32 kDiagBadElement = 1262;

std::atomic<KtNat32> g_next_id{0};

// Moves the history stamp on after a change (any collection that is a history).
inline void stamp_history() {
  if (ki::g_history_stamp.fetch_add(1, std::memory_order_acq_rel) + 1 == 0)
    ki::g_history_stamp.fetch_add(1, std::memory_order_acq_rel);  // 0 is never a stamp
}

// ---- element kinds -------------------------------------------------------------------------

inline KtNat32 kind_of(const void *e) { return static_cast<const KtCollectable *>(e)->kind & 0xFFFFu; }
inline bool is_element(const void *e) { return e && (kind_of(e) & 0xF000u) == 0x1000u; }
inline bool is_named(const void *e) { return ((kind_of(e) >> 8) & 0xFFu) == 0x11u; }
inline bool is_versioned(const void *e) { return (kind_of(e) & 0xFFF0u) == KI_KIND_HISTORY_ELEMENT; }
inline bool is_collection(const void *e) { return is_element(e) && (kind_of(e) & 0xFFF0u) == KI_KIND_COLLECTION; }
inline bool is_history(const void *e) { return e && kind_of(e) == KI_KIND_HISTORY; }
inline void stamp_if_history(const KtCollection *c) {
  if (is_history(c)) stamp_history();
}
// An element that is itself a collection or history (destroyed, copied and dumped
// as a whole). Only the two kinds the system makes count here.
inline bool is_nested(const void *e) {
  return is_element(e) && (kind_of(e) == KI_KIND_COLLECTION || kind_of(e) == KI_KIND_HISTORY);
}
inline bool valid_number(KtNat32 n) { return n < KI_COLLECTION_BUILT_IN_INDEXES || n >= KI_COLLECTION_INDEX_USER; }

inline KtNat32 id_of(const void *e) { return static_cast<const KtCollectable *>(e)->id; }
inline const char *name_of(const void *e) {
  const char *n = static_cast<const KtNamedCollectable *>(e)->name;
  return n ? n : "";
}
inline KtNat32 version_of(const void *e) { return static_cast<const KtHistoryElement *>(e)->version; }
inline void *deref(const void *p) { return *static_cast<void *const *>(p); }

inline KtInt32 order3(KtNat32 a, KtNat32 b) { return a < b ? -1 : (a > b ? 1 : 0); }
inline KtInt32 sign(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

// ---- the built-in indexes' functions ----------------------------------------------------------

KtInt32 id_compare(const _data *key, const void *e) { return order3(key->value.nat32, id_of(e)); }
KtInt32 id_order(const void *a, const void *b) { return order3(id_of(deref(a)), id_of(deref(b))); }
KtInt32 name_compare(const _data *key, const void *e) { return sign(std::strcmp(key->value.string, name_of(e))); }
KtInt32 name_order(const void *a, const void *b) { return sign(std::strcmp(name_of(deref(a)), name_of(deref(b)))); }
KtInt32 version_compare(const _data *key, const void *e) { return order3(key->value.nat32, version_of(e)); }
KtInt32 version_order(const void *a, const void *b) {
  return order3(version_of(deref(a)), version_of(deref(b)));
}

// The built-in compare functions read the key by its type: a 32-bit number for ids
// and versions, a text for names. Other keys are refused rather than misread.
bool key_fits(const KtCollectionIndex *idx, const _data *key) {
  if (idx->compare == id_compare || idx->compare == version_compare)
    return key->type == KI_TYPE_NAT32 || key->type == KI_TYPE_INT32 || key->type == KI_TYPE_ENUM ||
           key->type == KI_TYPE_BITFIELD;
  if (idx->compare == name_compare) return key->type == KI_TYPE_STRING && key->value.string;
  return true;
}

// ---- look-up tables of an index ---------------------------------------------------------------

// Indexes shorter than this are scanned and searched as they are.
constexpr KtNat32 kLookupFrom = 8;

// Open addressing over a power-of-two number of slots, at most half full; a slot
// holds a position + 1 (0: empty) and the key's hash.
struct Lookup {
  KtNat32 mask;
  struct Slot {
    KtNat32 position;
    KtNat32 hash;
  } slots[1];
};

// Eight bytes at a time (the C library finds the length with wide reads).
inline KtNat32 hash_text(const char *t) {
  size_t n = std::strlen(t);
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (; n >= 8; n -= 8, t += 8) {
    std::uint64_t w;
    std::memcpy(&w, t, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  std::uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(t[i])) << (8 * i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<KtNat32>(h ^ (h >> 29));
}

inline KtNat32 hash_pointer(const void *p) {
  const auto v = reinterpret_cast<std::uintptr_t>(p);
  return static_cast<KtNat32>((v ^ (v >> 29)) * 0x9E3779B97F4A7C15ull >> 32);
}

// The index record with its two tables behind the public part.
struct IndexRecord {
  KtCollectionIndex index;
  std::atomic<Lookup *> by_name{nullptr};
  std::atomic<Lookup *> by_pointer{nullptr};
};
inline IndexRecord *record_of(const KtCollectionIndex *idx) {
  return reinterpret_cast<IndexRecord *>(const_cast<KtCollectionIndex *>(idx));
}

// Makes a table of the index's elements under `hash`, each key once (at its first
// position); `same` tells an element from the key of the element at a position.
template <typename Hash, typename Same>
Lookup *lookup_make(const KtCollectionIndex *idx, Hash hash, Same same) {
  KtNat32 slots = 16;
  while (slots < idx->count * 2u && slots < (1u << 30)) slots *= 2;
  const size_t bytes = sizeof(Lookup) + (slots - 1) * sizeof(Lookup::Slot);
  auto *t = static_cast<Lookup *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!t) return nullptr;
  std::memset(t, 0, bytes);
  t->mask = slots - 1;
  for (KtNat32 pos = 0; pos < idx->count; ++pos) {
    const KtNat32 h = hash(idx->elements[pos]);
    KtNat32 i = h & t->mask;
    for (; t->slots[i].position; i = (i + 1) & t->mask)
      if (t->slots[i].hash == h && same(idx->elements[t->slots[i].position - 1], idx->elements[pos])) break;
    if (!t->slots[i].position) t->slots[i] = {pos + 1, h};
  }
  return t;
}

// The published table, made now when there is none (null when memory is short).
template <typename Make> Lookup *lookup_get(std::atomic<Lookup *> &slot, Make make) {
  Lookup *t = slot.load(std::memory_order_acquire);
  if (t) return t;
  Lookup *mine = make();
  if (!mine) return nullptr;
  if (slot.compare_exchange_strong(t, mine, std::memory_order_acq_rel, std::memory_order_acquire)) return mine;
  KiDeallocate(mine);  // another reader published first
  return t;
}

// Every change of an index drops its tables (writers never run beside readers).
void index_changed(KtCollectionIndex *idx) {
  IndexRecord *r = record_of(idx);
  KiDeallocate(r->by_name.exchange(nullptr, std::memory_order_acq_rel));
  KiDeallocate(r->by_pointer.exchange(nullptr, std::memory_order_acq_rel));
}

// The first position of an element, through its table when the index is long enough.
bool find_position(const KtCollectionIndex *idx, const void *element, KtNat32 *position) {
  if (idx->count >= kLookupFrom) {
    Lookup *t = lookup_get(record_of(idx)->by_pointer, [idx] {
      return lookup_make(idx, hash_pointer, [](const void *a, const void *b) { return a == b; });
    });
    if (t) {
      const KtNat32 h = hash_pointer(element);
      for (KtNat32 i = h & t->mask; t->slots[i].position; i = (i + 1) & t->mask)
        if (idx->elements[t->slots[i].position - 1] == element) {
          *position = t->slots[i].position - 1;
          return true;
        }
      return false;
    }
  }
  for (KtNat32 i = 0; i < idx->count; ++i)
    if (idx->elements[i] == element) {
      *position = i;
      return true;
    }
  return false;
}

// The first element of a name in the name index through its table: 1 found, 0 not
// there, -1 no table (memory is short).
int find_name(const KtCollectionIndex *idx, const char *name, KtNat32 *position, void **element) {
  Lookup *t = lookup_get(record_of(idx)->by_name, [idx] {
    return lookup_make(idx, [](const void *e) { return hash_text(name_of(e)); },
                       [](const void *a, const void *b) { return std::strcmp(name_of(a), name_of(b)) == 0; });
  });
  if (!t) return -1;
  const KtNat32 h = hash_text(name);
  for (KtNat32 i = h & t->mask; t->slots[i].position; i = (i + 1) & t->mask) {
    const KtNat32 pos = t->slots[i].position - 1;
    if (t->slots[i].hash == h && std::strcmp(name, name_of(idx->elements[pos])) == 0) {
      if (position) *position = pos;
      *element = idx->elements[pos];
      return 1;
    }
  }
  return 0;
}

// ---- index records -----------------------------------------------------------------------------

inline bool is_sorted_index(const KtCollectionIndex *idx) { return idx->number != 0 && idx->order; }

KtCollectionIndex *index_new(KtNat32 number, KtCollectionCompareFunc compare, KtCollectionOrderFunc order) {
  auto *r = static_cast<IndexRecord *>(KiAllocate(sizeof(IndexRecord)));
  if (!r) return nullptr;
  new (r) IndexRecord{};
  KtCollectionIndex *idx = &r->index;
  idx->compare = compare;
  idx->order = order;
  idx->number = number;
  return idx;
}

void index_free(KtCollectionIndex *idx) {
  if (!idx) return;
  index_changed(idx);
  KiDeallocate(idx->elements);
  record_of(idx)->~IndexRecord();
  KiDeallocate(idx);
}

// Makes room for `extra` more elements; false (index unchanged) when memory is short.
bool index_reserve(KtCollectionIndex *idx, KtNat32 extra) {
  const uint64_t need = static_cast<uint64_t>(idx->count) + extra;
  if (need <= idx->capacity) return true;
  constexpr uint64_t kMax = UINT32_MAX / sizeof(void *);
  if (need > kMax) return false;
  uint64_t cap = std::max<uint64_t>({need, static_cast<uint64_t>(idx->capacity) * 2, 8});
  if (cap > kMax) cap = kMax;
  void *grown = KiReallocate(idx->elements, static_cast<KtNat32>(cap * sizeof(void *)));
  if (!grown) return false;
  idx->elements = static_cast<void **>(grown);
  idx->capacity = static_cast<KtNat32>(cap);
  return true;
}

void index_shrink(KtCollectionIndex *idx) {
  if (idx->capacity <= 16 || idx->count >= idx->capacity / 4) return;
  const KtNat32 cap = idx->capacity / 2;
  if (void *smaller = KiReallocate(idx->elements, static_cast<KtNat32>(cap * sizeof(void *)))) {
    idx->elements = static_cast<void **>(smaller);
    idx->capacity = cap;
  }
}

// Stable merge sort of a[0, n) with scratch room for n / 2 pointers.
void merge_sort(void **a, size_t n, void **tmp, KtCollectionOrderFunc order) {
  if (n < 12) {
    for (size_t i = 1; i < n; ++i) {
      void *x = a[i];
      size_t j = i;
      for (; j > 0 && order(&a[j - 1], &x) > 0; --j) a[j] = a[j - 1];
      a[j] = x;
    }
    return;
  }
  const size_t h = n / 2;
  merge_sort(a, h, tmp, order);
  merge_sort(a + h, n - h, tmp, order);
  if (order(&a[h - 1], &a[h]) <= 0) return;
  std::memcpy(tmp, a, h * sizeof(void *));
  size_t i = 0, j = h, k = 0;
  while (i < h && j < n) a[k++] = order(&a[j], &tmp[i]) < 0 ? a[j++] : tmp[i++];
  while (i < h) a[k++] = tmp[i++];
}

// Position after the last element that does not order above e (insertion keeps
// equal keys in arrival order).
KtNat32 upper_position(const KtCollectionIndex *idx, void *const *e) {
  KtNat32 lo = 0, hi = idx->count;
  while (lo < hi) {
    const KtNat32 mid = lo + (hi - lo) / 2;
    if (idx->order(e, &idx->elements[mid]) < 0) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

void insert_one(KtCollectionIndex *idx, void *e) {
  index_changed(idx);
  void **a = idx->elements;
  KtNat32 pos = idx->count;
  if (is_sorted_index(idx) && pos > 0 && idx->order(&a[pos - 1], &e) > 0) {
    pos = upper_position(idx, &e);
    std::memmove(a + pos + 1, a + pos, (idx->count - pos) * sizeof(void *));
  }
  a[pos] = e;
  ++idx->count;
}

// Appends n elements (room already made) and keeps a sorted index sorted.
void index_append(KtCollectionIndex *idx, void *const *els, KtNat32 n) {
  if (n == 0) return;
  index_changed(idx);
  if (!is_sorted_index(idx)) {
    std::memcpy(idx->elements + idx->count, els, n * sizeof(void *));
    idx->count += n;
    return;
  }
  if (n < 8) {
    for (KtNat32 i = 0; i < n; ++i) insert_one(idx, els[i]);
    return;
  }
  void **tmp = static_cast<void **>(KiAllocate(static_cast<KtNat32>(n * sizeof(void *))));
  if (!tmp) {  // no scratch: place them one by one
    for (KtNat32 i = 0; i < n; ++i) insert_one(idx, els[i]);
    return;
  }
  void **a = idx->elements;
  const KtNat32 m = idx->count;
  std::memcpy(a + m, els, n * sizeof(void *));
  merge_sort(a + m, n, tmp, idx->order);
  if (m > 0 && idx->order(&a[m - 1], &a[m]) > 0) {
    // Merge from the back; on equal keys the elements already present come first.
    std::memcpy(tmp, a + m, n * sizeof(void *));
    int64_t i = static_cast<int64_t>(m) - 1, j = static_cast<int64_t>(n) - 1;
    int64_t k = static_cast<int64_t>(m) + n - 1;
    while (j >= 0) {
      if (i >= 0 && idx->order(&a[i], &tmp[j]) > 0) a[k--] = a[i--];
      else a[k--] = tmp[j--];
    }
  }
  idx->count = m + n;
  KiDeallocate(tmp);
}

KtStatus index_sort(KtCollectionIndex *idx) {
  if (!is_sorted_index(idx) || idx->count < 2) return 0;
  index_changed(idx);
  void **tmp = static_cast<void **>(KiAllocate(static_cast<KtNat32>((idx->count / 2 + 1) * sizeof(void *))));
  if (!tmp) return kNoMemory;
  merge_sort(idx->elements, idx->count, tmp, idx->order);
  KiDeallocate(tmp);
  return 0;
}

// ---- searching and removing -----------------------------------------------------------------------

// Binary search of a sorted index: the lowest position whose element matches the key,
// or by mode the nearest element below (-1) or above (1) it.
KtStatus index_search(const KtCollectionIndex *idx, const _data *key, KtInt32 mode, KtNat32 *position,
                      void **element) {
  *element = nullptr;
  if (idx->requires_keys || !idx->compare || !key_fits(idx, key)) return kBad;
  if (mode == KI_COLLECTION_SEARCH_EXACT && idx->compare == name_compare && idx->count >= kLookupFrom) {
    const int found = find_name(idx, key->value.string, position, element);
    if (found >= 0) return found ? 0 : kBad;
  }
  KtNat32 lo = 0, hi = idx->count;
  while (lo < hi) {
    const KtNat32 mid = lo + (hi - lo) / 2;
    if (idx->compare(key, idx->elements[mid]) == 1) lo = mid + 1;
    else hi = mid;
  }
  KtNat32 found;
  if (lo < idx->count && idx->compare(key, idx->elements[lo]) == 0) found = lo;
  else if (mode == KI_COLLECTION_SEARCH_BELOW && lo > 0) found = lo - 1;
  else if (mode == KI_COLLECTION_SEARCH_ABOVE && lo < idx->count) found = lo;
  else return kBad;
  if (position) *position = found;
  *element = idx->elements[found];
  return 0;
}

KtStatus element_at(const KtCollectionIndex *idx, KtNat32 position, void **element) {
  if (position >= idx->count) {
    *element = nullptr;
    return ki::diagnostic(kBad, kDiagPosition, KI_MODULE_SYSTEM, position, idx->number, idx->count);
  }
  *element = idx->elements[position];
  return 0;
}

KtStatus search_any(const KtCollectionIndex *idx, const _data *key, KtInt32 mode, KtNat32 *position,
                    void **element) {
  if (idx->number == KI_COLLECTION_INDEX_INSERTION) {
    *element = nullptr;
    if (key->type != KI_TYPE_NAT32) return kBad;
    const KtStatus s = element_at(idx, key->value.nat32, element);
    if (s == 0 && position) *position = key->value.nat32;
    return s;
  }
  return index_search(idx, key, mode, position, element);
}

KtStatus index_remove(KtCollectionIndex *idx, const void *element, const _data *key) {
  KtNat32 start = 0;
  if (key) {
    void *found;
    if (search_any(idx, key, KI_COLLECTION_SEARCH_EXACT, &start, &found) != 0) return kBad;
  }
  void **a = idx->elements;
  for (KtNat32 i = start; i < idx->count; ++i) {
    if (a[i] != element) continue;
    index_changed(idx);
    std::memmove(a + i, a + i + 1, (idx->count - i - 1) * sizeof(void *));
    --idx->count;
    index_shrink(idx);
    return 0;
  }
  return kBad;
}

// ---- collection records -------------------------------------------------------------------------------

inline bool valid_collection(const KtCollection *c) { return is_collection(c); }

KtCollectionIndex *find_index(const KtCollection *c, KtNat32 number) {
  if (number < KI_COLLECTION_BUILT_IN_INDEXES) return c->indexes[number];
  for (KtNat32 i = 0; i < c->user_count; ++i)
    if (c->user_indexes[i]->number == number) return c->user_indexes[i];
  return nullptr;
}

template <typename F> void for_each_index(const KtCollection *c, F f) {
  for (KtCollectionIndex *idx : c->indexes)
    if (idx) f(idx);
  for (KtNat32 i = 0; i < c->user_count; ++i) f(c->user_indexes[i]);
}

void record_free(KtCollection *c) {
  for_each_index(c, index_free);
  KiDeallocate(c->user_indexes);
  KiDeallocate(c);
}

// `size` lets owners make a larger record that begins with the collection.
KtCollection *record_new(const char *name, KtNat32 size = sizeof(KtCollection)) {
  auto *c = static_cast<KtCollection *>(KiAllocate(size));
  if (!c) return nullptr;
  std::memset(c, 0, size);
  c->header.kind = KI_KIND_COLLECTION;
  c->header.id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  c->header.name = name;
  c->indexes[KI_COLLECTION_INDEX_INSERTION] = index_new(KI_COLLECTION_INDEX_INSERTION, nullptr, nullptr);
  c->indexes[KI_COLLECTION_INDEX_ID] = index_new(KI_COLLECTION_INDEX_ID, id_compare, id_order);
  if (!c->indexes[0] || !c->indexes[1]) {
    record_free(c);
    return nullptr;
  }
  return c;
}

// The entries of a list that satisfy a test: the list itself when all do, else a
// new array (freed by the holder).
struct Filtered {
  void **els = nullptr;
  KtNat32 count = 0;
  bool owned = false;
  ~Filtered() { if (owned) KiDeallocate(els); }
};

bool filter(void **els, KtNat32 count, bool (*test)(const void *), Filtered &out) {
  KtNat32 n = 0;
  for (KtNat32 i = 0; i < count; ++i) n += test(els[i]) ? 1 : 0;
  if (n == count) { out.els = els; out.count = n; return true; }
  if (n == 0) return true;
  out.els = static_cast<void **>(KiAllocate(static_cast<KtNat32>(n * sizeof(void *))));
  if (!out.els) return false;
  out.owned = true;
  for (KtNat32 i = 0; i < count; ++i)
    if (test(els[i])) out.els[out.count++] = els[i];
  return true;
}

// Adds valid elements to the collection's indexes: 0 and 1 always; the name index
// (made for the first named elements of an empty collection) and the version index
// take the named and versioned ones; user indexes take all.
KtStatus add_elements(KtCollection *c, KtNat32 count, void **els) {
  KtCollectionIndex *i0 = c->indexes[0], *i1 = c->indexes[1];
  const bool had_elements = i0->count > 0;
  const bool named = is_named(els[0]);
  const bool versioned = is_versioned(els[0]);

  // Named elements after unnamed ones: the name index cannot be made any more.
  const bool refuse_named = named && !c->indexes[2] && had_elements;

  Filtered names, versions;
  KtCollectionIndex *new_names = nullptr;
  KtCollectionIndex *i2 = nullptr, *i3 = nullptr;
  if (!refuse_named) {
    if (named) {
      if (!filter(els, count, is_named, names)) return kNoMemory;
      i2 = c->indexes[2];
      if (!i2) {
        new_names = index_new(KI_COLLECTION_INDEX_NAME, name_compare, name_order);
        if (!new_names) return kNoMemory;
        i2 = new_names;
      }
    }
    if (versioned && c->indexes[3]) {
      if (!filter(els, count, is_versioned, versions)) return kNoMemory;
      i3 = c->indexes[3];
    }
  }

  // Make room everywhere first.
  bool room = index_reserve(i0, count) && index_reserve(i1, count) &&
              (!i2 || index_reserve(i2, names.count)) && (!i3 || index_reserve(i3, versions.count));
  if (room && !refuse_named)
    for (KtNat32 u = 0; room && u < c->user_count; ++u) room = index_reserve(c->user_indexes[u], count);
  if (!room) {
    index_free(new_names);
    return kNoMemory;
  }

  index_append(i0, els, count);
  index_append(i1, els, count);
  if (refuse_named) return kBad;
  if (i2) index_append(i2, names.els, names.count);
  if (new_names) c->indexes[2] = new_names;
  if (i3) index_append(i3, versions.els, versions.count);
  for (KtNat32 u = 0; u < c->user_count; ++u) index_append(c->user_indexes[u], els, count);
  return 0;
}

KtStatus check_list(KtNat32 count, void **els, const char *operation) {
  for (KtNat32 i = 0; i < count; ++i)
    if (!is_element(els[i])) return ki::diagnostic(kBad, kDiagBadElement, KI_MODULE_SYSTEM, operation);
  return 0;
}

// ---- dump ---------------------------------------------------------------------------------------------------

KtStatus dump_collection(FILE *file, const KtCollection *c, KtCollectionElementDumpFunc dump);

KtStatus dump_default(FILE *file, const void *e) {
  if (!is_element(e)) return std::fprintf(file, "INVALID ELEMENT\n") < 0 ? kBad : 0;
  KtStatus s = 0;
  if (std::fprintf(file, "%p, %u, %u", e, static_cast<const KtCollectable *>(e)->kind, id_of(e)) < 0) s |= kBad;
  if (is_named(e) && std::fprintf(file, ", %s", name_of(e)) < 0) s |= kBad;
  if (is_versioned(e) && std::fprintf(file, ", %u", version_of(e)) < 0) s |= kBad;
  if (std::fprintf(file, "\n") < 0) s |= kBad;
  return s;
}

KtStatus dump_element(FILE *file, void *e, KtCollectionElementDumpFunc dump) {
  if (is_nested(e)) return dump_collection(file, static_cast<const KtCollection *>(e), nullptr);
  return dump ? dump(file, e) : dump_default(file, e);
}

KtStatus dump_index(FILE *file, const KtCollectionIndex *idx, KtCollectionElementDumpFunc dump) {
  KtStatus s = 0;
  if (std::fprintf(file, "%p, %u, %u\n", static_cast<const void *>(idx), idx->number, idx->count) < 0) s |= kBad;
  for (KtNat32 i = 0; i < idx->count; ++i) s |= dump_element(file, idx->elements[i], dump);
  return s;
}

KtStatus dump_collection(FILE *file, const KtCollection *c, KtCollectionElementDumpFunc dump) {
  KtStatus s = 0;
  if (std::fprintf(file, "%p, %u, %u, %s\n", static_cast<const void *>(c), c->header.kind, c->header.id,
                   name_of(c)) < 0)
    s |= KI_STATUS_FAIL;
  for_each_index(c, [&](const KtCollectionIndex *idx) { s |= dump_index(file, idx, dump); });
  return s;
}

// ---- copy ----------------------------------------------------------------------------------------------------

// Used to take apart a failed copy: nested copies are destroyed, other elements
// (shared ones or the copy function's) are left alone.
KtStatus leave_element(void *, KtNat32) { return 0; }

}  // namespace

// ---- element headers ------------------------------------------------------------------------------------------

KI_API KtStatus KiCollectableInitialise(void *element, KtNat32 id) {
  if (!element) return kBad;
  auto *e = static_cast<KtCollectable *>(element);
  e->kind = KI_KIND_COLLECTABLE;
  e->id = id;
  return 0;
}

KI_API KtStatus KiNamedCollectableInitialise(void *element, KtNat32 id, const char *name) {
  if (!element) return kBad;
  auto *e = static_cast<KtNamedCollectable *>(element);
  e->kind = KI_KIND_NAMED_COLLECTABLE;
  e->id = id;
  e->name = name;
  return 0;
}

KI_API KtStatus KiHistoryElementInitialise(void *element, KtNat32 id, const char *name, KtNat32 version) {
  if (!element) return kBad;
  auto *e = static_cast<KtHistoryElement *>(element);
  e->kind = KI_KIND_HISTORY_ELEMENT;
  e->id = id;
  e->name = name;
  e->version = version;
  stamp_history();  // the element may already be in a history
  return 0;
}

KI_API KtStatus KiCollectableIsValid(const void *element) { return is_element(element) ? 0 : kBad; }
KI_API KtStatus KiNamedCollectableIsValid(const void *element) {
  return is_element(element) && is_named(element) ? 0 : kBad;
}
KI_API KtStatus KiHistoryElementIsValid(const void *element) {
  return is_element(element) && is_versioned(element) ? 0 : kBad;
}

KI_API KtStatus KiCollectableGetId(const void *element, KtNat32 *id) {
  if (!is_element(element) || !id) return kBad;
  *id = id_of(element);
  return 0;
}
KI_API KtStatus KiNamedCollectableGetName(const void *element, const char **name) {
  if (!is_element(element) || !is_named(element) || !name) return kBad;
  *name = static_cast<const KtNamedCollectable *>(element)->name;
  return 0;
}
KI_API KtStatus KiHistoryElementGetVersion(const void *element, KtNat32 *version) {
  if (!is_element(element) || !is_versioned(element) || !version) return kBad;
  *version = version_of(element);
  return 0;
}

// ---- collections -------------------------------------------------------------------------------------------------

KI_API KtCollection *KiCollectionCreate(const char *name) { return record_new(name); }

KI_API KtStatus KiCollectionDestroy(KtCollection *c, KtCollectionElementDestroyFunc destroy) {
  if (!valid_collection(c)) return kBad;
  const bool history = is_history(c);
  if (destroy) {
    KtCollectionIndex *i0 = c->indexes[0];
    const KtNat32 count = i0 ? i0->count : 0;
    for (KtNat32 k = count; k-- > 0;) {
      void *e = i0->elements[k];
      const KtStatus s = is_nested(e) ? KiCollectionDestroy(static_cast<KtCollection *>(e), destroy)
                                          : destroy(e, 0);
      if (s == 0) continue;
      // Stopped: index 0 keeps the elements not yet destroyed, and no other index
      // may go on listing the destroyed ones (they sit in index 0's array past its
      // new count, where they are sorted for the look-up).
      for_each_index(c, index_changed);
      i0->count = k + 1;
      void **gone = i0->elements + k + 1;
      const KtNat32 ngone = count - k - 1;
      if (ngone > 0) {
        std::sort(gone, gone + ngone, std::less<void *>());
        for_each_index(c, [&](KtCollectionIndex *idx) {
          if (idx == i0) return;
          KtNat32 kept = 0;
          for (KtNat32 i = 0; i < idx->count; ++i)
            if (!std::binary_search(gone, gone + ngone, idx->elements[i], std::less<void *>()))
              idx->elements[kept++] = idx->elements[i];
          idx->count = kept;
        });
      }
      if (history) stamp_history();
      return s;
    }
  }
  record_free(c);
  if (history) stamp_history();
  return 0;
}

KI_API KtStatus KiCollectionAddList(KtCollection *c, KtNat32 count, void **elements) {
  if (!valid_collection(c) || count == 0 || !elements) return kBad;
  if (const KtStatus s = check_list(count, elements, "KiCollectionAddList")) return s;
  const KtStatus s = add_elements(c, count, elements);
  stamp_if_history(c);
  return s;
}

KI_API KtStatus KiCollectionAddElement(KtCollection *c, void *element) {
  if (!valid_collection(c) || !is_element(element)) return kBad;
  const KtStatus s = add_elements(c, 1, &element);
  stamp_if_history(c);
  return s;
}

KI_API KtStatus KiCollectionRemoveElement(KtCollection *c, void *element) {
  if (!valid_collection(c) || !is_element(element)) return kBad;
  if (const KtStatus s = index_remove(c->indexes[0], element, nullptr)) return s;
  for_each_index(c, [&](KtCollectionIndex *idx) {
    if (idx != c->indexes[0]) index_remove(idx, element, nullptr);
  });
  stamp_if_history(c);
  return 0;
}

KI_API KtStatus KiCollectionCreateIndex(KtCollection *c, KtNat32 index, KtCollectionCompareFunc compare,
                                        KtCollectionOrderFunc order, KtNat32 count, void **elements,
                                        KtNat32 flag) {
  if (!valid_collection(c) || flag != 0) return kBad;
  if (index != KI_COLLECTION_INDEX_INSERTION && (!compare || !order)) {
    ki::diagnostic(0, kDiagNoFunctions, KI_MODULE_SYSTEM);
    return kBad;
  }
  if (!valid_number(index)) return ki::diagnostic(kBad, kDiagBadNumber, KI_MODULE_SYSTEM, index);
  if (find_index(c, index)) return ki::diagnostic(kBad, kDiagIndexExists, KI_MODULE_SYSTEM, index);
  if (count > 0 && !elements) return kBad;
  KtCollectionIndex *idx = index_new(index, compare, order);
  if (!idx) return ki::diagnostic(kNoMemory, kDiagIndexNotMade, KI_MODULE_SYSTEM, index);
  if (count > 0) {
    if (const KtStatus s = check_list(count, elements, "KiCollectionCreateIndex")) {
      index_free(idx);
      return s;
    }
    if (!index_reserve(idx, count)) {
      index_free(idx);
      return kNoMemory;
    }
    index_append(idx, elements, count);
  }
  if (index < KI_COLLECTION_BUILT_IN_INDEXES) {
    c->indexes[index] = idx;
    stamp_if_history(c);
    return 0;
  }
  void *grown = KiReallocate(c->user_indexes, static_cast<KtNat32>((c->user_count + 1) * sizeof(void *)));
  if (!grown) {
    index_free(idx);
    return kNoMemory;
  }
  c->user_indexes = static_cast<KtCollectionIndex **>(grown);
  c->user_indexes[c->user_count++] = idx;
  return 0;
}

KI_API KtStatus KiCollectionAddToIndex(KtCollection *, KtNat32, void *) { return 0; }

KI_API KtStatus KiCollectionRemoveFromIndex(KtCollection *c, KtNat32 index, void *element, const _data *key) {
  if (!valid_collection(c) || !valid_number(index) || !is_element(element)) return kBad;
  KtCollectionIndex *idx = find_index(c, index);
  if (!idx) return ki::diagnostic(kBad, kDiagNoIndex, KI_MODULE_SYSTEM, "KiCollectionRemoveFromIndex", index);
  const KtStatus s = index_remove(idx, element, key);
  if (s) ki::diagnostic(s, kDiagRemove, KI_MODULE_SYSTEM);
  stamp_if_history(c);
  return s;
}

KI_API KtStatus KiCollectionGetCount(const KtCollection *c, KtNat32 index, KtNat32 *count) {
  if (!valid_collection(c) || !valid_number(index) || !count) return kBad;
  const KtCollectionIndex *idx = find_index(c, index);
  *count = idx ? idx->count : 0;
  return 0;
}

KI_API KtStatus KiCollectionGetElement(const KtCollection *c, KtNat32 index, KtNat32 position, void **element) {
  if (!valid_collection(c) || !valid_number(index) || !element) return kBad;
  const KtCollectionIndex *idx = find_index(c, index);
  if (!idx) {
    *element = nullptr;
    return ki::diagnostic(kBad, kDiagNoIndex, KI_MODULE_SYSTEM, "KiCollectionGetElement", index);
  }
  return element_at(idx, position, element);
}

KI_API KtStatus KiCollectionGetPosition(const KtCollection *c, KtNat32 index, const void *element,
                                        KtNat32 *position) {
  if (!valid_collection(c) || !valid_number(index) || !is_element(element) || !position) return kBad;
  const KtCollectionIndex *idx = find_index(c, index);
  if (!idx) return ki::diagnostic(kBad, kDiagNoIndex, KI_MODULE_SYSTEM, "KiCollectionGetPosition", index);
  return find_position(idx, element, position) ? 0 : kBad;
}

KI_API KtStatus KiCollectionSearchBy(const KtCollection *c, KtNat32 index, const _data *key, KtInt32 mode,
                                     KtNat32 *position, void **element) {
  if (!element) return kBad;
  *element = nullptr;
  if (!valid_collection(c) || !valid_number(index) || !key) return kBad;
  // A name asked of the name index: straight to its table.
  if (index == KI_COLLECTION_INDEX_NAME && mode == KI_COLLECTION_SEARCH_EXACT && key->type == KI_TYPE_STRING &&
      key->value.string) {
    const KtCollectionIndex *names = c->indexes[KI_COLLECTION_INDEX_NAME];
    if (names && names->compare == name_compare && !names->requires_keys && names->count >= kLookupFrom) {
      const int found = find_name(names, key->value.string, position, element);
      if (found >= 0) return found ? 0 : kBad;
    }
  }
  const KtCollectionIndex *idx = find_index(c, index);
  if (!idx) return kBad;
  return search_any(idx, key, mode, position, element);
}

KI_API KtStatus KiCollectionDump(FILE *file, const KtCollection *c, KtCollectionElementDumpFunc dump) {
  if (!file || !valid_collection(c)) return kBad;
  return dump_collection(file, c, dump);
}

KI_API KtStatus KsCollectionUpdate(KtCollection *c) {
  if (!valid_collection(c)) return kBad;
  KtStatus s = 0;
  for_each_index(c, [&](KtCollectionIndex *idx) { s |= index_sort(idx); });
  stamp_if_history(c);
  return s;
}

KI_API KtStatus KsCollectionCopy(const KtCollection *c, KtCollectionElementCopyFunc copy, KtCollection **out) {
  if (!out) return kBad;
  *out = nullptr;
  if (!valid_collection(c)) return kBad;
  KtCollection *n = is_history(c) ? KiHistoryCreate() : KiCollectionCreate(c->header.name);
  if (!n) return kNoMemory;
  KtStatus status = 0;
  const KtCollectionIndex *i0 = c->indexes[0];
  for (KtNat32 k = 0; i0 && k < i0->count; ++k) {
    void *e = i0->elements[k];
    void *made;
    if (is_nested(e)) {
      KtCollection *nested = nullptr;
      const KtStatus s = KsCollectionCopy(static_cast<KtCollection *>(e), copy, &nested);
      made = nested;
      if (!made) status |= KI_FAILED(s) ? s : kNoMemory;
    } else {
      made = copy ? copy(e) : e;
      if (!made) status |= kNoMemory;
    }
    if (!made) break;
    const KtStatus s = KiCollectionAddElement(n, made);
    status |= s;
    if (s == kNoMemory) {  // not taken in: a nested copy is ours to free
      if (is_nested(made)) KiCollectionDestroy(static_cast<KtCollection *>(made), leave_element);
      break;
    }
  }
  if (KI_FAILED(status)) {
    KiCollectionDestroy(n, leave_element);
    return status;
  }
  *out = n;
  return status;
}

std::atomic<KtNat32> ki::g_history_stamp{1};

// ---- histories --------------------------------------------------------------------------------------------------

KI_API KtHistory *KiHistoryCreate(void) { return KsHistoryCreateSized(sizeof(KtHistory)); }

KI_API KtHistory *KsHistoryCreateSized(KtNat32 size) {
  if (size < sizeof(KtHistory)) return nullptr;
  KtCollection *h = record_new("", size);
  if (!h) return nullptr;
  h->header.kind = KI_KIND_HISTORY;
  h->indexes[KI_COLLECTION_INDEX_VERSION] = index_new(KI_COLLECTION_INDEX_VERSION, version_compare, version_order);
  if (!h->indexes[KI_COLLECTION_INDEX_VERSION]) {
    record_free(h);
    return nullptr;
  }
  return h;
}

KI_API KtStatus KiHistoryDestroy(KtHistory *h, KtCollectionElementDestroyFunc destroy) {
  if (!is_history(h)) return kBad;
  return KiCollectionDestroy(h, destroy);
}

KI_API KtStatus KiHistoryAddElement(KtHistory *h, void *element) {
  if (!is_history(h) || !is_element(element) || !is_versioned(element)) return kBad;
  return KiCollectionAddElement(h, element);
}

// Every entry must be versioned: the version index reads each one's version.
KI_API KtStatus KiHistoryAddList(KtHistory *h, KtNat32 count, void **elements) {
  if (!is_history(h) || count == 0 || !elements) return kBad;
  for (KtNat32 i = 0; i < count; ++i)
    if (is_element(elements[i]) && !is_versioned(elements[i])) return kBad;
  return KiCollectionAddList(h, count, elements);
}

KI_API KtStatus KiHistoryGetEarliestElement(const KtHistory *h, void **element) {
  if (!is_history(h) || !element) return kBad;
  return KiCollectionGetElement(h, KI_COLLECTION_INDEX_VERSION, 0, element);
}

KI_API KtStatus KiHistoryGetLatestElement(const KtHistory *h, void **element) {
  if (!is_history(h) || !element) return kBad;
  const KtCollectionIndex *idx = h->indexes[KI_COLLECTION_INDEX_VERSION];
  const KtNat32 last = idx ? idx->count - 1 : 0;
  return KiCollectionGetElement(h, KI_COLLECTION_INDEX_VERSION, last, element);
}

KI_API KtStatus KiHistoryGetElementAtVersion(const KtHistory *h, KtNat32 version, KtInt32 mode, void **element) {
  if (!element) return kBad;
  *element = nullptr;
  if (!is_history(h) || (version & KI_VERSION_SPECIAL_MASK)) return kBad;
  const _data key = ki::data_nat32(version);
  return KiCollectionSearchBy(h, KI_COLLECTION_INDEX_VERSION, &key, mode, nullptr, element);
}
