// The corners the conversion makes ahead of its walk, on several threads, from the
// stand-in's plain face data: the walk hands the engine the same primitives as when it
// reads every face from the host's objects, whatever the threads and their failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "fake_scene.hpp"
#include "ki_fault.hpp"

namespace {

// A host object's reference count; the object goes with its last release.
template <typename... I> struct Held : I... {
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override {
    const std::uint32_t r = --refs;
    if (r == 0) delete this;
    return r;
  }
  std::atomic<std::uint32_t> refs{0};
};

// An entity provider, with its groups, that gives its faces only as host objects: the
// conversion of it reads every corner from the face's mesh.
struct ObjectsOnly : Held<ISkpEntityProvider> {
  explicit ObjectsOnly(ISkpEntityProvider *p) : real(p) {}
  HRESULT GetFaceCount(long *n) override { return real->GetFaceCount(n); }
  HRESULT GetFace(long i, ISkpFace **f) override { return real->GetFace(i, f); }
  HRESULT GetComponentInstanceCount(long *n) override { return real->GetComponentInstanceCount(n); }
  HRESULT GetComponentInstance(long i, ISkpComponentInstance **c) override { return real->GetComponentInstance(i, c); }
  HRESULT GetGroupCount(long *n) override { return real->GetGroupCount(n); }
  HRESULT GetGroup(long i, ISkpGroup **g) override;
  HRESULT GetImageCount(long *n) override { return real->GetImageCount(n); }
  HRESULT GetImage(long i, ISkpImage **m) override { return real->GetImage(i, m); }
  HRESULT GetStatistics(ISkpStatistics **s) override { return real->GetStatistics(s); }
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    if (iid == SkpIID::PlainFaces) {
      *out = nullptr;
      return kSkpNoInterface;
    }
    return real->QueryInterface(iid, out);
  }
  CComPtr<ISkpEntityProvider> real;
};

struct ObjectsOnlyGroup : Held<ISkpGroup> {
  explicit ObjectsOnlyGroup(ISkpGroup *g) : real(g) {}
  HRESULT GetTransform(ISkpTransform **t) override { return real->GetTransform(t); }
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    if (iid != SkpIID::EntityProvider) return real->QueryInterface(iid, out);
    CComPtr<ISkpEntityProvider> p;
    const HRESULT r = real.QueryInterface(SkpIID::EntityProvider, &p);
    if (r < 0 || !p) return r;
    ISkpEntityProvider *wrapped = new ObjectsOnly(p);
    wrapped->AddRef();
    *out = wrapped;
    return 0;
  }
  CComPtr<ISkpGroup> real;
};

HRESULT ObjectsOnly::GetGroup(long i, ISkpGroup **g) {
  CComPtr<ISkpGroup> group;
  const HRESULT r = real->GetGroup(i, &group);
  if (r < 0 || !group) return r;
  *g = new ObjectsOnlyGroup(group);
  (*g)->AddRef();
  return 0;
}

// Faces of every kind the walk treats apart, more than a few blocks of them: triangles
// and quadrilaterals, holes, slivers the area test drops (in one order or both), one
// material, two, or none, hidden faces; at the top, under a mirroring scale and under
// a turn inside it.
std::string faces_json(int n, unsigned seed) {
  std::string out;
  char text[512];
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const double x = (seed >> 8) % 1000 / 10.0, y = i * 0.37, z = (seed >> 4) % 17 * 0.25;
    const char *materials[] = {R"("front": "Red")", R"("front": "Red", "back": "Blue")", R"("back": "Blue")", "",
                               R"("front": "Blue", "back": "Blue")"};
    const char *material = materials[(seed >> 12) % 5];
    switch ((seed >> 16) % 6) {
      case 0:  // a sliver: below the area tolerance
        std::snprintf(text, sizeof text, R"({"outer": [[%g,%g,%g],[%g,%g,%g],[%g,%g,%g]], %s})", x, y, z, x + 1, y, z,
                      x, y + 1e-10, z, material);
        break;
      case 1:  // a quadrilateral with a hole
        std::snprintf(text, sizeof text,
                      R"({"outer": [[%g,%g,%g],[%g,%g,%g],[%g,%g,%g],[%g,%g,%g]], "holes": [[[%g,%g,%g],[%g,%g,%g],[%g,%g,%g],[%g,%g,%g]]], %s})",
                      x, y, z, x + 4, y, z, x + 4, y + 4, z, x, y + 4, z, x + 1, y + 1, z, x + 1, y + 3, z, x + 3,
                      y + 3, z, x + 3, y + 1, z, material);
        break;
      case 2:  // hidden
        std::snprintf(text, sizeof text, R"({"outer": [[%g,%g,%g],[%g,%g,%g],[%g,%g,%g]], "visible": false, %s})", x, y,
                      z, x + 1, y, z, x, y + 1, z + 1, material);
        break;
      case 3:  // a quadrilateral out of its plane's axes
        std::snprintf(text, sizeof text, R"({"outer": [[%g,%g,%g],[%g,%g,%g],[%g,%g,%g],[%g,%g,%g]], %s})", x, y, z,
                      x + 1, y + 0.5, z + 0.25, x + 1, y + 1.5, z + 1.25, x, y + 1, z + 1, material);
        break;
      default:
        std::snprintf(text, sizeof text, R"({"outer": [[%g,%g,%g],[%g,%g,%g],[%g,%g,%g]], %s})", x, y, z, x + 0.7,
                      y + 0.1, z + 0.3, x + 0.2, y + 0.9, z - 0.4, material);
    }
    std::string face = text;
    if (face.size() > 3 && face.compare(face.size() - 3, 3, ", }") == 0) face.replace(face.size() - 3, 3, "}");
    out += (i ? "," : "") + face;
  }
  return out;
}

std::string model_json() {
  return R"({"materials": [{"name": "Red", "color": [200, 0, 0]}, {"name": "Blue", "color": [0, 0, 200]}],
    "entities": {"faces": [)" + faces_json(5300, 1) + R"(], "groups": [
      {"transform": [-2,0,0,0, 0,1.5,0,0, 0,0,0.5,0, 10,20,30,1], "entities": {"faces": [)" + faces_json(2100, 2) +
         R"(], "groups": [{"transform": [0,1,0,0, -1,0,0,0, 0,0,1,0, 0,0,5,1], "entities": {"faces": [)" +
         faces_json(1200, 3) + R"(]}}]}}]}})";
}

// What the engine is handed: every primitive with its polygons' corners, materials,
// shadows, sides, flags and reversals, in order.
using Handed = std::vector<std::string>;
Handed handed(const std::vector<ScenePrim> &list) {
  Handed out;
  for (ScenePrim p : list) {
    const FakePrim &f = FakeScene::of(p);
    std::string s;
    for (const auto &poly : f.polygons) {
      s += '|';
      for (const auto &v : poly) s.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    for (const auto &[cls, e] : f.entities) s += std::to_string(cls) + ":" + std::to_string(reinterpret_cast<std::uintptr_t>(e)) + ";";
    s += std::to_string(f.cast) + std::to_string(f.receive) + std::to_string(f.sides) + std::to_string(f.flags) +
         std::to_string(f.reversed);
    out.push_back(s);
  }
  return out;
}

struct Walks : Converted {
  Walks() : Converted(model_json()) {
    converter->pushModel();  // the conversion's materials and references, for the walks below
    EXPECT_GE(doc->GetEntityProvider(&provider), 0);
  }
  Handed walk(ISkpEntityProvider *from, int threads) {
    scene.threads = threads;
    std::vector<ScenePrim> list;
    converter->WalkGeometry(0, from, &list, false);
    return handed(list);
  }
  CComPtr<ISkpEntityProvider> provider;
};

TEST(FaceRecords, TheWalkHandsOverWhatItReadsInLine) {
  Walks w;
  CComPtr<ISkpEntityProvider> objects(new ObjectsOnly(w.provider));
  const Handed want = w.walk(objects, 1);
  ASSERT_GT(want.size(), 8000u);
  struct Case {
    const char *what;
    int threads;
    ki::fault::Site site;
    std::uint64_t nth;
    bool sticky;
  };
  const Case cases[] = {
      {"one thread", 1, ki::fault::Site::count, 0, false},
      {"two threads", 2, ki::fault::Site::count, 0, false},
      {"eight threads", 8, ki::fault::Site::count, 0, false},
      {"the machine's processors", 0, ki::fault::Site::count, 0, false},
      {"no helper starts", 8, ki::fault::Site::thread_create, 1, true},
      {"the third helper does not start", 8, ki::fault::Site::thread_create, 3, false},
      {"no block has room", 8, ki::fault::Site::allocate, 1, true},
      {"one block has no room", 2, ki::fault::Site::allocate, 2, false},
      {"one block has no room, one thread", 1, ki::fault::Site::allocate, 4, false},
  };
  for (const Case &c : cases) {
    if (c.site != ki::fault::Site::count) ki::fault::arm(c.site, c.nth, c.sticky);
    const Handed got = w.walk(w.provider, c.threads);
    const bool failed = c.site != ki::fault::Site::count && ki::fault::injected(c.site) > 0;
    if (c.site != ki::fault::Site::count) ki::fault::disarm(c.site);
    EXPECT_TRUE(c.site == ki::fault::Site::count || failed) << c.what << ": the failure was not reached";
    EXPECT_TRUE(got == want) << c.what;
  }
}

// A walk that ends early (a host refusal, a stop) ends its helpers with it, and the
// next conversion starts clean.
TEST(FaceRecords, AStoppedWalkEndsItsHelpers) {
  Walks w;
  const Handed want = w.walk(w.provider, 8);
  static int asked;
  asked = 0;
  skToApp::stopRequested = [] { return ++asked == 3; };
  EXPECT_ANY_THROW(w.walk(w.provider, 8));
  skToApp::stopRequested = nullptr;
  w.converter->inheritance().Clear();
  EXPECT_TRUE(w.walk(w.provider, 8) == want);
}

}  // namespace
