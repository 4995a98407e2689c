// The scene preparation of the rendering system: the converter's materials go through
// the layer's material managers, its primitives through the polygon builder and the
// engine, its lights through the lighting manager, its options into the engine.
#ifndef KI_MY_SCENE_PREPARATION_HPP
#define KI_MY_SCENE_PREPARATION_HPP

#include <deque>
#include <map>
#include <vector>

#include "my_binding.hpp"
#include "my_convert.hpp"

class ovKSScenePreparation : public ScenePreparation {
 public:
  using Print = void (*)(const char *text);
  ovKSScenePreparation(ovKSEngine *engine, Print print) : engine_(engine), print_(print) {}
  ovKSEngine *engine() const { return engine_; }

  void beginPolygonal() override;
  void beginPolygon() override;
  void addVertex(const float position[3], const float normal[3], const float uv[2]) override;
  ScenePrim endPolygonal() override;
  void setEntity(ScenePrim prim, int entityClass, SceneEntity entity) override;
  void setShadowCast(ScenePrim prim, bool on) override;
  void setShadowReceive(ScenePrim prim, bool on) override;
  void setSidedness(ScenePrim prim, int sides) override;
  std::uint32_t getFlags(ScenePrim prim) override;
  void setFlags(ScenePrim prim, std::uint32_t flags) override;
  void reverseNormals(ScenePrim) override {}
  void setPrims(const std::vector<ScenePrim> &list) override;
  HostMaterial *findMaterial(long id) override;
  HostMaterial *heldMaterial(long id) override;
  HostMaterial *newMaterial(long id) override;
  HostMaterial *newSystemMaterial(const std::string &name) override;
  SceneEntity addMaterial(HostMaterial *material) override;
  SceneEntity materialEntity(HostMaterial *material) override;
  void gammaDefaultColour(SceneEntity entity, double gamma) override;
  bool transparencyIndex(SceneEntity material, int *index) override;
  void *readImage(const char *path) override;
  // Told of a picture file the rendering system could not read, before the file is
  // let go (the host's, which knows what it holds; null: nobody is told).
  static void (*imageNotRead)(const char *path);
  // Told of a picture that was read but has a side longer than a texture can have,
  // with its size and that side: it is left out as one not read is (null: nobody is
  // told).
  static void (*imageTooLarge)(const char *path, int width, int height, int largest);
  void textureCachePurge() override;
  void addRadiosityRefs(SceneEntity refs[3]) override;
  bool smallObjectThreshold(float *threshold) override;
  void setRadiosityFlag(SceneEntity ref, int argument, bool value) override;
  void addBackground() override;
  void optionsRead() override;
  HostLightEntity pushLight(const HostLight &light) override;
  void viewClipping(const HostView &view, double *nearClip, double *farClip) override;
  int setView(const HostView &view) override;
  HostRenderOptions &renderOptions() override { return options_; }
  void loadProgress(long, long) override {}
  void rubyPrint(const char *text) override;
  int workerThreads() override;  // the render manager's setting

 private:
  struct Entry {
    HostMaterial host;
    ovRefPtr<ovMaterial> material;
  };
  HostMaterial *make(std::deque<Entry> *store, ovMaterial *material);
  ovMaterial *synced(HostMaterial *material);

  ovKSEngine *engine_;
  Print print_;
  HostRenderOptions options_;
  std::deque<Entry> kept_;
  // Materials of id -1 (the default, images): the converter's until the next conversion.
  std::deque<Entry> transient_;
  std::map<long, Entry *> byId_;
  std::map<const HostMaterial *, ovMaterial *> layer_;
  KtView view_ = nullptr;  // the view being built: made with its pinhole settings on first need
  KtView pinhole(const HostView &view);
};

// The converter of the host model on the execution engine's road: a conversion that
// ends at a host error, for want of memory or at a stop is reported, the session is
// left with no primitives of it, and the render that follows is interrupted.
class ovKSHostConverter : public skToApp {
 public:
  explicit ovKSHostConverter(ovKSScenePreparation *preparation) : skToApp(preparation), preparation_(preparation) {}
  ~ovKSHostConverter() override { delete preparation_; }
  void pushModel() override;
  // The message of the last conversion's failure ("" when it succeeded).
  const std::string &lastError() const { return error_; }

 private:
  ovKSScenePreparation *preparation_;
  std::string error_;
};

// Makes the converter of the host model over the engine, its console texts through
// the host's Ruby (the execution engine's hook), or through the given function.
skToApp *ovKSMakeHostConverter(ovKSEngine *engine);
skToApp *ovKSMakeHostConverter(ovKSEngine *engine, ovKSScenePreparation::Print print);

#endif /* KI_MY_SCENE_PREPARATION_HPP */
