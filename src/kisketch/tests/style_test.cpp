// The style base class: progress events, numbered parameters, material replacement
// and restoration, and the background pass.

#include <cmath>

#include "ki_fault.hpp"
#include "ki_material.h"
#include "ki_shader_frame.hpp"
#include "sk_test.h"

namespace {

using namespace sktest;
using kisketch::KcHandDrawn;

// One progress event as the call-back saw it; percent stays 0 when the event carries no double, so
// a real 0 percent and no value look alike here.
struct Event {
  KtNat32 id;
  KtType type;
  double percent;
};
// Shared by the whole file and only ever appended to by record, so a test clears it before each
// step it wants to look at alone.
std::vector<Event> g_events;
// Stands in as the host's progress call-back. An event may come without a value; it is then logged
// with the null type instead of reading through the pointer.
KtStatus record(KtNat32 id, _data *v) {
  g_events.push_back({id, v ? v->type : KtType(KI_TYPE_NULL), v && v->type == KI_TYPE_DOUBLE ? v->value.dbl : 0.0});
  return 0;
}

// The ids carry the phase in their second lowest byte: phase 2 at 0 percent gives 0x820203, phase
// 3 at 100 percent gives 0x820305 and then 0x820309. The lowest byte tells begin (03), percent
// (05) and end (09) apart, and a middle value such as 40 sends the percent event alone.
TEST_F(SketchTest, ProgressSendsBeginPercentAndEndEventsOfItsPhase) {
  struct Row {
    float percent;
    KtNat32 phase;
    std::vector<KtNat32> ids;
  } rows[] = {{0, 2, {0x820203u}}, {100, 3, {0x820305u, 0x820309u}}, {40, 2, {0x820205u}}};
  ProbeStyle style;
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(record));
  style.InitialiseRender();
  for (const Row &r : rows) {
    g_events.clear();
    style.Progress(r.percent, r.phase);
    ASSERT_EQ(g_events.size(), r.ids.size()) << r.percent;
    for (size_t i = 0; i < r.ids.size(); ++i) EXPECT_EQ(g_events[i].id, r.ids[i]) << r.percent;
    // A begin event has no percentage to compare. For the other rows the first event is the
    // percentage, sent as a double; the end event that follows 100 is checked by its id only.
    if (r.percent != 0) {
      EXPECT_EQ(g_events[0].type, KtType(KI_TYPE_DOUBLE));
      EXPECT_EQ(g_events[0].percent, r.percent);
    }
  }
  // From here on no call-back is set, and the log is emptied so that anything found in it
  // afterwards must come from the calls below.
  KsCallBackSet(KI_CB_PROGRESS, nullptr);
  g_events.clear();
  style.InitialiseRender();
  style.Progress(0, 2);
  style.Progress(50, 3);
  style.Progress(100, 2);
  style.BeginPhase(2);
  style.EndPhase(2);
  style.ProgressPercent(3, 10);
  EXPECT_TRUE(g_events.empty()) << "no progress call-back: nothing sent";
  EXPECT_EQ(style.CheckInterrupt(), 0);
}

// Parameters keep their type: a value of another type is refused and nothing stored.
TEST_F(SketchTest, StyleParametersCheckTheirType) {
  // The cast to the concrete class lets the test read line_width and line_colour directly, without
  // going through the getter it also tests. The style belongs to the test until the destroy call
  // at the end.
  auto *style = static_cast<KcHandDrawn *>(KiSketchStyleCreateHandDrawn());
  ASSERT_NE(style, nullptr);
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = KtColour{0.25f, 0.5f, 0.75f};
  _data width = ki::data_float(2.5f);
  struct Row {
    KtNat32 number;
    _data value;
    // Parameter 0 takes a float and parameter 1 a colour, so the first two rows swap them and get
    // the bad-argument status. An unknown number such as 5 gets the plain failure status, whatever
    // the value's type.
    KtStatus status;
  } rows[] = {{0, colour, KI_STATUS_BAD_ARG}, {1, width, KI_STATUS_BAD_ARG}, {5, width, KI_STATUS_FAIL},
              {0, width, 0},                  {1, colour, 0}};
  // The rows are walked as const, but the setter takes a plain pointer, hence the cast.
  for (const Row &r : rows) EXPECT_EQ(KiSketchStyleSetArg(style, r.number, const_cast<_data *>(&r.value)), r.status) << r.number;
  EXPECT_EQ(style->line_width, 2.5f);
  EXPECT_EQ(style->line_colour.b, 0.75f);
  _data out = ki::data_none();
  // No row sets parameter 4, so reading it back shows its default of 1.0; it is also the neighbour
  // of the first refused number, 5.
  ASSERT_EQ(KiSketchStyleGetArg(style, 4, &out), 0u);
  EXPECT_EQ(out.type, KtType(KI_TYPE_FLOAT));
  EXPECT_EQ(out.value.flt, 1.0f);
  EXPECT_EQ(KiSketchStyleGetArg(style, 5, &out), KI_STATUS_FAIL);
  // A null style is answered with a failure status by the set, render and destroy entry points
  // alike.
  EXPECT_EQ(KiSketchStyleSetArg(nullptr, 0, &width), KI_STATUS_FAIL);
  EXPECT_EQ(KiSketchStyleRender(nullptr, 0), KI_STATUS_FAIL);
  EXPECT_EQ(KiSketchStyleDestroy(nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(KiSketchStyleDestroy(style), 0u);
}

// A point is 1/72 inch and an inch is 25.4 mm, so the pixel sizes are in millimetres. Before any
// size is set, the width passes through unchanged.
TEST_F(SketchTest, WidthsInPointsBecomePixelsOnlyWithAPixelSize) {
  ProbeStyle style;
  EXPECT_EQ(style.ToPixels(3.0f), 3.0f);
  style.SetPixelSize(25.4f / 72.0f, 25.4f / 72.0f);  // one point a pixel
  EXPECT_NEAR(style.ToPixels(3.0f), 3.0f, 1e-5);
  // The mean of 25.4/144 and 0 is 25.4/288 mm, a quarter of a point, so 3 points cover 12 pixels.
  style.SetPixelSize(25.4f / 144.0f, 0);  // the mean of the two sides
  EXPECT_NEAR(style.ToPixels(3.0f), 12.0f, 1e-4);
}

// The model size is the diagonal of the scene's bounds, also for a scene away from the
// origin whose sides differ.
TEST_F(SketchTest, TheModelSizeIsTheDiagonalOfTheSceneBounds) {
  // Together the boxes span 0 to 3, 5 to 6 and 0 to 3, giving sides of 3, 1 and 3 and a diagonal
  // of the square root of 19, about 4.36. Measuring from the origin would give a larger answer.
  scene({keep(nptest::box(0, 5, 0, 1, 6, 1)), keep(nptest::box(2, 5, 0, 3, 6, 3))});
  ProbeStyle style;
  EXPECT_NEAR(style.GetModelSize(nullptr), std::sqrt(3.0 * 3.0 + 1.0 * 1.0 + 3.0 * 3.0), 1e-5);
}

TEST_F(SketchTest, MaterialsComeBackExactlyAfterReplacement) {
  ProbeStyle style;
  scene({});
  // Having nothing to replace counts as success, and the restore that follows must cope with
  // nothing having been saved.
  EXPECT_EQ(style.ReplaceMaterials(nullptr, nullptr, nullptr, nullptr, 0, 0), 1) << "no render primitives";
  style.RestoreMaterials();

  KtPrim *with = keep(nptest::box(-1, -1, -1, 0, 0, 0)), *without = keep(nptest::box(0, 0, 0, 1, 1, 1));
  KtMaterial *own = KiMaterialCreate();
  ASSERT_EQ(KiPrimitiveSetMaterial(with, own), 0u);
  KiMaterialDestroy(own);  // the primitive holds it
  scene({with, without});
  // A primitive never given one carries the default material.
  KtMaterial *standard = KiPrimitiveGetMaterial(without);
  // Taken once the scene is set and before the replacement, so that an equal count at the end
  // shows every reference taken meanwhile was given back.
  const KtInt32 count = own->reference_count;
  KtShader *red = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(red, nullptr);
  // Sidedness is changed by the replacement too: the last argument of 1 must show on both
  // primitives, and the restore must bring the old value back.
  const KtBoolean sided = KiPrimitiveGetSidedness(with);
  ASSERT_EQ(style.ReplaceMaterials(red, nullptr, nullptr, nullptr, 0, 1), 1);
  for (KtPrim *p : {with, without}) {
    KtMaterial *w = KiPrimitiveGetMaterial(p);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w, own);
    EXPECT_EQ(KiMaterialGetShader(w, KI_SHADER_CLASS_COLOUR), red);
    EXPECT_EQ(KiPrimitiveGetSidedness(p), 1u);
  }
  style.RestoreMaterials();
  EXPECT_EQ(KiPrimitiveGetMaterial(with), own);
  EXPECT_EQ(KiPrimitiveGetMaterial(without), standard);
  EXPECT_EQ(own->reference_count, count);
  EXPECT_EQ(KiPrimitiveGetSidedness(with), sided);
  // Only the reference from the creation is left; a working material still alive would hold
  // another.
  EXPECT_EQ(red->reference_count, 1u) << "the working copies are gone";
  KiShaderDestroy(red);
}

// A replacement that runs out of memory part way leaves every primitive as it was.
TEST_F(SketchTest, AFailedReplacementPutsBackWhatItHadReplaced) {
  std::vector<KtPrim *> boxes;
  std::vector<KtMaterial *> own;
  for (int i = 0; i < 3; ++i) {
    boxes.push_back(keep(nptest::box(float(i), 0, 0, float(i) + 0.5f, 1, 1)));
    own.push_back(KiMaterialCreate());
    // The material is destroyed right after being set, which leaves the primitive's reference to
    // keep the pointer in own usable.
    KiPrimitiveSetMaterial(boxes.back(), own.back());
    KiMaterialDestroy(own.back());
  }
  scene(boxes);
  std::vector<KtInt32> counts;
  for (KtMaterial *m : own) counts.push_back(m->reference_count);
  KtShader *red = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  int failed = 0;
  // Each pass makes the n-th allocation fail, one further than the pass before. When no fault was
  // injected, the replacement needed fewer than n allocations, every point has been tried and the
  // loop ends; 200 merely caps it.
  for (std::uint64_t n = 1; n < 200; ++n) {
    ProbeStyle style;
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtInt32 ok = style.ReplaceMaterials(red, nullptr, nullptr, nullptr, 0, 1);
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    // Disarmed before any check or restore, so that their allocations cannot be the ones to fail.
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!injected) {
      EXPECT_EQ(ok, 1);
      style.RestoreMaterials();
      break;
    }
    // A replacement may survive a failed allocation and still report success; it is then undone in
    // the ordinary way and not counted as failed.
    if (ok) {
      style.RestoreMaterials();
      continue;
    }
    ++failed;
    // RestoreMaterials is deliberately not called on this path: the failed call must itself have
    // put back the materials and their counts, and left no lists in the style.
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(KiPrimitiveGetMaterial(boxes[i]), own[i]) << "allocation " << n;
      EXPECT_EQ(own[i]->reference_count, counts[i]) << "allocation " << n;
    }
    EXPECT_EQ(style.saved_materials, nullptr);
    EXPECT_EQ(style.primitive_list, nullptr);
  }
  // Without this floor the test would also pass if no injected fault ever made the call fail.
  EXPECT_GE(failed, 2) << "the list and the saved materials";
  EXPECT_EQ(red->reference_count, 1u);
  KiShaderDestroy(red);
}

// A host picture shader showing a region keeps the primitive's own shaders unless the
// style asks for images to be replaced too.
using namespace ki::shframe;
// The region starts at 0, which the rows below treat as a picture showing no region.
const Param kPictureParams[] = {{.name = "image region", .type = KI_TYPE_NAT32, .flags = KI_PARAM_TYPE_LOCAL,
                                 .def = num(0), .version = KI_VERSION_RAVD65, .uid = 49}};

TEST_F(SketchTest, APictureShowingARegionKeepsItsShadersUnlessImagesAreReplaced) {
  ASSERT_EQ(register_shader({.name = "tamsu wrapped image", .class_id = KI_SHADER_CLASS_COLOUR,
                             .version = KI_VERSION_RAVD65, .params = kPictureParams}),
            0u);
  KtShader *photo = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "tamsu wrapped image");
  ASSERT_NE(photo, nullptr);
  KtPrim *p = keep(nptest::box(0, 0, 0, 1, 1, 1));
  KtMaterial *own = KiMaterialCreate();
  KiMaterialSetShader(own, photo);
  KiPrimitiveSetMaterial(p, own);
  KiMaterialDestroy(own);
  scene({p});
  KtShader *red = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  // Region 0 is replaced in any case. Region 3 keeps the picture's shader while keep_images is 0
  // and gets the plain one when it is 1, so a 1 asks for images to be replaced too.
  struct Row {
    KtNat32 region;
    KtInt32 keep_images;
    const char *expected;  // the working material holds copies of the primitive's own
  } rows[] = {{0, 0, "plain"}, {3, 0, "tamsu wrapped image"}, {3, 1, "plain"}};
  for (const Row &r : rows) {
    _data region = ki::data_nat32(r.region);
    ASSERT_EQ(KiShaderSetArg(photo, "image region", &region), 0u);
    ProbeStyle style;
    ASSERT_EQ(style.ReplaceMaterials(red, nullptr, nullptr, nullptr, r.keep_images, 0), 1);
    // Names are compared because a copied shader has another address than photo.
    const char *name = nullptr;
    KiShaderEnquire(KiMaterialGetShader(KiPrimitiveGetMaterial(p), KI_SHADER_CLASS_COLOUR), nullptr, &name, nullptr,
                    nullptr);
    EXPECT_STREQ(name, r.expected) << r.region << " " << r.keep_images;
    style.RestoreMaterials();
    // Each row must hand the primitive back with its own material, since the next row starts from
    // it.
    EXPECT_EQ(KiPrimitiveGetMaterial(p), own);
  }
  KiShaderDestroy(red);
  KiShaderDestroy(photo);
}

TEST_F(SketchTest, TheBackgroundPassLeavesTheSceneStateAsItWas) {
  view(16, 8);
  picture(16, 8);
  box_scene();
  KtShader *background = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  ASSERT_NE(background, nullptr);
  _data blue = ki::data_none();
  blue.type = KI_TYPE_COLOUR;
  blue.value.colour = KtColour{0, 0, 1};
  KiShaderSetArg(background, "colour", &blue);
  ASSERT_EQ(KiBackgroundSet(background), 0u);
  KtShader *light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
  // If no ambient light can be made, the list stays null and the test goes on; the comparison
  // after the pass then expects null.
  KtShaderReference lights = light ? KiShaderReferenceCreate(light) : nullptr;
  if (lights) KiLightListSet(lights);
  _KtScreenBuffer *own = KiScreenBufferCreate();
  // No screen buffer is current before the pass, so one left behind by it would show in the check
  // below.
  KiScreenBufferSet(nullptr);
  ProbeStyle style;
  KtGeometryState *state = KiGeometryStateGet();
  const KtEnum quantisation = nptest::get(KI_CONTROL_SR_PIXEL_FORMAT).value.enumeration;
  _KtScreenBuffer *bb = style.CreateBackgroundBuffer(0, 0);
  ASSERT_NE(bb, nullptr);
  EXPECT_EQ(style.RenderBackground(background, bb), 0u);
  EXPECT_EQ(KiGeometryStateGet(), state);
  EXPECT_EQ(KiLightListGet(), lights);
  EXPECT_EQ(KiForegroundGet(), nullptr);
  EXPECT_EQ(KiPostprocessListGet(), nullptr);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
  EXPECT_EQ(nptest::get(KI_CONTROL_SR_PIXEL_FORMAT).value.enumeration, quantisation);
  EXPECT_EQ(KiBackgroundGet(), background);
  std::vector<KtFloat> row(16 * 3);
  // Row 4 lies halfway down the 8 rows. The buffer holds three floats a pixel, so entries 0 and 2
  // are red and blue of the leftmost pixel.
  ASSERT_EQ(KiScreenBufferGetScanRGBFloat(bb, 4, row.data()), 0u);
  EXPECT_EQ(row[2], 1.0f) << "the background alone, over every pixel";
  EXPECT_EQ(row[0], 0.0f);
  EXPECT_EQ(style.DestroyBackgroundBuffer(bb), 0u);
  EXPECT_EQ(style.DestroyBackgroundBuffer(nullptr), KI_STATUS_FAIL);
  // The background and the lights are taken out of the current state before they are destroyed, so
  // that the state never refers to something already gone.
  KiBackgroundSet(nullptr);
  KiShaderDestroy(background);
  if (lights) {
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights, 0);
  }
  if (light) KiShaderDestroy(light);
  KiScreenBufferDestroy(own);
}

}  // namespace
