// The set-up of the shading entities' tests: a kernel with the shader database, the
// plain shaders, the shading core, views and archives; the session manager's units
// with the project's shader table; the classes under test; and small helpers.
#ifndef KI_SN_SHADING_TEST_H
#define KI_SN_SHADING_TEST_H

#include <vector>

#include "kidriver.h"
#include "ki_image.h"
#include "ki_shader_frame.hpp"
#include "kiksaio.h"
#include "la_internal.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shent.h"
#include "sn_test.h"
#include "sn_entities.h"

namespace sntest {

struct ShadingKernel : kitest::KernelUp {
  ShadingKernel();
  KtStatus start_status = 0;
};

class ShadingTest : public ::testing::Test {
 protected:
  ShadingKernel kernel;
  Units units;
  void SetUp() override;
  void TearDown() override;

  static KtSnHeldShader *held(_KtEntity *e) { return static_cast<KtSnHeldShader *>(e->item->data); }
  static _data get(_KtEntity *e, KtNat32 id, KtStatus expect = 0) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityGetVariable(e, id, &v), expect) << std::hex << id;
    return v;
  }
  // The class's own answer to a set, before the entity model turns notes into 0.
  static KtStatus set_slot(_KtEntity *e, KtNat32 id, _data value) {
    auto set = sn_slot<KtEntityVarFunc>(e->item->entity_class, KI_ENTITY_CB_SET_VAR);
    return set(e, e->item->data, id, &value);
  }
  // A variable as the class answers it, without the entity model bringing the entity up
  // to date first (a material's update makes the components it lacks).
  static _data get_slot(_KtEntity *e, KtNat32 id) {
    auto get = sn_slot<KtEntityVarFunc>(e->item->entity_class, KI_ENTITY_CB_GET_VAR);
    _data v = ki::data_none();
    EXPECT_EQ(get(e, e->item->data, id, &v), 0u) << std::hex << id;
    return v;
  }
  // The class's update alone, as the entity model runs it; a failure is expected only
  // where the caller takes the status.
  static KtInt32 update(_KtEntity *e, KtStatus *status = nullptr) {
    auto slot = sn_slot<KtEntityUpdateFunc>(e->item->entity_class, KI_ENTITY_CB_UPDATE);
    KtInt32 result = 0;
    const KtStatus s = slot(e, e->item->data, 0, &result);
    if (status)
      *status = s;
    else
      EXPECT_FALSE(KI_FAILED(s)) << std::hex << s;
    return result;
  }
  static std::vector<KtEntityWord> words(std::initializer_list<KtEntityWord> list) { return list; }
  // Adds an entry of the kind under its parent to the shader table, with its table value.
  static void table_entry(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, _data value = ki::data_none()) {
    KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
    ASSERT_NE(e, nullptr);
    e->value = value;
    ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u);
  }
  static KtStatus declare_archive_elements();
  // Writes the entities as the children of a root and reads them back.
  static std::vector<_KtEntity *> round_trip(const std::vector<_KtEntity *> &in, KtStatus *write_status = nullptr);
};

}  // namespace sntest

#endif
