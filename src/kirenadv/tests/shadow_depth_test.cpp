// Shadow-map depth passes over a scattered scene: the six faces of a point light's
// cube and two orthographic views, each map's values held bit for bit against the
// values this renderer has always made for them.

#include <cmath>
#include <cstring>

#include "ar_internal.h"
#include "ar_test.h"
#include "ki_fault.hpp"
#include "kimultit.h"
#include "kipoly.h"

namespace {

using namespace artest;

// A small scene the views cut in every way: triangles and a mesh scattered round the
// eye, some behind it or through its near plane, some one-sided and facing away,
// some crossing the edges of several faces.
class ShadowDepthTest : public AdvancedTest {
 protected:
  void SetUp() override {
    AdvancedTest::SetUp();
    std::uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f;  // [0, 1)
    };
    const KtNat32 world = KI_VERT_PROPERTY_WORLD;
    for (int i = 0; i < 160; ++i) {
      const float cx = 12 * next() - 6, cy = 12 * next() - 6, cz = 12 * next() - 6;
      const float size = i % 9 == 0 ? 6.0f : 1.5f;
      float points[9];
      for (int k = 0; k < 3; ++k) {
        points[3 * k] = cx + size * (next() - 0.5f);
        points[3 * k + 1] = cy + size * (next() - 0.5f);
        points[3 * k + 2] = cz + size * (next() - 0.5f);
      }
      const _data values[1] = {ki::data_ptr(points)};
      KtPrim *p = KiPrimitiveCreatePolygon(3, 1, &world, values);
      ASSERT_NE(p, nullptr);
      KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
      KiPrimitiveSetSidedness(p, i % 3 != 0);
      prims.push_back(p);
    }
    // A strip of quads round the eye, through the corners of the side faces.
    std::vector<float> points;
    std::vector<KtNat32> indices, counts;
    for (int k = 0; k <= 8; ++k) {
      const double a = k * 0.785398163;
      for (float z : {-1.5f, 2.5f}) points.insert(points.end(), {float(4 * std::cos(a)), float(3 * std::sin(a)), z});
    }
    for (KtNat32 k = 0; k < 8; ++k) {
      indices.insert(indices.end(), {2 * k, 2 * k + 2, 2 * k + 3, 2 * k + 1});
      counts.push_back(4);
    }
    const _data values[1] = {ki::data_ptr(points.data())};
    KtPrim *mesh = KiPrimitiveCreateMesh(8, nullptr, counts.data(), indices.data(), 1, &world, values);
    ASSERT_NE(mesh, nullptr);
    KiPrimitiveSetTag(mesh, KiPrimitiveTagGenerate());
    KiPrimitiveSetSidedness(mesh, 1);
    prims.push_back(mesh);
    scene();
  }

  // The rows of one depth pass through the view from `eye` along `direction`.
  std::vector<std::vector<KtFloat>> map(const KtPoint &eye, const KtVector &direction, const KtVector &up,
                                        bool perspective) {
    const KtPoint to{eye.x + direction.x, eye.y + direction.y, eye.z + direction.z};
    EXPECT_EQ(KiViewSetPinhole(nullptr, &eye, &to, &up,
                               perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC,
                               perspective ? 90.0 : 14.0),
              0u);
    EXPECT_EQ(KiViewSetResolution(nullptr, kSide, kSide, 1.0), 0u);
    EXPECT_EQ(KiViewSetClipping(nullptr, perspective ? 0.5 : 0.0, 30.0), 0u);
    EXPECT_EQ(KiViewEvaluate(nullptr), 0u);
    capture_rows(1, kSide);
    EXPECT_EQ(KiExecute(KI_PROCESS_AR_SHADOW_MAP), 0u);
    return rows().rows;
  }

  static constexpr KtNat32 kSide = 48;
};

// FNV-1a over the bits of every value, row by row.
std::uint64_t digest(const std::vector<std::vector<KtFloat>> &rows) {
  std::uint64_t h = 14695981039346656037ull;
  for (const auto &row : rows)
    for (KtFloat f : row) {
      std::uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      for (int k = 0; k < 4; ++k) {
        h ^= (bits >> (8 * k)) & 0xFFu;
        h *= 1099511628211ull;
      }
    }
  return h;
}

TEST_F(ShadowDepthTest, EveryFaceAndViewKeepsItsDepthsBitForBit) {
  struct View {
    const char *name;
    KtPoint eye;
    KtVector direction, up;
    bool perspective;
    std::uint64_t digest;
  } views[] = {
      {"+x", {0.3f, -0.2f, 0.1f}, {1, 0, 0}, {0, 1, 0}, true, 0x258a59bd229ddf3full},
      {"-x", {0.3f, -0.2f, 0.1f}, {-1, 0, 0}, {0, 1, 0}, true, 0x33da9607061fa177ull},
      {"+y", {0.3f, -0.2f, 0.1f}, {0, 1, 0}, {0, 0, -1}, true, 0xfe9fb0afbd7af847ull},
      {"-y", {0.3f, -0.2f, 0.1f}, {0, -1, 0}, {0, 0, 1}, true, 0xd1c32e1b40d6636dull},
      {"+z", {0.3f, -0.2f, 0.1f}, {0, 0, 1}, {0, 1, 0}, true, 0xb14aa3d40180bf73ull},
      {"-z", {0.3f, -0.2f, 0.1f}, {0, 0, -1}, {0, 1, 0}, true, 0xf9821a694c15e503ull},
      {"sun", {9, 12, 7}, {-0.5f, -0.7f, -0.5f}, {0, 1, 0}, false, 0x4f50a4bf0d42fcd5ull},
      {"sun inside", {1, 2, 1}, {-0.3f, -0.9f, 0.2f}, {1, 0, 0}, false, 0x55ad3ef17c73abd0ull},
  };
  for (const View &v : views) {
    SCOPED_TRACE(v.name);
    const auto rows = map(v.eye, v.direction, v.up, v.perspective);
    ASSERT_EQ(rows.size(), kSide);
    size_t seen = 0;
    for (const auto &row : rows) {
      ASSERT_EQ(row.size(), kSide);
      for (KtFloat f : row) seen += f != KI_AR_SHADOW_EMPTY;
    }
    // Every view sees some of the scene and misses some of it.
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, size_t{kSide} * kSide);
    EXPECT_EQ(digest(rows), v.digest) << std::hex << digest(rows);
  }
}

// The same scene with the render's threads running: the maps do not depend on them.
class ShadowDepthThreadsTest : public ShadowDepthTest {
 protected:
  void SetUp() override {
    KiInstallModule(KiEntryMultiThread);
    ShadowDepthTest::SetUp();
  }

  struct Face {
    KtInt32 x0, x1, y0, y1;
    bool has_data;
    std::vector<std::uint32_t> bits;
    bool operator==(const Face &) const = default;
  };
  // The faces of the omni map from `at` on `threads` threads, geometry kept while the
  // map is made (as the light list's shadows keep it).
  std::vector<Face> omni(const KtPoint &at, KtInt32 threads, bool contract = false, KtStatus *status = nullptr) {
    _data n = ki::data_int32(threads);
    EXPECT_EQ(KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &n), 0u);
    _data keep = ki::data_bool(contract);
    EXPECT_EQ(KiControlSet(KI_CONTROL_CONTRACT_GEOMETRY, &keep), 0u);
    KtShadowMap *m = nullptr;
    const KtStatus made = KiLightOmniShadowMapCreate(kSide, &at, &m);
    if (status)
      *status = made;
    else
      EXPECT_EQ(made, 0u);
    std::vector<Face> faces;
    if (!m) return faces;
    EXPECT_EQ(m->valid, 1);
    for (const KtShadowFace &f : m->faces) {
      Face out{f.x0, f.x1, f.y0, f.y1, f.has_data != 0, {}};
      if (f.has_data) {
        out.bits.resize(static_cast<size_t>(f.x1 - f.x0 + 1) * static_cast<size_t>(f.y1 - f.y0 + 1));
        std::memcpy(out.bits.data(), f.data, out.bits.size() * sizeof(std::uint32_t));
      }
      faces.push_back(std::move(out));
    }
    EXPECT_EQ(KiLightShadowMapDestroy(m), 0u);
    return faces;
  }
};

TEST_F(ShadowDepthThreadsTest, AnOmniMapKeepsEveryFacesDepthsBitForBitOnAnyNumberOfThreads) {
  struct Light {
    const char *name;
    KtPoint at;
  } lights[] = {
      {"inside the scatter", {0.3f, -0.2f, 0.1f}},
      {"inside the strip, near a quad", {3.2f, 0.4f, 0.5f}},
      {"outside the scene", {9, 12, 7}},
  };
  for (const Light &l : lights) {
    SCOPED_TRACE(l.name);
    const std::vector<Face> one = omni(l.at, 1);
    ASSERT_EQ(one.size(), size_t{KI_SHADOW_MAP_FACES});
    size_t with_data = 0;
    for (const Face &f : one) with_data += f.has_data;
    EXPECT_GE(with_data, 2u) << "the light sees the scene through several faces";
    for (KtInt32 threads : {2, 4, 15}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(omni(l.at, threads) == one);
      EXPECT_TRUE(omni(l.at, threads) == one) << "a second map, after the first one's threads have ended";
    }
    EXPECT_TRUE(omni(l.at, 4, true) == one) << "geometry contracted as the passes end";
    {
      // No thread of the render's can be had: the render thread makes every face.
      const ki::fault::Scope no_threads(ki::fault::Site::thread_create, 1, true);
      EXPECT_TRUE(omni(l.at, 4) == one);
    }
    {
      // Records run out part of the way, on whichever thread: the map is made or fails
      // for want of memory (the engine may drop what it has no room for, as it does on
      // one thread), and nothing of it is left for the next map.
      for (std::uint64_t nth : {1u, 5u, 40u, 400u, 2000u}) {
        SCOPED_TRACE(nth);
        {
          const ki::fault::Scope no_records(ki::fault::Site::free_list, nth);
          KtStatus status = 0;
          const std::vector<Face> faces = omni(l.at, 4, false, &status);
          if (status != 0) {
            EXPECT_NE(status & KI_STATUS_NO_MEMORY, 0u);
            EXPECT_TRUE(faces.empty());
          }
        }
        EXPECT_TRUE(omni(l.at, 4) == one);
      }
    }
  }
}

// The map's origin, crop and bits, face by face.
std::vector<std::uint32_t> map_bits(const KtShadowMap *m) {
  std::vector<std::uint32_t> out;
  for (const KtShadowFace &f : m->faces)
    if (f.has_data) {
      out.insert(out.end(), {static_cast<std::uint32_t>(f.x0), static_cast<std::uint32_t>(f.x1),
                             static_cast<std::uint32_t>(f.y0), static_cast<std::uint32_t>(f.y1)});
      const size_t n = static_cast<size_t>(f.x1 - f.x0 + 1) * static_cast<size_t>(f.y1 - f.y0 + 1);
      const auto *b = reinterpret_cast<const std::uint32_t *>(f.data);
      out.insert(out.end(), b, b + n);
    }
  return out;
}

}  // namespace

namespace {

// The bits of an orthographic map over the scene (origin, crop and values), empty with
// its status when it fails.
std::vector<std::uint32_t> ortho_bits(KtStatus *status) {
  const KtPoint at{9, 12, 7};
  const float l = std::sqrt(81.0f + 144 + 49);
  const KtVector dir{-9 / l, -12 / l, -7 / l}, up{0, 0, 1};
  KtShadowMap *m = nullptr;
  *status = KiLightOrthoShadowMapCreate(48, &at, &dir, &up, 16.0f, &m);
  std::vector<std::uint32_t> out;
  if (!m) return out;
  out = map_bits(m);
  EXPECT_EQ(KiLightShadowMapDestroy(m), 0u);
  return out;
}

// On the render thread alone, records that run out at any point of a map's passes fail
// the map for want of memory or leave it whole: never a map that answers success
// without some of the scene.
TEST_F(ShadowDepthThreadsTest, AMapOnOneThreadWhoseRecordsRunOutFailsOrIsWhole) {
  const KtPoint light{0.3f, -0.2f, 0.1f};
  KtStatus status = 0;
  const std::vector<Face> omni_whole = omni(light, 1);
  const std::vector<std::uint32_t> ortho_whole = ortho_bits(&status);
  ASSERT_EQ(status, 0u);
  ASSERT_FALSE(ortho_whole.empty());
  size_t failed = 0, whole = 0;
  for (std::uint64_t nth = 1; nth < 2400; nth += 5) {
    SCOPED_TRACE(nth);
    for (int kind = 0; kind < 2; ++kind) {
      const ki::fault::Scope no_records(ki::fault::Site::free_list, nth);
      status = 0;
      const bool same = kind == 0 ? omni(light, 1, false, &status) == omni_whole : ortho_bits(&status) == ortho_whole;
      if (status != 0) {
        EXPECT_NE(status & KI_STATUS_NO_MEMORY, 0u);
        ++failed;
      } else {
        EXPECT_TRUE(same) << (kind == 0 ? "omni" : "ortho") << " map answered success without all of the scene";
        ++whole;
      }
    }
  }
  EXPECT_GT(failed, 0u);
  EXPECT_GT(whole, 0u);
}

}  // namespace
