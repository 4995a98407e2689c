// Procedural geometry: primitives whose interface shader generates their geometry
// when they are expanded, placed by the transform the shader's predefined
// arguments describe. A fake shader database and a fake interfaces module stand
// in for the real ones; transforms are the transform module's.

#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "lists_test.h"

namespace {

using liststest::in_order;
using liststest::list_of;
using liststest::ListsTest;
using liststest::triangle;

// The tests hand its address to the module as an opaque shader pointer, and the call-backs below
// cast it back. It works as script and record at once: args and failing decide what the shader
// answers, while entries, resets and destroyed show what was asked of it.
struct FakeShader {
  std::map<std::string, _data> args;
  std::vector<KtNat32> entries;
  std::vector<KtNat32> failing;
  int resets = 0, destroyed = 0;
  std::function<void(FakeShader &)> generate;  // run by entry 3
};

// Only counts and leaves args alone, so arguments a test sets before an expansion are still there
// after the module resets the shader.
KtStatus shader_reset(void *s) {
  ++static_cast<FakeShader *>(s)->resets;
  return 0;
}
// Frees nothing: the shader is a member of the fixture, so its counter can still be read after the
// primitive is gone.
KtStatus shader_destroy(void *s) {
  ++static_cast<FakeShader *>(s)->destroyed;
  return 0;
}
// An argument nobody set is not an error: the status is still 0, and the caller learns of the
// absence from the set flag and the empty value.
KtStatus shader_get_predefined(void *s, const char *name, _data *out, KtBoolean *set) {
  auto &args = static_cast<FakeShader *>(s)->args;
  auto it = args.find(name);
  *out = it == args.end() ? ki::data_none() : it->second;
  *set = it != args.end();
  return 0;
}
// The entry is recorded before the failure check, so a failing entry appears in the record too. A
// failing entry 3 returns before generate runs and leaves no geometry behind.
KtStatus shader_execute(void *s, KtNat32 entry, _data *) {
  auto *shader = static_cast<FakeShader *>(s);
  shader->entries.push_back(entry);
  for (KtNat32 f : shader->failing)
    if (f == entry) return KI_STATUS_FAIL | KI_STATUS_WARNING;
  if (entry == 3 && shader->generate) shader->generate(*shader);
  return 0;
}

// The fake interfaces module's whole state: which shader each primitive holds, without owning it.
// It outlives a single test, so install() empties it; a later primitive at a reused address would
// otherwise seem to have a shader.
std::map<KtPrim *, void *> g_interfaces;
// A null shader takes the primitive's entry away, which the bounds test uses to detach a shader by
// hand.
KtStatus set_interface(KtPrim *p, void *s) {
  if (s) g_interfaces[p] = s;
  else g_interfaces.erase(p);
  return 0;
}
void *get_interface(KtPrim *p) {
  auto it = g_interfaces.find(p);
  return it == g_interfaces.end() ? nullptr : it->second;
}

_data vector(float x, float y, float z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_VECTOR;
  d.value.vector = {x, y, z};
  return d;
}

using Rows = std::array<std::array<double, 4>, 4>;
// Points are rows multiplied from the left, so a translation stands in the fourth row: moving by 5
// along x gives {5, 0, 0, 1} there.
const Rows kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// The matrix of the primitive's transform (the identity without one).
Rows matrix_of(KtPrim *q) {
  Rows out = kIdentity;
  KtTransform t = KiPrimitiveGetTransform(q);
  if (!t) return out;
  KtMatrix m;
  EXPECT_EQ(KiTransformGetMatrix(t, m), 0u);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i][j] = m[i][j];
  return out;
}

void expect_rows(const Rows &got, const Rows &want) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-6) << "row " << i << " column " << j;
}

// The system is started by install(), not by a set-up step, so that a test can first try the calls
// with no fake modules present.
class ProcGeomTest : public ListsTest {
 protected:
  FakeShader shader;
  std::vector<KtPrim *> made;  // generated primitives, released at the end

  // The high part of each call-back key is the module's number in hexadecimal: 155 is 0x9B and 140
  // is 0x8C. A fake's number and its keys have to be changed together.
  void install() {
    g_interfaces.clear();
    kitest::FakeModule &db = kitest::make_fake(155, "kishaddb");
    db.callbacks[0x9B0410] = ki::as_func(shader_reset);
    db.callbacks[0x9B0413] = ki::as_func(shader_destroy);
    db.callbacks[0x9B041A] = ki::as_func(shader_get_predefined);
    db.callbacks[0x9B041D] = ki::as_func(shader_execute);
    kitest::FakeModule &interfaces = kitest::make_fake(140, "kiitface");
    interfaces.callbacks[0x8C0405] = ki::as_func(set_interface);
    interfaces.callbacks[0x8C0406] = ki::as_func(get_interface);
    KiInstallModule(db.entry());
    KiInstallModule(interfaces.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
    KiSystemUpdate();
  }
  // Entry 3 hands out a fresh list of one new triangle each time.
  void generate_triangles(int count = 1) {
    // Captures count by value, because the function runs long after generate_triangles has
    // returned. Every run appends to made, so made.back() is the last triangle of the latest
    // expansion.
    shader.generate = [this, count](FakeShader &s) {
      _pref *l = nullptr;
      for (int k = 0; k < count; ++k) {
        made.push_back(triangle(static_cast<float>(k)));
        l = KiPrimitiveReferenceAppend(l, KiPrimitiveReferenceCreate(made.back()));
      }
      s.args["kigeometry"] = ki::data_ptr(l);
    };
  }
  // Generated triangles are destroyed here because the tests release only the reference lists that
  // name them.
  void TearDown() override {
    for (KtPrim *p : made) KiPrimitiveDestroy(p);
  }
};

TEST_F(ProcGeomTest, AProceduralGeometryPrimitiveHoldsItsShader) {
  EXPECT_EQ(KiPrimitiveCreateProcGeom(nullptr), nullptr);
  // Without an interfaces module nothing can hold the shader.
  EXPECT_EQ(KiPrimitiveCreateProcGeom(&shader), nullptr);
  // A refused creation must leave the shader with the caller, so it may not be destroyed on that
  // path.
  EXPECT_EQ(shader.destroyed, 0);
  install();
  KtPrim *p = KiPrimitiveCreateProcGeom(&shader);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pg_type(p), KI_PRIM_TYPE_PROCEDURAL);
  EXPECT_TRUE(p->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  EXPECT_GE(KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_TEXCOORDS), 0);
  EXPECT_EQ(get_interface(p), &shader);
  EXPECT_EQ(shader.resets, 1);
  KtProceduralClass *c = ks_pg_procedural_class_find(KI_PROC_GEOM_CLASS_NAME);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ks_pg_procedural_class(p, nullptr), c);
  // The shader is reached through the interfaces module and not through the procedural data, which
  // stays null.
  EXPECT_EQ(geomtest::get<void *>(p, KI_PRIM_PROPERTY_PROCDATA), nullptr);
  // Binary reading and writing are not supported; copies carry no data.
  auto read = reinterpret_cast<KtProcReadFunc>(ks_pg_procedural_callback(c, KI_PROC_CB_READ));
  auto write = reinterpret_cast<KtProcWriteFunc>(ks_pg_procedural_callback(c, KI_PROC_CB_WRITE));
  auto create = reinterpret_cast<KtProcCreateFunc>(ks_pg_procedural_callback(c, KI_PROC_CB_CREATE));
  auto copy = reinterpret_cast<KtProcCopyFunc>(ks_pg_procedural_callback(c, KI_PROC_CB_COPY));
  ASSERT_TRUE(read && write && create && copy);
  EXPECT_EQ(read(p, nullptr, nullptr), 0x100u);
  EXPECT_EQ(write(p, nullptr, nullptr), 0x100u);
  EXPECT_EQ(create(nullptr, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(copy(p, nullptr), nullptr);
  // The primitive owns its shader.
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(shader.destroyed, 1);
}

TEST_F(ProcGeomTest, TheShaderArgumentsPlaceTheGeometry) {
  install();
  generate_triangles();
  KtPrim *p = KiPrimitiveCreateProcGeom(&shader);
  ASSERT_NE(p, nullptr);
  // A quarter turn about z, as the transform module makes it.
  Rows quarter = kIdentity;
  {
    KtTransform t = KiTransformCreate();
    const KtDoublePoint origin{0, 0, 0};
    const KtDoubleVector z{0, 0, 1};
    ASSERT_EQ(KiTransformRotateAxis(t, &origin, &z, 90), 0u);
    KtMatrix m;
    KiTransformGetMatrix(t, m);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) quarter[i][j] = m[i][j];
    KiTransformDestroy(t);
  }
  KtTransform local = liststest::translation(5, 0, 0), after = liststest::translation(0, 10, 0);
  // In want, the first row is where the front (local x) ends up and the third where the axis
  // (local z) does, both at unit length: kiaxis (3, 0, 0) gives a third row of (1, 0, 0). When the
  // two are parallel a given axis wins over the front, but a front given alone wins over the
  // default z axis: kifront (0, 0, 2) stays in the first row and the third becomes (0, 1, 0).
  struct Case {
    const char *name;
    std::map<std::string, _data> args;
    Rows want;
    // Whether the placement scales, which is expected to show as the no-local-transform flag. A
    // scaling of 1.000001 does not count, nor does one that a local transform overrides.
    bool scaled;
  } const cases[] = {
      {"nothing given", {}, kIdentity, false},
      {"axis and front both z: the front becomes x", {{"kiaxis", vector(0, 0, 1)}, {"kifront", vector(0, 0, 1)}},
       kIdentity, false},
      {"axis and front both x", {{"kiaxis", vector(3, 0, 0)}, {"kifront", vector(1, 0, 0)}},
       {{{0, -1, 0, 0}, {0, 0, -1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}}, false},
      {"front only", {{"kifront", vector(0, 1, 0)}},
       {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, false},
      {"front along the default axis", {{"kifront", vector(0, 0, 2)}},
       {{{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}}, false},
      {"an axis too short counts as none", {{"kiaxis", vector(0, 0, 1e-6f)}}, kIdentity, false},
      {"scaling by nearly 1 scales nothing", {{"kiscaling", ki::data_float(1.000001f)}}, kIdentity, false},
      {"scaling, then the location", {{"kiscaling", ki::data_float(2)}, {"kilocation", vector(1, 2, 3)}},
       {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}}}, true},
      {"rotation about the axis", {{"kirotation", ki::data_float(90)}}, quarter, false},
      {"a local transform replaces the rest",
       {{"kilocaltransform", ki::data_ptr(local)}, {"kiscaling", ki::data_float(3)}},
       {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 0, 0, 1}}}, false},
      {"the shader's transform comes after", {{"kilocation", vector(1, 0, 0)}, {"kitransform", ki::data_ptr(after)}},
       {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 10, 0, 1}}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole map, so neither the last case's arguments nor its released geometry list
    // carry over.
    shader.args = c.args;
    _pref *r = KiPrimitiveExpand(p, nullptr, 0);
    const std::vector<KtPrim *> q = in_order(r);
    ASSERT_EQ(q.size(), 1u);
    // The triangle is new in each case and has no transform of its own, so its matrix is the
    // placement alone.
    EXPECT_EQ(q[0], made.back());
    expect_rows(matrix_of(q[0]), c.want);
    EXPECT_EQ((q[0]->flags & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM) != 0, c.scaled);
    EXPECT_FALSE(q[0]->flags & KI_PRIM_FLAG_TEMPORARY);
    KiPrimitiveReferenceDestroy(r, 0);
  }
  // The arguments hold these two as bare pointers, so they have to live until the last case has
  // been expanded.
  KiTransformDestroy(local);
  KiTransformDestroy(after);
  KiPrimitiveDestroy(p);
}

TEST_F(ProcGeomTest, GeneratedPrimitivesAreUpdatedForTheExpansion) {
  install();
  KtPrim *p = KiPrimitiveCreateProcGeom(&shader);
  ASSERT_NE(p, nullptr);
  // Two primitives and an empty entry; the second has a transform of its own.
  KtPrim *a = triangle(0), *b = triangle(1);
  made = {a, b};
  KtTransform own = liststest::translation(1, 0, 0);
  // The local handle is given up right after this call, yet b is still expected to be moved by 1
  // along x after the expansion.
  ASSERT_EQ(KiPrimitiveSetTransform(b, own), 0u);
  KiTransformDestroy(own);
  shader.generate = [&](FakeShader &s) { s.args["kigeometry"] = ki::data_ptr(list_of({a, nullptr, b})); };
  shader.args = {{"kilocation", vector(0, 5, 0)}, {"kitempgeometry", ki::data_bool(1)}};
  _pref *r = KiPrimitiveExpand(p, nullptr, 0);
  EXPECT_EQ(in_order(r), (std::vector<KtPrim *>{a, b}));
  // Reset, then the preparing entry and the generating one.
  EXPECT_EQ(shader.entries, (std::vector<KtNat32>{4, 3}));
  // One reset comes from creating the primitive and one from expanding it.
  EXPECT_EQ(shader.resets, 2);
  for (KtPrim *q : {a, b}) {
    EXPECT_TRUE(q->flags & KI_PRIM_FLAG_TEMPORARY);
    EXPECT_NE(KiPrimitiveGetTag(q), 0u);
  }
  expect_rows(matrix_of(a), {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 5, 0, 1}}});
  // Its own transform first, then the placement.
  expect_rows(matrix_of(b), {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 5, 0, 1}}});
  KiPrimitiveReferenceDestroy(r, 0);
  // Takes the mark off by hand, since a goes into further lists below and the fixture destroys
  // both at the end.
  for (KtPrim *q : {a, b}) q->flags &= ~KI_PRIM_FLAG_TEMPORARY;

  // Failing entries, or no geometry, give nothing.
  struct Case {
    const char *name;
    std::vector<KtNat32> failing;
    bool geometry;
  } const cases[] = {{"entry 4 fails", {4}, true}, {"entry 3 fails", {3}, true}, {"no geometry", {}, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    shader.failing = c.failing;
    // The argument still points at the list released above, or at one from an earlier case. Left
    // in place, the "no geometry" case would hand out that dead list.
    shader.args.erase("kigeometry");
    if (c.geometry) shader.generate = [&](FakeShader &s) { s.args["kigeometry"] = ki::data_ptr(list_of({a})); };
    else shader.generate = nullptr;
    EXPECT_EQ(KiPrimitiveExpand(p, nullptr, 0), nullptr);
    // A list is there only if generate ran. The expansion answered null, so the test has to
    // release it itself.
    if (shader.args.count("kigeometry"))
      KiPrimitiveReferenceDestroy(static_cast<_pref *>(shader.args["kigeometry"].value.ptr), 0);
  }
  KiPrimitiveDestroy(p);
}

TEST_F(ProcGeomTest, TheBoundsArePlacedLikeTheGeometry) {
  install();
  KtPrim *p = KiPrimitiveCreateProcGeom(&shader);
  ASSERT_NE(p, nullptr);
  _data box = ki::data_none();
  box.type = KI_TYPE_BOUNDS;
  const KtFloat local[6] = {0, 1, 0, 1, 0, 1};
  std::memcpy(box.value.floats, local, sizeof local);
  shader.args = {{"kigeometrybounds", box}, {"kilocation", vector(10, 0, 0)}};
  KtFloat b[6];
  ASSERT_EQ(KiPrimitiveGetBounds(p, b), 0u);
  EXPECT_EQ(std::vector<KtFloat>(b, b + 6), (std::vector<KtFloat>{10, 11, 0, 1, 0, 1}));
  // Asking for bounds runs entry 18 alone; the geometry is not generated for it.
  EXPECT_EQ(shader.entries, std::vector<KtNat32>{18});

  // Called directly so that the shader is asked each time and the status can be seen, whether or
  // not the primitive's bounds already stand.
  auto bounds = reinterpret_cast<KtStatus (*)(KtPrim *, void *)>(
      ks_pg_procedural_callback(ks_pg_procedural_class(p, nullptr), KI_PROC_CB_BOUNDS));
  ASSERT_NE(bounds, nullptr);
  shader.failing = {18};
  EXPECT_TRUE(KI_FAILED(bounds(p, nullptr)));
  shader.failing.clear();
  // Without bounds given the primitive's stay.
  shader.args.erase("kigeometrybounds");
  EXPECT_EQ(bounds(p, nullptr), 0u);
  // The x minimum is still 0 + 10 from the first request. The location is still set, but it is not
  // applied again, which would give 20.
  EXPECT_EQ(geomtest::get<KtFloat>(p, KI_PRIM_PROPERTY_BOUNDS), 10.0f);
  // A primitive without an interface shader has no bounds to give.
  set_interface(p, nullptr);
  EXPECT_EQ(bounds(p, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiPrimitiveExpand(p, nullptr, 0), nullptr);
  KiPrimitiveDestroy(p);
  // The shader was detached before the primitive was destroyed, so it is no longer the primitive's
  // to destroy.
  EXPECT_EQ(shader.destroyed, 0);
}

TEST_F(ProcGeomTest, TheRenderListHoldsInstancesOfTheGeneratedGeometry) {
  install();
  generate_triangles(2);
  KtPrim *p = KiPrimitiveCreateProcGeom(&shader);
  ASSERT_NE(p, nullptr);
  shader.args = {{"kilocation", vector(0, 0, 3)}};
  _pref *input = list_of({p});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  const std::vector<KtPrim *> r = in_order(KiRenderPrimitiveListGet());
  ASSERT_EQ(r.size(), 2u);
  for (size_t k = 0; k < r.size(); ++k) {
    EXPECT_EQ(pg_type(r[k]), KI_PRIM_TYPE_INSTANCE);
    EXPECT_TRUE(r[k]->flags & KI_PRIM_FLAG_FLATTENED);
    // Flattened instances are numbered in list order from 2000000000: the two here get 2000000000
    // and 2000000001.
    EXPECT_EQ(KiPrimitiveGetTag(r[k]), 2000000000u + k);
    const std::vector<KtPrim *> members = in_order(geomtest::get<_pref *>(r[k], KI_PRIM_PROPERTY_PREFS));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0], made[k]);
    // The placement is on the triangle inside the instance, so it is read from the member.
    expect_rows(matrix_of(members[0]), {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 3, 1}}});
  }
  // Taken down from the outside in: the render list, then the module's hold on the input list,
  // then that list's references, and last the primitive they name.
  EXPECT_EQ(KiRenderPrimitiveListRelease(), 0u);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 0);
  KiPrimitiveDestroy(p);
}

}  // namespace
