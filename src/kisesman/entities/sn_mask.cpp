// Entity masks: interned, immutable sets of numbers 0 to 1023 in three groups
// (entity types, flags, user types), possibly complemented. Every operation
// answers the handle of the one mask with that content; handles 0 to 5 are the
// predefined masks.

#include <atomic>
#include <cstring>
#include <string>

#include "entities/sn_tree.h"

namespace {

constexpr KtNat32 kMaskListId = 0x170016u;
// Top bit of a header word. The three low bytes hold the number of stored words for each group, so
// the two never overlap.
constexpr KtNat32 kComplement = 0x80000000u;
constexpr KtNat32 kGroups = 3;
// Groups cover 0 to 255, 256 to 511 and 512 to 1023, 32 numbers to a word. Number 300 is in group
// 1 at offset 44, so bit 12 of expanded word 9 + 1 = 10. These tables must agree with each other
// and with kExpanded, 1 + 8 + 8 + 16.
constexpr KtNat32 kGroupBase[kGroups] = {0, 256, 512};
constexpr KtNat32 kGroupWords[kGroups] = {8, 8, 16};
constexpr KtNat32 kGroupFirst[kGroups] = {1, 9, 17};  // index in the expanded form
constexpr KtNat32 kExpanded = 33;                     // header and 32 words
constexpr KtNat32 kMembers = 1024;
constexpr const char *kNames[KI_MASK_PREDEFINED_COUNT] = {"All", "None", "Pre-Def-entities", "All-flags",
                                                          "User-entities", "All-entities"};

// The working form with each word at a fixed place, so two masks can be combined word by word.
// With the complement bit set, the words hold the numbers that are left out, not those that are
// in.
struct Expanded {
  KtNat32 w[kExpanded];
  bool complement() const { return (w[0] & kComplement) != 0; }
};

KtSnMasks *state() {
  KtSnModule *m = ks_sn_module();
  return m && m->masks.initialised ? &m->masks : nullptr;
}

// A handle is either a small number below the predefined count or the address of a record, so it
// must not be dereferenced before predefined() has ruled out the first case.
inline uintptr_t handle_of(_KtMask m) { return reinterpret_cast<uintptr_t>(m); }
inline _KtMask mask_of(uintptr_t h) { return reinterpret_cast<_KtMask>(h); }
inline bool predefined(_KtMask m) { return handle_of(m) < KI_MASK_PREDEFINED_COUNT; }

// Null comes back for a predefined mask while the unit is not initialised; the callers test for
// it.
const _KtMaskRecord *record_of(_KtMask m) {
  if (!predefined(m)) return m;
  KtSnMasks *s = state();
  return s ? &s->predefined[handle_of(m)] : nullptr;
}

KtNat32 group_count(KtNat32 header, KtNat32 g) { return (header >> (8 * g)) & 0xFFu; }

// Unpacks the stored words to their fixed places; words trimmed from the end of a group stay zero.
// A mask without a record gives the empty set.
Expanded expand(_KtMask m) {
  Expanded e;
  std::memset(&e, 0, sizeof e);
  const _KtMaskRecord *r = record_of(m);
  if (!r) return e;
  const KtNat32 header = r->words[0];
  e.w[0] = header & kComplement;
  KtNat32 from = 1;
  for (KtNat32 g = 0; g < kGroups; ++g) {
    const KtNat32 n = group_count(header, g);
    for (KtNat32 i = 0; i < n && i < kGroupWords[g]; ++i) e.w[kGroupFirst[g] + i] = r->words[from + i];
    from += n;
  }
  return e;
}

// The expanded form of a member list; a negative count is the complement.
Expanded from_list(KtInt32 count, const KtNat32 *list) {
  Expanded e;
  std::memset(&e, 0, sizeof e);
  // Widened before the negation, because the most negative 32-bit count has no positive
  // counterpart.
  const KtNat32 n = count < 0 ? static_cast<KtNat32>(-static_cast<long long>(count)) : static_cast<KtNat32>(count);
  for (KtNat32 i = 0; list && i < n; ++i) {
    const KtNat32 m = list[i];
    // Numbers from 1024 up are dropped without an error, so a list of nothing else gives the empty
    // set. Duplicates set the same bit again and do no harm.
    if (m >= kMembers) continue;
    const KtNat32 g = m < 256 ? 0 : (m < 512 ? 1 : 2);
    const KtNat32 k = m - kGroupBase[g];
    // Number 600 goes to group 2 at offset 88: word 17 + 2 = 19, bit 24.
    e.w[kGroupFirst[g] + k / 32] |= 1u << (k % 32);
  }
  if (count < 0) e.w[0] = kComplement;
  return e;
}

// Leaves the header out, so the caller must deal with the complement bits itself.
bool same_words(const Expanded &a, const Expanded &b) {
  return std::memcmp(a.w + 1, b.w + 1, (kExpanded - 1) * sizeof(KtNat32)) == 0;
}

// The stored form: each group up to its last non-zero word, packed after the header.
KtNat32 compress(const Expanded &e, KtNat32 *out) {
  KtNat32 header = e.w[0] & kComplement;
  KtNat32 n = 1;
  for (KtNat32 g = 0; g < kGroups; ++g) {
    KtNat32 used = kGroupWords[g];
    while (used > 0 && e.w[kGroupFirst[g] + used - 1] == 0) --used;
    for (KtNat32 i = 0; i < used; ++i) out[n++] = e.w[kGroupFirst[g] + i];
    header |= used << (8 * g);
  }
  out[0] = header;
  return n;
}

// Counts the header too, so the result is the length to copy or compare.
KtNat32 words_of(const _KtMaskRecord *r) {
  const KtNat32 h = r->words[0];
  return 1 + group_count(h, 0) + group_count(h, 1) + group_count(h, 2);
}

KtNat32 popcount_words(const KtNat32 *w, KtNat32 n) {
  KtNat32 c = 0;
  for (KtNat32 i = 0; i < n; ++i) c += static_cast<KtNat32>(__builtin_popcount(w[i]));
  return c;
}

// Makes a record from stored words (copied); null when out of memory.
_KtMaskRecord *make_record(KtSnMasks *s, const KtNat32 *words, KtNat32 n) {
  auto *r = static_cast<_KtMaskRecord *>(KiFreeListAllocate(s->free_list));
  if (!r) return nullptr;
  r->words = static_cast<KtNat32 *>(KiAllocate(n * sizeof(KtNat32)));
  if (!r->words) {
    KiFreeListDeallocate(s->free_list, r);
    return nullptr;
  }
  std::memcpy(r->words, words, n * sizeof(KtNat32));
  r->next = nullptr;
  // Counts the stored bits; for a complemented mask that is how many numbers are left out.
  r->member_count = popcount_words(words + 1, n - 1);
  return r;
}

std::atomic<KtNat32> g_shortfalls{0};

// The one mask with these stored words. Out of memory gives mask 1 (none), the safe
// answer for a set that could not be made, and is counted.
_KtMask intern_words(const KtNat32 *words, KtNat32 n) {
  KtSnMasks *s = state();
  if (!s) return KI_MASK_NONE;
  // A header alone is the empty set or its complement. Both have fixed handles, which is why the
  // search below starts at 2.
  if (n == 1) return words[0] & kComplement ? KI_MASK_ALL : KI_MASK_NONE;
  for (KtNat32 h = 2; h < KI_MASK_PREDEFINED_COUNT; ++h) {
    const _KtMaskRecord &p = s->predefined[h];
    if (words_of(&p) == n && std::memcmp(p.words, words, n * sizeof(KtNat32)) == 0) return mask_of(h);
  }
  // The comparison includes the header, so a set and its complement remain two masks. Since an
  // existing record is always reused, equal content means equal handles, and callers may compare
  // masks with ==.
  for (_KtMaskRecord *r = s->interned; r; r = r->next)
    if (words_of(r) == n && std::memcmp(r->words, words, n * sizeof(KtNat32)) == 0) return r;
  _KtMaskRecord *r = make_record(s, words, n);
  if (!r) {
    g_shortfalls.fetch_add(1, std::memory_order_relaxed);
    return KI_MASK_NONE;
  }
  r->next = s->interned;
  s->interned = r;
  return r;
}

_KtMask intern(const Expanded &e) {
  KtNat32 words[kExpanded];
  const KtNat32 n = compress(e, words);
  return intern_words(words, n);
}

// Combines two expanded masks; for containment answers whether b lies within a.
enum class Op { unite, intersect, subtract, contains };

Op op_of(KtNat32 operation) {
  switch (operation) {
    case KI_MASK_UNION: return Op::unite;
    case KI_MASK_INTERSECTION: return Op::intersect;
    case KI_MASK_SUBTRACTION: return Op::subtract;
    // Any operation number not listed is taken as the containment test.
    default: return Op::contains;
  }
}

// Works on the stored words, which for a complemented operand are the excluded numbers, so each
// pair of complement bits has its own formula. Everything but {1,2}, united with {2,3}, gives x &
// ~y = {1} with the complement bit: everything but 1.
Expanded combine(const Expanded &a, Op op, const Expanded &b, bool *contained) {
  Expanded r;
  std::memset(&r, 0, sizeof r);
  const bool ca = a.complement(), cb = b.complement();
  for (KtNat32 i = 1; i < kExpanded; ++i) {
    const KtNat32 x = a.w[i], y = b.w[i];
    KtNat32 v = 0;
    switch (op) {
      case Op::unite:
        v = !ca && !cb ? x | y : (ca && !cb ? x & ~y : (!ca && cb ? y & ~x : x & y));
        break;
      case Op::intersect:
        v = !ca && !cb ? x & y : (ca && !cb ? y & ~x : (!ca && cb ? x & ~y : x | y));
        break;
      case Op::subtract:
        // Subtracting a complement leaves what the two word sets share: {1,2} minus everything but
        // {2,3} is x & y = {2}.
        v = !ca && !cb ? x & ~y : (!ca && cb ? x & y : (ca && !cb ? x | y : y & ~x));
        break;
      case Op::contains:
        // Set up so that the result equals b's words exactly when b lies within a. For a = {1,2}
        // and b = {2,3} the result is {2}, which is not b. With both complemented, a must exclude
        // no more than b does, hence x | y against y.
        v = !ca && !cb ? x & y : (ca && !cb ? y & ~x : (ca && cb ? x | y : 0));
        break;
    }
    r.w[i] = v;
  }
  switch (op) {
    case Op::unite: r.w[0] = ca || cb ? kComplement : 0; break;
    case Op::intersect: r.w[0] = ca && cb ? kComplement : 0; break;
    case Op::subtract: r.w[0] = ca && !cb ? kComplement : 0; break;
    case Op::contains:
      *contained = !(!ca && cb) && same_words(r, b);
      break;
  }
  return r;
}

// Turning the bit over is enough; the words keep their content and change their meaning.
Expanded complemented(Expanded e) {
  e.w[0] ^= kComplement;
  return e;
}

// The operation once the special cases are out of the way.
_KtMask apply(_KtMask m, Op op, const Expanded &l) {
  bool contained = false;
  Expanded r = combine(expand(m), op, l, &contained);
  // Containment is answered as a handle: the mask itself for yes, handle 0 for no. The callers
  // have already taken out mask 0, for which the two would look the same.
  if (op == Op::contains) return contained ? m : KI_MASK_ALL;
  return intern(r);
}

// The number of words must match the counts in the header. Null words are left behind on failure,
// for the initialiser to find.
void make_predefined(KtSnMasks *s, KtNat32 h, KtNat32 header, KtNat32 words) {
  _KtMaskRecord &r = s->predefined[h];
  r.words = static_cast<KtNat32 *>(KiAllocate((1 + words) * sizeof(KtNat32)));
  if (!r.words) return;
  r.words[0] = header;
  for (KtNat32 i = 1; i <= words; ++i) r.words[i] = 0xFFFFFFFFu;
  r.next = nullptr;
  r.member_count = words * 32;
}

}  // namespace

/* ---- the unit ------------------------------------------------------------------------------------------ */

KtStatus ks_sn_mask_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->masks.initialised) return kSnBad;
  KtSnMasks &s = m->masks;
  s.free_list = KiFreeListCreate(kMaskListId, sizeof(_KtMaskRecord));
  if (!s.free_list) return kSnNoMemory;
  s.interned = nullptr;
  s.predefined_count = KI_MASK_PREDEFINED_COUNT;
  make_predefined(&s, 0, kComplement, 0);
  make_predefined(&s, 1, 0, 0);
  // Mask 2 fills group 0, numbers 0 to 255; mask 3 fills group 1. Mask 4 sets 8 of the 16 words of
  // group 2, so it covers 512 to 767 and not the numbers above.
  make_predefined(&s, 2, 8, 8);
  make_predefined(&s, 3, 8u << 8, 8);
  make_predefined(&s, 4, 8u << 16, 8);
  make_predefined(&s, 5, 8u | (8u << 16), 16);  // masks 2 and 4 united
  for (const _KtMaskRecord &r : s.predefined)
    if (!r.words) {
      // One missing record undoes them all. The unit stays uninitialised, so a later call may try
      // again.
      for (_KtMaskRecord &p : s.predefined) {
        KiDeallocate(p.words);
        p.words = nullptr;
      }
      KiFreeListDestroy(s.free_list);
      s.free_list = nullptr;
      return kSnNoMemory;
    }
  ks_sn_variable_array_init(&s.returned, sizeof(KtNat32), 30);
  // Set last: state() answers null until then, so no operation sees a half-made table.
  s.initialised = 1;
  return 0;
}

KtNat32 ks_sn_mask_shortfalls(void) { return g_shortfalls.load(std::memory_order_relaxed); }

KtStatus ks_sn_mask_purge(void) {
  KtSnMasks *s = state();
  if (!s) return kSnBad;
  return KiFreeListPurge(s->free_list);
}

KtStatus ks_sn_mask_terminate(void) {
  KtSnMasks *s = state();
  if (!s) return kSnBad;
  for (_KtMaskRecord *r = s->interned; r;) {
    // Interned handles held elsewhere are invalid after this, as their words are freed here.
    _KtMaskRecord *next = r->next;
    KiDeallocate(r->words);
    r = next;
  }
  s->interned = nullptr;
  for (_KtMaskRecord &p : s->predefined) {
    KiDeallocate(p.words);
    p.words = nullptr;
  }
  ks_sn_variable_array_resize(&s->returned, 0, nullptr);
  KiFreeListDestroy(s->free_list);
  s->free_list = nullptr;
  s->initialised = 0;
  return 0;
}

/* ---- operations ------------------------------------------------------------------------------------------- */

_KtMask ks_sn_mask_operation(_KtMask m, KtNat32 operation, KtInt32 count, const KtNat32 *list) {
  // In the cases below a count of 0 stands for the full set, not for an empty list: it reads as
  // the complement of nothing. So a union with it gives everything, an intersection leaves the
  // mask alone and a subtraction leaves nothing.
  const Op op = op_of(operation);
  const bool all = m == KI_MASK_ALL, none = m == KI_MASK_NONE;
  switch (op) {
    case Op::unite:
      if (all || count == 0) return KI_MASK_ALL;
      if (none) return intern(from_list(count, list));
      break;
    case Op::intersect:
      if (count == 0) return m;
      if (none) return KI_MASK_NONE;
      if (all) return intern(from_list(count, list));
      break;
    case Op::subtract:
      if (count == 0 || none) return KI_MASK_NONE;
      // Everything minus the list is the complement of the list, so no combining is needed.
      if (all) return intern(complemented(from_list(count, list)));
      break;
    case Op::contains:
      // Handle 0 is the answer here even where the list does lie within the mask, as for mask 0,
      // so a caller has to look at these cases itself.
      if (all || count == 0 || none) return KI_MASK_ALL;
      break;
  }
  return apply(m, op, from_list(count, list));
}

_KtMask ks_sn_mask_flag_operation(_KtMask mask, KtNat32 operation, KtNat32 member) {
  return ks_sn_mask_operation(mask, operation, 1, &member);
}

// A number outside 0 to 1023 gives the empty mask, since the list form drops it.
_KtMask ks_sn_mask(KtNat32 member) { return ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 1, &member); }

// The containment test of one member, read straight from the stored words.
KtInt32 ks_sn_mask_flag_in_mask(_KtMask mask, KtNat32 member) {
  if (mask == KI_MASK_ALL) return 1;  // the test answers mask 0 itself
  // Numbers from 1024 up are in no mask but the full one, not even in a complemented one.
  if (mask == KI_MASK_NONE || member >= kMembers) return 0;
  const _KtMaskRecord *r = record_of(mask);
  if (!r) return 0;
  const KtNat32 header = r->words[0];
  const KtNat32 g = member < 256 ? 0 : (member < 512 ? 1 : 2);
  const KtNat32 k = member - kGroupBase[g];
  KtNat32 from = 1;
  for (KtNat32 i = 0; i < g; ++i) from += group_count(header, i);
  // A word beyond the stored count was trimmed and so is zero. For everything but {300}, number
  // 300 has offset 44 and finds bit 12 of its second word set: not in the mask. Number 500 would
  // need the eighth word of two: not stored, so it is in.
  const bool stored = k / 32 < group_count(header, g) && (r->words[from + k / 32] >> (k % 32) & 1u);
  return (header & kComplement) ? !stored : stored;
}

_KtMask ks_sn_mask_binary_operation(_KtMask a, KtNat32 operation, _KtMask b) {
  const Op op = op_of(operation);
  // The empty mask must be dealt with here, because passing it on as a count of 0 would mean the
  // full set. For containment the non-zero handle 1 says yes: the empty set lies within any mask.
  if (b == KI_MASK_NONE) return op == Op::unite || op == Op::subtract ? a : KI_MASK_NONE;
  if (b == KI_MASK_ALL) return ks_sn_mask_operation(a, operation, 0, nullptr);
  const Expanded l = expand(b);
  const bool all = a == KI_MASK_ALL, none = a == KI_MASK_NONE;
  switch (op) {
    case Op::unite:
      if (all) return KI_MASK_ALL;
      if (none) return intern(l);
      break;
    case Op::intersect:
      if (none) return KI_MASK_NONE;
      if (all) return intern(l);
      break;
    case Op::subtract:
      if (none) return KI_MASK_NONE;
      if (all) return intern(complemented(l));
      break;
    case Op::contains:
      if (all || none) return KI_MASK_ALL;
      break;
  }
  return apply(a, op, l);
}

// Answers the number of members, negative when the mask is complemented and the list holds the
// excluded numbers. The full and the empty mask both answer 0 and leave *list alone, so a caller
// must tell them apart by handle. A null list asks for the count only.
KtInt32 ks_sn_mask_get_flags(_KtMask mask, KtNat32 **list) {
  if (mask == KI_MASK_ALL || mask == KI_MASK_NONE) return 0;
  const _KtMaskRecord *r = record_of(mask);
  KtSnMasks *s = state();
  if (!r || !s) return 0;
  const KtNat32 n = r->member_count;
  const bool complement = (r->words[0] & kComplement) != 0;
  if (list) {
    KtNat32 *out = *list;
    if (!out) {
      // With *list null the unit's own array is lent: the next such call overwrites or moves it,
      // and the caller must not free it. A caller that brings its own buffer must have room for
      // all the members, as nothing checks its size.
      if (n > s->returned.count) ks_sn_variable_array_resize(&s->returned, static_cast<KtInt32>(n), nullptr);
      else if (n < s->returned.count) ks_sn_variable_array_resize(&s->returned, n ? static_cast<KtInt32>(n) : 0, nullptr);
      if (s->returned.count < n) return 0;  // the array could not grow
      out = static_cast<KtNat32 *>(s->returned.data);
      *list = out;
    }
    const Expanded e = expand(mask);
    KtNat32 k = 0;
    // The numbers come out in ascending order; bit 12 of the second word of group 1 gives 256 + 32
    // + 12 = 300.
    for (KtNat32 g = 0; g < kGroups; ++g)
      for (KtNat32 i = 0; i < kGroupWords[g]; ++i)
        for (KtNat32 bit = 0; bit < 32; ++bit)
          if (e.w[kGroupFirst[g] + i] >> bit & 1u) out[k++] = kGroupBase[g] + 32 * i + bit;
  }
  return complement ? -static_cast<KtInt32>(n) : static_cast<KtInt32>(n);
}

// Lends the record's own words, header first. The length is not given; it follows from the counts
// in the header.
const KtNat32 *ks_sn_mask_words(_KtMask mask) {
  const _KtMaskRecord *r = record_of(mask);
  return r ? r->words : nullptr;
}

/* ---- bit-field arrays and debug ------------------------------------------------------------------------ */

KtStatus ks_sn_mask_to_bitfield_array(_KtMask mask, _data *value) {
  const _KtMaskRecord *r = record_of(mask);
  if (!value || !r) return kSnBad;
  const KtNat32 n = words_of(r);
  // The value gets a copy of its own, since the record's words are shared by every holder of the
  // mask. What the value held before is overwritten, not released.
  auto *words = static_cast<KtNat32 *>(KiAllocate(n * sizeof(KtNat32)));
  if (!words) return kSnNoMemory;
  std::memcpy(words, r->words, n * sizeof(KtNat32));
  *value = ki::data_none();
  value->type = KI_TYPE_BITFIELD_ARRAY;
  value->value.array.count = n;
  value->value.array.elements = words;
  return 0;
}

KtStatus ks_sn_mask_from_bitfield_array(_KtMask *mask, const _data *value) {
  if (!mask || !value) return kSnBad;
  const KtNat32 n = value->value.array.count;
  const auto *words = static_cast<const KtNat32 *>(value->value.array.elements);
  if (n == 0 || !words) return kSnBad;
  const KtNat32 header = words[0];
  const KtNat32 counts[kGroups] = {group_count(header, 0), group_count(header, 1), group_count(header, 2)};
  // Checked before any word past the header is read. Header 0x200 promises two words for group 1,
  // so the array must have exactly 3 elements.
  if (counts[0] > 8 || counts[1] > 8 || counts[2] > 16 || 1 + counts[0] + counts[1] + counts[2] != n) return kSnBad;
  Expanded e;
  std::memset(&e, 0, sizeof e);
  e.w[0] = header & kComplement;
  KtNat32 from = 1;
  for (KtNat32 g = 0; g < kGroups; ++g) {
    for (KtNat32 i = 0; i < counts[g]; ++i) e.w[kGroupFirst[g] + i] = words[from + i];
    from += counts[g];
  }
  *mask = intern(e);
  return 0;
}

KtStatus ks_sn_mask_debug(_KtMask mask) {
  std::string text;
  char line[64];
  if (predefined(mask)) {
    std::snprintf(line, sizeof line, "Mask: %s\n", kNames[handle_of(mask)]);
    return ks_sn_session_output_message(nullptr, "%s", line);
  }
  const KtNat32 h = mask->words[0];
  // Prints the member count, the stored words of the three groups, and 1 for a complemented mask.
  std::snprintf(line, sizeof line, "Mask: %d %u %u %u %u\n", static_cast<int>(mask->member_count),
                group_count(h, 0), group_count(h, 1), group_count(h, 2), h >> 31);
  text += line;
  KtNat32 *members = nullptr;
  // Uses the unit's shared array, so a list lent out earlier does not survive this call.
  const KtInt32 n = ks_sn_mask_get_flags(mask, &members);
  const KtNat32 count = static_cast<KtNat32>(n < 0 ? -n : n);
  // Full lines of sixteen, then what remains and the closing line end.
  for (KtNat32 i = 0; members && i < count; ++i) {
    std::snprintf(line, sizeof line, " %4u", members[i]);
    text += line;
    if (i % 16 == 15) text += "\n";
  }
  text += "\n";
  return ks_sn_session_output_message(nullptr, "%s", text.c_str());
}
