// The material preview on the stand-in system: the scene it builds, what a render
// sends to its drawing function and buffer, and how a second render stops the first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "my_mat_preview.hpp"
#include "my_plugin.hpp"
#include "../binding/my_binding_fixture.hpp"
#include "binding/my_ks_adapters.hpp"

namespace {

using fake::Entity;
using fake::F;

// The class given to the primitives made below, and the keys under which the scene entity holds
// its lists of primitives and views.
constexpr KtNat32 kPrimitiveClass = 10, kPrimitiveRepository = 0xC0840A, kViewRepository = 0xC0840B;

// What the drawing function saw; the render action of the stand-in writes rows and,
// when asked to, waits for the interrupt.
std::vector<int> g_events;
// The drawing function may run on the render's thread while a test reads the list, so both sides
// take this lock.
std::mutex g_events_lock;
// The signals between a test and a running render: the test asks for the wait, and the render
// action reports that it has begun and whether the interrupt arrived.
std::atomic<bool> g_wait_for_interrupt{false}, g_rendering{false}, g_saw_interrupt{false};

std::int32_t record(void *, eDrawFuncEvent event) {
  std::lock_guard<std::mutex> l(g_events_lock);
  g_events.push_back(event);
  return 0;
}

// Takes the place of the real renderer. It sends two rows of four pixels, the size the rendering
// tests prepare, and does not look at the interrupt unless told to wait for it.
void render_two_rows(Entity *) {
  g_rendering.store(true);
  MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
  if (g_wait_for_interrupt.load()) {
    // The deadline turns an interrupt that never comes into a failed expectation instead of a test
    // that hangs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!n.IsInterrupted() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asked again after the loop, because the loop also ends when the time is up.
    g_saw_interrupt.store(n.IsInterrupted());
  }
  const std::uint8_t red[4 * 3] = {200, 10, 10, 200, 10, 10, 200, 10, 10, 200, 10, 10};
  n.HandleCustomRenderScanline(0, red);
  n.HandleCustomRenderScanline(1, red);
  g_rendering.store(false);
}

class MaterialPreview : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    ovMaterial::setFactory(&factory);
    g_events.clear();
    g_wait_for_interrupt = g_saw_interrupt = g_rendering = false;
    cube = F(TemplateEngine::instance().previewScene);
    ASSERT_NE(cube, nullptr);
    Entity *prims = sys.make("Primitives", 1, cube);
    for (const char *name : {"Box", "Floor"}) sys.make(name, kPrimitiveClass, prims);
    // The group is made as a child of the scene and also stored under its key, which is how the
    // tests find the primitives again.
    cube->vars[kPrimitiveRepository] = ki::data_ptr(prims);
    Entity *views = sys.make("Views", 1, cube);
    sys.make("Camera", 11, views);
    cube->vars[kViewRepository] = ki::data_ptr(views);
    _data bounds = ki::data_none();
    bounds.type = KI_TYPE_BOUNDS;
    // A low and a high value for each axis: -39 to 39 gives the 78, against 10 and 5 for the
    // others. The preparing test expects a scale of 0.5 from it on all axes.
    const KtFloat b[6] = {-39, 39, 0, 10, 0, 5};  // largest extent 78
    for (int i = 0; i < 6; ++i) bounds.value.floats[i] = b[i];
    cube->vars[0xC0800C] = bounds;
    sys.onRender = render_two_rows;
    material = ovRefPtr<ovMaterial>(new ovMaterial(-1));
  }
  void TearDown() override {
    // The render is stopped before anything it uses is taken away: first the preview's scene, then
    // the material, and last the system in the base class.
    preview.TerminateRender();
    preview.CleanUp();
    material = ovRefPtr<ovMaterial>();
    BindingTest::TearDown();
  }
  // Returns a copy made under the lock, so the comparison in a test does not read a list that is
  // still growing.
  std::vector<int> events() {
    std::lock_guard<std::mutex> l(g_events_lock);
    return g_events;
  }

  Entity *cube = nullptr;
  ovRefPtr<ovMaterial> material;
  cMatPreview preview;
  // Static because setFactory is given its address, while the fixture itself is destroyed after
  // each test.
  static inline ovKSMaterialFactory factory;
};

TEST_F(MaterialPreview, AnEmptySizeOrNoPreviewSceneBuildsNothing) {
  const struct {
    int width, height;
  } sizes[] = {{0, 100}, {100, 0}, {-4, 4}};
  // The number of copies beforehand. If it does not grow, a refused Prepare has left no half built
  // scene behind.
  const std::size_t copies = sys.copies.size();
  for (const auto &s : sizes) {
    EXPECT_FALSE(preview.SetDims(s.width, s.height).Prepare()) << s.width << " x " << s.height;
    EXPECT_EQ(sys.copies.size(), copies);
    EXPECT_EQ(preview.GetImageBuffer(nullptr, nullptr), nullptr);
  }
  // The size is a good one this time, so the missing scene is the only reason left for Prepare to
  // fail.
  TemplateEngine::instance().previewScene = nullptr;
  EXPECT_FALSE(preview.SetDims(4, 2).Prepare());
  EXPECT_EQ(sys.copies.size(), copies);
}

TEST_F(MaterialPreview, PrepareScalesTheSceneToItsSizeAndStartsWhite) {
  ASSERT_TRUE(preview.SetDims(4, 2).SetDrawFunc(record, nullptr).Prepare());
  ASSERT_EQ(sys.transforms.size(), 1u);
  for (double s : sys.transforms[0]->scale) EXPECT_DOUBLE_EQ(s, 0.5);
  // The primitives share the one transform instead of having one each, so the scene is scaled as a
  // whole.
  for (Entity *prim : F(static_cast<_KtEntity *>(cube->vars[kPrimitiveRepository].value.ptr))->children)
    EXPECT_EQ(prim->vars[0xA08007].value.ptr, sys.transforms[0]) << prim->name;
  // Looks through all the controls, as the position of this one among them is not part of what is
  // tested.
  bool units = false;
  for (const auto &[key, value] : cube->controls) units |= key == 0x20040 && value.value.nat32 == 0;
  EXPECT_TRUE(units);

  Entity *view = F(preview.view());
  ASSERT_NE(view, nullptr);
  // The view is a copy, so the size and flags written to it do not alter the camera that belongs
  // to the scene.
  EXPECT_EQ(view->copiedFrom->name, "Camera");
  EXPECT_EQ(view->vars[0xB08015].value.nat32, 4u);
  EXPECT_EQ(view->vars[0xB08016].value.nat32, 2u);
  EXPECT_EQ(view->vars[0xB0800B].value.bits, 0x4400000Cu);
  EXPECT_NE(view->vars[0xB08018].value.ptr, nullptr);

  std::int32_t w = 0, h = 0;
  const std::uint8_t *buffer = preview.GetImageBuffer(&w, &h);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);
  // Three bytes a pixel, so 24 bytes for 4 by 2. The assertion stops at the first wrong byte and
  // names its position.
  for (int i = 0; i < 4 * 2 * 3; ++i) ASSERT_EQ(buffer[i], 255) << i;
  EXPECT_TRUE(events().empty());  // nothing renders until asked
}

TEST_F(MaterialPreview, RenderNeedsALayerMaterialAndADrawingFunction) {
  ASSERT_TRUE(preview.SetDims(4, 2).Prepare());
  EXPECT_FALSE(preview.SetOrvalisMaterial(material.get()).Render(false));  // no drawing function
  // The reverse case: there is now a drawing function but no material, and both ways of rendering
  // must refuse.
  preview.SetOrvalisMaterial(nullptr).SetDrawFunc(record, nullptr);
  EXPECT_FALSE(preview.Render(true));
  EXPECT_FALSE(preview.Render(false));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(sys.renderCalls, 0);
}

TEST_F(MaterialPreview, ARenderGivesTheMaterialItsValuesAndFillsTheBuffer) {
  ASSERT_TRUE(preview.SetDims(4, 2).SetDrawFunc(record, nullptr).Prepare());
  // Bumpiness and reflectance are given in percent. They reach the material as fractions with
  // their sign kept, so -30 becomes about -0.3.
  preview.SetOrvalisMaterial(material.get()).SetFinish("Plastic").SetBumpiness(-30).SetReflectance(40);
  ASSERT_TRUE(preview.Render(true));
  preview.TerminateRender();
  EXPECT_FALSE(preview.busy());
  EXPECT_EQ(events(), (std::vector<int>{kDrawFuncStart, kDrawFuncRows, kDrawFuncRows, kDrawFuncEnd}));
  EXPECT_EQ(std::string(material->finish.c_str()), "Plastic");
  EXPECT_TRUE(material->hasFinish && material->hasBumpiness);
  // Percent times 0.01 in single precision: a step below the floats nearest -0.3 and 0.4.
  EXPECT_EQ(material->bumpiness, std::nextafter(-0.3f, 0.0f));
  EXPECT_EQ(material->reflectance, std::nextafter(0.4f, 0.0f));
  const std::uint8_t *buffer = preview.GetImageBuffer(nullptr, nullptr);
  // The first byte is the red of the first pixel. The last, at offset 23, belongs to the second
  // row, so both rows reached their places.
  EXPECT_EQ(buffer[0], 200);
  EXPECT_EQ(buffer[4 * 2 * 3 - 1], 10);
  // Every primitive holds a reference to one material entity; the custom mode is off.
  Entity *target = nullptr;
  for (Entity *prim : F(static_cast<_KtEntity *>(cube->vars[kPrimitiveRepository].value.ptr))->children) {
    // Exactly one reference each, so the material is not attached twice. The entity copied from is
    // the target, and it must be the same for both primitives.
    ASSERT_EQ(prim->childrenOf(fake::kReference).size(), 1u) << prim->name;
    Entity *to = prim->childrenOf(fake::kReference)[0]->copiedFrom;
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->cls, 3u);
    if (target) {
      EXPECT_EQ(to, target);
    }
    target = to;
  }
  // A row sent after the render has ended is refused, which shows that the scanline handler has
  // been released.
  const std::uint8_t row[4 * 3] = {};
  EXPECT_FALSE(MyKcExSesmanNotification::instance().HandleCustomRenderScanline(0, row));
}

TEST_F(MaterialPreview, ASecondRenderInterruptsAndJoinsTheFirst) {
  ASSERT_TRUE(preview.SetDims(4, 2).SetDrawFunc(record, nullptr).Prepare());
  preview.SetOrvalisMaterial(material.get());
  g_wait_for_interrupt = true;
  ASSERT_TRUE(preview.Render(true));
  // Waits up to about five seconds for the first render to be under way. Otherwise the second
  // could start before there was anything to interrupt.
  for (int i = 0; i < 5000 && !g_rendering.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(g_rendering.load());
  g_wait_for_interrupt = false;
  ASSERT_TRUE(preview.Render(true));
  EXPECT_TRUE(g_saw_interrupt.load());
  // Lets the second render finish without calling TerminateRender, whose false result below then
  // means that nothing was left to stop.
  for (int i = 0; i < 5000 && preview.busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(preview.TerminateRender());  // the second ended by itself
  EXPECT_EQ(sys.renderCalls, 2);
  // The first render ended before the second began.
  EXPECT_EQ(events(), (std::vector<int>{kDrawFuncStart, kDrawFuncRows, kDrawFuncRows, kDrawFuncEnd, kDrawFuncStart,
                                        kDrawFuncRows, kDrawFuncRows, kDrawFuncEnd}));
  EXPECT_FALSE(preview.busy());
}

TEST_F(MaterialPreview, AFinishNameKeepsItsFirst255Characters) {
  // 45 characters more than are kept, so the cut shows. The null further down clears the name and
  // is not an error.
  const std::string long_name(300, 'f');
  preview.SetFinish(long_name.c_str());
  EXPECT_EQ(std::string(preview.finish()), long_name.substr(0, 255));
  preview.SetFinish(nullptr);
  EXPECT_EQ(std::string(preview.finish()), "");
}

}  // namespace
