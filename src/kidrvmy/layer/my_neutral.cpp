// The engine-neutral layer: lights, lighting settings, layer materials, render methods
// and settings, environment and image settings, application info, execution engine.
#include "my_neutral.hpp"

#include <cmath>

#include "my_binding.hpp"
#include "my_convert.hpp"
#include "my_template.hpp"
#include "layer/my_render_iterator.hpp"

namespace {
// Lights, the lighting manager and render methods ask their factory once, in the constructor, so
// it must be set before they are made. Materials look theirs up at each use.
ovLightAdapterFactory *g_light_factory = nullptr;
ovLightingManagerAdapterFactory *g_lighting_factory = nullptr;
ovMaterialFactory *g_material_factory = nullptr;
ovRenderAdapterFactory *g_render_factory = nullptr;
}  // namespace

// ---- lights ---------------------------------------------------------------------------------------
ovLight::ovLight(int component_id) : ovObject("ovLight"), componentId(component_id) {
  if (g_light_factory) adapter = g_light_factory->create(this);
}

_KtEntity *ovLight::getEngineEntity() {
  // The adapter is asked only until it gives an entity; a null answer is not remembered, and the
  // next call asks again.
  if (!engineEntity && adapter) engineEntity = static_cast<_KtEntity *>(adapter->getEngineEntity());
  return engineEntity;
}

void ovLight::setAdapterFactory(ovLightAdapterFactory *factory) { g_light_factory = factory; }

// ---- lighting settings -----------------------------------------------------------------------------
class ovLightingMemento {
 public:
  explicit ovLightingMemento(ovLightingManager *m) : manager_(m) {}
  // The lights, the accurate-lighting switch and the sun's altitude, azimuth and useDirection are
  // not stored, so a revert leaves them as they are.
  void store() {
    const ovLightingManager &m = *manager_;
    artificial_ = m.artificialLightsOn_, natural_ = m.naturalLightsOn_;
    naturalFactor_ = m.naturalFactor_, artificialFactor_ = m.artificialFactor_;
    weather_ = m.weather_;
    overrideAzimuth_ = m.overrideAzimuth_, overrideAltitude_ = m.overrideAltitude_, overrideAzAlt_ = m.overrideAzAlt_;
    latitude_ = m.latitude, longitude_ = m.longitude, north_ = m.northAngle;
    // The order of these seven must match the pointer table in restore(), as the values are paired
    // by index alone.
    const int t[7] = {m.year, m.month, m.day, m.hour, m.minute, m.second, m.zone};
    for (int i = 0; i < 7; ++i) time_[i] = t[i];
  }
  void restore() {
    ovLightingManager &m = *manager_;
    // The switches are written directly too, without the adapter calls their setters make.
    m.artificialLightsOn_ = artificial_, m.naturalLightsOn_ = natural_;
    m.naturalFactor_ = naturalFactor_, m.artificialFactor_ = artificialFactor_;
    m.weather_ = weather_;  // a plain assignment: the adapter is not told
    m.overrideAzimuth_ = overrideAzimuth_, m.overrideAltitude_ = overrideAltitude_, m.overrideAzAlt_ = overrideAzAlt_;
    m.latitude = latitude_, m.longitude = longitude_, m.northAngle = north_;
    int *t[7] = {&m.year, &m.month, &m.day, &m.hour, &m.minute, &m.second, &m.zone};
    for (int i = 0; i < 7; ++i) *t[i] = time_[i];
  }

 private:
  ovLightingManager *manager_;
  // These are the values a revert gives when no backup came before it: both kinds of light on,
  // factors 0.5 and 1, and zeros for the date and time.
  bool artificial_ = true, natural_ = true;
  float naturalFactor_ = 0.5f, artificialFactor_ = 1.0f;
  ovString weather_;
  float overrideAzimuth_ = 0, overrideAltitude_ = 45, latitude_ = 0, longitude_ = 0, north_ = 0;
  bool overrideAzAlt_ = false;
  int time_[7] = {};
};

ovLightingManager::ovLightingManager() {
  memento_ = new ovLightingMemento(this);
  // The adapter is made before reset(), so that the first weather set there reaches it.
  if (g_lighting_factory) adapter = g_lighting_factory->create(this);
  reset();
}

ovLightingManager::~ovLightingManager() {
  delete memento_;
  delete adapter;
}

ovLightingManager &ovLightingManager::instance() {
  // Allocated once and not deleted here, so it stays usable while other static objects are
  // destroyed at exit.
  static ovLightingManager *m = new ovLightingManager();
  return *m;
}

void ovLightingManager::setAdapterFactory(ovLightingManagerAdapterFactory *factory) { g_lighting_factory = factory; }

// Hands the adapter the date, place and direction held in the fields; setupSun() only stores them,
// so a change reaches the adapter at the next call of this.
void ovLightingManager::processSun() {
  if (adapter)
    adapter->setupSun(float(year), float(month), float(day), float(hour), float(minute), float(second), float(zone),
                      latitude, longitude, northAngle, altitude_, azimuth_, useDirection);
}

void ovLightingManager::setArtificialLightsOn(bool on) {
  // The adapter is called before the field changes: during the call the manager still shows the
  // old value. setUseAccurateLighting() and setWeather() go the other way round.
  if (adapter) adapter->setArtificialLightsOn(on);
  artificialLightsOn_ = on;
}

void ovLightingManager::setNaturalLightsOn(bool on) {
  if (adapter) adapter->setNaturalLightsOn(on);
  naturalLightsOn_ = on;
}

void ovLightingManager::setUseAccurateLighting(bool on) {
  useAccurateLighting_ = on;
  if (adapter) adapter->setUseAccurateLighting(on);
}

void ovLightingManager::setWeather(const char *name) {
  // The name is copied first and the adapter gets the copy, so it is not handed a null even when
  // the caller passes one.
  weather_ = name ? name : "";
  if (adapter) adapter->setWeather(weather_.c_str());
}

void ovLightingManager::setupSun(float year_, float month_, float day_, float hour_, float minute_, float second_,
                                 float zone_, float latitude_, float longitude_, float north, float altitude,
                                 float azimuth, bool use_direction) {
  // The conversion to int cuts the fraction off towards zero, so a second of 59.9 is stored as 59.
  year = int(year_), month = int(month_), day = int(day_), hour = int(hour_), minute = int(minute_);
  second = int(second_), zone = int(zone_);
  latitude = latitude_, longitude = longitude_, northAngle = north;
  altitude_ = altitude, azimuth_ = azimuth, useDirection = use_direction;
}

void ovLightingManager::pushLight(const ovRefPtr<ovLight> &light) {
  if (adapter) adapter->pushLight(light);
  lights.Add(light);
}

void ovLightingManager::clearLights() {
  if (adapter) adapter->clearLights();
  lights.Clear();
}

// Only the weather goes through its setter here. The switches, factors and the light list are
// changed without telling the adapter, unlike setArtificialLightsOn() or clearLights(). The
// weather becomes the template's first condition, or an empty name when it has none.
void ovLightingManager::reset() {
  artificialLightsOn_ = naturalLightsOn_ = true;
  naturalFactor_ = 0.5f, artificialFactor_ = 1.0f;
  const char *first = TemplateEngineWrapper::instance().GetWeatherConditionName(0);
  setWeather(first ? first : "");
  overrideAzimuth_ = 0, overrideAltitude_ = 45.0f, overrideAzAlt_ = false;
  lights.Clear();
}

void ovLightingManager::backup() { memento_->store(); }
void ovLightingManager::revert() { memento_->restore(); }

// ---- layer materials ---------------------------------------------------------------------------------
ovMaterial::ovMaterial(int host_id) : ovObject("ovMaterial"), hostId(host_id) {
  initialise();
  hostId = host_id;
  // An id of -1 keeps the material out of the manager, and an id already present keeps its first
  // material; the later one exists but is not found by that id.
  if (host_id != -1 && !ovMaterialManager::instance()._Has(static_cast<unsigned>(host_id)))
    ovMaterialManager::instance().Add(static_cast<unsigned>(host_id), ovRefPtr<ovMaterial>(this));
}

ovMaterial::ovMaterial(const char *key) : ovObject("ovMaterial") {
  initialise();
  const std::string k = key ? key : "";
  // As with host ids, a key that is taken keeps the material registered first.
  if (!ovSysMaterialManager::instance().GetItemFromId(k)) ovSysMaterialManager::instance().Add(k, ovRefPtr<ovMaterial>(this));
}

ovMaterial::~ovMaterial() {
  // The entity goes back through the factory that is set now, whichever one made it; with none set
  // it is left alone.
  if (engineEntity && g_material_factory) g_material_factory->destroy(engineEntity, this);
}

// Drops engineEntity without destroying it, so it suits only a material that holds none yet, as in
// the constructors.
void ovMaterial::initialise() {
  glow = false;
  colour[0] = colour[1] = colour[2] = 1;
  bumpiness = 0;
  opacity = 0.0;
  hasFinish = hasBumpiness = textured = isDefault = hasAlpha = false;
  emitterSize[0] = emitterSize[1] = emitterSize[2] = 1;
  reflectance = 0.5f;
  primitiveFlags = 0;
  shadowCatcher = mirrorLike = false;
  engineEntity = nullptr;
}

void ovMaterial::setTexture(struct _image *image) {
  textureImage = image;
  textured = true;
  // A texture brings a bumpiness of 0.5 unless one was given explicitly; hasBumpiness stays false,
  // so a later texture sets it again.
  if (!hasBumpiness) bumpiness = 0.5f;
}

bool ovMaterial::hasReflectance() { return g_material_factory && g_material_factory->materialHasReflectance(this); }

// With `fresh`, each call makes a new entity that is not stored, so neither later calls nor the
// destructor know of it. Otherwise the first call creates and keeps one, and `update` applies the
// material's present settings to an entity that existed already; one just created needs no second
// pass. Without a factory the answer is the entity held, or null for a fresh one.
_KtEntity *ovMaterial::getEngineEntity(bool update, bool fresh) {
  if (!g_material_factory) return fresh ? nullptr : engineEntity;
  if (fresh) return g_material_factory->create(this);
  if (!engineEntity) engineEntity = g_material_factory->create(this);
  else if (update) g_material_factory->apply(this, engineEntity);
  return engineEntity;
}

void ovMaterial::setFactory(ovMaterialFactory *factory) { g_material_factory = factory; }
ovMaterialFactory *ovMaterial::factory() { return g_material_factory; }

ovMaterialManager &ovMaterialManager::instance() {
  static ovMaterialManager *m = new ovMaterialManager();
  return *m;
}

ovSysMaterialManager &ovSysMaterialManager::instance() {
  static ovSysMaterialManager *m = new ovSysMaterialManager();
  return *m;
}

// ---- render methods -----------------------------------------------------------------------------------
ovRender::ovRender(const char *method_name) : ovObject("Render"), methodName(method_name) {
  memento_ = new Memento{};
  // reset() looks up the template by methodName, so the name must be set first, as the initialiser
  // list does.
  reset();
  // A name taken already keeps its first method (and this one keeps no reference).
  ovRenderManager *m = ovRenderManager::instance();
  // While no render manager exists the method is simply not registered, and a manager made later
  // will not find it by name.
  if (m && !m->GetItemFromId(methodName.s_str())) m->Add(methodName.s_str(), ovRefPtr<ovRender>(this));
  if (g_render_factory) adapter = g_render_factory->create(this);
}

ovRender::~ovRender() {
  delete memento_;
  delete adapter;
}

// The accuracy comes from the template under the method's name, and any value but 0 turns accurate
// lighting on. The type is 2 for the two names tested here and 1 for every other. imageQuality is
// left as it is, although backup() covers it.
void ovRender::reset() {
  lightingAccuracy = TemplateEngine::instance().GetLightingAccuracy(methodName.c_str());
  useAccurateLighting = lightingAccuracy != 0;
  renderType = (methodName == "Standard" || methodName == "Presentation") ? 2 : 1;
}

// The values are matched to Memento's fields by position, so the order here must follow its
// declaration.
void ovRender::backup() { *memento_ = {lightingAccuracy, imageQuality, renderType, useAccurateLighting}; }

void ovRender::revert() {
  lightingAccuracy = memento_->lightingAccuracy, imageQuality = memento_->imageQuality;
  renderType = memento_->renderType, useAccurateLighting = memento_->useAccurateLighting;
}

void ovRender::setAdapterFactory(ovRenderAdapterFactory *factory) { g_render_factory = factory; }

// Answers a reference so that the pointer can be set through it. Unlike the other managers, this
// one is not created on demand: instance() may give null, and callers test for it.
ovRenderManager *&ovRenderManager::slot() {
  static ovRenderManager *m = nullptr;
  return m;
}

ovRenderManager *ovRenderManager::instance() { return slot(); }

ovRenderManager::ovRenderManager() {
  memento_ = new Memento{};
  // The manager has no methods of its own to reset yet, so only its own values are set.
  reset(false);
}

ovRenderManager::~ovRenderManager() { delete memento_; }

// The choice lasts beyond the call: doRender() and doRenderToFile() change the current method as
// well. A name that is not registered leaves none current, and both then do nothing.
void ovRenderManager::setRenderMethod(const char *name) { currentRender = GetItemFromId(name ? name : ""); }

void ovRenderManager::doRender(const char *name) {
  setRenderMethod(name);
  if (currentRender) currentRender->doRender();
}

void ovRenderManager::doRenderToFile(const char *name, const char *file) {
  setRenderMethod(name);
  if (currentRender) currentRender->doRenderToFile(file);
}

// Takes the scene values from the template; with `all`, every registered method is reset as well.
// The current method stays chosen.
void ovRenderManager::reset(bool all) {
  const TemplateEngine &t = TemplateEngine::instance();
  autoUpdateScene = false;
  sceneRendered = false;
  lighting = t.exteriorIndex;
  sceneSizeValue = t.sceneSize;
  sceneSize = t.sceneType;
  threads = -1;
  if (!all) return;
  ovRenderManagerIterator it(*this);
  // The iterator marks the end with a null reference.
  for (ovRefPtr<ovRender> r = it.Begin(); r; r = it.Next()) r->reset();
}

// The number of threads, sceneRendered and the current method are not stored, so they survive a
// revert. `all` must be the same in backup and revert: reverting methods that were not backed up
// would bring back older values.
void ovRenderManager::backup(bool all) {
  if (all) {
    ovRenderManagerIterator it(*this);
    for (ovRefPtr<ovRender> r = it.Begin(); r; r = it.Next()) r->backup();
  }
  *memento_ = {autoUpdateScene, lighting, sceneSizeValue, sceneSize};
}

void ovRenderManager::revert(bool all) {
  if (all) {
    ovRenderManagerIterator it(*this);
    for (ovRefPtr<ovRender> r = it.Begin(); r; r = it.Next()) r->revert();
  }
  autoUpdateScene = memento_->autoUpdateScene, lighting = memento_->lighting;
  sceneSizeValue = memento_->sceneSizeValue, sceneSize = memento_->sceneSize;
}

// ---- environment and image settings -------------------------------------------------------------
ovEnvironmentManager &ovEnvironmentManager::instance() {
  static ovEnvironmentManager *m = new ovEnvironmentManager();
  return *m;
}

ovEnvironmentManager::ovEnvironmentManager() {
  memento_ = new Memento{};
  reset();
}

ovEnvironmentManager::~ovEnvironmentManager() { delete memento_; }

// Only the custom colours get defaults; the weather and host colours keep their values, though
// backup() stores all three sets.
void ovEnvironmentManager::reset() {
  backgroundType = 0;
  imageName.clear();
  customColours = {{0, 0, 1}, {0.8f, 0.8f, 1}, {0.2f, 0.6f, 0.6f}, {0.6f, 1, 1}};
}

void ovEnvironmentManager::backup() {
  memento_->backgroundType = backgroundType;
  memento_->imageName = imageName;
  memento_->weather = weatherColours, memento_->custom = customColours, memento_->host = hostColours;
}

void ovEnvironmentManager::revert() {
  backgroundType = memento_->backgroundType;
  imageName = memento_->imageName;
  weatherColours = memento_->weather, customColours = memento_->custom, hostColours = memento_->host;
}

ovImageControlManager &ovImageControlManager::instance() {
  static ovImageControlManager *m = new ovImageControlManager();
  return *m;
}

ovImageControlManager::ovImageControlManager() {
  memento_ = new Values{};
  reset();
}

ovImageControlManager::~ovImageControlManager() { delete memento_; }

void ovImageControlManager::reset() {
  contrast = brightness = 0.5f;
  width = height = secondaryWidth = secondaryHeight = 0;
  fixAspect = false, fixSecondaryAspect = true, useWindowSize = true;
}

// Filled by position, so the order must follow the fields of Values. A new setting has to be added
// there, here and in revert(), or it will not survive a backup and revert.
ovImageControlManager::Values ovImageControlManager::values() const {
  return {contrast, brightness, width, height, secondaryWidth, secondaryHeight, fixAspect, fixSecondaryAspect,
          useWindowSize};
}

void ovImageControlManager::backup() { *memento_ = values(); }

void ovImageControlManager::revert() {
  const Values &v = *memento_;
  contrast = v.contrast, brightness = v.brightness, width = v.width, height = v.height;
  secondaryWidth = v.secondaryWidth, secondaryHeight = v.secondaryHeight;
  fixAspect = v.fixAspect, fixSecondaryAspect = v.fixSecondaryAspect, useWindowSize = v.useWindowSize;
}

// ---- application info and the execution engine -------------------------------------------------
ovApplicationInfo &ovApplicationInfo::instance() {
  static ovApplicationInfo *a = new ovApplicationInfo();
  return *a;
}

ovExecutionEngine::ovExecutionEngine() : engine_(new ovKSEngine()) {}

ovExecutionEngine &ovExecutionEngine::instance() {
  static ovExecutionEngine *e = new ovExecutionEngine();
  return *e;
}

// Answers a reference so that the maker can be assigned from outside; until then it is null and
// exp() gives no converter.
ovExecutionEngine::ConverterMaker &ovExecutionEngine::converterMaker() {
  static ConverterMaker maker = nullptr;
  return maker;
}

void ovExecutionEngine::initialise() {
  // Further calls do nothing until terminate() clears the flag, so the engine is not started
  // twice.
  if (initialised_) return;
  root_ = ovApplicationInfo::instance().rootPath();
  engine_->initialise(root_.c_str());
  initialised_ = true;
}

void ovExecutionEngine::terminate() {
  // The converter was made with the engine, so it goes before the engine is ended. The pointer is
  // cleared so that exp() makes a new one when next asked.
  delete converter_;
  converter_ = nullptr;
  engine_->terminate();
  initialised_ = false;
}

// The converter is made on first use. Without a maker the answer is null, which is why each caller
// tests it; the next call tries again, so the maker may be set late.
skToApp *ovExecutionEngine::exp() {
  if (!converter_ && converterMaker()) converter_ = converterMaker()(engine_);
  return converter_;
}

void ovExecutionEngine::setCurrentDoc(ISkpDocument *document, const char *path) {
  skToApp *c = exp();
  // The path is kept even when there is no converter to take the document.
  documentPath = path ? path : "";
  if (c) c->setCurrentDoc(document);
}

void ovExecutionEngine::doWalk() {
  if (skToApp *c = exp()) c->doWalk();
}

// The light materials are set up after the model is pushed and before the view is created. Without
// a converter the lighting steps still run, and the count of artificial lights is both kept and
// returned.
int ovExecutionEngine::pushModel() {
  if (skToApp *c = exp()) c->pushModel();
  ovLightingManager &lighting = ovLightingManager::instance();
  lighting.setupLightMaterials();
  if (skToApp *c = exp()) c->createView(viewportWidth, viewportHeight);
  artificialLights = lighting.numArtificialLights();
  return artificialLights;
}

// A full set-up: the sun and the controllers come before the model, the lighting and the
// environment after it. The controllers are told whether the current method renders to a file,
// false when there is no current method or no manager.
void ovExecutionEngine::execute() {
  ovLightingManager &lighting = ovLightingManager::instance();
  lighting.initialiseLighting();
  lighting.processSun();
  ovRenderManager *rm = ovRenderManager::instance();
  if (rm) rm->setupControllers(rm->currentRender ? rm->currentRender->renderToFile : false);
  pushModel();
  lighting.setupLighting();
  if (rm) rm->setupEnvironment(false);
}

// The shorter way for a model already pushed: the view, controllers, lighting and environment are
// set again, but neither the model nor the light materials. The controllers are set as for a
// render that does not go to a file, and the background is added by a call of its own.
void ovExecutionEngine::complexModelUpdate() {
  if (skToApp *c = exp()) c->createView(viewportWidth, viewportHeight);
  ovRenderManager *rm = ovRenderManager::instance();
  if (rm) rm->setupControllers(false);
  ovLightingManager::instance().setupLighting();
  engine_->addBackground();
  if (rm) rm->setupEnvironment(false);
}

void ovExecutionEngine::WriteMaterial(ISkpMaterial *material) {
  skToApp *c = exp();
  if (!c || !material) return;
  // The extra reference keeps the material alive while the converter works on it; it is given back
  // right after, so the caller's own count is unchanged.
  material->AddRef();
  c->WriteMaterial(material);
  material->Release();
}
