// The model conversion on stand-in documents: geometry values, inheritance, the walk,
// faces, materials and textures, light components, the view and the options.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_scene.hpp"
#include "refusing_document.hpp"

// Most tests wrap a JSON document in a Converted, which ties a model, its host document, a
// converter and a recording FakeScene together. The test then runs the whole conversion with
// pushModel, or one step of it, and compares what the scene was handed: primitives, lights, views,
// options and progress reports. Answers the scene is to give, such as a transparency index or a
// light entity, have to be set before the step that asks for them. Texture counters run on from
// test to test, so tests read them first and expect names relative to that value.
bool setViewMatrix(double m[16], const float eye[3], const float target[3], const float up[3]);
// The aspect is height over width and the field of view is the vertical one in degrees: 35 gives 1
// / tan(17.5°) = 3.1716 in P[5], and an aspect of 0.75 gives 0.75 × 3.1716 = 2.3787 in P[0]. The
// result is false when no usable matrix exists, as for a zero field of view.
bool setProjectionMatrix(double m[16], float fov, float aspect, float nearClip, float farClip);

namespace {

// The material is set at two depths with a gap between them: the instance carries M, the group
// inside it carries none, and the face sets F on its front and leaves its back open. One path down
// the tree thus shows both an override and an inherited value.
const char *kBoxes = R"({
  "layers": [{"name": "Layer0"}, {"name": "Hidden", "visible": false}],
  "materials": [{"name": "F", "color": [255, 0, 0]}, {"name": "M", "color": [0, 0, 255]}, {"name": "B", "color": [0, 255, 0]}],
  "definitions": [{"name": "D", "entities": {"groups": [{"entities": {"faces": [
      {"outer": [[0,0,0],[1,0,0],[1,1,0]], "front": "F"}]}}]}}],
  "entities": {"instances": [{"definition": "D", "material": "M"}]}
})";

TEST(HostGeometry, ToleranceScaleAndProducts) {
  // The tolerance is 0.001 of distance, compared as a square: 0.001² is 1e-6 and passes, while
  // 0.0011² is 1.21e-6 and fails.
  EXPECT_TRUE(CPoint3d(1, 2, 3) == CPoint3d(1.001, 2, 3));
  EXPECT_FALSE(CPoint3d(1, 2, 3) == CPoint3d(1.0011, 2, 3));
  // The squared length here is 1.25e-6, above EqualTolSq, yet the vector counts as null, so this
  // test cannot be replaced by comparing the squared length with that constant.
  EXPECT_TRUE(CVector3d(0.0005, 0, -0.001).isNullVector());
  EXPECT_DOUBLE_EQ(EqualTolSq, 1e-6);
  EXPECT_DOUBLE_EQ(DivideByZeroTolSq, 1e-20);
  // The translation sits in elements 12 to 14, and element 15 multiplies the result instead of
  // dividing it. For x of the point (1, 1, 1) that is (2 + 5) × 0.5 = 3.5, and for z (4 + 7) × 0.5
  // = 5.5.
  double m[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 0.5};
  const CTransform t(m);
  const CPoint3d p = t * CPoint3d(1, 1, 1);
  EXPECT_DOUBLE_EQ(p.x, 3.5);
  EXPECT_DOUBLE_EQ(p.z, 5.5);
  // A vector takes the scale and element 15 but no translation: y is 3 × 0.5 = 1.5, where a point
  // would give (3 + 6) × 0.5 = 4.5.
  const CVector3d v = t * CVector3d(1, 1, 1);
  EXPECT_DOUBLE_EQ(v.y, 1.5);
  const CPoint3d o = t * CPoint3d(0, 0, 0);
  EXPECT_DOUBLE_EQ(o.x, 2.5);
  EXPECT_DOUBLE_EQ(o.y, 3);
  const CTransform i = CTransform() * t;
  for (int k = 0; k < 16; ++k) EXPECT_DOUBLE_EQ(i.m[k], m[k]);
  // A × B applies B first.
  double tr[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1}, sc[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  // Scaling first takes x from 1 to 2 and the move then to 12. The opposite order would give (1 +
  // 10) × 2 = 22.
  EXPECT_DOUBLE_EQ((CTransform(tr) * CTransform(sc) * CPoint3d(1, 0, 0)).x, 12);
  CVector3d n;
  // The first point is the shared origin of both edges, so the normal is (second - first) × (third
  // - first), which is +Z for this counter-clockwise triangle.
  n.cross(CPoint3d(0, 0, 0), CPoint3d(1, 0, 0), CPoint3d(0, 1, 0));
  EXPECT_DOUBLE_EQ(n.z, 1);
}

TEST(Inheritance, MaterialsHandlesLayersAndBalance) {
  Converted c(kBoxes);
  CInheritanceManager &im = c.converter->inheritance();
  // With nothing pushed, the handle reads -1 and the material and layer are null. Callers have to
  // expect these values at the top level of a model.
  EXPECT_EQ(im.GetCurrentTextureHandle(), -1);
  EXPECT_FALSE(im.GetCurrentFrontMaterial());
  EXPECT_EQ(im.GetCurrentLayer(), nullptr);
  CComPtr<ISkpEntityProvider> top;
  c.doc->GetEntityProvider(&top);
  CComPtr<ISkpComponentInstance> instance;
  top->GetComponentInstance(0, &instance);
  CComPtr<ISkpUnknown> def;
  instance->GetDefinition(&def);
  CComPtr<ISkpEntityProvider> inside;
  // A definition is handed out as a plain ISkpUnknown; its contents are reached by asking that
  // object for the entity provider interface. The group below is opened the same way.
  def.QueryInterface(SkpIID::EntityProvider, &inside);
  CComPtr<ISkpGroup> group;
  inside->GetGroup(0, &group);
  CComPtr<ISkpEntityProvider> groupProvider;
  group.QueryInterface(SkpIID::EntityProvider, &groupProvider);
  CComPtr<ISkpFace> face;
  groupProvider->GetFace(0, &face);
  const long five = 5, none = -1;
  im.PushElement(instance, &five);
  EXPECT_NE(im.GetCurrentLayer(), nullptr);
  // A handle of -1 means the element has no texture of its own, so it must not hide the 5 pushed
  // with the instance. The face is pushed without any handle and leaves the 5 in force too.
  im.PushElement(group, &none);
  EXPECT_NE(im.GetCurrentLayer(), nullptr);  // the instance's layer inside the group
  im.PushElement(face);
  const char *front = nullptr, *back = nullptr;
  // The face's own F wins on the front. Its back has no material and neither has the group, so the
  // search goes up two levels to the instance's M.
  im.GetCurrentFrontMaterial()->GetName(&front);
  im.GetCurrentBackMaterial()->GetName(&back);
  EXPECT_STREQ(front, "F");
  EXPECT_STREQ(back, "M");
  EXPECT_EQ(im.GetCurrentTextureHandle(), 5);
  // Each push needs one pop. After three of them the layer, the depth and the translation in m[12]
  // must be back at their starting values, or the next element walked would inherit from a branch
  // already left.
  im.PopElement();
  im.PopElement();
  im.PopElement();
  EXPECT_EQ(im.GetCurrentLayer(), nullptr);
  EXPECT_EQ(im.depth(), 0u);
  EXPECT_DOUBLE_EQ(im.GetCurrentTransform().m[12], 0);
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, which keeps the forked
// child clear of threads started by other tests.
TEST(InheritanceDeathTest, PoppingAnEmptyStackNamesIt) {
  CInheritanceManager im;
  // The pattern is matched against the error output of the child process, so it depends on the
  // text of the failed assertion. The parentheses are escaped because they would otherwise form a
  // regex group.
  EXPECT_DEATH(im.PopElement(), "m_Transforms.size\\(\\) > 0");
}

// Builds n separate right triangles in a row along x; triangle i has its corner at (i, 0, 0). None
// has a material, so each one gives a single primitive and the primitive count equals n.
std::string faces_json(int n) {
  std::ostringstream s;
  s << R"({"entities": {"faces": [)";
  for (int i = 0; i < n; ++i) s << (i ? "," : "") << "{\"outer\": [[" << i << ",0,0],[" << i + 1 << ",0,0],[" << i << ",1,0]]}";
  s << "]}}";
  return s.str();
}

TEST(ModelWalk, ProgressStepsAndTheAllSmallWrites) {
  struct Row {
    int faces, step;
    std::size_t reports;
  };
  // The rows sit on both sides of the change of step. 10000 faces still report every 10th, giving
  // 1000 reports; one face more moves the step to 100, and 10001 faces then give 100 reports, with
  // the odd face at the end unreported.
  for (const Row &r : {Row{0, 10, 0}, Row{10000, 10, 1000}, Row{10001, 100, 100}}) {
    Converted c(faces_json(r.faces));
    c.converter->pushModel();
    EXPECT_EQ(c.converter->faceTotal(), r.faces);
    EXPECT_EQ(c.converter->progressStep(), r.step) << r.faces;
    EXPECT_EQ(c.scene.progress.size(), r.reports) << r.faces;
    EXPECT_EQ(c.scene.handed.size(), static_cast<std::size_t>(r.faces));
    if (r.faces == 0) {
      // A model without faces counts as all small, since nothing in it is larger. The flag writes
      // are compared with their order: both entries get the first value before either gets the
      // second.
      EXPECT_EQ(c.converter->allSmall(), 1);
      const std::vector<std::pair<long, int>> writes{{0, 0x580}, {1, 0x580}, {0, 0x57f}, {1, 0x57f}};
      EXPECT_EQ(c.scene.radiosityFlags, writes);
    } else {
      EXPECT_EQ(c.converter->allSmall(), 0);
      EXPECT_TRUE(c.scene.radiosityFlags.empty());
    }
  }
}

// A 1 x 1 x Z box-ish component: small on two axes (x, y) unless made larger.
std::string instance_json(double sx, double sy, double sz, const char *faces) {
  // The three scales fill the diagonal of the instance's transform and the translation row stays
  // zero, so a negative sx mirrors the component about its own origin.
  std::ostringstream s;
  s << R"({"materials": [{"name": "Red", "color": [200, 0, 0]}],
           "definitions": [{"name": "C", "entities": {"faces": [)" << faces << R"(]}}],
           "entities": {"instances": [{"definition": "C", "transform": [)" << sx << ",0,0,0, 0," << sy << ",0,0, 0,0," << sz
    << ",0, 0,0,0,1]}]}}";
  return s.str();
}
// The triangle spans exactly 1 on each axis, so the scales passed to instance_json are also the
// sizes of the component's bounds: 1, 1, 100 gives a box of 1 x 1 x 100. Without materials its two
// sides are alike and one two-sided primitive serves.
const char *kTriangle = R"({"outer": [[0,0,0],[1,0,0],[0,1,1]]})";
// The same triangle with a material on the front only. Front and back now differ, which splits the
// face into two one-sided primitives.
const char *kRedFront = R"({"outer": [[0,0,0],[1,0,0],[0,1,1]], "front": "Red"})";

TEST(ModelWalk, SmallInstancesAndRadiosityReferences) {
  struct Row {
    double sx, sy, sz;
    const char *face;
    std::size_t prims;
    long ref;  // 0 Component, 1 Component Double Sided, 2 Double Sided, -1 none
  };
  // Two facts choose the reference: whether the instance is small and whether the primitive is
  // two-sided. Small gives 1 for a two-sided primitive and 0 for one-sided ones; not small gives 2
  // for a two-sided primitive and none for the rest.
  const Row rows[] = {
      {1, 1, 100, kTriangle, 1, 1},   // small on two axes
      {1, 1, 1, kTriangle, 1, 1},     // on three
      {100, 1, 100, kTriangle, 1, 2}, // on one: not small
      {1, 1, 100, kRedFront, 2, 0},   // two primitives inside a small instance
      {100, 100, 100, kRedFront, 2, -1},
  };
  for (const Row &r : rows) {
    Converted c(instance_json(r.sx, r.sy, r.sz, r.face));
    c.converter->pushModel();
    ASSERT_EQ(c.scene.handed.size(), r.prims);
    for (ScenePrim p : c.scene.handed) {
      auto &e = FakeScene::of(p).entities;
      // The attached entity is a pointer into the scene's refs array, so subtracting the start of
      // the array gives its index. The count check comes first because operator[] would insert an
      // empty entry for a primitive that has no reference.
      const long ref = e.count(16) ? static_cast<const int *>(e[16]) - c.scene.refs : -1;
      EXPECT_EQ(ref, r.ref) << r.sx << " " << r.face;
    }
  }
}

TEST(ModelWalk, OneTwoSidedPrimitiveOnlyForIndex888) {
  for (int index : {888, 122}) {
    Converted c(instance_json(100, 100, 100, kRedFront));
    // The index is looked up during the conversion, so it has to be in place before pushModel.
    // With 888 the front material serves both sides; with another index the back gets its own
    // primitive in the default material.
    c.scene.transparency["Red"] = index;
    c.converter->pushModel();
    if (index == 888) {
      ASSERT_EQ(c.scene.handed.size(), 1u);
      EXPECT_EQ(c.material(FakeScene::of(c.scene.handed[0])), "Red");
      EXPECT_EQ(FakeScene::of(c.scene.handed[0]).sides, 1);
    } else {
      ASSERT_EQ(c.scene.handed.size(), 2u);
      EXPECT_EQ(c.material(FakeScene::of(c.scene.handed[0])), "Red");
      EXPECT_EQ(c.material(FakeScene::of(c.scene.handed[1])), "(default)");
      EXPECT_EQ(FakeScene::of(c.scene.handed[0]).sides, 0);
      EXPECT_EQ(FakeScene::of(c.scene.handed[1]).sides, 0);
    }
    // The same converter's next conversion asks the material again.
    c.scene.transparency["Red"] = index == 888 ? 122 : 888;
    c.converter->pushModel();
    // The count covers the second conversion alone: after 1 primitive the first time, a list that
    // kept growing would show 3 here and not 2. It also fails if the first answer about the
    // material were kept between conversions.
    EXPECT_EQ(c.scene.handed.size(), index == 888 ? 2u : 1u);
  }
}

// A negative x scale turns the triangle's winding over. The primitive handed first then carries
// the default material, and both primitives are marked reversed.
TEST(ModelWalk, MirroringSwapsMaterialsAndReversesNormals) {
  const char *face = R"({"outer": [[0,0,0],[1,0,0],[0,1,0]], "front": "Red"})";
  for (double sx : {1.0, -1.0}) {
    Converted c(instance_json(sx * 100, 100, 100, face));
    c.converter->pushModel();
    ASSERT_EQ(c.scene.handed.size(), 2u);
    FakePrim &p = FakeScene::of(c.scene.handed[0]), &q = FakeScene::of(c.scene.handed[1]);
    EXPECT_EQ(c.material(p), sx > 0 ? "Red" : "(default)");
    EXPECT_EQ(c.material(q), sx > 0 ? "(default)" : "Red");
    EXPECT_EQ(p.reversed, sx > 0 ? 0 : 1);
    EXPECT_EQ(q.reversed, sx > 0 ? 0 : 1);
    // The host normal (0, 0, 1) under the scale stays (0, 0, 1) and is reversed when mirrored.
    EXPECT_FLOAT_EQ(p.polygons[0][0].n[2], sx > 0 ? 1.0f : -1.0f);
    EXPECT_FLOAT_EQ(q.polygons[0][0].n[2], sx > 0 ? -1.0f : 1.0f);
    // The second vertex stays the image of (1, 0, 0) in both cases, so the first primitive keeps
    // the host's vertex order even when mirrored. With x at -100 that order winds the other way,
    // which agrees with the normal of -1 checked above.
    EXPECT_FLOAT_EQ(p.polygons[0][1].p[0], static_cast<float>(sx * 100));
  }
}

TEST(ModelWalk, AHiddenFirstLayerHidesItsElementsExceptInsideInstances) {
  // The three faces lie at z = 0, 1 and 5, so the height of a surviving primitive tells which one
  // it came from. The top face and the group name no layer and fall to the first, hidden one; the
  // instance is on L1, and its inner face is shown although it names no layer either.
  Converted c(R"({
    "layers": [{"name": "Layer0", "visible": false}, {"name": "L1"}],
    "definitions": [{"name": "C", "entities": {"faces": [{"outer": [[0,0,5],[1,0,5],[0,1,5]]}]}}],
    "entities": {
      "faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}],
      "groups": [{"entities": {"faces": [{"outer": [[0,0,1],[1,0,1],[0,1,1]]}]}}],
      "instances": [{"definition": "C", "layer": "L1"}]}})");
  c.converter->pushModel();
  EXPECT_EQ(c.converter->firstLayerId(), c.model->layers[0].id);
  ASSERT_EQ(c.scene.handed.size(), 1u);  // hidden at the top and in the group
  EXPECT_FLOAT_EQ(FakeScene::of(c.scene.handed[0]).polygons[0][0].p[2], 5);
}

TEST(ModelWalk, InvisibleAndShadowlessElements) {
  Converted c(R"({"entities": {"faces": [
      {"outer": [[0,0,0],[1,0,0],[0,1,0]], "visible": false},
      {"outer": [[0,0,0],[1,0,0],[0,1,0]], "castsShadows": false, "receivesShadows": false}]}})");
  // The invisible face gives no primitive at all, while the other is handed over with both shadow
  // flags off. Two faces are fewer than the step of 10, so no progress is reported.
  c.converter->pushModel();
  ASSERT_EQ(c.scene.handed.size(), 1u);
  EXPECT_FALSE(FakeScene::of(c.scene.handed[0]).cast);
  EXPECT_FALSE(FakeScene::of(c.scene.handed[0]).receive);
  EXPECT_EQ(c.scene.progress.size(), 0u);
}

TEST(FaceConversion, DegeneratePolygonsAndHoles) {
  struct Row {
    const char *outer;
    std::size_t prims;
  };
  // A face is judged by its whole outline. In the last row the first three points lie on one line
  // and have no normal of their own, yet the fourth point gives the face an area and it has to be
  // kept.
  const Row rows[] = {
      {"[[1,1,1],[1,1,1],[1,1,1]]", 0},  // three equal points: dropped
      {"[[0,0,0],[1,0,0],[0,1.0000001e-9,0]]", 1},  // the first float size at the tolerance: kept
      {"[[0,0,0],[1,0,0],[0,9e-10,0]]", 0},         // below it: dropped
      {"[[0,0,0],[1,0,0],[2,0,0],[2,1,0]]", 1},  // first three collinear
  };
  for (const Row &r : rows) {
    Converted c(std::string(R"({"entities": {"faces": [{"outer": )") + r.outer + "}]}}");
    c.converter->pushModel();
    EXPECT_EQ(c.scene.handed.size(), r.prims) << r.outer;
  }
  // A square with a square hole: the triangles cover the ring's area exactly.
  Converted c(R"({"entities": {"faces": [{"outer": [[0,0,0],[4,0,0],[4,4,0],[0,4,0]],
                                           "holes": [[[1,1,0],[1,3,0],[3,3,0],[3,1,0]]]}]}})");
  c.converter->pushModel();
  ASSERT_EQ(c.scene.handed.size(), 1u);
  double area = 0;
  for (const auto &poly : FakeScene::of(c.scene.handed[0]).polygons) {
    ASSERT_EQ(poly.size(), 3u);
    // Half the absolute cross product of two edges is a triangle's area, whichever way it winds.
    // The face lies in the plane z = 0, so x and y are enough. The expected sum is 16 for the
    // square less 4 for the hole.
    area += std::fabs((poly[1].p[0] - poly[0].p[0]) * (poly[2].p[1] - poly[0].p[1]) -
                      (poly[2].p[0] - poly[0].p[0]) * (poly[1].p[1] - poly[0].p[1])) / 2;
  }
  EXPECT_NEAR(area, 12, 1e-6);
}

// The host's objects are made and released on the converter's thread, and a value may
// be released on another: converters on several threads at once, each releasing what
// the one before made, give the primitives of a conversion on one thread.
TEST(FaceConversion, ConvertersOnSeveralThreadsGiveTheSamePrimitives) {
  const std::string json = R"({"materials": [{"name": "Red", "color": [200, 0, 0]}], "entities": {"faces": [
      {"outer": [[0,0,0],[4,0,0],[4,4,0],[0,4,0]], "holes": [[[1,1,0],[1,3,0],[3,3,0],[3,1,0]]], "front": "Red"},
      {"outer": [[0,0,1],[1,0,1],[0,1,2]]}, {"outer": [[5,0,0],[6,0,0],[6,1,0],[5,1,0]], "back": "Red"}]}})";
  using Polygons = std::vector<std::vector<std::array<float, 8>>>;
  // Each call builds its own document, scene and converter, so concurrent calls share nothing of
  // the test's but the constant JSON text. The result is plain float data that outlives the
  // conversion and can be compared exactly.
  auto convert = [&] {
    Converted c(json);
    c.converter->pushModel();
    std::vector<Polygons> out;
    for (ScenePrim p : c.scene.handed) {
      Polygons polys;
      for (const auto &poly : FakeScene::of(p).polygons) {
        polys.emplace_back();
        for (const auto &v : poly)
          polys.back().push_back({v.p[0], v.p[1], v.p[2], v.n[0], v.n[1], v.n[2], v.uv[0], v.uv[1]});
      }
      out.push_back(polys);
    }
    return out;
  };
  const std::vector<Polygons> want = convert();
  // The first face has Red on its front only and gives 2 primitives, the second has no material
  // and gives 1, the third has Red on its back only and gives 2.
  ASSERT_EQ(want.size(), 5u);
  // A point of a mesh made here goes with the last reference, given up on a worker.
  Converted held(json);
  CComPtr<ISkpEntityProvider> provider;
  ASSERT_GE(held.doc->GetEntityProvider(&provider), 0);
  CComPtr<ISkpFace> face;
  ASSERT_EQ(provider->GetFace(0, &face), 0);
  CComPtr<ISkpPolygonMesh> mesh;
  ASSERT_GE(face->GetMesh(7, nullptr, &mesh), 0);
  constexpr int kThreads = 4, kRounds = 8;
  // The references are all taken here on the main thread, one for each worker, so that every
  // worker has one made on another thread to give up.
  std::vector<CComPtr<ISkpPoint3d>> points(kThreads);
  for (CComPtr<ISkpPoint3d> &point : points) ASSERT_GE(mesh->GetPoint(1, 1, &point), 0);
  // Each worker writes to its own int. A vector of bool would pack the flags into shared bytes,
  // and the unguarded writes would then race.
  std::vector<int> same(kThreads, 0);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while the workers run; the rest is
  // captured by reference and stays alive until the joins below.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Release also clears the pointer, so the vector's destructor on the main thread does not
      // release it a second time.
      points[t].Release();
      for (int r = 0; r < kRounds; ++r) same[t] += convert() == want ? 1 : 0;
    });
  // The joins come before the counts are read; without them the main thread would read values
  // still being written. One more conversion afterwards shows that the threaded runs left no state
  // behind that alters a result.
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(same[t], kRounds) << t;
  EXPECT_EQ(convert(), want);
}

TEST(FaceConversion, ReverseOrderTakesVerticesOneThreeTwo) {
  Converted c(instance_json(100, 100, 100, kRedFront));
  c.converter->pushModel();
  ASSERT_EQ(c.scene.handed.size(), 2u);
  // The back primitive keeps the first vertex and swaps the other two, which turns the winding
  // over. Its normals are negated as well, so winding and normals stay in agreement.
  const auto &p = FakeScene::of(c.scene.handed[0]).polygons[0], &q = FakeScene::of(c.scene.handed[1]).polygons[0];
  EXPECT_EQ(q[0].p, p[0].p);
  EXPECT_EQ(q[1].p, p[2].p);
  EXPECT_EQ(q[2].p, p[1].p);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(q[0].n[k], -p[0].n[k]);
}

TEST(FaceConversion, TranslucentAndMirrorLikeMaterialsServeBothSides) {
  Converted c(R"({"materials": [{"name": "Glass", "color": [9, 9, 9], "alpha": 0.5}, {"name": "M", "color": [1, 2, 3]}],
    "definitions": [{"name": "C", "entities": {"faces": [{"outer": [[0,0,0],[100,0,0],[0,100,100]], "front": "Glass"}]}}],
    "entities": {"instances": [{"definition": "C", "material": "M"}]}})");
  // The instance's M would be inherited for the back and would normally call for a second
  // primitive. The half-transparent front takes both sides instead, so M does not appear.
  c.converter->pushModel();
  ASSERT_EQ(c.scene.handed.size(), 1u);
  EXPECT_EQ(c.material(FakeScene::of(c.scene.handed[0])), "Glass");
  // Mirror-like front, no back anywhere: the front on both sides, with its flags.
  Converted m(R"({"materials": [{"name": "Chrome", "color": [9, 9, 9]}],
    "entities": {"faces": [{"outer": [[0,0,0],[100,0,0],[0,100,100]], "front": "Chrome"}]}})");
  // The host materials have to exist before their fields can be changed, so they are written first
  // and then marked as mirror-like by hand.
  m.converter->WriteMaterials();
  HostMaterial *chrome = m.scene.findMaterial(m.model->materials[0].id);
  chrome->mirrorLike = true;
  chrome->shadowCatcher = true;
  chrome->primitiveFlags = 0x40;
  CComPtr<ISkpEntityProvider> top;
  m.doc->GetEntityProvider(&top);
  CComPtr<ISkpFace> face;
  top->GetFace(0, &face);
  // No walk is running here, so the test puts the face on the inheritance stack itself and takes
  // it off again after the call.
  m.converter->inheritance().PushElement(face);
  SceneEntity front = nullptr, back = nullptr;
  tMat2PrimFlags ff, bf;
  m.converter->GetFaceMaterials(face, &front, &back, &ff, &bf);
  EXPECT_EQ(front, chrome);
  EXPECT_EQ(back, chrome);
  // The flags have to follow the material: a back that borrows the front's material also gets its
  // primitive flags, here 0x40.
  EXPECT_TRUE(bf.set);
  EXPECT_EQ(bf.flags, 0x40u);
  m.converter->inheritance().PopElement();
}

TEST(Materials, ColoursSettingsAndNames) {
  Converted c(R"({"materials": [
    {"name": "Paint", "color": [0, 255, 1], "alpha": 0.25,
     "attributes": {"other": {"bumpiness": 7}, "corvane": {"finish": "Satin", "bumpiness": -40, "reflectance": 50, "version": 130}}},
    {"name": "Plain"}]})");
  // Settings are read from the corvane dictionary; the bumpiness of 7 in the other one must not
  // show up. The values are percentages and may be negative: -40 becomes -0.4 and 50 becomes 0.5.
  c.converter->pushModel();
  const HostMaterial *m = c.scene.findMaterial(c.model->materials[0].id);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "Paint");
  // A colour byte b becomes ((b - 0.5) / 255) to the power 2.2. Zero has to be handled apart,
  // since a negative base with a fractional exponent gives NaN.
  EXPECT_FLOAT_EQ(m->colour[0], 0);
  EXPECT_FLOAT_EQ(m->colour[1], static_cast<float>(std::pow(254.5 / 255, 2.2)));
  EXPECT_FLOAT_EQ(m->colour[2], static_cast<float>(std::pow(0.5 / 255, 2.2)));
  EXPECT_FLOAT_EQ(m->bumpiness, -0.4f);
  EXPECT_TRUE(m->hasBumpiness);
  EXPECT_FLOAT_EQ(m->reflectance, 0.5f);
  EXPECT_TRUE(m->hasFinish);
  EXPECT_EQ(m->finish, "Satin");
  EXPECT_TRUE(m->hasAlpha);
  EXPECT_DOUBLE_EQ(m->opacity, 0.25);
  const HostMaterial *plain = c.scene.findMaterial(c.model->materials[1].id);
  // A material with no settings gets a reflectance of 0.5 and no bumpiness mark. Its missing
  // colour is exactly 1, not the roughly 0.9957 that a byte of 255 gives through the formula.
  EXPECT_FALSE(plain->hasBumpiness);
  EXPECT_FLOAT_EQ(plain->reflectance, 0.5f);
  EXPECT_FLOAT_EQ(plain->colour[0], 1);
  EXPECT_NE(std::find(c.scene.printed.begin(), c.scene.printed.end(), " The name of the material is : Paint\n "),
            c.scene.printed.end());
}

// Writes a file that has only the opening bytes of a JPEG. The stream is a temporary that closes
// at the end of its statement, so the content is on disk before the path is returned.
std::string write_jpeg_stub(const std::string &dir, const char *name) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << "\xFF\xD8\xFF\xE0 not a real picture";
  return path;
}

TEST(Materials, TexturesPassThroughAPrivateFolderAndAreRemoved) {
  // mkdtemp writes the generated name into this buffer, so it has to be a modifiable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/kihost-tex-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  write_jpeg_stub(dir, "a.jpg");
  write_jpeg_stub(dir, "b.jpg");
  Converted c(R"({"materials": [{"name": "A", "texture": "a.jpg"}, {"name": "B", "texture": "b.jpg"}]})", dir);
  // The counter names the copies, so it is read before the conversion moves it on: the two
  // textures get the numbers first and first + 1.
  const int first = material_texture_counter();
  std::string folder;
  struct stat st {};
  // The folder and the copy exist only while the conversion runs, so the mode has to be checked
  // from inside the read. The hook also keeps the folder's name for the checks made afterwards.
  c.scene.onRead = [&](const std::string &path) {
    folder = path.substr(0, path.find_last_of('/'));
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  };
  c.converter->pushModel();
  // The hook overwrites folder on every read, and the steps below use that variable for another
  // folder.
  c.scene.onRead = nullptr;
  ASSERT_EQ(c.scene.read.size(), 2u);
  EXPECT_EQ(folder.rfind("/vemra-textures-"), folder.find_last_of('/'));
  EXPECT_EQ(c.scene.read[0], folder + "/.suptmp" + std::to_string(first) + ".jpg");
  EXPECT_EQ(c.scene.read[1], folder + "/.suptmp" + std::to_string(first + 1) + ".jpg");
  EXPECT_NE(access(c.scene.read[0].c_str(), F_OK), 0);  // removed after the read
  EXPECT_NE(access(folder.c_str(), F_OK), 0);  // and the folder with the conversion
  const HostMaterial *a = c.scene.findMaterial(c.model->materials[0].id);
  EXPECT_TRUE(a->textured);
  // The material keeps the path of the picture the model names, not that of the temporary copy,
  // which no longer exists.
  EXPECT_EQ(a->textureName, std::string(dir) + "/a.jpg");
  EXPECT_NE(a->texture, nullptr);
  // A name planted where the next texture goes is refused, never written through.
  const std::string victim = std::string(dir) + "/victim";
  std::ofstream(victim) << "keep";
  // Asking for the folder outside a conversion creates it, which lets the test put a link at the
  // name the counter will give next.
  folder = c.converter->textureFolder();
  const std::string next = folder + "/.suptmp" + std::to_string(material_texture_counter()) + ".jpg";
  ASSERT_EQ(symlink(victim.c_str(), next.c_str()), 0);
  c.scene.read.clear();
  c.converter->WriteMaterials();
  std::ifstream in(victim);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  // The link was made by the test, so the test takes it away; rmdir succeeds only on an empty
  // folder.
  unlink(next.c_str());
  rmdir(folder.c_str());
  // A folder made outside a conversion goes with the converter.
  folder = c.converter->textureFolder();
  ASSERT_EQ(access(folder.c_str(), F_OK), 0);
  c.converter.reset();
  EXPECT_NE(access(folder.c_str(), F_OK), 0);
}

// A texture bumps its material by half unless the material sets a bumpiness of its own;
// a material without a texture keeps none.
TEST(Materials, ATextureBumpsByHalfUnlessTheMaterialSetsItsOwn) {
  char dir[] = "/tmp/kihost-bump-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  write_jpeg_stub(dir, "t.jpg");
  Converted c(R"({"materials": [
    {"name": "Textured", "texture": "t.jpg"},
    {"name": "Set", "texture": "t.jpg", "attributes": {"corvane": {"bumpiness": -40}}},
    {"name": "Flat", "texture": "t.jpg", "attributes": {"corvane": {"bumpiness": 0}}},
    {"name": "Plain"}]})",
              dir);
  c.converter->pushModel();
  // The rows follow the order of the materials. The half from a texture does not set hasBumpiness,
  // while an explicit 0 does and keeps the value at 0, so zero must not be treated as missing.
  const struct {
    float bumpiness;
    bool has, textured;
  } expected[] = {{0.5f, false, true}, {-0.4f, true, true}, {0, true, true}, {0, false, false}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const HostMaterial *m = c.scene.findMaterial(c.model->materials[i].id);
    ASSERT_NE(m, nullptr) << i;
    EXPECT_FLOAT_EQ(m->bumpiness, expected[i].bumpiness) << m->name;
    EXPECT_EQ(m->hasBumpiness, expected[i].has) << m->name;
    EXPECT_EQ(m->textured, expected[i].textured) << m->name;
  }
  unlink((std::string(dir) + "/t.jpg").c_str());
  rmdir(dir);
}

// Ten instances a level, eight levels deep (10^8 instances): the texture walk takes
// each definition once, not each instance.
TEST(Materials, TexturesOfEachDefinitionAreRegisteredOnce) {
  char dir[] = "/tmp/kihost-deep-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  write_jpeg_stub(dir, "t.jpg");
  std::string json = R"({"materials": [{"name": "T", "texture": "t.jpg"}], "definitions": [)";
  for (int level = 0; level < 9; ++level) {
    json += std::string(level ? "," : "") + R"({"name": "L)" + std::to_string(level) + R"(", "entities": {)";
    // The last level ends the chain with the one face; every level before it holds ten instances
    // of the next. From the single L0 at the top that makes 10^8 faces and 111111111 instances,
    // described by only nine definitions.
    if (level == 8) {
      json += R"("faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}})";
      continue;
    }
    json += R"("instances": [)";
    for (int i = 0; i < 10; ++i)
      json += std::string(i ? "," : "") + R"({"definition": "L)" + std::to_string(level + 1) + R"(", "material": "T"})";
    json += "]}}";
  }
  json += R"(], "entities": {"instances": [{"definition": "L0", "material": "T"}]}})";
  Converted c(json, dir);
  EXPECT_EQ(host::count_faces(*c.model), 100000000);
  CComPtr<ISkpEntityProvider> top;
  ASSERT_GE(c.doc->GetEntityProvider(&top), 0);
  // This runs before the clock starts, so the limit of one second applies to the walk alone. A
  // walk that entered every instance would have over a hundred million to visit.
  c.converter->WriteTextureFiles();
  const auto start = std::chrono::steady_clock::now();
  c.converter->LoadTexturesFromEntities(top);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

TEST(Materials, ImagesBecomeTexturedQuadrilaterals) {
  char dir[] = "/tmp/kihost-img-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  write_jpeg_stub(dir, "p.jpg");
  Converted c(R"({"entities": {"images": [{"file": "p.jpg", "width": 4, "height": 3}]}})", dir);
  // One counter serves two names with different offsets: the temporary file uses first, the
  // material uses first + 1.
  const int first = image_texture_counter();
  c.converter->pushModel();
  ASSERT_EQ(c.scene.handed.size(), 1u);
  const FakePrim &p = FakeScene::of(c.scene.handed[0]);
  ASSERT_EQ(p.polygons.size(), 1u);
  // The corners run clockwise seen from above, starting at the top left, which agrees with the
  // normal of -1 in z. The quadrilateral is raised by 0.001 above the image's own plane.
  const float corners[4][3] = {{0, 3, 0.001f}, {4, 3, 0.001f}, {4, 0, 0.001f}, {0, 0, 0.001f}};
  for (int k = 0; k < 4; ++k) {
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(p.polygons[0][k].p[a], corners[k][a]);
    EXPECT_FLOAT_EQ(p.polygons[0][k].n[2], -1);
  }
  EXPECT_EQ(c.material(p), "image_texture_#" + std::to_string(first + 1));
  const std::string &read = c.scene.read[0];
  EXPECT_EQ(read.substr(read.find_last_of('/')), "/sketchuptmpi" + std::to_string(first) + ".jpg");
  EXPECT_EQ(read.find("/vemra-textures-"), read.rfind('/', read.find_last_of('/') - 1));
  EXPECT_EQ(p.sides, 1);
  // An image whose picture cannot be read gives no primitive.
  Converted d(R"({"entities": {"images": [{"file": "p.jpg"}]}})", dir);
  d.scene.readable = false;
  d.converter->pushModel();
  EXPECT_TRUE(d.scene.handed.empty());
}

// Both arguments are pasted into the JSON as raw text. The transform therefore has to bring its
// own leading comma and key, and the empty default leaves the instance untransformed.
std::string lamp_json(const char *attributes, const char *transform = "") {
  return std::string(R"({"definitions": [{"name": "Lamp", "entities": {"faces": [{"outer": [[0,0,0],[0.2,0,0],[0,0.2,0.2]]}]}}],
    "entities": {"instances": [{"definition": "Lamp", "attributes": {"corvane": )") + attributes + "}" + transform + "}]}}";
}

TEST(Lights, ComponentsWithALightBecomeLightsAndLamps) {
  {
    // The light type decides, not the presence of settings: "None" with a dimmer still gives no
    // light, and the faces go on casting shadows.
    Converted c(lamp_json(R"({"light": "None", "lightdimmer": 50})"));
    c.converter->pushModel();
    EXPECT_TRUE(c.scene.lights.empty());
    EXPECT_TRUE(FakeScene::of(c.scene.handed[0]).cast);
  }
  Converted c(lamp_json(R"({"light": "Spot Light", "lightdimmer": 50, "lightcolr": 255, "lightcolg": 0, "lightcolb": 128,
                            "lightconeangle": 30})",
                        R"(, "transform": [0,0,1,0, 0,1,0,0, -1,0,0,0, 5,6,7,1])"));
  // The name set here comes back below as the name of the lamp's material, which ties the faces to
  // their light.
  c.scene.lightEntity = {true, "Spot Light #1", 122};
  c.converter->pushModel();
  ASSERT_EQ(c.scene.lights.size(), 1u);
  const HostLight &l = c.scene.lights[0];
  EXPECT_EQ(l.templateName, "Spot Light");
  EXPECT_FLOAT_EQ(l.dimmer, 0.5f);
  EXPECT_FLOAT_EQ(l.intensity, 1200);  // missing: the default
  // Its colour decoded from the display bytes to light, as every host colour is.
  const auto linear = [](double b) { return static_cast<float>(std::pow((b - 0.5) / 255, 2.2)); };
  EXPECT_FLOAT_EQ(l.colour[0], linear(255));
  EXPECT_FLOAT_EQ(l.colour[1], 0);
  EXPECT_FLOAT_EQ(l.colour[2], linear(128));
  EXPECT_FLOAT_EQ(l.location[0], 5);
  // The third row of the transform sends local +Z to (-1, 0, 0), and the target lies one unit
  // along it from the location: (5, 6, 7) becomes (4, 6, 7).
  EXPECT_FLOAT_EQ(l.target[0], 4);  // local +Z along world -X
  EXPECT_FLOAT_EQ(l.target[1], 6);
  EXPECT_EQ(l.componentId, c.model->entities.instances[0].id);
  const FakePrim &lamp = FakeScene::of(c.scene.handed[0]);
  EXPECT_FALSE(lamp.cast);
  const auto *m = static_cast<const HostMaterial *>(lamp.entities.at(3));
  EXPECT_EQ(m->name, "Spot Light #1");
  EXPECT_TRUE(m->glow);
  // The light and the glow treat a zero channel differently: green is 0 in the light's own colour
  // but is raised to 1 / 255 in the material.
  EXPECT_FLOAT_EQ(m->colour[1], 0.003921569f);  // a dark channel of the glow: 1 / 255
  EXPECT_FLOAT_EQ(m->colour[2], linear(128));
  EXPECT_FLOAT_EQ(m->emitterConeAngle, 30);
}

// Numbers a model file writes with a fraction: the intensity as it is (a whole number
// read from a real before gave no light at all), the dimmer and the cone to the nearest
// whole number as the dialog keeps them.
TEST(Lights, IntensitiesAndSettingsWithAFractionAreRead) {
  Converted c(lamp_json(R"({"light": "Spot Light", "lightintensity": 600.5, "lightdimmer": 49.6, "lightconeangle": 30.0,
                            "lightcolr": 127.6})"));
  c.scene.lightEntity = {true, "Spot Light #1", 122};
  c.converter->pushModel();
  ASSERT_EQ(c.scene.lights.size(), 1u);
  const HostLight &l = c.scene.lights[0];
  // The intensity keeps its half, while the dimmer goes from 49.6 to 50 and then to 0.5. The red
  // of 127.6 is rounded to 128 before decoding, hence the 127.5 in the expected value.
  EXPECT_FLOAT_EQ(l.intensity, 600.5f);
  EXPECT_FLOAT_EQ(l.dimmer, 0.5f);
  EXPECT_FLOAT_EQ(l.coneAngle, 30);
  EXPECT_FLOAT_EQ(l.colour[0], static_cast<float>(std::pow(127.5 / 255, 2.2)));
}

TEST(Lights, NestedLightsForTheDialog) {
  Converted c(R"({"definitions": [
      {"name": "Bulb", "entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}},
      {"name": "Fixture", "entities": {"instances": [
        {"definition": "Bulb", "attributes": {"corvane": {"light": "Point Light", "lightintensity": 300}}},
        {"definition": "Bulb", "attributes": {"corvane": {"light": "Spot Light", "lightintensity": 900}}}]}}],
    "entities": {"instances": [{"definition": "Fixture"}]}})");
  CComPtr<ISkpEntityProvider> top;
  c.doc->GetEntityProvider(&top);
  CComPtr<ISkpComponentInstance> fixture;
  top->GetComponentInstance(0, &fixture);
  float dimmer = 0, cone = 0, colour[3];
  char type[64] = "";
  int intensity = 0, version = 0, found = 0, count = 0, ids[2] = {0, 0};
  signed char nested = 0;
  c.converter->GetLightAttributeInfo(fixture, &dimmer, &cone, type, sizeof type, &intensity, colour, &version, &found,
                                     &count, ids, &nested);
  // The fixture has no light of its own, so the answer comes from inside its definition and is
  // marked as nested. Both lights are listed in model order, and the settings returned are those
  // of the first.
  EXPECT_EQ(found, 2);
  EXPECT_EQ(nested, 1);
  EXPECT_STREQ(type, "Point Light");
  EXPECT_EQ(intensity, 300);
  const auto &inner = c.model->definitions[1].entities.instances;
  EXPECT_EQ(ids[0], inner[0].id);
  EXPECT_EQ(ids[1], inner[1].id);
}

// The light attributes dialog reads the one selected component instance: its lights
// and those inside it, or else its own id.
TEST(Lights, TheSelectionsLightForTheDialog) {
  Converted c(R"({"definitions": [
      {"name": "Bulb", "entities": {"faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}},
      {"name": "Fixture", "entities": {"instances": [
        {"definition": "Bulb", "attributes": {"corvane": {"light": "Point Light", "lightintensity": 300}}},
        {"definition": "Bulb", "attributes": {"corvane": {"light": "Spot Light", "lightintensity": 900}}}]}}],
    "entities": {"instances": [{"definition": "Fixture"}, {"definition": "Bulb"}],
                 "faces": [{"outer": [[0,0,0],[1,0,0],[0,1,0]]}]}})");
  const auto &top = c.model->entities;
  const auto &inner = c.model->definitions[1].entities.instances;
  struct Answer {
    // The -5 values mark fields nobody has written, since 0 is a valid state and could not be told
    // from an untouched one.
    int state = -5, count = -5, ids[2] = {-5, -5}, intensity = 0;
  };
  auto read = [&](std::vector<long> selection) {
    c.model->selection = std::move(selection);
    Answer a;
    float dimmer = 0, cone = 0, colour[3];
    char type[64] = "";
    int version = 0;
    signed char nested = 0;
    c.converter->GetLightComponentInfo(&dimmer, &cone, type, sizeof type, &a.intensity, colour, &version, &a.state,
                                       &a.count, a.ids, &nested);
    return a;
  };
  const Answer fixture = read({top.instances[0].id});
  EXPECT_EQ(fixture.state, 2);
  EXPECT_EQ(fixture.count, 2);
  EXPECT_EQ(fixture.ids[0], inner[0].id);
  EXPECT_EQ(fixture.ids[1], inner[1].id);
  EXPECT_EQ(fixture.intensity, 300);

  // An instance without a light still fills in one id, its own, with state 0. A caller must
  // therefore use the state, not the count, to tell whether a light was found.
  const Answer plain = read({top.instances[1].id});  // no light: its own id
  EXPECT_EQ(plain.state, 0);
  EXPECT_EQ(plain.count, 1);
  EXPECT_EQ(plain.ids[0], top.instances[1].id);

  for (const std::vector<long> &none : {std::vector<long>{}, {top.instances[0].id, top.instances[1].id},
                                         {top.faces[0].id}}) {
    const Answer a = read(none);  // not exactly one component instance: nothing written
    EXPECT_EQ(a.state, -5);
    EXPECT_EQ(a.count, -5);
  }
}

TEST(View, ProjectionImagePlaneAndUp) {
  double P[16];
  ASSERT_TRUE(setProjectionMatrix(P, 35, 0.75f, 1, 100));
  EXPECT_NEAR(P[0], 2.3787, 1e-4);
  EXPECT_NEAR(P[5], 3.1716, 1e-4);
  // A far plane only 0.5 percent beyond the near one is refused, as is a zero field of view.
  EXPECT_FALSE(setProjectionMatrix(P, 35, 1, 1, 1.005f));
  EXPECT_FALSE(setProjectionMatrix(P, 0, 1, 1, 100));
  double M[16];
  // Looking straight down makes the up vector parallel to the view direction, so it gives no
  // upright direction on the image and the world Y axis takes its place. With eye and target equal
  // there is no direction at all, and the call fails.
  const float eye[3] = {0, 0, 10}, down[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  ASSERT_TRUE(setViewMatrix(M, eye, down, up));
  EXPECT_FLOAT_EQ(static_cast<float>(M[5]), 1);  // row 1 (up) is the world Y axis
  EXPECT_FALSE(setViewMatrix(M, eye, eye, up));

  Converted plain(R"({"camera": {"eye": [0,-10,0], "target": [0,0,0], "up": [0,0,1], "fov": 35}})");
  plain.converter->createView(640, 480);
  ASSERT_EQ(plain.scene.views.size(), 1u);
  // Without an image plane the camera is passed as a projection kind and a number, here the field
  // of view. The matrix form is used once an offset or scale is present.
  EXPECT_FALSE(plain.scene.views[0].opengl);
  EXPECT_EQ(plain.scene.views[0].projection, 2);
  EXPECT_DOUBLE_EQ(plain.scene.views[0].dimension, 35);

  Converted shifted(R"({"camera": {"eye": [0,-10,0], "target": [0,0,0], "up": [0,0,1], "fov": 35,
                       "width": 4, "height": 3, "imagePlane": {"offset": [0.5, 0], "scale": 2}}})");
  shifted.converter->createView(-1, 480);  // the camera's own aspect, 3 / 4
  ASSERT_TRUE(shifted.scene.views[0].opengl);
  // The image plane's scale of 2 halves both diagonal terms of the plain 35 degree projection.
  EXPECT_NEAR(shifted.scene.views[0].P[0], 2.3787 / 2, 1e-4);
  EXPECT_NEAR(shifted.scene.views[0].P[5], 3.1716 / 2, 1e-4);
  EXPECT_NEAR(shifted.scene.views[0].P[8], 0.25, 1e-6);

  Converted parallel(R"({"camera": {"parallel": true, "height": 12}, "view": [320, 200]})");
  parallel.converter->createView(1, 1);
  EXPECT_EQ(parallel.scene.views[0].projection, 1);
  // For a parallel camera the number is the height of the view, not an angle. The size of 320 by
  // 200 comes from the document and not from the arguments.
  EXPECT_DOUBLE_EQ(parallel.scene.views[0].dimension, 12);
  EXPECT_EQ(parallel.converter->viewWidth(), 320);
  EXPECT_EQ(parallel.converter->viewHeight(), 200);
}

TEST(Options, ColoursFlagsAndTheSetsRead) {
  Converted c(R"({"options": {
    "RenderingOptions": {"BackgroundColor": 16744448, "SkyColor": 0, "DrawGround": -1, "DrawHorizon": 1, "LengthUnit": 4,
                         "GroundTransparency": -7},
    "UnitsOptions": {"FogColor": 255},
    "PageOptions": {"GroundColor": 255}}})");
  // Colours are packed with red in the lowest byte: 16744448 is 0xFF8000, so red is 0, green 128
  // and blue 255. They are divided by 255 without the 2.2 curve used for materials, so green is
  // 0.50196.
  c.converter->doWalk();
  const HostRenderOptions &o = c.scene.options;
  EXPECT_FLOAT_EQ(o.backgroundColour[0], 0);
  EXPECT_NEAR(o.backgroundColour[1], 0.50196, 1e-5);
  EXPECT_FLOAT_EQ(o.backgroundColour[2], 1);
  // The horizon colour on the ground side is lifted from the background as 0.3 + 0.7 × c: 0 gives
  // 0.3, and 0.50196 gives 0.65137.
  EXPECT_NEAR(o.horizonGround[0], 0.3, 1e-6);
  EXPECT_NEAR(o.horizonGround[1], 0.65137, 1e-5);
  EXPECT_NEAR(o.horizonSky[0], 0.666, 1e-6);
  // A flag of -1 does not count as on and becomes 0, whereas the transparency of -7 is passed
  // through unchanged.
  EXPECT_EQ(o.drawGround, 0);
  EXPECT_EQ(o.drawHorizon, 1);
  EXPECT_EQ(o.controlUnits, 4);
  EXPECT_EQ(o.groundTransparency, -7);
  EXPECT_FLOAT_EQ(o.fogColour[0], 1);
  EXPECT_FLOAT_EQ(o.groundColour[0], 0);  // another set: not read
}

TEST(ModelWalk, AHostRefusalEndsTheConversionWithCleanStacks) {
  // The document lives on the stack and is declared first, so it is destroyed last and outlives
  // the converter that holds a pointer to it.
  RefusingDoc doc;
  FakeScene scene;
  skToApp converter(&scene);
  converter.setCurrentDoc(CComPtr<ISkpDocument>(&doc));
  std::string error;
  converter.inheritance().PushTransform(CTransform());  // left over from before
  EXPECT_FALSE(converter.pushModelChecked(&error));
  // This is E_FAIL, 0x80004005, printed as a signed 32-bit number.
  EXPECT_NE(error.find("code -2147467259"), std::string::npos) << error;
  // The stack is emptied even of the transform pushed before the call, so a failed conversion
  // leaves nothing for the next one to inherit.
  EXPECT_EQ(converter.inheritance().depth(), 0u);
}

}  // namespace
