// The check both readers make of a model they have read (coordinates and a camera the
// renderer cannot hold are refused, the place named), whether faces lie in view, and
// the extent of what a model shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "host_model.hpp"

namespace {

std::string refusal(const std::function<void()> &read) {
  try {
    read();
  } catch (const host::ModelError &e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(ModelChecks, JsonModelsTheRendererCannotHoldAreRefused) {
  struct Row {
    const char *text, *message;
  };
  const Row rows[] = {
      {R"({"entities": {"faces": [{"outer": [[0,0,0],[1e308,0,0],[0,1,0]]}]}})",
       "model file: entities.faces[0].outer[1]: expected coordinates of at most 3.4e38"},
      {R"({"entities": {"faces": [{"outer": [[0,0,0],[4,0,0],[0,4,0]], "holes": [[[1,1,0],[2,1,-1e39],[1,2,0]]]}]}})",
       "model file: entities.faces[0].holes[0][1]: expected coordinates of at most 3.4e38"},
      {R"({"definitions": [{"name": "D", "entities": {"groups": [{"entities": {"faces": [
           {"outer": [[0,0,0],[1,0,0],[0,-3.5e38,0]]}]}}]}}]})",
       "model file: definitions[0].entities.groups[0].entities.faces[0].outer[2]: expected coordinates of at most"},
      {R"({"camera": {"eye": [1e300, 0, 0]}})", "model file: camera.eye: expected coordinates of at most 3.4e38"},
      {R"({"camera": {"fov": 0}})", "model file: camera.fov: expected an angle above 0 and below 180 degrees"},
      {R"({"camera": {"fov": -10}})", "model file: camera.fov: expected an angle above 0 and below 180 degrees"},
      {R"({"camera": {"fov": 180}})", "model file: camera.fov: expected an angle above 0 and below 180 degrees"},
      {R"({"camera": {"fov": 240}})", "model file: camera.fov: expected an angle above 0 and below 180 degrees"},
      {R"({"camera": {"fov": 179.9}})", "(accepted)"},
      {R"({"camera": {"fov": 0, "parallel": true, "height": 5}})", "(accepted)"},  // a parallel camera has no angle
      {R"({"entities": {"faces": [{"outer": [[0,0,0],[3.4e38,0,0],[0,1,0]]}]}})", "(accepted)"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(refusal([&] { host::load_json_text(r.text, "."); }).find(r.message), 0u) << r.text;
}

TEST(ModelChecks, ObjCoordinatesThatAreNotFiniteOrTooLargeAreRefused) {
  char dir[] = "/tmp/kihost-checks-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/m.obj";
  struct Row {
    const char *vertex, *message;
  };
  const Row rows[] = {
      // Beyond a double, beyond the renderer's floats: named by the line, as the JSON
      // reader names the place.
      {"v 1e400 0 0", "line 2: expected a coordinate of at most 3.4e38, not \"1e400\""},
      {"v 0 -1e400 0", "line 2: expected a coordinate of at most 3.4e38, not \"-1e400\""},
      {"v 1e308 0 0", "line 2: expected a coordinate of at most 3.4e38, not \"1e308\""},
      {"v 0 0 1e39", "line 2: expected a coordinate of at most 3.4e38, not \"1e39\""},
      // What is no number, which the loader would read as 0, is refused with its line,
      // as the JSON reader refuses it.
      {"v inf 0 0", "line 2: expected a finite number, not \"inf\""},
      {"v 0 nan 0", "line 2: expected a finite number, not \"nan\""},
      {"v 0 0 -NaN", "line 2: expected a finite number, not \"-NaN\""},
      {"v 1.#INF 0 0", "line 2: expected a finite number, not \"1.#INF\""},
      {"v 0 1,5 0", "line 2: expected a finite number, not \"1,5\""},
      {"  v\t0 0 1e", "line 2: expected a finite number, not \"1e\""},
      {"vn 0 inf 0", "line 2: expected a finite number, not \"inf\""},
      {"vt nan 0", "line 2: expected a finite number, not \"nan\""},
  };
  for (const Row &r : rows) {
    std::ofstream(path) << "v 0 0 0\n" << r.vertex << "\nv 0 1 0\nv 0 0 1\nf 1 3 4\nf 1 2 3\n";
    const std::string text = refusal([&] { host::load_obj_file(path); });
    EXPECT_EQ(text, "model file: " + path + ": " + r.message) << r.vertex;
  }
  // Numbers as files write them, and what the reader does not use, pass; lines end
  // with or without a carriage return.
  const char *fine[] = {"v -1.5e+3 .5 2.", "v 3.4e38 0 -3.4e38", "vn 1e39 0 0", "v 1 2 3 nan  # w", "v 1 2 3 # nan", "vt 0.5 1 nan", "vp nan",
                        "# v nan", "v 1 2\r", "vn 0 0 1\r", "g v nan"};
  for (const char *line : fine) {
    std::ofstream(path) << "v 0 0 0\r\n" << line << "\nv 0 1 0\nv 0 0 1\nf 1 -2 -1\n";
    EXPECT_EQ(refusal([&] { host::load_obj_file(path); }), "(accepted)") << line;
  }
  // The line counted is the file's, whichever way its lines end.
  std::ofstream(path) << "v 0 0 0\r\nv 1 0 0\rv 0 1 0\n\nv 0 0 x\nf 1 2 3\n";
  EXPECT_EQ(refusal([&] { host::load_obj_file(path); }),
            "model file: " + path + ": line 5: expected a finite number, not \"x\"");
}

host::Model seen(const host::Vec3 &eye, const host::Vec3 &target, std::vector<host::Vec3> face) {
  host::Model m;
  m.layers.push_back({1, "Layer0", true});
  m.camera.eye = eye;
  m.camera.target = target;
  m.camera.up = {0, 0, 1};
  m.camera.fov = 40;
  m.viewWidth = 400;
  m.viewHeight = 300;
  host::Face f;
  f.loops.push_back(std::move(face));
  m.entities.faces.push_back(std::move(f));
  return m;
}

TEST(ModelChecks, FacesInViewHaveACornerInsideThePicture) {
  const std::vector<host::Vec3> square{{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
  EXPECT_TRUE(host::faces_in_view(seen({0, -10, 0}, {0, 0, 0}, square)));
  EXPECT_FALSE(host::faces_in_view(seen({0, 10, 0}, {0, 20, 0}, square)));  // behind the eye
  EXPECT_FALSE(host::faces_in_view(seen({0, -10, 0}, {30, 0, 0}, square)));  // aside
  EXPECT_TRUE(host::faces_in_view(seen({0, -10, 0}, {0, -10, 0}, square)));  // no direction: counted
  // A face covering the whole view has no corner in it.
  EXPECT_FALSE(host::faces_in_view(seen({0, -1, 0}, {0, 0, 0}, {{-9, 0, -9}, {9, 0, -9}, {9, 0, 9}, {-9, 0, 9}})));
  // The view's angle spans the shorter side: 20 degrees either way from the middle
  // across the 300 rows, beyond that across the 400 columns.
  const double t = std::tan(20 * M_PI / 180) * 10;
  EXPECT_TRUE(host::faces_in_view(seen({0, -10, 0}, {0, 0, 0}, {{1.3 * t, 0, 0.95 * t}, {9, 0, 9}, {9, 0, 8}})));
  EXPECT_FALSE(host::faces_in_view(seen({0, -10, 0}, {0, 0, 0}, {{1.3 * t, 0, 1.05 * t}, {9, 0, 9}, {9, 0, 8}})));
  EXPECT_FALSE(host::faces_in_view(seen({0, -10, 0}, {0, 0, 0}, {{1.4 * t, 0, 0}, {9, 0, 9}, {9, 0, 8}})));

  // Hidden faces do not count, instanced ones do where their instance puts them.
  host::Model m = seen({0, -10, 0}, {0, 0, 0}, square);
  m.entities.faces[0].visible = false;
  EXPECT_FALSE(host::faces_in_view(m));
  m.entities.faces[0].visible = true;
  m.layers.push_back({2, "Off", false});
  m.entities.faces[0].layer = 1;
  EXPECT_FALSE(host::faces_in_view(m));
  host::Model n = seen({0, -10, 0}, {0, 0, 0}, {{30, 0, 0}, {31, 0, 0}, {30, 0, 1}});
  EXPECT_FALSE(host::faces_in_view(n));
  n.definitions.push_back({});
  n.definitions[0].entities.faces.push_back(n.entities.faces[0]);
  n.entities.instances.emplace_back();
  n.entities.instances[0].transform[12] = -30;
  EXPECT_TRUE(host::faces_in_view(n));
  // A parallel camera: its height spans the shorter side (the 300 rows), so that 6
  // units high are 8 wide.
  host::Model p = seen({0, -10, 0}, {0, 0, 0}, {{4.5, 0, 0}, {9, 0, 9}, {9, 0, 8}});
  p.camera.parallel = true;
  p.camera.height = 6;
  EXPECT_FALSE(host::faces_in_view(p));
  p.camera.height = 12;
  EXPECT_TRUE(host::faces_in_view(p));
}

// A model of many instances with nothing in view is walked whole: the stop is asked
// on the way, and once it answers the walk ends.
int g_asked = 0, g_stop_at = 0;
bool stop_when_asked() { return ++g_asked == g_stop_at; }

TEST(ModelChecks, AWalkWithNothingInViewAsksTheStopAndEndsWhenItAnswers) {
  host::Model m = seen({0, -10, 0}, {30, 0, 0}, {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}});  // aside
  host::Definition d;
  host::Face f;
  f.loops.push_back({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}});
  d.entities.faces.push_back(f);
  m.definitions.push_back(std::move(d));
  m.entities.instances.resize(100000);
  g_asked = 0;
  g_stop_at = 0;
  EXPECT_FALSE(host::faces_in_view(m, stop_when_asked));
  const int whole = g_asked;
  EXPECT_GT(whole, 50) << "asked on the way";
  g_asked = 0;
  g_stop_at = 3;
  EXPECT_FALSE(host::faces_in_view(m, stop_when_asked));
  EXPECT_EQ(g_asked, 3) << "the walk ends at the answer";
  // The walk still finds a face in view before any stop.
  m.entities.instances.back().transform[12] = 15;  // the last instance moved into the middle of the view
  m.entities.instances.back().transform[13] = -5;
  g_asked = 0;
  g_stop_at = 0;
  EXPECT_TRUE(host::faces_in_view(m, stop_when_asked));
  // The extent walks every instance too, and ends at the stop's answer in the same way.
  g_asked = 0;
  g_stop_at = 0;
  host::model_extent(m, stop_when_asked);
  EXPECT_GT(g_asked, 50) << "asked on the way";
  g_asked = 0;
  g_stop_at = 3;
  host::model_extent(m, stop_when_asked);
  EXPECT_EQ(g_asked, 3) << "the walk ends at the answer";
}

// The extent sizes the light a Presentation gathers: the box around the corners of
// what the model shows, where its groups and instances put them, hidden faces and
// faces on hidden layers left out.
TEST(ModelChecks, TheExtentIsTheDiagonalOfTheBoxAroundWhatTheModelShows) {
  host::Model m = seen({0, -10, 0}, {0, 0, 0}, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}});
  EXPECT_DOUBLE_EQ(host::model_extent(m), 5);
  m.definitions.push_back({});
  m.definitions[0].entities.faces.push_back(m.entities.faces[0]);
  m.entities.instances.emplace_back();
  m.entities.instances[0].transform[14] = 12;  // the same face 12 higher
  EXPECT_DOUBLE_EQ(host::model_extent(m), 13);
  m.entities.instances[0].visible = false;
  EXPECT_DOUBLE_EQ(host::model_extent(m), 5);
  host::Face far;
  far.loops.push_back(std::vector<host::Vec3>{{100, 0, 0}, {101, 0, 0}, {100, 1, 0}});
  far.layer = 1;
  m.layers.push_back({2, "Off", false});
  m.entities.faces.push_back(std::move(far));
  EXPECT_DOUBLE_EQ(host::model_extent(m), 5);
  m.entities.faces[0].visible = false;
  EXPECT_EQ(host::model_extent(m), 0) << "nothing shown";
  EXPECT_EQ(host::model_extent(host::Model{}), 0);
}

}  // namespace
