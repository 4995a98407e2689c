// Render methods: the interface shader an execute makes and the arguments it sets,
// the arguments read from the renderers' controls, validity and capabilities,
// styles standing for a method, the change test, copies and setting aside.

#include "view_test.h"

namespace {

using namespace viewtest;

// Each test gets a fresh fixture, so m starts all zero: no execute, no interface shader and no
// style. The tests read the fields of m directly as well as through the functions, because several
// rules concern who holds a pointer after a call.
class RenderMethodTest : public ViewTest {
 protected:
  KtRenderMethod m{};
  void TearDown() override {
    // Comes before the base tear-down so that the shader is released while the base fixture is
    // still in place. The 0 leaves an attached style to its owner, so a test that makes a style
    // has to see to its destruction. Tests that have already ended m reach this call with an empty
    // method.
    ks_sn_render_method_terminate(&m, 0);
    ViewTest::TearDown();
  }
  // Both helpers look at the shader m holds at the moment of the call, so they follow m through
  // each new assign. Other methods in a test have to be read through arg directly.
  bool flag(const char *name) { return arg(m.interface, name).value.boolean != 0; }
  KtEnum choice(const char *name) { return arg(m.interface, name).value.enumeration; }
};

TEST_F(RenderMethodTest, AnExecuteMakesItsInterfaceShaderWithItsArguments) {
  struct Case {
    KtNat32 execute;
    const char *shader;
    std::vector<std::pair<const char *, bool>> flags;
    std::vector<std::pair<const char *, KtEnum>> choices;
  };
  // The whole word picks the shader, not its upper half: 0x170001 gives "photorealistic" while
  // 0x170004 gives "real time shaded". Within one shader the word also sets arguments: 0xC0002 and
  // 0xC0003 both smooth, with effect 0 and 1. Only the arguments listed in a row are checked.
  const Case cases[] = {
      {0xA0001, "vector", {{"show all edges", true}}, {}},
      {0xC0001, "simple shaded", {{"use smoothing", false}}, {}},
      {0xC0002, "simple shaded", {{"use smoothing", true}}, {{"smoothing effect", 0}}},
      {0xC0003, "simple shaded", {{"use smoothing", true}}, {{"smoothing effect", 1}}},
      {0x170001, "photorealistic", {{"anti aliasing", false}, {"transparency", true}, {"reflections", true}}, {}},
      {0x200002, "photorealistic", {{"anti alias edges", true}, {"anti aliasing", true}}, {{"texture quality", 1}}},
      {0x890001, "photorealistic", {{"anti alias shadows", true}, {"transparency", true}}, {}},
      {0x200001, "photorealistic", {{"transparency", false}, {"anti aliasing", false}, {"reflections", true}}, {}},
      {0x170004, "real time shaded", {{"guarantee frame rate", false}}, {}},
      {0x170005, "real time shaded", {{"guarantee frame rate", true}}, {}},
      {0x720001, "IIR", {{"transparency", false}, {"reflections", true}}, {}},
      {0x720006, "IIR", {{"transparency", true}, {"reflections", true}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.execute));
    // m is not ended between rows, so each assign also replaces the shader of the row before.
    // Neighbouring rows need different executes, since a repeated one answers kSnNothingChanged.
    ASSERT_EQ(ks_sn_render_method_assign_execute(&m, c.execute), 0u);
    EXPECT_EQ(m.execute, c.execute);
    ASSERT_NE(m.interface, nullptr);
    EXPECT_EQ(shader_name(m.interface), c.shader);
    for (const auto &[name, value] : c.flags) EXPECT_EQ(flag(name), value) << name;
    for (const auto &[name, value] : c.choices) EXPECT_EQ(choice(name), value) << name;
  }
  // An execute without an interface shader keeps no shader (the previous one goes).
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x123456), 0u);
  // The word is recorded and the call returns 0 even though no shader results, so a return of 0
  // alone does not mean that interface can be used.
  EXPECT_EQ(m.execute, 0x123456u);
  EXPECT_EQ(m.interface, nullptr);
}

TEST_F(RenderMethodTest, TheSameExecuteTwiceChangesNothingAndQuickTimeSitsBeside) {
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0xC0002), 0u);
  // Kept to show that the very same shader stays in place, not an equal one made anew.
  _KtShader *shader = m.interface;
  EXPECT_EQ(ks_sn_render_method_assign_execute(&m, 0xC0002), kSnNothingChanged);
  EXPECT_EQ(m.interface, shader);
  EXPECT_FALSE(ks_sn_render_method_has_capability(&m, 219));
  // This execute is noted beside the current one instead of replacing it. Only capability 219
  // tells the two states apart here.
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x500001), 0u);
  EXPECT_EQ(m.execute, 0xC0002u);
  EXPECT_EQ(m.interface, shader);
  EXPECT_EQ(shader_name(m.interface), "simple shaded");
  EXPECT_TRUE(ks_sn_render_method_has_capability(&m, 219));
}

TEST_F(RenderMethodTest, ValidityAndCapabilities) {
  // Execute-only processes need no interface shader.
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x660001), 0u);
  EXPECT_EQ(ks_sn_render_method_update(&m), 0u);
  EXPECT_TRUE(ks_sn_render_method_has_capability(&m, kSnCapabilityExecuteOnly));
  EXPECT_FALSE(ks_sn_render_method_has_capability(&m, 212));
  // A shader that cannot be made leaves the method on its execute, invalid.
  g_make_interfaces = false;
  // The assign still returns 0 when the shader cannot be made. The failure shows only in the
  // update below, which answers 2, so validity has to be asked for separately.
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0xC0001), 0u);
  EXPECT_EQ(m.interface, nullptr);
  EXPECT_EQ(ks_sn_render_method_update(&m), 2u);
  EXPECT_FALSE(ks_sn_render_method_has_capability(&m, kSnCapabilityExecuteOnly));
  // The shader is made during the assign, so this has to be back before the next one.
  g_make_interfaces = true;
  // Other capabilities are the interface shader's.
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x170004), 0u);
  EXPECT_TRUE(ks_sn_render_method_has_capability(&m, 212));
  EXPECT_FALSE(ks_sn_render_method_has_capability(&m, 218));
  EXPECT_FALSE(ks_sn_render_method_has_capability(&m, 220));
  // The traversal renderer is known by its execute, once the method is valid.
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x840001), 0u);
  EXPECT_FALSE(ks_sn_render_method_has_capability(&m, 220));
  // The shader is put in by hand because this execute left the method without one. Its kind does
  // not matter: capability 220 turns true because the method now has a shader, while the answer
  // itself rests on execute 0x840001. m owns the shader from here and releases it when ended.
  m.interface = KiShaderCreate(0x8C0001u, "vector");
  EXPECT_TRUE(ks_sn_render_method_has_capability(&m, 220));
  EXPECT_EQ(ks_sn_render_method_update(nullptr), kSnBad);
}

TEST_F(RenderMethodTest, AStyleStandsForTheMethod) {
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0xC0001), 0u);
  _KtEntity *style = Style::make("style", "photorealistic");
  ASSERT_NE(style, nullptr);
  ASSERT_EQ(ks_sn_render_method_assign_style(&m, style), 0u);
  EXPECT_EQ(m.execute, 0u);  // the execute's shader went (the sanitizer sees any leak)
  EXPECT_EQ(m.interface, nullptr);
  EXPECT_EQ(ks_sn_render_method_get_style(&m), style);
  // Its execute is 0: assigning 0 again changes nothing and keeps the style.
  EXPECT_EQ(ks_sn_render_method_assign_execute(&m, 0), kSnNothingChanged);
  EXPECT_EQ(m.style, style);
  // After a style is assigned, interface stays null until this update fetches the style's shader,
  // so update has to come before any use of it. A borrowed shader must not be released by the
  // method.
  ASSERT_EQ(ks_sn_render_method_update(&m), 0u);
  EXPECT_EQ(shader_name(m.interface), "photorealistic");  // borrowed from the style
  // Copies: the style is copied only when asked.
  KtRenderMethod copy{};
  // The copy succeeds although the style is left behind, so the caller has to pass 1 if the copy
  // is to stand for the same style.
  ASSERT_EQ(ks_sn_render_method_copy(&copy, &m, 0), 0u);
  EXPECT_EQ(copy.style, nullptr);
  ASSERT_EQ(ks_sn_render_method_copy(&copy, &m, 1), 0u);
  ASSERT_NE(copy.style, nullptr);
  EXPECT_NE(copy.style, style);
  // The copy owns its duplicate, and the 1 destroys it. The count of 1 is that duplicate alone;
  // the original is still attached to m.
  EXPECT_EQ(ks_sn_render_method_terminate(&copy, 1), 0u);
  EXPECT_EQ(Style::destroyed, 1);
  // Ending without destroying the style leaves it to its owner.
  EXPECT_EQ(ks_sn_render_method_terminate(&m, 0), 0u);
  EXPECT_EQ(m.style, nullptr);
  EXPECT_EQ(Style::destroyed, 1);
  // Destroyed only after m has let go of it; done earlier, m.style would point at a dead entity.
  EXPECT_EQ(KiEntityDestroy(style), 0u);
}

TEST_F(RenderMethodTest, ChangedComparesInterfaceShadersThenExecutes) {
  KtRenderMethod other{};
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0xC0002), 0u);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&other, 0xC0002), 0u);
  // The two methods hold separate shaders, so equality here comes from the shaders' contents and
  // not from their addresses.
  EXPECT_FALSE(ks_sn_render_method_changed(&m, &other));
  // The value is false. Execute 0xC0002 sets "use smoothing" to true, so writing false into one
  // shader is what makes the two differ while their executes stay equal.
  const _data on = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(other.interface, "use smoothing", &on), 0u);
  EXPECT_TRUE(ks_sn_render_method_changed(&m, &other));
  EXPECT_TRUE(ks_sn_render_method_changed(&m, nullptr));
  ks_sn_render_method_terminate(&other, 0);
  // Neither side has an interface shader, so the execute words decide. These two own nothing and
  // need no ending.
  KtRenderMethod a{0x660001, nullptr, nullptr, 0}, b{0x430001, nullptr, nullptr, 0};
  EXPECT_TRUE(ks_sn_render_method_changed(&a, &b));
  b.execute = 0x660001;
  EXPECT_FALSE(ks_sn_render_method_changed(&a, &b));
  // Set aside and put back: the words move, nothing is released.
  KtRenderMethod aside{};
  _KtShader *shader = m.interface;
  // The shader moves and is not shared: m is emptied, so exactly one of the two methods holds it
  // at any time.
  ASSERT_EQ(ks_sn_render_method_store_method(&m, &aside), 0u);
  EXPECT_EQ(m.interface, nullptr);
  EXPECT_EQ(aside.interface, shader);
  // Gives m another shader in the meantime, so that restore has something to replace.
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0xA0001), 0u);
  ASSERT_EQ(ks_sn_render_method_restore_method(&m, &aside), 0u);
  EXPECT_EQ(m.interface, shader);
  EXPECT_EQ(m.execute, 0xC0002u);
  // The stored method is empty again, which leaves m as the only owner and aside with nothing to
  // end.
  EXPECT_EQ(aside.execute, 0u);
}

TEST_F(RenderMethodTest, TheBinaryFormIsTheExecuteWordOrTheStyleEntity) {
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0xC0003), 0u);
  ASSERT_EQ(ks_sn_render_method_save(&m, nullptr), 0u);
  EXPECT_EQ(g_stream, std::vector<KtNat32>{0xC0003});
  KtRenderMethod read{};
  ASSERT_EQ(ks_sn_render_method_restore(&read, nullptr), 0u);
  EXPECT_EQ(read.execute, 0xC0003u);
  EXPECT_EQ(shader_name(read.interface), "simple shaded");  // made again from the execute
  // The arguments are not saved, yet the methods compare equal because the same execute makes the
  // same shader again.
  EXPECT_FALSE(ks_sn_render_method_changed(&m, &read));
  ks_sn_render_method_terminate(&read, 0);
  // A method given by a style: the marker word, then the style entity.
  _KtEntity *style = Style::make("style", "vector");
  ASSERT_EQ(ks_sn_render_method_assign_style(&m, style), 0u);
  ASSERT_EQ(ks_sn_render_method_save(&m, nullptr), 0u);
  EXPECT_EQ(g_stream, std::vector<KtNat32>{kSnMethodByStyle});
  EXPECT_EQ(g_stream_entities, std::vector<_KtEntity *>{style});
  ASSERT_EQ(ks_sn_render_method_restore(&read, nullptr), 0u);
  // The stream hands back the same entity, so m and read now share one style. That is why read is
  // ended with 0 and only m, at the end, with 1; passing 1 for both would destroy the style twice.
  EXPECT_EQ(read.style, style);
  EXPECT_EQ(read.execute, 0u);
  ks_sn_render_method_terminate(&read, 0);
  // A marker with nothing after it fails without a style.
  g_stream = {kSnMethodByStyle};
  EXPECT_TRUE(KI_FAILED(ks_sn_render_method_restore(&read, nullptr)));
  EXPECT_EQ(read.style, nullptr);
  ks_sn_render_method_terminate(&m, 1);
}

TEST_F(RenderMethodTest, RealTimeArgumentsFollowTheOpenGlControls) {
  struct Case {
    KtNat32 transparency;  // control 0x6F0006
    bool on;
    KtEnum quality;
  };
  // The quality does not rise with the control: 3 gives 2, 4 drops to 0 and 5 gives 2 again. With
  // control 0 transparency is off, and the quality is not looked at.
  for (const Case &c : {Case{0, false, 0}, Case{1, true, 0}, Case{2, true, 1}, Case{3, true, 2}, Case{4, true, 0},
                        Case{5, true, 2}}) {
    SCOPED_TRACE(c.transparency);
    kernel.control(0x6F0006, ki::data_nat32(c.transparency));
    // The controls are read when the shader is made. Without ending m first, assigning the same
    // execute again would change nothing and keep the arguments of the previous round.
    ks_sn_render_method_terminate(&m, 0);
    ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x170004), 0u);
    EXPECT_EQ(flag("transparency"), c.on);
    if (c.on) {
      EXPECT_EQ(choice("transparency quality"), c.quality);
    }
  }
  struct Geometry {
    KtNat32 value;  // control 0x6F0001
    bool precompile, save;
  };
  // The values are cases and not bits: 1 turns both on, 2 only the saving, 3 only the
  // precompiling. The 7 shows that an unlisted value acts like 0.
  for (const Geometry &g : {Geometry{0, false, false}, Geometry{1, true, true}, Geometry{2, false, true},
                            Geometry{3, true, false}, Geometry{7, false, false}}) {
    SCOPED_TRACE(g.value);
    kernel.control(0x6F0001, ki::data_nat32(g.value));
    ks_sn_render_method_terminate(&m, 0);
    // The same number serves above as a control and here as an execute; the two uses are separate.
    ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x6F0001), 0u);
    EXPECT_EQ(flag("precompile geometry"), g.precompile);
    EXPECT_EQ(flag("save model memory"), g.save);
  }
  kernel.control(0x6F0005, ki::data_nat32(4));
  kernel.control(0x6F0010, ki::data_nat32(4));
  kernel.control(0x6F0003, ki::data_nat32(0));
  kernel.control(0x6F0007, ki::data_nat32(1));
  ks_sn_render_method_terminate(&m, 0);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x170005), 0u);
  // Control values are translated, not passed through: 0x6F0007 holds 1 and gives texture quality
  // 0.
  EXPECT_EQ(choice("colour quality"), 1u);
  EXPECT_EQ(choice("background quality"), 2u);
  EXPECT_EQ(choice("faceting quality"), 2u);
  EXPECT_EQ(choice("texture quality"), 0u);
  // Any other answer, or none, gives the other quality.
  for (const bool answers : {true, false}) {
    if (answers)
      kernel.control(0x6F0007, ki::data_nat32(2));
    else
      kernel.remove_control(0x6F0007);
    ks_sn_render_method_terminate(&m, 0);
    ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x170005), 0u);
    EXPECT_EQ(choice("texture quality"), 1u) << answers;
  }
}

TEST_F(RenderMethodTest, PhotorealisticArgumentsStopAtTheFirstControlMissing) {
  kernel.control(0xC000E, ki::data_nat32(3));
  kernel.control(0x2000B, ki::data_bool(1));
  kernel.control(0xC0014, ki::data_float(0.25f));
  kernel.control(0xC0013, ki::data_nat32(9));
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x170001), 0u);
  EXPECT_EQ(arg(m.interface, "oversampling level").value.nat32, 3u);
  EXPECT_TRUE(flag("contract geometry"));
  // The control's value is scaled by 100 on its way into the argument: 0.25 becomes 25.
  EXPECT_FLOAT_EQ(arg(m.interface, "min ray contribution").value.flt, 25.0f);
  EXPECT_EQ(arg(m.interface, "max ray bounces").value.nat32, 9u);
  // Without the geometry control the later steps are left alone.
  kernel.remove_control(0x2000B);
  ks_sn_render_method_terminate(&m, 0);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x200004), 0u);
  EXPECT_EQ(arg(m.interface, "oversampling level").value.nat32, 3u);
  // The controls for this argument and the next still answer 0.25 and 9. The zeros show that
  // reading stopped at the missing 0x2000B, after the oversampling level had already been set.
  EXPECT_FLOAT_EQ(arg(m.interface, "min ray contribution").value.flt, 0.0f);
  EXPECT_EQ(arg(m.interface, "max ray bounces").value.nat32, 0u);
  // A cached re-rendering shader takes no oversampling level; its own controls follow.
  kernel.control(0x2000B, ki::data_bool(1));
  kernel.control(0x2000A, ki::data_bool(1));
  kernel.control(0x720064, ki::data_bits(0x5));
  kernel.control(0x720003, ki::data_nat32(11));
  ks_sn_render_method_terminate(&m, 0);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&m, 0x720005), 0u);
  // Control 0xC000E still answers 3, so the 0 comes from the kind of shader and not from a missing
  // control.
  EXPECT_EQ(arg(m.interface, "oversampling level").value.nat32, 0u);
  EXPECT_EQ(arg(m.interface, "max ray bounces").value.nat32, 9u);
  EXPECT_TRUE(flag("use geometry groups"));
  EXPECT_EQ(arg(m.interface, "regenerate flags").value.bits, 0x5u);
  EXPECT_EQ(arg(m.interface, "initial progress").value.nat32, 11u);
  EXPECT_EQ(arg(m.interface, "progress frequency").value.nat32, 0u);  // its control is missing
}

}  // namespace
