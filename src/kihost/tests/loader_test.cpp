// The model files: what the JSON loader and the OBJ importer fill, and what they
// refuse, with a message naming the place.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "host_files.hpp"
#include "host_model.hpp"

namespace {

TEST(JsonModel, RefusesMalformedInputNamingThePlace) {
  struct Row {
    const char *text, *message;
  };
  const Row rows[] = {
      {"", "model file: not JSON: the file is empty"},
      {"{\"entities\": {\"faces\": [", "model file: line 1, column 25: not JSON: the text ends early"},
      {"{\"view\": [3E33333, 1]}", "model file: line 1, column 11: the number 3E33333 is out of range"},
      {"{\"view\": [1, 2]\n\n  \"camera\": {}}", "model file: line 3, column 3: not JSON: unexpected \"camera\""},
      {"{\"view\": [1, \x01]}", "model file: line 1, column 14: not JSON: unexpected byte 0x01"},
      {"[]", "top level: expected an object"},
      {R"({"layers": {}})", "layers: expected a list"},
      {R"({"layers": [{"name": "A"}, {"name": "A"}]})", "a second layer \"A\""},
      {R"({"materials": [{"name": "M", "color": [256, 0, 0]}]})", "materials[0].color: expected whole numbers 0 to 255"},
      {R"({"materials": [{"name": "M", "color": [1.5, 0, 0]}]})", "expected whole numbers 0 to 255"},
      {R"({"materials": [{"name": "M", "alpha": 2}]})", "materials[0].alpha: expected 0 to 1"},
      {R"({"materials": [{"color": [1, 2, 3]}]})", "a material needs its name"},
      {R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0]]}]}})", "entities.faces[0].outer: expected a loop"},
      {R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,"1",0]]}]}})", "expected a number"},
      {R"({"entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]], "front": "Nope"}]}})", "no such name \"Nope\""},
      {R"({"entities": {"faces": [{}]}})", "a face needs its outer loop"},
      {R"({"entities": {"groups": [{"transform": [1, 2]}]}})", "entities.groups[0].transform: expected sixteen numbers"},
      {R"({"entities": {"instances": [{"definition": "X"}]}})", "no such name \"X\""},
      {R"({"definitions": [{"name": "A", "entities": {"instances": [{"definition": "B"}]}},
                           {"name": "B", "entities": {"instances": [{"definition": "A"}]}}]})",
       "holds an instance of itself"},
      {R"({"entities": {"instances": [{"definition": "A", "attributes": {"corvane": {"light": [1]}}}]},
          "definitions": [{"name": "A"}]})",
       "expected a number, string or boolean"},
      {R"({"view": [0, 480]})", "view: expected whole sizes 1 to 4096"},
      {R"({"view": [5000, 480]})", "expected whole sizes 1 to 4096"},
      {R"({"sun": {"time": [2024, 6]}})", "sun.time: expected seven whole numbers"},
      {R"({"sun": {"time": [1e300, 6, 21, 12, 0, 0, 0]}})", "sun.time: expected seven whole numbers"},
      {R"({"selection": ["x"]})", "selection: expected whole ids"},
      {R"({"camera": {"eye": [0, 0]}})", "camera.eye: expected three numbers"},
      {R"({"camera": {"eye": [0, -3, 1], "target": [0, -3, 1]}})", "camera: the eye and the target are one point"},
      {R"({"camera": {"eye": [0, 0, 0], "target": [0, 0, 5]}})", "camera.up: lies along the view"},
      {R"({"options": {"RenderingOptions": {"SkyColor": 99999999999}}})", "integer out of range"},
  };
  for (const Row &r : rows) {
    try {
      host::load_json_text(r.text, ".");
      ADD_FAILURE() << "accepted: " << r.text;
    } catch (const host::ModelError &e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << r.text << "\n" << e.what();
    }
  }
  // Nesting beyond what any model needs is refused rather than followed.
  std::string deep = "{\"entities\": ";
  for (int i = 0; i < 80; ++i) deep += "{\"groups\": [{\"entities\": ";
  deep += "{}";
  for (int i = 0; i < 80; ++i) deep += "}]}";
  deep += "}";
  try {
    host::load_json_text(deep, ".");
    ADD_FAILURE() << "accepted 80 nested groups";
  } catch (const host::ModelError &e) {
    // The path's first and last steps and the depth, not 65 steps of it.
    EXPECT_EQ(std::string(e.what()), "model file: entities.groups[0] ... groups[0].entities (65 deep): "
                                     "groups nested too deeply (at most 64)");
  }
}

// A light's values in an instance's plug-in dictionary are refused out of their range,
// naming the place, as a material's colour is; the light dialog's own values (a cone of
// -1 for a light without one) and the ends of each range are read.
TEST(JsonModel, LightValuesOutOfTheirRangeAreRefusedAsAMaterialsColourIs) {
  const auto model = [](const std::string &key, const std::string &value) {
    return R"({"definitions": [{"name": "Lamp"}], "entities": {"instances": [{"definition": "Lamp",
              "attributes": {"corvane": {"light": "Spot Light", ")" + key + "\": " + value + "}}}]}}";
  };
  struct Row {
    const char *key, *value, *refusal;  // null: read
  };
  const char *const kIntensity = "expected a number from 0 to 3.4e38", *const kDimmer = "expected a number from 0 to 100",
                    *const kCone = "expected -1 (no cone) or an angle above 0 and below 180 degrees",
                    *const kColour = "expected a number from 0 to 255";
  const Row rows[] = {
      {"lightintensity", "\"x\"", kIntensity}, {"lightintensity", "-1", kIntensity},
      {"lightintensity", "1e39", kIntensity},  {"lightintensity", "true", kIntensity},
      {"lightintensity", "0", nullptr},        {"lightintensity", "1e23", nullptr},
      {"lightintensity", "1200.5", nullptr},   {"lightdimmer", "-100", kDimmer},
      {"lightdimmer", "101", kDimmer},         {"lightdimmer", "0", nullptr},
      {"lightdimmer", "100", nullptr},         {"lightconeangle", "-2", kCone},
      {"lightconeangle", "0", kCone},          {"lightconeangle", "180", kCone},
      {"lightconeangle", "360", kCone},        {"lightconeangle", "1e308", kCone},
      {"lightconeangle", "\"60\"", kCone},     {"lightconeangle", "-1", nullptr},
      {"lightconeangle", "0.5", nullptr},      {"lightconeangle", "179", nullptr},
      {"lightcolr", "-5", kColour},            {"lightcolg", "256", kColour},
      {"lightcolb", "255.5", kColour},         {"lightcolr", "0", nullptr},
      {"lightcolb", "255", nullptr},           {"lightcolg", "127.6", nullptr},
  };
  for (const Row &r : rows) {
    const std::string text = model(r.key, r.value);
    std::string refused;
    try {
      host::load_json_text(text, ".");
    } catch (const host::ModelError &e) {
      refused = e.what();
    }
    EXPECT_EQ(refused, r.refusal ? "model file: entities.instances[0].attributes.corvane." + std::string(r.key) + ": " +
                                       r.refusal
                                 : "")
        << r.key << " " << r.value;
  }
}

// Keys no object of their kind reads are warned of with their path, once for each
// place (the list positions aside), by both readings of the file; the model is read
// as without them.
TEST(JsonModel, UnknownKeysAreWarnedOfWithTheirPath) {
  struct Row {
    std::string text;
    std::vector<std::string> warnings;  // each after "model file: "
  };
  const std::string face = R"({"outer": [[0,0,0],[1,0,0],[0,1,0]]})";
  const std::string typo = R"({"colour": 1, "outer": [[0,0,0],[1,0,0],[0,1,0]]})";
  const Row rows[] = {
      {R"({"entites": {"faces": [)" + face + "]}}", {"entites: unknown key, ignored"}},
      {R"({"entities": {"faces": [)" + face + "," + typo + "," + typo + "," + typo + "]}}",
       {"entities.faces[1].colour: unknown key, ignored (and at 2 more places like it)"}},
      {R"({"entities": {"face": [], "groups": [{"entities": {"faces": [)" + typo + R"(]}, "visble": false}]}})",
       {"entities.face: unknown key, ignored", "entities.groups[0].entities.faces[0].colour: unknown key, ignored",
        "entities.groups[0].visble: unknown key, ignored"}},
      {R"({"layers": [{"name": "A", "hidden": true}], "materials": [{"name": "M", "colour": [1, 2, 3]}],
          "camera": {"eye": [0, -5, 1], "imagePlane": {"zoom": 2}}, "sun": {"hour": 9}, "veiw": [10, 10],
          "definitions": [{"name": "D", "entity": {}}], "entities": {"instances": [{"definition": "D", "move": [1, 2, 3]}],
          "images": [{"file": "a.png", "size": 3}], "faces": [)" + face + "]}}",
       {"camera.imagePlane.zoom: unknown key, ignored", "definitions[0].entity: unknown key, ignored",
        "entities.images[0].size: unknown key, ignored", "entities.instances[0].move: unknown key, ignored",
        "layers[0].hidden: unknown key, ignored", "materials[0].colour: unknown key, ignored",
        "sun.hour: unknown key, ignored", "veiw: unknown key, ignored"}},
      // What the readers read, and what options and attributes hold, are no unknown keys.
      {R"({"version": "1", "options": {"Any": {"Thing": 1}}, "entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]],
          "holes": [], "layer": null, "visible": true, "castsShadows": true, "receivesShadows": true, "texturable": true}],
          "groups": [{"translate": [1, 2, 3], "transform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], "entities": {}}]},
          "camera": {"eye": [0, -5, 1], "target": [0, 0, 0], "up": [0, 0, 1], "fov": 40}})",
       {}},
  };
  for (const Row &r : rows)
    for (auto load : {host::load_json_text, host::load_json_document}) {
      std::vector<std::string> warned;
      const auto saved = host::warning_sink();
      host::warning_sink() = [&](const std::string &t) { warned.push_back(t); };
      try {
        load(r.text, "/models", 1);
      } catch (const host::ModelError &e) {
        ADD_FAILURE() << e.what() << "\n" << r.text;
      }
      host::warning_sink() = saved;
      std::vector<std::string> wanted;
      for (const std::string &w : r.warnings) wanted.push_back("model file: " + w);
      EXPECT_EQ(warned, wanted) << r.text;
    }
}

// The reading stops when the host asks, also once the file is read: while its faces
// are taken (every so many of them) and while they are meshed (before each run of
// them), where a model of 10^7 faces took seconds to stop.
TEST(JsonModel, AReadingStopsWhenAskedAfterTheFileIsRead) {
  char dir[] = "/tmp/kihost-json-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/faces.json";
  {
    std::ofstream out(path);
    out << R"({"entities": {"faces": [)";
    for (std::size_t f = 0; f < 2 * host::kModelFacesBetweenStops; ++f)
      out << (f ? "," : "") << R"({"outer": [[0,0,0],[1,0,0],[0,1,0]]})";
    out << "]}}";
  }
  static int asked, stop_from;
  host::model_reading_stopped = [] { return ++asked >= stop_from; };
  // One piece of the file (the first look), two looks while its faces are taken, and
  // one before each run of 1024 faces meshed on the one thread.
  for (int from : {2, 3, 4, 11}) {
    asked = 0;
    stop_from = from;
    try {
      host::load_json_file(path, 1);
      ADD_FAILURE() << "not stopped from look " << from;
    } catch (const host::ModelError &e) {
      EXPECT_NE(std::string(e.what()).find("reading stopped"), std::string::npos) << e.what();
    }
  }
  asked = 0;
  stop_from = 12;
  EXPECT_EQ(host::load_json_file(path, 1)->entities.faces.size(), 2 * host::kModelFacesBetweenStops);
  EXPECT_EQ(asked, 11);
  host::model_reading_stopped = nullptr;
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(JsonModel, FillsTheDocumentWithIdsFromOne) {
  auto m = host::load_json_text(R"({
    "version": "7.1",
    "layers": [{"name": "Layer0"}, {"name": "Back", "visible": false}],
    "materials": [{"name": "Red", "color": [255, 0, 16], "attributes": {"corvane": {"finish": "Gloss", "bumpiness": -40}}}],
    "definitions": [{"name": "Lamp"}],
    "entities": {"faces": [{"outer": [[0,0,0],[2,0,0],[2,2,0],[0,2,0]], "front": "Red", "layer": "Back"}],
                 "instances": [{"definition": "Lamp", "translate": [1, 2, 3]}]},
    "options": {"RenderingOptions": {"BackgroundColor": 16744448, "DrawGround": true}},
    "camera": {"eye": [1, 2, 3], "fov": 40},
    "view": [320, 240],
    "sun": {"latitude": 52.5, "direction": [0, -1, 1], "time": [2024, 3, 1, 9, 30, 0, 1]},
    "selection": [4]})", "/models");
  EXPECT_EQ(m->version, "7.1");
  ASSERT_EQ(m->layers.size(), 2u);
  EXPECT_EQ(m->layers[0].id, 1);
  EXPECT_EQ(m->layers[1].id, 2);
  EXPECT_EQ(m->materials[0].id, 3);
  EXPECT_EQ(m->materials[0].color, 0x001000FFu);  // 0x00BBGGRR
  for (const auto &[key, value] : m->materials[0].attributes[0].values)
    if (key == "bumpiness") {
      EXPECT_EQ(value.lVal, -40);
    }
  const host::Face &f = m->entities.faces[0];
  EXPECT_EQ(f.layer, 1);
  EXPECT_EQ(f.material, 0);
  EXPECT_EQ(f.mesh.triangle_count(), 2u);
  EXPECT_DOUBLE_EQ(m->entities.instances[0].transform[13], 2);
  EXPECT_EQ(m->options[0].values[1].second.vt, 11);
  EXPECT_EQ(m->camera.fov, 40);
  EXPECT_EQ(m->viewWidth, 320);
  EXPECT_EQ(m->sun.time[4], 30);
  EXPECT_EQ(m->selection, std::vector<long>{4});
}

TEST(FaceMeshing, EarsHolesAndConcaveOutlinesWoundAsTheirFace) {
  struct Row {
    std::vector<std::vector<host::Vec3>> loops;
    std::size_t triangles;
    double area;
  };
  const Row rows[] = {
      {{{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}}, 2, 4},
      {{{{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}}}, 2, 4},  // clockwise
      {{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 1, 0}, {0, 4, 0}}}, 3, 10},  // concave
      {{{{0, 0, 0}, {0, 0, 4}, {0, 4, 4}, {0, 4, 0}}, {{0, 1, 1}, {0, 1, 2}, {0, 2, 2}, {0, 2, 1}}}, 8, 15},  // a hole, x plane
      {{{{0, 0, 0}, {6, 0, 0}, {6, 3, 0}, {0, 3, 0}},
        {{1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 0}},
        {{4, 1, 0}, {4, 2, 0}, {5, 2, 0}, {5, 1, 0}}},
       14, 16},  // two holes: n + 2h - 2 triangles
      {{{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, 2, 1},  // facing -y
      {{{{0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}}}, 2, 1},  // facing -x
  };
  for (const Row &r : rows) {
    host::Mesh mesh;
    ASSERT_TRUE(host::mesh_face(r.loops, &mesh));
    EXPECT_EQ(mesh.triangles.size(), r.triangles);
    double area = 0;
    for (const auto &t : mesh.triangles) {
      const host::Vec3 &a = mesh.points[t[0]], &b = mesh.points[t[1]], &c = mesh.points[t[2]];
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
      area += std::sqrt(x * x + y * y + z * z) / 2;
      // Every triangle faces as its face does: renderers cull by the winding.
      EXPECT_GT(x * mesh.normal[0] + y * mesh.normal[1] + z * mesh.normal[2], 0) << r.triangles;
    }
    EXPECT_NEAR(area, r.area, 1e-9) << r.triangles;
  }
}

// A face keeps of its mesh what its loops do not hold; read through the face, the mesh
// is the mesher's, point for point, with the same texture coordinates; its loops read
// back as they were given, and copies and moves keep all of it.
TEST(FaceMeshing, ALeanMeshReadsAsTheMeshersOwn) {
  const std::vector<std::vector<std::vector<host::Vec3>>> faces = {
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      {{{0, 0, 0}, {0, 0, 4}, {0, 4, 4}, {0, 4, 0}}, {{0, 1, 1}, {0, 1, 2}, {0, 2, 2}, {0, 2, 1}}},
      {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
      {{{0, 0, 0}, {1, 1, 0}, {1, 1, 1}}},      // across two axes alike
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},      // no area: the normal stays as it was
      {{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {4, 4, 4}}},
      {{{0, 0, 0}, {6, 0, 0}, {6, 3, 0}, {0, 3, 0}}, {{1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 0}}, {}},
  };
  for (const auto &loops : faces) {
    host::Mesh full;
    host::mesh_face(loops, &full);
    host::Face f;
    host::set_face_loops(&f, loops);
    EXPECT_EQ(f.loops, loops);
    ASSERT_EQ(f.loops.size(), loops.size());
    for (std::size_t l = 0; l < loops.size(); ++l) EXPECT_EQ(f.loops[l].vector(), loops[l]) << l;
    ASSERT_EQ(host::mesh_point_count(f), full.points.empty() ? f.loops.points() : full.points.size());
    for (std::size_t i = 0; i < full.points.size(); ++i) {
      EXPECT_EQ(host::mesh_point(f, i), full.points[i]) << i;
      EXPECT_EQ(host::mesh_uvq(f, i), full.uvq[i]) << i;
    }
    EXPECT_EQ(f.mesh.triangles(), full.triangles);
    EXPECT_EQ(f.mesh.normal, full.normal);
    host::Face copy = f;
    EXPECT_EQ(copy.loops, f.loops);
    EXPECT_EQ(copy.mesh, f.mesh);
    host::Face moved = std::move(copy);
    EXPECT_EQ(moved.loops, f.loops);
    EXPECT_EQ(moved.mesh, f.mesh);
    copy = moved;  // assigned again after the move
    EXPECT_EQ(copy.mesh.triangles(), full.triangles);
  }
  // The usual face holds its points once, and its mesh needs no block of its own.
  host::Face f;
  host::set_face_loops(&f, faces[0]);
  EXPECT_EQ(f.mesh.own(), nullptr);
  // A mesh whose points are not the loops' keeps them.
  host::Face g;
  host::set_face_loops(&g, faces[2]);
  host::Mesh other;
  host::mesh_face(faces[2], &other);
  other.points[1][2] = 9;
  host::keep_mesh_lean(&g, other);
  ASSERT_NE(g.mesh.own(), nullptr);
  EXPECT_EQ(host::mesh_point(g, 1), other.points[1]);
  EXPECT_EQ(host::mesh_uvq(g, 1), other.uvq[1]);
}

TEST(ObjModel, RefusesWhatIsNoModel) {
  char dir[] = "/tmp/kihost-obj-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  struct Row {
    const char *text, *message;
  };
  const Row rows[] = {
      {"v 0 0 0\nv 1 0 0\np 1\n", "no faces"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "a vertex that does not exist"},
  };
  for (const Row &r : rows) {
    const std::string path = std::string(dir) + "/m.obj";
    std::ofstream(path) << r.text;
    try {
      host::load_obj_file(path);
      ADD_FAILURE() << "accepted: " << r.text;
    } catch (const host::ModelError &e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(host::load_model_file(std::string(dir) + "/missing.obj"), host::ModelError);
  EXPECT_THROW(host::load_model_file(std::string(dir) + "/m.txt"), host::ModelError);
  EXPECT_THROW(host::load_json_file(std::string(dir) + "/none.json"), host::ModelError);
}

// A JSON file's refusal names the file as the OBJ reader's does, each reason once:
// faults of its text with their line and column, faults of its values with their
// place, and a model that draws no face, as an OBJ file without faces is refused.
TEST(JsonModel, ARefusedFileIsNamedAsAnObjFileIs) {
  char dir[] = "/tmp/kihost-json-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string face = R"({"outer": [[0, 0, 0], [1, 0, 0], [0, 1, 0]]})";
  struct Row {
    std::string text, message;
  };
  const Row rows[] = {
      {"{\"view\": [1,2,\n  3}", "line 2, column 4: not JSON: unexpected '}'"},
      {"  \n", "not JSON: the file is empty"},
      {R"({"view": {"width": 400, "height": 300}})", "view: expected a width and a height"},
      {R"({"materials": [{"name": "A"}, {"name": "A"}]})", "materials[1]: a second material \"A\""},
      {"{}", "no faces"},
      {R"({"entities": {"groups": [{"entities": {"faces": []}}]}})", "no faces"},
      {R"({"definitions": [{"name": "D", "entities": {"faces": [)" + face + "]}}]}", "no faces"},
      {R"({"entities": {"faces": [)" + face + R"(]}, "camera": {"eye": [1e8, 0, 0], "target": [100000001, 0, 0]}})",
       "camera: the eye and the target are one point, so the camera looks nowhere"},
      {R"({"entities": {"faces": [)" + face + R"(]}, "camera": {"up": [0, 0.0001, 0]}})",
       "camera.up: lies along the view from the eye to the target, so the picture has no up"},
  };
  const std::string path = std::string(dir) + "/m.json";
  for (const Row &r : rows) {
    std::ofstream(path, std::ios::trunc) << r.text;
    try {
      host::load_model_file(path, 1);
      ADD_FAILURE() << "accepted: " << r.text;
    } catch (const host::ModelError &e) {
      EXPECT_EQ(std::string(e.what()), "model file: " + path + ": " + r.message) << r.text;
    }
  }
  // A face hidden, or drawn only by an instance, is a face of the model.
  for (const std::string &text : {std::string(R"({"entities": {"faces": [{"outer": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "visible": false}]}})"),
                                  R"({"definitions": [{"name": "D", "entities": {"faces": [)" + face +
                                      R"(]}}], "entities": {"instances": [{"definition": "D"}]}})"}) {
    std::ofstream(path, std::ios::trunc) << text;
    EXPECT_NO_THROW(host::load_model_file(path, 1)) << text;
  }
  std::remove(path.c_str());
  EXPECT_EQ(rmdir(dir), 0);
}

}  // namespace
