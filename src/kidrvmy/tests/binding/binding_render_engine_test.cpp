// The render methods' session, controllers and background, the engine's scene
// content, and the execution engine's preparation, in the stand-in rendering system.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kishader.h"
#include "ki_texture.h"
#include "my_scene_preparation.hpp"
#include "my_binding_fixture.hpp"
#include "my_convert.hpp"
#include "my_plugin.hpp"
#include "binding/my_ks_adapters.hpp"

namespace {

using fake::Entity;
using fake::F;

// The last Control child is taken, the newest if children are kept in the order they were
// attached. A null result means the view has no controller, so callers assert on it before
// reading.
Entity *controller_of(Entity *view) {
  auto c = view->childrenOf(ks::kClassControl);
  return c.empty() ? nullptr : c.back();
}

// An entity's controls are a list of key and value pairs in which a key may occur more than once.
// Searching from the back returns the latest setting, which is why tests that set a control in a
// loop see the current round's value. The result points into the entity's own record, and is null
// when the key was never set.
const _data *control(const Entity *e, KtNat32 key) {
  for (auto it = e->controls.rbegin(); it != e->controls.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

// Gives a test a view already bound to the render manager, and an ovKSRender built over a render
// named "Standard". Tests change the singletons or the fields of standard, call a setup method on
// render, then read what was recorded on the view, the session or the scene.
class RenderTest : public BindingTest {
 protected:
  // The base SetUp comes first because withView and both render objects rely on the fixture it
  // prepares.
  void SetUp() override {
    BindingTest::SetUp();
    view = withView();
    standard = ovRefPtr<ovRender>(new ovRender("Standard"));
    render = std::make_unique<ovKSRender>(standard.get());
  }
  Entity *view = nullptr;
  // Declared before render, which was built from its bare pointer: members are destroyed in
  // reverse order, so render goes first and never outlives the object it points to.
  ovRefPtr<ovRender> standard;
  std::unique_ptr<ovKSRender> render;
};

TEST_F(RenderTest, FirstRenderMakesTheSessionAndItsView) {
  // The window size goes in before setupViewingParameters, which is what carries it to the view's
  // width and height.
  ovImageControlManager::instance().width = 640, ovImageControlManager::instance().height = 480;
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  rm.setupViewingParameters();
  ASSERT_EQ(renderSessions(), 1);
  Entity *s = session();
  EXPECT_EQ(s->name, "SketchUp Export");
  EXPECT_EQ(view->name, "Main View");
  EXPECT_EQ(view->parent, s);
  EXPECT_EQ(view->vars[ks::kViewDriver].value.ptr, sys.imageDriver);
  auto *image = static_cast<KtImage *>(view->vars[ks::kViewDevice].value.ptr);
  ASSERT_NE(image, nullptr);
  // The output image is one pixel wide although the view is 640 by 480: the size asked for lives
  // in the view's variables, not in the image.
  EXPECT_EQ(image->width, 1);
  EXPECT_EQ(view->vars[ks::kViewWidth].value.nat32, 640u);
  EXPECT_EQ(view->vars[ks::kViewHeight].value.nat32, 480u);
  ASSERT_NE(control(s, 0x20040), nullptr);
  EXPECT_EQ(control(s, 0x20040)->value.nat32, 0u);

  // A later window: the image driver keeps the output image, another driver gets the window.
  int window = 0;
  rm.updateWindow(&window);
  EXPECT_EQ(view->vars[ks::kViewDevice].value.ptr, image);
  // Any address other than the image driver's will do as the driver here. With it in place the
  // same updateWindow call that left the device alone above must now replace it.
  view->vars[ks::kViewDriver] = ki::data_ptr(&window);
  rm.updateWindow(&window);
  EXPECT_EQ(view->vars[ks::kViewDevice].value.ptr, &window);
}

// Built on BindingTest because the view must not exist yet: RenderTest's SetUp would have made it
// before the material. The engine therefore needs a session before there is a view, and the view
// made afterwards must join that session, not open a second one.
TEST_F(BindingTest, MaterialsMadeBeforeTheFirstRenderLiveInItsSession) {
  // Static, so that the pointer handed to setFactory still points to a live object after this test
  // has returned.
  static ovKSMaterialFactory materials;
  ovMaterial::setFactory(&materials);
  ovRefPtr<ovMaterial> early(new ovMaterial(-1));
  early->name = "early";
  ovKSEngine engine;
  engine.addMaterialToSessionIfAppropriate(early.get());
  Entity *view = withView();
  ASSERT_EQ(renderSessions(), 1);
  EXPECT_EQ(view->parent, session());
  // Two steps up: a material's parent is the session's material repository, and the repository's
  // parent is the session.
  EXPECT_EQ(F(early->getEngineEntity(false, false))->parent->parent, session());
}

// The thread setting goes to two places in different forms. The style gets a multi threading flag
// and, when that is on, a count in which -1 becomes 0. The session control gets the setting
// itself, as an enum when negative and as an integer when positive. So 4 gives true, 4 and integer
// 4, while -2 gives false, no count and enum -2.
TEST_F(RenderTest, ThreadsReachTheStyleAndTheSession) {
  const struct {
    int threads;
    bool multi;
    bool count_set;
    KtNat32 count;
    KtType type;
    KtInt32 control;
  } cases[] = {{-1, true, true, 0, KI_TYPE_ENUM, -1},
               {1, false, false, 0, KI_TYPE_INT32, 1},
               {-2, false, false, 0, KI_TYPE_ENUM, -2},
               {4, true, true, 4, KI_TYPE_INT32, 4}};
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  for (auto &c : cases) {
    rm.threads = c.threads;
    // The shader of list entry 2 is watched because the render's default type selects that entry.
    auto *style = reinterpret_cast<fake::Shader *>(
        static_cast<_KtShader *>(F(TemplateEngine::instance().renderStyles.GetEntity(2))->vars[ks::kStyleShader].value.ptr));
    // The same shader records every round. Without the clear, the count set for -1 would still be
    // there when the setting 1 expects none.
    style->args.clear();
    render->setupControllers();
    Entity *chosen = F(static_cast<_KtEntity *>(view->vars[ks::kViewRenderStyle].value.ptr));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->name, "photorealistic");
    EXPECT_EQ(chosen->vars[ks::kStyleUpdateMode].value.bits, 1u);
    // The copy shares the template's style shader in the stand-in.
    EXPECT_EQ(style->args["multi threading"].value.boolean, c.multi ? 1 : 0) << c.threads;
    // Asked with count, not with the index operator, which would insert an empty argument and so
    // make an absent one look present.
    EXPECT_EQ(style->args.count("number of threads"), c.count_set ? 1u : 0u) << c.threads;
    if (c.count_set) {
      EXPECT_EQ(style->args["number of threads"].value.nat32, c.count);
    }
    // The session outlives the rounds, so it may hold a value from an earlier one; control returns
    // the latest.
    const _data *workers = control(session(), 0x520001);
    ASSERT_NE(workers, nullptr);
    EXPECT_EQ(workers->type, c.type) << c.threads;
    EXPECT_EQ(workers->value.int32, c.control) << c.threads;
  }
}

TEST_F(RenderTest, ControllersGIAndWeatherControls) {
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  // Index of the entry in the template's GI controller list; 0 is the one named "Interior" that is
  // looked up below.
  rm.lighting = 0;
  // The scene size value counts only for size type 5, where 42 is passed on. With type 2 the same
  // 42 must not reach the controller, and the argument reads 0.
  for (int size : {5, 2}) {
    rm.sceneSize = size, rm.sceneSizeValue = 42;
    render->setupControllers();
    Entity *controller = controller_of(view);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->name, "Controller");
    EXPECT_EQ(view->childrenOf(ks::kClassControl).size(), 1u);  // the previous one is replaced
    Entity *gi = controller->child("Interior");
    ASSERT_NE(gi, nullptr);
    EXPECT_EQ(gi->args[cat::kAccuracy].value.nat32, 3u);
    EXPECT_EQ(gi->args[cat::kSceneType].value.nat32, static_cast<KtNat32>(size));
    EXPECT_FLOAT_EQ(gi->argFloat(cat::kSceneSize), size == 5 ? 42.0f : 0.0f);
    EXPECT_NE(controller->child("Clear Day Controls"), nullptr);
  }
  // The renderer settings hang from the session's rendering controller, not from the view's
  // controller that holds the GI and weather entries.
  Entity *rendering = F(static_cast<_KtEntity *>(session()->vars[ks::kSessionRenderingController].value.ptr));
  EXPECT_NE(rendering->child("Renderer Settings"), nullptr);

  // With natural lights off, the weather no longer picks the controls and the artificial set is
  // attached in its place. The lights go on again before the next step, so that the unknown
  // weather name is really looked up.
  ovLightingManager::instance().setNaturalLightsOn(false);
  render->setupControllers();
  EXPECT_NE(controller_of(view)->child("Artificial Controls"), nullptr);
  ovLightingManager::instance().setNaturalLightsOn(true);
  ovLightingManager::instance().setWeather("No Such Weather");
  rm.lighting = -1;  // no exterior entry: no GI controller
  render->setupControllers();
  // With neither a GI entry nor a known weather the controller is still made and attached, only
  // without children.
  EXPECT_TRUE(controller_of(view)->childrenOf(ks::kClassControl).empty());
}

// A controller that refuses the GI controller's copy leaves the copy to the binding,
// which lets it go; the render goes on without one.
TEST_F(RenderTest, AGIControllerTheControllerRefusesIsDestroyed) {
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  rm.lighting = 0;
  TemplateEngine &t = TemplateEngine::instance();
  Entity *entry = F(t.giControllerList.GetEntity(rm.lighting));
  ASSERT_NE(entry, nullptr);
  // The refusal is set on the template's controller before the call and lifted straight after it,
  // so the second setupControllers below runs the accepting path with everything else unchanged.
  F(t.controllers.controller)->refusesChildren = true;
  render->setupControllers();
  F(t.controllers.controller)->refusesChildren = false;
  // setupControllers copies other entities as well, so the GI copy is picked out by its source.
  // The fake system keeps a destroyed entity readable and only marks it, which is what allows the
  // checks on it after it is gone.
  std::vector<Entity *> copies;
  for (Entity *c : fake::System::current().copies)
    if (c->copiedFrom == entry) copies.push_back(c);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0]->destroyed);
  EXPECT_EQ(copies[0]->parent, nullptr);
  EXPECT_EQ(copies[0]->args.count(cat::kAccuracy), 0u) << "no argument set on what went";
  // Taken, the copy stays with the controller.
  render->setupControllers();
  Entity *gi = controller_of(view)->child(entry->name);
  ASSERT_NE(gi, nullptr);
  EXPECT_FALSE(gi->destroyed);
}

TEST_F(RenderTest, StylesOutsideTheListOrWithoutThreadArguments) {
  // The list has three styles, so -1 and 3 fall just outside either end and leave the view without
  // a style. Type 1 is inside and sets one, yet the shader of entry 2 must stay untouched in all
  // three rounds.
  const int types[] = {-1, 3, 1};
  auto *style = reinterpret_cast<fake::Shader *>(
      static_cast<_KtShader *>(F(TemplateEngine::instance().renderStyles.GetEntity(2))->vars[ks::kStyleShader].value.ptr));
  for (int type : types) {
    style->args.clear();
    // The variable is removed first because an unlisted type leaves the view as it was; a style
    // from an earlier round would otherwise be counted.
    view->vars.erase(ks::kViewRenderStyle);
    standard->renderType = type;
    render->setupControllers();
    const bool listed = type >= 0 && type < 3;
    EXPECT_EQ(view->vars.count(ks::kViewRenderStyle), listed ? 1u : 0u) << type;
    EXPECT_TRUE(style->args.empty()) << type;
  }
}

// Raises a colour channel to the power 2.2, so 0.8 gives about 0.612 and 0.9 about 0.793. Zero
// works too: its logarithm is minus infinity, whose exponential is 0.
float linear(float c) { return static_cast<float>(std::exp(2.2 * std::log(c))); }

// The scene's last background child, or null if there is none.
Entity *ray_cube(Entity *scene) {
  auto b = scene->childrenOf(ks::kClassBackground);
  return b.empty() ? nullptr : b.back();
}

// Background type 0 follows the weather scheme, 2 uses the custom colours and 3 an image; types 1
// and 7 give nothing, and neither does type 0 when the weather has no sky. Even then the ray cube
// is made, with all its shader arguments null. The single child expected in each round shows that
// a new cube replaces the last.
TEST_F(RenderTest, BackgroundsByType) {
  ovEnvironmentManager &env = ovEnvironmentManager::instance();
  struct Case {
    int type;
    const char *weather;
    const char *primary;  // name of the primary background, or null
  } cases[] = {{0, "Clear Day", "Clear Sky"}, {0, "Overcast", "Overcast Sky"}, {0, "No Such Weather", nullptr},
               {0, "Scheme 2", nullptr},      {1, "Clear Day", nullptr},        {2, "Clear Day", "Background"},
               {3, "Clear Day", "Image Background"}, {7, "Clear Day", nullptr}};
  for (auto &c : cases) {
    env.backgroundType = c.type;
    ovLightingManager::instance().setWeather(c.weather);
    render->setupEnvironment();
    Entity *cube = ray_cube(scene());
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->name, "Ray Cube");
    EXPECT_EQ(scene()->childrenOf(ks::kClassBackground).size(), 1u);
    Entity *primary = F(static_cast<_KtEntity *>(cube->args[ks::kArgPrimaryShader].value.ptr));
    // The other three ray kinds each get a copy of the primary background, not the same entity
    // shared four times.
    const KtNat32 others[] = {ks::kArgReflectedShader, ks::kArgSecondaryShader, ks::kArgRefractedShader};
    if (!c.primary) {
      EXPECT_EQ(primary, nullptr) << c.type << " " << c.weather;
      for (KtNat32 a : others) EXPECT_EQ(cube->args[a].value.ptr, nullptr);
      // Everything below reads through primary, which is null in these cases.
      continue;
    }
    ASSERT_NE(primary, nullptr) << c.type << " " << c.weather;
    EXPECT_EQ(primary->name, c.primary);
    for (KtNat32 a : others) {
      Entity *copy = F(static_cast<_KtEntity *>(cube->args[a].value.ptr));
      ASSERT_NE(copy, nullptr);
      EXPECT_NE(copy, primary);
      EXPECT_EQ(copy->copiedFrom, primary);
    }
    if (c.type == 0 && std::string(c.weather) == "Clear Day") {
      EXPECT_NE(primary->copiedFrom, nullptr);  // a copy, not the scheme's own
      // Linearised exactly once: 0.9 becomes about 0.793, and a second pass would bring it down to
      // about 0.600.
      EXPECT_NEAR(primary->args[cat::kSky].value.colour.b, linear(0.9f), 1e-6);
    }
    if (c.type == 2) {  // custom colours, linearised
      // 0 and 1 map to themselves, so these two channels only show that the right colours arrived.
      // The red of the horizon, 0.8 turned into 0.612, is what shows the conversion.
      EXPECT_FLOAT_EQ(primary->args[cat::kSky].value.colour.r, 0.0f);
      EXPECT_FLOAT_EQ(primary->args[cat::kSky].value.colour.b, 1.0f);
      EXPECT_NEAR(primary->args[cat::kHorizonSky].value.colour.r, linear(0.8f), 1e-6);
    }
    if (c.type == 3) {
      EXPECT_EQ(primary->shaderObj->args.count("image"), 0u);  // no file to read
    }
  }
}

// The bytes are rewritten in place, in the image that was read: the shader must hold the same
// image pointer, and p still points to its pixels afterwards.
TEST_F(RenderTest, ImageBackgroundIsLinearised) {
  KtImage *image = ks::calls().KiImageCreate();
  image->width = 2, image->height = 1;
  // Width and height are set before the allocation, and the pixels are written after it.
  ks::calls().KiImageAllocateData(image);
  auto *p = static_cast<std::uint8_t *>(image->data);
  const std::uint8_t in[6] = {0, 1, 128, 255, 200, 64};
  std::copy(in, in + 6, p);
  // Registers the picture under the name by which the environment manager asks for it below.
  sys.images["sky.png"] = image;
  ovEnvironmentManager::instance().backgroundType = 3;
  ovEnvironmentManager::instance().imageName = "sky.png";
  render->setupEnvironment();
  Entity *primary = F(static_cast<_KtEntity *>(ray_cube(scene())->args[ks::kArgPrimaryShader].value.ptr));
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->shaderObj->args["image"].value.ptr, image);
  for (int i = 0; i < 6; ++i) {
    // A byte is taken at its middle, half a step down, then cut to a whole number: 128 gives 127.5
    // / 255 = 0.5, to the power 2.2 about 0.218, times 255 about 55.5, so 55. By the same rule 255
    // becomes 253. Zero has its own branch because the half step would make it negative, and the
    // logarithm would not be a number.
    const int expected = in[i] == 0 ? 0 : static_cast<int>(255.0 * std::exp(2.2 * std::log((in[i] - 0.5) / 255.0)));
    EXPECT_EQ(p[i], expected) << int(in[i]);
  }
}

// A picture of one row of display bytes, `depth` bits a pixel.
KtImage *picture_of(const std::vector<std::uint8_t> &bytes, int width, int depth) {
  // The copy does not check lengths, so the caller must pass no more bytes than width times depth
  // / 8: two pixels of 24 bits take 6. Depth is set along with the size before the allocation.
  KtImage *image = ks::calls().KiImageCreate();
  image->width = width, image->height = 1, image->depth = depth;
  ks::calls().KiImageAllocateData(image);
  std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t *>(image->data));
  return image;
}
// The conversion before it is scaled to a byte: 0 stays 0 and 128 gives about 0.218. The table
// holds this value as a float, and the byte path multiplies it by 255 and cuts it.
double linear_of(std::uint8_t c) { return c == 0 ? 0.0 : std::exp(2.2 * std::log((c - 0.5) / 255.0)); }

// The texel table a texture's picture carries, null when it has none.
const KtFloat *texel_table(fake::System &sys, const KtImage *image) {
  // Null also covers an attribute of another type or length, so a caller that gets a pointer may
  // read all KI_TEXTURE_TEXEL_TABLE_SIZE floats.
  auto it = sys.imageAttributes.find(image);
  if (it == sys.imageAttributes.end()) return nullptr;
  auto a = it->second.find(KI_TEXTURE_TEXEL_TABLE);
  if (a == it->second.end() || a->second.type != KI_TYPE_FLOAT_ARRAY ||
      a->second.value.array.count != KI_TEXTURE_TEXEL_TABLE_SIZE)
    return nullptr;
  return static_cast<const KtFloat *>(a->second.value.array.elements);
}

// A texture's picture is linearised by the rule host colours follow, into floats: the
// darkest texels keep their values (bytes would leave 1 and 20 at 0). Its bytes stay as
// they are, with the table of every byte's float for the texture to read them
// through; a 32-bit picture carries it too, an 8-bit one is left alone.
TEST_F(RenderTest, TexturePicturesCarryTheTableOfTheirLinearFloats) {
  const std::vector<std::uint8_t> rgb{0, 1, 128, 255, 200, 20};
  KtImage *image = picture_of(rgb, 2, 24);
  ovKSRender::DeGammaTexture(image);
  EXPECT_EQ(image->format, KI_IMAGE_FORMAT_RGB);
  EXPECT_EQ(image->depth, 24);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<const std::uint8_t *>(image->data)[i], rgb[i]);
  const KtFloat *table = texel_table(sys, image);
  ASSERT_NE(table, nullptr);
  // The table is indexed by the byte itself and covers all 256 values, not only those found in
  // this picture.
  for (int c = 0; c < 256; ++c) EXPECT_FLOAT_EQ(table[c], static_cast<KtFloat>(linear_of(static_cast<std::uint8_t>(c)))) << c;
  // The entry for 1 is about 0.000001, and times 255 it would be cut to 0 in a byte; keeping it
  // above zero is what the float table is for.
  EXPECT_GT(table[1], 0.0f);

  KtImage *rgba = picture_of({128, 64, 32, 7, 255, 0, 20, 9}, 2, 32);
  ovKSRender::DeGammaTexture(rgba);
  EXPECT_EQ(rgba->depth, 32);
  EXPECT_NE(texel_table(sys, rgba), nullptr);

  KtImage *indexed = picture_of({1, 128}, 2, 8);
  // The format is marked as well as the depth, so this is an 8-bit picture by both. DeGammaTexture
  // and DeGammaImage must each leave its bytes as they are.
  indexed->format = KI_IMAGE_FORMAT_8BIT;
  ovKSRender::DeGammaTexture(indexed);
  ovKSRender::DeGammaImage(indexed);
  EXPECT_EQ(indexed->format, KI_IMAGE_FORMAT_8BIT);
  EXPECT_EQ(texel_table(sys, indexed), nullptr);
  EXPECT_EQ(static_cast<const std::uint8_t *>(indexed->data)[1], 128) << "an 8-bit picture is left alone";
}

// Without room for the table the bytes are linearised in place, as a background's are.
TEST_F(RenderTest, ATextureWithoutRoomForItsTableIsLinearisedInBytes) {
  KtImage *image = picture_of({0, 128, 255}, 1, 24);
  // Makes attaching the table fail for this one call. It is lifted before the checks, so nothing
  // later runs with attributes refused.
  sys.refuseAttributes = true;
  ovKSRender::DeGammaTexture(image);
  sys.refuseAttributes = false;
  EXPECT_EQ(texel_table(sys, image), nullptr);
  EXPECT_EQ(image->format, KI_IMAGE_FORMAT_RGB);
  EXPECT_EQ(image->depth, 24);
  const auto *p = static_cast<const std::uint8_t *>(image->data);
  // The byte results follow the background's rule: 0 stays 0, 128 becomes 55 and 255 becomes 253.
  // Format and depth do not change.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(p[i], static_cast<int>(255.0 * linear_of(std::array<std::uint8_t, 3>{0, 128, 255}[i]))) << i;
}

// A picture with a side longer than a texture can have is left out as one not read
// is, its host told of its size and the side, so that its material keeps its colour;
// the shading module's control can only lower that side. One that fits is read.
TEST_F(RenderTest, APictureLongerThanATextureCanBeIsLeftOutAndTold) {
  // Static because the callback below captures nothing and could not reach an ordinary local. It
  // is emptied at the start of each case.
  static std::vector<std::string> told;
  ovKSScenePreparation::imageTooLarge = [](const char *path, int width, int height, int largest) {
    told.push_back(std::string(path) + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
                   std::to_string(largest));
  };
  // Stores a new picture under the name, so each case replaces the one that the previous case left
  // under "p.jpg".
  auto picture = [&](const std::string &name, int width, int height) {
    KtImage *image = ks::calls().KiImageCreate();
    image->width = width, image->height = height;
    ks::calls().KiImageAllocateData(image);
    sys.images[name] = image;
    return image;
  };
  ovKSScenePreparation prep(nullptr, nullptr);
  struct Case {
    int width, height;
    long control;  // the largest-side control, -1 unset
    bool read;
  };
  // The limit is inclusive and holds for either side: 16384 is read, 16385 is not, whether it is
  // the width or the height. A control of 8 refuses 9 x 4 and accepts 8 x 8. A control of 20000
  // does not raise the limit, so 16385 is still refused and the side reported is 16384.
  for (const Case &k : {Case{16384, 2, -1, true}, Case{16385, 2, -1, false}, Case{2, 16385, -1, false},
                        Case{9, 4, 8, false}, Case{8, 8, 8, true}, Case{16385, 2, 20000, false}}) {
    SCOPED_TRACE(testing::Message() << k.width << " x " << k.height << " control " << k.control);
    told.clear();
    // Erased first so that -1 really means unset and not the value of the case before.
    sys.kernelControls.erase(KI_CTL_SHADING_TEXTURE_SIDE);
    if (k.control >= 0) sys.kernelControls[KI_CTL_SHADING_TEXTURE_SIDE] = ki::data_nat32(static_cast<KtNat32>(k.control));
    KtImage *image = picture("p.jpg", k.width, k.height);
    // An accepted picture comes back as the very image that was registered, and a refused one as
    // null.
    EXPECT_EQ(prep.readImage("p.jpg"), k.read ? image : nullptr);
    const long largest = k.control >= 0 && k.control < 16384 ? k.control : 16384;
    if (k.read)
      EXPECT_TRUE(told.empty());
    else
      EXPECT_EQ(told, std::vector<std::string>{"p.jpg " + std::to_string(k.width) + "x" + std::to_string(k.height) +
                                               " " + std::to_string(largest)});
  }
  sys.kernelControls.erase(KI_CTL_SHADING_TEXTURE_SIDE);
  // The callback is a static member and would stay set for later tests, as would the kernel
  // control erased above.
  ovKSScenePreparation::imageTooLarge = nullptr;
}

// doRender purges the view three times in this order and renders once, with the thread's render
// start and end each called once. The manager's own purge is a separate step that works on the
// session and the system.
TEST_F(RenderTest, RenderRunsThePurgesAndTheRenderAction) {
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  render->doRender();
  EXPECT_EQ(view->purges, (std::vector<KtNat32>{0x80000, 0x40000, 0xFFFFFFF}));
  EXPECT_EQ(view->renders, 1);
  EXPECT_EQ(sys.threadRenderInits, 1);
  EXPECT_EQ(sys.threadRenderTerms, 1);

  rm.purge();
  // The whole history of lists is compared: its single null entry comes from the purge, so the
  // render before it set no list.
  EXPECT_EQ(session()->primLists, std::vector<_pref *>{nullptr});
  EXPECT_EQ(sys.systemPurges, 1);
  EXPECT_EQ(sys.garbageCollects, 1);

  rm.sessionView = nullptr;  // no session view: nothing to render
  render->doRender();
  render->setupControllers();
  // Still the one render from the top of the test. Without a session view both doRender and
  // setupControllers return quietly.
  EXPECT_EQ(sys.renderCalls, 1);
}

TEST_F(BindingTest, UnknownMethodRendersNothing) {
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  withView();
  rm.setupFactories();
  // The pointers are not kept: making an ovRender is enough for the manager to find it by name in
  // doRender below.
  for (const char *name : {"Preview", "Standard", "Presentation"}) new ovRender(name);
  rm.doRender("Nothing");
  EXPECT_EQ(sys.renderCalls, 0);
  // A name that matches nothing leaves no current render behind, so the manager is ready for the
  // valid name that follows.
  EXPECT_FALSE(rm.currentRender);
  rm.doRender("Standard");
  EXPECT_EQ(sys.renderCalls, 1);
  rm.doRenderToFile("Presentation", "/tmp/never.png");  // render to a file is not offered
  EXPECT_EQ(sys.renderCalls, 1);
}

// ---- the engine ----------------------------------------------------------------------------------------
class EngineTest : public BindingTest {
 protected:
  // A list of one node whose primitive is merely the address of dummy. It makes the list non-empty
  // and must not be read through.
  _pref *some_prims() { return ks::calls().KiPrimitiveReferenceCreate(reinterpret_cast<KtPrim *>(&dummy)); }
  ovKSEngine engine;
  int dummy = 0;
};

// Coverage is 1 minus the transparency in percent: 25 gives 0.75, and 100 gives 0, where the plane
// is still made but covers nothing.
TEST_F(EngineTest, BasePlaneCoverageFromGroundTransparency) {
  const struct {
    int transparency;
    float coverage;
  } cases[] = {{100, 0.0f}, {0, 1.0f}, {25, 0.75f}};
  for (auto &c : cases) {
    engine.drawGround = 1, engine.drawUnderground = 1, engine.groundTransparency = c.transparency;
    engine.groundColour[1] = 0.7f;
    // Emptied in each round so that prims[0] is the plane this round made.
    sys.prims.clear();
    engine.setPrims(some_prims());
    ASSERT_EQ(sys.prims.size(), 1u);
    fake::Prim *plane = sys.prims[0];
    ASSERT_EQ(plane->vertices.size(), 4u);
    EXPECT_FLOAT_EQ(plane->vertices[0].x, -10000);
    EXPECT_FLOAT_EQ(plane->vertices[1].x, 10000);
    EXPECT_FLOAT_EQ(plane->vertices[2].y, 10000);
    EXPECT_FALSE(plane->castsShadow);
    EXPECT_TRUE(plane->sidedness);
    Entity *material = plane->entities[3];
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->name, "Ground");
    Entity *coverage = F(static_cast<_KtEntity *>(material->vars[ks::kMatTransparency].value.ptr));
    ASSERT_NE(coverage, nullptr);
    EXPECT_NEAR(coverage->shaderObj->args["coverage"].value.flt, c.coverage, 1e-6) << c.transparency;
    Entity *colour = F(static_cast<_KtEntity *>(material->vars[ks::kMatColour].value.ptr));
    // The ground colour arrives unchanged: 0.7 is expected as it is, not raised to the power 2.2.
    EXPECT_FLOAT_EQ(colour->args[ks::kArgColour].value.colour.g, 0.7f);
    ASSERT_NE(plane->entities[0x10], nullptr);
    EXPECT_EQ(plane->entities[0x10]->name, "Ground");
    // The session's list is emptied, then set to the list with the plane appended.
    ASSERT_GE(session()->primLists.size(), 2u);
    // Each round adds to the session's history of lists, so the pair is looked up from the end.
    EXPECT_EQ(session()->primLists[session()->primLists.size() - 2], nullptr);
    EXPECT_EQ(session()->primLists.back(), engine.prims);
    EXPECT_EQ(engine.prims->datum, plane);  // the list's handle is its last node
  }
}

// Two reasons for no plane: geometry with the ground switched off, and the ground switched on with
// an empty list. In the second case the session is left with a null list.
TEST_F(EngineTest, NoBasePlaneWithoutGroundOrGeometry) {
  engine.drawGround = 0;
  engine.setPrims(some_prims());
  engine.drawGround = 1;
  engine.setPrims(nullptr);
  EXPECT_TRUE(sys.prims.empty());
  EXPECT_EQ(session()->primLists.back(), nullptr);
}

TEST_F(EngineTest, MaterialAddedTwiceIsInTheSessionOnce) {
  static ovKSMaterialFactory materials;
  ovMaterial::setFactory(&materials);
  ovRefPtr<ovMaterial> m(new ovMaterial(12));
  m->name = "brick";
  engine.addMaterialToSessionIfAppropriate(m.get());
  engine.addMaterialToSessionIfAppropriate(m.get());
  // Another material with its own number, 13 against 12, but the same name. The repository still
  // holds one, so a material is recognised by its name.
  ovRefPtr<ovMaterial> same_name(new ovMaterial(13));
  same_name->name = "brick";
  engine.addMaterialToSessionIfAppropriate(same_name.get());
  Entity *repository = F(static_cast<_KtEntity *>(session()->vars[ks::kSessionMaterials].value.ptr));
  EXPECT_EQ(repository->childrenOf(ks::kClassMaterial).size(), 1u);
}

TEST_F(EngineTest, HorizonBackgroundFromTheHostColours) {
  const struct {
    // The horizon is blended from the host's colours: the sky's runs from 0.666 at black to 1 at
    // white, so 0.5 gives 0.833; the ground's runs from 0.3 to 1 with the background colour, so
    // 0.5 gives 0.65.
    float sky, background, horizonSky, horizonGround;
  } cases[] = {{1, 1, 1, 1}, {0, 0, 0.666f, 0.3f}, {0.5f, 0.5f, 0.833f, 0.65f}};
  for (auto &c : cases) {
    // All three channels get the same value, which lets the checks below read a different channel
    // each time.
    for (int i = 0; i < 3; ++i) engine.skyColour[i] = c.sky, engine.backgroundColour[i] = c.background;
    engine.addBackground();
    const ovColourSet &host = ovEnvironmentManager::instance().hostColours;
    EXPECT_NEAR(host.horizonSky[1], c.horizonSky, 1e-6);
    EXPECT_NEAR(host.horizonGround[2], c.horizonGround, 1e-6);
    Entity *b = scene()->child("Background");
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b->shaderObj->args["horizon sky colour"].value.colour.r, c.horizonSky, 1e-6);
    // The ground colour is the host's background colour as given, without the blend used for the
    // horizon.
    EXPECT_NEAR(b->shaderObj->args["ground colour"].value.colour.g, c.background, 1e-6);
  }
}

TEST_F(EngineTest, UnitsAndView) {
  // The units go to the kernel as well as to the session, and the session gets two further
  // controls by the same call.
  engine.setControlUnits(3);
  EXPECT_EQ(sys.kernelControls[0x20005].type, KI_TYPE_ENUM);
  for (KtNat32 key : {0x20005u, 0x20040u, 0x50007u}) EXPECT_NE(control(session(), key), nullptr) << key;
  EXPECT_EQ(control(session(), 0x50007)->value.bits, 1u);
  Entity *view = withView();
  KtView v = reinterpret_cast<KtView>(&dummy);
  engine.setView(v);
  EXPECT_EQ(view->vars[ks::kViewConfiguration].value.ptr, v);
}

// ---- the execution engine -------------------------------------------------------------------------
struct Converter : skToApp {
  // Records the calls the execution engine makes, in order, and does no conversion. Documents go
  // to a list of their own, so clearing calls between steps does not lose them.
  Converter() : skToApp(nullptr) {}
  void setCurrentDoc(ISkpDocument *d) override { docs.push_back(d); }
  // Recorded so that a walk would show: the expected sequences below contain none.
  void doWalk() override { calls.push_back("walk"); }
  void pushModel() override { calls.push_back("push"); }
  int createView(int w, int h) override {
    calls.push_back("view " + std::to_string(w) + "x" + std::to_string(h));
    return 0;
  }
  void WriteMaterial(ISkpMaterial *) override {}
  std::vector<std::string> calls;
  std::vector<ISkpDocument *> docs;
};

// Null until the execution engine has run the maker. The test only watches through it and never
// deletes it.
Converter *g_converter = nullptr;  // the execution engine's, made by its maker

TEST_F(BindingTest, ExecutionEnginePreparesTheScene) {
  EXPECT_EQ(ovApplicationInfo::instance().settingsVersion, 130);
  EXPECT_FLOAT_EQ(ovApplicationInfo::instance().gamma, 2.2f);
  // Must be set before instance() is called, since the test relies on the engine's converter being
  // the one recorded in g_converter.
  ovExecutionEngine::converterMaker() = [](ovKSEngine *) -> skToApp * { return g_converter = new Converter; };
  ovExecutionEngine &e = ovExecutionEngine::instance();
  // Two made-up addresses, good only for comparison: the recording converter stores them and does
  // not read through them.
  auto *a = reinterpret_cast<ISkpDocument *>(0x10), *b = reinterpret_cast<ISkpDocument *>(0x20);
  e.setCurrentDoc(a, "/a.skp");
  e.setCurrentDoc(b, "/b.skp");
  EXPECT_EQ(g_converter->docs, (std::vector<ISkpDocument *>{a, b}));
  EXPECT_EQ(e.documentPath, "/b.skp");

  Entity *view = withView();
  ovKSRenderManager::instance().setupFactories();
  new ovRender("Standard");
  ovKSRenderManager::instance().setRenderMethod("Standard");
  // Drops whatever was recorded during the set-up, so the list below holds only what execute does.
  g_converter->calls.clear();
  e.execute();
  // The model is pushed before the view is made. No viewport size has been given yet, so the view
  // is asked for with -1 by -1.
  EXPECT_EQ(g_converter->calls, (std::vector<std::string>{"push", "view -1x-1"}));
  EXPECT_EQ(e.artificialLights, 0);
  // execute also leaves a controller on the view and a ray cube in the scene, the results the
  // render tests above get from setupControllers and setupEnvironment.
  EXPECT_NE(controller_of(view), nullptr);
  EXPECT_NE(ray_cube(scene()), nullptr);

  g_converter->calls.clear();
  e.pushViewportDims(800, 600);
  e.complexModelUpdate();
  // An update makes the view again with the new size but does not push the model a second time.
  EXPECT_EQ(g_converter->calls, (std::vector<std::string>{"view 800x600"}));
  EXPECT_NE(scene()->child("Background"), nullptr);

  // The size the host passes (CVCorvanePassViewportDims) is the view's.
  g_converter->calls.clear();
  // This size replaces the 800 x 600 pushed directly to the engine earlier, so the update takes
  // the latest size the host has given.
  RenderWrapper::instance().setViewportDimensions(300, 400);
  e.complexModelUpdate();
  EXPECT_EQ(g_converter->calls, (std::vector<std::string>{"view 300x400"}));
}

}  // namespace
