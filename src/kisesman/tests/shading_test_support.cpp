/*
 * Starts a kernel with the shading modules, registers two shaders for the tests, then loads the
 * shader table from the data folder and adds entries for them under fixed indices. Set-up brings
 * up the style, fgbg, vwcfg and mat units once the table is filled, and tear-down terminates them
 * in reverse. The units and then the kernel go down after that, as members of the fixture.
 */
#include "shading_test.h"

#include "archive_test.h"

#include "kigeom.h"
#include "kiitface.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiobject.h"
#include "kiview.h"

namespace sntest {

namespace {

using namespace ki::shframe;

constexpr KtNat32 kStyleCapabilities[] = {16, 117};
constexpr Param kStripesParams[] = {
    {.name = "width", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(0.5), .version = 0x07060300u, .uid = 49},
    {.name = "tint", .type = KI_TYPE_COLOUR, .flags = 0x1, .def = rgb(1, 1, 1), .version = 0x07060300u, .uid = 50},
};

// The statuses are joined with |=, so the second shader is registered even when the first fails
// and neither failure is lost.
KtStatus define_test_shaders() {
  KtStatus s = register_shader({.name = "test style", .class_id = 0x8C0001, .version = 0x07060300u,
                                .capabilities = kStyleCapabilities});
  s |= register_shader({.name = "test stripes", .class_id = 0x50001, .version = 0x07060300u,
                        .params = kStripesParams});
  return s;
}

void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat16 flags = 0) {
  KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
  ASSERT_NE(e, nullptr);
  // Joined to the flags sn_shade_new_entry has already set, which an assignment would wipe out.
  e->flags |= flags;
  ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u);
}

}  // namespace

ShadingKernel::ShadingKernel() {
  KiInstallModule(KiEntryMemory);
  // The memory module starts alone here; the second start brings up the modules installed since.
  start_status |= KiSystemStart();
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntrySuperLiteShaders);
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntryKSAIO);
  KiInstallModule(KiEntryObject);
  start_status |= KiSystemStart();
}

void ShadingTest::SetUp() {
  ASSERT_EQ(kernel.start_status, 0u);
  ASSERT_EQ(units.status, 0u);
  ASSERT_EQ(define_test_shaders(), 0u);
  ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
  sn_shade_table()->output = [](const char *) {};
  ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
  add(7001, 14, kShadeShader, "test style");
  // This entry goes in before 7011 and 7012, which name it as their parent.
  add(7010, 1, kShadeShader, "test stripes", kShadeScaled);
  add(7011, 7010, 0x103, "width", kShadeScaled);
  add(7012, 7010, 0x107, "tint");
  ASSERT_EQ(ks_sn_style_initialise(), 0u);
  ASSERT_EQ(ks_sn_fgbg_initialise(), 0u);
  ASSERT_EQ(ks_sn_vwcfg_initialise(), 0u);
  ASSERT_EQ(ks_sn_mat_initialise(), 0u);  // materials and shader entities
  EXPECT_EQ(ks_sn_mat_initialise(), kSnBad);  // once
  ASSERT_EQ(ks_sn_mat_update(), 0u);
}

void ShadingTest::TearDown() {
  ks_sn_mat_terminate();
  ks_sn_vwcfg_terminate();
  ks_sn_fgbg_terminate();
  ks_sn_style_terminate();
}

KtStatus ShadingTest::declare_archive_elements() {
  KtStatus st = ks_sn_entity_declare_ksa_interpreters();
  st |= ks_sn_reference_declare_ksa_interpreter();
  st |= ks_sn_shading_declare_ksa_interpreters();
  return st;
}

std::vector<_KtEntity *> ShadingTest::round_trip(const std::vector<_KtEntity *> &in, KtStatus *write_status) {
  KtStatus st = 0;
  std::vector<_KtEntity *> out = archive_round_trip(in, &st);
  // Only a failing status breaks the test here; a non-zero note passes and reaches the caller
  // through write_status.
  EXPECT_FALSE(KI_FAILED(st));
  if (write_status) *write_status = st;
  return out;
}

}  // namespace sntest
