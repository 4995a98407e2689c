// The render methods in the rendering system: the session and its session view, the
// controllers, render style, GI controller, threads and background of each render,
// and the render itself on the render thread.
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>
#include <algorithm>

#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "my_binding.hpp"
#include "my_ks_calls.hpp"
#include "binding/my_ks_indices.hpp"
#include "my_plugin.hpp"
#include "my_template.hpp"
#include "binding/my_ks_adapters.hpp"
#include "ki_freelist_ahead.hpp"
#include "my_convert.hpp"

using ks::calls;

namespace {
constexpr KtNat32 kSessionUnits = 0x20040, kWorkerThreads = 0x520001;

// Null covers three cases: no session could be made, the variable could not be read (bit 2 of the
// status), or the session holds no scene.
_KtEntity *session_scene() {
  _data v = ki::data_none();
  _KtEntity *session = ovKSRenderManager::instance().session();
  if (!session || (calls().KiEntityGetVariable(session, ks::kSessionScene, &v) & 2u)) return nullptr;
  return static_cast<_KtEntity *>(v.value.ptr);
}

KtNat32 horizon_arg(const char *argument) { return calls().KiShaderStringGetIndex("background", "horizon", argument); }

}  // namespace

// The shader arguments are matched by name, so the order of the array matters only against the
// calls below: v[1] is the sky at the horizon and v[2] the ground. The array has to live until the
// last call, as each gets a pointer into it.
void ovKSSetHorizonColours(struct _KtShader *shader, const ovColourSet &c) {
  const _data v[4] = {ks::colour_value(c.sky), ks::colour_value(c.horizonSky), ks::colour_value(c.ground),
                      ks::colour_value(c.horizonGround)};
  calls().KiShaderSetArg(shader, "sky colour", &v[0]);
  calls().KiShaderSetArg(shader, "horizon sky colour", &v[1]);
  calls().KiShaderSetArg(shader, "ground colour", &v[2]);
  calls().KiShaderSetArg(shader, "horizon ground colour", &v[3]);
}

namespace {

// The background a weather (or artificial-lighting) scheme shows.
_KtEntity *scheme_background() {
  // Returns a new copy that the caller must place or destroy, or null when the scheme has no
  // background of a usable kind.
  ovLightingManager &lighting = ovLightingManager::instance();
  TemplateEngine &t = TemplateEngine::instance();
  _KtEntity *scheme =
      lighting.naturalLightsOn() ? t.weatherList.FindEntity(lighting.weather().c_str()) : t.artificialScheme;
  _KtEntity *child = ks::first_child(scheme, ks::kClassBackground);
  if (!child) return nullptr;
  // A horizon shader is taken as it is. From a ray cube only the primary shader is taken, because
  // setupEnvironment wraps the result in a ray cube of its own. Testing for a non-zero index keeps
  // a background without a known shader from matching a failed lookup.
  const KtNat32 index = ks::shader_index(child);
  _KtEntity *chosen = nullptr;
  if (index && index == horizon_arg("")) chosen = child;
  else if (index == ks::kShaderRayCube) chosen = ks::arg_entity(child, ks::kArgPrimaryShader);
  return chosen ? calls().KiEntityCopy(chosen, nullptr) : nullptr;
}
}  // namespace

// ---- the render manager of this binding -------------------------------------------------------
ovKSRenderManager &ovKSRenderManager::instance() {
  // Built once on first use and kept until the process ends; the same object is also stored in
  // slot().
  static ovKSRenderManager *m = [] {
    auto *made = new ovKSRenderManager();
    slot() = made;
    return made;
  }();
  return *m;
}

void ovKSRenderManager::setupFactories() {
  // Static because its address is handed out and has to remain valid after this function returns.
  static ovKSRenderAdapterFactory factory;
  ovRender::setAdapterFactory(&factory);
}

// Creates the session on first need and makes it current. After a failed creation, or after
// terminate, the pointer is null and the next call tries again.
_KtEntity *ovKSRenderManager::session() {
  if (!session_) {
    session_ = calls().KiEntityCreateSession("SketchUp Export", "");
    if (session_) calls().KiSessionSet(session_);
  }
  return session_;
}

void ovKSRenderManager::setupViewingParameters() {
  if (!sessionView) return;
  const ovImageControlManager &image = ovImageControlManager::instance();
  _data w = ks::typed(KI_TYPE_NAT32, static_cast<KtNat32>(image.width));
  _data h = ks::typed(KI_TYPE_NAT32, static_cast<KtNat32>(image.height));
  calls().KiEntitySetVariable(sessionView, ks::kViewWidth, &w);
  calls().KiEntitySetVariable(sessionView, ks::kViewHeight, &h);
}

// Runs in a fixed order: the session must exist before the view is made in it, and
// setupViewingParameters does nothing until sessionView is set. The view begins with the image
// driver and the output image; updateWindow can later give it another device.
void ovKSRenderManager::setupEnvironment(void *window_) {
  // The session is the one `session()` makes current, so that entities made before the
  // first render (materials, lights) live in the session that renders.
  _KtEntity *s = session();
  ks::session_control(s, kSessionUnits, ks::typed(KI_TYPE_ENUM, 0));
  _KtDriver *driver = calls().KiDriverFindFromName("kidrvimg");
  KtView v = calls().KiViewCreate();
  sessionView = calls().KiEntityCreateSessionView("Main View", s, driver, get_outputImage(), v);
  window = window_;
  setupViewingParameters();
}

void ovKSRenderManager::updateWindow(void *window_) {
  if (sessionView) {
    _data d = ki::data_none();
    // The device must suit the driver the view has at that moment. With the image driver the
    // render goes into outputImage; with another driver, or when the driver cannot be read, the
    // window itself is the device.
    const bool read = !(calls().KiEntityGetVariable(sessionView, ks::kViewDriver, &d) & 2u);
    void *device = read && d.value.ptr && d.value.ptr == calls().KiDriverFindFromName("kidrvimg")
                       ? static_cast<void *>(get_outputImage())
                       : window_;
    _data dev = ki::data_ptr(device);
    calls().KiEntitySetVariable(sessionView, ks::kViewDevice, &dev);
  }
  window = window_;
  setupViewingParameters();
}

// Made on first request and owned by the manager until terminate. It starts at one pixel by one so
// that it has pixel data from the beginning; the size to render is set on the view by
// setupViewingParameters.
KtImage *ovKSRenderManager::get_outputImage() {
  if (!outputImage) {
    outputImage = calls().KiImageCreate();
    if (outputImage) {
      outputImage->width = outputImage->height = 1;
      calls().KiImageAllocateData(outputImage);
    }
  }
  return outputImage;
}

// The view goes first, because it belongs to the session and draws into the output image. Clearing
// every pointer afterwards allows a second call, and lets session() and get_outputImage() start
// afresh.
void ovKSRenderManager::terminate() {
  if (sessionView) calls().KiEntityDestroy(sessionView);
  if (session_) calls().KiEntityDestroy(session_);
  if (outputImage) {
    calls().KiImageDeallocateData(outputImage);
    calls().KiImageDestroy(outputImage);
  }
  sessionView = session_ = nullptr;
  outputImage = nullptr;
  window = nullptr;
  currentRender = ovRefPtr<ovRender>();
  sceneRendered = false;
  lastRenderDone = false;
  lastRenderStatus = 0;
}

// Without a session there is nothing to drop, and testing session_ rather than calling session()
// avoids creating one just to purge it.
void ovKSRenderManager::purge() {
  if (!session_) return;
  ks::session_prims(session_, nullptr);
  calls().KiSystemPurge();
  calls().KiSystemGarbageCollect();
}

ovRenderAdapter *ovKSRenderAdapterFactory::create(ovRender *render) {
  auto *identifier = new ovKSRenderIdentifier(new ovKSRender(render));
  auto *adapter = new ovRenderAdapter();
  adapter->setRenderImpl(new ovKSRenderAdapterImpl(identifier, render));
  return adapter;
}

// ---- one render method ---------------------------------------------------------------------------
void ovKSRender::doRender() {
  // Runs the render synchronously and leaves its outcome in lastRenderStatus and lastRenderDone.
  // Both are reset before the view is checked, so without a view the last render counts as not
  // done.
  ovKSRenderManager &m = ovKSRenderManager::instance();
  _KtEntity *view = m.sessionView;
  m.lastRenderDone = false;
  m.lastRenderStatus = 0;
  if (!view) return;
  m.setupViewingParameters();
  calls().KiEntityPurge(view, 0x80000);
  calls().KiEntityPurge(view, 0x40000);
  calls().KiEntityPurge(view, 0xFFFFFFF);
  calls().KsThreadRenderInitialise();
  KtStatus rendered = KI_STATUS_NO_MEMORY;  // what memory thrown out of the render answers
  // The render list, the session view's copy and the threads' octrees grow the free
  // lists by many blocks: while the render has other threads, one maps them ahead.
  std::optional<ki::freelist::BlocksAhead> ahead;
  // Negative thread settings are passed on as 0. The helper exists only when more than one thread
  // results, and being a local it lasts until the function returns, beyond
  // KsThreadRenderTerminate.
  if (command_threads(m.threads > 0 ? m.threads : 0) > 1) ahead.emplace();
  // Swallowing the exception lets KsThreadRenderTerminate run and leaves rendered at
  // KI_STATUS_NO_MEMORY, which the caller then finds in lastRenderStatus. Only std::bad_alloc is
  // handled this way.
  try {
    rendered = ks::action(view, ks::kActionRender, 1);
  } catch (const std::bad_alloc &) {
  }
  m.lastRenderStatus = rendered;
  m.lastRenderDone = !(rendered & 2u);
  calls().KsThreadRenderTerminate();
}

// The image controls (brightness and contrast, 0 to 1, 0.5 after a reset) set the
// brighten-up tone of the controller's tone interface: B and C from -10 to 10, the
// tone's "brightness" (B + C) / 40 + 0.5 and "shift" (C - B) / 40 + 0.5, so that
// controls at rest leave the picture as rendered.
void ovKSRender::applyImageControls(_KtEntity *controller) {
  // Follows controller, tone interface and brighten-up tone by index. A missing link anywhere ends
  // the method and leaves the controller's own tone as copied.
  const KtNat32 tones = calls().KiShaderStringGetIndex("interface", "rendering controller", "tone map control");
  _KtEntity *tone = tones ? ks::arg_entity(controller, tones) : nullptr;
  const KtNat32 at = calls().KiShaderStringGetIndex("interface", "auto and brighten up", "brighten up");
  _KtEntity *brighten = tone && at ? ks::arg_entity(tone, at) : nullptr;
  if (!brighten) return;
  const ovImageControlManager &image = ovImageControlManager::instance();
  // Brightness 0.75 with contrast 0.5 gives B = 5 and C = 0, so the tone gets a brightness of 5 /
  // 40 + 0.5 = 0.625 and a shift of -5 / 40 + 0.5 = 0.375.
  const float B = image.brightness * 20 - 10, C = image.contrast * 20 - 10;
  const std::pair<const char *, float> settings[] = {{"brightness", (B + C) / 40 + 0.5f}, {"shift", (C - B) / 40 + 0.5f}};
  for (const auto &[name, value] : settings)
    if (const KtNat32 index = calls().KiShaderStringGetIndex("tone map", "brighten up", name))
      ks::arg_set(brighten, index, ki::data_float(value));
}

// Assembles the view's controller, render style, GI controller and thread settings from catalogue
// templates. Templates are copied before they are changed, so the next render with other settings
// starts from clean ones.
void ovKSRender::setupControllers() {
  ovKSRenderManager &m = ovKSRenderManager::instance();
  _KtEntity *view = m.sessionView;
  if (!view) return;
  TemplateEngine &t = TemplateEngine::instance();

  _KtEntity *controller = calls().KiEntityCopy(t.controllers.controller, nullptr);
  // The entity held inside the controller is copied a second time for the session's own rendering
  // controller. If the session has none, the copy has no owner and is destroyed here.
  if (_KtEntity *held = ks::arg_entity(controller, ks::kArgControllerEntity)) {
    _KtEntity *copy = calls().KiEntityCopy(held, nullptr);
    _KtEntity *rendering = ks::entity_variable(m.session(), ks::kSessionRenderingController);
    if (rendering) ks::put(rendering, copy);
    else if (copy) calls().KiEntityDestroy(copy);
  }
  // Applied before the view is offered the controller, since a refused copy is destroyed by the
  // next step.
  applyImageControls(controller);
  // A view that refuses the controller leaves the copy to us.
  if (controller && (ks::put(view, controller) & 2u)) calls().KiEntityDestroy(controller);

  // A negative renderType means no style is chosen, and the view keeps the one it has.
  if (_KtEntity *style = render->renderType >= 0 ? t.renderStyles.GetEntity(render->renderType) : nullptr) {
    _KtEntity *copy = calls().KiEntityCopy(style, nullptr);
    _data mode = ks::typed(KI_TYPE_BITFIELD, 1);
    calls().KiEntitySetVariable(copy, ks::kStyleUpdateMode, &mode);
    _data as_style = ki::data_ptr(copy);
    calls().KiEntitySetVariable(view, ks::kViewRenderStyle, &as_style);
    _data index = ki::data_none();
    // Only the threaded style's shader is given the two threading arguments, so other styles are
    // left as their template sets them.
    if (!(calls().KiEntityGetVariable(copy, ks::kStyleShaderIndex, &index) & 2u) &&
        index.value.nat32 == ks::kShaderThreadedStyle) {
      _data shader = ki::data_none();
      if (!(calls().KiEntityGetVariable(copy, ks::kStyleShader, &shader) & 2u) && shader.value.ptr) {
        const int threads = m.threads;
        // A thread setting of 4 turns threading on with a count of 4, and -1 turns it on with a
        // count of 0. For 0, 1 and -2 it is turned off and no count is written.
        const bool multi = threads > 1 || threads == -1;
        const _data on = ki::data_bool(multi ? 1 : 0);
        auto *s = static_cast<struct _KtShader *>(shader.value.ptr);
        calls().KiShaderSetArg(s, "multi threading", &on);
        if (multi) {
          const _data n = ki::data_nat32(threads == -1 ? 0u : static_cast<KtNat32>(threads));
          calls().KiShaderSetArg(s, "number of threads", &n);
        }
      }
    }
  }

  // The GI controller is picked by position in the list and placed in the rendering controller.
  // Setting gi to null after a refusal keeps the settings below from touching a destroyed entity.
  _KtEntity *gi = calls().KiEntityCopy(t.giControllerList.GetEntity(m.lighting), nullptr);
  // A controller that refuses the copy leaves it to us.
  if (gi && (ks::put(controller, gi) & 2u)) {
    calls().KiEntityDestroy(gi);
    gi = nullptr;
  }
  if (gi) {
    // The names cross here: the shader's "scene type" receives m.sceneSize, and its "scene size"
    // receives sceneSizeValue. The latter counts only when sceneSize is 5; with other settings 0
    // is written.
    const KtNat32 accuracy = calls().KiShaderStringGetIndex("interface", "Basic GI", "lighting accuracy");
    const KtNat32 size = calls().KiShaderStringGetIndex("interface", "Basic GI", "scene size");
    const KtNat32 type = calls().KiShaderStringGetIndex("interface", "Basic GI", "scene type");
    ks::arg_set(gi, accuracy, ks::typed(KI_TYPE_NAT32, static_cast<KtNat32>(render->lightingAccuracy)));
    ks::arg_set(gi, type, ks::typed(KI_TYPE_ENUM, static_cast<KtNat32>(m.sceneSize)));
    ks::arg_set(gi, size, ki::data_float(m.sceneSize == 5 ? m.sceneSizeValue : 0.0f));
  }

  ovLightingManager &lighting = ovLightingManager::instance();
  if (_KtEntity *scheme = t.weatherList.FindEntity(lighting.weather().c_str())) {
    _KtEntity *source = lighting.naturalLightsOn() ? scheme : t.artificialScheme;
    if (_KtEntity *control = ks::first_child(source, ks::kClassControl))
      ks::put(controller, calls().KiEntityCopy(control, nullptr));
  }

  const int threads = m.threads;
  // The settings -1 and -2 are passed as enum values and others as a plain integer count, so the
  // type of the value tells a special mode from a number of threads.
  const _data workers = threads == -2   ? ks::typed(KI_TYPE_ENUM, static_cast<KtNat32>(-2))
                        : threads == -1 ? ks::typed(KI_TYPE_ENUM, static_cast<KtNat32>(-1))
                                        : ki::data_int32(threads);
  ks::session_control(m.session(), kWorkerThreads, workers);
}

// Works in three steps: obtain a background entity of its own, linearise the horizon colours in
// it, and wrap it in a ray cube that goes into the scene. background may stay null, for instance
// for an unlisted type or a scheme without one.
void ovKSRender::setupEnvironment() {
  ovEnvironmentManager &env = ovEnvironmentManager::instance();
  _KtEntity *background = nullptr;
  switch (env.backgroundType) {
    case 0: background = scheme_background(); break;
    case 1: {
      // The session's background is copied because the gamma step below writes into the entity; on
      // the original it would be applied again at each render.
      _KtEntity *current = ks::entity_variable(ovKSRenderManager::instance().session(), ks::kSessionBackground);
      background = current ? calls().KiEntityCopy(current, nullptr) : nullptr;
      break;
    }
    case 2:
      if (struct _KtShader *horizon = calls().KiShaderCreate(ks::kShaderClassBackground, "horizon")) {
        ovKSSetHorizonColours(horizon, env.customColours);
        background = ks::shader_entity("Background", horizon);
      }
      break;
    case 3:
      if (struct _KtShader *image = calls().KiShaderCreate(ks::kShaderClassBackground, "scaled image")) {
        // The picture is linearised before the shader gets it. With an empty name or an unreadable
        // file the background is still created, but without an image argument.
        if (!env.imageName.isEmpty()) {
          if (KtImage *picture = calls().KiImageRead(env.imageName.c_str())) {
            DeGammaImage(picture);
            const _data v = ki::data_ptr(picture);
            calls().KiShaderSetArg(image, "image", &v);
          }
        }
        background = ks::shader_entity("Image Background", image);
      }
      break;
    default: break;
  }

  if (background) {
    // Raises each channel to the power gamma, written as exp(g * log c): with a gamma of 2.2, 0.5
    // becomes about 0.218. Channels at 0 are skipped because their logarithm does not exist.
    // Arguments that are missing or not colours are passed over.
    const float g = ovApplicationInfo::instance().gamma;
    for (const char *name : {"sky colour", "horizon sky colour", "horizon ground colour", "ground colour"}) {
      const KtNat32 index = horizon_arg(name);
      _data v;
      if (!index || !ks::arg_get(background, index, &v) || v.type != KI_TYPE_COLOUR) continue;
      KtColour &c = v.value.colour;
      for (float *ch : {&c.r, &c.g, &c.b})
        if (*ch > 0) *ch = static_cast<float>(std::exp(g * std::log(*ch)));
      ks::arg_set(background, index, v);
    }
  }

  struct _KtShader *cube_shader = calls().KiShaderCreate(ks::kShaderClassBackground, "ray cube");
  _KtEntity *cube = ks::background_entity("Ray Cube", cube_shader);
  // Without a cube nobody takes over the background, so it is destroyed before leaving.
  if (!cube) {
    if (background) calls().KiEntityDestroy(background);
    return;
  }
  // Each of the four ray kinds gets its own entity: the primary slot takes the background itself
  // and the others take copies, so no entity has two owners.
  ks::arg_set(cube, ks::kArgPrimaryShader, ks::entity_value(background));
  ks::arg_set(cube, ks::kArgReflectedShader, ks::entity_value(calls().KiEntityCopy(background, nullptr)));
  ks::arg_set(cube, ks::kArgSecondaryShader, ks::entity_value(calls().KiEntityCopy(background, nullptr)));
  ks::arg_set(cube, ks::kArgRefractedShader, ks::entity_value(calls().KiEntityCopy(background, nullptr)));
  if (_KtEntity *scene = session_scene()) ks::put(scene, cube);
}

namespace {
// The linear value of a display byte c: 0 for 0, else ((c - 0.5) / 255)^gamma with the
// application's gamma (the rule host colours are linearised by).
double linear_of(int c) {
  // Zero needs its own case because c - 0.5 would be negative and have no logarithm. With a gamma
  // of 2.2, byte 128 gives (127.5 / 255)^2.2, about 0.218, and byte 255 gives slightly less than
  // 1.
  const double g = ovApplicationInfo::instance().gamma;
  return c == 0 ? 0.0 : std::exp(g * std::log((c - 0.5) / 255.0));
}

// The guard for both DeGamma methods: each_rgb_byte reads three bytes a pixel without checks of
// its own, so the data, the size, the format and the depth must hold first.
bool rgb_pixels(const KtImage *image) {
  return image && image->data && image->width > 0 && image->height > 0 && image->format == KI_IMAGE_FORMAT_RGB &&
         (image->depth == 24 || image->depth == 32);
}

// Calls f on the red, green and blue byte of every pixel, in order, as the image's depth
// and row offset lay them out (the alpha of 32-bit pixels left out).
template <typename F> void each_rgb_byte(KtImage *image, F f) {
  const std::size_t w = static_cast<std::size_t>(image->width), h = static_cast<std::size_t>(image->height);
  const std::size_t pixel = static_cast<std::size_t>(image->depth / 8);
  // Rows may be padded. Ten 24-bit pixels take 30 bytes; with a row offset of 32 the stride is 32,
  // and with an offset of 0 or below it is 30. Taking the larger value keeps rows from
  // overlapping.
  const std::size_t stride = std::max<std::size_t>(w * pixel, image->row_offset > 0 ? image->row_offset : 0);
  auto *rows = static_cast<std::uint8_t *>(image->data);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t k = 0; k < 3; ++k) f(rows[y * stride + x * pixel + k]);
}
}  // namespace

// The colour bytes of 24- and 32-bit pixels as the image lays them out; other images are
// left alone (an 8-bit image holds a third of the bytes three a pixel would write).
void ovKSRender::DeGammaImage(KtImage *image) {
  if (!rgb_pixels(image)) return;
  std::uint8_t table[256];
  // The curve is worked out once per byte value and not per pixel. Results are cut down to whole
  // bytes: with a gamma of 2.2, 128 becomes 55. Each call changes the pixels in place, so a second
  // one would darken them again.
  for (int c = 0; c < 256; ++c) table[c] = static_cast<std::uint8_t>(255.0 * linear_of(c));
  each_rgb_byte(image, [&](std::uint8_t &b) { b = table[b]; });
}

// Prefers to leave the bytes alone and attach a table of linear float values to the image, which
// avoids the rounding to bytes. Only if the table cannot be allocated or attached are the pixels
// rewritten; doing both would apply the gamma twice.
void ovKSRender::DeGammaTexture(KtImage *image) {
  if (!rgb_pixels(image)) return;
  // Comes from KiAllocate because the image takes the table over on success. Only after a refusal
  // does it still belong to this method, which then returns it with KiDeallocate.
  if (auto *table = static_cast<KtFloat *>(KiAllocate(KI_TEXTURE_TEXEL_TABLE_SIZE * sizeof(KtFloat)))) {
    for (KtNat32 c = 0; c < KI_TEXTURE_TEXEL_TABLE_SIZE; ++c) table[c] = static_cast<KtFloat>(linear_of(static_cast<int>(c)));
    _data v = ki::data_none();
    v.type = KI_TYPE_FLOAT_ARRAY;
    v.value.array = KtDataArray{KI_TEXTURE_TEXEL_TABLE_SIZE, table};
    if (calls().KiImageSetAttribute(image, KI_TEXTURE_TEXEL_TABLE, &v) == 0) return;  // the image owns it now
    KiDeallocate(table);
  }
  DeGammaImage(image);
}

// Triggers a screen buffer render only when the size given equals the size stored on the view. A
// missing view, an unreadable size or a difference in either dimension makes the call do nothing.
void ovKSRender::updateRender(int width, int height) {
  _KtEntity *view = ovKSRenderManager::instance().sessionView;
  if (!view) return;
  _data w = ki::data_none(), h = ki::data_none();
  if ((calls().KiEntityGetVariable(view, ks::kViewWidth, &w) & 2u) ||
      (calls().KiEntityGetVariable(view, ks::kViewHeight, &h) & 2u))
    return;
  if (w.value.nat32 == static_cast<KtNat32>(width) && h.value.nat32 == static_cast<KtNat32>(height))
    MyKcExSesmanNotification::instance().DoScreenBufferRender();
}
