// The host stand-in: a document library holding what the plug-in reads of a host
// model (layers, materials with attribute dictionaries, definitions, groups,
// component instances, faces, images, option sets, camera, view size, sun data and
// selection), filled from a JSON model file or an OBJ/MTL file, and served through
// the host's document interfaces.
#ifndef KI_HOST_MODEL_HPP
#define KI_HOST_MODEL_HPP

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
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

// A face's triangle mesh as the host gives it: points, the face's normal, texture
// coordinates of both sides (u, v, q) and triangles of point indices. A face of a
// smooth surface has a normal for each point (the surface's there, which the
// renderer shades with); a flat face has none, its normal standing for all of them.
struct Mesh {
  std::vector<Vec3> points;
  Vec3 normal{0, 0, 1};
  std::vector<Vec3> uvq;
  std::vector<std::array<int, 3>> triangles;
  std::vector<Vec3> normals;  // empty, or one for each point
};

// What every drawn element carries.
struct Element {
  long id = 0;
  int layer = 0;      // index into the document's layers
  int material = -1;  // index into the document's materials, -1 none
  bool visible = true, castsShadows = true, receivesShadows = true, texturable = true;
};

// A face's loops, the outer one first, held in one block: the points of every loop
// in turn and, when the face has holes, where each loop ends. Read as a list of
// loops, each a list of points.
class FaceLoops {
 public:
  class Loop {
   public:
    Loop(const Vec3 *points, std::size_t count) : p_(points), n_(count) {}
    const Vec3 *begin() const { return p_; }
    const Vec3 *end() const { return p_ + n_; }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const Vec3 &operator[](std::size_t i) const { return p_[i]; }
    const Vec3 &front() const { return p_[0]; }
    const Vec3 &back() const { return p_[n_ - 1]; }
    std::vector<Vec3> vector() const { return {p_, p_ + n_}; }
    friend bool operator==(const Loop &a, const std::vector<Vec3> &b);

   private:
    const Vec3 *p_;
    std::size_t n_;
  };

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Loop;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Loop;
    iterator() = default;
    iterator(const FaceLoops *loops, std::size_t i) : l_(loops), i_(i) {}
    Loop operator*() const { return (*l_)[i_]; }
    iterator &operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const iterator &o) const { return i_ == o.i_; }

   private:
    const FaceLoops *l_ = nullptr;
    std::size_t i_ = 0;
  };

  FaceLoops() = default;
  FaceLoops(const std::vector<std::vector<Vec3>> &loops) { assign(loops); }  // NOLINT: a face's loops as lists
  FaceLoops(const FaceLoops &o) { copy(o); }
  FaceLoops(FaceLoops &&o) noexcept = default;
  FaceLoops &operator=(const FaceLoops &o) {
    if (this != &o) copy(o);
    return *this;
  }
  FaceLoops &operator=(FaceLoops &&o) noexcept = default;

  void assign(const std::vector<std::vector<Vec3>> &loops);
  void push_back(const std::vector<Vec3> &loop);  // one more loop
  std::size_t size() const { return loops_; }
  bool empty() const { return loops_ == 0; }
  Loop operator[](std::size_t i) const;
  Loop front() const { return (*this)[0]; }
  Loop back() const { return (*this)[loops_ - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, loops_}; }
  // The points of all loops, one after another.
  std::size_t points() const { return points_; }
  const Vec3 &point(std::size_t i) const { return data()[i]; }
  std::vector<std::vector<Vec3>> vectors() const;
  friend bool operator==(const FaceLoops &a, const FaceLoops &b);
  friend bool operator==(const FaceLoops &a, const std::vector<std::vector<Vec3>> &b);

 private:
  const Vec3 *data() const { return reinterpret_cast<const Vec3 *>(block_.get()); }
  const std::uint32_t *ends() const { return reinterpret_cast<const std::uint32_t *>(block_.get() + points_ * sizeof(Vec3)); }
  void copy(const FaceLoops &o);
  void make(std::size_t points, std::size_t loops);

  std::unique_ptr<std::byte[]> block_;
  std::uint32_t points_ = 0, loops_ = 0;
};

// A face's mesh as it is kept: the normal and the triangles (two of them in place),
// and the points and (u, v, q) only where they are not what the face's loops give,
// which they are as a rule: the points of the loops in order, and each (u, v, q) the
// point's pair of coordinates across the normal's largest component, with q 1; the
// points' own normals only where the face is smooth. mesh_point, mesh_uvq and
// mesh_normal read them either way.
class FaceMesh {
 public:
  FaceMesh() = default;
  FaceMesh(const FaceMesh &o) { *this = o; }
  FaceMesh(FaceMesh &&o) noexcept { *this = std::move(o); }
  FaceMesh &operator=(const FaceMesh &o);
  FaceMesh &operator=(FaceMesh &&o) noexcept;
  ~FaceMesh() { clear_triangles(); }

  Vec3 normal{0, 0, 1};
  std::size_t triangle_count() const { return count_; }
  const std::array<int, 3> &triangle(std::size_t t) const { return count_ <= kInPlace ? few_[t] : many_[t]; }
  void set_triangles(const std::vector<std::array<int, 3>> &triangles);
  std::vector<std::array<int, 3>> triangles() const;
  // The points and (u, v, q) of a mesh that its face's loops do not give; null when
  // they do, and each empty when that one does.
  const Mesh *own() const { return own_.get(); }
  void set_own(std::unique_ptr<Mesh> own) { own_ = std::move(own); }
  friend bool operator==(const FaceMesh &a, const FaceMesh &b);

 private:
  static constexpr std::size_t kInPlace = 2;
  void clear_triangles();
  union {
    std::array<int, 3> few_[kInPlace];
    std::array<int, 3> *many_;
  };
  std::unique_ptr<Mesh> own_;
  std::uint32_t count_ = 0;
};

struct Face : Element {
  int back = -1;    // back material (Element::material is the front)
  FaceLoops loops;  // the outer loop, then holes
  FaceMesh mesh;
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

// The sun and shadow settings a new document starts with, which a model that brings
// none of its own (an OBJ file) is given: 45 degrees north on the prime meridian at
// 13:30 on the 10th of April, when the sun stands 48.4 degrees high in the south-west
// (azimuth 214), to the front left of the OBJ importer's camera (which looks from the
// south-east): tops are lit most, the faces turned to the south and the west less,
// and shadows fall to the north-east, in view.
inline constexpr Sun kNewDocumentSun{45, 0, 0, {2024, 4, 10, 13, 30, 0, 0}, {-0.374, -0.549, 0.747}};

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
// without a tree of the whole document, and its faces are meshed once it is read, on
// `threads` threads (0: as many as the machine's processors, as a render's default);
// the model is the same on any number.
std::shared_ptr<Model> load_json_text(const std::string &text, const std::string &folder, int threads = 0);
// The same reading through a tree of the whole document: what the streaming reading
// hands a file over to when the file's order or its faults need the whole of it.
std::shared_ptr<Model> load_json_document(const std::string &text, const std::string &folder, int threads = 0);
std::shared_ptr<Model> load_json_file(const std::string &path, int threads = 0);
std::shared_ptr<Model> load_obj_file(const std::string &path);
// The camera of a model that brings none (an OBJ file): it looks at the centre of the
// bounds lo..hi from the front right, above, as close as lets every corner of the
// bounds, so the whole model, lie within the middle nine tenths of a width x height
// picture, whose shorter side the angle fov (degrees) spans.
Camera frame_bounds(const Vec3 &lo, const Vec3 &hi, int width, int height, double fov);
// A JSON or OBJ file by its suffix; of an OBJ file's material libraries only the
// materials its faces use.
std::shared_ptr<Model> load_model_file(const std::string &path, int threads = 0);
// Leaves out the materials no face (either side), image, group or instance uses, at any
// depth: the conversion adds each material of the document to the session, looking
// each up by name among those added before it, so a library of thousands of materials
// a model never uses took minutes.
void drop_unused_materials(Model &model);

// The check both readers make of a model they have read: its face coordinates and
// camera are finite and within the renderer's 4-byte floats, and a perspective
// camera's angle lies above 0 and below 180 degrees. ModelError names the place (file:
// the model file, or empty). With `faces_held` the faces are known to pass (as
// mesh_model_faces finds them) and only the rest is checked.
void check_model(const Model &model, const std::string &file, bool faces_held = false);
// A face coordinate the renderer holds: finite and within its 4-byte floats.
inline bool coordinate_held(double v) { return v >= -FLT_MAX && v <= FLT_MAX; }
// Whether a visible face's (or image's) corner lies in the model's view, at least a
// pixel inside its borders; every face counts when the camera has no direction (eye
// on target). `stop`, when given, is asked every so many faces and composites of the
// walk: once it answers true the walk ends, answering false.
bool faces_in_view(const Model &model, bool (*stop)() = nullptr);
// The diagonal of the box around the corners of the faces and images the model shows,
// in its units; 0 when it shows none. `stop` ends the walk as for faces_in_view, with
// the box of what was walked.
double model_extent(const Model &model, bool (*stop)() = nullptr);

// Newell's normal of a loop: across its plane, as long as twice its area.
Vec3 newell_normal(const std::vector<Vec3> &loop);

// The plane coordinates a face's texture takes where the model gives none, (u, v) at
// each point: the two axes besides the normal's largest component, x before z on a
// face turned along y, so that a picture stands upright on every wall and each unit
// (an inch) is a side of the picture.
inline void texture_axes(const Vec3 &n, int *au, int *av) {
  const bool x = std::fabs(n[0]) >= std::fabs(n[1]) && std::fabs(n[0]) >= std::fabs(n[2]);
  const bool z = !x && std::fabs(n[2]) > std::fabs(n[1]);
  *au = x ? 1 : 0;
  *av = z ? 1 : 2;
}

// Meshes one planar face (outer loop and holes) by ear clipping; false when the
// loops give no triangle. The mesh has no normals of its own points; its (u, v, q)
// are the texture_axes coordinates.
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

// A face's mesh kept (FaceMesh): what the face's loops give is not held again.
void keep_mesh_lean(Face *face, const Mesh &mesh);
// Meshes every face of the model (its groups' and definitions' too) from its loops,
// as set_face_loops does, on up to `threads` threads (0: reading_threads' default).
// A face's mesh depends on its loops alone, so the model is the same whichever thread
// meshes a face; where a thread cannot be started the others (the calling thread at
// least) mesh its faces. What meshing a face throws is thrown here, the first face's
// in the model's order when several throw. True when every coordinate of every face
// is one the renderer holds (coordinate_held).
bool mesh_model_faces(Model *model, int threads);
// The threads a reading meshes on: `threads`, or with 0 the machine's processors.
int reading_threads(int threads);
// Runs `work` on up to `helpers` threads started for it and on the calling thread, and
// waits for them all; a thread that cannot start leaves the work to the others.
void on_reading_threads(std::size_t helpers, const std::function<void()> &work);
// The face's loops and their mesh (mesh_face), kept lean; `work` (optional) is a mesh
// to mesh into, whose room is used again by the next face.
void set_face_loops(Face *face, const std::vector<std::vector<Vec3>> &loops, Mesh *work = nullptr);
// Point i (from 0) of a face's mesh, its (u, v, q) and its normal, however the mesh is
// kept.
std::size_t mesh_point_count(const Face &face);
Vec3 mesh_point(const Face &face, std::size_t i);
Vec3 mesh_uvq(const Face &face, std::size_t i);
Vec3 mesh_normal(const Face &face, std::size_t i);
// The whole mesh of a face, as mesh_face gave it.
Mesh face_mesh(const Face &face);

// Lets go of every face of the model, its groups' and definitions' with it: for a
// model whose conversion has made their primitives, when nothing reads them again.
void release_faces(Model *model);

// The document object of a model (one reference for the caller).
ISkpDocument *make_document(std::shared_ptr<Model> model);

// The faces the document's statistics count: every face, those inside component
// instances once per instance.
long count_faces(const Model &model);
long count_faces(const Model &model, const Entities &entities);

}  // namespace host

#endif /* KI_HOST_MODEL_HPP */
