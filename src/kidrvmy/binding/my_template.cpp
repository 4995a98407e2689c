// The template catalogue over the template archive.
#include "my_template.hpp"

#include <cstring>
#include <initializer_list>

#include "ki_support.hpp"
#include "my_ks_calls.hpp"
#include "binding/my_ks_indices.hpp"
#include "binding/my_ks_find.hpp"

using ks::calls;

// ---- search cursor ------------------------------------------------------------------------------
void KSEntityFind::Reset() {
  // The cursor points into the list that results_ heads, so destroying the head's list is enough
  // and both pointers must be dropped together.
  if (results_) calls().KiEntityRefDestroy(results_);
  results_ = cursor_ = nullptr;
  first_pending_ = false;
  count_ = 0;
}

// Runs the search and returns the first match, but leaves that match pending, so the first
// GetNextFoundEntity returns it again. A caller either uses this return value alone or ignores it
// and walks with GetNextFoundEntity; doing both handles the first match twice. The entity_class
// counts only when mask is null.
_KtEntity *KSEntityFind::BeginFind(const char *name, _KtMask mask, KtNat32 entity_class, KtEntityFilterFunc filter,
                                   KtInt32 depth, KtNat32 flags, KtNat32 maximum) {
  if (!parent_) return nullptr;
  Reset();
  if (!mask) mask = calls().KiMaskFlagOperation(nullptr, 1, entity_class);
  const KtInt32 n = calls().KiEntityFind(parent_, name, mask, filter, depth, flags, maximum, &results_);
  count_ = n > 0 ? n : 0;
  if (!results_) return nullptr;
  cursor_ = results_;
  first_pending_ = true;
  return calls().KiEntityRefGetEntity(results_);
}

_KtEntity *KSEntityFind::GetNextFoundEntity() {
  if (!results_) return nullptr;
  if (first_pending_) {
    first_pending_ = false;
    cursor_ = results_;
  } else {
    cursor_ = cursor_ ? calls().KiEntityRefGetNext(cursor_) : nullptr;
  }
  if (!cursor_) {
    // The end of the walk releases the results and sets the count back to 0, so a count wanted
    // after the loop has to be taken before it. Further calls return null until the next
    // BeginFind.
    Reset();
    return nullptr;
  }
  return calls().KiEntityRefGetEntity(cursor_);
}

// Uses a list of its own, released at once, so counting children does not disturb a search in
// progress on the same object.
int KSEntityFind::NumChildren(_KtMask mask) {
  if (!parent_) return 0;
  KtEntityRef *list = nullptr;
  const KtInt32 n = calls().KiEntityGetChildren(parent_, mask, 0, &list);
  if (list) calls().KiEntityRefDestroy(list);
  return n > 0 ? n : 0;
}

// ---- list of copies -----------------------------------------------------------------------------
KSEntityList::~KSEntityList() { Clear(); }

// The list owns both the entity copies and the name strings, and each kind has its own destroy
// call. With parent_ null, lookups by name answer -1 until the list is filled again.
void KSEntityList::Clear() {
  for (int i = 0; i < count_; ++i) {
    if (entities_[i]) calls().KiEntityDestroy(entities_[i]);
    if (names_[i]) calls().KiGStringDestroy(names_[i]);
    entities_[i] = nullptr, names_[i] = nullptr;
  }
  count_ = 0;
  parent_ = nullptr;
}

// Fills the list with copies of the parent's entities of one class. A null parent starts no search
// and leaves the list empty, so a folder absent from the archive gives an empty list and not an
// error.
int KSEntityList::Initialise(_KtEntity *parent, KtNat32 entity_class) {
  Clear();  // a list filled again lets go of its old copies
  parent_ = parent;
  class_ = entity_class;
  KSEntityFind find(parent);
  // The first result stays pending after BeginFind: the walk starts with it.
  find.BeginFind("", nullptr, entity_class, nullptr, 1, 0, 0);
  // The bound on count_ keeps the writes inside the fixed arrays; entities found beyond
  // kMaxEntries are left out.
  for (_KtEntity *e = find.GetNextFoundEntity(); e && count_ < kMaxEntries; e = find.GetNextFoundEntity()) {
    _data name = ki::data_none();
    char *text = nullptr;
    // When the answer has the bit of value 2 set, the string is not used and the name stays null.
    // The entry is still kept: it can be reached by index, while FindEntityIndex passes over it.
    if (!(calls().KiEntityGetVariable(e, ks::kVarName, &name) & 2u)) text = name.value.string;
    entities_[count_] = calls().KiEntityCopy(e, nullptr);
    names_[count_] = text;
    ++count_;
  }
  return 0;
}

_KtEntity *KSEntityList::FindEntity(const char *name) const {
  const int i = FindEntityIndex(name);
  return i < 0 ? nullptr : entities_[i];
}

// Compares whole names with case, and the first of several equal names wins. -1 stands for a null
// name, a cleared list and a name not found alike.
int KSEntityList::FindEntityIndex(const char *name) const {
  if (!parent_ || !name) return -1;
  for (int i = 0; i < count_; ++i)
    if (names_[i] && std::strcmp(names_[i], name) == 0) return i;
  return -1;
}

// ---- the catalogue -----------------------------------------------------------------------------
namespace {
// These are class numbers, not masks: each is turned into a one-flag mask by KiMaskFlagOperation
// before it filters anything.
constexpr KtNat32 kDirectory = 1, kMaterial = 3, kLightStudio = 6, kLight = 7, kScenery = 9, kSession = 12,
                  kRadiosityRef = 16, kRenderStyle = 17, kBackground = 19, kScheme = 21, kControl = 28;

// Returns the entity in the tree itself, not a copy, so the caller must not destroy it and it is
// valid only as long as that tree. A null root gives null, which lets lookups be chained: a
// missing folder makes everything sought under it null.
_KtEntity *find(_KtEntity *root, const char *name, KtNat32 entity_class) {
  KSEntityFind f(root);
  return f.BeginFind(name, nullptr, entity_class, nullptr, 0, 0, 1);
}

// The index is looked up by name on each call; callers take 0 as "no such argument" and skip the
// read.
KtNat32 basic_gi(const char *argument) { return calls().KiShaderStringGetIndex("interface", "Basic GI", argument); }

// The value of a horizon background's colour argument, written only when read.
void horizon_colour(_KtEntity *background, const char *argument, float out[3]) {
  const KtNat32 index = calls().KiShaderStringGetIndex("background", "horizon", argument);
  _data v;
  if (!index || !ks::arg_get(background, index, &v)) return;
  out[0] = v.value.colour.r, out[1] = v.value.colour.g, out[2] = v.value.colour.b;
}
}  // namespace

// The object is held by a plain pointer and not deleted here, so its lists' destructors, which
// call the engine, do not run at program exit.
TemplateEngine &TemplateEngine::instance() {
  static TemplateEngine *t = new TemplateEngine();
  return *t;
}

// Creating the session needs the engine's calls, so they must be ready before instance() is first
// used.
TemplateEngine::TemplateEngine() { templateSession = calls().KiEntityCreateSession("template session", nullptr); }

// Has to come before InitialiseEngine, which searches the archive opened here.
void TemplateEngine::setArchivePath(const char *path) {
  // After a terminate the catalogue starts again with a template session of its own.
  if (!templateSession) templateSession = calls().KiEntityCreateSession("template session", nullptr);
  archive = calls().KiEntityCreateArchive("template engine", path, nullptr);
}

// Lets go of the copies first, then of the archive and the session. The folders, defaults,
// controllers, schemes and studios are bare pointers from searches of the archive, so they are
// cleared without being destroyed one by one.
void TemplateEngine::terminate() {
  for (KSEntityList *l : {&renderStyles, &finishes, &lightStudios, &radiosityRefinements, &weatherList, &lightList,
                          &controllerList, &giControllerList, &sceneryList})
    l->Clear();
  // Walks over the addresses of the members so that each is set to null as well; setArchivePath
  // relies on a null templateSession to know it must make a new one.
  for (_KtEntity **e : {&archive, &templateSession})
    if (*e) calls().KiEntityDestroy(*e), *e = nullptr;
  folders = {};
  defaults = {};
  controllers = {};
  artificialScheme = naturalScheme = artificialStudio = naturalStudio = previewScene = nullptr;
  sceneType = 0, exteriorIndex = -1, sceneSize = 0;
  for (std::int32_t &a : lightingAccuracy) a = 0;
}

// Looks up each folder before what lies in it, since every search starts from the pointer found
// just before. Missing entries stay null or leave a list empty, and the answer is 0 all the same.
int TemplateEngine::InitialiseEngine() {
  folders.renderStyles = find(archive, "Render Styles", kDirectory);
  renderStyles.Initialise(folders.renderStyles, kRenderStyle);
  folders.materials = find(archive, "Materials", kDirectory);
  folders.finishes = find(archive, "Finishes", kDirectory);
  finishes.Initialise(folders.finishes, kMaterial);
  folders.defaults = find(archive, "Defaults", kDirectory);

  defaults.defaultMaterial = find(folders.defaults, "Default", kMaterial);
  defaults.plain = find(folders.defaults, "Plain", kMaterial);
  defaults.texture = find(folders.defaults, "Texture", kMaterial);
  defaults.ground = find(folders.defaults, "Ground", kMaterial);

  folders.radiosityRefinements = find(archive, "Radiosity Refinements", kDirectory);
  radiosityRefinements.Initialise(folders.radiosityRefinements, kRadiosityRef);
  folders.lightStudios = find(archive, "Light Studios", kDirectory);
  lightStudios.Initialise(folders.lightStudios, kLightStudio);
  // These two come from the archive folder, not from the copies in lightStudios, so Clear on that
  // list does not touch them.
  artificialStudio = find(folders.lightStudios, "Artificial Lighting", kLightStudio);
  naturalStudio = find(folders.lightStudios, "Natural Lighting", kLightStudio);

  folders.schemes = find(archive, "Schemes", kDirectory);
  folders.weather = find(folders.schemes, "Weather", kDirectory);
  weatherList.Initialise(folders.weather, kScheme);
  _KtEntity *default_schemes = find(folders.schemes, "Default", kDirectory);
  artificialScheme = find(default_schemes, "Artificial Lighting", kScheme);
  naturalScheme = find(default_schemes, "Natural Lighting", kScheme);

  _KtEntity *preview = find(archive, "Preview Geometry", kDirectory);
  previewScene = find(preview, "Cube", kSession);

  folders.lights = find(archive, "Lights", kDirectory);
  lightList.Initialise(folders.lights, kLight);

  _KtEntity *controls = find(archive, "Controls", kDirectory);
  folders.controller = find(controls, "Controller", kDirectory);
  controllerList.Initialise(folders.controller, kControl);
  controllers.controller = find(folders.controller, "Controller", kControl);
  controllers.presentation = find(folders.controller, "Presentation", kControl);
  controllers.preview = find(folders.controller, "Preview", kControl);
  controllers.standard = find(folders.controller, "Standard", kControl);
  giControllerList.Initialise(find(controls, "GI Controller", kDirectory), kControl);

  // Must follow the filling of giControllerList, because the index of "Exterior" is looked up in
  // it.
  ExtractControllerInfo();

  folders.scenery = find(archive, "Scenery", kDirectory);
  sceneryList.Initialise(folders.scenery, kScenery);
  return 0;
}

// Follows each controller's argument to the GI controller it refers to and reads the settings
// there. A setting whose controller, argument index or value is missing keeps what it held before.
void TemplateEngine::ExtractControllerInfo() {
  _KtEntity *c = ks::arg_entity(controllers.controller, ks::kArgGIController);
  _KtEntity *p = ks::arg_entity(controllers.preview, ks::kArgGIController);
  _KtEntity *s = ks::arg_entity(controllers.standard, ks::kArgGIController);
  _KtEntity *r = ks::arg_entity(controllers.presentation, ks::kArgGIController);
  const KtNat32 accuracy = basic_gi("lighting accuracy"), size = basic_gi("scene size"), type = basic_gi("scene type");
  _data v;
  // The stored value is counted from the argument's own index, with the first choice two above it.
  // If the index were 100, a value of 102 would give 0 and 104 would give 2. The cast keeps the
  // subtraction signed.
  if (c && type && ks::arg_get(c, type, &v)) sceneType = v.value.int32 - static_cast<KtInt32>(type) - 2;
  exteriorIndex = giControllerList.FindEntityIndex("Exterior");
  if (c && size && ks::arg_get(c, size, &v)) sceneSize = v.value.flt;
  // This order fixes the slots of lightingAccuracy: 0 preview, 1 standard, 2 presentation.
  // GetLightingAccuracy reads them by the same numbers.
  _KtEntity *methods[3] = {p, s, r};
  for (int i = 0; i < 3; ++i)
    if (methods[i] && accuracy && ks::arg_get(methods[i], accuracy, &v)) lightingAccuracy[i] = v.value.int32;
}

// Any name other than "Preview" and "Standard", null included, gets the presentation value.
std::int32_t TemplateEngine::GetLightingAccuracy(const char *method) const {
  if (method && std::strcmp(method, "Preview") == 0) return lightingAccuracy[0];
  if (method && std::strcmp(method, "Standard") == 0) return lightingAccuracy[1];
  return lightingAccuracy[2];
}

// Answers 0 when a horizon background was found and 2 otherwise; on 2 no array is written. On 0 a
// colour that cannot be read still leaves its array as it was, so callers should fill the arrays
// beforehand. Only the first background child of the scheme is looked at.
int TemplateEngine::GetWeatherHorizonColours(const char *scheme, float sky[3], float horizon_sky[3],
                                             float horizon_ground[3], float ground[3]) const {
  _KtEntity *entry = weatherList.FindEntity(scheme);
  if (!entry) return 2;
  KtEntityRef *children = nullptr;
  const KtInt32 n =
      calls().KiEntityGetChildren(entry, calls().KiMaskFlagOperation(nullptr, 1, kBackground), 0, &children);
  _KtEntity *background = n > 0 ? calls().KiEntityRefGetEntity(children) : nullptr;
  int answer = 2;
  if (background) {
    const KtNat32 index = ks::shader_index(background);
    // The test for zero matters: a background with index 0 would otherwise match a name lookup
    // that also gave 0.
    if (index && index == calls().KiShaderStringGetIndex("background", "horizon", "")) {
      answer = 0;
    } else if (index == ks::kShaderRayCube) {
      // For a ray cube the colours are read from the entity its primary shader argument refers to,
      // and a cube without one counts as no horizon.
      background = ks::arg_entity(background, ks::kArgPrimaryShader);
      answer = background ? 0 : 2;
    }
  }
  if (answer == 0) {
    horizon_colour(background, "sky colour", sky);
    horizon_colour(background, "horizon sky colour", horizon_sky);
    horizon_colour(background, "horizon ground colour", horizon_ground);
    horizon_colour(background, "ground colour", ground);
  }
  // Each path that fetched the children passes here, so the list is released once, after the last
  // read of the background.
  if (children) calls().KiEntityRefDestroy(children);
  return answer;
}

// The scene type picks the argument name, so 2 reads "scene_type_room_val" of the chosen GI
// controller. The range check has to precede the use of kNames, and 1.0 is the answer whenever
// something is missing.
float TemplateEngine::GetSceneSizeFromGI(int index, int scene_type) const {
  static constexpr const char *kNames[5] = {"scene_type_site_val", "scene_type_building_val", "scene_type_room_val",
                                            "scene_type_large_object_val", "scene_type_object_val"};
  _KtEntity *entry = giControllerList.GetEntity(index);
  if (!entry || scene_type < 0 || scene_type > 4) return 1.0f;
  const KtNat32 arg = basic_gi(kNames[scene_type]);
  _data v;
  if (!arg || !ks::arg_get(entry, arg, &v)) return 1.0f;
  return v.value.flt;
}

// ---- query surface -------------------------------------------------------------------------------
TemplateEngineWrapper &TemplateEngineWrapper::instance() {
  static TemplateEngineWrapper *w = new TemplateEngineWrapper();
  return *w;
}

namespace {
// Goes through instance() on every query, so the first query may itself create the catalogue and
// its template session.
TemplateEngine &te() { return TemplateEngine::instance(); }
}  // namespace

int TemplateEngineWrapper::GetNumRenderStyles() const { return te().renderStyles.GetCount(); }
const char *TemplateEngineWrapper::GetRenderStyleName(int i) const { return te().renderStyles.GetEntityName(i); }
int TemplateEngineWrapper::GetNumFinishes() const { return te().finishes.GetCount(); }
const char *TemplateEngineWrapper::GetFinishName(int i) const { return te().finishes.GetEntityName(i); }
int TemplateEngineWrapper::GetNumWeatherConditions() const { return te().weatherList.GetCount(); }
const char *TemplateEngineWrapper::GetWeatherConditionName(int i) const { return te().weatherList.GetEntityName(i); }
int TemplateEngineWrapper::GetNumInGIControlList() const { return te().giControllerList.GetCount(); }
const char *TemplateEngineWrapper::GetGIName(int i) const { return te().giControllerList.GetEntityName(i); }
int TemplateEngineWrapper::GetNumLights() const { return te().lightList.GetCount(); }
const char *TemplateEngineWrapper::GetLightAt(int i) const { return te().lightList.GetEntityName(i); }
float TemplateEngineWrapper::GetSceneSizeFromGI(int i, int scene_type) const {
  return te().GetSceneSizeFromGI(i, scene_type);
}
// Turns the catalogue's 0 into true and its 2 into false.
bool TemplateEngineWrapper::GetWeatherHorizonColours(const char *name, float sky[3], float horizon_sky[3],
                                                     float horizon_ground[3], float ground[3]) const {
  return te().GetWeatherHorizonColours(name, sky, horizon_sky, horizon_ground, ground) == 0;
}

// Writes only what it can read: with no light at the index, or a selection state of 2, all outputs
// keep the caller's values, so they need to be set before the call.
void TemplateEngineWrapper::GetLightInfo(int index, int selection_state, float *cone_angle, int *intensity,
                                         float colour[3]) const {
  _KtEntity *light = te().lightList.GetEntity(index);
  if (!light || selection_state == 2) return;
  const KtNat32 shader = ks::shader_index(light);
  _data v;
  if (shader == ks::kShaderPointLight || shader == ks::kShaderSpotLight) {
    const bool spot = shader == ks::kShaderSpotLight;
    // Point and spot lights keep the same settings under different argument numbers. The cast
    // drops the fraction, so 99.9 is reported as 99.
    if (ks::arg_get(light, spot ? ks::kSpotIntensity : ks::kPointIntensity, &v))
      *intensity = static_cast<int>(v.value.flt);
    if (ks::arg_get(light, spot ? ks::kSpotColour : ks::kPointColour, &v))
      colour[0] = v.value.colour.r, colour[1] = v.value.colour.g, colour[2] = v.value.colour.b;
    // -1 marks a point light as having no cone; a spot light whose angle cannot be read leaves the
    // caller's value.
    if (!spot) *cone_angle = -1;
    else if (ks::arg_get(light, ks::kSpotConeAngle, &v)) *cone_angle = v.value.flt;
  } else {
    *intensity = 1;
    // Lights of other shaders report intensity 1 and white, and their cone angle is left
    // untouched.
    colour[0] = colour[1] = colour[2] = 1;
  }
}
