// A cube in perspective, lit by N . L of a fixed direction, rendered by each of the
// three methods and compared with a reference ray cast in the test: which pixels the
// cube covers, and the flat colour of the face each covered pixel shows.

#include <cmath>
#include <optional>

#include "kipoly.h"
#include "render_test.h"

namespace {

using namespace rendertest;

constexpr KtNat32 kSize = 16;
constexpr double kEyeZ = 10.0;
const double kLo[3] = {0.5, 11.0, -9.0}, kHi[3] = {4.5, 15.0, -0.5};

// The face (axis * 2 + side) the ray from the eye through image position (x, y) hits
// first, or none.
std::optional<int> face_hit(double x, double y) {
  const double eye[3] = {kSize / 2.0, kSize / 2.0, kEyeZ};
  const double d[3] = {x - eye[0], (kSize - y) - eye[1], -kEyeZ};  // through the plane z = 0
  double t_in = -1e30, t_out = 1e30;
  int face = -1;
  for (int a = 0; a < 3; ++a) {
    double t0 = (kLo[a] - eye[a]) / d[a], t1 = (kHi[a] - eye[a]) / d[a];
    int f0 = 2 * a, f1 = 2 * a + 1;
    if (t0 > t1) {
      std::swap(t0, t1);
      std::swap(f0, f1);
    }
    if (t0 > t_in) {
      t_in = t0;
      face = f0;
    }
    t_out = std::min(t_out, t1);
  }
  if (t_in > t_out || t_in < 0) return std::nullopt;
  return face;
}

class CubeTest : public RenderTest {};

TEST_F(CubeTest, EachMethodShowsTheFacesTheReferenceSees) {
  set_view(kSize, kSize, true);
  const float l = std::sqrt(0.3f * 0.3f + 0.5f * 0.5f + 0.81f * 0.81f);
  g_light = KtVector{0.3f / l, -0.5f / l, 0.81f / l};
  KtMaterial *m = material("nl");
  // Six quads, each with its face normal at every corner, counter-clockwise seen from outside.
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const double w = side ? kHi[axis] : kLo[axis];
      double corners[4][2] = {{kLo[u], kLo[v]}, {kHi[u], kLo[v]}, {kHi[u], kHi[v]}, {kLo[u], kHi[v]}};
      if (!side) std::swap(corners[1], corners[3]);
      std::vector<float> world, normals;
      for (auto &c : corners) {
        float p[3];
        p[axis] = static_cast<float>(w);
        p[u] = static_cast<float>(c[0]);
        p[v] = static_cast<float>(c[1]);
        world.insert(world.end(), {p[0], p[1], p[2]});
        float n[3] = {0, 0, 0};
        n[axis] = side ? 1.0f : -1.0f;
        normals.insert(normals.end(), {n[0], n[1], n[2]});
      }
      const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
      const _data values[2] = {ki::data_ptr(world.data()), ki::data_ptr(normals.data())};
      KtPrim *p = KiPrimitiveCreatePolygon(4, 2, codes, values);
      ASSERT_NE(p, nullptr);
      KiPrimitiveSetMaterial(p, m);
      prims.push_back(p);
    }
  }
  scene();
  auto face_byte = [&](int face) {
    float n[3] = {0, 0, 0};
    n[face / 2] = face % 2 ? 1.0f : -1.0f;
    return byte_of(std::max(0.0f, n[0] * g_light.x + n[1] * g_light.y + n[2] * g_light.z));
  };
  for (KtNat32 process : {KI_PROCESS_RENDER_FLAT, KI_PROCESS_RENDER_GOURAUD, KI_PROCESS_RENDER_PHONG}) {
    SCOPED_TRACE(testing::Message() << std::hex << process);
    driver() = Driver{};
    ASSERT_EQ(KiExecute(process), 0u);
    ASSERT_EQ(driver().rows.size(), kSize);
    int compared = 0, faces_seen = 0;
    std::array<bool, 6> seen{};
    for (KtNat32 y = 0; y < kSize; ++y) {
      for (KtNat32 x = 0; x < kSize; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        const auto centre = face_hit(cx, cy);
        // Pixels whose neighbourhood sees more than one face (or the edge of the cube)
        // are left out: the reference and the engine round them differently.
        bool clear = true;
        for (double dx : {-0.06, 0.06})
          for (double dy : {-0.06, 0.06}) clear &= face_hit(cx + dx, cy + dy) == centre;
        if (!clear) continue;
        ++compared;
        const int got = driver().rows[y][3 * x];
        if (!centre) {
          EXPECT_EQ(got, 0) << x << " " << y << " lies outside the cube";
          continue;
        }
        seen[static_cast<size_t>(*centre)] = true;
        EXPECT_NEAR(got, face_byte(*centre), 1) << x << " " << y << " face " << *centre;
      }
    }
    for (bool b : seen) faces_seen += b;
    EXPECT_EQ(faces_seen, 3) << "the view sees the front, a side and the bottom";
    EXPECT_GT(compared, 200);
  }
}

}  // namespace
