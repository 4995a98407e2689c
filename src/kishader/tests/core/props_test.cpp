// The material and texture-space properties of primitives: defaults, the references
// primitives, their copies, groups and expansions hold, the diagnostics, the stream
// and archive call-backs, the offset cache, and primitives that outlive the module.

#include <array>

#include "core/si_core.h"
#include "ki_geom_entities.h"
#include "ki_geom_expand.h"
#include "pg_internal.h"
#include "shading_test.h"

namespace {

using namespace shadetest;
using kitest::DiagnosticCapture;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtNat32 kMaterial = KI_PRIM_PROPERTY_MATERIAL;
constexpr KtNat32 kTexspace = KI_PRIM_PROPERTY_TEXSPACE;

class PropsTest : public ShadingTest {
 protected:
  void SetUp() override { define_default_shaders(); }
  // A polygonal primitive whose contents hold both properties.
  static KtPrim *primitive() {
    KtContents *base = KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON);
    const std::array<KtNat32, 2> codes{kMaterial, kTexspace};
    return KiPrimitiveCreate(KiContentsUnion(base, 2, codes.data()), KI_PRIM_TYPE_POLYGON);
  }
};

KtInt32 count_of(KtMaterial *m) { return m->reference_count; }
KtNat32 count_of(KtShader *s) {
  const KtNat32 n = KiShaderIncrementReferenceCount(s);
  KiShaderDecrementReferenceCount(s);
  return n - 1;
}

TEST_F(PropsTest, ThePropertiesHaveTheGeometryModulesCodesAndNames) {
  const char *name = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  ASSERT_EQ(KiPropertyEnquire(kMaterial, &name, &type, &count, &size), 0u);
  EXPECT_STREQ(name, "kishader:material");
  EXPECT_EQ(type, KtType{KI_TYPE_POINTER});
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(KiPropertyEnquire(kTexspace, &name, &type, &count, &size), 0u);
  EXPECT_STREQ(name, "kishader:texspace");
  EXPECT_EQ(context()->property_material, kMaterial);
  EXPECT_EQ(context()->property_texspace, kTexspace);
}

TEST_F(PropsTest, NewPrimitivesCarryTheDefaultsAndNeverReleaseThem) {
  KtMaterial *d = ks_si_default_material();
  KtPrim *p = primitive();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KiPrimitiveGetMaterial(p), d);
  EXPECT_EQ(KiPrimitiveGetTextureSpace(p), nullptr);
  // Without the properties in its contents, a primitive reads the defaults too.
  KtPrim *bare = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
  EXPECT_EQ(KiPrimitiveGetMaterial(bare), d);
  for (KtPrim *q : {p, bare}) EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
  EXPECT_EQ(count_of(d), 1);
  EXPECT_EQ(ks_si_default_material(), d);
  EXPECT_EQ(d->colour != nullptr, true) << "alive";
  EXPECT_EQ(KiPrimitiveGetMaterial(nullptr), nullptr);
}

TEST_F(PropsTest, APrimitiveHoldsAReferenceToItsMaterial) {
  KtMaterial *a = KiMaterialCreate(), *b = KiMaterialCreate();
  KtPrim *p = primitive();
  ASSERT_EQ(KiPrimitiveSetMaterial(p, a), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(p), a);
  EXPECT_EQ(count_of(a), 2);
  ASSERT_EQ(KiPrimitiveSetMaterial(p, a), 0u);
  EXPECT_EQ(count_of(a), 2) << "the same material again";
  ASSERT_EQ(KiPrimitiveSetMaterial(p, b), 0u);
  EXPECT_EQ(count_of(a), 1);
  EXPECT_EQ(count_of(b), 2);
  // The application lets go first: the primitive keeps it alive.
  EXPECT_EQ(KiMaterialDestroy(b), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(p)->reference_count, 1);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  // A primitive whose contents lack the property gets it with the reference.
  KtPrim *bare = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
  ASSERT_EQ(KiPrimitiveSetMaterial(bare, a), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(bare), a);
  EXPECT_EQ(count_of(a), 2);
  EXPECT_EQ(KiPrimitiveDestroy(bare), 0u);
  EXPECT_EQ(count_of(a), 1);
  KiMaterialDestroy(a);
}

TEST_F(PropsTest, CopiesGroupsAndExpansionsHoldTheirReferences) {
  KtMaterial *m = KiMaterialCreate();
  KtPrim *p = primitive();
  ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
  KtPrim *copy = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiPrimitiveGetMaterial(copy), m);
  EXPECT_EQ(count_of(m), 3);
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(count_of(m), 2);

  // A group hands its material to its members: each holds one.
  KtPrim *a = primitive(), *b = primitive();
  KtPrim *group = KiPrimitiveCreateGroup(KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a),
                                                                    KiPrimitiveReferenceCreate(b)));
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(group, m), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(a), m);
  EXPECT_EQ(KiPrimitiveGetMaterial(b), m);
  EXPECT_EQ(count_of(m), 5);

  // An instance hands its material down to what its expansion makes.
  KtPrim *inst = KiPrimitiveCreateInstance(KiPrimitiveReferenceCreate(p));
  KtMaterial *handed = KiMaterialCreate();
  ASSERT_EQ(KiPrimitiveSetMaterial(inst, handed), 0u);
  _pref *made = KiPrimitiveExpand(inst, nullptr, KI_EXPAND_PASS_MATERIAL | KI_EXPAND_REPLACE_MATERIAL);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(KiPrimitiveGetMaterial(static_cast<KtPrim *>(made->datum)), handed);
  EXPECT_GT(count_of(handed), 2);
  KiPrimitiveReferenceContract(made);
  EXPECT_EQ(count_of(handed), 2) << "the expansion gave back what it held";
  EXPECT_EQ(count_of(m), 5) << "the member's own material is untouched";

  for (KtPrim *q : {inst, group, a, b, p}) EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
  EXPECT_EQ(count_of(m), 1);
  EXPECT_EQ(count_of(handed), 1);
  KiMaterialDestroy(m);
  KiMaterialDestroy(handed);
}

KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

TEST_F(PropsTest, TextureSpacesAreCountedShaders) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_TEXTURE_SPACE, "uv", nothing));
  KtShader *uv = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "uv");
  KtPrim *p = primitive();
  ASSERT_EQ(KiPrimitiveSetTextureSpace(p, uv), 0u);
  EXPECT_EQ(KiPrimitiveGetTextureSpace(p), uv);
  EXPECT_EQ(count_of(uv), 2u);
  KtPrim *copy = KiPrimitiveCopy(p, nullptr);
  EXPECT_EQ(count_of(uv), 3u);
  ASSERT_EQ(KiPrimitiveSetTextureSpace(copy, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetTextureSpace(copy), nullptr);
  EXPECT_EQ(count_of(uv), 2u);
  for (KtPrim *q : {copy, p}) KiPrimitiveDestroy(q);
  EXPECT_EQ(count_of(uv), 1u);
  KiShaderDestroy(uv);
  EXPECT_EQ(KiPrimitiveSetTextureSpace(nullptr, nullptr), 0u);
}

TEST_F(PropsTest, NullPrimitivesAndMaterialsAreRefused) {
  DiagnosticCapture capture;
  KtMaterial *m = KiMaterialCreate();
  KtPrim *p = primitive();
  EXPECT_EQ(KiPrimitiveSetMaterial(nullptr, m), kBad);
  EXPECT_TRUE(capture.has(KI_DIAG_PRIMITIVE_NULL));
  EXPECT_EQ(KiPrimitiveSetMaterial(p, nullptr), kBad);
  EXPECT_TRUE(capture.has(KI_DIAG_PRIMITIVE_NULL_MATERIAL));
  EXPECT_EQ(KiPrimitiveGetMaterial(p), ks_si_default_material());
  EXPECT_EQ(count_of(m), 1);
  KiPrimitiveDestroy(p);
  KiMaterialDestroy(m);
}

// The object-stream module's data items, as a fake module 112 answers them.
KtMaterial *g_stream_material = nullptr;
KtNat32 g_written_type = 0;
const void *g_written = nullptr;
KtStatus data_read(KtNat32 type, void *value, void *) {
  if (type != 0x100001Fu || !g_stream_material) return KI_STATUS_FAIL;
  *static_cast<KtMaterial **>(value) = g_stream_material;
  KiMaterialIncrementReferenceCount(g_stream_material);  // the object read is the reader's
  return 0;
}
KtStatus data_write(KtNat32 type, const void *value, void *) {
  g_written_type = type;
  g_written = *static_cast<void *const *>(value);
  return 0;
}

TEST_F(PropsTest, StreamsReadAndWriteTheValues) {
  KtPrim *p = primitive();
  const KtNat32 index = KI_PROPERTY_INDEX(kMaterial);
  // No object-stream module: a read gives the default, a write fails.
  EXPECT_TRUE(KI_FAILED(ks_pg_evaluate_property_read(pg::kPrim, index, p, p->properties, nullptr)));
  EXPECT_EQ(KiPrimitiveGetMaterial(p), ks_si_default_material());
  EXPECT_TRUE(KI_FAILED(ks_pg_evaluate_property_write(pg::kPrim, index, p, p->properties, nullptr)));

  auto &streams = kitest::make_fake(112, "kiobject");
  streams.callbacks[0x700005] = ki::as_func(data_read);
  streams.callbacks[0x700004] = ki::as_func(data_write);
  KiInstallModule(streams.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  KtMaterial *m = KiMaterialCreate();
  g_stream_material = m;
  EXPECT_EQ(ks_pg_evaluate_property_read(pg::kPrim, index, p, p->properties, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(p), m);
  EXPECT_EQ(ks_pg_evaluate_property_write(pg::kPrim, index, p, p->properties, nullptr), 0u);
  EXPECT_EQ(g_written_type, 0x100001Fu);
  EXPECT_EQ(g_written, m);
  g_stream_material = nullptr;
  EXPECT_NE(ks_pg_evaluate_property_read(pg::kPrim, index, p, p->properties, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(p), ks_si_default_material()) << "a failed read leaves the default";
  // Archives: the element's object, or the default for none.
  EXPECT_EQ(ks_pg_evaluate_property_ksa_read(pg::kPrim, index, p, p->properties, m), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(p), m);
  EXPECT_EQ(ks_pg_evaluate_property_ksa_read(pg::kPrim, index, p, p->properties, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(p), ks_si_default_material());
  EXPECT_EQ(ks_pg_evaluate_property_ksa_write(pg::kPrim, index, p, p->properties, nullptr), kBad)
      << "no archive module";
  KiPrimitiveDestroy(p);
  EXPECT_EQ(count_of(m), 1) << "the reference the stream handed over went with the read";
  KiMaterialDestroy(m);
}

TEST_F(PropsTest, TheOffsetCacheFollowsTheLayout) {
  SiContext *c = context();
  KtContents *mesh = KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH);
  ASSERT_EQ(ks_si_contents_get_offset(c, mesh), 0u);
  EXPECT_EQ(c->property_offsets.contents, mesh);
  EXPECT_EQ(c->property_offsets.offsets[0], KiContentsFindOffset(mesh, 514));
  EXPECT_EQ(c->property_offsets.offsets[4], KiContentsFindOffset(mesh, 1025));
  EXPECT_EQ(c->property_offsets.offsets[16], KiContentsFindOffset(mesh, 1026));
  c->property_offsets.offsets[4] = 12345;  // a second look with the same layout reads nothing again
  ASSERT_EQ(ks_si_contents_get_offset(c, mesh), 0u);
  EXPECT_EQ(c->property_offsets.offsets[4], 12345);
}

// Primitives may outlive the shading module: destroying one afterwards touches no
// material (the module's materials went with it).
TEST(PrimitiveProperties, PrimitivesOutliveTheModule) {
  Kernel kernel;
  define_default_shaders();
  KtContents *base = KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON);
  const KtNat32 code = kMaterial;
  KtPrim *p = KiPrimitiveCreate(KiContentsUnion(base, 1, &code), KI_PRIM_TYPE_POLYGON);
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
  KiMaterialDestroy(m);
  // Only the primitive holds the material; its shaders are given back here so that
  // the shader database has nothing left to lose when the material goes.
  for (KtShader **slot : {&m->colour, &m->reflectance, &m->transparency, &m->displacement}) {
    KiShaderDestroy(*slot);
    *slot = nullptr;
  }
  // The shading module ends first, as the kernel ends it before the geometry module.
  _data terminate = ki::data_none();
  ASSERT_EQ(KiEntryShader(KI_QUERY_TERMINATE, &terminate), 0u);
  EXPECT_EQ(reinterpret_cast<KtModuleVoidFunc>(terminate.value.func)(), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  KtPrim *q = KiPrimitiveCreate(KiContentsUnion(base, 1, &code), KI_PRIM_TYPE_POLYGON);
  EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
}

}  // namespace
