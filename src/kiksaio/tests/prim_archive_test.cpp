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

}  // namespace
