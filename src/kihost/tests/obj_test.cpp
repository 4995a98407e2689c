// The OBJ importer: the file's +Y up standing on the host's +Z, faces of any number of
// corners read whole, the normals of smooth surfaces handed to the conversion, and the
// sun a new document has.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiny_obj_loader.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "fake_scene.hpp"
#include "host_files.hpp"
#include "ki_fault.hpp"

namespace {

struct Folder {
  Folder() {
    char d[] = "/tmp/kihost-obj-XXXXXX";
    EXPECT_NE(mkdtemp(d), nullptr);
    path = d;
  }
  std::string write(const std::string &name, const std::string &text) const {
    const std::string file = path + "/" + name;
    std::ofstream(file) << text;
    return file;
  }
  std::string path;
};

std::string fixture(const char *name) { return std::string(KIHOST_OBJ_FIXTURES) + "/" + name; }

std::string refusal(const std::string &path) {
  try {
    host::load_obj_file(path);
  } catch (const host::ModelError &e) {
    return e.what();
  }
  return "(accepted)";
}

// Points, normals and texture coordinates of the file stand where the host has them,
// turned a quarter about x; the camera looks at the turned bounds, and the model has a
// new document's sun.
// Where a point falls in a picture through the camera, as a pinhole whose angle spans
// the picture's shorter side: (x, y) from -1 to 1 across the width and the height.
std::array<double, 2> picture_place(const host::Camera &c, const host::Vec3 &p, int width, int height) {
  auto sub = [](const host::Vec3 &a, const host::Vec3 &b) { return host::Vec3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto dot = [](const host::Vec3 &a, const host::Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto unit = [&](const host::Vec3 &a) {
    const double n = std::sqrt(dot(a, a));
    return host::Vec3{a[0] / n, a[1] / n, a[2] / n};
  };
  auto cross = [](const host::Vec3 &a, const host::Vec3 &b) {
    return host::Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const host::Vec3 f = unit(sub(c.target, c.eye)), r = unit(cross(f, c.up)), u = cross(r, f), d = sub(p, c.eye);
  const double focal = std::min(width, height) / 2.0 / std::tan(c.fov * M_PI / 360), z = dot(d, f);
  return {dot(d, r) / z * focal / (width / 2.0), dot(d, u) / z * focal / (height / 2.0)};
}

// The camera of a model without one holds every corner of the model's bounds inside
// the picture with a margin, for flat, long and cubic bounds and pictures of any
// shape, and comes close enough that the bounds fill it along one of its sides.
TEST(ObjModel, TheCameraHoldsTheWholeBoundsWithAMargin) {
  struct Bounds {
    host::Vec3 lo, hi;
  };
  const Bounds models[] = {{{-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}},  {{0, 0, 0}, {100, 1, 1}},
                           {{0, 0, 0}, {1, 100, 1}},               {{0, 0, 0}, {1, 1, 100}},
                           {{-5, -5, 0}, {5, 5, 0}},               {{1e4, 2e4, -3e4}, {1e4 + 3, 2e4 + 0.01, -3e4 + 2}},
                           {{2, 2, 2}, {2, 2, 2}}};
  const std::array<int, 2> sizes[] = {{640, 480}, {480, 640}, {1000, 10}, {10, 1000}, {1, 1}};
  for (const Bounds &b : models) {
    for (const auto &[width, height] : sizes) {
      for (double fov : {35.0, 90.0}) {
        SCOPED_TRACE(testing::Message() << b.lo[0] << "," << b.lo[1] << "," << b.lo[2] << " to " << b.hi[0] << ","
                                        << b.hi[1] << "," << b.hi[2] << " in " << width << " x " << height
                                        << ", fov " << fov);
        const host::Camera c = host::frame_bounds(b.lo, b.hi, width, height, fov);
        double widest = 0;
        for (int k = 0; k < 8; ++k) {
          const host::Vec3 corner{k & 1 ? b.hi[0] : b.lo[0], k & 2 ? b.hi[1] : b.lo[1], k & 4 ? b.hi[2] : b.lo[2]};
          const auto [x, y] = picture_place(c, corner, width, height);
          EXPECT_LE(std::max(std::fabs(x), std::fabs(y)), 0.9 + 1e-9) << "corner " << k;
          widest = std::max({widest, std::fabs(x), std::fabs(y)});
        }
        // Very narrow pictures of long bounds leave the camera at its least distance,
        // a tenth of the bounds' size from their nearest corner.
        if (b.lo != b.hi && width * 2 > height && height * 2 > width) {
          EXPECT_GT(widest, 0.85) << "the bounds fill the picture along one side";
        }
      }
    }
  }
}

TEST(ObjModel, StandsAsItWasWrittenWithYUp) {
  Folder dir;
  const std::string path = dir.write("m.obj",
                                     "v 1 2 3\nv 4 5 6\nv 7 8 10\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\nvt 0.25 0.5\n"
                                     "f 1/1/1 2/1/2 3/1/3\n");
  const auto m = host::load_obj_file(path);
  ASSERT_EQ(m->entities.faces.size(), 1u);
  const host::Face &f = m->entities.faces[0];
  EXPECT_EQ(f.loops[0].vector(), (std::vector<host::Vec3>{{1, -3, 2}, {4, -6, 5}, {7, -10, 8}}));
  const host::Vec3 normals[] = {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(host::mesh_normal(f, i), normals[i]) << i;
    EXPECT_EQ(host::mesh_uvq(f, i), (host::Vec3{0.25, 0.5, 1})) << i;  // texture coordinates do not turn
  }
  // Bounds x 1..7, y -10..-3, z 2..8: the camera looks at their centre (4, -6.5, 5).
  EXPECT_EQ(m->camera.target, (host::Vec3{4, -6.5, 5}));
  const host::Camera framed = host::frame_bounds({1, -10, 2}, {7, -3, 8}, 640, 480, 35);
  EXPECT_EQ(m->camera.eye, framed.eye);
  EXPECT_EQ(m->camera.up, (host::Vec3{0, 0, 1}));
  EXPECT_EQ(m->sun.direction, host::kNewDocumentSun.direction);
  EXPECT_EQ(m->sun.time, host::kNewDocumentSun.time);
  EXPECT_EQ(m->sun.latitude, host::kNewDocumentSun.latitude);
}

// A regular polygon of 600 corners at the file's z = 0 (vertices 1 to 600) and a
// triangle at z = 5 (601 to 603); an n-gon takes the first n vertices.
std::string polygon_file(const std::vector<std::string> &lines) {
  std::ostringstream s;
  for (int i = 0; i < 600; ++i) s << "v " << std::cos(2 * M_PI * i / 600) << " " << std::sin(2 * M_PI * i / 600) << " 0\n";
  s << "v 0 0 5\nv 1 0 5\nv 0 1 5\n";
  for (const std::string &l : lines) s << l << "\n";
  return s.str();
}
std::string ngon(int n) {
  std::string f = "f";
  for (int i = 1; i <= n; ++i) f += " " + std::to_string(i);
  return f;
}

// The loader counts corners in a byte; every face keeps all of its corners, and the
// faces after one of more than 255 corners are read from their own.
TEST(ObjModel, FacesOfMoreThan255CornersAreReadWhole) {
  Folder dir;
  struct Row {
    std::string path;
    std::vector<std::size_t> corners;  // of the faces read, in order
  };
  const std::string triangle = "f 601 602 603";
  const Row rows[] = {
      {fixture("obj-face-300.obj"), {300}},
      {fixture("obj-face-257-then-triangle.obj"), {257, 3}},
      {dir.write("256.obj", polygon_file({ngon(256), triangle})), {256, 3}},  // counted as none
      // Two cut faces, a line the reader drops between them, a second material and a
      // second shape: each count found again in its place.
      {dir.write("mixed.obj", polygon_file({ngon(300), "f 1 2", "usemtl x", ngon(256), "o second", triangle, ngon(4),
                                            ngon(511)})),
       {300, 256, 3, 4, 511}},
      {dir.write("small.obj", polygon_file({ngon(255), ngon(3), triangle})), {255, 3, 3}},  // the byte holds them
  };
  for (const Row &r : rows) {
    const auto m = host::load_obj_file(r.path);
    ASSERT_EQ(m->entities.faces.size(), r.corners.size()) << r.path;
    for (std::size_t i = 0; i < r.corners.size(); ++i) {
      const host::Face &f = m->entities.faces[i];
      EXPECT_EQ(f.loops[0].size(), r.corners[i]) << r.path << " face " << i;
      EXPECT_EQ(f.mesh.triangle_count(), r.corners[i] - 2) << r.path << " face " << i;
    }
  }
  // The triangle after the 257-gon is where the file puts it: (0, 0, 5), (1, 0, 5),
  // (0, 1, 5) standing at y = -5.
  const auto m = host::load_obj_file(fixture("obj-face-257-then-triangle.obj"));
  EXPECT_EQ(m->entities.faces.at(1).loops[0].vector(), (std::vector<host::Vec3>{{0, -5, 0}, {1, -5, 0}, {0, -5, 1}}));
}

// The reads of model files made since it was made (none is made to fail).
struct CountedReads {
  ki::fault::Scope counting{ki::fault::Site::file_read, std::numeric_limits<std::uint64_t>::max()};
  static std::uint64_t made() { return ki::fault::calls(ki::fault::Site::file_read); }
};

// A file with a face of more than 255 corners that reads otherwise the second time (it
// changed in between) is refused, saying so, rather than read from the wrong corners;
// a file without one is read once.
TEST(ObjModel, ACutFaceThatCannotBeReadAgainIsRefused) {
  Folder dir;
  const std::string path = dir.write("ring.obj", polygon_file({"o ring", ngon(300), "f 601 602 603"}));
  // Once the loader has read the file to its end (a piece and its end), the ring gives
  // way to a triangle at the reader's next look at the stop.
  CountedReads reads;
  static std::string changed;
  changed = path;
  host::model_reading_stopped = [] {
    if (CountedReads::made() >= 2 && !changed.empty()) std::ofstream(std::exchange(changed, "")) << polygon_file({"f 1 2 3"});
    return false;
  };
  EXPECT_EQ(refusal(path), "model file: " + path + ": a face of more than 255 corners in \"ring\" could not be read again whole");
  EXPECT_TRUE(changed.empty());
  const std::string square = dir.write("square.obj", polygon_file({ngon(4)}));
  const std::uint64_t before = CountedReads::made();
  EXPECT_EQ(refusal(square), "(accepted)");
  EXPECT_EQ(CountedReads::made() - before, 2u);  // read once: a piece and its end
  host::model_reading_stopped = nullptr;
}

// The reading stops when the host asks, also once the file is read: at the loader's
// end and every so many faces after it, where a model of 10^7 faces took seconds.
TEST(ObjModel, AReadingStopsWhenAskedAfterTheFileIsRead) {
  Folder dir;
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (std::size_t f = 0; f <= host::kModelFacesBetweenStops; ++f) text += "f 1 2 3\n";
  ASSERT_LT(text.size(), 65536u);  // one piece of the file, then its end
  const std::string path = dir.write("faces.obj", text);
  CountedReads reads;
  static int asked, stop_from;
  host::model_reading_stopped = [] { return CountedReads::made() >= 2 && ++asked >= stop_from; };
  // Each look after the file is read stops it: at the loader's end, and as the faces are
  // gone through twice (their smoothing groups, then the faces), at the first face and
  // the one kModelFacesBetweenStops after it; a loader slow to end is looked at while it
  // works, which only adds looks.
  int from = 1;
  for (;; ++from) {
    asked = 0;
    stop_from = from;
    const std::string said = refusal(path);
    if (said == "(accepted)") break;
    EXPECT_EQ(said, "model file: " + path + ": reading stopped") << from;
    EXPECT_EQ(asked, from);
  }
  // Five looks come in every reading; a loader slow to end on a loaded machine may have
  // added some to an earlier reading, so the one that is let through may look fewer times.
  EXPECT_GE(from, 6);
  EXPECT_GE(asked, 5);
  EXPECT_LT(asked, from);
  host::model_reading_stopped = nullptr;
}

// The seconds tinyobjloader itself takes over the file after its end, gathering the
// faces it read into shapes.
double loader_seconds_after_the_end(const std::string &path) {
  struct EndTimed : std::filebuf {
    std::optional<std::chrono::steady_clock::time_point> end;
    int_type underflow() override {
      const int_type c = std::filebuf::underflow();
      if (traits_type::eq_int_type(c, traits_type::eof()) && !end) end = std::chrono::steady_clock::now();
      return c;
    }
  } file;
  EXPECT_TRUE(file.open(path, std::ios::in));
  std::istream in(&file);
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warnings, errors;
  EXPECT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warnings, &errors, &in, nullptr, false, true));
  EXPECT_TRUE(file.end);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - file.end.value_or(std::chrono::steady_clock::now())).count();
}

bool open_here(const std::string &path) {
  for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
  }
  return false;
}

// A stop asked once the file is read, while the loader gathers its 10^6 faces into
// shapes, is answered without waiting for the loader: in a small share of the time the
// loader takes there. The loader's thread ends on its own after.
TEST(ObjModel, AStopWhileTheLoaderGathersTheFacesIsAnsweredWithoutIt) {
  Folder dir;
  constexpr std::size_t kFaces = 1000000;
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  text.reserve(text.size() + 8 * kFaces);
  for (std::size_t f = 0; f < kFaces; ++f) text += "f 1 2 3\n";
  const std::string path = dir.write("faces.obj", text);
  const std::uint64_t to_the_end = (text.size() + 65535) / 65536 + 1;  // every piece, then the end
  const double gathering = loader_seconds_after_the_end(path);
  CountedReads reads;
  static std::atomic<bool> stop;
  stop = false;
  host::model_reading_stopped = [] { return stop.load(); };
  std::chrono::steady_clock::time_point asked;
  std::thread asker([&] {
    while (CountedReads::made() < to_the_end) std::this_thread::sleep_for(std::chrono::microseconds(200));
    asked = std::chrono::steady_clock::now();
    stop = true;
  });
  const std::string said = refusal(path);
  const double answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  asker.join();
  EXPECT_EQ(said, "model file: " + path + ": reading stopped");
  EXPECT_LT(answered, gathering / 2) << "the loader takes " << gathering << " s after the file's end";
  host::model_reading_stopped = nullptr;
  for (int k = 0; k < 6000 && open_here(path); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(open_here(path)) << "the loader's thread did not end";
}

// A normal rounded, so that normals made differently compare alike.
using N = std::array<float, 3>;
N rounded(const N &n) {
  N r;
  for (int a = 0; a < 3; ++a) r[a] = std::round(n[a] * 1e5f) / 1e5f + 0.0f;  // no -0
  return r;
}

// What the conversion hands over as the normals of each corner, by the corner's point.
std::map<N, std::set<N>> handed_normals(const std::string &path) {
  Converted c(host::load_obj_file(path));
  c.converter->pushModel();
  std::map<N, std::set<N>> out;
  for (ScenePrim p : c.scene.handed)
    for (const auto &poly : FakeScene::of(p).polygons)
      for (const auto &v : poly) out[v.p].insert(rounded(v.n));
  return out;
}

// Smooth surfaces: the file's vertex normals, or its smoothing groups' (the faces of a
// group meeting at a vertex share their normals' sum there), reach the converted
// primitives; a flat face's corners have its own normal, and so do the faces of
// different groups along the edge between them.
TEST(ObjModel, SmoothSurfacesHandTheirCornerNormalsOver) {
  Folder dir;
  // Two triangles folded at right angles along the edge v1 v2: the first faces the
  // file's +z (the host's -y), the second its +y (the host's +z).
  const std::string fold = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";
  const float h = std::sqrt(0.5f);
  const N front{0, -1, 0}, up{0, 0, 1}, between{0, -h, h};
  const N v1{0, 0, 0}, v2{1, 0, 0}, v3{0, 0, 1}, v4{0, -1, 0};  // the host's points
  struct Row {
    const char *name, *faces;
    std::map<N, std::set<N>> normals;
  };
  const std::map<N, std::set<N>> smooth = {{v1, {between}}, {v2, {between}}, {v3, {front}}, {v4, {up}}},
                                 hard = {{v1, {front, up}}, {v2, {front, up}}, {v3, {front}}, {v4, {up}}};
  const Row rows[] = {
      {"one group", "s 1\nf 1 2 3\nf 2 1 4\n", smooth},
      {"two groups", "s 1\nf 1 2 3\ns 2\nf 2 1 4\n", hard},
      {"no group", "s off\nf 1 2 3\nf 2 1 4\n", hard},
      {"vertex normals", "vn 0 0 2\nvn 0 1 1\nvn 0 1 0\nf 1//2 2//2 3//1\nf 2//2 1//2 4//3\n", smooth},
      // A normal of no length is none: the face falls back to its group.
      {"a normal of no length", "vn 0 0 0\nvn 0 0 1\ns 1\nf 1//1 2//2 3//2\nf 2 1 4\n", smooth},
  };
  for (const Row &r : rows) {
    auto want = r.normals;
    for (auto &[point, normals] : want) {
      std::set<N> round;
      for (const N &n : normals) round.insert(rounded(n));
      normals = round;
    }
    EXPECT_EQ(handed_normals(dir.write("fold.obj", fold + r.faces)), want) << r.name;
  }
}

// A flat face keeps no normals of its own, even where the file gives them.
TEST(ObjModel, FlatFacesKeepOneNormal) {
  Folder dir;
  const auto m = host::load_obj_file(dir.write("flat.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n"));
  EXPECT_EQ(m->entities.faces.at(0).mesh.own(), nullptr);
  EXPECT_EQ(m->entities.faces.at(0).mesh.normal, (host::Vec3{0, -1, 0}));
}

// A face wound against the normals the file gives its corners (each pointing away from
// the face's own) is turned to agree with them: its corners from the last, their
// normals and texture coordinates with them. A face some of whose normals agree keeps
// its winding.
TEST(ObjModel, AFaceWoundAgainstItsNormalsIsTurned) {
  Folder dir;
  // The file's triangle at z = 0 wound clockwise seen from +z (the host's -y), its
  // normals +z.
  const std::string points = "v 0 0 0\nv 0 1 0\nv 1 0 0\nvt 0 0\nvt 0 1\nvt 1 0\nvn 0 0 1\nvn 0 0.2 1\n";
  const auto turned = host::load_obj_file(dir.write("cw.obj", points + "f 1/1/1 2/2/1 3/3/2\n"));
  const host::Face &f = turned->entities.faces.at(0);
  EXPECT_EQ(f.loops[0].vector(), (std::vector<host::Vec3>{{1, 0, 0}, {0, 0, 1}, {0, 0, 0}}));
  EXPECT_EQ(f.mesh.normal, (host::Vec3{0, -1, 0}));  // the face now faces as its normals do
  EXPECT_EQ(host::mesh_uvq(f, 0), (host::Vec3{1, 0, 1}));
  EXPECT_EQ(host::mesh_uvq(f, 2), (host::Vec3{0, 0, 1}));
  EXPECT_EQ(rounded(N{float(host::mesh_normal(f, 0)[0]), float(host::mesh_normal(f, 0)[1]),
                      float(host::mesh_normal(f, 0)[2])}),
            rounded(N{0, -1 / std::sqrt(1.04f), 0.2f / std::sqrt(1.04f)}));
  EXPECT_EQ(host::mesh_normal(f, 1), (host::Vec3{0, -1, 0}));
  // One corner's normal along the face: not every one points against it, as it stands.
  const auto kept = host::load_obj_file(dir.write("mixed.obj", points + "vn 1 0 0\nf 1/1/1 2/2/3 3/3/1\n"));
  EXPECT_EQ(kept->entities.faces.at(0).loops[0].vector(), (std::vector<host::Vec3>{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}));
  // Normals that agree: as it stands.
  const auto agreeing = host::load_obj_file(dir.write("ccw.obj", points + "f 1//1 3//1 2//1\n"));
  EXPECT_EQ(agreeing->entities.faces.at(0).loops[0].vector(),
            (std::vector<host::Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}));
}

// Faces that name texture coordinates or normals the file does not have are read
// without them, and the model's reading says how many, once for each.
TEST(ObjModel, MissingTextureCoordinatesAndNormalsAreWarnedOf) {
  Folder dir;
  std::vector<std::string> warned;
  const auto saved = host::warning_sink();
  host::warning_sink() = [&](const std::string &t) { warned.push_back(t); };
  const std::string path = dir.write("m.obj",
                                     "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
                                     "f 1/1/1 2/1/1 3/1/1\nf 1/9/1 2/1/1 3/1/1\nf 1/1/1 2/1/7 3/1/1\n"
                                     "f 1/1 2/1 3/-4\nf 1//1 2//1 3//1\n");
  const auto m = host::load_obj_file(path);
  host::warning_sink() = saved;
  ASSERT_EQ(m->entities.faces.size(), 5u);
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "model file: " + path + ": 2 faces refer to texture coordinates that the file does not have: "
                        "read without them",
                        "model file: " + path + ": 1 face refers to normals that the file does not have: "
                        "read without them"}));
  EXPECT_EQ(host::mesh_point_count(m->entities.faces[1]), 3u);  // the face itself is read
}

}  // namespace

namespace {

// Input the loader would take wrongly or leave out without a word: indices it would
// wrap or could not name, text it cannot read, faces it drops and materials no library
// defines. Each is refused with its line or warned of, once.
TEST(ObjModel, InputTheLoaderWouldTakeSilentlyIsRefusedOrWarnedOf) {
  Folder dir;
  const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";
  struct Row {
    std::string text, refusal;  // the refusal after the file's name, or "" when read
    std::vector<std::string> warnings;  // each after the file's name
  };
  const std::string utf16be("\xFE\xFF\0v\0 \0001", 8), utf16le("\xFF\xFEv\0 \0", 6);
  const Row rows[] = {
      {vertices + "f 1 2 4294967299\n", "line 5: the index in \"4294967299\" is out of range", {}},  // 2^32 + 3
      {vertices + "f 1 2 -4294967299\n", "line 5: the index in \"-4294967299\" is out of range", {}},
      {vertices + "f 1/1/99999999999 2 3\n", "line 5: the index in \"1/1/99999999999\" is out of range", {}},
      {vertices + "f 1 2 2147483647\n", "a face refers to a vertex that does not exist", {}},
      {vertices + "f 0 1 2\n", "line 5: OBJ indices start at 1", {}},
      {vertices + "f 1//0 2 3\n", "line 5: OBJ indices start at 1", {}},
      {vertices + "l 1 0\n", "line 5: OBJ indices start at 1", {}},
      {vertices + "f 1 2 3 # a comment\n", "line 5: expected an index, not \"#\"", {}},
      {vertices + "f 1/2/3/4 2 3\n", "line 5: expected an index v, v/vt, v//vn or v/vt/vn, not \"1/2/3/4\"", {}},
      {vertices + "f 1 2 3\nf 1//2/3 2 3\n", "line 6: expected an index v, v/vt, v//vn or v/vt/vn, not \"1//2/3\"", {}},
      {utf16be, "the file is UTF-16 text, which is not read: save it as UTF-8", {}},
      {utf16le, "the file is UTF-16 text, which is not read: save it as UTF-8", {}},
      {vertices + "f 1 2 3\nf 1\nf 2 3\nf 1 2 4\n", "", {"2 faces of fewer than three corners left out"}},
      {vertices + "f 1 2 3\nf 4 \n", "", {"1 face of fewer than three corners left out"}},
      {vertices + "f 1 2 3\nf -1 -2 -3\nl 1 2\np 1\n", "", {}},  // lines and points are no faces
      {"mtllib m.mtl\n" + vertices + "usemtl red\nf 1 2 3\nusemtl mtl3\nf 1 2 4\nusemtl red\nf 1 3 4\nusemtl mtl3\nf 2 3 4\n",
       "",
       {"the material \"mtl3\" is not defined in the file's material libraries: its faces are read without it"}},
      {vertices + "usemtl Default\nf 1 2 3\n", "", {}},  // no library named
      // vertex colours, which are not read; a fourth number alone is a weight
      {"v 0 0 0 1 0 0\nv 1 0 0 0 1 0 # green\nv 0 1 0 1 1 1 1\nv 0 0 1\nf 1 2 3\n",
       "",
       {"the colours of 3 vertices are not read: faces take the colours of their materials"}},
      {"v 0 0 0 1\nv 1 0 0\t.5 +1 -0\nv 0 1 0 1 x 1\nf 1 2 3\n",
       "",
       {"the colour of 1 vertex is not read: faces take the colours of their materials"}},
  };
  dir.write("m.mtl", "newmtl red\nKd 1 0 0\n");
  for (const Row &r : rows) {
    const std::string path = dir.write("m.obj", r.text);
    std::vector<std::string> warned;
    const auto saved = host::warning_sink();
    host::warning_sink() = [&](const std::string &t) { warned.push_back(t); };
    std::string refused;
    try {
      host::load_obj_file(path);
    } catch (const host::ModelError &e) {
      refused = e.what();
    }
    host::warning_sink() = saved;
    const std::string prefix = "model file: " + path + ": ";
    EXPECT_EQ(refused, r.refusal.empty() ? "" : prefix + r.refusal) << r.text;
    std::vector<std::string> wanted;
    for (const std::string &w : r.warnings) wanted.push_back(prefix + w);
    if (r.refusal.empty()) {
      EXPECT_EQ(warned, wanted) << r.text;
    }
  }
}

// A library's diffuse colour that is no number ("nan", "inf") is refused with its line,
// where the loader read it as black; one outside 0 to 1 is read clamped and said, once
// for the library with the first such line. The other forms of `Kd` are the loader's.
TEST(ObjModel, ADiffuseColourThatIsNoNumberIsRefusedAndOneOutOfRangeIsClampedAndSaid) {
  Folder dir;
  const std::string obj = dir.write("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n");
  const std::string mtl = dir.path + "/m.mtl";
  struct Row {
    std::string library, refusal;  // the refusal after the library's name and "line ", or "" when read
    std::uint32_t colour;          // of material "a", as the host keeps it (red in the low byte)
    std::string warning;           // after the library's name, or ""
  };
  const Row rows[] = {
      {"newmtl a\nKd nan nan nan\n", "2: expected a number from 0 to 1 after Kd, not \"nan\"", 0, ""},
      {"newmtl a\nKd 1 inf inf\n", "2: expected a number from 0 to 1 after Kd, not \"inf\"", 0, ""},
      {"newmtl a\n  Kd\t0x1p0 0 0\n", "2: expected a number from 0 to 1 after Kd, not \"0x1p0\"", 0, ""},
      {"newmtl b\r\nKd 0 0 0\r\nnewmtl a\r\nKd 1 1 1,5\r\n", "4: expected a number from 0 to 1 after Kd, not \"1,5\"", 0, ""},
      {"newmtl a\nKd -5 -5 -5\n", "", 0x000000,
       "line 2: the diffuse colour Kd -5 -5 -5 lies outside 0 to 1: read as 0 0 0"},
      {"newmtl a\nKd 1e400 0.5 -0\nnewmtl b\nKd 2 0 0\nnewmtl c\nKd 1 0 0\n", "", 0x0080FF,
       "line 2: the diffuse colour Kd 1e400 0.5 -0 lies outside 0 to 1: read as 1 0.5 0 (and 1 more line like it)"},
      {"newmtl a\nKd 0.25 0.5 1 # blue\nnewmtl s\nKd spectral sky.rfl\nnewmtl x\nKd xyz 0.2 0.3 0.4\n", "", 0xFF8040, ""},
      {"newmtl a\nKd 1 .5 +0.25e0\n", "", 0x4080FF, ""},
      // One value stands for all three.
      {"newmtl a\nKa 0.2\nKd 0.8\t\nKs 1\n", "", 0xCCCCCC, ""},
      {"newmtl a\r\nKd 2\r\n", "", 0xFFFFFF, "line 2: the diffuse colour Kd 2 2 2 lies outside 0 to 1: read as 1 1 1"},
  };
  for (const Row &r : rows) {
    dir.write("m.mtl", r.library);
    std::vector<std::string> warned;
    const auto saved = host::warning_sink();
    host::warning_sink() = [&](const std::string &t) { warned.push_back(t); };
    std::string refused;
    std::shared_ptr<host::Model> m;
    try {
      m = host::load_obj_file(obj);
    } catch (const host::ModelError &e) {
      refused = e.what();
    }
    host::warning_sink() = saved;
    EXPECT_EQ(refused, r.refusal.empty() ? "" : "model file: " + mtl + ": line " + r.refusal) << r.library;
    if (!m) continue;
    EXPECT_EQ(warned, r.warning.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{"model file: " + mtl + ": " + r.warning})
        << r.library;
    const auto a = std::find_if(m->materials.begin(), m->materials.end(), [](const host::Material &x) { return x.name == "a"; });
    ASSERT_NE(a, m->materials.end()) << r.library;
    EXPECT_EQ(a->color, r.colour) << r.library;
  }
}

// An OBJ and a library that begin with a UTF-8 byte-order mark are read past it: the
// first line (here the library's, and its first material) is not lost.
TEST(ObjModel, AByteOrderMarkAtTheHeadOfTheFileOrTheLibraryIsPassedOver) {
  Folder dir;
  const std::string mark = "\xEF\xBB\xBF";
  dir.write("m.mtl", mark + "newmtl g\nKd 0 1 0\n");
  for (const std::string &head : {mark, std::string()}) {
    const std::string path = dir.write("m.obj", head + "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl g\nf 1 2 3\n");
    std::vector<std::string> warned;
    const auto saved = host::warning_sink();
    host::warning_sink() = [&](const std::string &t) { warned.push_back(t); };
    const auto m = host::load_obj_file(path);
    host::warning_sink() = saved;
    EXPECT_TRUE(warned.empty()) << warned.front();
    ASSERT_EQ(m->materials.size(), 1u);
    EXPECT_EQ(m->materials[0].name, "g");
    EXPECT_EQ(m->materials[0].color, 0x00FF00u);
    ASSERT_EQ(m->entities.faces.size() + m->entities.groups.size(), 1u);
  }
}

// The loader reads a `usemtl` name to its first space, and a library's name to the
// line's end: a material of several words is found by its use, its name without the
// spaces at its end; a first word two materials share finds neither.
TEST(ObjModel, AMaterialNamedInSeveralWordsIsTheOneItsUseNames) {
  Folder dir;
  dir.write("m.mtl",
            "newmtl Material name with many, many spaces \nKd 1 0 0\nnewmtl Door\nKd 0 1 0\n"
            "newmtl Hard Shiny Plastic\nKd 0 0 1\nnewmtl Hard Matte\nKd 1 1 0\n");
  const std::string path = dir.write("m.obj",
                                     "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                                     "usemtl Material name with many, many spaces   \nf 1 2 3\n"
                                     "usemtl Door\nf 1 2 4\nusemtl  Hard Shiny Plastic \nf 1 3 4\n");
  std::vector<std::string> warned;
  const auto saved = host::warning_sink();
  host::warning_sink() = [&](const std::string &t) { warned.push_back(t); };
  const auto m = host::load_obj_file(path);
  host::warning_sink() = saved;
  std::vector<std::string> used;
  const std::function<void(const host::Entities &)> walk = [&](const host::Entities &e) {
    for (const host::Face &f : e.faces) used.push_back(f.material < 0 ? "(none)" : m->materials[f.material].name);
    for (const host::Group &g : e.groups) walk(*g.entities);
  };
  walk(m->entities);
  EXPECT_EQ(used, (std::vector<std::string>{"Material name with many, many spaces", "Door", "(none)"}));
  EXPECT_EQ(warned, (std::vector<std::string>{"model file: " + path +
                                              ": the material \"Hard\" is not defined in the file's material "
                                              "libraries: its faces are read without it"}));
}


// A library's materials come into the document as the faces use them, in the library's
// order; those no face uses are left out (20,000 of them took minutes to convert), and
// so is a document's material that nothing uses, at any depth: faces of either side,
// images, groups, instances and what groups and definitions hold keep theirs.
TEST(ObjModel, OnlyTheMaterialsThatFacesUseComeIntoTheDocument) {
  Folder dir;
  std::string mtl;
  for (const char *name : {"unused", "Door", "spare", "Wall", "idle"}) mtl += std::string("newmtl ") + name + "\nKd 1 0 0\n";
  dir.write("m.mtl", mtl);
  const auto m = host::load_model_file(dir.write("m.obj",
                                                 "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                                                 "usemtl Wall\nf 1 2 3\nusemtl Door\nf 1 2 4\nf 2 3 4\n"));
  std::vector<std::string> names, used;
  for (const host::Material &mat : m->materials) names.push_back(mat.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Door", "Wall"}));
  for (const host::Face &f : m->entities.faces) used.push_back(m->materials.at(f.material).name);
  EXPECT_EQ(used, (std::vector<std::string>{"Wall", "Door", "Door"}));

  host::Model doc;
  for (const char *name : {"a", "front", "b", "back", "group", "inner", "image", "instance", "defined", "z"}) {
    host::Material &mat = doc.materials.emplace_back();
    mat.id = doc.newId();
    mat.name = name;
  }
  auto face = [](int front, int back) {
    host::Face f;
    f.material = front;
    f.back = back;
    return f;
  };
  doc.entities.faces.push_back(face(1, 3));
  doc.entities.faces.push_back(face(-1, -1));
  host::Group g;
  g.material = 4;
  g.entities->faces.push_back(face(5, -1));
  g.entities->images.emplace_back().material = 6;
  doc.entities.groups.push_back(std::move(g));
  doc.entities.instances.emplace_back().material = 7;
  doc.definitions.emplace_back().entities.faces.push_back(face(8, 8));
  host::drop_unused_materials(doc);
  names.clear();
  for (const host::Material &mat : doc.materials) names.push_back(mat.name);
  EXPECT_EQ(names, (std::vector<std::string>{"front", "back", "group", "inner", "image", "instance", "defined"}));
  auto name = [&](int i) { return i < 0 ? std::string("(none)") : doc.materials.at(static_cast<std::size_t>(i)).name; };
  EXPECT_EQ(name(doc.entities.faces[0].material) + "/" + name(doc.entities.faces[0].back), "front/back");
  EXPECT_EQ(name(doc.entities.faces[1].material), "(none)");
  EXPECT_EQ(name(doc.entities.groups[0].material), "group");
  EXPECT_EQ(name(doc.entities.groups[0].entities->faces[0].material), "inner");
  EXPECT_EQ(name(doc.entities.groups[0].entities->images[0].material), "image");
  EXPECT_EQ(name(doc.entities.instances[0].material), "instance");
  EXPECT_EQ(name(doc.definitions[0].entities.faces[0].back), "defined");
}

}  // namespace
