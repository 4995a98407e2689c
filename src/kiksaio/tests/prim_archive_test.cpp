// Primitives in archives, binary and XML: a primitive comes back with its flags,
// its contents and the properties with an archive form (its transform, its
// procedural class); the element lists the codes it holds; malformed code lists
// and flags without codes fail the read and leave nothing behind.

#include <algorithm>
#include <array>
#include <string>

#include "kigeom.h"
#include "kixform.h"
#include "la_test.h"
#include "mesh_test.h"
#include "pg_internal.h"

namespace {

constexpr KtNat32 kTagPrim = 0x20001u;

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryKSAIO);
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

// A group keeps its members in order, a member listed twice comes back as one
// primitive in two places, and a primitive's link to its own group is not written
// inside itself.
TEST_F(PrimArchives, AGroupComesBackWithItsMembersInOrder) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    Cube cube(false);
    KtPrim *empty = mesh();
    _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(cube.m.p), KiPrimitiveReferenceCreate(empty));
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(cube.m.p));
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
    Trip trip = round_trip(proxy, text);
    ASSERT_EQ(trip.read_status & KI_STATUS_FAIL, 0u);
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

}  // namespace
