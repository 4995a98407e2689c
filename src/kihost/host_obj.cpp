// The OBJ/MTL importer: every polygon of every shape becomes a face of the model's
// top level with the material its MTL gives (the diffuse colour, the opacity and a
// diffuse texture), meshed like any other face, with the texture coordinates of its
// corners when the file gives them; the camera looks at the bounds.
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "host_files.hpp"
#include "host_model.hpp"

namespace host {

namespace {

// The texture file an MTL names, beside the model. A name that is no file as it stands
// but written as Windows writes it (".\\wood.jpg", "maps\\wood.jpg") is read with its
// backslashes taken as the separators they are there.
std::string texture_file(const std::string &folder, const std::string &name) {
  std::error_code ec;
  if (name.find('\\') == std::string::npos || std::filesystem::exists(folder + name, ec)) return folder + name;
  std::string windows = name;
  std::replace(windows.begin(), windows.end(), '\\', '/');
  while (windows.size() > 2 && windows.compare(0, 2, "./") == 0) windows.erase(0, 2);
  return folder + windows;
}

}  // namespace

std::shared_ptr<Model> load_obj_file(const std::string &path) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warnings, e;
  std::ifstream in(path);
  MaterialLibraries libraries(folder);  // only regular files of a bounded size
  // The host meshes its faces itself: not triangulated.
  if (!in || !tinyobj::LoadObj(&attrib, &shapes, &materials, &warnings, &e, &in, &libraries, false, true)) {
    if (!in) e = "Cannot open file [" + path + "]";
    while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.pop_back();
    throw ModelError("model file: " + path + ": " + (e.empty() ? "not an OBJ file" : e));
  }
  auto m = std::make_shared<Model>();
  m->path = path;
  m->layers.push_back({m->newId(), "Layer0", true});
  for (const tinyobj::material_t &t : materials) {
    Material mat;
    mat.id = m->newId();
    mat.name = t.name;
    mat.hasColor = true;
    for (int k = 0; k < 3; ++k) {
      const double c = std::clamp(static_cast<double>(t.diffuse[k]), 0.0, 1.0);
      mat.color |= static_cast<std::uint32_t>(std::lround(c * 255)) << (8 * k);
    }
    if (t.dissolve < 1) {
      mat.hasAlpha = true;
      mat.alpha = std::clamp(static_cast<double>(t.dissolve), 0.0, 1.0);
    }
    if (!t.diffuse_texname.empty()) mat.texture = texture_file(folder, t.diffuse_texname);
    m->materials.push_back(std::move(mat));
  }
  const std::size_t vertex_count = attrib.vertices.size() / 3;
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  std::vector<std::vector<Vec3>> loops(1);  // the face being read
  Mesh work;
  for (const tinyobj::shape_t &shape : shapes) {
    std::size_t offset = 0;
    for (std::size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
      const std::size_t n = shape.mesh.num_face_vertices[f];
      Face face;
      face.id = m->newId();
      const int mat = f < shape.mesh.material_ids.size() ? shape.mesh.material_ids[f] : -1;
      face.material = mat >= 0 && static_cast<std::size_t>(mat) < m->materials.size() ? mat : -1;
      std::vector<Vec3> loop, uvq;
      loop.reserve(n);
      const std::size_t texcoord_count = attrib.texcoords.size() / 2;
      for (std::size_t k = 0; k < n; ++k) {
        // A corner's texture coordinates, when every corner of the face has them.
        const int ti = shape.mesh.indices[offset + k].texcoord_index;
        if (ti >= 0 && static_cast<std::size_t>(ti) < texcoord_count && uvq.size() == k)
          uvq.push_back({attrib.texcoords[2 * ti], attrib.texcoords[2 * ti + 1], 1});
        const int vi = shape.mesh.indices[offset + k].vertex_index;
        if (vi < 0 || static_cast<std::size_t>(vi) >= vertex_count)
          throw ModelError("model file: " + path + ": a face refers to a vertex that does not exist");
        const Vec3 p{attrib.vertices[3 * vi], attrib.vertices[3 * vi + 1], attrib.vertices[3 * vi + 2]};
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
        loop.push_back(p);
      }
      offset += n;
      if (loop.size() < 3) continue;  // points and lines are not faces
      loops[0] = std::move(loop);
      work.normal = {0, 0, 1};
      mesh_face(loops, &work);
      face.loops.assign(loops);
      // The mesh keeps the loop's points in order: the corners' own coordinates replace
      // the planar ones.
      if (uvq.size() == n && work.uvq.size() == n) work.uvq = std::move(uvq);
      keep_mesh_lean(&face, work);
      m->entities.faces.push_back(std::move(face));
    }
  }
  if (m->entities.faces.empty()) throw ModelError("model file: " + path + ": no faces");
  const Vec3 c{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  const double r = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1e-3});
  m->camera.target = c;
  m->camera.eye = {c[0] + r * 1.2, c[1] - r * 2.0, c[2] + r * 0.9};
  m->camera.up = {0, 0, 1};
  check_model(*m, path);
  return m;
}

}  // namespace host
