// The converter's scene preparation over the binding's engine and the rendering
// system's calls.
#include "my_scene_preparation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ki_support.hpp"
#include "ki_texture.h"
#include "kishader.h"
#include "my_ks_calls.hpp"
#include "binding/my_ks_indices.hpp"
#include "my_plugin.hpp"
#include "my_template.hpp"
#include "binding/my_ks_find.hpp"
#include "binding/my_ks_adapters.hpp"

using ks::calls;

namespace {
constexpr KtNat32 kPolygonalKind = 0, kTexcoords = 0x40a;
constexpr KtNat32 kPrimMaterialSlot = 3, kPrimRadiositySlot = 0x10;
constexpr KtNat32 kClassRadiosityRef = 16, kArgSmallObjectSize = 0x6de;

KtPrim *prim_of(ScenePrim p) { return static_cast<KtPrim *>(p); }
_KtEntity *entity_of(SceneEntity e) { return const_cast<_KtEntity *>(static_cast<const _KtEntity *>(e)); }

void copy3(float *to, const float *from) {
  for (int i = 0; i < 3; ++i) to[i] = from[i];
}
}  // namespace

// ---- polygon builder and primitives -----------------------------------------------------------
void ovKSScenePreparation::beginPolygonal() {
  calls().KiPrimitiveBeginPolygonal(kPolygonalKind);
  calls().KiPolygonalSetProperties(1, &kTexcoords);
}
void ovKSScenePreparation::beginPolygon() { calls().KiPolygonalBeginPolygon(); }

void ovKSScenePreparation::addVertex(const float position[3], const float normal[3], const float uv[2]) {
  const KtPoint p{position[0], position[1], position[2]};
  const KtVector n{normal[0], normal[1], normal[2]};
  calls().KiPolygonalAddNewVertex(nullptr, &p, &n);
  const _data texcoords = ki::data_ptr(uv);  // read before the call returns
  calls().KiPolygonalAddVertexData(nullptr, kTexcoords, &texcoords);
}

ScenePrim ovKSScenePreparation::endPolygonal() { return calls().KiPrimitiveEndPolygonal(); }

void ovKSScenePreparation::setEntity(ScenePrim prim, int entityClass, SceneEntity entity) {
  if (!prim || !entity) return;
  calls().KiPrimitiveSetEntity(prim_of(prim), entityClass == 16 ? kPrimRadiositySlot : kPrimMaterialSlot,
                               entity_of(entity));
}

void ovKSScenePreparation::setShadowCast(ScenePrim prim, bool on) {
  if (prim) calls().KiPrimitiveSetShadowCast(prim_of(prim), on ? 1 : 0);
}

void ovKSScenePreparation::setSidedness(ScenePrim prim, int sides) {
  if (prim) calls().KiPrimitiveSetSidedness(prim_of(prim), sides != 0 ? 1 : 0);
}

void ovKSScenePreparation::setShadowReceive(ScenePrim prim, bool on) {
  if (prim) calls().KiPrimitiveSetShadowReceive(prim_of(prim), on ? 1 : 0);
}

std::uint32_t ovKSScenePreparation::getFlags(ScenePrim prim) { return prim ? calls().KiPrimitiveGetFlags(prim_of(prim)) : 0; }

void ovKSScenePreparation::setFlags(ScenePrim prim, std::uint32_t flags) {
  if (prim) calls().KiPrimitiveSetFlags(prim_of(prim), flags);
}

void ovKSScenePreparation::setPrims(const std::vector<ScenePrim> &list) {
  _pref *refs = nullptr;
  for (ScenePrim p : list)
    if (p) refs = calls().KiPrimitiveReferenceAppend(refs, calls().KiPrimitiveReferenceCreate(prim_of(p)));
  engine_->setPrims(refs);
}

// ---- materials ------------------------------------------------------------------------------------
HostMaterial *ovKSScenePreparation::make(std::deque<Entry> *store, ovMaterial *material) {
  store->push_back(Entry{HostMaterial{}, ovRefPtr<ovMaterial>(material)});
  HostMaterial *h = &store->back().host;
  h->id = material->hostId;
  h->name = material->name.s_str();
  layer_[h] = material;
  return h;
}

HostMaterial *ovKSScenePreparation::findMaterial(long id) {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second->host;
}

// The render preparation empties the layer's manager before every full render: a
// material it no longer holds is made anew by its next conversion.
HostMaterial *ovKSScenePreparation::heldMaterial(long id) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return nullptr;
  const ovRefPtr<ovMaterial> held = ovMaterialManager::instance().GetItemFromId(static_cast<unsigned>(id));
  return held.get() == it->second->material.get() ? &it->second->host : nullptr;
}

HostMaterial *ovKSScenePreparation::newMaterial(long id) {
  if (id == -1) return make(&transient_, new ovMaterial(-1));
  if (HostMaterial *h = heldMaterial(id)) return h;
  // The layer's manager keeps the material of a host id (the first one made for it).
  ovRefPtr<ovMaterial> m = ovMaterialManager::instance().GetItemFromId(static_cast<unsigned>(id));
  ovMaterial *material = m ? m.get() : new ovMaterial(static_cast<int>(id));
  auto it = byId_.find(id);
  if (it == byId_.end()) {
    make(&kept_, material);
    it = byId_.emplace(id, &kept_.back()).first;
    return &it->second->host;
  }
  // The entry of a material the manager let go serves the new one, from its first values.
  Entry &e = *it->second;
  e.material = ovRefPtr<ovMaterial>(material);
  e.host = HostMaterial{};
  e.host.id = material->hostId;
  e.host.name = material->name.s_str();
  layer_[&e.host] = material;
  return &e.host;
}

HostMaterial *ovKSScenePreparation::newSystemMaterial(const std::string &name) {
  ovRefPtr<ovMaterial> m = ovSysMaterialManager::instance().GetItemFromId(name);
  HostMaterial *h = make(&kept_, m ? m.get() : new ovMaterial(name.c_str()));
  h->name = name;
  return h;
}

// The layer's material with the converter's settings.
ovMaterial *ovKSScenePreparation::synced(HostMaterial *h) {
  auto it = h ? layer_.find(h) : layer_.end();
  if (it == layer_.end()) return nullptr;
  ovMaterial *m = it->second;
  m->name = h->name.c_str();
  m->isDefault = h->isDefault;
  m->hasFinish = h->hasFinish;
  m->finish = h->finish.c_str();
  m->hasBumpiness = h->hasBumpiness;
  m->bumpiness = h->bumpiness;
  m->reflectance = h->reflectance;
  copy3(m->colour, h->colour);
  m->hasAlpha = h->hasAlpha;
  m->opacity = h->opacity;
  m->textured = h->textured;
  m->textureName = h->textureName.c_str();
  m->textureScaleS = h->textureScaleS, m->textureScaleT = h->textureScaleT;
  m->textureImage = static_cast<struct _image *>(h->texture);
  m->glow = h->glow;
  copy3(m->emitterSize, h->emitterSize);
  m->emitterConeAngle = h->emitterConeAngle;
  m->mirrorLike = h->mirrorLike;
  m->shadowCatcher = h->shadowCatcher;
  m->primitiveFlags = h->primitiveFlags;
  return m;
}

SceneEntity ovKSScenePreparation::addMaterial(HostMaterial *material) {
  ovMaterial *m = synced(material);
  if (!m) return nullptr;
  _KtEntity *entity = m->getEngineEntity(true, false);
  engine_->addMaterialToSessionIfAppropriate(m);
  return entity;
}

SceneEntity ovKSScenePreparation::materialEntity(HostMaterial *material) {
  ovMaterial *m = synced(material);
  return m ? m->getEngineEntity(false, false) : nullptr;
}

void ovKSScenePreparation::gammaDefaultColour(SceneEntity entity, double gamma) {
  _KtEntity *colour = ks::entity_variable(entity_of(entity), ks::kMatColour);
  _data c;
  if (!colour || !ks::arg_get(colour, ks::kArgColour, &c) || c.type != KI_TYPE_COLOUR) return;
  const float v[3] = {float(std::pow(c.value.colour.r, gamma)), float(std::pow(c.value.colour.g, gamma)),
                      float(std::pow(c.value.colour.b, gamma))};
  ks::arg_set(colour, ks::kArgColour, ks::colour_value(v));
}

bool ovKSScenePreparation::transparencyIndex(SceneEntity material, int *index) {
  _KtEntity *t = ks::entity_variable(entity_of(material), ks::kMatTransparency);
  if (!t) return false;
  *index = static_cast<int>(ks::shader_index(t));
  return true;
}

void (*ovKSScenePreparation::imageNotRead)(const char *path) = nullptr;
void (*ovKSScenePreparation::imageTooLarge)(const char *path, int width, int height, int largest) = nullptr;

namespace {
// The longest side the shading module makes a texture of: its control, which can
// only lower the textures' own limit.
KtNat32 largest_texture_side() {
  _data v = ki::data_none();
  if (calls().KiControlGet(KI_CTL_SHADING_TEXTURE_SIDE, &v) != 0 || v.type != KI_TYPE_NAT32)
    return KI_TEXTURE_LARGEST_SIDE;
  return std::min(v.value.nat32, KI_TEXTURE_LARGEST_SIDE);
}
}  // namespace

void *ovKSScenePreparation::readImage(const char *path) {
  KtImage *image = calls().KiImageRead(path);
  if (!image) {
    if (imageNotRead) imageNotRead(path);
    return nullptr;
  }
  // A picture no texture can be made of is left out as one not read is, so that its
  // material keeps its colour: a "wrapped image" without a texture paints black.
  const KtNat32 largest = largest_texture_side();
  if (static_cast<KtNat32>(image->width) > largest || static_cast<KtNat32>(image->height) > largest) {
    if (imageTooLarge) imageTooLarge(path, image->width, image->height, static_cast<int>(largest));
    calls().KiImageDestroy(image);
    return nullptr;
  }
  ovKSRender::DeGammaTexture(image);  // once, as it is read: textures are host colours too
  return image;
}

void ovKSScenePreparation::textureCachePurge() {
  calls().KiTextureCachePurge();
  // A new conversion: the previous one's own materials go (their entities stay while
  // the session uses them).
  for (const Entry &e : transient_) layer_.erase(&e.host);
  transient_.clear();
}

// ---- radiosity references and the background ------------------------------------------------------
void ovKSScenePreparation::addRadiosityRefs(SceneEntity refs[3]) {
  static const char *const kNames[3] = {"Component", "Component Double Sided", "Double Sided"};
  TemplateEngine &t = TemplateEngine::instance();
  _KtEntity *copies[3];
  for (int i = 0; i < 3; ++i) {
    _KtEntity *source = t.radiosityRefinements.FindEntity(kNames[i]);
    refs[i] = copies[i] = source ? calls().KiEntityCopy(source, nullptr) : nullptr;
  }
  // "Component Double Sided" goes into the session first; "Double Sided" stays with the
  // primitives that refer to it.
  _KtEntity *session = ovKSRenderManager::instance().session();
  for (_KtEntity *copy : {copies[1], copies[0]})
    if (copy) ks::put(session, copy);
}

// The size below which an instance counts as small: the first radiosity reference of
// the session view says it; none keeps the converter's value.
bool ovKSScenePreparation::smallObjectThreshold(float *threshold) {
  KSEntityFind find(ovKSRenderManager::instance().sessionView);
  _KtEntity *ref =
      find.BeginFind("*", calls().KiMaskFlagOperation(nullptr, 1, kClassRadiosityRef), 0, nullptr, 0, 0, 1);
  _data value;
  if (!ref || !ks::arg_get(ref, kArgSmallObjectSize, &value)) return false;
  *threshold = value.value.flt;
  return true;
}

void ovKSScenePreparation::setRadiosityFlag(SceneEntity ref, int argument, bool value) {
  if (ref) ks::arg_set(entity_of(ref), static_cast<KtNat32>(argument), ki::data_bool(value ? 1 : 0));
}

void ovKSScenePreparation::addBackground() { engine_->addBackground(); }

// Also on a quick update's read: the engine's colours and the environment settings'
// host colours follow the host's options at once.
void ovKSScenePreparation::optionsRead() {
  const HostRenderOptions &o = options_;
  ovKSEngine &e = *engine_;
  copy3(e.backgroundColour, o.backgroundColour), copy3(e.bankColour, o.bankColour);
  copy3(e.constructionColour, o.constructionColour), copy3(e.fogColour, o.fogColour);
  copy3(e.foregroundColour, o.foregroundColour), copy3(e.groundColour, o.groundColour);
  copy3(e.horizonColour, o.horizonColour), copy3(e.skyColour, o.skyColour);
  e.displayFog = o.displayFog, e.drawGround = o.drawGround, e.drawHidden = o.drawHidden;
  e.drawHorizon = o.drawHorizon, e.drawUnderground = o.drawUnderground;
  e.groundTransparency = o.groundTransparency;
  e.storeHostColours();
  if (o.lengthUnitRead) e.setControlUnits(static_cast<int>(o.controlUnits));
}

// ---- lights ------------------------------------------------------------------------------------------
HostLightEntity ovKSScenePreparation::pushLight(const HostLight &l) {
  ovRefPtr<ovLight> light(new ovLight(static_cast<int>(l.componentId)));
  light->templateName = l.templateName.c_str();
  light->intensity = l.intensity, light->dimmer = l.dimmer, light->coneAngle = l.coneAngle;
  light->version = l.version;
  copy3(light->colour, l.colour), copy3(light->size, l.size);
  copy3(light->location, l.location), copy3(light->target, l.target);
  ovLightingManager::instance().pushLight(light);
  HostLightEntity answer;
  if (_KtEntity *entity = light->getEngineEntity()) {
    answer.exists = true;
    char name[256];
    if (ks::name_of(entity, name, sizeof name)) answer.name = name;
    answer.shaderIndex = static_cast<int>(ks::shader_index(entity));
  }
  return answer;
}

// ---- the view ------------------------------------------------------------------------------------------
KtView ovKSScenePreparation::pinhole(const HostView &v) {
  if (view_) return view_;
  view_ = calls().KiViewCreate();
  if (!view_) return nullptr;
  const KtPoint eye{v.eye[0], v.eye[1], v.eye[2]}, target{v.target[0], v.target[1], v.target[2]};
  const KtVector up{v.up[0], v.up[1], v.up[2]};
  calls().KiViewSetPinhole(view_, &eye, &target, &up, static_cast<KtEnum>(v.projection), v.dimension);
  return view_;
}

void ovKSScenePreparation::viewClipping(const HostView &view, double *nearClip, double *farClip) {
  if (KtView v = pinhole(view)) calls().KiViewGetClipping(v, nearClip, farClip);
}

int ovKSScenePreparation::setView(const HostView &view) {
  KtView v = pinhole(view);
  view_ = nullptr;  // the engine's from here on
  if (!v) return -1;
  if (view.opengl) {
    KtMatrix m, p;
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = view.M[i], p[i / 4][i % 4] = view.P[i];
    calls().KiViewSetOpenGLMatrices(v, m, p);
  }
  engine_->setView(v);
  return 0;
}

void ovKSScenePreparation::rubyPrint(const char *text) {
  if (text && print_) print_(text);
}

int ovKSScenePreparation::workerThreads() {
  const ovRenderManager *m = ovRenderManager::instance();
  return m && m->threads > 0 ? m->threads : 0;
}

// ---- the converter on the engine's road -----------------------------------------------------------
void ovKSHostConverter::pushModel() {
  error_.clear();
  struct Conversion {
    ovKSEngine *engine;
    explicit Conversion(ovKSEngine *e) : engine(e) {
      if (engine) engine->beginConversion();
    }
    ~Conversion() {
      if (engine) engine->endConversion();
    }
  } conversion(preparation_->engine());
  if (pushModelChecked(&error_)) return;
  std::fprintf(stderr, "VemraLustrel: the model was not converted: %s\n", error_.c_str());
  preparation_->setPrims({});
  // The render that was to follow has no scene: it ends as it starts, rather than
  // show the background alone as if it were the model.
  MyKcExSesmanNotification::instance().SetInterrupted(1);
}

skToApp *ovKSMakeHostConverter(ovKSEngine *engine, ovKSScenePreparation::Print print) {
  return new ovKSHostConverter(new ovKSScenePreparation(engine, print));
}

skToApp *ovKSMakeHostConverter(ovKSEngine *engine) { return ovKSMakeHostConverter(engine, Corvane::sendRubyCommand); }
