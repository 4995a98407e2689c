// Module 3, "kipoly": its entry, controls and call-back table, the module
// variables, the contents the creators and the builder start from, and the order
// in which the module's parts start and end.

#include <cmath>
#include <new>

#include "ki_module.hpp"
#include "py_internal.h"

// Starts and ends the polygon module's shared state and answers queries about it. KiEntryPolygons
// passes a query to ki::answer_entry together with kModule, the table of functions that do the
// work. The state is one PyVars block published through this pointer: init_vars makes it first,
// the loop free list, the builder and the contents cache are then set up on it, and term_vars
// removes it last. The controls and ks_py_contents fetch the block on each call and fail when
// there is none. ks_py_contents keeps one derived contents per supported primitive type and
// rebuilds them when the default contents change.
std::atomic<PyVars *> g_py{nullptr};

namespace {

constexpr const char *kName = "kipoly";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtStatus kUnknownControl = KI_STATUS_FAIL;

/* ---- controls --------------------------------------------------------------------------------- */

KtStatus control_set(KtNat32 id, _data *value) {
  PyVars *v = ks_py_vars();
  if (!value) return KI_STATUS_BAD_ARG;
  if (!v) return KI_STATUS_KERNEL_DOWN;
  // Relaxed order is enough here because each setting is a lone word that publishes no other data.
  constexpr auto r = std::memory_order_relaxed;
  switch (id) {
    case KI_CONTROL_POLYGONS_EPSILON:
      // The value word is a float; a double is taken for what it means.
      v->epsilon.store(value->type == KI_TYPE_DOUBLE ? static_cast<KtFloat>(value->value.dbl) : value->value.flt, r);
      return 0;
    case KI_CONTROL_POLYGONS_CHECKS:
      v->checks.store(value->value.bits, r);
      return 0;
    case KI_CONTROL_POLYGONS_TOLERANT:
      v->tolerant.store(value->value.bits, r);
      return 0;
    default:
      return kUnknownControl;
  }
}

KtStatus control_get(KtNat32 id, _data *value) {
  PyVars *v = ks_py_vars();
  if (!value) return KI_STATUS_BAD_ARG;
  if (!v) return KI_STATUS_KERNEL_DOWN;
  constexpr auto r = std::memory_order_relaxed;
  switch (id) {
    case KI_CONTROL_POLYGONS_EPSILON: return ki::answer(value, ki::data_float(v->epsilon.load(r)));
    case KI_CONTROL_POLYGONS_CHECKS: return ki::answer(value, ki::data_bits(v->checks.load(r)));
    case KI_CONTROL_POLYGONS_TOLERANT: return ki::answer(value, ki::data_bits(v->tolerant.load(r)));
    default: return kUnknownControl;
  }
}

/* ---- call-backs ---------------------------------------------------------------------------------- */

KtFunc public_function(KtNat32 id) {
  using ki::as_func;
  // Five functions that have native stubs have no id here: the three edge calls,
  // KiPolygonalSetCovert and KiEntryPolygons. An id outside the list gives null, which callback
  // stores in the caller's word and reports as KI_STATUS_BAD_ARG.
  switch (id) {
    case KI_CB_POLYGONAL_ADD_VERTEX_DATA: return as_func(KiPolygonalAddVertexData);
    case KI_CB_POLYGONAL_ADD_VERTEX_REF: return as_func(KiPolygonalAddVertexRef);
    case KI_CB_POLYGONAL_ADD_NEW_VERTEX: return as_func(KiPolygonalAddNewVertex);
    case KI_CB_POLYGONAL_END_LOOP: return as_func(KiPolygonalEndLoop);
    case KI_CB_POLYGONAL_BEGIN_LOOP: return as_func(KiPolygonalBeginLoop);
    case KI_CB_POLYGONAL_END_ADD_VERTICES: return as_func(KiPolygonalEndAddVertices);
    case KI_CB_POLYGONAL_BEGIN_ADD_VERTICES: return as_func(KiPolygonalBeginAddVertices);
    case KI_CB_POLYGONAL_END_POLYGON: return as_func(KiPolygonalEndPolygon);
    case KI_CB_POLYGONAL_BEGIN_POLYGON: return as_func(KiPolygonalBeginPolygon);
    case KI_CB_POLYGONAL_SET_PROPERTIES: return as_func(KiPolygonalSetProperties);
    case KI_CB_PRIMITIVE_END_POLYGONAL: return as_func(KiPrimitiveEndPolygonal);
    case KI_CB_PRIMITIVE_BEGIN_POLYGONAL: return as_func(KiPrimitiveBeginPolygonal);
    case KI_CB_PRIMITIVE_CREATE_POLY_LINE_SET: return as_func(KiPrimitiveCreatePolyLineSet);
    case KI_CB_PRIMITIVE_CREATE_POLY_LINE: return as_func(KiPrimitiveCreatePolyLine);
    case KI_CB_PRIMITIVE_CREATE_MESH: return as_func(KiPrimitiveCreateMesh);
    case KI_CB_PRIMITIVE_CREATE_POLYGON: return as_func(KiPrimitiveCreatePolygon);
    default: return nullptr;
  }
}

// Only gets: the module has no replaceable hooks.
KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return KI_STATUS_BAD_ARG;
  if (operation != KI_CALLBACK_GET) return KI_STATUS_BAD_ARG;
  *word = public_function(id);
  return *word ? 0 : KI_STATUS_BAD_ARG;
}

/* ---- the module's parts ------------------------------------------------------------------------------ */

KtStatus init_vars(void) {
  if (ks_py_vars()) return 0;
  // The object is built in place on module memory, so term_vars has to run the destructor by hand
  // before it deallocates.
  void *p = KiAllocate(sizeof(PyVars));
  if (!p) return KI_STATUS_NO_MEMORY;
  g_py.store(new (p) PyVars, std::memory_order_release);
  return 0;
}

KtStatus term_vars(void) {
  PyVars *v = ks_py_vars();
  if (!v) return 0;
  // The pointer is withdrawn before the block is destroyed, so that a call starting afterwards
  // finds no variables rather than a dead block.
  g_py.store(nullptr, std::memory_order_release);
  v->~PyVars();
  return KiDeallocate(v);
}

KtStatus init_loops(void) {
  // Used without a null check: init_vars stands earlier in kParts, and initialise stops at the
  // first failure.
  PyVars *v = ks_py_vars();
  if (v->loops) return 0;
  v->loops = KiFreeListCreate(KI_FREELIST_POLYGONAL_LOOP, sizeof(KtPolygonalLoop));
  return v->loops ? 0 : KI_STATUS_NO_MEMORY;
}

KtStatus term_loops(void) {
  PyVars *v = ks_py_vars();
  // The list's pointer lives in PyVars, so this part has to end before term_vars does.
  if (!v || !v->loops) return 0;
  KtStatus s = KiFreeListDestroy(v->loops);
  v->loops = nullptr;
  return s;
}

KtStatus init_builder(void) { return ks_py_builder_initialise(ks_py_vars()); }
KtStatus term_builder(void) { return ks_py_builder_terminate(ks_py_vars()); }

KtStatus init_cache(void) {
  ks_py_contents_clear(ks_py_vars()->cache);
  return 0;
}
// Ends the cache part: clearing the cache only drops pointers, and its storage goes with PyVars in
// term_vars.
KtStatus nothing(void) { return 0; }

// Both pointers are called unchecked, so a part with no work at one end needs a function such as
// nothing, not null.
struct Part {
  KtStatus (*init)(void);
  KtStatus (*term)(void);
};
// In the order they start; they end in the reverse order.
const Part kParts[] = {
    {init_vars, term_vars},
    {init_loops, term_loops},
    {init_builder, term_builder},
    {init_cache, nothing},
};
constexpr int kPartCount = sizeof kParts / sizeof kParts[0];
int g_parts_up = 0;

// Ends the first `from` parts, last one first: 4 runs kParts[3] down to kParts[0], and 0 runs
// none. A failure does not stop the others. The statuses are ORed, so a non-zero result says that
// something failed but need not equal any single status code.
KtStatus end_parts(int from) {
  KtStatus s = 0;
  for (int i = from; i-- > 0;) s |= kParts[i].term();
  return s;
}

KtStatus initialise(void) {
  if (g_parts_up) return 0;
  for (int i = 0; i < kPartCount; ++i) {
    KtStatus s = kParts[i].init();
    // Part i itself is not ended, so an init that fails must undo its own work. If init_builder
    // fails, i is 2 and only term_loops and term_vars run. g_parts_up stays 0, which lets a later
    // call start afresh.
    if (s) {
      // What started is taken down again, so that nothing is left half made.
      end_parts(i);
      return s;
    }
  }
  g_parts_up = kPartCount;
  return 0;
}

KtStatus terminate(void) {
  KtStatus s = end_parts(g_parts_up);
  g_parts_up = 0;
  return s;
}

KtStatus update(void) {
  // Having no variables counts as success here, while ks_py_register_vm_stubs itself reports it as
  // KI_STATUS_BAD_ARG.
  if (!ks_py_vars()) return 0;
  return ks_py_register_vm_stubs();
}

}  // namespace

/* ---- shared helpers ---------------------------------------------------------------------------------- */

void ks_py_offsets(KtContents *c, PyOffsets *out) {
  out->prim_polys = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS);
  out->prim_verts = KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS);
  out->poly_next = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  out->poly_vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
  out->poly_plane = KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE);
  out->vert_next = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  out->vert_world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
  out->vert_normal = KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL);
}

// Compares axis by axis with a tolerance that grows with the coordinates; the 1.0 keeps it from
// vanishing near zero. With epsilon 0.001, two values near 0 may differ by about 0.001, while 100
// and 100.1 match because the limit is about 0.2. The test is strict, so an epsilon of 0 makes
// even identical points differ, and the negated form makes a NaN coordinate count as different.
bool ks_py_same_position(const KtFloat *a, const KtFloat *b, KtFloat epsilon) {
  for (int k = 0; k < 3; ++k) {
    const double x = a[k], y = b[k];
    if (!(std::fabs(x - y) < (std::fabs(x) + 1.0 + std::fabs(y)) * epsilon)) return false;
  }
  return true;
}

/* ---- the contents cache -------------------------------------------------------------------------------- */

void ks_py_contents_clear(PyContentsCache &cache) {
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.seen = nullptr;
  // Taken by reference so that the slots themselves are cleared; the contents they pointed to are
  // not freed.
  for (KtContents *&c : cache.derived) c = nullptr;
  cache.generation.fetch_add(1, std::memory_order_release);
}

KtContents *ks_py_contents(KtNat32 type, KtNat32 count, const KtNat32 *codes) {
  PyVars *v = ks_py_vars();
  if (!v) return nullptr;
  // The position in this list is also the index into cache.derived, so a new type needs both the
  // entry and a larger kCachedTypes.
  static constexpr KtNat32 kTypes[py::kCachedTypes] = {KI_PRIM_TYPE_POLYGON, KI_PRIM_TYPE_MESH,
                                                       KI_PRIM_TYPE_POLY_LINE, KI_PRIM_TYPE_POLY_LINE_SET};
  KtNat32 which = py::kCachedTypes;
  for (KtNat32 i = 0; i < py::kCachedTypes; ++i)
    if (kTypes[i] == type) which = i;
  // One past the last index means that the type was not found; other primitive types get null.
  if (which == py::kCachedTypes) return nullptr;
  KtContents *base = nullptr;
  {
    PyContentsCache &cache = v->cache;
    std::lock_guard<std::mutex> hold(cache.lock);
    KtContents *def = KiContentsGetDefault();
    // An empty slot also forces a rebuild, so a union that gave null is tried again on the next
    // call for that type. While there is no default, each call rebuilds.
    if (!def || def != cache.seen || !cache.derived[which]) {
      // A new default (or none yet): all four are derived again from it.
      for (KtNat32 i = 0; i < py::kCachedTypes; ++i)
        cache.derived[i] = KiContentsUnionContents(def, KiPrimTypeGetDefaultContents(kTypes[i]), KI_CONTENTS_ALL);
      cache.seen = def;
      cache.generation.fetch_add(1, std::memory_order_release);
    }
    base = cache.derived[which];
  }
  // With no extra codes the caller gets the cached contents itself. Otherwise the codes are added
  // by a union made after the lock is released, and that result is not cached.
  if (!base || count == 0) return base;
  return KiContentsUnion(base, count, codes);
}

/* ---- entry ------------------------------------------------------------------------------------------------ */

namespace {
// No purge, execute, process name or pre-terminate, and no build machine.
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_POLYGONS,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .callback = callback,
    .build_machine = nullptr,
};
}  // namespace

KI_API KtStatus KiEntryPolygons(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
