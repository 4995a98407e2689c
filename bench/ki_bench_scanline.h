/*
 * ki_bench_scanline.h - what the renderer benchmarks share: a scene of small
 * triangles in image positions, the stand-in shaders that light it with N . L of a
 * fixed direction, the mesh and view the renderers draw it from, and the plain
 * edge-function rasteriser with a depth buffer that anchors them.
 */
#ifndef KI_BENCH_SCANLINE_H
#define KI_BENCH_SCANLINE_H

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ki_string.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"

namespace kibench::scan {

constexpr KtVector kLight{0.3f, 0.4f, 0.866f};

// The scene in image positions: x, y, depth per vertex, and the vertex normals.
struct Triangles {
  std::vector<float> image;    // 9 per triangle
  std::vector<float> normals;  // 9 per triangle
  std::vector<float> shade;    // N . L per vertex
};

// `count` triangles whose sides reach `least` to `least + size` pixels, inside
// `margin` of the image's right and bottom edges.
inline Triangles make_triangles(KtNat32 count, KtNat32 width, KtNat32 height, float size, float least,
                                float margin, unsigned seed) {
  Triangles r;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> x(0, width - margin), y(0, height - margin), d(0, size), z(2, 8),
      tilt(-0.5f, 0.5f);
  for (KtNat32 i = 0; i < count; ++i) {
    const float x0 = x(rng), y0 = y(rng), depth = z(rng);
    const float px[3] = {x0, x0 + d(rng) + least, x0 + d(rng)}, py[3] = {y0, y0 + d(rng), y0 + d(rng) + least};
    for (int k = 0; k < 3; ++k) {
      r.image.insert(r.image.end(), {px[k], py[k], depth});
      KtVector n{tilt(rng), tilt(rng), 1};
      const float l = 1.0f / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      n = KtVector{n.x * l, n.y * l, n.z * l};
      r.normals.insert(r.normals.end(), {n.x, n.y, n.z});
      r.shade.push_back(std::max(0.0f, n.x * kLight.x + n.y * kLight.y + n.z * kLight.z));
    }
  }
  return r;
}

/* ---- the system's side ------------------------------------------------------------------------- */

inline KtStatus plain(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 1, 1};
  return 0;
}
inline KtStatus n_dot_l(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtVector n = *g->N;
  const float d = std::max(0.0f, n.x * kLight.x + n.y * kLight.y + n.z * kLight.z);
  g->Co = KtColour{d, d, d};
  return 0;
}
inline KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }
inline KtStatus uniforms(void *) { return 0; }

inline void define(KtNat32 class_id, const char *name, KtFunc shade) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, class_id, KsStringNew(name), 0x07000000u);
  KiHistoryAddElement(names, r);
  KtStatus s = KiShaderPrototypeCreate(class_id, names, nullptr, nullptr, nullptr);
  _data u = ki::data_func(uniforms), f = ki::data_func(shade);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &f);
  KiShaderPrototypeCommit(s);
}

// The stand-in prototypes of the default material and "nl", and an orthographic
// view looking down on the image plane; call after the system's start.
inline void set_up_scene(KtNat32 width, KtNat32 height) {
  define(KI_SHADER_CLASS_COLOUR, "plain", ki::as_func(plain));
  define(KI_SHADER_CLASS_REFLECTANCE, "matte", ki::as_func(nothing));
  define(KI_SHADER_CLASS_REFLECTANCE, "nl", ki::as_func(n_dot_l));
  define(KI_SHADER_CLASS_TRANSPARENCY, "none", ki::as_func(nothing));
  define(KI_SHADER_CLASS_DISPLACEMENT, "none", ki::as_func(nothing));
  const KtPoint from{width / 2.0f, height / 2.0f, 20}, to{width / 2.0f, height / 2.0f, 0};
  const KtVector up{0, 1, 0};
  KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, height);
  KiViewSetResolution(nullptr, width, height, 1.0);
  KiViewSetClipping(nullptr, 1.0, 100.0);
}

// The triangles as one mesh shaded by "nl", made the current primitive list.
inline KtPrim *make_mesh(const Triangles &t, KtNat32 count, KtNat32 height) {
  std::vector<float> world(t.image.size());
  for (size_t i = 0; i < t.image.size(); i += 3) {
    world[i] = t.image[i];
    world[i + 1] = height - t.image[i + 1];
    world[i + 2] = -t.image[i + 2];
  }
  std::vector<KtNat32> loops(count, 3), indices(3 * static_cast<size_t>(count));
  for (KtNat32 i = 0; i < indices.size(); ++i) indices[i] = i;
  const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  const _data values[2] = {ki::data_ptr(world.data()), ki::data_ptr(t.normals.data())};
  KtPrim *mesh = KiPrimitiveCreateMesh(count, nullptr, loops.data(), indices.data(), 2, codes, values);
  KiPrimitiveSetSidedness(mesh, 1);
  KtMaterial *m = KiMaterialCreate();
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "nl");
  KiPrimitiveSetMaterial(mesh, m);
  KiMaterialDestroy(m);
  KiPrimitiveListSet(KiPrimitiveListCreate(1, &mesh));
  return mesh;
}

/* ---- the anchor -------------------------------------------------------------------------------- */

// One frame of the first `count` triangles with Gouraud grey levels, nearest depth
// wins; `depth` and `image` hold width x height pixels.
inline void draw_edge_function(const Triangles &t, KtNat32 count, int width, int height, std::vector<float> &depth,
                               std::vector<unsigned char> &image) {
  std::fill(depth.begin(), depth.end(), 1e30f);
  std::fill(image.begin(), image.end(), 0);
  for (KtNat32 i = 0; i < count; ++i) {
    const float *p = &t.image[9 * i];
    const float *c = &t.shade[3 * i];
    const float area = (p[3] - p[0]) * (p[7] - p[1]) - (p[4] - p[1]) * (p[6] - p[0]);
    if (area == 0) continue;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({p[0], p[3], p[6]}))));
    const int x1 = std::min<int>(width - 1, static_cast<int>(std::ceil(std::max({p[0], p[3], p[6]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({p[1], p[4], p[7]}))));
    const int y1 = std::min<int>(height - 1, static_cast<int>(std::ceil(std::max({p[1], p[4], p[7]}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        float w0 = (p[6] - p[3]) * (py - p[4]) - (p[7] - p[4]) * (px - p[3]);
        float w1 = (p[0] - p[6]) * (py - p[7]) - (p[1] - p[7]) * (px - p[6]);
        float w2 = (p[3] - p[0]) * (py - p[1]) - (p[4] - p[1]) * (px - p[0]);
        if ((w0 < 0 || w1 < 0 || w2 < 0) && (w0 > 0 || w1 > 0 || w2 > 0)) continue;
        w0 /= area;
        w1 /= area;
        w2 /= area;
        const float z = w0 * p[2] + w1 * p[5] + w2 * p[8];
        float &d = depth[y * width + x];
        if (z > d) continue;
        d = z;
        const float s = w0 * c[0] + w1 * c[1] + w2 * c[2];
        unsigned char *o = &image[3 * (y * width + x)];
        o[0] = o[1] = o[2] = static_cast<unsigned char>(s * 255.0f + 0.5f);
      }
  }
}

}  // namespace kibench::scan

#endif
