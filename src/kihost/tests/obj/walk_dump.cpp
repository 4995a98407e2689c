// Converts a model file with a recording scene and prints what the walk received as
// JSON: per material its triangle count and colour bytes (the linear colour turned
// back), and the bounds of every vertex.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>

#include "../fake_scene.hpp"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kihost_walk_dump MODEL\n");
    return 2;
  }
  try {
    auto model = host::load_model_file(argv[1]);
    CComPtr<ISkpDocument> doc(host::make_document(model));
    doc.get()->Release();
    FakeScene scene;
    for (const host::Material &m : model->materials) scene.transparency[m.name] = 888;  // one primitive a face
    skToApp converter(&scene);
    converter.setCurrentDoc(doc);
    std::string error;
    if (!converter.pushModelChecked(&error)) throw std::runtime_error(error);
    nlohmann::json out;
    std::map<std::string, long> triangles;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (ScenePrim p : scene.handed) {
      const FakePrim &prim = FakeScene::of(p);
      const auto *m = static_cast<const HostMaterial *>(prim.entities.at(3));
      const std::string name = m->isDefault ? "(default)" : m->name;
      if (!m->isDefault) {
        nlohmann::json bytes = nlohmann::json::array();
        for (float c : m->colour) bytes.push_back(c == 0 ? 0.0 : std::pow(c, 1 / 2.2) * 255 + 0.5);
        out["colours"][name] = bytes;
      }
      for (const auto &poly : prim.polygons) {
        triangles[name] += static_cast<long>(poly.size()) - 2;
        for (const auto &v : poly)
          for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], double(v.p[a])), hi[a] = std::max(hi[a], double(v.p[a]));
      }
    }
    out["triangles"] = triangles;
    out["min"] = {lo[0], lo[1], lo[2]};
    out["max"] = {hi[0], hi[1], hi[2]};
    std::cout << out.dump() << "\n";
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
