// Primitives in archives, binary and XML: a primitive comes back with its flags,
// its contents and the properties with an archive form (its transform, its
// procedural class); the element lists the codes it holds; malformed code lists
// and flags without codes fail the read and leave nothing behind.

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "ki_diag_capture.h"
#include "ki_ksa_objects.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiobject.h"
#include "kixform.h"
#include "la_test.h"
#include "mesh_test.h"
#include "pg_internal.h"

namespace {

constexpr KtNat32 kTagPrim = 0x20001u;

struct Kernel : kitest::KernelUp {
  // With the object streams, archives embed primitives as streams.
  // With the object I/O manager too, which resets an archive's tables.
  explicit Kernel(bool streams = false, bool manager = false) {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    if (streams) KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    if (manager) KiInstallModule(KiEntryIOManager);
    start_status = KiSystemStart();
    KiSystemUpdate();
  }
  KtStatus start_status = 0;
};

struct PrimArchives : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
};

struct Trip {
  latest::Bytes bytes;
  _KtKSAObject back{};
  KtStatus read_status = 0;
};
// What a primitive writes to a memory archive of the form.
latest::Bytes written(void *object, KtNat32 text) {
  KcDataSource *source = KsKSACreateDataSourceMemory(text);
  _KtKSAObject out{kTagPrim, object, 0, 0};
  EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
  latest::Bytes bytes = latest::contents(source);
  KsKSADestroyDataSource(source);
  return bytes;
}
Trip round_trip(void *object, KtNat32 text) {
  Trip t;
  t.bytes = written(object, text);
  KcDataSource *in = latest::source_of(t.bytes, text);
  t.read_status = KsKSARead(in, &t.back);
  KsKSADestroyDataSource(in);
  return t;
}
std::string text_of(const latest::Bytes &b) { return std::string(b.begin(), b.end()); }

KtPrim *read_xml(const std::string &xml, KtStatus *status) {
  latest::Bytes bytes(xml.begin(), xml.end());
  KcDataSource *in = latest::source_of(bytes, 1);
  _KtKSAObject back{};
  *status = KsKSARead(in, &back);
  KsKSADestroyDataSource(in);
  return static_cast<KtPrim *>(back.data);
}

KtPrim *mesh() { return KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), KI_PRIM_TYPE_MESH); }

// The geometry's elements carry the version of their form; a primitive list none.
TEST_F(PrimArchives, ElementsAreDeclaredWithTheirVersions) {
  const struct {
    KtNat32 tag, version;
  } rows[] = {{0x20001, 0x07040000}, {0x20002, 0}, {0x20003, 0x07040000}, {0x20004, 0x07040000},
              {0x20005, 0x07040000}, {0x20006, 0x07040000}, {0x20007, 0x07040000}, {0x2000D, 0x07040000}};
  for (const auto &r : rows) {
    const KcTagIntBase *i = KsKSAInterpreterGet(r.tag);
    ASSERT_NE(i, nullptr) << std::hex << r.tag;
    EXPECT_EQ(i->version, r.version) << std::hex << r.tag;
  }
}

TEST_F(PrimArchives, AnEmptyMeshComesBackWithItsFlagsAndContents) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KtPrim *p = mesh();
    ASSERT_NE(p, nullptr);
    Trip t = round_trip(p, text);
    ASSERT_EQ(t.read_status & KI_STATUS_FAIL, 0u);
    auto *q = static_cast<KtPrim *>(t.back.data);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->flags, p->flags);
    EXPECT_EQ(q->contents, p->contents);
    EXPECT_EQ(KiPrimitiveGetProperty(q, KI_PRIM_PROPERTY_POLYS, nullptr), KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_POLYS, nullptr));
    if (text) {
      const std::string xml = text_of(t.bytes);
      for (const char *part : {"<Prim", "prim_flags=", "props=", "<PrimProps"})
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    }
    KiPrimitiveDestroy(q);
    KiPrimitiveDestroy(p);
  }
}

// A transform is a primitive property with an archive form: it is written inside
// "PrimProps" and read back onto the primitive, the same map.
TEST_F(PrimArchives, APrimitivesTransformComesBackThroughPrimProps) {
  const KtNat32 code = KI_PROP_XFORM_TRANSFORM;
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KtPrim *p = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), 1, &code),
                                  KI_PRIM_TYPE_POLYGON);
    KtTransform t = KiTransformCreate();
    KtDoubleVector v{1, 2, 9};
    ASSERT_EQ(KiTransformTranslate(t, &v), 0u);
    ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
    Trip trip = round_trip(p, text);
    ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
    auto *q = static_cast<KtPrim *>(trip.back.data);
    ASSERT_NE(q, nullptr);
    if (text) {
      EXPECT_NE(text_of(trip.bytes).find("<Transform"), std::string::npos) << text_of(trip.bytes);
    }
    ASSERT_NE(KiPrimitiveGetTransform(q), nullptr);
    KtMatrix a, b;
    ASSERT_EQ(KiTransformGetMatrix(t, a), 0u);
    ASSERT_EQ(KiTransformGetMatrix(KiPrimitiveGetTransform(q), b), 0u);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(a[r][c], b[r][c]) << r << c;
    KiPrimitiveDestroy(q);
    KiPrimitiveDestroy(p);
    KiTransformDestroy(t);
  }
}

// The class is written by name and found again by name when it is read.
TEST_F(PrimArchives, AProceduralPrimitiveComesBackWithItsClass) {
  KtProceduralClass *cls = KiProceduralClassCreate();
  ASSERT_EQ(KiProceduralClassSetName(cls, "archive-test-class"), 0u);
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KtPrim *p = KiPrimitiveCreateProcedural(cls, nullptr);
    ASSERT_NE(p, nullptr);
    // A property written after the class's elements still reaches its own slot.
    ASSERT_EQ(KiPrimitiveSetTag(p, 0x5EED), 0u);
    Trip trip = round_trip(p, text);
    ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
    auto *q = static_cast<KtPrim *>(trip.back.data);
    ASSERT_NE(q, nullptr);
    if (text) {
      const std::string xml = text_of(trip.bytes);
      EXPECT_NE(xml.find("<ProcClass"), std::string::npos) << xml;
      EXPECT_NE(xml.find("archive-test-class"), std::string::npos) << xml;
      EXPECT_NE(xml.find("<NoProp"), std::string::npos) << xml;
    }
    void *data = nullptr;
    EXPECT_EQ(ks_pg_procedural_class(q, &data), cls);
    EXPECT_EQ(q->flags, p->flags);
    EXPECT_EQ(KiPrimitiveGetTag(q), 0x5EEDu);
    KiPrimitiveDestroy(q);
    KiPrimitiveDestroy(p);
  }
  KiProceduralClassDestroy(cls);
}

// Code lists from untrusted files: a kind outside the four, an index past the
// table, a property nobody declared, or flags without any list refuse the element
// (the archive skips a refused element with a warning) and give back no primitive.
TEST_F(PrimArchives, MalformedCodeListsAreRefused) {
  KtPrim *p = mesh();
  const std::string good = text_of(written(p, 1));
  KiPrimitiveDestroy(p);
  const size_t at = good.find("props=\"");
  ASSERT_NE(at, std::string::npos) << good;
  const size_t end = good.find('"', at + 7);
  KtStatus status = 0;
  KtPrim *back = read_xml(good, &status);
  ASSERT_NE(back, nullptr) << "the unchanged text reads";
  KiPrimitiveDestroy(back);
  const struct {
    const char *what, *replacement;
  } cases[] = {
      {"kind 5", "props=\"261 1281\""},
      {"kind 0", "props=\"261 5\""},
      {"index 128", "props=\"261 384\""},
      {"bits above the kind", "props=\"261 65793\""},
      {"undeclared index", "props=\"261 383\""},
      {"flags without codes", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    bad.replace(at, end + 1 - at, c.replacement);
    back = read_xml(bad, &status);
    EXPECT_EQ(back, nullptr) << bad;
    if (back) KiPrimitiveDestroy(back);
  }
}

// A cube with normals, texture coordinates, a co-vertex pair and polygon flags,
// with or without edges, and readers of it by ring position.
struct Cube {
  meshtest::Mesh m;
  explicit Cube(bool with_edges)
      : m(meshtest::cube(with_edges ? meshtest::mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS,
                                                                KI_VERT_PROPERTY_COVERT, KI_POLY_PROPERTY_FLAGS,
                                                                KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS,
                                                                KI_EDGE_PROPERTY_EDGES, KI_POLY_PROPERTY_EDGES})
                                    : meshtest::mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS,
                                                                KI_VERT_PROPERTY_COVERT, KI_POLY_PROPERTY_FLAGS}))) {
    for (size_t i = 0; i < m.v.size(); ++i) {
      const auto x = static_cast<float>(i);
      m.set_normal(i, {x - 3.5f, 0.5f, 1.0f / (x + 1.0f)});
      EXPECT_EQ(meshtest::vert_set(m.p, m.v[i], KI_VERT_PROPERTY_TEXCOORDS, std::array<float, 2>{0.25f * x, 1.0f - 0.125f * x}), 0u);
    }
    EXPECT_EQ(meshtest::vert_set(m.p, m.v[3], KI_VERT_PROPERTY_COVERT, m.v[0]), 0u);
    EXPECT_EQ(meshtest::poly_set(m.p, m.f[2], KI_POLY_PROPERTY_FLAGS, KtNat32{5}), 0u);
    if (with_edges) {
      EXPECT_EQ(m.build_edges() & KI_STATUS_FAIL, 0u);
    }
  }
  ~Cube() { KiPrimitiveDestroy(m.p); }
};

// The ring position of each vertex's co-vertex (-1 for none).
std::vector<int> coverts(KtPrim *p) {
  const auto vs = meshtest::vertices(p);
  std::vector<int> out;
  for (KtVert *v : vs) {
    auto *c = meshtest::vert_get<KtVert *>(p, v, KI_VERT_PROPERTY_COVERT);
    const auto at = std::find(vs.begin(), vs.end(), c);
    out.push_back(at == vs.end() ? -1 : static_cast<int>(at - vs.begin()));
  }
  return out;
}
std::vector<std::vector<size_t>> corners(KtPrim *p) {
  const auto vs = meshtest::vertices(p);
  std::vector<std::vector<size_t>> out;
  for (KtPolygon *f : meshtest::polygons(p)) {
    std::vector<size_t> c;
    for (KtGenericReference n : meshtest::refs(p, f))
      c.push_back(static_cast<size_t>(std::find(vs.begin(), vs.end(), n->datum) - vs.begin()));
    out.push_back(c);
  }
  return out;
}

TEST_F(PrimArchives, AMeshComesBackWithItsPointsCornersAndValues) {
  using meshtest::F3;
  for (bool with_edges : {false, true})
    for (KtNat32 text : {0u, 1u}) {
      SCOPED_TRACE(std::string(text ? "XML" : "binary") + (with_edges ? ", with edges" : ""));
      Cube cube(with_edges);
      KtPrim *p = cube.m.p;
      Trip trip = round_trip(p, text);
      ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
      auto *q = static_cast<KtPrim *>(trip.back.data);
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->flags, p->flags);
      EXPECT_EQ(q->contents, p->contents);
      const auto vp = meshtest::vertices(p), vq = meshtest::vertices(q);
      ASSERT_EQ(vq.size(), vp.size());
      for (size_t i = 0; i < vp.size(); ++i) {
        EXPECT_EQ(meshtest::vert_get<F3>(q, vq[i], KI_VERT_PROPERTY_WORLD), meshtest::vert_get<F3>(p, vp[i], KI_VERT_PROPERTY_WORLD)) << i;
        EXPECT_EQ(meshtest::vert_get<F3>(q, vq[i], KI_VERT_PROPERTY_NORMAL), meshtest::vert_get<F3>(p, vp[i], KI_VERT_PROPERTY_NORMAL)) << i;
        EXPECT_EQ((meshtest::vert_get<std::array<float, 2>>(q, vq[i], KI_VERT_PROPERTY_TEXCOORDS)),
                  (meshtest::vert_get<std::array<float, 2>>(p, vp[i], KI_VERT_PROPERTY_TEXCOORDS))) << i;
      }
      EXPECT_EQ(coverts(q), coverts(p));
      EXPECT_EQ(coverts(q)[3], 0);
      EXPECT_EQ(corners(q), corners(p));
      const auto fp = meshtest::polygons(p), fq = meshtest::polygons(q);
      ASSERT_EQ(fq.size(), 6u);
      for (size_t i = 0; i < fp.size(); ++i) {
        EXPECT_EQ((meshtest::poly_get<std::array<float, 4>>(q, fq[i], KI_POLY_PROPERTY_PLANE)),
                  (meshtest::poly_get<std::array<float, 4>>(p, fp[i], KI_POLY_PROPERTY_PLANE))) << i;
        EXPECT_EQ(meshtest::poly_get<KtNat32>(q, fq[i], KI_POLY_PROPERTY_FLAGS), meshtest::poly_get<KtNat32>(p, fp[i], KI_POLY_PROPERTY_FLAGS)) << i;
        EXPECT_EQ(meshtest::poly_get<KtPrim *>(q, fq[i], KI_POLY_PROPERTY_PRIM), q);
      }
      EXPECT_EQ(meshtest::edges(q).size(), with_edges ? 12u : 0u);
      if (text) {
        const std::string xml = text_of(trip.bytes);
        const size_t props = xml.find("<PrimProps"), verts = xml.find("<PrimVerts"), polys = xml.find("<PrimPolys");
        ASSERT_TRUE(props < verts && verts < polys && polys != std::string::npos) << xml;
        // The vertices' values follow the vertices as arrays, inside their list.
        const size_t last_vert = xml.rfind("<Vert", polys), array = xml.find("<KtFloatArray", verts);
        EXPECT_TRUE(last_vert < array && array < xml.find("</PrimVerts>")) << xml;
        EXPECT_NE(xml.find("coverts=\"1\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("<Vref", polys), std::string::npos) << xml;
      }
      KiPrimitiveDestroy(q);
    }
}

// Lists from untrusted files: a count that is missing or does not match the
// members, pairs that are not there, an array of the wrong length or with no value
// left for it, a value of another type, a vertex outside its list or a primitive's
// element inside a vertex, a corner that is no vertex of the ring, a reference of
// one kind naming an object of another; each refuses the primitive and leaves
// nothing behind.
TEST_F(PrimArchives, MalformedListsAreRefused) {
  Cube cube(false);
  const std::string good = text_of(written(cube.m.p, 1));
  KtStatus status = 0;
  KtPrim *back = read_xml(good, &status);
  ASSERT_NE(back, nullptr) << "the unchanged text reads";
  KiPrimitiveDestroy(back);
  const size_t verts = good.find("<PrimVerts"), polys = good.find("<PrimPolys");
  const size_t first_values = good.find("<![CDATA[", verts) + 10;
  const size_t last_array = good.rfind("<KtNat32Array");
  const std::string nat32_array = good.substr(last_array, good.find("</KtNat32Array>", last_array) + 15 - last_array);
  const size_t first_corner = good.find("<Vert", good.find("<Vref", polys));
  const size_t bounds = good.find("<KtFloatArray", good.find("<PrimProps"));
  const size_t bounds_end = good.find("</KtFloatArray>", bounds) + 15;
  const struct {
    const char *what;
    size_t at, length;
    std::string replacement;
  } cases[] = {
      {"more vertices counted than given", good.find("verts=\"8\""), 9, "verts=\"9\""},
      {"fewer vertices counted than given", good.find("verts=\"8\""), 9, "verts=\"7\""},
      {"no vertex count", good.find("verts=\"8\""), 9, ""},
      {"no pair count", good.find("coverts=\"1\""), 11, ""},
      {"a pair too many", good.find("coverts=\"1\""), 11, "coverts=\"2\""},
      {"an array a value short", first_values, good.find(' ', first_values) + 1 - first_values, ""},
      {"an array with no value left for it", good.find("</PrimPolys>"), 0, nat32_array},
      {"a polygon count too large", good.find("polys=\"6\""), 9, "polys=\"60\""},
      {"a number where the bounds go", bounds, bounds_end - bounds, "<KtNat32>\n<![CDATA[\n1\n]]>\n</KtNat32>"},
      {"a vertex outside its list", good.rfind("</Prim>"), 0, "<Vert>\n</Vert>\n"},
      {"primitive properties inside a vertex", good.find(">", good.find("<Vert", verts)) + 1, 0, "<PrimProps>\n</PrimProps>\n"},
      {"a transform naming a vertex", first_corner, 5, "<Transform"},
      {"a corner that is a polygon", first_corner, good.find("/>", first_corner) + 2 - first_corner,
       "<Poly _ref=\"" + good.substr(good.find("_ref=\"", polys) + 6, good.find('"', good.find("_ref=\"", polys) + 6) - good.find("_ref=\"", polys) - 6) + "\"/>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.at, std::string::npos);
    std::string bad = good;
    bad.replace(c.at, c.length, c.replacement);
    back = read_xml(bad, &status);
    EXPECT_EQ(back, nullptr) << bad;
    if (back) KiPrimitiveDestroy(back);
  }
}

// Archives cut short or with changed bytes read back as nothing or as a whole
// primitive, never as a crash or a leak.
TEST_F(PrimArchives, ArchivesCutShortOrChangedFailCleanly) {
  Cube cube(true);
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    const latest::Bytes bytes = written(cube.m.p, text);
    ASSERT_GT(bytes.size(), 64u);
    const size_t step = std::max<size_t>(1, bytes.size() / 97);
    auto read_back = [&](const latest::Bytes &b) {
      KcDataSource *in = latest::source_of(b, text);
      _KtKSAObject back{};
      KsKSARead(in, &back);
      KsKSADestroyDataSource(in);
      if (back.data && back.id == kTagPrim) {
        auto *q = static_cast<KtPrim *>(back.data);
        EXPECT_LE(meshtest::vertices(q).size(), 8u);
        KiPrimitiveDestroy(q);
      } else if (back.data) {
        KiKSAObjectDestroy(&back);
      }
    };
    for (size_t cut = 0; cut < bytes.size(); cut += step) read_back(latest::Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    for (size_t at = 0; at < bytes.size(); at += step) {
      latest::Bytes changed = bytes;
      changed[at] = static_cast<unsigned char>(changed[at] ^ 0x5A);
      read_back(changed);
    }
  }
}

// The members of a group as read back, in list order.
std::vector<KtPrim *> members_of(KtPrim *group) {
  std::vector<KtPrim *> out;
  auto *list = geomtest::get<_pref *>(group, KI_PRIM_PROPERTY_PREFS);
  for (_pref *n = list ? list->next : nullptr; n; n = n == list ? nullptr : n->next) out.push_back(static_cast<KtPrim *>(n->datum));
  return out;
}

// The list (a, b, a) of two primitives, the first named twice.
_pref *list_aba(KtPrim *a, KtPrim *b) {
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  return KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(a));
}

// A group keeps its members in order, a member listed twice comes back as one
// primitive in two places, and a primitive's link to its own group is not written
// inside itself.
TEST_F(PrimArchives, AGroupComesBackWithItsMembersInOrder) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    Cube cube(false);
    KtPrim *empty = mesh();
    _pref *list = list_aba(cube.m.p, empty);
    KtPrim *group = KiPrimitiveCreateGroup(list);
    KiPrimitiveReferenceDestroy(list, 0);
    ASSERT_NE(group, nullptr);
    if (KiContentsFindOffset(empty->contents, KI_PRIM_PROPERTY_PARENT) >= 0) {
      ASSERT_EQ(geomtest::set(empty, KI_PRIM_PROPERTY_PARENT, group), 0u);
    }
    Trip trip = round_trip(group, text);
    ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
    auto *q = static_cast<KtPrim *>(trip.back.data);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->flags & KI_PRIM_TYPE_MASK, KtPrimFlag{KI_PRIM_TYPE_GROUP});
    const auto back = members_of(q);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], back[2]);
    EXPECT_NE(back[0], back[1]);
    EXPECT_EQ(meshtest::vertices(back[0]).size(), 8u);
    EXPECT_EQ(corners(back[0]), corners(cube.m.p));
    EXPECT_EQ(meshtest::vertices(back[1]).size(), 0u);
    EXPECT_EQ(back[1]->flags, empty->flags);
    KiPrimitiveDestroy(back[0]);
    KiPrimitiveDestroy(back[1]);
    KiPrimitiveDestroy(q);
    KiPrimitiveDestroy(group);
    KiPrimitiveDestroy(empty);
  }
}

// What a "Prim" element holds beyond its own children stays with the primitive and
// is written back with it.
TEST_F(PrimArchives, AnUnknownChildIsKeptAndWrittenBack) {
  KtPrim *p = mesh();
  std::string xml = text_of(written(p, 1));
  KiPrimitiveDestroy(p);
  const size_t end = xml.rfind("</Prim>");
  ASSERT_NE(end, std::string::npos) << xml;
  xml.insert(end, "<KtNat32>\n<![CDATA[\n4242\n]]>\n</KtNat32>\n");
  KtStatus status = 0;
  KtPrim *q = read_xml(xml, &status);
  ASSERT_NE(q, nullptr) << xml;
  const std::string again = text_of(written(q, 1));
  EXPECT_NE(again.find("4242"), std::string::npos) << again;
  // The primitive read from the text it was written to keeps it too.
  KtPrim *r = read_xml(again, &status);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(text_of(written(r, 1)).find("4242"), std::string::npos);
  KiPrimitiveDestroy(r);
  KiPrimitiveDestroy(q);
}

// A proxy written to an archive writes the primitive it stands for; read back, it
// gives that primitive at its first expansion (from a binary archive it is read
// only then).
TEST_F(PrimArchives, AProxyGivesItsPrimitiveAtTheFirstExpansion) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    meshtest::Mesh m = meshtest::cube(meshtest::mesh_contents({KI_VERT_PROPERTY_NORMAL}));
    const auto expected = corners(m.p);
    KtPrim *proxy = ks_pg_primitive_create_proxy(m.p);  // the proxy takes the mesh
    ASSERT_NE(proxy, nullptr);
    kitest::DiagnosticCapture diagnostics;
    Trip trip = round_trip(proxy, text);
    ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
    EXPECT_FALSE(diagnostics.has(la::kDiagUnknownDropped)) << "the class took the child it read";
    auto *q = static_cast<KtPrim *>(trip.back.data);
    ASSERT_NE(q, nullptr);
    auto *record = geomtest::get<PgProxyRecord *>(q, KI_PRIM_PROPERTY_PROCDATA);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->primitives == nullptr, text == 0) << "deferred only from the binary form";
    _pref *got = KiPrimitiveExpand(q, nullptr, 0);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->next, got) << "one primitive";
    auto *mesh_back = static_cast<KtPrim *>(got->datum);
    ASSERT_NE(mesh_back, nullptr);
    EXPECT_EQ(meshtest::vertices(mesh_back).size(), 8u);
    EXPECT_EQ(corners(mesh_back), expected);
    KiPrimitiveReferenceContract(got);
    KiPrimitiveDestroy(q);
    KiPrimitiveDestroy(proxy);
  }
}

// A cube with its edges built, each edge with a length, a centre and flags of its
// own so that the arrays' order shows.
struct EdgedCube {
  meshtest::Mesh m;
  EdgedCube()
      : m(meshtest::cube(meshtest::mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_COVERT, KI_PRIM_PROPERTY_EDGES,
                                                   KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_EDGES, KI_EDGE_PROPERTY_LENGTH,
                                                   KI_EDGE_PROPERTY_CENTRE, KI_POLY_PROPERTY_EDGES}))) {
    EXPECT_EQ(m.build_edges() & KI_STATUS_FAIL, 0u);
    const auto es = meshtest::edges(m.p);
    for (size_t i = 0; i < es.size(); ++i) {
      const auto x = static_cast<float>(i);
      EXPECT_EQ(meshtest::edge_set(m.p, es[i], KI_EDGE_PROPERTY_LENGTH, 0.5f + x), 0u);
      EXPECT_EQ(meshtest::edge_set(m.p, es[i], KI_EDGE_PROPERTY_CENTRE, std::array<float, 3>{x, -x, 0.25f * x}), 0u);
      const auto flags = meshtest::edge_get<KtNat32>(m.p, es[i], KI_EDGE_PROPERTY_FLAGS) | (i == 3 ? 0x1000u : 0u);
      EXPECT_EQ(meshtest::edge_set(m.p, es[i], KI_EDGE_PROPERTY_FLAGS, flags), 0u);
    }
  }
  ~EdgedCube() { KiPrimitiveDestroy(m.p); }
};

template <typename T> int position(const std::vector<T *> &v, const void *x) {
  const auto at = std::find(v.begin(), v.end(), x);
  return at == v.end() ? -1 : static_cast<int>(at - v.begin());
}

// What an edge holds, by ring positions: its two polygons, its two neighbours, its
// corner node as (polygon, corner); its values; and each polygon's edge.
struct EdgeShape {
  std::vector<std::array<int, 2>> polys, links, node;
  std::vector<KtNat32> flags;
  std::vector<float> length;
  std::vector<std::array<float, 3>> centre;
  std::vector<int> poly_edge;
  bool operator==(const EdgeShape &) const = default;
};
EdgeShape edge_shape(KtPrim *p) {
  EdgeShape s;
  const auto es = meshtest::edges(p);
  const auto fs = meshtest::polygons(p);
  for (KtEdge *e : es) {
    const auto sides = meshtest::edge_get<std::array<KtPolygon *, 2>>(p, e, KI_EDGE_PROPERTY_POLYS);
    const auto next = meshtest::edge_get<std::array<KtEdge *, 2>>(p, e, KI_EDGE_PROPERTY_EDGES);
    s.polys.push_back({position(fs, sides[0]), position(fs, sides[1])});
    s.links.push_back({position(es, next[0]), position(es, next[1])});
    auto *node = meshtest::edge_get<KtGenericReference>(p, e, KI_EDGE_PROPERTY_VREFS);
    std::array<int, 2> at{-1, -1};
    for (size_t f = 0; f < fs.size(); ++f) {
      const auto corners = meshtest::refs(p, fs[f]);
      if (const int c = position(corners, node); c >= 0) at = {static_cast<int>(f), c};
    }
    s.node.push_back(at);
    s.flags.push_back(meshtest::edge_get<KtNat32>(p, e, KI_EDGE_PROPERTY_FLAGS));
    s.length.push_back(meshtest::edge_get<float>(p, e, KI_EDGE_PROPERTY_LENGTH));
    s.centre.push_back(meshtest::edge_get<std::array<float, 3>>(p, e, KI_EDGE_PROPERTY_CENTRE));
  }
  for (KtPolygon *f : fs) s.poly_edge.push_back(position(es, meshtest::poly_get<KtEdge *>(p, f, KI_POLY_PROPERTY_EDGES)));
  return s;
}

// The edges come back as they were written (not built again): their sides,
// neighbours, corner nodes inside the polygons' rings, flags, lengths and centres,
// and each polygon names the same edge. In the archive the edges follow the
// polygons, each "Edge" then the three arrays.
TEST_F(PrimArchives, EdgesComeBackWithTheirSidesNeighboursCornersAndValues) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    EdgedCube cube;
    KtPrim *p = cube.m.p;
    const EdgeShape before = edge_shape(p);
    ASSERT_EQ(before.flags.size(), 12u);
    ASSERT_NE(before.flags[3] & 0x1000u, 0u);
    Trip trip = round_trip(p, text);
    ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
    auto *q = static_cast<KtPrim *>(trip.back.data);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->flags, p->flags);
    EXPECT_EQ(edge_shape(q), before);
    EXPECT_EQ(corners(q), corners(p));
    if (text) {
      const std::string xml = text_of(trip.bytes);
      const size_t polys = xml.find("<PrimPolys"), edges = xml.find("<PrimEdges"), end = xml.find("</PrimEdges>");
      ASSERT_TRUE(polys < edges && edges < end && end != std::string::npos) << xml;
      EXPECT_NE(xml.find("edges=\"12\"", edges), std::string::npos) << xml;
      for (const char *part : {"<EdgePolys", "<EdgeEdges"}) EXPECT_LT(xml.find(part, edges), end) << part;
      // One node at a time: a corner's element holds its successor's.
      EXPECT_NE(xml.find("<Vref", xml.find("<Vref", polys) + 1), std::string::npos);
      const size_t last_edge = xml.rfind("<Edge ", end);
      size_t arrays = 0;
      for (size_t at = last_edge; (at = xml.find("Array>\n<![CDATA[", at)) < end; ++at) ++arrays;
      EXPECT_EQ(arrays, 3u) << "flags, length and centre";
      // The edges' own elements leave those values to the arrays.
      const std::string members = xml.substr(edges, last_edge - edges);
      for (const char *value : {"<KtNat32>", "<KtNat32Array", "<KtFloat"}) EXPECT_EQ(members.find(value), std::string::npos) << value;
    }
    KiPrimitiveDestroy(q);
  }
}

struct Modes : ::testing::Test {
  Kernel kernel{true};
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
  void TearDown() override {
    set(KI_CONTROL_PREF_WRITE_MODE, ki::data_bits(2));
    set(KI_CONTROL_WRITE_CONTENTS, ki::data_ptr(nullptr));
  }
  static void set(KtNat32 control, _data v) { ASSERT_EQ(KiControlSet(control, &v), 0u); }
  // A round trip written under the write mode, read back under the default one.
  static Trip round_trip_in(KtNat32 mode, void *object, KtNat32 text) {
    set(KI_CONTROL_PREF_WRITE_MODE, ki::data_bits(mode));
    Trip trip = round_trip(object, text);
    set(KI_CONTROL_PREF_WRITE_MODE, ki::data_bits(2));
    return trip;
  }
};

// A write contents drops from the archive what it lacks: the edges (no
// "PrimEdges", no edge built again), the retained expansion, and the flags that
// go with them.
TEST_F(Modes, AWriteContentsDropsWhatItLacksAndTheFlagsThatGoWithIt) {
  meshtest::Mesh m = meshtest::cube(meshtest::mesh_contents(
      {KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS, KI_PRIM_PROPERTY_EDGES, KI_PRIM_PROPERTY_RETAINED}));
  ASSERT_EQ(m.build_edges() & KI_STATUS_FAIL, 0u);
  m.p->flags |= KI_PRIM_FLAG_RETAINED;
  const KtPrimFlag both = KI_PRIM_FLAG_RETAINED | KI_PRIM_FLAG_EDGES;
  ASSERT_EQ(m.p->flags & both, both);
  for (KtNat32 text : {0u, 1u})
    for (bool narrowed : {false, true}) {
      SCOPED_TRACE(std::string(text ? "XML" : "binary") + (narrowed ? ", narrowed" : ""));
      set(KI_CONTROL_WRITE_CONTENTS, ki::data_ptr(narrowed ? meshtest::mesh_contents({KI_VERT_PROPERTY_NORMAL}) : nullptr));
      Trip trip = round_trip(m.p, text);
      set(KI_CONTROL_WRITE_CONTENTS, ki::data_ptr(nullptr));
      auto *q = static_cast<KtPrim *>(trip.back.data);
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->flags & both, narrowed ? 0u : both);
      EXPECT_EQ(q->flags & ~both, m.p->flags & ~both);
      EXPECT_EQ(KiContentsFindOffset(q->contents, KI_VERT_PROPERTY_TEXCOORDS) >= 0, !narrowed);
      EXPECT_EQ(KiContentsFindOffset(q->contents, KI_PRIM_PROPERTY_RETAINED) >= 0, !narrowed);
      EXPECT_EQ(meshtest::edges(q).size(), narrowed ? 0u : 12u);
      EXPECT_EQ(corners(q), corners(m.p));
      if (text) {
        EXPECT_EQ(text_of(trip.bytes).find("<PrimEdges") == std::string::npos, narrowed);
      }
      KiPrimitiveDestroy(q);
    }
  KiPrimitiveDestroy(m.p);
}

std::vector<KtNat32> g_diagnostics;
KtStatus note_diagnostic(KtStatus, KtNat32 number, KtNat32, KtNat32, const KtDiagnosticArg *) {
  g_diagnostics.push_back(number);
  return 0;
}

// The write mode: 0x2 the element in full, 0x1 the primitive as an embedded object
// stream (alone, or beside the element, whose copy the read drops), 0x4 through a
// proxy that reads it at its first expansion, announced and withdrawn; without
// 0x1 or 0x2 nothing is written.
TEST_F(Modes, EachWriteModeReadsBackTheMesh) {
  const struct {
    KtNat32 mode;
    bool written, proxy;
    const char *in_xml, *not_in_xml;
  } cases[] = {
      {2, true, false, "props=", "EmbeddedLOB"},
      {1, true, false, "EmbeddedLOB", "props="},
      {3, true, false, "</PrimEdges>\n   <EmbeddedLOB", nullptr},
      {6, true, true, "ProcClass", "EmbeddedLOB"},
      {0, false, false, "", ""},
      {4, false, false, "", ""},
  };
  for (const auto &c : cases)
    for (KtNat32 text : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(c.mode) + (text ? ", XML" : ", binary"));
      EdgedCube cube;
      KtPrim *p = cube.m.p;
      const EdgeShape shape = edge_shape(p);
      const KtNat32 tag = geomtest::get<KtNat32>(p, KI_PRIM_PROPERTY_TAG);
      set(KI_CONTROL_PREF_WRITE_MODE, ki::data_bits(c.mode));
      g_diagnostics.clear();
      const KtFunc output = KiCallBackGet(KI_CB_DIAGNOSTIC_OUTPUT);
      KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(note_diagnostic));
      KcDataSource *source = KsKSACreateDataSourceMemory(text);
      _KtKSAObject out{kTagPrim, p, 0, 0};
      const KtStatus written = KsKSAWrite(source, &out, 0);
      KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, output);
      const latest::Bytes bytes = latest::contents(source);
      KsKSADestroyDataSource(source);
      set(KI_CONTROL_PREF_WRITE_MODE, ki::data_bits(2));
      EXPECT_EQ(KI_FAILED(written), !c.written) << written;
      if (!c.written) continue;
      const bool announced = std::find(g_diagnostics.begin(), g_diagnostics.end(), 1385u) < std::find(g_diagnostics.begin(), g_diagnostics.end(), 1386u);
      EXPECT_EQ(announced && std::count(g_diagnostics.begin(), g_diagnostics.end(), 1386u) == 1, c.proxy);
      EXPECT_EQ(geomtest::get<KtNat32>(p, KI_PRIM_PROPERTY_TAG), tag) << "writing changes nothing";
      if (text) {
        const std::string xml = text_of(bytes);
        EXPECT_NE(xml.find(c.in_xml), std::string::npos) << xml;
        if (c.not_in_xml) {
          EXPECT_EQ(xml.find(c.not_in_xml), std::string::npos) << xml;
        }
      }
      KcDataSource *in = latest::source_of(bytes, text);
      _KtKSAObject back{};
      ASSERT_EQ(KsKSARead(in, &back) & KI_STATUS_FAIL, 0u);
      KsKSADestroyDataSource(in);
      auto *q = static_cast<KtPrim *>(back.data);
      ASSERT_NE(q, nullptr);
      KtPrim *mesh_back = q;
      _pref *got = nullptr;
      if (c.proxy) {
        got = KiPrimitiveExpand(q, nullptr, 0);
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(got->next, got) << "one primitive";
        mesh_back = static_cast<KtPrim *>(got->datum);
        ASSERT_NE(mesh_back, nullptr);
      }
      EXPECT_EQ(mesh_back->flags, p->flags);
      EXPECT_EQ(corners(mesh_back), corners(p));
      EXPECT_EQ(edge_shape(mesh_back), shape);
      if (got) KiPrimitiveReferenceContract(got);
      KiPrimitiveDestroy(q);
    }
}

// Under write mode 0x1 a group's members are embedded streams too; a member listed
// twice is one primitive in two places.
TEST_F(Modes, AGroupWrittenByReferenceKeepsItsMembers) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    Cube cube(false);
    _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(cube.m.p), KiPrimitiveReferenceCreate(cube.m.p));
    KtPrim *group = KiPrimitiveCreateGroup(list);
    KiPrimitiveReferenceDestroy(list, 0);
    Trip trip = round_trip_in(1, group, text);
    ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
    auto *q = static_cast<KtPrim *>(trip.back.data);
    ASSERT_NE(q, nullptr);
    const auto back = members_of(q);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], back[1]);
    EXPECT_EQ(corners(back[0]), corners(cube.m.p));
    KiPrimitiveDestroy(back[0]);
    KiPrimitiveDestroy(q);
    KiPrimitiveDestroy(group);
  }
}

// A primitive list under write mode 0x1 goes as an embedded stream: beside its
// members (mode 3) a second copy that the read drops, alone the list itself.
TEST_F(Modes, AListWrittenAsAStreamComesBackOnce) {
  // The stream's element names a reference to a primitive list, 0x1020002.
  const std::string kListStreamTag = "tag=\"" + std::to_string(0x1020002u) + "\"";
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    Cube cube(false);
    KtPrim *empty = mesh();
    _pref *list = list_aba(cube.m.p, empty);
    KtPrim *group = KiPrimitiveCreateGroup(list);
    Trip trip = round_trip_in(3, group, text);
    ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
    if (text) {
      EXPECT_NE(text_of(trip.bytes).find(kListStreamTag), std::string::npos);
    }
    auto *q = static_cast<KtPrim *>(trip.back.data);
    ASSERT_NE(q, nullptr);
    const auto back = members_of(q);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], back[2]);
    EXPECT_EQ(corners(back[0]), corners(cube.m.p));
    KiPrimitiveDestroy(back[0]);
    KiPrimitiveDestroy(back[1]);
    KiPrimitiveDestroy(q);

    // The list alone, written as a stream only.
    set(KI_CONTROL_PREF_WRITE_MODE, ki::data_bits(1));
    KcDataSource *source = KsKSACreateDataSourceMemory(text);
    _KtKSAObject out{0x20002u, list, 0, 0};
    EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
    const latest::Bytes bytes = latest::contents(source);
    KsKSADestroyDataSource(source);
    set(KI_CONTROL_PREF_WRITE_MODE, ki::data_bits(2));
    if (text) {
      // Only the stream: no member element beside it.
      const std::string xml = text_of(bytes);
      EXPECT_EQ(xml.find("<Prim "), std::string::npos) << xml;
      EXPECT_EQ(xml.find("<Prim>"), std::string::npos) << xml;
      EXPECT_NE(xml.find(kListStreamTag), std::string::npos) << xml;
    }
    KcDataSource *in = latest::source_of(bytes, text);
    _KtKSAObject alone{};
    EXPECT_EQ(KsKSARead(in, &alone) & KI_STATUS_FAIL, 0u);
    KsKSADestroyDataSource(in);
    auto *again = static_cast<_pref *>(alone.data);
    ASSERT_NE(again, nullptr);
    std::vector<KtPrim *> got;
    for (_pref *n = again->next;; n = n->next) {
      got.push_back(static_cast<KtPrim *>(n->datum));
      if (n == again) break;
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], got[2]);
    EXPECT_NE(got[0], cube.m.p);
    EXPECT_EQ(corners(got[0]), corners(cube.m.p));
    KiPrimitiveDestroy(got[0]);
    KiPrimitiveDestroy(got[1]);
    KiPrimitiveReferenceDestroy(again, 0);

    KiPrimitiveReferenceDestroy(list, 0);
    KiPrimitiveDestroy(group);
    KiPrimitiveDestroy(empty);
  }
  // A list element inside a list element is no stream: refused, nothing left behind.
  Cube cube(false);
  _pref *one = KiPrimitiveReferenceCreate(cube.m.p);
  KtPrim *group = KiPrimitiveCreateGroup(one);
  KiPrimitiveReferenceDestroy(one, 0);
  std::string xml = text_of(written(group, 1));
  const size_t open = xml.find('>', xml.find("<PrimRef")), close = xml.find("</PrimRef>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  xml.insert(close, "</PrimRef>");
  xml.insert(open + 1, "<PrimRef>");
  KtStatus status = 0;
  EXPECT_EQ(read_xml(xml, &status), nullptr);
  EXPECT_NE(status & KI_STATUS_FAIL, 0u);
  KiPrimitiveDestroy(group);
}

// Edges and corner nodes from untrusted files: counts that do not match, an array
// a value short, a node without its vertex or naming a node of another polygon, an
// edge naming a polygon or a neighbour that is in no list, or a corner node that
// is no polygon's; each refuses the primitive and leaves nothing behind.
TEST_F(PrimArchives, MalformedEdgesAreRefused) {
  EdgedCube cube;
  const std::string good = text_of(written(cube.m.p, 1));
  KtStatus status = 0;
  KtPrim *back = read_xml(good, &status);
  ASSERT_NE(back, nullptr) << "the unchanged text reads";
  KiPrimitiveDestroy(back);
  const size_t polys = good.find("<PrimPolys"), edges = good.find("<PrimEdges");
  const size_t first_node = good.find("<Vref", polys);
  const size_t first_vertex = good.find("<Vert", first_node);
  // The second polygon's last node names its first; the first polygon's first node is another's.
  const std::string other_node = good.substr(first_node, good.find('>', first_node) - first_node) + "/>";
  size_t closing = good.find("<Poly _ref=", first_node);
  while ((closing = good.find("<Vref _ref=", closing + 1)) != std::string::npos && good[good.find('>', closing) - 1] != '/') {
  }
  const size_t side = good.find("<Poly _ref=", good.find("<EdgePolys", edges));
  const size_t neighbour = good.find("<Edge _ref=", good.find("<EdgeEdges", edges));
  const size_t edge_node = good.find("<Vref _ref=", edges);
  const size_t values = good.rfind("<![CDATA[", good.find("</PrimEdges>")) + 10;
  const struct {
    const char *what;
    size_t at, length;
    std::string replacement;
  } cases[] = {
      {"more edges counted than given", good.find("edges=\"12\""), 10, "edges=\"13\""},
      {"fewer edges counted than given", good.find("edges=\"12\""), 10, "edges=\"11\""},
      {"no edge count", good.find("edges=\"12\""), 10, ""},
      {"an edge array a value short", values, good.find(' ', values) + 1 - values, ""},
      {"a node without its vertex", first_vertex, good.find("/>", first_vertex) + 2 - first_vertex, ""},
      {"a node naming another polygon's node", closing, good.find("/>", closing) + 2 - closing, other_node},
      {"an edge's side that is in no list", side, good.find("/>", side) + 2 - side, "<Poly>\n</Poly>"},
      {"an edge's neighbour that is in no list", neighbour, good.find(">", neighbour) + 1 - neighbour, "<Edge>\n</Edge>\n<Edge>"},
      {"an edge's node that is no corner", edge_node, good.find("/>", edge_node) + 2 - edge_node,
       "<Vref>\n" + good.substr(first_vertex, good.find("/>", first_vertex) + 2 - first_vertex) + "\n</Vref>"},
      {"an edge outside its list", good.rfind("</Prim>"), 0, "<Edge>\n</Edge>\n"},
      {"an edge's sides outside any edge", good.rfind("</Prim>"), 0,
       good.substr(good.find("<EdgePolys", edges), good.find("</EdgePolys>", edges) + 12 - good.find("<EdgePolys", edges))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.at, std::string::npos);
    std::string bad = good;
    bad.replace(c.at, c.length, c.replacement);
    back = read_xml(bad, &status);
    EXPECT_EQ(back, nullptr) << bad;
    if (back) KiPrimitiveDestroy(back);
  }
}

// A retained expansion comes back with its own copies (which go with it) and the
// primitives of the scene it names (which the reader hands on); the ancestors'
// list comes back under its flag. Without the flags neither list is kept (nothing
// would free them), nor what came only in them. A copy of the expansion named by reference elsewhere would
// be freed twice and refuses the read.
TEST_F(PrimArchives, RetainedAndAncestorListsComeBackWithTheirOwners) {
  const KtNat32 codes[] = {KI_PRIM_PROPERTY_RETAINED, KI_PRIM_PROPERTY_ANCESTORS};
  for (KtNat32 text : {0u, 1u})
    for (bool flagged : {true, false}) {
      SCOPED_TRACE(std::string(text ? "XML" : "binary") + (flagged ? "" : ", without the flags"));
      KtPrim *scene = mesh(), *ancestor = mesh();
      KtPrim *copy = KiPrimitiveCopy(scene, nullptr);
      ASSERT_NE(copy, nullptr);
      copy->flags |= KI_PRIM_FLAG_COPIED;
      KtPrim *p = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), 2, codes), KI_PRIM_TYPE_MESH);
      _pref *expansion = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(copy), KiPrimitiveReferenceCreate(scene));
      _pref *ancestors = KiPrimitiveReferenceCreate(ancestor);
      ASSERT_EQ(geomtest::set(p, KI_PRIM_PROPERTY_RETAINED, expansion), 0u);
      ASSERT_EQ(geomtest::set(p, KI_PRIM_PROPERTY_ANCESTORS, ancestors), 0u);
      if (flagged) p->flags |= KI_PRIM_FLAG_RETAINED | KI_PRIM_FLAG_EXPANDED_ANCESTORS;
      Trip trip = round_trip(p, text);
      ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
      auto *q = static_cast<KtPrim *>(trip.back.data);
      ASSERT_NE(q, nullptr);
      auto members = [&](KtNat32 code) {
        std::vector<KtPrim *> out;
        auto *list = geomtest::get<_pref *>(q, code);
        for (_pref *n = list ? list->next : nullptr; n; n = n == list ? nullptr : n->next) out.push_back(static_cast<KtPrim *>(n->datum));
        return out;
      };
      const auto kept = members(KI_PRIM_PROPERTY_RETAINED), up = members(KI_PRIM_PROPERTY_ANCESTORS);
      if (flagged) {
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_NE(kept[0]->flags & KI_PRIM_FLAG_COPIED, 0u);
        EXPECT_EQ(kept[1]->flags & KI_PRIM_FLAG_COPIED, 0u);
        ASSERT_EQ(up.size(), 1u);
      } else {
        EXPECT_TRUE(kept.empty());
        EXPECT_TRUE(up.empty());
        EXPECT_EQ(q->flags & (KI_PRIM_FLAG_RETAINED | KI_PRIM_FLAG_EXPANDED_ANCESTORS), 0u);
      }
      // With the expansion's copy; the expansion looks at its other members, which go after it.
      KiPrimitiveDestroy(q);
      if (flagged) {
        KiPrimitiveDestroy(kept[1]);
        KiPrimitiveDestroy(up[0]);
      }
      if (flagged) {
        // The copy reached first through a group member before the primitive (as its
        // `next`): the expansion would free it too.
        KtPrim *before = mesh();
        ASSERT_EQ(geomtest::set(before, KI_PRIM_PROPERTY_NEXT, copy), 0u);
        _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(before), KiPrimitiveReferenceCreate(p));
        KtPrim *group = KiPrimitiveCreateGroup(list);
        KiPrimitiveReferenceDestroy(list, 0);
        Trip twice = round_trip(group, text);
        EXPECT_EQ(twice.back.data, nullptr);
        KiPrimitiveDestroy(group);
        KiPrimitiveDestroy(before);
      }
      if (!flagged) {
        // The lists were the test's: the primitive without the flags frees none.
        KiPrimitiveReferenceDestroy(expansion, 0);
        KiPrimitiveReferenceDestroy(ancestors, 0);
        KiPrimitiveDestroy(copy);
      }
      KiPrimitiveDestroy(p);
      KiPrimitiveDestroy(scene);
      KiPrimitiveDestroy(ancestor);
    }
}

// A primitive whose retained expansion holds a copy of its own and a primitive of
// the scene fails after it took both: the scene's primitive is given back before
// the failed one goes, and its expansion must not look at it then.
TEST_F(PrimArchives, AFailedPrimitiveGivesBackWhatItsExpansionHeld) {
  const KtNat32 code = KI_PRIM_PROPERTY_RETAINED;
  KtPrim *scene = mesh(), *copy = KiPrimitiveCopy(scene, nullptr);
  ASSERT_NE(copy, nullptr);
  copy->flags |= KI_PRIM_FLAG_COPIED;
  KtPrim *p = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), 1, &code), KI_PRIM_TYPE_MESH);
  ASSERT_EQ(geomtest::set(p, KI_PRIM_PROPERTY_RETAINED,
                          KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(copy), KiPrimitiveReferenceCreate(scene))),
            0u);
  p->flags |= KI_PRIM_FLAG_RETAINED;
  std::string xml = text_of(written(p, 1));
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(scene);
  // A vertex outside its list, after the expansion was read.
  const size_t end = xml.rfind("</Prim>");
  ASSERT_NE(end, std::string::npos);
  ASSERT_LT(xml.find("<PrimRef"), end);
  xml.insert(end, "<Vert>\n</Vert>\n");
  KtStatus status = 0;
  KtPrim *back = read_xml(xml, &status);
  EXPECT_EQ(back, nullptr) << xml;
  if (back) KiPrimitiveDestroy(back);
}

// A polygon with more corners than an archive reader lets elements nest goes as a
// list of vertices, and its edges, which could name none of its nodes, are built
// again on reading: nothing is lost.
TEST_F(PrimArchives, APolygonTooLongToNestKeepsItsCornersAndGetsItsEdgesBack) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    meshtest::Mesh m(meshtest::mesh_contents({KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_EDGES}));
    std::vector<size_t> ring;
    for (size_t i = 0; i < 1100; ++i) {
      const double a = 6.283185307179586 * static_cast<double>(i) / 1100.0;
      m.vertex(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f);
      ring.push_back(i);
    }
    m.face(ring);
    ASSERT_EQ(m.build_edges() & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(meshtest::edges(m.p).size(), 1100u);
    Trip trip = round_trip(m.p, text);
    ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
    auto *q = static_cast<KtPrim *>(trip.back.data);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(corners(q), corners(m.p));
    EXPECT_EQ(meshtest::edges(q).size(), 1100u);
    if (text) {
      EXPECT_EQ(text_of(trip.bytes).find("<PrimEdges"), std::string::npos);
    }
    KiPrimitiveDestroy(q);
    KiPrimitiveDestroy(m.p);
  }
}

}  // namespace

// Two primitives of a group share a transform: the first holds it in full, the
// second by reference. The text reads back with one transform for both; when the
// first one's read fails, the transform goes with it, and the second's reference
// must not hand out what was freed.
TEST_F(PrimArchives, ATransformThatWentWithAFailedPrimitiveIsNotSharedAgain) {
  const KtNat32 code = KI_PROP_XFORM_TRANSFORM;
  KtContents *c = KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), 1, &code);
  KtPrim *a = KiPrimitiveCreate(c, KI_PRIM_TYPE_POLYGON), *b = KiPrimitiveCreate(c, KI_PRIM_TYPE_POLYGON);
  KtTransform t = KiTransformCreate();
  KtDoubleVector v{1, 2, 9};
  ASSERT_EQ(KiTransformTranslate(t, &v), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(a, t), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(b, t), 0u);
  KiTransformDestroy(t);
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  KtPrim *group = KiPrimitiveCreateGroup(list);
  KiPrimitiveReferenceDestroy(list, 0);
  const std::string good = text_of(written(group, 1));
  KiPrimitiveDestroy(group);
  KiPrimitiveDestroy(a);
  KiPrimitiveDestroy(b);
  const size_t full = good.find("<Transform _ref="), again = good.find("<Transform _ref=", full + 1);
  ASSERT_NE(again, std::string::npos) << good;
  ASSERT_EQ(good.compare(good.find('>', again) - 1, 2, "/>"), 0) << "the second is a reference\n" << good;

  KtStatus status = 0;
  KtPrim *back = read_xml(good, &status);
  ASSERT_NE(back, nullptr) << good;
  const auto members = members_of(back);
  ASSERT_EQ(members.size(), 2u);
  ASSERT_NE(KiPrimitiveGetTransform(members[0]), nullptr);
  EXPECT_EQ(KiPrimitiveGetTransform(members[0]), KiPrimitiveGetTransform(members[1]));
  for (KtPrim *m : members) KiPrimitiveDestroy(m);
  KiPrimitiveDestroy(back);

  // The first primitive counts a vertex it does not hold.
  std::string bad = good;
  const size_t count = bad.find("verts=\"0\"", full);
  ASSERT_NE(count, std::string::npos);
  ASSERT_LT(count, again);
  bad.replace(count, 9, "verts=\"1\"");
  back = read_xml(bad, &status);
  EXPECT_EQ(back, nullptr) << bad;
  if (back) KiPrimitiveDestroy(back);
}

namespace {

std::unordered_set<void *> vertex_blocks(KtPrim *p) {
  std::unordered_set<void *> out;
  for (KtVert *v : meshtest::vertices(p)) out.insert(v);
  return out;
}

// Two meshes in one archive, the second on the blocks the first gave back when it
// was destroyed after its write: each comes back as itself.
TEST(PrimArchivesManaged, AMeshOnTheBlocksOfOneWrittenAndDestroyedBeforeComesBackItself) {
  using meshtest::F3;
  Kernel kernel(true, true);
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const auto contents = [] { return meshtest::mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_POLY_PROPERTY_FLAGS}); };
  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_WRITE), 0u);
  ASSERT_NE(KsStreamGetKSADataSource(file), nullptr) << "written by the archive back end";
  meshtest::Mesh a = meshtest::cube(contents());
  _lob_struct record{};
  record.type = kTagPrim;
  record.value.ptr = a.p;
  ASSERT_EQ(KiObjectWrite(file, &record), 0u);
  const auto old_blocks = vertex_blocks(a.p);
  std::unordered_set<void *> old_nodes;
  for (KtPolygon *f : meshtest::polygons(a.p))
    for (KtGenericReference n : meshtest::refs(a.p, f)) old_nodes.insert(n);
  void *const old_header = a.p;
  KiPrimitiveDestroy(a.p);
  // An empty mesh takes the header back, and nodes of no mesh the corner nodes, so
  // that only the vertices and polygons are on the first mesh's blocks.
  KtPrim *empty = mesh();
  ASSERT_EQ(static_cast<void *>(empty), old_header);
  std::vector<KtGenericReference> spare;
  for (size_t i = 0; i < 2 * old_nodes.size(); ++i) spare.push_back(KiGenericReferenceCreate(nullptr));
  meshtest::Mesh b = meshtest::cube(contents());
  for (KtGenericReference n : spare) KiGenericReferenceDestroy(n, nullptr);
  for (KtPolygon *f : meshtest::polygons(b.p))
    for (KtGenericReference n : meshtest::refs(b.p, f)) ASSERT_EQ(old_nodes.count(n), 0u);
  std::vector<F3> moved;
  for (KtVert *v : b.v) {
    F3 at = meshtest::vert_get<F3>(b.p, v, KI_VERT_PROPERTY_WORLD);
    at[1] += 10.0f;
    ASSERT_EQ(meshtest::vert_set(b.p, v, KI_VERT_PROPERTY_WORLD, at), 0u);
  }
  size_t reused = 0;
  for (void *v : vertex_blocks(b.p)) reused += old_blocks.count(v);
  ASSERT_GT(reused, 0u) << "the second mesh is on blocks of the first";
  record.value.ptr = b.p;
  ASSERT_EQ(KiObjectWrite(file, &record), 0u);
  ASSERT_EQ(KiObjectClose(file), 0u);
  std::rewind(file);

  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_READ), 0u);
  _lob_struct first{}, second{};
  EXPECT_EQ(KiObjectRead(file, &first), 0u);
  EXPECT_EQ(KiObjectRead(file, &second), 0u);
  EXPECT_EQ(KiObjectClose(file), 0u);
  std::fclose(file);
  auto *qa = static_cast<KtPrim *>(first.value.ptr);
  auto *qb = static_cast<KtPrim *>(second.value.ptr);
  ASSERT_NE(qa, nullptr);
  ASSERT_NE(qb, nullptr);
  EXPECT_EQ(meshtest::vertices(qa).size(), 8u);
  const auto vb = meshtest::vertices(b.p), vq = meshtest::vertices(qb);
  ASSERT_EQ(vq.size(), vb.size());
  for (size_t i = 0; i < vb.size(); ++i) {
    EXPECT_EQ(meshtest::vert_get<F3>(qb, vq[i], KI_VERT_PROPERTY_WORLD), meshtest::vert_get<F3>(b.p, vb[i], KI_VERT_PROPERTY_WORLD)) << i;
    EXPECT_EQ(vertex_blocks(qa).count(vq[i]), 0u) << "a vertex of the first mesh";
  }
  EXPECT_EQ(corners(qb), corners(b.p));
  for (KtPrim *p : {qa, qb, b.p, empty}) KiPrimitiveDestroy(p);
}

}  // namespace
