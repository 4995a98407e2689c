// The template catalogue: the entities of the template archive that ships beside the
// plug-in, found by folder and name and copied into lists, with the controller
// settings the render methods start from, and the query surface over them.
#ifndef KI_MY_TEMPLATE_HPP
#define KI_MY_TEMPLATE_HPP

#include <cstddef>
#include <cstdint>

#include "ki_entity.h"
#include "my_host.hpp"

struct tMaterialProps;

// Copies of the entities of one class directly below a parent (at most 100).
class KSEntityList {
 public:
  static constexpr int kMaxEntries = 100;
  KSEntityList() = default;
  ~KSEntityList();
  KSEntityList(const KSEntityList &) = delete;
  KSEntityList &operator=(const KSEntityList &) = delete;
  int Initialise(_KtEntity *parent, KtNat32 entity_class);
  // Destroys the copies and their names; the list is empty and has no parent.
  void Clear();
  int GetCount() const { return count_; }
  _KtEntity *GetEntity(int index) const { return in_range(index) ? entities_[index] : nullptr; }
  const char *GetEntityName(int index) const { return in_range(index) ? names_[index] : nullptr; }
  _KtEntity *FindEntity(const char *name) const;
  int FindEntityIndex(const char *name) const;

 private:
  bool in_range(int index) const { return index >= 0 && index < count_; }
  _KtEntity *entities_[kMaxEntries] = {};
  char *names_[kMaxEntries] = {};
  int count_ = 0;
  _KtEntity *parent_ = nullptr;
  KtNat32 class_ = 0;
};

class TemplateEngine {
 public:
  static TemplateEngine &instance();
  TemplateEngine();
  virtual ~TemplateEngine() = default;
  virtual int InitialiseEngine();
  void setArchivePath(const char *path);
  // Lets go of the catalogue: every copy, the archive and the template session are
  // destroyed and the lists and entries are empty (the rendering system stays up).
  void terminate();
  std::int32_t GetLightingAccuracy(const char *method) const;
  int GetWeatherHorizonColours(const char *scheme, float sky[3], float horizon_sky[3], float horizon_ground[3],
                               float ground[3]) const;
  float GetSceneSizeFromGI(int index, int scene_type) const;

  _KtEntity *templateSession = nullptr;
  _KtEntity *archive = nullptr;
  struct Folders {
    _KtEntity *renderStyles, *materials, *finishes, *defaults, *radiosityRefinements, *lightStudios, *schemes,
        *weather, *lights, *controller, *scenery;
  } folders{};
  KSEntityList renderStyles, finishes, lightStudios, radiosityRefinements, weatherList, lightList, controllerList,
      giControllerList, sceneryList;
  struct Defaults {
    _KtEntity *defaultMaterial, *plain, *texture, *ground;
  } defaults{};
  _KtEntity *artificialScheme = nullptr, *naturalScheme = nullptr;
  _KtEntity *artificialStudio = nullptr, *naturalStudio = nullptr;
  struct Controllers {
    _KtEntity *controller, *preview, *standard, *presentation;
  } controllers{};
  _KtEntity *previewScene = nullptr;
  std::int32_t sceneType = 0;
  std::int32_t exteriorIndex = -1;
  float sceneSize = 0;
  std::int32_t lightingAccuracy[3] = {0, 0, 0};

 private:
  void ExtractControllerInfo();
};

// The query surface the user interface and the render abstraction read.
class TemplateEngineWrapper {
 public:
  static TemplateEngineWrapper &instance();
  int GetNumRenderStyles() const;
  const char *GetRenderStyleName(int i) const;
  int GetNumFinishes() const;
  const char *GetFinishName(int i) const;
  int GetNumWeatherConditions() const;
  const char *GetWeatherConditionName(int i) const;
  int GetNumInGIControlList() const;
  const char *GetGIName(int i) const;
  int GetNumLights() const;
  const char *GetLightAt(int i) const;
  float GetSceneSizeFromGI(int i, int scene_type) const;
  bool GetWeatherHorizonColours(const char *name, float sky[3], float horizon_sky[3], float horizon_ground[3],
                                float ground[3]) const;
  void GetLightInfo(int index, int selection_state, float *cone_angle, int *intensity, float colour[3]) const;
  // The selection's light, read through the execution engine's converter.
  long GetLightComponentInfo(float *dimmer, float *cone, char *type, std::size_t typeSize, int *intensity,
                             float colour[3], int *version, int *state, int *count, int *ids,
                             signed char *nested) const;
  // The host material of an id in the active document, through the execution engine's
  // converter; null when there is none.
  CComPtr<ISkpMaterial> FindMaterialFromID(int id) const;
  // The host material of an id with its name and stored settings: found tells which
  // settings were read (0 none). Null when there is no such material.
  CComPtr<ISkpMaterial> GetMaterialInfo(int id, char name[257], tMaterialProps *settings, int *found) const;
};

#endif /* KI_MY_TEMPLATE_HPP */
