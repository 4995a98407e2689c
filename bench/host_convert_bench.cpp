// Converting a host model: 1000 instances of a 1000-triangle component walked into
// primitives, in faces per second, against tinyobjloader's parse of the same geometry
// written out as one OBJ file (the anchor, in the same program).
#include <benchmark/benchmark.h>

#include <tiny_obj_loader.h>

#include <cmath>
#include <sstream>
#include <string>

#include "host_model.hpp"
#include "my_convert.hpp"

namespace {

// Builds one model of a tile placed many times and measures two routes over its triangles. The
// converter walks the instances and feeds a CountingScene, which stores no geometry, so the time
// is that of the walk and not of a renderer. The anchor writes the placed triangles out as text
// before timing starts and then parses that text from memory. Both call make_model and count the
// same number of items, so their rates can be compared directly.
constexpr int kTriangles = 1000, kInstances = 1000;

// A triangle strip folded into a small bumpy sheet.
host::Vec3 sheet_point(int i) {
  // Points lie in rows of 40, so point 41 is row 1, column 1, and the point above i is i + 40.
  const int row = i / 40, col = i % 40;
  return {col * 0.05, row * 0.05, 0.02 * std::sin(col * 0.7) * std::cos(row * 0.9)};
}

std::shared_ptr<host::Model> make_model() {
  auto m = std::make_shared<host::Model>();
  m->layers.push_back({m->newId(), "Layer0", true});
  m->materials.push_back({});
  m->materials[0].id = m->newId();
  m->materials[0].name = "Paint";
  m->materials[0].hasColor = true;
  m->materials[0].color = 0x00336699;
  host::Definition d;
  d.id = m->newId();
  d.name = "Tile";
  for (int t = 0; t < kTriangles; ++t) {
    // A row of 40 points has only 39 cells, so one point is skipped after every 39 cells.
    // Triangles 76 and 77 use cell 38 and base 38; triangle 78 starts cell 39, whose base is 39 +
    // 1 = 40, the first point of the next row.
    const int base = (t / 2) + (t / 2) / 39;  // skip the strip's end of row
    host::Face f;
    f.id = m->newId();
    f.material = 0;
    // Even and odd triangles are the two halves of a cell, listed so that both wind the same way.
    host::set_face_loops(
        &f, {t % 2 == 0 ? std::vector<host::Vec3>{sheet_point(base), sheet_point(base + 1), sheet_point(base + 40)}
                        : std::vector<host::Vec3>{sheet_point(base + 1), sheet_point(base + 41), sheet_point(base + 40)}});
    d.entities.faces.push_back(std::move(f));
  }
  m->definitions.push_back(std::move(d));
  for (int i = 0; i < kInstances; ++i) {
    host::Instance in;
    in.id = m->newId();
    in.definition = 0;
    // Elements 12 and 13 are the x and y shifts. Tiles stand 32 to a row, 3 apart, and a sheet is
    // 39 * 0.05 = 1.95 wide, so they do not overlap; instance 33 goes to (3, 3).
    in.transform[12] = (i % 32) * 3.0;
    in.transform[13] = (i / 32) * 3.0;
    m->entities.instances.push_back(std::move(in));
  }
  return m;
}

// Takes the primitives and keeps nothing but counts.
class CountingScene : public ScenePreparation {
 public:
  void beginPolygonal() override { polygons_ = 0; }
  void beginPolygon() override { ++polygons_; }
  // Reading a coordinate of each vertex gives the calls a result that the benchmark can keep
  // alive.
  void addVertex(const float p[3], const float[3], const float[2]) override { sum += p[0]; }
  // Every primitive gets the same non-null handle, since only the length of the list matters; one
  // without polygons yields null.
  ScenePrim endPolygonal() override { return polygons_ ? &slot_ : nullptr; }
  void setEntity(ScenePrim, int, SceneEntity) override {}
  void setShadowCast(ScenePrim, bool) override {}
  void setShadowReceive(ScenePrim, bool) override {}
  void setSidedness(ScenePrim, int) override {}
  std::uint32_t getFlags(ScenePrim) override { return 0; }
  void setFlags(ScenePrim, std::uint32_t) override {}
  void reverseNormals(ScenePrim) override {}
  void setPrims(const std::vector<ScenePrim> &list) override { prims = list.size(); }
  // Remembers a single id, the last one given to newMaterial. That is enough for the one material
  // of make_model; with more, earlier ones would no longer be found.
  HostMaterial *findMaterial(long id) override { return id == material_.id ? &material_ : nullptr; }
  HostMaterial *newMaterial(long id) override {
    if (id == -1) return &default_;
    material_.id = id;
    return &material_;
  }
  HostMaterial *newSystemMaterial(const std::string &) override { return &default_; }
  SceneEntity addMaterial(HostMaterial *m) override { return m; }
  SceneEntity materialEntity(HostMaterial *m) override { return m; }
  void gammaDefaultColour(SceneEntity, double) override {}
  bool transparencyIndex(SceneEntity, int *index) override {
    *index = 888;  // one two-sided primitive a face
    return true;
  }
  void *readImage(const char *) override { return nullptr; }
  void textureCachePurge() override {}
  void addRadiosityRefs(SceneEntity r[3]) override { r[0] = r[1] = r[2] = &slot_; }
  bool smallObjectThreshold(float *) override { return false; }
  void setRadiosityFlag(SceneEntity, int, bool) override {}
  void addBackground() override {}
  HostLightEntity pushLight(const HostLight &) override { return {}; }
  void viewClipping(const HostView &, double *, double *) override {}
  int setView(const HostView &) override { return 0; }
  HostRenderOptions &renderOptions() override { return options_; }
  void loadProgress(long, long) override {}
  void rubyPrint(const char *) override {}
  double sum = 0;
  // Overwritten by each setPrims, so after the loop it holds the last list's length, while sum
  // goes on growing over the iterations.
  std::size_t prims = 0;

 private:
  int polygons_ = 0;
  int slot_ = 0;
  HostMaterial material_, default_;
  HostRenderOptions options_;
};

void BM_ConvertInstancedComponent(benchmark::State &state) {
  auto model = make_model();
  CComPtr<ISkpDocument> doc(host::make_document(model));
  // CComPtr takes a reference of its own from a raw pointer, so the one that came with
  // make_document is given back here.
  doc.get()->Release();
  CountingScene scene;
  skToApp converter(&scene);
  converter.setCurrentDoc(doc);
  for (auto _ : state) {
    converter.pushModel();
    benchmark::DoNotOptimize(scene.sum);
  }
  // Each face of each instance must arrive as one primitive, 1,000,000 in all; otherwise the rate
  // would be for less work than it claims.
  if (scene.prims != static_cast<std::size_t>(kTriangles) * kInstances) state.SkipWithError("primitives lost");
  state.SetItemsProcessed(state.iterations() * kTriangles * kInstances);
}
BENCHMARK(BM_ConvertInstancedComponent)->Unit(benchmark::kMillisecond);

// The anchor: the same million triangles in world coordinates as one OBJ text.
void BM_TinyObjParseSameGeometry(benchmark::State &state) {
  auto model = make_model();
  std::ostringstream obj;
  obj.precision(9);
  long v = 0;
  for (const host::Instance &in : model->entities.instances)
    for (const host::Face &f : model->definitions[0].entities.faces) {
      // Applies only the x and y shifts, the ones make_model sets. If instances gain a rotation,
      // scale or z shift, this has to follow, or the two benchmarks no longer handle the same
      // geometry.
      for (const host::Vec3 &p : f.loops[0]) obj << "v " << p[0] + in.transform[12] << ' ' << p[1] + in.transform[13] << ' ' << p[2] << '\n';
      // OBJ counts vertices from 1 and no triangle shares any here, so the faces read 1 2 3, then
      // 4 5 6.
      obj << "f " << v + 1 << ' ' << v + 2 << ' ' << v + 3 << '\n';
      v += 3;
    }
  const std::string text = obj.str();
  for (auto _ : state) {
    // Parsing uses up the stream, so each iteration makes a new one; that copy of the text is part
    // of the time, but no disk access is.
    std::istringstream in(text);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in)) state.SkipWithError("not parsed");
    benchmark::DoNotOptimize(attrib.vertices.data());
  }
  state.SetItemsProcessed(state.iterations() * kTriangles * kInstances);
}
BENCHMARK(BM_TinyObjParseSameGeometry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
