// The engine of the binding: its start (rendering system, control defaults, template
// catalogue, factories, render methods) and the scene content made from the host's
// options: materials into the session, the base plane, the horizon background, the
// unit controls, the primitive list and the view.
#include <string>

#include "ki_support.hpp"
#include "kidrvmy.h"
#include "my_binding.hpp"
#include "my_ks_calls.hpp"
#include "binding/my_ks_indices.hpp"
#include "my_template.hpp"
#include "binding/my_ks_adapters.hpp"

using ks::calls;

namespace {
constexpr KtNat32 kGeometryUnits = 0x20005, kSessionUnits = 0x20040, kTransparentShadows = 0x50007;
constexpr KtNat32 kPrimMaterialSlot = 3, kPrimRadiositySlot = 0x10;
constexpr KtNat32 kPolygonalKind = 0;

void control(KtNat32 id, _data v) { calls().KiControlSet(id, &v); }
}  // namespace

void ovKSEngine::initialise(const char *root_path) {
  const std::string folder = std::string(root_path ? root_path : "") + "/VemraLustrel";
  KSInitialise(folder.c_str());

  // The display gamma is the driver "kidrvmy"'s, set when it is made (KSInitialise).
  control(kGeometryUnits, ks::typed(KI_TYPE_ENUM, 0));
  control(0x9B0006, ki::data_bool(1));
  control(kTransparentShadows, ki::data_bits(1));
  control(0x170039, ki::data_bits(1));
  control(0x5002F, ki::data_bool(0));
  control(0x880009, ki::data_double(0.0001));

  _initialiseTemplateEngine();

  static ovKSMaterialFactory materials;
  static ovKSLightAdapterFactory lights;
  static ovKSLightingManagerAdapterFactory lighting;
  static ovKSRenderAdapterFactory renders;
  ovMaterial::setFactory(&materials);
  ovLight::setAdapterFactory(&lights);
  ovLightingManager::setAdapterFactory(&lighting);
  ovRender::setAdapterFactory(&renders);
  // A lighting manager made before the start gets its adapter now, with its settings.
  ovLightingManager &lm = ovLightingManager::instance();
  if (!lm.adapter) {
    lm.adapter = lighting.create(&lm);
    lm.adapter->setWeather(lm.weather().c_str());
    lm.adapter->setArtificialLightsOn(lm.artificialLightsOn());
    lm.adapter->setNaturalLightsOn(lm.naturalLightsOn());
    lm.adapter->setUseAccurateLighting(lm.useAccurateLighting());
  }

  ovKSRenderManager &rm = ovKSRenderManager::instance();
  rm.initialise();
  for (const char *name : {"Preview", "Standard", "Presentation"})
    if (!rm.GetItemFromId(name)) new ovRender(name);  // registers itself with the manager
}

void ovKSEngine::terminate() {
  // The layer's materials first: their texture images and the entities no session
  // holds go with them; the session takes the rest.
  ovMaterialManager::instance().Clear();
  ovSysMaterialManager::instance().Clear();
  ovLightingManager &lm = ovLightingManager::instance();
  lm.lights.Clear();
  if (lm.adapter)
    if (auto *impl = static_cast<ovKSLightingManagerAdapterImpl *>(lm.adapter->impl()); impl && impl->ks())
      impl->ks()->forgetEntities();
  ovKSRenderManager::instance().terminate();
  TemplateEngine::instance().terminate();
  // Layer objects made from here on do not reach the ended system; the start installs
  // the factories again.
  ovMaterial::setFactory(nullptr);
  ovLight::setAdapterFactory(nullptr);
  ovLightingManager::setAdapterFactory(nullptr);
  ovRender::setAdapterFactory(nullptr);
  prims = nullptr;
  view = nullptr;
}

void ovKSEngine::_initialiseTemplateEngine() {
  TemplateEngine &t = TemplateEngine::instance();
  const std::string path = std::string(ovExecutionEngine::instance().rootPath()) + "/VemraLustrel/VemraLustrel.ksa";
  t.setArchivePath(path.c_str());
  t.InitialiseEngine();
}

void ovKSEngine::addMaterialToSessionIfAppropriate(ovMaterial *material) {
  if (!material) return;
  _KtEntity *session = ovKSRenderManager::instance().session();
  _KtEntity *entity = material->getEngineEntity(false, false);
  if (!entity) return;
  _KtEntity *repository = ks::entity_variable(session, ks::kSessionMaterials);
  char name[256];
  ks::name_of(entity, name, sizeof name);
  if (!converting_ || !repository || !ks::found_by_equality(name)) {
    if (!ks::find_named(repository, name, ks::kClassMaterial)) ks::put(session, entity);
    return;
  }
  if (repository != namedRepository_) {
    materialNames_.clear();
    ks::add_names_below(repository, ks::kClassMaterial, &materialNames_);
    namedRepository_ = repository;
  }
  if (materialNames_.count(name)) return;
  if (!(ks::put(session, entity) & 2u)) ks::add_names_below(entity, ks::kClassMaterial, &materialNames_);
}

void ovKSEngine::beginConversion() {
  converting_ = true;
  namedRepository_ = nullptr;
  materialNames_.clear();
}

void ovKSEngine::endConversion() {
  converting_ = false;
  namedRepository_ = nullptr;
  materialNames_.clear();
}

void ovKSEngine::setPrims(_pref *list) {
  prims = list;
  addBasePlane();
  _KtEntity *session = ovKSRenderManager::instance().session();
  ks::session_prims(session, nullptr);
  if (prims) ks::session_prims(session, prims);
}

void ovKSEngine::addBasePlane() {
  if (!drawGround || !prims) return;
  TemplateEngine &t = TemplateEngine::instance();
  _KtEntity *session = ovKSRenderManager::instance().session();

  _KtEntity *material = calls().KiEntityCopy(t.defaults.ground, nullptr);
  if (_KtEntity *colour = ks::entity_variable(material, ks::kMatColour))
    ks::arg_set(colour, ks::kArgColour, ks::colour_value(groundColour));
  if (material) {
    if (struct _KtShader *coverage = calls().KiShaderCreate(ks::kShaderClassTransparency, "plain coverage")) {
      const _data c = ki::data_float((100 - groundTransparency) * 0.01f);
      calls().KiShaderSetArg(coverage, "coverage", &c);
      ks::put(material, ks::shader_entity(nullptr, coverage));
    }
    ks::put(session, material);
  }
  _KtEntity *refinement = calls().KiEntityCopy(t.radiosityRefinements.FindEntity("Ground"), nullptr);
  if (refinement) ks::put(session, refinement);

  if (calls().KiPrimitiveBeginPolygonal(kPolygonalKind) & 2u) return;
  calls().KiPolygonalBeginPolygon();
  static const KtPoint kCorners[4] = {{-10000, -10000, 0}, {10000, -10000, 0}, {10000, 10000, 0}, {-10000, 10000, 0}};
  for (const KtPoint &p : kCorners) calls().KiPolygonalAddNewVertex(nullptr, &p, nullptr);
  KtPrim *plane = calls().KiPrimitiveEndPolygonal();
  if (!plane) return;
  calls().KiPrimitiveSetShadowCast(plane, 0);
  calls().KiPrimitiveSetSidedness(plane, drawUnderground ? 1 : 0);
  if (material) calls().KiPrimitiveSetEntity(plane, kPrimMaterialSlot, material);
  if (refinement) calls().KiPrimitiveSetEntity(plane, kPrimRadiositySlot, refinement);
  prims = calls().KiPrimitiveReferenceAppend(prims, calls().KiPrimitiveReferenceCreate(plane));
}

void ovKSEngine::storeHostColours() {
  ovColourSet &c = ovEnvironmentManager::instance().hostColours;
  for (int i = 0; i < 3; ++i) {
    c.sky[i] = skyColour[i];
    c.horizonSky[i] = skyColour[i] + (1 - skyColour[i]) * 0.666f;
    c.ground[i] = backgroundColour[i];
    c.horizonGround[i] = backgroundColour[i] + (1 - backgroundColour[i]) * 0.3f;
  }
}

void ovKSEngine::addBackground() {
  struct _KtShader *horizon = calls().KiShaderCreate(ks::kShaderClassBackground, "horizon");
  storeHostColours();
  if (!horizon) return;
  ovKSSetHorizonColours(horizon, ovEnvironmentManager::instance().hostColours);
  _KtEntity *entity = ks::shader_entity("Background", horizon);
  _KtEntity *scene = ks::entity_variable(ovKSRenderManager::instance().session(), ks::kSessionScene);
  if (scene && entity) ks::put(scene, entity);
  else if (entity) calls().KiEntityDestroy(entity);
}

void ovKSEngine::setControlUnits(int) {
  control(kGeometryUnits, ks::typed(KI_TYPE_ENUM, 0));
  _KtEntity *session = ovKSRenderManager::instance().session();
  ks::session_control(session, kGeometryUnits, ks::typed(KI_TYPE_ENUM, 0));
  ks::session_control(session, kSessionUnits, ks::typed(KI_TYPE_ENUM, 0));
  ks::session_control(session, kTransparentShadows, ki::data_bits(1));
}

void ovKSEngine::setView(KtView v) {
  view = v;
  _KtEntity *sv = ovKSRenderManager::instance().sessionView;
  if (!sv) return;
  _data d = ki::data_ptr(v);
  calls().KiEntitySetVariable(sv, ks::kViewConfiguration, &d);
}
