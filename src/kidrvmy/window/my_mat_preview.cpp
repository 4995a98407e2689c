// The material preview: the catalogue's preview scene scaled to a fixed size, a copy
// of its session view sending its rows through the plug-in's driver into the
// preview's buffer (the notification handler's custom-render mode), and the render on
// a thread that a stop interrupts and joins. The busy flag is set before the thread
// starts and cleared, under the lock a stop waits on, when its render has ended.
#include "my_mat_preview.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "ki_support.hpp"
#include "my_ks_calls.hpp"
#include "my_neutral.hpp"
#include "my_plugin.hpp"
#include "my_template.hpp"
#include "window/my_dialog_helpers.hpp"

namespace {

using ks::calls;

constexpr KtNat32 kGeometryUnits = 0x20040;
constexpr KtNat32 kSessionBounds = 0xC0800C, kPrimitiveRepository = 0xC0840A, kViewRepository = 0xC0840B;
constexpr KtNat32 kPrimitiveClass = 10, kMaterialClass = 3;
constexpr KtNat32 kPrimTransform = 0xA08007;
constexpr KtNat32 kViewWidth = 0xB08015, kViewHeight = 0xB08016, kViewDriver = 0xB08017, kViewDevice = 0xB08018,
                  kViewFlags = 0xB0800B;
constexpr KtBitfield kPreviewViewFlags = 0x4400000C;
constexpr KtNat32 kViewSetEntity = 0xB08004, kViewSetEntityFlags = 4, kActionRender = 0xB00001;
constexpr KtNat32 kPurgeShading = 0x80000, kPurgeTextures = 0x40000;
constexpr KtNat32 kTextureSpaceClass = 0x50005;
constexpr KtNat32 kControlPrimEntities = 0x17000B, kPrimPayload = 0xA00008, kMaterialRecord = 0x42;
constexpr float kTextureScale = 13.1f;

// Calls `each` with every entity of a class directly below a parent; the list goes.
template <class F>
void for_children(_KtEntity *parent, KtNat32 entity_class, F each) {
  if (!parent) return;
  KtEntityRef *list = nullptr;
  calls().KiEntityGetChildren(parent, calls().KiMaskFlagOperation(nullptr, 1, entity_class), 0, &list);
  for (KtEntityRef *r = list; r; r = calls().KiEntityRefGetNext(r))
    if (_KtEntity *e = calls().KiEntityRefGetEntity(r)) each(e);
  if (list) calls().KiEntityRefDestroy(list);
}

_KtEntity *first_entity(_KtEntity *parent) {
  if (!parent) return nullptr;
  KtEntityRef *list = nullptr;
  calls().KiEntityGetChildren(parent, nullptr, 0, &list);
  _KtEntity *first = list ? calls().KiEntityRefGetEntity(list) : nullptr;
  if (list) calls().KiEntityRefDestroy(list);
  return first;
}

// Session views render the primitive entities of a session's repositories for the
// classes the session manager's control names; the preview session keeps its
// geometry there.
void show_repository_primitives() {
  _data current = ki::data_none();
  if (KI_FAILED(calls().KiControlGet(kControlPrimEntities, &current))) return;
  auto *mask = static_cast<_KtMask>(current.value.ptr);
  if (mask == KI_MASK_ALL) return;
  _KtMask with = calls().KiMaskFlagOperation(mask, KI_MASK_UNION, kPrimitiveClass);
  if (!with || with == mask) return;
  _data value = ki::data_ptr(with);
  calls().KiControlSet(kControlPrimEntities, &value);
}

// A primitive entity rendered from a repository, outside any scene, does not bring
// its geometry up to date with the material it holds: its own primitive takes the
// material's run-time record here.
void shade_with(_KtEntity *prim, _KtEntity *material) {
  _data payload = ki::data_none(), record = ki::data_none();
  if (KI_FAILED(calls().KiEntityGetVariable(prim, kPrimPayload, &payload)) || !payload.value.ptr) return;
  if (KI_FAILED(calls().KiEntityGetVariable(material, kMaterialRecord, &record)) || !record.value.ptr) return;
  calls().KiPrimitiveSetMaterial(static_cast<KtPrim *>(payload.value.ptr), static_cast<KtMaterial *>(record.value.ptr));
}

// The largest of the three extents of the session's bounds; 0 when they cannot be read.
float largest_extent(_KtEntity *session) {
  _data d = ki::data_none();
  if (KI_FAILED(calls().KiEntityGetVariable(session, kSessionBounds, &d)) || d.type != KI_TYPE_BOUNDS) return 0;
  float largest = 0;
  for (int a = 0; a < 3; ++a) largest = std::max(largest, d.value.floats[2 * a + 1] - d.value.floats[2 * a]);
  return largest;
}

}  // namespace

cMatPreview::cMatPreview() : notification_(&MyKcExSesmanNotification::instance()) {}

cMatPreview::~cMatPreview() {
  TerminateRender();
  CleanUp();
}

cMatPreview &cMatPreview::SetDims(std::int32_t width, std::int32_t height) {
  width_ = width, height_ = height;
  return *this;
}

cMatPreview &cMatPreview::SetFinish(const char *finish) {
  dialogs::copy_bounded(finish_, sizeof finish_, finish);
  return *this;
}

cMatPreview &cMatPreview::SetBumpiness(std::int32_t percent) {
  bumpiness_ = percent;
  return *this;
}

cMatPreview &cMatPreview::SetReflectance(std::int32_t percent) {
  reflectance_ = percent;
  return *this;
}

cMatPreview &cMatPreview::SetDrawFunc(tMatPreviewDrawFunc func, void *user) {
  draw_ = func, user_ = user;
  return *this;
}

cMatPreview &cMatPreview::SetOrvalisMaterial(ovMaterial *material) {
  layerMaterial_ = material;
  return *this;
}

// ---- the scene ---------------------------------------------------------------------------------
bool cMatPreview::Prepare() {
  if (width_ <= 0 || height_ <= 0) return false;
  session_ = TemplateEngine::instance().previewScene;
  if (!session_) return false;
  show_repository_primitives();
  ks::session_control(session_, kGeometryUnits, ks::typed(KI_TYPE_ENUM, 0));
  scaleGeometry();
  if (!copyView()) return false;
  setViewSettings();
  buffer_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3, 255);
  makeTextureSpace();
  return true;
}

// Whatever the size the scene was modelled at, the preview geometry measures the same.
void cMatPreview::scaleGeometry() {
  const float extent = largest_extent(session_);
  if (!(extent > 0)) return;
  const double s = kPreviewExtent / extent;
  KtTransform t = calls().KiTransformCreate();
  if (!t) return;
  _KtEntity *prims = ks::entity_variable(session_, kPrimitiveRepository);
  if (!KI_FAILED(calls().KiTransformScale(t, s, s, s)) && prims) {
    for_children(prims, kPrimitiveClass, [t](_KtEntity *prim) {
      _data v = ki::data_ptr(t);
      calls().KiEntitySetVariable(prim, kPrimTransform, &v);
    });
  }
  calls().KiTransformDestroy(t);  // the primitives hold their own references
}

// The copy renders the preview session: a view read from an archive belongs to the
// session that was current while the archive was read, and a copy goes with it.
bool cMatPreview::copyView() {
  _KtEntity *first = first_entity(ks::entity_variable(session_, kViewRepository));
  view_ = first ? calls().KiEntityCopy(first, "Material Preview") : nullptr;
  if (view_ && KI_FAILED(calls().KiSessionViewSetSession(view_, session_))) {
    calls().KiEntityDestroy(view_);
    view_ = nullptr;
  }
  return view_ != nullptr;
}

void cMatPreview::setViewSettings() {
  _data v = ki::data_ptr(calls().KiDriverFindFromName("kidrvmy"));
  calls().KiEntitySetVariable(view_, kViewDriver, &v);
  device_ = calls().KiImageCreate();
  if (device_) {
    device_->width = device_->height = 1;
    calls().KiImageAllocateData(device_);
  }
  v = ki::data_ptr(device_);
  calls().KiEntitySetVariable(view_, kViewDevice, &v);
  v = ki::data_nat32(static_cast<KtNat32>(width_));
  calls().KiEntitySetVariable(view_, kViewWidth, &v);
  v = ki::data_nat32(static_cast<KtNat32>(height_));
  calls().KiEntitySetVariable(view_, kViewHeight, &v);
  v = ki::data_bits(kPreviewViewFlags);
  calls().KiEntitySetVariable(view_, kViewFlags, &v);
}

void cMatPreview::makeTextureSpace() {
  struct _KtShader *shader = calls().KiShaderCreate(kTextureSpaceClass, "local auto axis");
  if (!shader) return;
  const _data scale = ki::data_float(kTextureScale);
  calls().KiShaderSetArg(shader, "scale", &scale);
  textureSpace_ = calls().KiEntityCreateTextureSpace("Material Preview Space", shader);
  if (!textureSpace_) calls().KiShaderDestroy(shader);
}

// ---- rendering ---------------------------------------------------------------------------------
bool cMatPreview::Render(bool onThread) {
  if (!view_ || buffer_.empty() || !layerMaterial_ || !draw_) return false;
  TerminateRender();
  if (!onThread) {
    const bool done = Execute();
    setBusy(false);
    return done;
  }
  setBusy(true);
  try {
    thread_ = std::thread([this] { threadRenderRoutine(); });
  } catch (const std::system_error &) {
    setBusy(false);
    return false;
  }
  return true;
}

int cMatPreview::threadRenderRoutine() {
  calls().KsThreadRenderInitialise();
  const bool done = Execute();
  calls().KsThreadRenderTerminate();
  setBusy(false);
  return done ? 0 : -1;
}

// The layer material takes the preview's values, and keeps them afterwards. The
// material entity made for this render is the caller's: the primitives and the view
// hold references of their own to it.
_KtEntity *cMatPreview::attachMaterial() {
  layerMaterial_->hasFinish = true;
  layerMaterial_->setFinish(finish_);
  layerMaterial_->hasBumpiness = true;
  // Percent to a fraction in single precision; the material keeps these afterwards.
  layerMaterial_->bumpiness = static_cast<float>(bumpiness_) * 0.01f;
  layerMaterial_->reflectance = static_cast<float>(reflectance_) * 0.01f;
  _KtEntity *material = layerMaterial_->getEngineEntity(true, true);
  if (!material) return nullptr;
  if (textureSpace_) calls().KiEntitySetEntity(material, textureSpace_, nullptr, ks::kPutInto);
  for_children(ks::entity_variable(session_, kPrimitiveRepository), kPrimitiveClass, [material](_KtEntity *prim) {
    if (_KtEntity *ref = calls().KiEntityCreateReference(nullptr, material))
      calls().KiEntitySetEntity(prim, ref, nullptr, ks::kPutInto);
    shade_with(prim, material);
  });
  ks::action(view_, kViewSetEntity, kMaterialClass, material, kViewSetEntityFlags);
  return material;
}

bool cMatPreview::Execute() {
  setBusy(true);
  if (!view_ || buffer_.empty() || !layerMaterial_ || !draw_) return false;
  draw_(user_, kDrawFuncStart);
  calls().KiTextureCachePurge();
  calls().KiEntityPurge(view_, kPurgeShading);
  calls().KiEntityPurge(view_, kPurgeTextures);
  _KtEntity *material = attachMaterial();
  notification_->SetInterrupted(0);
  // A stop asked for before this point would be lost with the cleared interrupt.
  if (stopping_.load()) notification_->SetInterrupted(1);
  const tCustomRenderParams params{drawFunc, this, width_, height_, buffer_.data(), &bufferLock_};
  const bool custom = notification_->SetCustomRender(&params);
  ks::action(view_, kActionRender, 1);
  if (custom) notification_->SetCustomRender(nullptr);
  if (material) calls().KiEntityDestroy(material);
  draw_(user_, kDrawFuncEnd);
  return true;
}

void cMatPreview::setBusy(bool on) {
  {
    std::lock_guard<std::mutex> l(busyLock_);
    busy_.store(on);
  }
  if (!on) idle_.notify_all();
}

bool cMatPreview::TerminateRender() {
  bool stopped = false;
  stopping_.store(true);
  {
    std::unique_lock<std::mutex> l(busyLock_);
    if (busy_.load()) {
      stopped = true;
      notification_->SetInterrupted(1);
      idle_.wait(l, [this] { return !busy_.load(); });
      // The interrupt is the main renders' too: the next one must not find it set.
      notification_->SetInterrupted(0);
    }
  }
  if (thread_.joinable()) thread_.join();
  stopping_.store(false);
  return stopped;
}

const std::uint8_t *cMatPreview::GetImageBuffer(std::int32_t *width, std::int32_t *height) const {
  if (width) *width = width_;
  if (height) *height = height_;
  return buffer_.empty() ? nullptr : buffer_.data();
}

bool cMatPreview::CopyImage(std::vector<std::uint8_t> *rgba, std::int32_t *width, std::int32_t *height) {
  std::lock_guard<std::mutex> l(bufferLock_);
  if (buffer_.empty()) return false;
  *width = width_, *height = height_;
  rgba->resize(buffer_.size() / 3 * 4);
  for (std::size_t i = 0, o = 0; i < buffer_.size(); i += 3, o += 4) {
    (*rgba)[o] = buffer_[i], (*rgba)[o + 1] = buffer_[i + 1], (*rgba)[o + 2] = buffer_[i + 2];
    (*rgba)[o + 3] = 255;
  }
  return true;
}

bool cMatPreview::CallDrawFunc() {
  if (!draw_) return false;
  draw_(user_, kDrawFuncRows);
  return true;
}

void cMatPreview::drawFunc(void *user) { static_cast<cMatPreview *>(user)->CallDrawFunc(); }

void cMatPreview::DropRenderBusy() { setBusy(false); }

void cMatPreview::CleanUp() {
  if (textureSpace_) calls().KiEntityDestroy(textureSpace_);
  if (view_) calls().KiEntityDestroy(view_);
  if (device_) {
    calls().KiImageDeallocateData(device_);
    calls().KiImageDestroy(device_);
  }
  textureSpace_ = view_ = nullptr;
  device_ = nullptr;
  buffer_.clear();
  buffer_.shrink_to_fit();
}
