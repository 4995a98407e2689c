// Primitives in archives, binary and XML: a primitive comes back with its flags,
// its contents and the properties with an archive form (its transform, its
// procedural class); the element lists the codes it holds; malformed code lists
// and flags without codes fail the read and leave nothing behind.

#include <string>

#include "kigeom.h"
#include "kixform.h"
#include "la_test.h"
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
Trip round_trip(void *object, KtNat32 text) {
  Trip t;
  KcDataSource *source = KsKSACreateDataSourceMemory(text);
  _KtKSAObject out{kTagPrim, object, 0, 0};
  EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
  t.bytes = latest::contents(source);
  KsKSADestroyDataSource(source);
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
  const std::string good = text_of(round_trip(p, 1).bytes);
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

}  // namespace
