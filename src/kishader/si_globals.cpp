// The table of named shader globals and the offsets of the globals record.
//
// Both are constant data computed from the record itself, so the offsets always
// match the layout the compiler gives the record. Names are resolved once, when a
// prototype is defined or a program is bound; shading reads the slots by offset.

#include <cstddef>
#include <cstring>

#include "kishader.h"

namespace {

// The result is signed because the lookup by index returns -1 for an index it does not know.
#define KI_SI_OFFSET(member) static_cast<KtInt32>(offsetof(KtShaderGlobals, member))

// Byte offsets by offset index (0 to 56), in the order of the record.
constexpr KtInt32 kOffsets[KI_SHADER_GLOBAL_OFFSET_COUNT] = {
    KI_SI_OFFSET(prim),          KI_SI_OFFSET(poly),         KI_SI_OFFSET(Ci),
    KI_SI_OFFSET(dPds),          KI_SI_OFFSET(dPdt),         KI_SI_OFFSET(dPdu),
    KI_SI_OFFSET(dPdv),          KI_SI_OFFSET(N),            KI_SI_OFFSET(P),
    KI_SI_OFFSET(Pw),            KI_SI_OFFSET(Ti),           KI_SI_OFFSET(Bi),
    KI_SI_OFFSET(Bo),            KI_SI_OFFSET(alpha),        KI_SI_OFFSET(Cb),
    KI_SI_OFFSET(Co),            KI_SI_OFFSET(ds),           KI_SI_OFFSET(dt),
    KI_SI_OFFSET(du),            KI_SI_OFFSET(dv),           KI_SI_OFFSET(E),
    KI_SI_OFFSET(I),             KI_SI_OFFSET(modI),         KI_SI_OFFSET(Ng),
    KI_SI_OFFSET(s),             KI_SI_OFFSET(t),            KI_SI_OFFSET(To),
    KI_SI_OFFSET(u),             KI_SI_OFFSET(unitI),        KI_SI_OFFSET(v),
    KI_SI_OFFSET(xi),            KI_SI_OFFSET(yi),           KI_SI_OFFSET(xs),
    KI_SI_OFFSET(ys),            KI_SI_OFFSET(unnamed_a),    KI_SI_OFFSET(unnamed_b),
    KI_SI_OFFSET(kgauss),        KI_SI_OFFSET(kmean),        KI_SI_OFFSET(kabs),
    KI_SI_OFFSET(kmin),          KI_SI_OFFSET(kmax),         KI_SI_OFFSET(Pm),
    KI_SI_OFFSET(phong_power),   KI_SI_OFFSET(specular_power), KI_SI_OFFSET(xp),
    KI_SI_OFFSET(yp),            KI_SI_OFFSET(xf),           KI_SI_OFFSET(yf),
    KI_SI_OFFSET(Fwidth),        KI_SI_OFFSET(Fheight),      KI_SI_OFFSET(sample_type),
    KI_SI_OFFSET(reverse),       KI_SI_OFFSET(inside_solid), KI_SI_OFFSET(inside_shadow),
    KI_SI_OFFSET(glob_kt),       KI_SI_OFFSET(unnamed_word), KI_SI_OFFSET(Ni),
};

// Offset indexes must run in increasing offset order.
constexpr bool increasing() {
  // The comparison is strict, so a repeated member fails as well as a swapped pair. An entry left
  // out fails too: the array would end in a zero, which is below the offset before it.
  for (KtNat32 i = 1; i < KI_SHADER_GLOBAL_OFFSET_COUNT; ++i)
    if (kOffsets[i] <= kOffsets[i - 1]) return false;
  return true;
}
// Moving a field in the record without moving its entry in the table stops the build here.
static_assert(increasing(), "offset indexes follow the record's order");
// As prim comes first and the offsets increase, every offset in the table is at least 32. This is
// what lets the lookup by name use 0 for a name it cannot find.
static_assert(offsetof(KtShaderGlobals, prim) == 32, "the first 32 bytes carry no global");

// The named globals in descriptor order; the texture flag marks the globals whose use
// makes a prototype need texture coordinates.
#define KI_SI_GLOBAL(index, member, texture) \
  { KI_SI_OFFSET(member), index, #member, texture }

// Descriptor indexes and offset indexes are different numberings: 2 is alpha here but Ci in
// kOffsets. The 54 entries leave out the three unnamed fields of the 57 offsets. Each name is the
// spelling of the record's member, so renaming a member also changes the name that callers look
// up.
constexpr KtGlobalDescriptor kDescriptors[KI_SHADER_GLOBALS_NAMED] = {
    KI_SI_GLOBAL(0, prim, 0),           KI_SI_GLOBAL(1, poly, 0),
    KI_SI_GLOBAL(2, alpha, 0),          KI_SI_GLOBAL(3, Cb, 0),
    KI_SI_GLOBAL(4, Ci, 0),             KI_SI_GLOBAL(5, Co, 0),
    KI_SI_GLOBAL(6, dPds, 1),           KI_SI_GLOBAL(7, dPdt, 1),
    KI_SI_GLOBAL(8, dPdu, 0),           KI_SI_GLOBAL(9, dPdv, 0),
    KI_SI_GLOBAL(10, ds, 1),            KI_SI_GLOBAL(11, dt, 1),
    KI_SI_GLOBAL(12, du, 0),            KI_SI_GLOBAL(13, dv, 0),
    KI_SI_GLOBAL(14, E, 0),             KI_SI_GLOBAL(15, I, 0),
    KI_SI_GLOBAL(16, modI, 0),          KI_SI_GLOBAL(17, N, 0),
    KI_SI_GLOBAL(18, Ng, 0),            KI_SI_GLOBAL(19, P, 0),
    KI_SI_GLOBAL(20, Pw, 0),            KI_SI_GLOBAL(21, s, 1),
    KI_SI_GLOBAL(22, t, 1),             KI_SI_GLOBAL(23, Ti, 0),
    KI_SI_GLOBAL(24, To, 0),            KI_SI_GLOBAL(25, u, 0),
    KI_SI_GLOBAL(26, unitI, 0),         KI_SI_GLOBAL(27, v, 0),
    KI_SI_GLOBAL(28, xi, 0),            KI_SI_GLOBAL(29, yi, 0),
    KI_SI_GLOBAL(30, xs, 0),            KI_SI_GLOBAL(31, ys, 0),
    KI_SI_GLOBAL(32, kgauss, 0),        KI_SI_GLOBAL(33, kmean, 0),
    KI_SI_GLOBAL(34, kabs, 0),          KI_SI_GLOBAL(35, kmin, 0),
    KI_SI_GLOBAL(36, kmax, 0),          KI_SI_GLOBAL(37, phong_power, 0),
    KI_SI_GLOBAL(38, specular_power, 0), KI_SI_GLOBAL(39, xp, 0),
    KI_SI_GLOBAL(40, yp, 0),            KI_SI_GLOBAL(41, Bi, 0),
    KI_SI_GLOBAL(42, Bo, 0),            KI_SI_GLOBAL(43, xf, 0),
    KI_SI_GLOBAL(44, yf, 0),            KI_SI_GLOBAL(45, Fwidth, 0),
    KI_SI_GLOBAL(46, Fheight, 0),       KI_SI_GLOBAL(47, sample_type, 0),
    KI_SI_GLOBAL(48, reverse, 0),       KI_SI_GLOBAL(49, inside_solid, 0),
    KI_SI_GLOBAL(50, inside_shadow, 0), KI_SI_GLOBAL(51, glob_kt, 0),
    KI_SI_GLOBAL(52, Pm, 0),            KI_SI_GLOBAL(53, Ni, 0),
};

// Checked at compile time, this lets the lookup by index read the table directly instead of
// searching it.
constexpr bool indexed_in_order() {
  for (KtNat32 i = 0; i < KI_SHADER_GLOBALS_NAMED; ++i)
    if (kDescriptors[i].index != i) return false;
  // The constants for s and t must also land on entries that carry the texture flag, which catches
  // a table renumbered without them.
  return kDescriptors[KI_SHADER_GLOBAL_INDEX_S].texture == 1 && kDescriptors[KI_SHADER_GLOBAL_INDEX_T].texture == 1;
}
static_assert(indexed_in_order(), "descriptor index is the table position");

#undef KI_SI_GLOBAL
#undef KI_SI_OFFSET

}  // namespace

// Takes an offset index, not a descriptor index. The table covers 0 to 56; the material and
// texture-done fields have indexes of their own, tested after it, and anything else gives -1.
KI_API KtInt32 KiShaderGlobalGetOffset(KtNat32 index) {
  if (index < KI_SHADER_GLOBAL_OFFSET_COUNT) return kOffsets[index];
  if (index == KI_SHADER_GLOBAL_OFFSET_MATERIAL) return static_cast<KtInt32>(offsetof(KtShaderGlobals, material));
  if (index == KI_SHADER_GLOBAL_OFFSET_TEXTURE_DONE)
    return static_cast<KtInt32>(offsetof(KtShaderGlobals, texture_space_done));
  return -1;
}

// A null or unknown name gives 0, not the -1 of the lookup by index. The match is exact and
// case-sensitive, so "n" does not find N.
KI_API KtInt32 KiShaderFindGlobalOffset(const char *name) {
  if (!name) return 0;
  // The index is tested before it is decremented, so the unsigned counter runs from 53 down to 0
  // and the loop ends without using a wrapped value. The names are distinct, so the direction does
  // not change the result.
  for (KtNat32 i = KI_SHADER_GLOBALS_NAMED; i-- > 0;)
    if (std::strcmp(kDescriptors[i].name, name) == 0) return kDescriptors[i].offset;
  return 0;
}

// The answer points into the constant table: it stays valid for the whole run and must not be
// freed. Null means that no global has the name.
KI_API const KtGlobalDescriptor *KsGlobalGetDescriptor(const char *name) {
  if (!name) return nullptr;
  for (const KtGlobalDescriptor &d : kDescriptors)
    if (std::strcmp(d.name, name) == 0) return &d;
  return nullptr;
}

// The index is the descriptor's own, 0 to 53. A larger one gives null.
KI_API const KtGlobalDescriptor *KsGlobalGetDescriptorByIndex(KtNat32 index) {
  return index < KI_SHADER_GLOBALS_NAMED ? &kDescriptors[index] : nullptr;
}

// This is the bound for a loop over descriptor indexes. It does not bound offset indexes, of which
// there are three more.
KI_API KtNat32 KsGlobalsGetNumber(void) { return KI_SHADER_GLOBALS_NAMED; }
