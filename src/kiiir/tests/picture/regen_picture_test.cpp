// Regeneration among the real renderers: spheres on a mirror floor under two point
// lights in two light groups (the second with an ambient light), cached through the
// ray-trace preview and through the intermediate scan-line process, then a light, a
// group's scale or a material changed. The regenerated picture must be the one a
// fresh render of the changed scene gives (both kept where KI_PICTURE_DIR names).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ir_cache.h"
#include "ir_changes.h"
#include "ir_internal.h"
#include "ir_layers.h"
#include "ir_scene.h"
#include "ir_store.h"
#include "ki_fake_module.h"
#include "ki_ppm_picture.h"
#include "ki_pipeline.h"
#include "ki_lighting.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvdum.h"
#include "kigeom.h"
#include "kiiir.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kishray.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

// The height follows the width because the kept picture type takes a single size; pixels are
// numbered y * kWidth + x throughout.
constexpr KtNat32 kWidth = 40, kHeight = kWidth;  // square, as kept pictures are

// Every module the test uses is installed before the system starts, and the start comes once,
// after the last of them.
struct Kernel : kitest::KernelUp {
  Kernel() {
    for (KtModuleEntry e : {KiEntryMemory, KiEntryDriver, KiEntryMultiThread, KiEntryShaderDatabase, KiEntryGeometry,
                            KiEntryPolygons, KiEntryTransforms, KiEntryShader, KiEntryView, KiEntryInterfaces,
                            KiEntryStandardRenderer, KiEntryAdvancedRenderer, KiEntrySuperLiteShaders,
                            KiEntryScreenBuffer, KiEntryRayTraceCore, KiEntryRayTraceShadows, KiEntryRayTraceShaders, KiEntryDriverDummy,
                            KiEntryIIR})
      KiInstallModule(e);
    // ASSERT cannot be used in a constructor, so the status is kept here and SetUp tests its
    // failure bits before it builds anything.
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

using Picture = std::vector<KtColour>;

// One scene, one screen buffer and one regeneration object serve full renders and regenerations
// alike. Both kinds of render draw into `shown` and are read back from it, so their pictures
// compare index by index. Two callbacks note what a regeneration shades and evaluates, and the
// primary layers tell which pixels it should have shaded.
class RegenerationPicture : public ::testing::Test {
 public:  // the changes of the test reach the scene
  // Declared first, so the kernel is up before the other members are made and goes down after they
  // are gone.
  Kernel kernel;
  std::vector<KtPrim *> prims;
  _pref *list = nullptr;
  std::vector<KtMaterial *> materials;
  KtShader *lamps[2] = {};
  KtShader *ambient = nullptr;
  KtShaderReference lights = nullptr;
  KtLightGroup *groups[2] = {};
  KtLightGroupReference group_list = nullptr;
  _KtScreenBuffer *shown = nullptr;
  KtIIRObject *object = nullptr;

  // Materials are kept in the order they are made, so materials[k] is the one on prims[k]; the
  // changes of the test pick their material by that index.
  KtMaterial *material(KtColour colour, const char *reflectance = "plastic") {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance), 0u);
    EXPECT_EQ(KiMaterialSetColour(m, &colour), 0u);
    materials.push_back(m);
    return m;
  }
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    // Index 0 is the red sphere, 1 the green one and 2 the floor. The `shaded` and `relit` lists
    // of the test use these numbers.
    prims = {irscene::sphere(-0.6f, 0.0f, 0.5f, 0.5f), irscene::sphere(0.6f, 0.2f, 0.4f, 0.4f),
             irscene::floor_quad(0.0f, 2.0f)};  // the floor a mirror
    const KtColour colours[] = {{0.8f, 0.2f, 0.2f}, {0.2f, 0.7f, 0.3f}, {0.6f, 0.6f, 0.6f}};
    for (size_t k = 0; k < prims.size(); ++k)
      ASSERT_EQ(KiPrimitiveSetMaterial(prims[k], material(colours[k], k == 2 ? "mirror" : "plastic")), 0u);
    list = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);

    lamps[0] = irscene::point_light(KtPoint{-2.0f, -2.0f, 3.0f}, 0.6f);
    lamps[1] = irscene::point_light(KtPoint{2.0f, -1.0f, 2.0f}, 0.4f);
    ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
    ASSERT_NE(ambient, nullptr);
    const _data dim = ki::data_float(0.15f);
    ASSERT_EQ(KiShaderSetArg(ambient, "intensity", &dim), 0u);
    lights = KiShaderReferenceCreate(lamps[0]);
    lights = KiShaderReferenceAppend(lights, KiShaderReferenceCreate(lamps[1]));
    lights = KiShaderReferenceAppend(lights, KiShaderReferenceCreate(ambient));
    ASSERT_EQ(KiLightListSet(lights), 0u);
    for (int k = 0; k < 2; ++k) {
      groups[k] = KiLightGroupCreate();
      // Group 0 holds the first lamp alone, group 1 the second lamp and the ambient light, so a
      // new scale on group 1 leaves the first lamp's share as it was.
      KtShaderReference member = KiShaderReferenceCreate(lamps[k]);
      if (k == 1) member = KiShaderReferenceAppend(member, KiShaderReferenceCreate(ambient));
      ASSERT_EQ(KiLightGroupAddLights(groups[k], member), 0u);
      // Only the references go here: the lights themselves stay in use through `lights` and are
      // changed later by the test.
      KiShaderReferenceDestroy(member, 0);
      // The starting scale, which undoing the scale change puts back.
      const _data one = ki::data_float(1.0f);
      ASSERT_EQ(KiLightGroupSetArg(groups[k], 0, &one), 0u);
    }
    group_list = KiLightGroupReferenceListCreate(2, groups);
    ASSERT_EQ(KiLightGroupListSet(group_list), 0u);

    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvdum")), 0u);  // keeps nothing: the pictures are read back
    // Float pixels are needed for the tolerances of the test: 8-bit channels step by 1/255, about
    // 0.004, which is coarser than both the 1e-5 for equal pictures and the 1e-3 for a visible
    // change.
    _data format = ki::data_nat32(KI_SR_FORMAT_RGB_FLOAT);
    format.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SR_PIXEL_FORMAT, &format), 0u);
    // The callbacks append to a plain static vector and bump a plain counter without a lock, so
    // shading must not run on several threads at once.
    const _data no_workers = ki::data_int32(0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, const_cast<_data *>(&no_workers)), 0u);

    ASSERT_EQ(KiViewSetResolution(nullptr, kWidth, kHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 0.01, 100.0), 0u);
    // Aimed after resolution and clipping are set, because aim() ends by evaluating the view.
    ASSERT_EQ(aim(KI_VIEW_PROJECTION_PERSPECTIVE), 0u);

    shown = KiScreenBufferCreate();
    _data w = ki::data_nat32(kWidth), h = ki::data_nat32(kHeight);
    // The size has to be known before the colour plane is allocated below.
    KiScreenBufferSetControl(shown, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
    KiScreenBufferSetControl(shown, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
    ASSERT_EQ(KiScreenBufferAllocateData(shown, KI_SCREEN_BUFFER_COLOUR), 0u);
    ASSERT_EQ(KiScreenBufferSet(shown), 0u);
    object = KiIIRObjectCreate();
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(KiIIRObjectSet(object), 0u);
    count_shading();
    count_evaluations();
  }
  // The view from in front and above, through a lens or along parallel rays.
  static KtStatus aim(KtEnum projection) {
    // Only the projection and its size differ between the two views; eye, target and up vector are
    // shared. The view is evaluated only if the pinhole was accepted, and the first nonzero status
    // is returned.
    const KtPoint from{0.0f, -4.0f, 2.0f}, to{0.0f, 0.0f, 0.4f};
    const KtVector up{0, 0, 1};
    const KtDouble size = projection == KI_VIEW_PROJECTION_PERSPECTIVE ? 45.0 : 3.0;
    const KtStatus s = KiViewSetPinhole(nullptr, &from, &to, &up, projection, size);
    return s ? s : KiViewEvaluate(nullptr);
  }
  // Runs even when an ASSERT in SetUp left early, hence the null tests. The callbacks go first,
  // then each current object is unset before it is destroyed, so the kernel is not left pointing
  // at something already gone.
  void TearDown() override {
    if (counter) {
      KsLightCollectorUnregister(counter, 1);
      KsLightCollectorDestroy(counter);
    }
    if (handler) {
      KiEventHandlerUnregister(handler);
      KiEventHandlerDestroy(handler);
    }
    KiIIRObjectSet(nullptr);
    if (object) KiIIRObjectDestroy(object);
    KiRayTraceTerminate();
    KiScreenBufferSet(nullptr);
    if (shown) KiScreenBufferDestroy(shown);
    KiDriverSet(nullptr);
    KiLightGroupListSet(nullptr);
    if (group_list) KiLightGroupReferenceDestroy(group_list, 1);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 1);
    KiPrimitiveListSet(nullptr);
    // The list is destroyed without its primitives, which are destroyed one by one below, ahead of
    // the materials they use.
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
  }

  // Row by row from y = 0: the pixel at x = 5, y = 2 lands at index 2 * 40 + 5 = 85.
  Picture picture() {
    Picture out(size_t(kWidth) * kHeight);
    for (KtNat32 y = 0; y < kHeight; ++y)
      for (KtNat32 x = 0; x < kWidth; ++x) {
        _data d = ki::data_none();
        KiScreenBufferGetPixel(shown, KI_SCREEN_BUFFER_COLOUR, x, y, &d);
        out[size_t(y) * kWidth + x] = d.value.colour;
      }
    return out;
  }
  void clear_shown() {
    _data black = ki::data_none();
    black.type = KI_TYPE_COLOUR;
    // Despite the variable's name this is -1 in each channel, which the lit scene does not
    // produce. A pixel left unwritten then stands out: against a channel of 0.2 it is off by 1.2.
    black.value.colour = KtColour{-1, -1, -1};
    KiScreenBufferClear(shown, KI_SCREEN_BUFFER_COLOUR, &black);
  }
  // A full render with the ray tracer ended before and after, so it takes over no state from an
  // earlier render and leaves none to the next. `shaded` and `evaluated` survive it, since they
  // grow only while regenerating; the test reads them after this call.
  Picture fresh(KtNat32 process) {
    clear_shown();
    KiRayTraceTerminate();
    EXPECT_EQ(KiExecute(process), 0u) << std::hex << process;
    KiRayTraceTerminate();
    return picture();
  }
  // Needs a cache render of the same view beforehand. The buffer is cleared so that pixels of the
  // previous picture cannot pass for regenerated ones, and the counts start from zero for this run
  // alone.
  Picture regenerated() {
    clear_shown();
    shaded.clear();
    evaluated = 0;
    EXPECT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0u);
    return picture();
  }
  // The pixels the primary layer of `p` covers.
  ir::Layer *layer_of(KtPrim *p) {
    // Stays null when the set has no layer under the key of `p`; the status of the search is not
    // looked at.
    ir::Layer *l = nullptr;
    ir::set_find(object->primary_set, ir::primitive_key(p), &l);
    return l;
  }
  // In the numbering of `shaded`, so the two can be compared directly. A primitive without a layer
  // gives an empty list, which the test refuses.
  std::vector<KtInt32> layer_pixels(KtPrim *p) {
    std::vector<KtInt32> out;
    ir::Layer *l = layer_of(p);
    if (!l) return out;
    for (KtInt32 y = 0; y < KtInt32(kHeight); ++y)
      for (KtInt32 x = 0; x < KtInt32(kWidth); ++x)
        if (KiScreenBufferRegionContainsPixel(l->samples.region(), x, y)) out.push_back(y * KtInt32(kWidth) + x);
    return out;
  }
  // The eye points shaded while regenerating.
  static inline std::vector<KtInt32> shaded;
  KtEventHandler *handler = nullptr;
  void count_shading() {
    handler = KiEventHandlerCreate();
    // The unary plus turns the lambda into a plain function pointer, so it can capture nothing;
    // that is why the lists it writes to are static.
    KiEventHandlerCallBackSet(handler, KI_EVENT_VERTEX_SHADE_BEGIN, +[](void *, KtNat32, void *) -> KtStatus {
      const ir::ShadeState &state = ir::shade_state();
      // Full and cache renders shade too, and the mirror sends further rays. Only eye points of a
      // regeneration count, so a pixel is not listed again for what its reflection hits.
      if (state.mode == ir::kModeRegenerating && state.ray_kind == ir::ShadeState::kEye)
        shaded.push_back(state.y * KtInt32(kWidth) + state.x);
      return 0;
    });
    KiEventHandlerRegister(handler);
  }
  // The contributions of lights evaluated while regenerating, per light group: a
  // collector beside the module's sees each one the cached reflectances did not
  // supply.
  static inline KtNat32 evaluated = 0;
  KtLightCollector *counter = nullptr;
  void count_evaluations() {
    counter = KsLightCollectorCreate();
    ASSERT_NE(counter, nullptr);
    KsLightCollectorSetCallBack(counter, KI_LIGHT_SOURCE_CB_GROUP,
                                ki::as_func(+[](KtLightCollector *, _KtShaderGlobals *, KtLightGroup *,
                                                KtReflectanceClass *, KtContribution *) -> KtStatus {
                                  // The mode is tested here as well, since full and cache renders
                                  // also evaluate lights through this collector.
                                  if (ir::shade_state().mode == ir::kModeRegenerating) ++evaluated;
                                  return 0;
                                }));
    ASSERT_EQ(KsLightCollectorRegister(counter, 1), 0u);
  }
  // Written where KI_PICTURE_DIR names.
  static void keep(const char *name, const Picture &p) {
    kitest::PpmPicture<kWidth> out;
    // Undoes the row by row index: 85 gives x = 85 % 40 = 5 and y = 85 / 40 = 2.
    for (size_t k = 0; k < p.size(); ++k) out.set(int(k % kWidth), int(k / kWidth), p[k]);
    out.write(name);
  }
  // The worst channel of the worst pixel, not an average, so one wrong pixel is enough to fail.
  // `where` is written only when some pixel differs and otherwise keeps what it held; of equal
  // differences the first wins.
  static double largest_difference(const Picture &a, const Picture &b, size_t *where) {
    double worst = 0;
    for (size_t k = 0; k < a.size(); ++k) {
      const double d = std::max({std::fabs(a[k].r - b[k].r), std::fabs(a[k].g - b[k].g), std::fabs(a[k].b - b[k].b)});
      if (d > worst) {
        worst = d;
        *where = k;
      }
    }
    return worst;
  }
};

// Each change against a fresh render of the changed scene, for both bases and through
// a perspective and a parallel view: the pixels shaded again are those of the layers
// the change touches, a group's scale keeps the cached reflectances and takes its
// lights from them, and both pictures are kept.
TEST_F(RegenerationPicture, EqualsAFreshRenderAfterALightOrMaterialChange) {
  // Each cache process is paired with the plain process that must give the same picture.
  const struct {
    KtNat32 cache, base;
  } bases[] = {{KI_PROCESS_IIR_CACHE_RAY_PREVIEW, KI_PROCESS_RT_PREVIEW},
               {KI_PROCESS_IIR_CACHE_INTERMEDIATE, KI_PROCESS_AR_INTERMEDIATE}};
  struct Change {
    const char *what;
    // A plain function pointer, so the lambdas capture nothing and reach the scene through the
    // fixture. A failed ASSERT inside one leaves only that lambda, and the test goes on.
    void (*apply)(RegenerationPicture &, bool undo);
    // The primitives whose pixels are shaded again (the mirror also for what it shows),
    // and of those the ones whose reflectances are computed anew: a colour is applied
    // after the light, so it keeps them.
    std::vector<size_t> shaded, relit;
  };
  const Change changes[] = {
      {"a light's intensity",
       [](RegenerationPicture &t, bool undo) {
         // The undo values here and below repeat those given in SetUp and must change along with
         // them.
         const _data i = ki::data_float(undo ? 0.6f : 0.9f);
         ASSERT_EQ(KiShaderSetArg(t.lamps[0], "intensity", &i), 0u);
       },
       {0, 1, 2}, {0, 1, 2}},
      {"the ambient light's intensity",
       [](RegenerationPicture &t, bool undo) {
         const _data i = ki::data_float(undo ? 0.15f : 0.3f);
         ASSERT_EQ(KiShaderSetArg(t.ambient, "intensity", &i), 0u);
       },
       {0, 1, 2}, {0, 1, 2}},
      {"a light group's scale",
       [](RegenerationPicture &t, bool undo) {
         const _data scale = ki::data_float(undo ? 1.0f : 0.5f);
         ASSERT_EQ(KiLightGroupSetArg(t.groups[1], 0, &scale), 0u);
       },
       {0, 1, 2}, {}},
      {"a material's colour",
       [](RegenerationPicture &t, bool undo) {
         static const KtColour was = {0.8f, 0.2f, 0.2f}, now = {0.1f, 0.2f, 0.9f};
         ASSERT_EQ(KiMaterialSetColour(t.materials[0], undo ? &was : &now), 0u);
       },
       {0, 2}, {}},
      {"a reflectance's roughness",
       [](RegenerationPicture &t, bool undo) {
         // Static, because the old roughness is read in the call that makes the change and needed
         // in the later call that undoes it. Undoing without a change before it would set an empty
         // value.
         static _data was = ki::data_none();
         KtShader *plastic = KiMaterialGetShader(t.materials[1], KI_SHADER_CLASS_REFLECTANCE);
         if (!undo) {
           ASSERT_EQ(KiShaderGetArg(plastic, "roughness", &was), 0u);
         }
         const _data sharp = ki::data_float(0.02f);
         ASSERT_EQ(KiShaderSetArg(plastic, "roughness", undo ? &was : &sharp), 0u);
       },
       {1, 2}, {1}},
  };
  for (const auto &[b, projection] :
       {std::pair{bases[0], KI_VIEW_PROJECTION_PERSPECTIVE}, std::pair{bases[1], KI_VIEW_PROJECTION_PERSPECTIVE},
        std::pair{bases[0], KI_VIEW_PROJECTION_ORTHOGRAPHIC}, std::pair{bases[1], KI_VIEW_PROJECTION_ORTHOGRAPHIC}}) {
    SCOPED_TRACE(b.base);
    SCOPED_TRACE(projection == KI_VIEW_PROJECTION_PERSPECTIVE ? "perspective" : "parallel");
    ASSERT_EQ(aim(projection), 0u);
    // The unchanged scene, rendered before caching: the measure for the cache render's own picture
    // and for the first change.
    const Picture before = fresh(b.base);
    clear_shown();
    ASSERT_EQ(KiExecute(b.cache), 0u);
    size_t at = 0;
    EXPECT_LT(largest_difference(picture(), before, &at), 1e-5) << "the cache render's own picture, pixel " << at;
    // Gathered anew for each view, since the projection decides which pixels a primitive covers.
    // The changes move no geometry, so the lists hold for all five.
    std::vector<std::vector<KtInt32>> pixels_of;  // per primitive, y * width + x
    for (KtPrim *p : prims) pixels_of.push_back(layer_pixels(p));
    for (const auto &pixels : pixels_of) ASSERT_FALSE(pixels.empty()) << "every primitive is seen";

    Picture previous = before;
    for (const Change &c : changes) {  // each on top of the ones before
      SCOPED_TRACE(c.what);
      c.apply(*this, false);
      const Picture again = regenerated();
      const Picture want = fresh(b.base);
      EXPECT_LT(largest_difference(again, want, &at), 1e-5) << "pixel " << at;
      // Guards the check above: if a change had no visible effect, a regeneration that did nothing
      // would still match.
      EXPECT_GT(largest_difference(want, previous, &at), 1e-3) << "the change shows";
      previous = want;
      std::vector<KtInt32> expected;
      // Repeats are kept on both sides. After sorting, a pixel shaded twice appears twice in
      // `seen` and once in `expected`, and the comparison fails just as for a missing pixel.
      for (size_t k : c.shaded) expected.insert(expected.end(), pixels_of[k].begin(), pixels_of[k].end());
      std::sort(expected.begin(), expected.end());
      std::vector<KtInt32> seen = shaded;
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(seen, expected) << "each pixel of the touched layers once, no other";
      if (c.relit.empty())
        EXPECT_EQ(evaluated, 0u) << "every light from the cached reflectances";
      else
        EXPECT_GT(evaluated, 0u) << "the lights evaluated anew";
      // The flags tell why a layer was shaded. For the colour change, sphere 0 and the mirror must
      // be marked but neither may have dropped its reflectances; for the roughness, sphere 1 must
      // have dropped them and the mirror not.
      for (size_t k : c.shaded) {
        const KtNat32 flags = layer_of(prims[k])->state->flags;
        EXPECT_NE(flags & (ir::change::kReshade | ir::change::kLinkedChanged), 0u) << k;
        const bool relit = std::find(c.relit.begin(), c.relit.end(), k) != c.relit.end();
        EXPECT_EQ((flags & ir::change::kReflectancesDropped) != 0, relit) << k;
      }
      char name[96];
      // Base, projection and the change's position in the table make the name unique, so the
      // regenerated and the fresh picture of one case can be laid side by side.
      std::snprintf(name, sizeof name, "iir_regenerated_%x_%u_%zu", b.base, projection, size_t(&c - changes));
      keep(name, again);
      std::snprintf(name, sizeof name, "iir_fresh_%x_%u_%zu", b.base, projection, size_t(&c - changes));
      keep(name, want);
    }
    // Puts the scene back for the next base and view, whose first render must again show the
    // unchanged scene. Each change sets a value of its own, so the order of undoing does not
    // matter.
    for (const Change &c : changes) c.apply(*this, true);
  }
}

}  // namespace
