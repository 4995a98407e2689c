// The host stand-in: a document library holding what the plug-in reads of a host
// model (layers, materials with attribute dictionaries, definitions, groups,
// component instances, faces, images, option sets, camera, view size, sun data and
// selection), filled from a JSON model file or an OBJ/MTL file, and served through
// the host's document interfaces.
#ifndef KI_HOST_MODEL_HPP
#define KI_HOST_MODEL_HPP

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "my_host.hpp"

namespace host {

using Vec3 = std::array<double, 3>;
using Matrix = std::array<double, 16>;  // column order, translation in 12-14
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A refused model file: the message names what is wrong and where.
struct ModelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Dictionary = std::vector<std::pair<std::string, SkpVariant>>;  // key, value
struct AttributeDictionary {
  std::string name;
  Dictionary values;
};
using Attributes = std::vector<AttributeDictionary>;

struct Layer {
  long id = 0;
  std::string name;
  bool visible = true;
};

struct Material {
  long id = 0;
  std::string name;
  bool hasColor = false;
  std::uint32_t color = 0;  // 0x00BBGGRR
  bool hasAlpha = false;
  double alpha = 1;
  std::string texture;  // a JPEG file, empty without a texture
  Attributes attributes;
};

// A face's triangle mesh as the host gives it: points, one normal for all of them,
// texture coordinates of both sides (u, v, q) and triangles of point indices. A face's
// own mesh is kept lean (keep_mesh_lean): `points` empty when they are the points of
// the face's loops in order, `uvq` empty when each is the point's pair of coordinates
// across the normal's largest component, with q 1; mesh_point and mesh_uvq read it
// either way.
struct Mesh {
  std::vector<Vec3> points;
  Vec3 normal{0, 0, 1};
  std::vector<Vec3> uvq;
  std::vector<std::array<int, 3>> triangles;
};

// What every drawn element carries.
struct Element {
  long id = 0;
  int layer = 0;      // index into the document's layers
  int material = -1;  // index into the document's materials, -1 none
  bool visible = true, castsShadows = true, receivesShadows = true, texturable = true;
};

struct Face : Element {
  std::vector<std::vector<Vec3>> loops;  // the outer loop, then holes
  int back = -1;                         // back material (Element::material is the front)
  Mesh mesh;
};

struct Image : Element {
  Matrix transform = kIdentity;
  double width = 1, height = 1;
  Vec3 normal{0, 0, 1};
  std::string file;  // a JPEG file
};

struct Entities;
struct Group;
struct Instance;

struct Entities {
  std::vector<Face> faces;
  std::vector<Image> images;
  std::vector<Group> groups;
  std::vector<Instance> instances;
};

struct Group : Element {
  Matrix transform = kIdentity;
  std::unique_ptr<Entities> entities = std::make_unique<Entities>();
};

struct Instance : Element {
  Matrix transform = kIdentity;
  int definition = 0;  // index into the document's definitions
  Attributes attributes;
};

struct Definition {
  long id = 0;
  std::string name;
  Entities entities;
};

struct Camera {
  Vec3 eye{0, -10, 2}, target{0, 0, 0}, up{0, 0, 1};
  double fov = 35, width = 1, height = 1;
  bool parallel = false;
  bool imagePlane = false;
  double offsetX = 0, offsetY = 0, scale = 1;
};

struct OptionSet {
  std::string name;
  std::vector<std::pair<std::string, SkpVariant>> values;
};

struct Sun {
  double latitude = 0, longitude = 0, north = 0;
  std::array<int, 7> time{2024, 6, 21, 12, 0, 0, 0};
  Vec3 direction{0, 0, 1};
};

struct Model {
  std::string path;  // the file it came from
  std::string version = "6.0.0";
  std::vector<Layer> layers;
  std::vector<Material> materials;
  std::vector<Definition> definitions;
  Entities entities;
  std::vector<OptionSet> options;
  Camera camera;
  int viewWidth = 640, viewHeight = 480;
  Sun sun;
  std::vector<long> selection;  // entity ids
  long nextId = 1;
  long newId() { return nextId++; }
};

// Reads a model file; ModelError names what is refused. JSON is read as it is parsed,
// without a tree of the whole document.
std::shared_ptr<Model> load_json_text(const std::string &text, const std::string &folder);
// The same reading through a tree of the whole document: what the streaming reading
// hands a file over to when the file's order or its faults need the whole of it.
std::shared_ptr<Model> load_json_document(const std::string &text, const std::string &folder);
std::shared_ptr<Model> load_json_file(const std::string &path);
std::shared_ptr<Model> load_obj_file(const std::string &path);
// A JSON or OBJ file by its suffix.
std::shared_ptr<Model> load_model_file(const std::string &path);

// The check both readers make of a model they have read: its face coordinates and
// camera are finite and within the renderer's 4-byte floats, and a perspective
// camera's angle lies above 0 and below 180 degrees. ModelError names the place (file:
// the model file, or empty).
void check_model(const Model &model, const std::string &file);
// Whether a visible face's (or image's) corner lies in the model's view, at least a
// pixel inside its borders; every face counts when the camera has no direction (eye
// on target).
bool faces_in_view(const Model &model);

// Meshes one planar face (outer loop and holes) by ear clipping; false when the
// loops give no triangle.
bool mesh_face(const std::vector<std::vector<Vec3>> &loops, Mesh *mesh);

// mesh_face into a mesh given the room its points and triangles take (n - 2 + 2h
// triangles for n points in h holes), so that no spare room stays with the model.
inline bool mesh_face_fitted(const std::vector<std::vector<Vec3>> &loops, Mesh *mesh) {
  std::size_t points = 0;
  for (const auto &loop : loops) points += loop.size();
  mesh->points.reserve(points);
  mesh->uvq.reserve(points);
  if (points >= 3) mesh->triangles.reserve(points - 2 + 2 * (loops.size() - 1));
  return mesh_face(loops, mesh);
}

// Drops from a face's mesh what its loops hold already (see Mesh).
void keep_mesh_lean(Face *face);
// Point i (from 0) of a face's mesh and its (u, v, q), however the mesh is kept.
std::size_t mesh_point_count(const Face &face);
Vec3 mesh_point(const Face &face, std::size_t i);
Vec3 mesh_uvq(const Face &face, std::size_t i);

// The document object of a model (one reference for the caller).
ISkpDocument *make_document(std::shared_ptr<Model> model);

// The faces the document's statistics count: every face, those inside component
// instances once per instance.
long count_faces(const Model &model);
long count_faces(const Model &model, const Entities &entities);

}  // namespace host

#endif /* KI_HOST_MODEL_HPP */
