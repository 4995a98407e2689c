// The faceter's outer face: the six primitive properties that keep a surface's
// refinement, facets and generator lines, the public functions that make, detach
// and destroy those, the attaching of refinements to surfaces and groups, the
// polygon count of a reference, and the interrupt poll of one faceting call.

#include <cstdio>
#include <cstring>

#include "fa_facet.h"
#include "ki_geom_expand.h"
#include "ki_value_call.hpp"
#include "kiksaio.h"
#include "kiobject.h"

namespace {

using namespace fa;

// Everything below reaches a surface's faceting data through these six codes.
// KsInitialiseFacetProperties must have declared them with their call-backs first, since the slots
// are found by code. A creating call then opens a memory scope, lets prepare read the surface and
// may_go_on decide whether to continue, has the face make the primitive, and stores that under
// kFacets or kGenerators. Destroying and detaching empty the slot before they touch what it held,
// so the surface no longer points at a primitive that is going away.
constexpr KtNat32 kFacetRef = KI_FACET_PROPERTY_FACET_REF, kFacets = KI_FACET_PROPERTY_FACETS,
                  kGenerators = KI_FACET_PROPERTY_GENERATORS, kNu = KI_FACET_PROPERTY_NU,
                  kNv = KI_FACET_PROPERTY_NV, kUvBound = KI_FACET_PROPERTY_UV_BOUND;
// The stream and the archive call-backs both pass this one value type, so reading and writing have
// to keep using the same constant.
constexpr KtNat32 kRefinementValue = KI_DATA_OBJECT_REFERENCE | KI_FACET_REFINEMENT_TAG;
constexpr KtNat32 kNullPrimitiveElement = 0x2000Eu;
constexpr KtNat32 kValueWrite = 0x700004u, kValueRead = 0x700005u;
constexpr KtNat32 kDriverCheckInterrupt = 0x1A001Au;
constexpr KtNat32 kInterrupted = 0x40;
constexpr KtNat32 kStatusMemory = fa::kStatusMemoryFailed;
constexpr KtNat32 kExpandFlags = 6;
constexpr KtNat32 kDefaultLines = 2;
// Each range has its upper end, -1, below its lower end, 0, which no real parameter range has;
// this marks a window nobody has set.
constexpr KtDouble kNoWindow[4] = {0, -1, 0, -1};

using ArchiveWriteFn = KtStatus (*)(KtNat32 id, KcWriter *writer, KtNat8 group, KtNat32 key, void *object);
using InterruptFn = KtStatus (*)(void *driver);

/* ---- slots -------------------------------------------------------------------------------------------- */

bool is_type(KtPrim *p, KtNat32 type) { return p && (KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK) == type; }
bool is_surface(KtPrim *p) { return is_type(p, KI_PRIM_TYPE_SURFACE); }

// Takes the block as an argument because the create, destroy and debug call-backs are handed one,
// which need not be prim->properties. The offset comes from prim->contents, so the block must be
// laid out by those contents. A negative offset means that the contents lack the property and
// gives null.
template <typename T> T *slot_in(KtPrim *prim, void *block, KtNat32 code) {
  if (!prim || !block) return nullptr;
  const KtInt32 at = KiContentsFindOffset(prim->contents, code);
  return at < 0 ? nullptr : reinterpret_cast<T *>(static_cast<char *>(block) + at);
}
// The primitive's own storage of a property; null when its contents lack it.
template <typename T> T *own(KtPrim *prim, KtNat32 code) {
  return slot_in<T>(prim, prim ? prim->properties : nullptr, code);
}
// A value as read through the geometry model (its default when not held).
template <typename T> T value_of(KtPrim *prim, KtNat32 code, T fallback, KtStatus *status = nullptr) {
  // The model answers with the address of a value, so T has to match the declared type: KtNat32
  // for nu, a pointer type for facet_ref. A failed read, or one without an address, gives the
  // fallback; the status is OR-ed into the caller's, so earlier bits stay.
  _data v = ki::data_none();
  const KtStatus s = KiPrimitiveGetProperty(prim, code, &v);
  if (status) *status |= s;
  if (KI_FAILED(s) || !v.value.ptr) return fallback;
  return *static_cast<T *>(v.value.ptr);
}
// Passes the address of x with a pointer type, so it suits the three pointer properties and not
// nu, nv or uv_bound. It takes no reference and does not release the earlier value itself; callers
// read or clear the old one around it.
template <typename T> KtStatus store(KtPrim *prim, KtNat32 code, T x) {
  _data v = ki::data_ptr(&x);
  v.type = KI_TYPE_POINTER;
  return KiPrimitiveSetProperty(prim, code, &v);
}

KtSfFace *face_of(KtPrim *prim) { return reinterpret_cast<KtSfFace *>(value_of<KtPrimFace *>(prim, KI_SURF_PROPERTY_FACE_LOOP, nullptr)); }

// A primitive the surface owned: its mark goes before it does.
KtStatus release_owned(KtPrim *p) {
  // Accepting null lets the failure paths of KiPrimitiveCreateGenerators pass on lines that were
  // never made.
  if (!p) return 0;
  KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) & ~kFacetsOwned);
  return KiPrimitiveDestroy(p);
}

/* ---- property call-backs ------------------------------------------------------------------------------- */

void *const kNullPointer = nullptr;
// A named object rather than a literal, because default_count hands out its address and
// create_value copies its bytes.
constexpr KtNat32 kDefaultCount = kDefaultLines;

// Hands out the address it is given, so the object behind it must outlive the call; the three
// callers pass constants of namespace scope. For a pointer property that is the address of a null
// pointer, which value_of then reads as a null value.
KtStatus answer(_data *v, KtType type, const void *what) {
  if (!v) return kBad;
  *v = ki::data_ptr(what);
  v->type = type;
  return 0;
}
KtStatus default_pointer(KtPrim *, _data *v) { return answer(v, KI_TYPE_POINTER, &kNullPointer); }
KtStatus default_count(KtPrim *, _data *v) { return answer(v, KI_TYPE_NAT32_PTR, &kDefaultCount); }
KtStatus default_window(KtPrim *, _data *v) { return answer(v, KI_TYPE_DOUBLE_PTR, kNoWindow); }

KtStatus create_value(KtPrim *prim, void *block, KtNat32 kind_index, KtNat32 index) {
  // The kind index arrives counted from zero while property codes count kinds from one: kind_index
  // 0 rebuilds a code of kind 1.
  const KtNat32 code = KI_PROPERTY_CODE(kind_index + 1, index);
  void *at = slot_in<void>(prim, block, code);
  if (!at) return 0;
  // The counts start at 2 and the window at 0, -1, 0, -1, the same values the default call-backs
  // answer. The three remaining codes hold pointers and start null, which the destroy call-backs
  // rely on to tell an empty slot from one in use.
  if (code == kNu || code == kNv)
    std::memcpy(at, &kDefaultCount, sizeof kDefaultCount);
  else if (code == kUvBound)
    std::memcpy(at, kNoWindow, sizeof kNoWindow);
  else
    std::memset(at, 0, sizeof(void *));
  return 0;
}

// "facet_ref": the primitive holds one reference.
KtStatus destroy_refinement(KtPrim *prim, void *block, KtNat32, KtNat32) {
  auto **r = slot_in<KtFacetRefinement *>(prim, block, kFacetRef);
  if (!r || !*r) return 0;
  KtFacetRefinement *held = *r;
  *r = nullptr;
  return KsFacetRefinementDelete(held);
}
KtStatus copy_refinement(KtPrim *source, KtPrim *target) {
  auto **to = own<KtFacetRefinement *>(target, kFacetRef);
  if (!to) return 0;
  auto **from = own<KtFacetRefinement *>(source, kFacetRef);
  *to = ks_fa_refinement_hold(from ? *from : nullptr);
  return 0;
}
KtStatus debug_refinement(KtPrim *prim, void *block, KtNat32, KtNat32) {
  auto **r = slot_in<KtFacetRefinement *>(prim, block, kFacetRef);
  return r && *r ? KiFacetRefinementDebug(*r) : 0;
}
KtStatus write_refinement(KtPrim *prim, void *stream) {
  auto write = ki::value_call(kValueWrite);
  if (!prim || !write) return kBad;
  KtFacetRefinement *r = value_of<KtFacetRefinement *>(prim, kFacetRef, nullptr);
  return write(kRefinementValue, &r, stream);
}
// The object read (a reference of its own) replaces the one held.
KtStatus read_refinement(KtPrim *prim, void *stream) {
  auto read = ki::value_call(kValueRead);
  if (!prim || !read) return kBad;
  KtFacetRefinement *r = nullptr;
  const KtStatus s = read(kRefinementValue, &r, stream);
  if (KI_FAILED(s)) return s;
  // The old record is fetched before store overwrites the slot and released after store has
  // succeeded. On a failed store the reference just read is given back instead, and the old record
  // is not released.
  KtFacetRefinement *old = value_of<KtFacetRefinement *>(prim, kFacetRef, nullptr);
  const KtStatus set = store(prim, kFacetRef, r);
  if (KI_FAILED(set)) {
    KsFacetRefinementDelete(r);
    return s | set;
  }
  return s | KsFacetRefinementDelete(old);
}
KtStatus archive_write_refinement(KtPrim *prim, void *writer) {
  auto write = ki::callback<ArchiveWriteFn>(KI_CB_KSA_INTERPRETER_WRITE);
  if (!write) return kBad;
  return write(kRefinementValue, static_cast<KcWriter *>(writer), 0, 0, value_of<KtFacetRefinement *>(prim, kFacetRef, nullptr));
}
// The archive hands over the object it decoded, with the reference it made.
KtStatus archive_read_refinement(KtPrim *prim, void *object) {
  KtFacetRefinement *old = value_of<KtFacetRefinement *>(prim, kFacetRef, nullptr);
  const KtStatus s = store(prim, kFacetRef, static_cast<KtFacetRefinement *>(object));
  if (KI_FAILED(s)) return s;
  // When the archive hands back the very record already held, nothing is released, so the record
  // the slot points at is not deleted from under it.
  return old != object ? KsFacetRefinementDelete(old) : 0;
}

// "facets" and "generators": never copied, never stored; archives get a null element.
template <KtNat32 Code> KtStatus not_copied(KtPrim *, KtPrim *target) {
  // Clears the pointer in the copy, so that source and target do not both own, and later both
  // destroy, the same primitive.
  if (auto **to = own<KtPrim *>(target, Code)) *to = nullptr;
  return 0;
}
KtStatus nothing_stored(KtPrim *, void *) { return 0; }
KtStatus archive_write_none(KtPrim *, void *writer) {
  auto write = ki::callback<ArchiveWriteFn>(KI_CB_KSA_INTERPRETER_WRITE);
  return write ? write(kNullPrimitiveElement, static_cast<KcWriter *>(writer), 0, 0, nullptr) : kBad;
}
KtStatus archive_read_none(KtPrim *, void *) { return 0; }

// The face's retained data goes with the facets, whatever the edge-sharing setting.
KtStatus destroy_facets_of(KtSfFace *face, KtPrim *facets) {
  // The setting is switched off around the call and put back as found, so the caller's choice
  // holds for later facetings. KsPrimFaceDestroyFacets must stay between the two, with no return
  // added before the setting is restored.
  const KtBoolean retained = KsRetainDataForEdgeSharing();
  if (retained) KsSetRetainDataForEdgeSharing(0);
  const KtStatus s = KsPrimFaceDestroyFacets(face, facets);
  if (retained) KsSetRetainDataForEdgeSharing(retained);
  return s;
}

KtStatus destroy_facets_value(KtPrim *prim, void *block, KtNat32, KtNat32) {
  auto **f = slot_in<KtPrim *>(prim, block, kFacets);
  if (!f || !*f) return 0;
  KtPrim *facets = *f;
  *f = nullptr;
  return destroy_facets_of(face_of(prim), facets);
}

KtStatus destroy_generators_value(KtPrim *prim, void *block, KtNat32, KtNat32) {
  auto **g = slot_in<KtPrim *>(prim, block, kGenerators);
  if (!g || !*g) return 0;
  KtPrim *lines = *g;
  *g = nullptr;
  return release_owned(lines);
}

struct CallBack {
  KtNat32 kind;
  KtFunc function;
};
// One row per property. facet_ref fills all nine call-back entries, while nu fills five and leaves
// four zero-initialised; the set-up loop skips entries whose kind is 0. A listed kind with a null
// function is different: it is passed on and clears that call-back.
struct Declaration {
  KtNat32 code;
  const char *name;
  KtType type;
  KtNat32 count;
  CallBack callbacks[9];
};

template <typename F> constexpr KtFunc fn(F f) { return ki::as_func(f); }

// Slots without a function are cleared, so that the geometry model's own handling
// applies where the table leaves it.
const Declaration *declarations(size_t *n) {
  constexpr KtNat32 kCopy = KI_PROPERTY_CB_COPY, kCreate = KI_PROPERTY_CB_CREATE, kDebug = KI_PROPERTY_CB_DEBUG,
                    kDefault = KI_PROPERTY_CB_DEFAULT, kDestroy = KI_PROPERTY_CB_DESTROY, kRead = KI_PROPERTY_CB_READ,
                    kWrite = KI_PROPERTY_CB_WRITE, kKsaRead = KI_PROPERTY_CB_KSA_READ,
                    kKsaWrite = KI_PROPERTY_CB_KSA_WRITE;
  static const KtFunc create = fn(create_value), none = nullptr;
  // The first three rows own what they point at and so need their own copy and destroy functions.
  // The last three are plain numbers with nothing to release, so create and default functions are
  // enough.
  static const Declaration table[] = {
      {kFacetRef, "facet_ref", KI_TYPE_POINTER, 1,
       {{kCreate, create}, {kDefault, fn(default_pointer)}, {kCopy, fn(copy_refinement)},
        {kDestroy, fn(destroy_refinement)}, {kWrite, fn(write_refinement)}, {kRead, fn(read_refinement)},
        {kKsaWrite, fn(archive_write_refinement)}, {kKsaRead, fn(archive_read_refinement)},
        {kDebug, fn(debug_refinement)}}},
      {kFacets, "facets", KI_TYPE_POINTER, 1,
       {{kCreate, create}, {kDefault, fn(default_pointer)}, {kCopy, fn(not_copied<kFacets>)},
        {kDestroy, fn(destroy_facets_value)}, {kWrite, fn(nothing_stored)}, {kRead, fn(nothing_stored)},
        {kKsaWrite, fn(archive_write_none)}, {kKsaRead, fn(archive_read_none)}, {kDebug, none}}},
      {kGenerators, "generators", KI_TYPE_POINTER, 1,
       {{kCreate, create}, {kDefault, fn(default_pointer)}, {kCopy, fn(not_copied<kGenerators>)},
        {kDestroy, fn(destroy_generators_value)}, {kWrite, fn(nothing_stored)}, {kRead, fn(nothing_stored)},
        {kKsaWrite, fn(archive_write_none)}, {kKsaRead, fn(archive_read_none)}, {kDebug, none}}},
      {kNu, "nu", KI_TYPE_NAT32, 1,
       {{kCreate, create}, {kDefault, fn(default_count)}, {kCopy, none}, {kDestroy, none}, {kDebug, none}}},
      {kNv, "nv", KI_TYPE_NAT32, 1,
       {{kCreate, create}, {kDefault, fn(default_count)}, {kCopy, none}, {kDestroy, none}, {kDebug, none}}},
      {kUvBound, "uv_bound", KI_TYPE_DOUBLE, 4,
       {{kCreate, create}, {kDefault, fn(default_window)}, {kCopy, none}, {kDestroy, none}, {kDebug, none}}},
  };
  *n = sizeof table / sizeof table[0];
  return table;
}

/* ---- the faceting calls --------------------------------------------------------------------------------- */

// What steps 2 to 5 of a faceting call find out about the surface.
struct Faceting {
  KtPrim *prim = nullptr;
  KtTransform transform = nullptr;
  // Zeroed, because prepare returns before KsFacetViewInit when the surface update fails, and the
  // callers still pass the view to KsFacetViewClean.
  KtFacetView view{};
  KtUsableFacetRefinement usable{};
  // Stays at this value when the refinement has no view-dependent criteria, as prepare then skips
  // the classification.
  KtNat32 view_class = kFvInside;
  KtSfFace *face = nullptr;
  KtDouble window[4] = {0, -1, 0, -1};
  KtDouble domain[4] = {0, -1, 0, -1};
};

// Replaces a box, stored as minimum and maximum per axis, by the axis-aligned box around its eight
// transformed corners. The bits of k choose the corner: k = 5 is binary 101, so x takes b[1], y
// takes b[2] and z takes b[5]. Transforming just the two extreme corners would go wrong under a
// rotation.
void transformed_bounds(KtTransform t, KtFloat *b) {
  KtFloat out[6] = {0, -1, 0, -1, 0, -1};
  for (int k = 0; k < 8; ++k) {
    const KtPoint p{b[(k & 1) ? 1 : 0], b[(k & 2) ? 3 : 2], b[(k & 4) ? 5 : 4]};
    KtPoint q = p;
    KiTransformPoint(&q, &p, t);
    const KtFloat c[3] = {q.x, q.y, q.z};
    for (int i = 0; i < 3; ++i) {
      // The first corner sets both ends of every axis, so the 0 and -1 that out starts with do not
      // leak into the result.
      if (k == 0 || c[i] < out[2 * i]) out[2 * i] = c[i];
      if (k == 0 || c[i] > out[2 * i + 1]) out[2 * i + 1] = c[i];
    }
  }
  std::memcpy(b, out, sizeof out);
}

// The surface is brought up to date, and its transform, refinement and place in the
// view read. False when faceting stops here; `status` collects what happened.
bool prepare(Faceting &f, KtStatus &status, KtStatus (*outside)(KtPrim *)) {
  KtPrim *prim = f.prim;
  // Any non-zero status stops the call here, not just one that KI_FAILED would report.
  if (const KtStatus s = KiPrimitiveUpdateSurface(prim)) {
    status |= s | KsFacetCheckForFailure(kFailureUpdate, prim);
    return false;
  }
  f.transform = value_of<KtTransform>(prim, KI_PRIM_PROPERTY_TRANSFORM, nullptr);
  // The transform is brought up to date before the view and the bounds make use of it.
  if (f.transform) KiTransformUpdate(f.transform);
  KtFacetRefinement *r = value_of<KtFacetRefinement *>(prim, kFacetRef, nullptr);
  status |= KsFacetViewInit(&f.view, f.transform, nullptr);
  status |= KsGetUseableFacetRefinement(r, &f.usable);
  if (f.usable.r.flags & kFrViewDependent) {
    KtFloat bounds[6] = {0, -1, 0, -1, 0, -1};
    status |= KiPrimitiveGetBounds(prim, bounds);
    if (f.transform) transformed_bounds(f.transform, bounds);
    f.view_class = static_cast<KtNat32>(KsClassifyBound(&f.view, bounds));
    // Outside the view, the view-dependent criteria are dropped, and faceting goes on if
    // kFrViewIndependent is set. Flags 0x1009 become 0x1008, so surf_dev still applies. Flags
    // 0x0009 become 0x0008, without the 0x1000 bit, so the surface's existing facets or lines are
    // destroyed and the call ends.
    if (f.view_class == kFvOutside) {
      f.usable.r.flags &= ~kFrViewDependent;
      if (!(f.usable.r.flags & kFrViewIndependent)) {
        status |= outside(prim);
        status |= KsFacetCheckForFailure(kFailureOutside, prim);
        return false;
      }
    } else {
      KsFacetViewSetDepthScale(&f.view);
    }
  }
  f.face = face_of(prim);
  const KtDouble *domain = nullptr;
  _data v = ki::data_none();
  if (!KI_FAILED(KiPrimitiveGetProperty(prim, KI_SURF_PROPERTY_UV_BOUND, &v))) domain = static_cast<const KtDouble *>(v.value.ptr);
  if (domain) std::memcpy(f.domain, domain, sizeof f.domain);
  // The surface's own window is used as soon as its contents have the slot, even if it still holds
  // the unset 0, -1, 0, -1. The surface's domain stands in just when the slot is missing.
  if (const KtDouble *own_window = own<KtDouble>(prim, kUvBound))
    std::memcpy(f.window, own_window, sizeof f.window);
  else
    std::memcpy(f.window, f.domain, sizeof f.window);
  return true;
}

// A faceting call starts with the system's memory mark cleared, so that a failure
// of an earlier call does not stop this one.
void clear_memory_mark() {
  _data d = ki::data_none();
  // An atomic AND, so that other bits of the shared status word set at the same moment by another
  // thread are not lost.
  if (KiControlGet(KI_CTL_STATUS_WORD, &d) == 0 && d.value.ptr)
    __atomic_fetch_and(static_cast<KtStatus *>(d.value.ptr), ~kStatusMemory, __ATOMIC_ACQ_REL);
}

// Steps 6 and 7: a memory failure since the call began, or an interrupt the failure
// mask makes final, ends the call before the face is touched.
bool may_go_on(KtPrim *prim, KtStatus &status) {
  // This is a failure since the call began because clear_memory_mark ran first; the driver is not
  // asked in that case.
  if (KsSystemStatusGet() & kStatusMemory) return false;
  if (fa_check_interrupt(prim)) {
    const KtStatus s = KsFacetCheckForFailure(kFailureInterrupt, prim);
    status |= s;
    if (s & 0x2u) return false;
  }
  return true;
}

}  // namespace

/* ---- set-up ----------------------------------------------------------------------------------------------- */

// Declared once per process; a later start finds the declarations and puts the
// call-backs in place again. Another module holding one of the codes under another
// name is a failed start.
KtStatus KsInitialiseFacetProperties(void) {
  if (KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) != 0) return 0;
  size_t n = 0;
  const Declaration *table = declarations(&n);
  for (size_t i = 0; i < n; ++i) {
    const Declaration &d = table[i];
    char name[64];
    // The name carries the code, and the code returned by the declaration must equal the one in
    // the table. A property found already declared is accepted under either form, with or without
    // the code suffix, and still gets its call-backs below.
    std::snprintf(name, sizeof name, "kifacet:%s:%u", d.name, static_cast<unsigned>(d.code));
    const char *declared = nullptr;
    KtType type = 0;
    KtNat32 count = 0, size = 0;
    if (KiPropertyEnquire(d.code, &declared, &type, &count, &size) == 0) {
      char wanted[64];
      std::snprintf(wanted, sizeof wanted, "kifacet:%s", d.name);
      if (!declared || (std::strcmp(declared, wanted) != 0 && std::strcmp(declared, name) != 0))
        return KI_STATUS_ERROR | KI_STATUS_FAIL;
    } else if (KiPrimitiveDeclareProperty(name, d.type, d.count) != d.code) {
      return KI_STATUS_ERROR | KI_STATUS_FAIL;
    }
    for (const CallBack &cb : d.callbacks)
      if (cb.kind) KiPropertySetCallBack(d.code, cb.kind, cb.function);
  }
  return 0;
}

/* ---- the interrupt poll ---------------------------------------------------------------------------------- */

KtInt32 fa_check_interrupt(void *) {
  FaMemoryCall *call = ks_fa_memory_current();
  // An interrupt is remembered for the rest of the call: once seen, later polls answer 1 without
  // asking the driver again, even if the driver reports it just once. Outside a memory scope there
  // is nowhere to remember it, and every poll asks the driver.
  if (call && call->interrupted) return 1;
  auto check = ki::callback<InterruptFn>(kDriverCheckInterrupt);
  const bool interrupted = check && (check(nullptr) & kInterrupted);
  if (interrupted && call) call->interrupted = 1;
  return interrupted ? 1 : 0;
}

/* ---- facets ----------------------------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveCreateFacets(KtPrim *primitive, KtContents *contents) {
  if (!is_surface(primitive)) return kBad;
  FaMemoryCall call{};
  clear_memory_mark();
  KtStatus status = ks_fa_memory_begin(&call, primitive, "KiPrimitiveCreateFacets");
  // When the scope does not open, the call leaves without ks_fa_memory_end. Every later return
  // must clean the view and end the scope.
  if (status) return status;
  Faceting f;
  f.prim = primitive;
  if (!prepare(f, status, KiPrimitiveDestroyFacets) || !may_go_on(primitive, status)) {
    KsFacetViewClean(&f.view);
    return status | ks_fa_memory_end(&call);
  }
  // The old facets go before new ones are made, so a faceting that fails from here on leaves the
  // surface without facets. Generators are handled the other way round.
  status |= KiPrimitiveDestroyFacets(primitive);
  if (status & 0x2u) {
    KsFacetViewClean(&f.view);
    return status | ks_fa_memory_end(&call);
  }
  if (!contents) contents = KiContentsGetDefault();
  const KtNat32 sharing = KiPrimitiveGetSurfaceFlags(primitive, KI_SURF_FLAG_SHARING);
  const KtNat32 options = KiPrimitiveGetSurfaceFlags(primitive, KI_SURF_FLAG_FACET_MODE);
  KtPrim *facets = nullptr;
  const KtNat32 word = KsPrimFaceCreateFacets(f.face, primitive, contents, &f.view, f.transform, &f.usable, f.window,
                                              options, sharing, f.view_class, fa_check_interrupt, &facets);
  if (word & kWordFailed) {
    // Also without a facet primitive: what the face retained goes.
    status |= KsPrimFaceDestroyFacets(f.face, facets);
    status |= KsFacetCheckForFailure(word, primitive);
  } else {
    // The slot was emptied above, so there is no earlier primitive to release here.
    const KtStatus s = store(primitive, kFacets, facets);
    // A primitive that cannot keep them does not get them.
    if (KI_FAILED(s) && facets) KsPrimFaceDestroyFacets(f.face, facets);
    status |= s;
  }
  KsFacetViewClean(&f.view);
  return status | ks_fa_memory_end(&call);
}

KI_API KtStatus KiPrimitiveDestroyFacets(KtPrim *primitive) {
  if (!is_surface(primitive)) return kBad;
  KtStatus s = 0;
  KtPrim *facets = value_of<KtPrim *>(primitive, kFacets, nullptr, &s);
  // Without facets it returns before reaching the face, so data the face retains is left alone.
  // When there are facets, the current edge-sharing setting applies, which KsDestroyFacetsProperty
  // overrides.
  if (!facets) return s;
  if (auto **slot = own<KtPrim *>(primitive, kFacets)) *slot = nullptr;
  return s | KsPrimFaceDestroyFacets(face_of(primitive), facets);
}

KI_API KtPrim *KiPrimitiveDetachFacets(KtPrim *primitive) {
  if (!is_surface(primitive)) return nullptr;
  auto **slot = own<KtPrim *>(primitive, kFacets);
  if (!slot || !*slot) return nullptr;
  // Ownership passes to the caller: with the slot empty, destroying the surface no longer destroys
  // these facets.
  KtPrim *facets = *slot;
  *slot = nullptr;
  KsPrimFaceCleanFacets(face_of(primitive), facets);
  return facets;
}

KtStatus KsDestroyFacetsProperty(KtPrim *primitive) {
  if (!primitive) return kBad;
  KtSfFace *face = face_of(primitive);
  auto **slot = own<KtPrim *>(primitive, kFacets);
  KtPrim *facets = slot ? *slot : nullptr;
  if (slot) *slot = nullptr;
  // Goes on when either one exists, so that a face's retained data is also dropped when the
  // surface has no facets.
  if (!face && !facets) return 0;
  return destroy_facets_of(face, facets);
}

/* ---- generators ------------------------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveCreateGenerators(KtPrim *primitive, KtContents *contents) {
  if (!is_surface(primitive)) return kBad;
  FaMemoryCall call{};
  clear_memory_mark();
  KtStatus status = ks_fa_memory_begin(&call, primitive, "KiPrimitiveCreateGenerators");
  if (status) return status;
  Faceting f;
  f.prim = primitive;
  if (!prepare(f, status, KiPrimitiveDestroyGenerators) || !may_go_on(primitive, status)) {
    KsFacetViewClean(&f.view);
    return status | ks_fa_memory_end(&call);
  }
  if (!contents) contents = KiContentsGetDefault();
  // A failed read falls back to 2 lines and is noted in the status, but does not stop the call.
  const KtNat32 nu = value_of<KtNat32>(primitive, kNu, kDefaultLines, &status);
  const KtNat32 nv = value_of<KtNat32>(primitive, kNv, kDefaultLines, &status);
  KtPrim *lines = nullptr;
  const KtNat32 word = KsPrimFaceCreateGenerators(f.face, primitive, contents, &f.view, f.transform, &f.usable,
                                                  f.domain, f.window, nu, nv, kGenPolylines, fa_check_interrupt, &lines);
  // Three outcomes. A failure word releases the new lines and also destroys the old ones. A word
  // of 1 or kBad releases the new lines, leaves the old ones in place and reports kBad. Otherwise
  // the new lines are stored.
  if (word & kWordFailed) {
    status |= release_owned(lines);
    status |= KiPrimitiveDestroyGenerators(primitive);
    status |= KsFacetCheckForFailure(word, primitive);
  } else if (word == 1 || word == kBad) {
    status |= release_owned(lines) | kBad;
  } else {
    // The old lines are released after the new ones are stored, so a failed store drops the new
    // lines and does not release the old.
    KtPrim *old = value_of<KtPrim *>(primitive, kGenerators, nullptr);
    const KtStatus s = store(primitive, kGenerators, lines);
    if (KI_FAILED(s)) {
      release_owned(lines);
    } else {
      status |= release_owned(old);
    }
    status |= s;
  }
  KsFacetViewClean(&f.view);
  return status | ks_fa_memory_end(&call);
}

KI_API KtStatus KiPrimitiveDestroyGenerators(KtPrim *primitive) {
  if (!is_surface(primitive)) return kBad;
  auto **slot = own<KtPrim *>(primitive, kGenerators);
  if (!slot || !*slot) return 0;
  KtPrim *lines = *slot;
  *slot = nullptr;
  return release_owned(lines);
}

KI_API KtPrim *KiPrimitiveDetachGenerators(KtPrim *primitive) {
  if (!is_surface(primitive)) return nullptr;
  auto **slot = own<KtPrim *>(primitive, kGenerators);
  if (!slot || !*slot) return nullptr;
  KtPrim *lines = *slot;
  *slot = nullptr;
  // The mark is removed by hand because release_owned, which also removes it, would destroy the
  // lines. They now belong to the caller.
  KiPrimitiveSetFlags(lines, KiPrimitiveGetFlags(lines) & ~kFacetsOwned);
  return lines;
}

/* ---- refinements on primitives ----------------------------------------------------------------------------- */

namespace {

KtStatus set_on_surface(KtPrim *surface, KtFacetRefinement *refinement) {
  KtStatus s = 0;
  KtFacetRefinement *old = value_of<KtFacetRefinement *>(surface, kFacetRef, nullptr, &s);
  if (KI_FAILED(s)) return s;
  // Setting the record already held changes nothing, so its reference count does not grow with
  // repeated calls.
  if (old == refinement) return 0;
  // The surface takes a reference of its own before storing; setting one record on three surfaces
  // adds three. The caller's reference is not used up, and a failed store gives the new one back.
  s = store(surface, kFacetRef, ks_fa_refinement_hold(refinement));
  if (KI_FAILED(s)) {
    KsFacetRefinementDelete(refinement);
    return s;
  }
  return s | KsFacetRefinementDelete(old);
}

// Groups within groups are followed; a group that (wrongly) holds itself again
// further down is not walked twice.
KtStatus set_on_group(KtPrim *group, KtFacetRefinement *refinement, int depth) {
  constexpr int kDeepest = 256;
  // The outermost group has depth 0 and nesting is accepted down to depth 256. A deeper group
  // gives kBad, which ends the walk at every level above it; surfaces reached before that keep the
  // new refinement.
  if (depth > kDeepest) return kBad;
  _pref *ring = value_of<_pref *>(group, KI_PRIM_PROPERTY_PREFS, nullptr);
  if (!ring) return 0;
  // Starts after the entry the property names and stops once that entry has been handled, so a
  // ring of one, which points to itself, is visited once. Members that are neither surfaces nor
  // groups are passed over without an error.
  for (_pref *n = ring->next;; n = n->next) {
    auto *p = static_cast<KtPrim *>(n->datum);
    KtStatus s = 0;
    if (is_surface(p))
      s = set_on_surface(p, refinement);
    else if (is_type(p, KI_PRIM_TYPE_GROUP))
      s = set_on_group(p, refinement, depth + 1);
    if (KI_FAILED(s)) return s;
    if (n == ring) break;
  }
  return 0;
}

}  // namespace

KI_API KtStatus KiPrimitiveSetFacetRefinement(KtPrim *primitive, KtFacetRefinement *refinement) {
  if (is_surface(primitive)) return set_on_surface(primitive, refinement);
  if (is_type(primitive, KI_PRIM_TYPE_GROUP)) return set_on_group(primitive, refinement, 0);
  return kBad;
}

KI_API KtFacetRefinement *KiPrimitiveGetFacetRefinement(KtPrim *primitive) {
  if (!is_surface(primitive)) return nullptr;
  // The pointer is lent: no reference is added, so a caller who wants to keep the record beyond
  // the surface's hold needs one of its own.
  return value_of<KtFacetRefinement *>(primitive, kFacetRef, nullptr);
}

/* ---- counting ----------------------------------------------------------------------------------------------- */

KI_API KtNat32 KiPrimitiveRefPolygonCount(_pref *reference) {
  if (!reference) return 0;
  _pref *expanded = KiPrimitiveReferenceExpand(reference, kExpandFlags);
  if (!expanded) return 0;
  KtNat32 count = 0;
  for (_pref *n = expanded->next;; n = n->next) {
    auto *p = static_cast<KtPrim *>(n->datum);
    if (is_type(p, KI_PRIM_TYPE_POLYGON) || is_type(p, KI_PRIM_TYPE_MESH)) {
      auto *first = value_of<KtPolygon *>(p, KI_PRIM_PROPERTY_POLYS, nullptr);
      const KtInt32 next_at = KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_NEXT);
      // Contents without a next pointer cannot form a ring, so the primitive counts as one
      // polygon.
      if (first && next_at < 0) {
        ++count;
      } else if (first) {
        // The ring of polygons; a broken ring ends at its last polygon.
        for (KtPolygon *q = first; q;) {
          ++count;
          q = *reinterpret_cast<KtPolygon **>(reinterpret_cast<char *>(q) + next_at);
          if (q == first) break;
        }
      }
    }
    if (n == expanded) break;
  }
  // The expanded references were made for this count, so they are given back after the last entry
  // has been read.
  KiPrimitiveReferenceContract(expanded);
  return count;
}

/* ---- reserved ------------------------------------------------------------------------------------------------ */

KI_API void *KiFaceEdgeGetVertices(void *) { return nullptr; }
