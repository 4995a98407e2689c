// A running surfaces module beside a fake faceter (module 13) whose create-facets and
// create-generators store a polygon primitive of the asked contents in the surface
// primitive's "facets" (286) or "generators" (287) property.
#ifndef KI_SF_EXPAND_TEST_H
#define KI_SF_EXPAND_TEST_H

#include <mutex>
#include <set>

#include "kixform.h"
#include "topo_test.h"

namespace sftest {

// Replaces the faceter with call-backs that store real polygon primitives, so that surface
// expansion can be tested by what it asked for and what it left on the primitive. Expand::start
// resets the shared faceter() record, registers the call-backs and brings the kernel up; the
// create call-backs then log each request there and stored() reads the result back. A test changes
// faceter() after start, because start clears it.
constexpr KtNat32 kFacets = 286, kGenerators = 287;

struct Faceter {
  int created = 0;
  // Independent of make: a create can store a polygon and still report a failure, or report 0 with
  // nothing stored.
  KtStatus answer = 0;  // the create operations' status
  bool make = true;     // whether they store a result
  std::vector<KtContents *> asked;
};
inline Faceter &faceter() {
  static Faceter f;
  return f;
}

// Returns the address of the property's value, not the value itself. Null means that the contents
// lack the property or that it could not be read.
inline KtPrim **stored_slot(KtPrim *p, KtNat32 code) {
  if (KiContentsFindOffset(KiPrimitiveGetContents(p), code) < 0) return nullptr;
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(p, code, &v))) return nullptr;
  return static_cast<KtPrim **>(v.value.ptr);
}
inline KtPrim *stored(KtPrim *p, KtNat32 code) {
  KtPrim **at = stored_slot(p, code);
  return at ? *at : nullptr;
}

template <KtNat32 Code> KtStatus fake_create(KtPrim *p, KtContents *c) {
  Faceter &f = faceter();
  ++f.created;
  f.asked.push_back(c);
  if (f.make) {
    // Null contents fall back to the default polygon contents, while asked keeps the null that was
    // passed.
    KtPrim *r = KiPrimitiveCreate(c ? c : KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
    set_property<KtPrim *>(p, Code, r);
  }
  return f.answer;
}
template <KtNat32 Code> KtPrim *fake_detach(KtPrim *p) {
  KtPrim *r = stored(p, Code);
  // The property is cleared because the polygon now belongs to the caller; a second detach then
  // finds nothing.
  if (r) set_property<KtPrim *>(p, Code, static_cast<KtPrim *>(nullptr));
  return r;
}
inline KtStatus fake_destroy(KtPrim *p) {
  if (KtPrim *r = fake_detach<kFacets>(p)) KiPrimitiveDestroy(r);
  if (KtPrim *r = fake_detach<kGenerators>(p)) KiPrimitiveDestroy(r);
  return 0;
}

// The kernel with the fake faceter; `with_faceter` false leaves module 13 out.
struct Expand : ::testing::Test {
  // Called by the test and not from SetUp, so that transforms and others can be filled in first.
  void start(bool with_faceter = true) {
    faceter() = {};
    calls() = {};
    if (with_faceter) {
      fake.callbacks[0xD0001] = ki::as_func(fake_create<kFacets>);
      fake.callbacks[0xD0002] = ki::as_func(fake_detach<kFacets>);
      fake.callbacks[0xD0003] = ki::as_func(fake_destroy);
      fake.callbacks[0xD0004] = ki::as_func(fake_create<kGenerators>);
      fake.callbacks[0xD0005] = ki::as_func(fake_detach<kGenerators>);
    }
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    if (transforms) KiInstallModule(KiEntryTransforms);
    if (with_faceter) KiInstallModule(fake.entry());
    for (kitest::FakeModule *m : others) KiInstallModule(m->entry());
    KiInstallModule(KiEntrySurfaces);
    ASSERT_EQ(KiSystemStart(), 0u);
    KiPrimitiveDeclareProperty("kifacet:facets:286", KI_TYPE_POINTER, 1);
    KiPrimitiveDeclareProperty("kifacet:generators:287", KI_TYPE_POINTER, 1);
    c = bilinear_class();
    seg = segment_class();
  }
  void TearDown() override {
    for (KtPrim *p : prims) {
      // The stored polygons go first, while the primitive that leads to them still exists.
      fake_destroy(p);
      KiPrimitiveDestroy(p);
    }
  }
  KtPrim *surface() {
    KtPrim *p = bilinear_primitive(c);
    prims.push_back(p);
    return p;
  }
  kitest::KernelUp up;
  kitest::FakeModule &fake = kitest::make_fake(13, "kifacet");
  std::vector<kitest::FakeModule *> others;  // further fake modules to install
  bool transforms = false;                   // whether the transforms module runs
  KtSurfaceClass *c = nullptr;
  KtSurfaceCurveClass *seg = nullptr;
  std::vector<KtPrim *> prims;
};

inline KtPrimFace *face_of(KtPrim *p) { return get_property<KtPrimFace *>(p, KI_SURF_PROPERTY_FACE_LOOP); }

// Sets the primitive's discontinuities in u (or v) to a new array.
inline KtStatus set_discs(KtPrim *p, const std::vector<double> &d, bool in_u = true) {
  const KtNat32 count = in_u ? KI_SURF_PROPERTY_NUM_U_DISC : KI_SURF_PROPERTY_NUM_V_DISC;
  const KtNat32 array = in_u ? KI_SURF_PROPERTY_U_DISC : KI_SURF_PROPERTY_V_DISC;
  // The old array is freed here, so it must have come from KiAllocate and nothing else may still
  // use it.
  if (auto *old = get_property<KtDouble *>(p, array)) KiDeallocate(old);
  KtDouble *a = nullptr;
  // An empty list leaves a count of 0 with a null array.
  if (!d.empty()) {
    a = static_cast<KtDouble *>(KiAllocate(KtNat32(d.size() * sizeof(double))));
    std::copy(d.begin(), d.end(), a);
  }
  // The statuses are ORed, so 0 means that both properties were set.
  return set_property<KtNat32>(p, count, KtNat32(d.size())) | set_property<KtDouble *>(p, array, a);
}

inline KtDiscSurface *cell(KtPrimFace *f, KtNat32 i) {
  return reinterpret_cast<KtDiscSurface *>(f->grid[i]->surface);
}

}  // namespace sftest

#endif
