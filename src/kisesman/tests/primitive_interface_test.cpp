// The "primitive attributes" and "primitive flags" interfaces: values set into the
// attributes' entity arguments move to its uniform slots, its load marks it as a
// process, and its evaluation shows nothing unless asked to and reports a selection
// it cannot read.

#include "ki_shader_instance.h"
#include "light_test.h"

namespace {

using namespace lighttest;

class PrimitiveInterfaceTest : public LightTest {
 protected:
  void SetUp() override {
    LightTest::SetUp();
    ASSERT_EQ(kss_primitive_attributes_interf(), 0u);
    ASSERT_EQ(kss_primitive_flags_interface(), 0u);
  }
  static KtShaderData *data_of(_KtShader *s) { return static_cast<KtShaderData *>(s->data); }
  // The interface's evaluation, as a process runs it.
  static KtStatus evaluate(_KtShader *s) {
    auto full = reinterpret_cast<KtShaderExecuteFunc>(s->prototype->execute.full);
    return full ? full(s->prototype, nullptr, KiShaderGetData(s)) : 0x20000012u;
  }
};

TEST_F(PrimitiveInterfaceTest, EntityArgumentsMoveToTheirUniformSlots) {
  _KtShader *face = KiShaderCreate(0x8C0001, "primitive attributes");
  ASSERT_NE(face, nullptr);
  KtShaderData *d = data_of(face);
  ASSERT_EQ(d->uniform_count, 4u);
  EXPECT_EQ(d->flags[4] & 0x110u, 0x100u);  // run as a process
  int markers[4] = {};
  const struct {
    const char *name;
    KtType type;
    KtNat32 slot;
  } cases[] = {{"session view", KI_TYPE_INTERFACE, 0},
               {"material", KI_TYPE_INTERFACE, 1},
               {"texture space", KI_TYPE_SHADER, 2},
               {"radiosity refinement", KI_TYPE_INTERFACE, 3}};
  for (const auto &c : cases) {
    _data v = ki::data_none();
    v.type = c.type;
    v.value.ptr = &markers[c.slot];
    ASSERT_EQ(KiShaderSetArg(face, c.name, &v), 0u) << c.name;
    EXPECT_EQ(d->args[c.slot].value.ptr, nullptr) << c.name;
    EXPECT_EQ(d->uniforms[c.slot].value.ptr, &markers[c.slot]) << c.name;
  }
  for (KtNat32 k = 0; k < 4; ++k) d->uniforms[k].value.ptr = nullptr;  // markers, not entities
  KiShaderDestroy(face);

  _KtShader *flags = KiShaderCreate(0x8C0001, "primitive flags");
  ASSERT_NE(flags, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(flags, "flags", &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_BITFIELD);
  EXPECT_EQ(v.value.bits, 0u);
  KiShaderDestroy(flags);
}

TEST_F(PrimitiveInterfaceTest, TheSelectionIsReadOnlyWhenItIsToBeReflected) {
  _KtShader *face = KiShaderCreate(0x8C0001, "primitive attributes");
  ASSERT_NE(face, nullptr);
  // No session view to read a selection from: the read's failure comes back.
  EXPECT_TRUE(KI_FAILED(evaluate(face)));
  _data off = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(face, "reflect selection", &off), 0u);
  EXPECT_EQ(evaluate(face), 0u);
  KiShaderDestroy(face);
}

}  // namespace
