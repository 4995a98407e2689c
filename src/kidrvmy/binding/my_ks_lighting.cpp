// The lighting of a render in the rendering system: the light studios built from the
// template catalogue, the balance of natural and artificial light, the sun, the
// model's lights and the light-emitting materials of their components.
#include <cmath>
#include <cstring>

#include "ki_support.hpp"
#include "my_binding.hpp"
#include "my_ks_calls.hpp"
#include "binding/my_ks_indices.hpp"
#include "my_template.hpp"
#include "binding/my_ks_adapters.hpp"

using ks::calls;

namespace {
constexpr KtNat32 kStudioKind = 0x609;

// Returns null when the studio cannot be created, and the result is stored unchecked, so users of
// modelLights such as clearLights test it first.
_KtEntity *new_studio(const char *name) {
  _KtEntity *studio = calls().KiEntityCreateLightStudio(name, kStudioKind);
  if (!studio) return nullptr;
  _data v = ks::typed(KI_TYPE_ENUM, 0);
  calls().KiEntitySetVariable(studio, ks::kStudioVariable, &v);
  v = ks::typed(KI_TYPE_BITFIELD, 0x40000010u);
  calls().KiEntitySetVariable(studio, ks::kStudioFlags, &v);
  return studio;
}

// Leaves *out untouched on failure, so a caller can preset a default, as setupLightMaterials does
// with 1.0f. The union is read as a float without looking at its type, so index must name a float
// argument.
bool read_float(_KtEntity *e, KtNat32 index, float *out) {
  _data v;
  if (!e || !ks::arg_get(e, index, &v)) return false;
  *out = v.value.flt;
  return true;
}

_data float_value(float f) { return ki::data_float(f); }

// The value only points at entry and holds a count of one; nothing is copied here. The entry must
// outlive every use of the returned value, which is why the two flags below are arrays at
// namespace scope and not locals.
_data flag_list(const KtNat16 *entry) {
  _data d = ki::data_none();
  d.type = KI_TYPE_NAT16_ARRAY;
  d.value.array = {1, const_cast<KtNat16 *>(entry)};
  return d;
}

constexpr KtNat16 kDirectionFlag[1] = {static_cast<KtNat16>(ks::kSunModeDirection)};
constexpr KtNat16 kPlaceTimeFlag[1] = {static_cast<KtNat16>(ks::kSunModePlaceTime)};
}  // namespace

// Builds the tree scene > lightingStudio > natural and artificial studios, with the model lights
// under the artificial one. It must run before pushLight, clearLights and setupLightMaterials can
// do anything, since those work on modelLights.
void ovKSLightingManager::initialiseLighting() {
  TemplateEngine &t = TemplateEngine::instance();
  lightingStudio = new_studio("Lighting Studio");
  modelLights = new_studio("Artificial Model Lights");

  // An unknown weather name skips the natural half: the natural pointers and the template flags
  // keep the values they had, and the artificial half is still built.
  if (_KtEntity *scheme = t.weatherList.FindEntity(weather.c_str())) {
    // The studio is copied because setupLighting and setupSun write into its lights; the
    // catalogue's scheme has to keep its own values for the next use.
    naturalStudio = calls().KiEntityCopy(ks::first_child(scheme, ks::kClassLightStudio), nullptr);
    naturalAmbient = ks::find_named(naturalStudio, "Ambient", ks::kClassLightStudio);
    sun = ks::find_named(naturalStudio, "Sun", ks::kClassLight);
    sky = ks::find_named(naturalStudio, "Sky", ks::kClassLight);
    // The scheme's own intensities, so that balancing again never scales twice.
    haveSunTemplate_ = read_float(sun, ks::kSunIntensity, &sunTemplate_);
    haveSkyTemplate_ = read_float(sky, ks::kSkyIntensity, &skyTemplate_);
    ks::put(lightingStudio, naturalStudio);
  }

  artificialStudio = calls().KiEntityCopy(ks::first_child(t.artificialScheme, ks::kClassLightStudio), nullptr);
  artificialSky = ks::find_named(artificialStudio, "Sky", ks::kClassLight);
  artificialAmbient = ks::find_named(artificialStudio, "Ambient", ks::kClassLightStudio);
  ks::put(lightingStudio, artificialStudio);
  ks::put(artificialStudio, modelLights);

  // A set bit 2 in the status means the variable could not be read. The finished tree is attached
  // to the scene only when the read succeeds and gives a scene.
  _data scene = ki::data_none();
  if (!(calls().KiEntityGetVariable(ovKSRenderManager::instance().session(), ks::kSessionScene, &scene) & 2u) &&
      scene.value.ptr)
    ks::put(static_cast<_KtEntity *>(scene.value.ptr), lightingStudio);
}

// Drops the pointers without destroying an entity. The template flags go too, so that
// setupLighting cannot scale a new sun or sky by intensities read from an old one.
void ovKSLightingManager::forgetEntities() {
  lightingStudio = naturalStudio = artificialStudio = nullptr;
  naturalAmbient = artificialAmbient = modelLights = nullptr;
  sun = sky = artificialSky = nullptr;
  haveSunTemplate_ = haveSkyTemplate_ = false;
}

// Can be called again after each change of settings: intensities are computed from the stored
// template values, and the switches are set afresh each time.
void ovKSLightingManager::setupLighting() {
  ks::enable(artificialStudio, artificialLightsOn);
  ks::enable(naturalStudio, naturalLightsOn);

  const float f = ovLightingManager::instance().naturalFactor();
  // The natural factor f scales on a steep curve, 7000^(f*f - 1). At f = 1 the factor is 1 and the
  // scheme's own intensity stands; at f = 0.5 it is 7000^-0.75, about 0.0013; at f = 0 it is
  // 1/7000.
  const float k = static_cast<float>(std::pow(7000.0, double(f) * f - 1.0));
  if (sun && haveSunTemplate_) ks::arg_set(sun, ks::kSunIntensity, float_value(sunTemplate_ * k));
  if (sky && haveSkyTemplate_) ks::arg_set(sky, ks::kSkyIntensity, float_value(skyTemplate_ * k));

  // Everything is enabled first because the steps below only disable. Without this, a light
  // switched off by an earlier call would stay off after the settings changed.
  for (_KtEntity *e : {sky, artificialSky, sun, naturalAmbient, artificialAmbient}) ks::enable(e, true);

  ovRenderManager *rm = ovRenderManager::instance();
  useAccurateLighting = rm && rm->currentAccurateLighting();
  // Sky lights and ambient studios stand in for each other: accurate lighting keeps the skies,
  // ordinary lighting keeps the ambients.
  if (useAccurateLighting) {
    ks::enable(naturalAmbient, false);
    ks::enable(artificialAmbient, false);
  } else {
    ks::enable(artificialSky, false);
    ks::enable(sky, false);
  }
  // With both kinds of light on, only the natural sky or ambient remains, so the surroundings are
  // not lit twice. Accurate lighting with both on therefore leaves the sun and the natural sky
  // enabled out of the five.
  if (artificialLightsOn && naturalLightsOn) {
    ks::enable(artificialSky, false);
    ks::enable(artificialAmbient, false);
  }
}

void ovKSLightingManager::setupSun(int year, int month, int day, int hour, int minute, int second, int zone,
                                   float latitude, float longitude, float north, float altitude, float azimuth,
                                   bool use_direction) {
  // The sun is placed either by direction or by place and time. An override of azimuth and
  // altitude wins even when use_direction is false, and its azimuth is relative to north: north 10
  // with override 170 gives 180. The azimuth passed in is used as it is.
  const ovLightingManager &m = ovLightingManager::instance();
  if (m.overrideAzAlt() || use_direction) {
    const float alt = m.overrideAzAlt() ? m.overrideAltitude() : altitude;
    const float az = m.overrideAzAlt() ? north + m.overrideAzimuth() : azimuth;
    ks::arg_set(sun, ks::kSunMode, flag_list(kDirectionFlag));
    ks::arg_set(sun, ks::kSunAltitude, float_value(alt));
    ks::arg_set(sun, ks::kSunAzimuth, float_value(az));
    return;
  }
  KtTimeDate *when = calls().KiTimeDateCreate();
  // Summer time is decided by fixed dates, from 31 March to 21 October inclusive, whatever the
  // year or place. Within it the zone moves up by one, so -5 becomes -4; 30 March and 22 October
  // keep the zone given.
  const bool summer = (month == 3 && day > 30) || (month >= 4 && month <= 9) || (month == 10 && day <= 21);
  if (summer) zone += 1;
  if (when) {
    calls().KiTimeDateSetDate(when, year, month, day);
    calls().KiTimeDateSetTime(when, hour, minute, second, zone);
  }
  ks::arg_set(sun, ks::kSunMode, flag_list(kPlaceTimeFlag));
  ks::arg_set(sun, ks::kSunLongitude, float_value(longitude));
  ks::arg_set(sun, ks::kSunLatitude, float_value(latitude));
  ks::arg_set(sun, ks::kSunTimeDate, ki::data_ptr(when));
  ks::arg_set(sun, ks::kSunSwitch, ki::data_bool(1));
  ks::arg_set(sun, ks::kSunEnumeration, ks::typed(KI_TYPE_ENUM, 2));
  ks::arg_set(sun, ks::kSunNorth, float_value(north));
}

// The entity is fetched before templateName is overwritten, because the light's adapter finds its
// template through that name.
void ovKSLightingManager::pushLight(const ovRefPtr<ovLight> &light) {
  if (!light) return;
  _KtEntity *entity = light->getEngineEntity();
  if (!entity) return;
  ks::put(modelLights, entity);
  char name[256];
  if (ks::name_of(entity, name, sizeof name)) light->templateName = name;
}

void ovKSLightingManager::clearLights() {
  if (!modelLights) return;
  KtEntityRef *list = nullptr;
  calls().KiEntityGetChildren(modelLights, calls().KiMaskFlagOperation(nullptr, 1, ks::kClassLight), 0, &list);
  // Walks a separate list of references, and asks for the next one after the entity is destroyed;
  // the list itself is released only when the loop ends.
  for (KtEntityRef *n = list; n; n = calls().KiEntityRefGetNext(n))
    if (_KtEntity *e = calls().KiEntityRefGetEntity(n)) calls().KiEntityDestroy(e);
  if (list) calls().KiEntityRefDestroy(list);
}

// Makes a component's material shine like the light that belongs to it. The link is the name: a
// light entity's name is looked up as a material id, and lights without a name or a material of
// that name are passed over.
void ovKSLightingManager::setupLightMaterials() {
  if (!modelLights) return;
  const KtNat32 intensity_index = calls().KiShaderStringGetIndex("reflectance", "lit appearance", "light intensity");
  const KtNat32 colour_index = calls().KiShaderStringGetIndex("reflectance", "lit appearance", "light colour");
  KtEntityRef *list = nullptr;
  calls().KiEntityGetChildren(modelLights, calls().KiMaskFlagOperation(nullptr, 1, ks::kClassLight), 0, &list);
  for (KtEntityRef *n = list; n; n = calls().KiEntityRefGetNext(n)) {
    _KtEntity *light = calls().KiEntityRefGetEntity(n);
    char name[256];
    if (!ks::name_of(light, name, sizeof name)) continue;
    const KtNat32 shader = ks::shader_index(light);
    // Lights with neither the point nor the spot shader keep this intensity of 1 and leave the
    // material's colour alone.
    float intensity = 1.0f;
    _data colour = ki::data_none();
    bool have_colour = false;
    if (shader == ks::kShaderPointLight || shader == ks::kShaderSpotLight) {
      const bool spot = shader == ks::kShaderSpotLight;
      read_float(light, spot ? ks::kSpotIntensity : ks::kPointIntensity, &intensity);
      have_colour = ks::arg_get(light, spot ? ks::kSpotColour : ks::kPointColour, &colour);
    }
    // Comes after the light's own intensity is read, so that switching artificial lights off
    // overrides it and writes zero into the material.
    if (!artificialLightsOn) intensity = 0;
    ovRefPtr<ovMaterial> material = ovSysMaterialManager::instance().GetItemFromId(name);
    if (!material) continue;
    _KtEntity *reflectance = ks::entity_variable(material->getEngineEntity(false, false), ks::kMatReflectance);
    if (!reflectance) continue;
    ks::arg_set(reflectance, intensity_index, float_value(intensity));
    if (have_colour) ks::arg_set(reflectance, colour_index, colour);
  }
  if (list) calls().KiEntityRefDestroy(list);
}

ovLightingManagerAdapter *ovKSLightingManagerAdapterFactory::create(ovLightingManager *manager) {
  auto *ks_manager = new ovKSLightingManager();
  auto *identifier = new ovKSLightingManagerIdentifier(ks_manager);
  auto *adapter = new ovLightingManagerAdapter();
  adapter->setLightingManagerImpl(new ovKSLightingManagerAdapterImpl(identifier, manager));
  return adapter;
}

// ---- one light ----------------------------------------------------------------------------------------
void *ovKSLightAdapterImpl::getEngineEntity() {
  // Each call makes a fresh copy of the catalogue light named by templateName, so the template
  // stays as loaded. The copy is not attached to anything; pushLight puts it under the model
  // lights. An unknown name gives null.
  _KtEntity *entry = TemplateEngine::instance().lightList.FindEntity(light->templateName.c_str());
  if (!entry) return nullptr;
  // The three factors multiply: intensity 100 with dimmer 0.5 and an artificial factor of 0.8
  // gives 40.
  const float intensity = light->intensity * light->dimmer * ovLightingManager::instance().artificialFactor();
  _KtEntity *copy = calls().KiEntityCopy(entry, nullptr);
  if (!copy) return nullptr;
  switch (ks::shader_index(copy)) {
    case ks::kShaderPointLight:
      ks::arg_set(copy, ks::kPointLocation, ks::point_value(light->location));
      ks::arg_set(copy, ks::kPointIntensity, float_value(intensity));
      ks::arg_set(copy, ks::kPointColour, ks::colour_value(light->colour));
      break;
    case ks::kShaderSpotLight: {
      ks::arg_set(copy, ks::kSpotLocation, ks::point_value(light->location));
      ks::arg_set(copy, ks::kSpotTo, ks::point_value(light->target));
      ks::arg_set(copy, ks::kSpotIntensity, float_value(intensity));
      // Both template values must be read before the new cone angle is written over the old one.
      // With a template angle of 40 and delta of 10, a light with a cone of 60 gets a delta of 10
      // / 40 * 60 = 15.
      float angle = 0, delta = 0;
      const bool have_angle = read_float(copy, ks::kSpotConeAngle, &angle);
      const bool have_delta = read_float(copy, ks::kSpotConeDelta, &delta);
      ks::arg_set(copy, ks::kSpotConeAngle, float_value(light->coneAngle));
      // The delta keeps the template's share of the cone; a template without an angle
      // keeps its delta.
      if (have_angle && have_delta && angle != 0)
        ks::arg_set(copy, ks::kSpotConeDelta, float_value(delta / angle * light->coneAngle));
      ks::arg_set(copy, ks::kSpotColour, ks::colour_value(light->colour));
      break;
    }
    default: break;
  }
  return copy;
}

ovLightAdapter *ovKSLightAdapterFactory::create(ovLight *light) {
  auto *adapter = new ovLightAdapter();
  adapter->setLightImpl(new ovKSLightAdapterImpl(nullptr, light));
  return adapter;
}
