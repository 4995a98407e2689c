// Material components that follow the material's template: action 0x800C chooses them,
// the update makes each one a reference to the template's component, and the material
// then takes what the template's component holds.

#include "ki_fault.hpp"
#include "ki_material.h"
#include "ki_shader_instance.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "shading/sn_shader_desc.h"
#include "shading_test.h"

namespace {

using namespace sntest;

constexpr KtNat32 kFollowAction = 0x800Cu, kChooseColour = 0x10000u, kFollowOn = 0x1u;
constexpr KtNat32 kMaterialType = 3, kColourClass = 0x50001u;

class MaterialTemplateTest : public ShadingTest {
 protected:
  _KtEntity *folder = nullptr, *templ = nullptr;
  void SetUp() override {
    ShadingTest::SetUp();
    folder = dir("folder", root());
    templ = ks_sn_material_create("template", nullptr);
    ASSERT_NE(templ, nullptr);
    ASSERT_EQ(ks_sn_entity_exchange(templ_colour(), templ, nullptr, EXCHANGE_ATTACH), 0u);
    KtEntityWord args[2] = {kMaterialType, reinterpret_cast<KtEntityWord>(templ)};
    ASSERT_EQ(ks_sn_entity_action(folder, kSnActionSetTemplate, args), 0u);
  }
  static _KtEntity *templ_colour() { return ks_sn_shader_create("stripes", KiShaderCreate(kColourClass, "test stripes")); }
  _KtEntity *material_in_folder() {
    _KtEntity *m = ks_sn_material_create("m", nullptr);
    EXPECT_EQ(ks_sn_entity_exchange(m, folder, nullptr, EXCHANGE_ATTACH), 0u);
    return m;
  }
  static KtStatus follow(_KtEntity *m, KtEntityWord component, KtNat32 bits) {
    KtEntityWord args[2] = {component, bits};
    return ks_sn_entity_action(m, kFollowAction, args);
  }
  // A material in the folder whose colour follows the template, brought up to date.
  _KtEntity *following_material() {
    _KtEntity *m = material_in_folder();
    if (!m) return nullptr;
    EXPECT_EQ(follow(m, 0, kChooseColour | kFollowOn), 0u);
    update(m);
    return m;
  }
  static _KtEntity *colour_of(_KtEntity *m) { return static_cast<_KtEntity *>(get_slot(m, 0x300004).value.ptr); }
  // Read from the class, so that reading does not bring the material up to date.
  static KtMaterial *material_of(_KtEntity *m) { return static_cast<KtMaterial *>(get_slot(m, 0x42).value.ptr); }
  static std::string colour_type(_KtEntity *m) {
    const char *t = ks_sn_shader_get_type(KiMaterialGetShader(material_of(m), kColourClass), nullptr);
    return t ? t : "";
  }
  static KtFloat colour_width(_KtEntity *m) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(KiMaterialGetShader(material_of(m), kColourClass), "width", &v), 0u);
    return v.value.flt;
  }
  _KtEntity *template_component() { return colour_of(templ); }
};

// Following the template puts the default colour in at once; the update then makes the
// colour a reference to the template's and the template's shader comes in; a change to
// the template's component reaches the material at its next update.
TEST_F(MaterialTemplateTest, AComponentFollowsItsTemplateAndItsChanges) {
  _KtEntity *m = material_in_folder();
  ASSERT_NE(m, nullptr);
  update(m);
  EXPECT_EQ(follow(m, 0, kChooseColour | kFollowOn), 0u);
  EXPECT_EQ(colour_type(m), "plain") << "the default material's colour stands in";
  _data state = ki::data_none();
  EXPECT_EQ(KiEntityGetVariable(m, 0x8046, &state), 0x20000012u) << "no snapshot while following";
  update(m);
  auto *c = colour_of(m);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->item->flags & KI_ENTITY_INHERITED);
  EXPECT_EQ(sn_entity_follow_to_end(c), template_component());
  EXPECT_EQ(colour_type(m), "test stripes");
  EXPECT_FLOAT_EQ(colour_width(m), 0.5f);
  // The template's component changes; the follower takes it at its next update.
  auto *own = static_cast<_KtShader *>(held(template_component())->desc->shader);
  _data w = ki::data_float(0.125f);
  ASSERT_EQ(KiShaderSetArg(own, "width", &w), 0u);
  ks_sn_entity_set_modified(template_component());
  ks_sn_entity_set_modified(m);
  update(m);
  EXPECT_FLOAT_EQ(colour_width(m), 0.125f);
  EXPECT_EQ(colour_of(m), c) << "the same entity, still following";
  // Stopping makes the component the material's own: no longer a reference, the
  // template's shader kept as it was.
  EXPECT_EQ(follow(m, 0, kChooseColour), 0u);
  EXPECT_FALSE(c->item->flags & KI_ENTITY_INHERITED);
  EXPECT_FALSE(sn_entity_is_reference(c));
  EXPECT_EQ(KiEntityGetVariable(m, 0x8046, &state), 0u);
  update(m);
  EXPECT_EQ(colour_type(m), "test stripes");
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// A material never updated has no colour entity yet: its update attaches a reference to
// the template's colour rather than an entity of its own shader.
TEST_F(MaterialTemplateTest, AMissingComponentIsMadeAsAReferenceToTheTemplates) {
  _KtEntity *m = following_material();
  ASSERT_NE(m, nullptr);
  auto *c = colour_of(m);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ks_sn_entity_get_parent(c), m);
  EXPECT_EQ(sn_entity_follow_to_end(c), template_component());
  EXPECT_EQ(colour_type(m), "test stripes");
  // The other slots are made from the material's own shaders as before.
  auto *reflectance = static_cast<_KtEntity *>(get_slot(m, 0x300005).value.ptr);
  ASSERT_NE(reflectance, nullptr);
  EXPECT_FALSE(sn_entity_is_reference(reflectance));
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// Without a template to follow a component stays the material's own; the given
// component must be one of the material's.
TEST_F(MaterialTemplateTest, WithoutATemplateAComponentStaysItsOwn) {
  _KtEntity *alone = ks_sn_material_create("alone", nullptr);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(follow(alone, 0, kChooseColour | kFollowOn), 0u);
  update(alone);
  auto *c = colour_of(alone);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(sn_entity_is_reference(c));
  EXPECT_FALSE(c->item->flags & KI_ENTITY_INHERITED);
  EXPECT_EQ(colour_type(alone), "plain");
  _KtEntity *stranger = ks_sn_shader_create("stranger", KiShaderCreate(kColourClass, "plain"));
  EXPECT_EQ(follow(alone, reinterpret_cast<KtEntityWord>(stranger), kFollowOn), 0x20000012u);
  EXPECT_EQ(KiEntityDestroy(stranger), 0u);
  EXPECT_EQ(KiEntityDestroy(alone), 0u);
}

// Every allocation failing in turn while the update makes the reference leaves the
// component as it was (the material's own) or following: never lost, never leaked.
TEST_F(MaterialTemplateTest, AFailedAllocationLeavesTheComponentWhole) {
  _KtEntity *m = material_in_folder();
  ASSERT_NE(m, nullptr);
  update(m);
  auto *c = colour_of(m);
  ASSERT_NE(c, nullptr);
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    follow(m, 0, kChooseColour | kFollowOn);
    ks_sn_entity_set_modified(m);
    auto slot = sn_slot<KtEntityUpdateFunc>(m->item->entity_class, KI_ENTITY_CB_UPDATE);
    KtInt32 result = 0;
    slot(m, m->item->data, 0, &result);
    ki::fault::disarm_all();
    ASSERT_EQ(colour_of(m), c);
    const bool follows = c->item->flags & KI_ENTITY_INHERITED;
    EXPECT_EQ(follows, sn_entity_follow_to_end(c) == template_component());
    follow(m, 0, kChooseColour);  // back to its own for the next run
    ASSERT_FALSE(c->item->flags & KI_ENTITY_INHERITED);
  });
  EXPECT_GT(runs, 2u);
  EXPECT_EQ(follow(m, 0, kChooseColour | kFollowOn), 0u);
  update(m);
  EXPECT_EQ(sn_entity_follow_to_end(c), template_component());
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// A following component is the material's to keep: destroying it on its own is
// refused (the material's update would only make it again), and the template keeps its
// component. The material itself takes it along.
TEST_F(MaterialTemplateTest, AFollowingComponentIsNotDestroyedOnItsOwn) {
  _KtEntity *m = following_material();
  ASSERT_NE(m, nullptr);
  auto *c = colour_of(m);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(colour_type(m), "test stripes");
  EXPECT_TRUE(KI_FAILED(KiEntityDestroy(c)));
  EXPECT_EQ(colour_of(m), c);
  EXPECT_EQ(ks_sn_entity_get_parent(c), m);
  EXPECT_EQ(colour_type(m), "test stripes");
  EXPECT_NE(template_component(), nullptr) << "the template keeps its own";
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// A copy keeps following: a following component comes along as a copy of what the
// template's holds (not a second reference into the template), or not at all when the
// copy is to stay inherited itself; either way the copy answers no snapshot.
TEST_F(MaterialTemplateTest, ACopyTakesTheFollowedComponentWholeOrLeavesItOut) {
  _KtEntity *m = following_material();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(sn_entity_follow_to_end(colour_of(m)), template_component());
  const struct {
    KtNat32 flags;
    bool has_colour;
  } rows[] = {{0, true}, {KI_ENTITY_COPY_KEEP_INHERITED, false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.flags);
    _KtEntity *copy = ks_sn_entity_copy(m, "copy", row.flags);
    ASSERT_NE(copy, nullptr);
    auto *c = colour_of(copy);
    EXPECT_EQ(c != nullptr, row.has_colour);
    if (c) {
      EXPECT_FALSE(sn_entity_is_reference(c));
      EXPECT_NE(c, template_component());
    }
    _data state = ki::data_none();
    EXPECT_EQ(KiEntityGetVariable(copy, 0x8046, &state), 0x20000012u) << "the copy follows too";
    EXPECT_EQ(KiEntityDestroy(copy), 0u);
  }
  EXPECT_NE(template_component(), nullptr);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

}  // namespace
