// Primitives on real object streams: a mesh comes back with the same points,
// rings, edges and flags; a write contents drops what it lacks; covert pairs and
// empty lists; the calls' refusals; and streams cut short or changed fail cleanly,
// giving back what they made.

#include <array>
#include <map>
#include <memory>
#include <unordered_set>

#include "kigeom.h"
#include "kiiomgr.h"
#include "kixform.h"
#include "lo_test.h"
#include "pg_internal.h"

namespace {

using namespace lotest;
using F3 = std::array<KtFloat, 3>;

// Always combined with KI_DATA_OBJECT_REFERENCE in the stream calls here, which is why they take
// the address of a KtPrim pointer and not the primitive itself.
constexpr KtNat32 kPrimType = 0x20001u;
constexpr KtNat32 kCtlWriteContents = 0x2000Cu;
constexpr KtNat32 kMeshType = 3;

// The modules must be installed before KiSystemStart. The start status is kept in a member because
// ASSERT macros cannot be used in a constructor, so each test or fixture has to check it first.
// With manager false the I/O manager is left out, which is how PrimStreamsAlone gets a kernel
// without the object write service.
struct Scene : kitest::KernelUp {
  explicit Scene(bool manager = true) {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryObject);
    if (manager) KiInstallModule(KiEntryIOManager);
    start_status = KiSystemStart();
    KiSystemUpdate();
  }
  KtStatus start_status = 0;
};

// Returns void because ASSERT_EQ leaves the function with a plain return. A failure here does not
// return from the calling SetUp, but googletest still skips the test body after a fatal failure in
// SetUp.
void use_memory_streams() {
  KiCallBackSet(KI_CB_OBJECT_STREAM_WRITE, ki::as_func(memory_write));
  KiCallBackSet(KI_CB_OBJECT_STREAM_READ, ki::as_func(memory_read));
  _data streams = ki::data_nat32(KI_OBJECT_MODE_STREAMS);
  streams.type = KI_TYPE_ENUM;
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_MODE, &streams), 0u);
}

// The scene is a member, so it is constructed before SetUp and destroyed after TearDown. The
// kernel is therefore still up when TearDown sets its control.
struct PrimStreams : ::testing::Test {
  Scene scene;
  void SetUp() override {
    ASSERT_EQ(scene.start_status, 0u);
    use_memory_streams();
  }
  // A failed ASSERT can leave a test between setting the write contents and clearing them, so they
  // are cleared here as well.
  void TearDown() override { set_write_contents(nullptr); }
  static void set_write_contents(KtContents *c) {
    _data v = ki::data_ptr(c);
    KiControlSet(kCtlWriteContents, &v);
  }
};

// Wraps the address of the value, not the value, so the argument must outlive the call that uses
// the result. For a pointer property T is itself a pointer: ref(first) with a KtVert * passes a
// KtVert **. Where the argument is an element of a vector, the result must be used before the
// vector grows and moves its storage.
template <typename T> _data ref(const T &value) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINTER;
  d.value.ptr = const_cast<T *>(&value);
  return d;
}
// T must have the size of the stored property, since that many bytes are copied. The status is not
// looked at: if no value pointer comes back the result is a zeroed T, so a property that is absent
// and one that is zero or null look the same to the caller.
template <typename T> T prim_get(KtPrim *p, KtNat32 code) {
  _data v = ki::data_none();
  KiPrimitiveGetProperty(p, code, &v);
  T out{};
  if (v.value.ptr) std::memcpy(&out, v.value.ptr, sizeof out);
  return out;
}
// One getter for vertices, polygons and edges: kind_index picks the layout from the primitive's
// contents, so it must match the kind of entity e points to. As in prim_get, no value pointer
// gives a zeroed T.
template <typename T> T entity_get(KtPrim *p, KtNat32 kind_index, void *e, KtNat32 code) {
  _data v = ki::data_none();
  ks_pg_get_entity_property(p->contents->layout[kind_index], p, e, code, &v);
  T out{};
  if (v.value.ptr) std::memcpy(&out, v.value.ptr, sizeof out);
  return out;
}
// A failed ASSERT returns from this helper only; the caller carries on with the property unset and
// the test marked as failed.
template <typename T> void vert_set(KtPrim *p, KtVert *v, KtNat32 code, const T &value) {
  _data d = ref(value);
  ASSERT_EQ(KiVertexSetProperty(p, v, code, &d), 0u);
}

// Collects entities from the list's head along their next pointers. Both a closed ring and a list
// ended by null are accepted: with eight vertices in a ring the eighth names the head and the walk
// stops with eight entries, and a lone entity naming itself gives one.
template <typename T> std::vector<T *> ring(KtPrim *p, KtNat32 list, KtNat32 kind_index, KtNat32 next) {
  std::vector<T *> out;
  T *head = prim_get<T *>(p, list);
  // The limit of 1000 ends the walk on damaged links, such as a cycle that does not pass through
  // the head again.
  for (T *e = head; e && out.size() < 1000; e = entity_get<T *>(p, kind_index, e, next)) {
    out.push_back(e);
    if (entity_get<T *>(p, kind_index, e, next) == head) break;
  }
  return out;
}
std::vector<KtVert *> verts(KtPrim *p) { return ring<KtVert>(p, KI_PRIM_PROPERTY_VERTS, pg::kVert, KI_VERT_PROPERTY_NEXT); }
std::vector<KtPolygon *> polys(KtPrim *p) { return ring<KtPolygon>(p, KI_PRIM_PROPERTY_POLYS, pg::kPoly, KI_POLY_PROPERTY_NEXT); }
std::vector<KtEdge *> edges(KtPrim *p) { return ring<KtEdge>(p, KI_PRIM_PROPERTY_EDGES, pg::kEdge, KI_EDGE_PROPERTY_NEXT); }

// The corners of a polygon as indexes into the primitive's vertex ring.
std::vector<size_t> corners(KtPrim *p, KtPolygon *f) {
  const auto vs = verts(p);
  // Positions in the ring take the place of addresses, so that polygons of two different meshes
  // can be compared corner by corner.
  std::map<void *, size_t> at;
  for (size_t i = 0; i < vs.size(); ++i) at[vs[i]] = i;
  std::vector<size_t> out;
  auto *first = entity_get<KtGenericReference>(p, pg::kPoly, f, KI_POLY_PROPERTY_VREFS);
  // Takes closed corner rings and null-ended lists alike, as the mesh test uses both. A corner
  // whose vertex is not in the ring becomes 999, an index that the eight-vertex meshes of these
  // tests cannot produce. The limit of 100 stops a walk that does not come back to its first node.
  for (KtGenericReference n = first; n && out.size() < 100; n = n->next == first ? nullptr : n->next)
    out.push_back(at.count(n->datum) ? at[n->datum] : 999);
  return out;
}

// The codes are added to the mesh type's default contents, so a caller lists just what its test
// needs beyond them.
KtContents *mesh_contents(std::vector<KtNat32> codes) {
  return KiContentsUnion(KiPrimTypeGetDefaultContents(kMeshType), static_cast<KtNat32>(codes.size()), codes.data());
}

// KI_PRIM_PROPERTY_EDGES is the code cube() looks for before it makes edges. The edge flags,
// polygons, corner nodes and next links are what the mesh test reads back to compare them.
const std::vector<KtNat32> kWithEdges = {KI_VERT_PROPERTY_NORMAL,   KI_VERT_PROPERTY_TEXCOORDS, KI_POLY_PROPERTY_FLAGS,
                                         KI_POLY_PROPERTY_EDGES,    KI_EDGE_PROPERTY_EDGES,     KI_EDGE_PROPERTY_POLYS,
                                         KI_EDGE_PROPERTY_VREFS,    KI_EDGE_PROPERTY_FLAGS,     KI_EDGE_PROPERTY_NEXT,
                                         KI_PRIM_PROPERTY_EDGES,    KI_VERT_PROPERTY_NEXT};

// A unit cube with normals and texture coordinates (and edges when the contents hold them).
KtPrim *cube(KtContents *c) {
  // With normals from the start: setting a property the contents lack would move
  // the vertices made so far.
  const KtNat32 normal = KI_VERT_PROPERTY_NORMAL;
  // From here on c is the contents the primitive is created with, so the lookups of texture
  // coordinates and edges further down agree with p->contents.
  c = KiContentsUnion(c, 1, &normal);
  KtPrim *p = KiPrimitiveCreate(c, kMeshType);
  std::vector<KtVert *> v;
  for (int i = 0; i < 8; ++i) {
    KtVert *n = KiVertexCreate(p);
    // Bits 0, 1 and 2 of i are x, y and z. Vertex 5 (binary 101) is at (1, 0, 1), with normal
    // (0.5, -0.5, 0.5) and texture coordinates (1.25, 0.375). The normals point out from the
    // centre and are not of unit length. All these numbers are exact in a float, so the tests can
    // compare them for equality.
    const F3 w{KtFloat(i & 1), KtFloat((i >> 1) & 1), KtFloat((i >> 2) & 1)};
    const F3 nrm{w[0] - 0.5f, w[1] - 0.5f, w[2] - 0.5f};
    const std::array<KtFloat, 2> uv{0.25f * KtFloat(i), 1.0f - 0.125f * KtFloat(i)};
    vert_set(p, n, KI_VERT_PROPERTY_WORLD, w);
    vert_set(p, n, KI_VERT_PROPERTY_NORMAL, nrm);
    // v holds plain vertex pointers, which would go stale if adding a property moved the vertices;
    // the coordinates are therefore set just where the contents already have room for them.
    if (KiContentsFindOffset(c, KI_VERT_PROPERTY_TEXCOORDS) >= 0) vert_set(p, n, KI_VERT_PROPERTY_TEXCOORDS, uv);
    // The previous vertex is linked to the new one and the new one back to the first, so the ring
    // is closed after every step; the first vertex starts out naming itself.
    if (!v.empty()) vert_set(p, v.back(), KI_VERT_PROPERTY_NEXT, n);
    v.push_back(n);
    vert_set(p, n, KI_VERT_PROPERTY_NEXT, v.front());
  }
  KtVert *first = v.front();
  _data d = ref(first);
  EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_VERTS, &d), 0u);
  std::vector<KtPolygon *> f;
  // Each row lists the corners of one face, counterclockwise seen from outside. The first, {0, 2,
  // 3, 1}, has z = 0 and a normal along -z. Neighbouring faces run along their common edge in
  // opposite directions, and 24 polygon sides make the 12 edges the tests count.
  for (const auto &q : std::vector<std::vector<size_t>>{
           {0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}}) {
    KtPolygon *poly = KiPolygonCreate(p);
    KtVertexReference *r = nullptr;
    for (size_t i : q) r = KiVertexReferenceAppend(r, KiVertexReferenceCreate(v[i]));
    // r is the result of the last append; the polygon is given the node after it as the head of
    // its corners, so that corners() starts at the first index of the row.
    KtVertexReference *head = r->next;
    _data rv = ref(head);
    EXPECT_EQ(KiPolygonSetProperty(p, poly, KI_POLY_PROPERTY_VREFS, &rv), 0u);
    if (!f.empty()) {
      _data nv = ref(poly);
      KiPolygonSetProperty(p, f.back(), KI_POLY_PROPERTY_NEXT, &nv);
    }
    f.push_back(poly);
    _data hv = ref(f.front());
    KiPolygonSetProperty(p, poly, KI_POLY_PROPERTY_NEXT, &hv);
  }
  _data pv = ref(f.front());
  EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_POLYS, &pv), 0u);
  // Has to wait until vertex positions and corner rings are in place, because the planes are
  // worked out from them.
  KiPolygonResetProperty(p, nullptr, KI_POLY_PROPERTY_PLANE);
  // Edges come last, as they are derived from the finished polygons. Of the returned status just
  // bit 2 is checked, so other bits do not fail the helper.
  if (KiContentsFindOffset(c, KI_PRIM_PROPERTY_EDGES) >= 0) {
    EXPECT_EQ(KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES) & 2u, 0u);
  }
  return p;
}

// The primitives written one after another by reference on a memory stream, and
// what reads back.
std::vector<KtPrim *> round_trip(const std::vector<KtPrim *> &prims) {
  Writer w;
  for (KtPrim *p : prims) EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | kPrimType, &p, w.s), 0u);
  // done() closes the writing and gives the bytes; the reads below must then follow the order and
  // number of the writes.
  Reader r(w.done());
  std::vector<KtPrim *> back;
  for (size_t i = 0; i < prims.size(); ++i) {
    // The helper returns a value, so it can use EXPECT but not ASSERT. A read that fails leaves a
    // null in its place, which keeps later results at their index; callers check for null before
    // they use one.
    KtPrim *q = nullptr;
    EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | kPrimType, &q, r.s), 0u);
    back.push_back(q);
  }
  return back;
}

// Primitives through the object I/O manager's calls on one handle stream.
std::vector<KtPrim *> through_handle(const std::vector<KtPrim *> &prims) {
  Handle h;
  EXPECT_EQ(KiObjectOpen(&h, KI_OBJECT_OPEN_WRITE), 0u);
  for (KtPrim *p : prims) EXPECT_EQ(KiPrimitiveWrite(p, &h), 0u);
  // The same handle is reopened for reading, so it must be closed after writing first.
  // KiPrimitiveRead gives no status, so a failure shows up just as a null entry in the result.
  EXPECT_EQ(KiObjectClose(&h), 0u);
  EXPECT_EQ(KiObjectOpen(&h, KI_OBJECT_OPEN_READ), 0u);
  std::vector<KtPrim *> back;
  for (size_t i = 0; i < prims.size(); ++i) back.push_back(KiPrimitiveRead(&h));
  EXPECT_EQ(KiObjectClose(&h), 0u);
  return back;
}

// Overload for a stream that holds one primitive. References between primitives need the vector
// form, where all of them share one stream.
KtPrim *through_handle(KtPrim *p) {
  Handle h;
  EXPECT_EQ(KiObjectOpen(&h, KI_OBJECT_OPEN_WRITE), 0u);
  EXPECT_EQ(KiPrimitiveWrite(p, &h), 0u);
  EXPECT_EQ(KiObjectClose(&h), 0u);
  EXPECT_EQ(KiObjectOpen(&h, KI_OBJECT_OPEN_READ), 0u);
  KtPrim *q = KiPrimitiveRead(&h);
  EXPECT_EQ(KiObjectClose(&h), 0u);
  return q;
}

// The size check must be an ASSERT, since the loop indexes vb by the size of va. Floats are
// compared for equality because a stream is expected to keep them bit for bit. Pass false for
// texcoords where either mesh has none.
void expect_same_vertices(KtPrim *a, KtPrim *b, bool texcoords) {
  const auto va = verts(a), vb = verts(b);
  ASSERT_EQ(va.size(), vb.size());
  for (size_t i = 0; i < va.size(); ++i) {
    EXPECT_EQ((entity_get<F3>(a, pg::kVert, va[i], KI_VERT_PROPERTY_WORLD)), (entity_get<F3>(b, pg::kVert, vb[i], KI_VERT_PROPERTY_WORLD))) << i;
    EXPECT_EQ((entity_get<F3>(a, pg::kVert, va[i], KI_VERT_PROPERTY_NORMAL)), (entity_get<F3>(b, pg::kVert, vb[i], KI_VERT_PROPERTY_NORMAL))) << i;
    if (texcoords) {
      // The extra parentheses keep the comma in the template argument list from splitting the
      // macro's arguments.
      EXPECT_EQ((entity_get<std::array<KtFloat, 2>>(a, pg::kVert, va[i], KI_VERT_PROPERTY_TEXCOORDS)),
                (entity_get<std::array<KtFloat, 2>>(b, pg::kVert, vb[i], KI_VERT_PROPERTY_TEXCOORDS))) << i;
    }
  }
}

TEST_F(PrimStreams, AMeshComesBackWithItsPointsRingsEdgesAndFlags) {
  for (bool with_edges : {false, true}) {
    SCOPED_TRACE(with_edges ? "with edges (node-shaped corner rings)" : "without edges (corner lists)");
    std::vector<KtNat32> codes = with_edges ? kWithEdges : std::vector<KtNat32>{KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS, KI_VERT_PROPERTY_NEXT};
    KtPrim *p = cube(mesh_contents(codes));
    ASSERT_NE(p, nullptr);
    // The two passes also take different routes: the mesh with edges goes over a plain memory
    // stream, the one without through the I/O manager's handle.
    KtPrim *q = with_edges ? round_trip({p}).at(0) : through_handle(p);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->flags, p->flags);
    EXPECT_EQ(KiContentsFindOffset(q->contents, KI_VERT_PROPERTY_TEXCOORDS) >= 0, true);
    expect_same_vertices(p, q, true);
    const auto fp = polys(p), fq = polys(q);
    ASSERT_EQ(fq.size(), 6u);
    for (size_t i = 0; i < fp.size(); ++i) {
      EXPECT_EQ(corners(q, fq[i]), corners(p, fp[i])) << i;
      EXPECT_EQ((entity_get<std::array<KtFloat, 4>>(q, pg::kPoly, fq[i], KI_POLY_PROPERTY_PLANE)),
                (entity_get<std::array<KtFloat, 4>>(p, pg::kPoly, fp[i], KI_POLY_PROPERTY_PLANE))) << i;
      // The back pointer must name the copy; a value carried over from the written mesh would be
      // p.
      EXPECT_EQ(entity_get<KtPrim *>(q, pg::kPoly, fq[i], KI_POLY_PROPERTY_PRIM), q);
    }
    EXPECT_EQ(edges(q).size(), edges(p).size());
    if (with_edges) {
      ASSERT_EQ(edges(q).size(), 12u);
      const auto ep = edges(p), eq = edges(q);
      for (size_t i = 0; i < ep.size(); ++i) {
        EXPECT_EQ(entity_get<KtNat32>(q, pg::kEdge, eq[i], KI_EDGE_PROPERTY_FLAGS), entity_get<KtNat32>(p, pg::kEdge, ep[i], KI_EDGE_PROPERTY_FLAGS));
        // The edge's corner node lies in the ring of one of its polygons.
        auto *node = entity_get<KtGenericReference>(q, pg::kEdge, eq[i], KI_EDGE_PROPERTY_VREFS);
        const auto sides = entity_get<std::array<KtPolygon *, 2>>(q, pg::kEdge, eq[i], KI_EDGE_PROPERTY_POLYS);
        bool found = false;
        // The edge's node is compared by address with the nodes of both side polygons, so an equal
        // node made separately would not pass. A null side is skipped.
        for (KtPolygon *f : sides) {
          if (!f) continue;
          auto *first = entity_get<KtGenericReference>(q, pg::kPoly, f, KI_POLY_PROPERTY_VREFS);
          for (KtGenericReference n = first; n; n = n->next == first ? nullptr : n->next) found |= n == node;
        }
        EXPECT_TRUE(found) << i;
      }
    }
    KiPrimitiveDestroy(q);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(PrimStreams, AWriteContentsDropsWhatItLacksAndTheFlagsThatGoWithIt) {
  // The primitive holds a retained expansion (none made): the write contents drops it.
  std::vector<KtNat32> codes = kWithEdges;
  codes.push_back(KI_PRIM_PROPERTY_RETAINED);
  KtPrim *p = cube(mesh_contents(codes));
  ASSERT_GE(KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_RETAINED), 0);
  // Set by hand, as no expansion was made that would set it; without it there would be no retained
  // flag for the write to drop.
  p->flags |= KI_PRIM_FLAG_RETAINED;
  ASSERT_NE(p->flags & KI_PRIM_FLAG_EDGES, 0u);
  set_write_contents(mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_NEXT}));
  KtPrim *q = round_trip({p}).at(0);
  set_write_contents(nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_LT(KiContentsFindOffset(q->contents, KI_VERT_PROPERTY_TEXCOORDS), 0);
  EXPECT_EQ(q->flags & (KI_PRIM_FLAG_EDGES | KI_PRIM_FLAG_RETAINED), 0u);
  // Apart from the two dropped flags, every bit must come through unchanged.
  EXPECT_EQ(q->flags & ~(KI_PRIM_FLAG_EDGES | KI_PRIM_FLAG_RETAINED), p->flags & ~(KI_PRIM_FLAG_EDGES | KI_PRIM_FLAG_RETAINED));
  EXPECT_EQ(edges(q).size(), 0u);
  expect_same_vertices(p, q, false);
  EXPECT_EQ(polys(q).size(), 6u);
  KiPrimitiveDestroy(q);
  KiPrimitiveDestroy(p);
}

TEST_F(PrimStreams, NoPolygonsReadBackNullAndCovertPairsComeBackWhereSet) {
  KtContents *c = mesh_contents({KI_VERT_PROPERTY_COVERT, KI_VERT_PROPERTY_NEXT});
  KtPrim *p = KiPrimitiveCreate(c, kMeshType);
  std::vector<KtVert *> v;
  for (int i = 0; i < 3; ++i) {
    KtVert *n = KiVertexCreate(p);
    vert_set(p, n, KI_VERT_PROPERTY_WORLD, F3{KtFloat(i), 0, 0});
    if (!v.empty()) vert_set(p, v.back(), KI_VERT_PROPERTY_NEXT, n);
    v.push_back(n);
    vert_set(p, n, KI_VERT_PROPERTY_NEXT, v.front());
  }
  _data d = ref(v.front());
  ASSERT_EQ(KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_VERTS, &d), 0u);
  // The link has to be rebuilt by position among the new vertices: w[1] must name w[2] of the
  // copy, while w[0] and w[2] must name themselves and not the vertices of p.
  vert_set(p, v[1], KI_VERT_PROPERTY_COVERT, v[2]);  // v[0] and v[2] keep themselves
  KtPrim *q = round_trip({p}).at(0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(prim_get<KtPolygon *>(q, KI_PRIM_PROPERTY_POLYS), nullptr);
  const auto w = verts(q);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(entity_get<KtVert *>(q, pg::kVert, w[0], KI_VERT_PROPERTY_COVERT), w[0]);
  EXPECT_EQ(entity_get<KtVert *>(q, pg::kVert, w[1], KI_VERT_PROPERTY_COVERT), w[2]);
  EXPECT_EQ(entity_get<KtVert *>(q, pg::kVert, w[2], KI_VERT_PROPERTY_COVERT), w[2]);
  KiPrimitiveDestroy(q);
  KiPrimitiveDestroy(p);
}

TEST_F(PrimStreams, TheCallsRefuseNullArguments) {
  Handle h;
  KtPrim *p = cube(mesh_contents({KI_VERT_PROPERTY_NEXT}));
  // The handle has not been opened at this point; status 18 stands for the null argument,
  // whichever of the two it is.
  EXPECT_EQ(KiPrimitiveWrite(nullptr, &h), 18u);
  EXPECT_EQ(KiPrimitiveWrite(p, nullptr), 18u);
  EXPECT_EQ(KiPrimitiveRead(nullptr), nullptr);
  KiPrimitiveDestroy(p);
}

// A plain TEST, because the PrimStreams fixture installs the I/O manager this case has to do
// without. The null primitive still gives 18 and not 2, so the argument check comes before the
// missing service is noticed.
TEST(PrimStreamsAlone, WithoutTheObjectWriteServiceAWriteGivesTwo) {
  Scene scene(false);
  ASSERT_EQ(scene.start_status, 0u);
  KtPrim *p = KiPrimitiveCreate(nullptr, kMeshType);
  int stream = 0;
  EXPECT_EQ(KiPrimitiveWrite(p, &stream), 2u);
  EXPECT_EQ(KiPrimitiveWrite(nullptr, &stream), 18u);
  KiPrimitiveDestroy(p);
}

// The bytes of a mesh written by reference on a memory stream.
Bytes written(KtPrim *p) {
  Writer w;
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | kPrimType, &p, w.s), 0u);
  return w.done();
}

TEST_F(PrimStreams, AStreamCutShortOrChangedFailsAndGivesBackWhatItMade) {
  KtPrim *p = cube(mesh_contents(kWithEdges));
  const Bytes b = written(p);
  ASSERT_GT(b.size(), 200u);
  // Every cut, and a flipped byte at many places: nothing is handed out on failure
  // and nothing it made is left behind (the sanitizers watch).
  for (size_t cut = preamble_size(b); cut < b.size(); cut += 7) {
    Bytes part(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(cut));
    Reader r(part);
    KtPrim *q = nullptr;
    EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | kPrimType, &q, r.s))) << cut;
    EXPECT_EQ(q, nullptr) << cut;
  }
  for (size_t at = preamble_size(b); at < b.size(); at += 5) {
    Bytes changed = b;
    // The exclusive or flips four bits, so the byte is sure to differ. Some changes can still give
    // a readable mesh, with another coordinate for instance; success is allowed, and such a mesh
    // is destroyed below.
    changed[at] ^= 0x5A;
    Reader r(changed);
    KtPrim *q = nullptr;
    const KtStatus st = KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | kPrimType, &q, r.s);
    if (KI_FAILED(st)) {
      EXPECT_EQ(q, nullptr) << at;
    }
    if (q) KiPrimitiveDestroy(q);
  }
  KiPrimitiveDestroy(p);
}

}  // namespace

namespace {

// Two meshes in one stream: on their own, sharing a transform, and the first
// naming the second as its `next`.
TEST_F(PrimStreams, TwoPrimitivesInOneStreamBothComeBack) {
  enum Shape { kApart, kSharedTransform, kChained };
  for (Shape shape : {kApart, kSharedTransform, kChained}) {
    SCOPED_TRACE(shape);
    std::vector<KtNat32> codes = kWithEdges;
    codes.push_back(KI_PROP_XFORM_TRANSFORM);
    KtPrim *a = cube(mesh_contents(codes));
    // The second mesh has neither texture coordinates nor edges, unlike the first, so the two
    // cannot be mistaken for each other when read back.
    KtPrim *b = cube(mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_NEXT, KI_PROP_XFORM_TRANSFORM}));
    KtTransform t = KiTransformCreate();
    if (shape == kSharedTransform) {
      ASSERT_EQ(KiPrimitiveSetTransform(a, t), 0u);
      ASSERT_EQ(KiPrimitiveSetTransform(b, t), 0u);
    }
    if (shape == kChained) {
      _data d = ref(b);
      // The first mesh now reaches the second before it is written in its own right. Read back,
      // the link and the second result must be one primitive, not two copies.
      ASSERT_EQ(KiPrimitiveSetProperty(a, KI_PRIM_PROPERTY_NEXT, &d), 0u);
    }
    // Both routes write the same a and b, so the second pass also depends on the first write
    // having left them unchanged.
    for (bool handle : {false, true}) {
    SCOPED_TRACE(handle ? "through a handle" : "on a memory stream");
    const auto back = handle ? through_handle({a, b}) : round_trip({a, b});
    ASSERT_NE(back.at(0), nullptr);
    ASSERT_NE(back.at(1), nullptr);
    EXPECT_EQ(polys(back[0]).size(), 6u);
    EXPECT_EQ(edges(back[0]).size(), 12u);
    EXPECT_EQ(polys(back[1]).size(), 6u);
    expect_same_vertices(a, back[0], true);
    expect_same_vertices(b, back[1], false);
    if (shape == kSharedTransform) {
      EXPECT_NE(KiPrimitiveGetTransform(back[0]), nullptr);
      EXPECT_EQ(KiPrimitiveGetTransform(back[0]), KiPrimitiveGetTransform(back[1]));
    }
    if (shape == kChained) {
      EXPECT_EQ(prim_get<KtPrim *>(back[0], KI_PRIM_PROPERTY_NEXT), back[1]);
      _data none = ki::data_ptr(nullptr);
      // The link is cut before destruction because back[1] is destroyed on its own right after; a
      // and b get the same treatment below.
      KiPrimitiveSetProperty(back[0], KI_PRIM_PROPERTY_NEXT, &none);
    }
    for (KtPrim *p : {back[0], back[1]}) KiPrimitiveDestroy(p);
    }
    _data none = ki::data_ptr(nullptr);
    KiPrimitiveSetProperty(a, KI_PRIM_PROPERTY_NEXT, &none);
    for (KtPrim *p : {a, b}) KiPrimitiveDestroy(p);
    KiTransformDestroy(t);
  }
}

}  // namespace

namespace {

// A group's members in order (its list names the last node).
std::vector<KtPrim *> members_of(KtPrim *group) {
  std::vector<KtPrim *> out;
  auto *last = prim_get<_pref *>(group, KI_PRIM_PROPERTY_PREFS);
  // Starts behind the last node, which is the first member, and stops once the last has been
  // added. A group of one has a node that names itself and gives one member.
  for (_pref *n = last ? last->next : nullptr; n && out.size() < 100; n = n == last ? nullptr : n->next)
    out.push_back(static_cast<KtPrim *>(n->datum));
  return out;
}

TEST_F(PrimStreams, AGroupComesBackWithItsMembersInOrder) {
  KtPrim *a = cube(mesh_contents(kWithEdges));
  KtPrim *b = cube(mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_NEXT}));
  _pref *list = KiPrimitiveReferenceCreate(a);
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(b));
  KtPrim *g = KiPrimitiveCreateGroup(list);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(members_of(g).size(), 2u);
  for (bool handle : {false, true}) {
    SCOPED_TRACE(handle ? "through a handle" : "on a memory stream");
    KtPrim *q = handle ? through_handle(g) : round_trip({g}).at(0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(pg_type(q), KI_PRIM_TYPE_GROUP);
    const auto m = members_of(q);
    ASSERT_EQ(m.size(), 2u);
    // The edge counts, 12 and 0, tell the members apart and so check their order too.
    EXPECT_EQ(edges(m[0]).size(), 12u);
    EXPECT_EQ(edges(m[1]).size(), 0u);
    expect_same_vertices(a, m[0], true);
    expect_same_vertices(b, m[1], false);
    KiPrimitiveDestroy(q);
  }
  KiPrimitiveDestroy(g);
}

}  // namespace

namespace {

// The vertices of a mesh, by address.
std::unordered_set<void *> vertex_blocks(KtPrim *p) {
  std::unordered_set<void *> out;
  for (KtVert *v : verts(p)) out.insert(v);
  return out;
}

// A mesh written, destroyed and followed in the same stream by a mesh on the
// blocks it gave back: the second is its own, not references to the first, on
// the stream that uses the types' tables and on one with a table of its own.
TEST_F(PrimStreams, AMeshOnTheBlocksOfOneWrittenAndDestroyedBeforeComesBackItself) {
  for (bool first_stream : {true, false}) {
    SCOPED_TRACE(first_stream ? "the first stream" : "a stream opened beside another");
    // The second pass keeps this writer open while w is opened and used; the first pass closes it
    // at once, so that w has no other stream beside it.
    auto other = std::make_unique<Writer>();
    if (first_stream) other.reset();
    const std::vector<KtNat32> codes = {KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS, KI_VERT_PROPERTY_NEXT};
    Writer w;
    KtPrim *a = cube(mesh_contents(codes));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | kPrimType, &a, w.s), 0u);
    const auto old_blocks = vertex_blocks(a);
    // This address and those in old_blocks are kept for comparison after the mesh is gone and must
    // not be followed.
    void *const old_header = a;
    KiPrimitiveDestroy(a);
    // An empty mesh takes the header back, so that only the entities' blocks are
    // the first mesh's.
    KtPrim *empty = KiPrimitiveCreate(mesh_contents(codes), kMeshType);
    // Checks an assumption of the test: the allocator gives the freed header block to the next
    // primitive. Holding it in empty keeps b from getting the header address of a.
    ASSERT_EQ(static_cast<void *>(empty), old_header);
    // Moved, so that the second mesh differs from the first wherever it reads back.
    KtPrim *b = cube(mesh_contents(codes));
    ASSERT_NE(b, nullptr);
    for (KtVert *v : verts(b)) {
      F3 at = entity_get<F3>(b, pg::kVert, v, KI_VERT_PROPERTY_WORLD);
      // x becomes 10 or 11 where the first mesh has 0 or 1. If a freed address still stood for a
      // vertex of the first mesh, b would be written as back references and would come back with
      // the old positions.
      at[0] += 10.0f;
      vert_set(b, v, KI_VERT_PROPERTY_WORLD, at);
    }
    size_t reused = 0;
    for (void *v : vertex_blocks(b)) reused += old_blocks.count(v);
    // Without at least one reused block the rest of the test would pass while proving nothing.
    ASSERT_GT(reused, 0u) << "the second mesh is on blocks of the first";
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | kPrimType, &b, w.s), 0u);
    Reader r(w.done());
    KtPrim *qa = nullptr, *qb = nullptr;
    EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | kPrimType, &qa, r.s), 0u);
    EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | kPrimType, &qb, r.s), 0u);
    ASSERT_NE(qa, nullptr);
    ASSERT_NE(qb, nullptr);
    expect_same_vertices(b, qb, true);
    EXPECT_EQ(verts(qa).size(), 8u);
    for (void *v : vertex_blocks(qb)) EXPECT_EQ(vertex_blocks(qa).count(v), 0u) << "a vertex of the first mesh";
    const auto fb = polys(b), fq = polys(qb);
    ASSERT_EQ(fq.size(), fb.size());
    for (size_t i = 0; i < fb.size(); ++i) EXPECT_EQ(corners(qb, fq[i]), corners(b, fb[i])) << i;
    for (KtPrim *p : {qa, qb, b, empty}) KiPrimitiveDestroy(p);
  }
}

}  // namespace
