// Property declaration, its diagnostics, call-back slots and enquiry.

#include "geom_test.h"

namespace {

using geomtest::GeomTest;

KtNat32 declare_prim(const char *name, KtType type = KI_TYPE_NAT32, KtNat32 count = 1) {
  return KiPrimitiveDeclareProperty(name, type, count);
}

TEST_F(GeomTest, NamesFixTheIndexAndAreStoredWithoutTheNumber) {
  const char *name = ks_pg_prop_name("myprop", 0x132);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "kigeom:myprop:306");
  EXPECT_EQ(declare_prim(name), 0x132u);
  const char *stored = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  EXPECT_EQ(KiPropertyEnquire(0x132, &stored, &type, &count, &size), 0u);
  EXPECT_STREQ(stored, "kigeom:myprop");
  EXPECT_EQ(type, (KtType)KI_TYPE_NAT32);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(size, 4u);
  // The standard bounds were declared from "kigeom:bounds:267".
  EXPECT_EQ(KiPropertyEnquire(KI_PRIM_PROPERTY_BOUNDS, &stored, &type, &count, &size), 0u);
  EXPECT_STREQ(stored, "kigeom:bounds");
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(size, 24u);
  // Only the low 8 bits of the number are the index; the kind bits are not read.
  EXPECT_EQ(KiVertexDeclareProperty("kisurf:extra:%d", KI_TYPE_FLOAT, 2), 0x41Eu);  // no digits: automatic
  EXPECT_EQ(KiVertexDeclareProperty("kisurf:other:1115", KI_TYPE_FLOAT, 2), 0x45Bu);  // 1115 = 0x45B
  EXPECT_EQ(KiEdgeDeclareProperty("plain", KI_TYPE_FLOAT, 1), 0x314u);  // fewer than two colons
  EXPECT_EQ(KiPropertyEnquire(0x314, &stored, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(stored, "plain");
}

TEST_F(GeomTest, AutomaticIndexesRunFrom100To127ThenFail) {
  kitest::DiagnosticCapture diags;
  for (KtNat32 i = 100; i < 128; ++i) EXPECT_EQ(declare_prim("kiradios:auto"), 0x100u + i);
  EXPECT_EQ(declare_prim("kiradios:auto:0"), 0u);
  ASSERT_EQ(diags.numbered(519).size(), 1u);
  const kitest::Diagnostic d = diags.numbered(519)[0];
  EXPECT_EQ(d.status, 0x20000012u);
  EXPECT_EQ(d.module, 2u);
  ASSERT_EQ(d.args.size(), 1u);
  EXPECT_EQ(d.args[0].type, (KtType)KI_TYPE_NAT32);
  EXPECT_EQ(d.args[0].value.nat32, 1u);
  // Many more automatic declarations never wrap round to low indexes.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(declare_prim("kiradios:auto"), 0u);
  // Automatic indexes of the other kinds.
  EXPECT_EQ(KiPolygonDeclareProperty("p", KI_TYPE_FLOAT, 1), 0x21Eu);
  EXPECT_EQ(KiEdgeDeclareProperty("e", KI_TYPE_FLOAT, 1), 0x314u);
  EXPECT_EQ(KiVertexDeclareProperty("v", KI_TYPE_FLOAT, 1), 0x41Eu);
}

TEST_F(GeomTest, DeclarationsAreRefusedWithTheirDiagnostics) {
  kitest::DiagnosticCapture diags;
  struct Row {
    const char *name;
    KtType type;
    KtNat32 count;
    KtNat32 diagnostic;
  };
  const Row rows[] = {
      {"kigeom:point:330", KI_TYPE_POINT, 1, 358},    // element size 0
      {"kigeom:none:331", KI_TYPE_NULL, 1, 358},
      {"kigeom:empty:332", KI_TYPE_FLOAT, 0, 359},    // count 0 without the mark
      {"kigeom:bounds:267", KI_TYPE_FLOAT, 6, 520},   // in use
      {"kigeom:far:384", KI_TYPE_FLOAT, 1, 519},      // 384 = 0x180: index 128
  };
  for (const Row &r : rows) {
    diags.clear();
    EXPECT_EQ(KiPrimitiveDeclareProperty(r.name, r.type, r.count), 0u) << r.name;
    ASSERT_EQ(diags.all().size(), 1u) << r.name;
    EXPECT_EQ(diags.all()[0].number, r.diagnostic) << r.name;
    EXPECT_EQ(diags.all()[0].status, 0x20000012u);
    EXPECT_EQ(diags.all()[0].module, 2u);
  }
  diags.clear();
  KiPrimitiveDeclareProperty("kigeom:point:330", KI_TYPE_POINT, 1);
  ASSERT_EQ(diags.all()[0].args.size(), 1u);
  EXPECT_EQ(diags.all()[0].args[0].type, (KtType)KI_TYPE_INT32);
  EXPECT_EQ(diags.all()[0].args[0].value.int32, KI_TYPE_POINT);
  diags.clear();
  KiPrimitiveDeclareProperty("kigeom:again:11", KI_TYPE_FLOAT, 1);
  ASSERT_EQ(diags.all()[0].args.size(), 2u);
  EXPECT_EQ(diags.all()[0].args[0].value.int32, 11);
  EXPECT_EQ(diags.all()[0].args[1].value.nat32, 1u);
}

TEST_F(GeomTest, DeclaringTheSameNumberTwiceFailsTheSecondTime) {
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiPolygonDeclareProperty("kisesman:a:80", KI_TYPE_FLOAT, 1), 0x250u);
  EXPECT_EQ(KiPolygonDeclareProperty("kisesman:b:80", KI_TYPE_FLOAT, 1), 0u);
  EXPECT_TRUE(diags.has(520));
}

TEST_F(GeomTest, OversizedAndUnformattableNamesAreRefused) {
  // Sizes are 16-bit: a property that could not be laid out is refused.
  EXPECT_EQ(KiPrimitiveDeclareProperty("kigeom:huge:60", KI_TYPE_DOUBLE, 10000), 0u);
  EXPECT_EQ(KiPrimitiveDeclareProperty("kigeom:large:60", KI_TYPE_DOUBLE, 8191), 0x13Cu);
  // A name that does not fit the name buffer is not cut (which would lose its number).
  const std::string long_name(60, 'x');
  EXPECT_EQ(ks_pg_prop_name(long_name.c_str(), 0x140), nullptr);
  EXPECT_EQ(KiPrimitiveDeclareProperty(ks_pg_prop_name(long_name.c_str(), 0x140), KI_TYPE_FLOAT, 1), 0u);
  EXPECT_NE(ks_pg_prop_name(std::string(45, 'y').c_str(), 0x140), nullptr);
  EXPECT_EQ(KiPrimitiveDeclareProperty(nullptr, KI_TYPE_FLOAT, 1), 0u);
}

TEST_F(GeomTest, TheMandatoryMarkMakesDefaultsOrHeaderProperties) {
  ks_pg_property_is_mandatory();
  const KtNat32 code = KiVertexDeclareProperty("kigeom:weight:1090", KI_TYPE_FLOAT, 1);  // 0x442
  ASSERT_EQ(code, 0x442u);
  // The kind's default mask holds it; the default contents, made before, do not.
  PgMask masks[4];
  ks_pg_default_property_masks(masks);
  EXPECT_TRUE(pg_mask_test(masks[pg::kVert], 0x42));
  EXPECT_LT(KiContentsFindOffset(KiContentsGetDefault(), 0x442), 0);
  ks_pg_property_is_mandatory();
  const KtNat32 header = KiPrimitiveDeclareProperty("kigeom:word:300", KI_TYPE_NAT32, 0);
  ASSERT_EQ(header, 300u);
  KtContents *c = KiContentsMatch(1, &header);
  EXPECT_EQ(KiContentsFindOffset(c, header), -1);  // no storage
  EXPECT_EQ(KiContentsGetEntitySize(c, KI_CONTENTS_PRIMITIVE),
            KiContentsGetEntitySize(KiContentsMatch(0, nullptr), KI_CONTENTS_PRIMITIVE));
  // The mark was consumed: the next declaration is plain.
  const KtNat32 plain = KiPrimitiveDeclareProperty("kigeom:plain:301", KI_TYPE_NAT32, 1);
  ASSERT_EQ(plain, 301u);
  ks_pg_default_property_masks(masks);
  EXPECT_FALSE(pg_mask_test(masks[pg::kPrim], 301 & 0xFF));
  EXPECT_FALSE(pg_mask_test(masks[pg::kPrim], 300 & 0xFF));
}

KtStatus my_create(KtPrim *, void *, KtNat32, KtNat32) { return 0; }
KtStatus my_read(KtPrim *, void *, void *) { return 0; }
KtStatus my_prim_read(KtPrim *, void *) { return 0; }
KtStatus null_create_probe(KtPrim *, void *, KtNat32, KtNat32) { return 1; }

TEST_F(GeomTest, CallBacksGoToTheSlotTheirKindNames) {
  const KtPropertyDef &normal = ks_pg_def(pg::kVert, KI_PROPERTY_INDEX(KI_VERT_PROPERTY_NORMAL));
  EXPECT_EQ(KiPropertySetCallBack(KI_VERT_PROPERTY_NORMAL, 30, ki::as_func(my_read)), 0u);
  EXPECT_EQ(normal.read, ki::as_func(my_read));
  const KtPropertyDef &length = ks_pg_def(pg::kEdge, KI_PROPERTY_INDEX(KI_EDGE_PROPERTY_LENGTH));
  EXPECT_EQ(KiPropertySetCallBack(KI_EDGE_PROPERTY_LENGTH, 31, ki::as_func(my_read)), 0u);
  EXPECT_EQ(length.read, ki::as_func(my_read));
  EXPECT_EQ(KiPropertySetCallBack(KI_EDGE_PROPERTY_LENGTH, 43, ki::as_func(my_read)), 0u);
  EXPECT_EQ(length.ksa_write, ki::as_func(my_read));
  EXPECT_EQ(KiPropertySetCallBack(KI_PRIM_PROPERTY_TAG, 28, ki::as_func(my_prim_read)), 0u);
  EXPECT_EQ(ks_pg_def(pg::kPrim, KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_TAG)).read, ki::as_func(my_prim_read));

  // A null create installs the null create, not a null pointer.
  const KtPropertyDef &id = ks_pg_def(pg::kPrim, KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_ID));
  EXPECT_EQ(KiPropertySetCallBack(KI_PRIM_PROPERTY_ID, 2, nullptr), 0u);
  EXPECT_NE(id.create, nullptr);
  const KtFunc null_create = id.create;
  EXPECT_EQ(KiPropertySetCallBack(KI_PRIM_PROPERTY_ID, 2, ki::as_func(my_create)), 0u);
  EXPECT_EQ(id.create, ki::as_func(my_create));
  EXPECT_EQ(KiPropertySetCallBack(KI_PRIM_PROPERTY_ID, 5, nullptr), 0u);
  EXPECT_EQ(id.destroy, null_create);
  EXPECT_EQ(KiPropertySetCallBack(KI_PRIM_PROPERTY_ID, 4, nullptr), 0u);
  EXPECT_NE(id.deflt, nullptr);
  EXPECT_EQ(KiPropertySetCallBack(KI_PRIM_PROPERTY_ID, 1, nullptr), 0u);
  EXPECT_EQ(id.copy, nullptr);

  // Kinds that name no slot change nothing.
  const KtPropertyDef before = id;
  for (KtNat32 kind : {0u, 22u, 27u, 44u, 50u})
    EXPECT_EQ(KiPropertySetCallBack(KI_PRIM_PROPERTY_ID, kind, ki::as_func(my_read)), 0u) << kind;
  EXPECT_EQ(std::memcmp(&before, &id, sizeof before), 0);
}

TEST_F(GeomTest, TheCallBackKindAlonePicksTheSlotAndUndeclaredCodesAreRefused) {
  // A call-back kind of another group still names its slot of the property.
  const KtPropertyDef &tag = ks_pg_def(pg::kPrim, KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_TAG));
  const KtPropertyDef &length = ks_pg_def(pg::kEdge, KI_PROPERTY_INDEX(KI_EDGE_PROPERTY_LENGTH));
  const KtPropertyDef &normal = ks_pg_def(pg::kVert, KI_PROPERTY_INDEX(KI_VERT_PROPERTY_NORMAL));
  struct Slot {
    KtNat32 code, kind;
    const KtFunc *slot;
  };
  const Slot slots[] = {
      {KI_PRIM_PROPERTY_TAG, 7, &tag.create},       // a polygon create on a primitive property
      {KI_PRIM_PROPERTY_TAG, 17, &tag.create},      // a vertex create
      {KI_PRIM_PROPERTY_TAG, 21, &tag.interpolation},
      {KI_PRIM_PROPERTY_TAG, 29, &tag.read},        // a polygon read
      {KI_EDGE_PROPERTY_LENGTH, 30, &length.read},  // a vertex read on an edge property
      {KI_EDGE_PROPERTY_LENGTH, 13, &length.debug}, // the edge group's debug, kind 13
      {KI_VERT_PROPERTY_NORMAL, 31, &normal.read},  // an edge read on a vertex property
      {KI_VERT_PROPERTY_NORMAL, 36, &normal.ksa_read},
  };
  for (const Slot &r : slots) {
    EXPECT_EQ(KiPropertySetCallBack(r.code, r.kind, ki::as_func(my_create)), 0u) << std::hex << r.code << " " << r.kind;
    EXPECT_EQ(*r.slot, ki::as_func(my_create)) << std::hex << r.code << " " << r.kind;
  }
  // A null default of another group is still a default the property's kind can call.
  EXPECT_EQ(KiPropertySetCallBack(KI_EDGE_PROPERTY_LENGTH, 4, nullptr), 0u);
  KtPrim *p = KiPrimitiveCreate(nullptr, 1);
  ASSERT_NE(p, nullptr);
  _data v = ki::data_none();
  unsigned char block[64] = {};
  EXPECT_EQ(ks_pg_evaluate_property_default(pg::kEdge, KI_PROPERTY_INDEX(KI_EDGE_PROPERTY_LENGTH), p, block, &v), 0u);
  EXPECT_EQ(v.type, (KtType)KI_TYPE_NAT32_PTR);
  EXPECT_EQ(*static_cast<const KtNat32 *>(v.value.ptr), 0u);
  KiPrimitiveDestroy(p);

  const KtFunc create = tag.create;
  for (KtNat32 code : {0x133u /* not declared */, 0x533u /* no such kind */, 0x1FFu /* index 255 */})
    EXPECT_EQ(KiPropertySetCallBack(code, 2, ki::as_func(null_create_probe)), 2u) << std::hex << code;
  EXPECT_EQ(tag.create, create);
}

TEST_F(GeomTest, EnquiryClearsItsOutputsForUnknownCodes) {
  const char *name = "junk";
  KtType type = 9;
  KtNat32 count = 9, size = 9;
  for (KtNat32 code : {0x133u, 0x033u, 0x1F0u, 0x733u}) {
    EXPECT_EQ(KiPropertyEnquire(code, &name, &type, &count, &size), 2u);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(type + count + size, 0u);
  }
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_PROPERTY_ENQUIRE), ki::as_func(KiPropertyEnquire));
}

TEST_F(GeomTest, StandardPropertiesHaveTheirTypesAndMarks) {
  struct Row {
    KtNat32 code;
    KtType type;
    KtNat32 count;
  };
  const Row rows[] = {
      {0x10B, KI_TYPE_FLOAT, 6},    {0x101, KI_TYPE_POINTER, 0}, {0x102, KI_TYPE_BITFIELD, 0},
      {0x12B, KI_TYPE_NAT32, 1},    {0x14F, KI_TYPE_BITFIELD, 1}, {0x206, KI_TYPE_FLOAT, 4},
      {0x207, KI_TYPE_FLOAT_PTR, 1}, {0x304, KI_TYPE_POINTER, 2}, {0x409, KI_TYPE_FLOAT, 6},
      {0x413, KI_TYPE_FLOAT, 9},    {0x40C, KI_TYPE_BITFIELD, 1},
  };
  for (const Row &r : rows) {
    KtType type = 0;
    KtNat32 count = 0;
    EXPECT_EQ(KiPropertyEnquire(r.code, nullptr, &type, &count, nullptr), 0u) << std::hex << r.code;
    EXPECT_EQ(type, r.type) << std::hex << r.code;
    EXPECT_EQ(count, r.count) << std::hex << r.code;
  }
  // The default masks: primitive next and tag; polygon vrefs; edge flags, next, vrefs
  // and vrefsclip; vertex world and next.
  KtNat32 n = 0;
  KtNat32 *codes = nullptr;
  ASSERT_EQ(KiPropertiesMatch(KiContentsMatch(0, nullptr), &n, &codes), 0u);
  const std::vector<KtNat32> got(codes, codes + n);
  EXPECT_EQ(got, (std::vector<KtNat32>{0x105, 0x145, 0x202, 0x301, 0x302, 0x303, 0x308, 0x401, 0x402}));
}

TEST_F(GeomTest, TheNullDefaultIsZerosAsLargeAsTheLargestProperty) {
  const KtNat32 big = KiPrimitiveDeclareProperty("kigeom:big:90", KI_TYPE_DOUBLE, 4000);
  ASSERT_EQ(big, 0x15Au);
  KtPrim *p = KiPrimitiveCreate(nullptr, 1);
  ASSERT_NE(p, nullptr);
  _data v = ki::data_none();
  EXPECT_EQ(KiPrimitiveGetProperty(p, big, &v), 0u);
  EXPECT_EQ(v.type, (KtType)KI_TYPE_NAT32_PTR);
  ASSERT_NE(v.value.ptr, nullptr);
  const auto *bytes = static_cast<const unsigned char *>(v.value.ptr);
  for (KtNat32 i = 0; i < 8 * 4000; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // An undeclared index reads as zeros too.
  EXPECT_EQ(KiPrimitiveGetProperty(p, 0x17E, &v), 0u);
  EXPECT_EQ(*static_cast<const KtNat32 *>(v.value.ptr), 0u);
  KiPrimitiveDestroy(p);
}

}  // namespace
