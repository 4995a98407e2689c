// A scene-preparation sink that records what the conversion hands over.
#ifndef KI_FAKE_SCENE_HPP
#define KI_FAKE_SCENE_HPP

#include <unistd.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_model.hpp"
#include "my_convert.hpp"

// Records in memory what a conversion hands over, so that tests can compare it. The calls from
// beginPolygonal to endPolygonal build one primitive in open_, which then moves to prims; its
// address becomes the ScenePrim handle that the setters turn back through of(). Converted joins a
// loaded model, its document and an skToApp that writes into a FakeScene. Tests set fields such as
// threads or readable before a run and look at the recorded lists after it. Handles and material
// pointers point into the scene's own containers, so they last no longer than the scene.
struct FakePrim {
  struct Vertex {
    std::array<float, 3> p, n;
    std::array<float, 2> uv;
  };
  std::vector<std::vector<Vertex>> polygons;
  std::map<int, SceneEntity> entities;
  bool cast = true, receive = true;
  int sides = -1;
  std::uint32_t flags = 0;
  int reversed = 0;
};

class FakeScene : public ScenePreparation {
 public:
  // Replaces a primitive still open, so one left unfinished is dropped without reaching prims.
  void beginPolygonal() override { open_ = std::make_unique<FakePrim>(); }
  void beginPolygon() override { open_->polygons.emplace_back(); }
  void addVertex(const float p[3], const float n[3], const float uv[2]) override {
    if (open_->polygons.empty()) open_->polygons.emplace_back();  // an image's single polygon
    open_->polygons.back().push_back({{p[0], p[1], p[2]}, {n[0], n[1], n[2]}, {uv[0], uv[1]}});
  }
  // Null when nothing is open or no polygon was begun; a polygon without vertices still counts.
  // The move empties open_, so a second call in a row gives null too.
  ScenePrim endPolygonal() override {
    if (!open_ || open_->polygons.empty()) return nullptr;
    prims.push_back(std::move(open_));
    return prims.back().get();
  }
  // Unchecked: p must be a handle endPolygonal returned, and not null.
  static FakePrim &of(ScenePrim p) { return *static_cast<FakePrim *>(p); }
  void setEntity(ScenePrim p, int cls, SceneEntity e) override { of(p).entities[cls] = e; }
  void setShadowCast(ScenePrim p, bool on) override { of(p).cast = on; }
  void setShadowReceive(ScenePrim p, bool on) override { of(p).receive = on; }
  void setSidedness(ScenePrim p, int s) override { of(p).sides = s; }
  std::uint32_t getFlags(ScenePrim p) override { return of(p).flags; }
  void setFlags(ScenePrim p, std::uint32_t f) override { of(p).flags = f; }
  // Negates the normals only; the order of the corners stays. Two calls restore the normals but
  // leave reversed at 2, so a double reversal still shows.
  void reverseNormals(ScenePrim p) override {
    ++of(p).reversed;
    for (auto &poly : of(p).polygons)
      for (auto &v : poly)
        for (float &c : v.n) c = -c;
  }
  void setPrims(const std::vector<ScenePrim> &list) override { handed = list; }
  HostMaterial *findMaterial(long id) override {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  }
  HostMaterial *newMaterial(long id) override {
    materials.emplace_back();
    materials.back().id = id;
    // Materials with id -1 are kept but findMaterial can't reach them. A repeated id leads to the
    // newest material, while the older one stays in the deque.
    if (id != -1) byId[id] = &materials.back();
    return &materials.back();
  }
  HostMaterial *newSystemMaterial(const std::string &name) override {
    materials.emplace_back();
    materials.back().name = name;
    return &materials.back();
  }
  // A material's entity is its own address, which is why transparencyIndex and Converted::material
  // can cast it back.
  SceneEntity addMaterial(HostMaterial *m) override { return m; }
  SceneEntity materialEntity(HostMaterial *m) override { return m; }
  void gammaDefaultColour(SceneEntity, double) override {}
  bool transparencyIndex(SceneEntity m, int *index) override {
    auto it = transparency.find(static_cast<const HostMaterial *>(m)->name);
    if (it == transparency.end()) return false;
    *index = it->second;
    return true;
  }
  void *readImage(const char *path) override {  // a picture of any file there, as the engine's reader gives
    read.push_back(path);
    // Runs before the file is looked for, so a callback that removes or creates the file changes
    // the result.
    if (onRead) onRead(path);
    // The address of read serves only as a non-null token; no picture is behind it.
    return readable && access(path, F_OK) == 0 ? &read : nullptr;
  }
  void textureCachePurge() override { ++purges; }
  void addRadiosityRefs(SceneEntity r[3]) override {
    for (int i = 0; i < 3; ++i) r[i] = &refs[i];
  }
  bool smallObjectThreshold(float *t) override {
    if (threshold < 0) return false;
    *t = threshold;
    return true;
  }
  void setRadiosityFlag(SceneEntity ref, int argument, bool) override {
    // Turns the entity back into its index: the one given as r[2] is refs + 2 and is recorded as
    // 2. The ref must come from addRadiosityRefs, as the subtraction holds only inside that array.
    radiosityFlags.push_back({static_cast<const int *>(ref) - refs, argument});
  }
  void addBackground() override {}
  HostLightEntity pushLight(const HostLight &l) override {
    lights.push_back(l);
    return lightEntity;
  }
  void viewClipping(const HostView &, double *n, double *f) override { *n = 0.1, *f = 1000; }
  int setView(const HostView &v) override {
    views.push_back(v);
    return 0;
  }
  HostRenderOptions &renderOptions() override { return options; }
  void loadProgress(long done, long total) override { progress.push_back({done, total}); }
  void rubyPrint(const char *text) override { printed.push_back(text); }
  int workerThreads() override { return threads; }

  std::unique_ptr<FakePrim> open_;
  std::vector<std::unique_ptr<FakePrim>> prims;
  std::vector<ScenePrim> handed;
  // A deque, since growing at the end leaves the addresses given out as entities and held in byId
  // valid; a vector would move the materials.
  std::deque<HostMaterial> materials;
  std::map<long, HostMaterial *> byId;
  std::map<std::string, int> transparency;
  std::vector<std::string> read;
  bool readable = true;
  std::function<void(const std::string &)> onRead;  // called at each read
  int purges = 0;
  int refs[3] = {0, 1, 2};
  float threshold = -1;
  std::vector<std::pair<long, int>> radiosityFlags;
  std::vector<HostLight> lights;
  HostLightEntity lightEntity{true, "lamp light", 1};
  std::vector<HostView> views;
  HostRenderOptions options;
  std::vector<std::pair<long, long>> progress;
  std::vector<std::string> printed;
  int threads = 0;  // the render's threads, 0 the machine's processors
};

// A document of a JSON text (or of a model read otherwise), converted.
struct Converted {
  explicit Converted(const std::string &json, const std::string &folder = ".")
      : Converted(host::load_json_text(json, folder)) {}
  explicit Converted(std::shared_ptr<host::Model> m) : model(std::move(m)) {
    doc = CComPtr<ISkpDocument>(host::make_document(model));
    doc.get()->Release();  // the holder keeps the one reference
    converter = std::make_unique<skToApp>(&scene);
    converter->setCurrentDoc(doc);
  }
  // The handed-over primitives with their material names.
  std::string material(const FakePrim &p, int cls = 3) const {
    // "(none)" means no entity was set for cls, "(default)" a material marked as default. Whatever
    // is stored under cls must be a HostMaterial, as the cast isn't checked.
    auto it = p.entities.find(cls);
    if (it == p.entities.end()) return "(none)";
    auto *m = static_cast<const HostMaterial *>(it->second);
    return m->isDefault ? "(default)" : m->name;
  }
  std::shared_ptr<host::Model> model;
  CComPtr<ISkpDocument> doc;
  FakeScene scene;
  // Declared after scene, whose address it was given, so it is destroyed first, while the scene
  // still exists.
  std::unique_ptr<skToApp> converter;
};

#endif /* KI_FAKE_SCENE_HPP */
