// The "real time shaded" render style run by KiRenderStyleExecute: the OpenGL
// renderer's frame under the controls its arguments stand for, every control it
// changed put back afterwards, and a failed frame reported as the style's status.

#include <map>
#include <vector>

#include "sl_style_test.h"

namespace {

using sltest::boolean;
using sltest::enumeration;

// The renderer's controls the style looks after, with their types.
constexpr KtNat32 kCacheMode = 0x6F0001u, kFaceting = 0x6F0003u, kLightingModel = 0x6F0004u,
                  kShadingLevel = 0x6F0005u, kTransparencyMethod = 0x6F0006u, kTextureQuality = 0x6F0007u,
                  kBackground = 0x6F0010u, kTextures = 0x6F000Cu;
// Both the snapshots and the checks for unwanted writes run over this list, so a control left out
// of it could change unnoticed.
const std::vector<KtNat32> kControls = {kCacheMode,          kFaceting,       kLightingModel, kShadingLevel,
                                        kTransparencyMethod, kTextureQuality, kBackground,    kTextures};

// The kernel with a fake OpenGL renderer that records its controls at every frame
// and answers the frame with `status`.
struct Neighbours : kitest::KernelUp {
  // The fake renderer starts with no controls of its own. A test that renders calls defaults()
  // first, after construction, and may then overwrite single values through `gl`.
  explicit Neighbours(KtStatus status) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    auto &shading = kitest::make_fake(5, "kishader");
    gl = &kitest::make_fake(111, "kiopengl");
    // Each frame replaces `during` but adds to `processes`, so after two renders the snapshot
    // describes the second.
    gl->on_execute = [this, status](KtNat32 id) {
      processes.push_back(id);
      during = sltest::snapshot(kControls);
      return status;
    };
    KiInstallModule(shading.entry());
    KiInstallModule(gl->entry());
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    start_status = KiSystemStart();
  }
  // The renderer's defaults.
  void defaults() {
    gl->controls[kCacheMode] = enumeration(0);
    gl->controls[kFaceting] = enumeration(1);
    gl->controls[kLightingModel] = enumeration(2);
    gl->controls[kShadingLevel] = enumeration(5);
    gl->controls[kTransparencyMethod] = enumeration(4);
    gl->controls[kTextureQuality] = enumeration(1);
    gl->controls[kBackground] = enumeration(4);
    gl->controls[kTextures] = boolean(true);
  }
  // Reads the raw word whatever the type, so type checks need `during` itself. Before a frame has
  // run, at() throws.
  KtNat32 word(KtNat32 id) const { return during.at(id).value.nat32; }
  KtStatus start_status = 0;
  kitest::FakeModule *gl = nullptr;
  std::vector<KtNat32> processes;
  std::map<KtNat32, _data> during;
};

// Nothing is rendered here, so the renderer's controls can stay unset.
TEST(RealTimeStyle, IsARenderStyleThatRendersWithOpenGL) {
  Neighbours n(0);
  ASSERT_EQ(n.start_status & KI_STATUS_FAIL, 0u);
  KtShader *style = KiInterfaceCreate("real time shaded");
  ASSERT_NE(style, nullptr);
  KtBoolean has = 0;
  EXPECT_EQ(KiShaderHasCapability(style, 212, &has), 0u);
  EXPECT_TRUE(has) << "real-time OpenGL";
  EXPECT_EQ(KiShaderHasCapability(style, 117, &has), 0u);
  EXPECT_TRUE(has) << "a render style";
  KiShaderDestroy(style);
}

// Arguments read from the controls as the session manager reads them give back the
// very controls: nothing is set.
TEST(RealTimeStyle, ArgumentsReadFromTheControlsChangeNothing) {
  struct Case {
    KtNat32 cache, faceting, shading, transparency, texture_quality, background;
    bool textures;
  };
  // The first row equals defaults(). Across the rows the cache mode takes each value from 0 to 3,
  // and faceting each from 0 to 2.
  const Case cases[] = {{0, 1, 5, 4, 1, 4, true}, {1, 2, 4, 1, 3, 3, false}, {3, 0, 1, 3, 2, 2, true},
                        {2, 2, 0, 0, 5, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cache);
    Neighbours n(0);
    n.defaults();
    n.gl->controls[kCacheMode] = enumeration(c.cache);
    n.gl->controls[kFaceting] = enumeration(c.faceting);
    n.gl->controls[kShadingLevel] = enumeration(c.shading);
    n.gl->controls[kTransparencyMethod] = enumeration(c.transparency);
    n.gl->controls[kTextureQuality] = enumeration(c.texture_quality);
    n.gl->controls[kBackground] = enumeration(c.background);
    n.gl->controls[kTextures] = boolean(c.textures);
    const auto before = sltest::snapshot(kControls);
    KtShader *style = KiInterfaceCreate("real time shaded");
    ASSERT_NE(style, nullptr);
    // Several control values share one argument value. Texture qualities 2, 3 and 5 all become 1,
    // and backgrounds 2 and 4 both become 2. The style therefore has to recognise that the current
    // control already fits, instead of writing its own preferred value.
    const auto set = [&](const char *name, _data v) { EXPECT_EQ(KiShaderSetArg(style, name, &v), 0u) << name; };
    set("textures", boolean(c.textures));
    set("texture quality", enumeration(c.texture_quality == 1 ? 0 : 1));
    set("transparency", boolean(c.transparency != 0));
    // Methods 3 and 5 both read as quality 2. In the third row the control holds 3 and must stay
    // 3, although the same quality asked for over method 4 gives 5 in the next test.
    const KtNat32 transparency_quality = c.transparency == 2 ? 1 : (c.transparency == 3 || c.transparency == 5) ? 2 : 0;
    // With the method at 0 the "transparency" argument is false and says enough, so the quality
    // keeps its default.
    if (c.transparency) set("transparency quality", enumeration(transparency_quality));
    // Levels 1 and 4 both read as 1, so the second row's 4 must survive just as the third row's 1
    // does. Level 5 reads as 3.
    const KtNat32 colour_quality = c.shading == 0 ? 0 : (c.shading == 1 || c.shading == 4) ? 1 : c.shading == 2 ? 2 : 3;
    set("colour quality", enumeration(colour_quality));
    set("background quality", enumeration((c.background == 0 || c.background == 3) ? 0 : c.background == 1 ? 1 : 2));
    set("faceting quality", enumeration(c.faceting == 1 ? 0 : c.faceting == 2 ? 1 : 2));
    set("precompile geometry", boolean(c.cache == 1 || c.cache == 3));
    set("save model memory", boolean(c.cache == 1 || c.cache == 2));
    // Writes made while setting up must not count in the checks below.
    kitest::call_log().clear();
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    // The process has the same number as kCacheMode; one is an id passed to execute, the other an
    // id of a control.
    EXPECT_EQ(n.processes, std::vector<KtNat32>{0x6F0001u});
    // Stricter than comparing snapshots: a control that was set and then put back would look the
    // same before and after, but would count two writes here.
    for (KtNat32 id : kControls) EXPECT_EQ(sltest::sets(id, "kiopengl"), 0) << std::hex << id;
    const auto after = sltest::snapshot(kControls);
    for (KtNat32 id : kControls) EXPECT_TRUE(sltest::same(after.at(id), before.at(id))) << std::hex << id;
    KiShaderDestroy(style);
  }
}

// The frame runs under the controls the arguments ask for; afterwards every control
// is as it was.
TEST(RealTimeStyle, TheFrameRunsUnderTheArgumentsControlsAndThenTheyArePutBack) {
  Neighbours n(0);
  n.defaults();
  const auto before = sltest::snapshot(kControls);
  KtShader *style = KiInterfaceCreate("real time shaded");
  ASSERT_NE(style, nullptr);
  // Inside a lambda a failed ASSERT_EQ leaves the lambda, not the test, so the lines after the
  // call still run.
  const auto set = [&](const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(style, name, &v), 0u) << name; };
  set("textures", boolean(false));
  set("texture quality", enumeration(1));
  set("transparency quality", enumeration(2));
  set("colour quality", enumeration(1));
  set("background quality", enumeration(0));
  set("faceting quality", enumeration(2));
  set("precompile geometry", boolean(true));
  set("lighting", boolean(false));
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  ASSERT_EQ(n.processes, std::vector<KtNat32>{0x6F0001u});
  // Each expected value differs from the one in defaults(), so every control in the list has to be
  // written. For example, shading goes from 5 to 1 and the cache mode from 0 to 3, which is
  // precompiling without saving memory.
  EXPECT_EQ(n.word(kTextures), 0u);
  EXPECT_EQ(n.word(kTextureQuality), 2u) << "nicest";
  EXPECT_EQ(n.word(kTransparencyMethod), 5u) << "blended and ordered";
  EXPECT_EQ(n.word(kShadingLevel), 1u) << "plain colours";
  EXPECT_EQ(n.word(kBackground), 0u) << "flat colours";
  EXPECT_EQ(n.word(kFaceting), 0u) << "the faceter's own setting";
  EXPECT_EQ(n.word(kCacheMode), 3u) << "the persistent cache";
  EXPECT_EQ(n.word(kLightingModel), 0u) << "unlit";
  // word() ignores types, so these two lines make sure that a boolean and an enumeration were
  // written as such.
  EXPECT_EQ(n.during.at(kTextures).type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(n.during.at(kShadingLevel).type, KI_TYPE_ENUM);
  const auto after = sltest::snapshot(kControls);
  for (KtNat32 id : kControls) EXPECT_TRUE(sltest::same(after.at(id), before.at(id))) << std::hex << id;
  // Without transparency the renderer draws transparent materials opaque.
  set("transparency", boolean(false));
  // The style keeps its earlier arguments. "transparency quality" is still 2, yet turning
  // transparency off takes precedence and gives method 0 instead of 5.
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(n.word(kTransparencyMethod), 0u);
  KiShaderDestroy(style);
}

TEST(RealTimeStyle, AFailedFrameIsTheStylesStatus) {
  Neighbours n(0x20000006);
  n.defaults();
  KtShader *style = KiInterfaceCreate("real time shaded");
  ASSERT_NE(style, nullptr);
  // The renderer's status comes through unchanged, and the single entry in `processes` shows that
  // the frame is not tried again.
  EXPECT_EQ(KiRenderStyleExecute(style), 0x20000006u);
  EXPECT_EQ(n.processes, std::vector<KtNat32>{0x6F0001u});
  const _data three = enumeration(3);
  // The value is refused when it is set, before any render could pass it on to the renderer.
  EXPECT_NE(KiShaderSetArg(style, "faceting quality", &three), 0u) << "faceting quality is 0, 1 or 2";
  KiShaderDestroy(style);
}

}  // namespace
