// The ground of the environment and portal light tests: a kernel with the images,
// the shading module, the built-in shaders and (on request) the ray tracer; an owning
// light that holds a record as the light shaders do; environments of a test's own;
// and typed arguments.
#ifndef KI_ENV_TEST_KERNEL_H
#define KI_ENV_TEST_KERNEL_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_env_light.h"
#include "ki_environment.h"
#include "ki_fake_module.h"
#include "ki_image.h"
#include "ki_light.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiphoto.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpro.h"
#include "kiview.h"
#include "kixform.h"

namespace envtest {

struct Kernel : kitest::KernelUp {
  explicit Kernel(bool ray_tracing = false) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryPhotometry);
    KiInstallModule(KiEntryProShaders);
    KiInstallModule(KiEntryInterfaces);
    if (ray_tracing) {
      KiInstallModule(KiEntryRayTraceCore);
      KiInstallModule(KiEntryRayTraceShadows);
      KiInstallModule(KiEntryStandardRenderer);
    }
    start_status = KiSystemStart();
  }
  ~Kernel() { capture.reset(); }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

// A light that owns a record the way the light shaders do: the record in uniform
// slot 0 of its shader data.
struct Owner {
  explicit Owner(void *record = nullptr) {
    light = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_ENVIRONMENT);
    uniform = ki::data_ptr(record);
    data.uniform_count = 1;
    data.uniforms = &uniform;
    if (light) light->shader_data = &data;
  }
  ~Owner() {
    if (!light) return;
    light->shader_data = nullptr;
    light->shadow_map = nullptr;
    KiLightGenericLightDestroy(light);
  }
  void hold(void *record) { uniform = ki::data_ptr(record); }
  KtGenericLight *light = nullptr;
  KtShaderData data{};
  _data uniform{};
};

// An environment of a latitude-longitude float image, colour(x, y) per pixel (row 0
// the top).
inline KtEnvironment *lat_long_environment(int w, int h, const std::function<KtColour(int, int)> &colour) {
  KtImage *image = KiHDRIImageCreate();
  if (!image) return nullptr;
  image->width = w;
  image->height = h;
  if (KiImageAllocateData(image) != 0) {
    KiImageDestroy(image);
    return nullptr;
  }
  auto *p = static_cast<float *>(image->data);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const KtColour c = colour(x, y);
      float *q = p + (static_cast<size_t>(y) * w + x) * 3;
      q[0] = c.r;
      q[1] = c.g;
      q[2] = c.b;
    }
  KtEnvironment *e = KiEnvironmentCreateLatitudeLongitude(image);
  KiImageDestroy(image);
  return e;
}

inline _data colour_value(KtColour c) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = c;
  return d;
}
inline _data vector_value(KtVector v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_VECTOR;
  d.value.vector = v;
  return d;
}
inline _data point_value(KtVector v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = KtPoint{v.x, v.y, v.z};
  return d;
}
inline _data enum_value(KtEnum e) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = e;
  return d;
}
inline _data shader_value(KtShader *s) {
  _data d = ki::data_none();
  d.type = KI_TYPE_SHADER;
  d.value.ptr = s;
  return d;
}

inline KtVector point_arg(KtShader *s, const char *name) {
  _data d = ki::data_none();
  KiShaderGetArg(s, name, &d);
  return KtVector{d.value.point.x, d.value.point.y, d.value.point.z};
}
inline KtFloat float_arg(KtShader *s, const char *name) {
  _data d = ki::data_none();
  KiShaderGetArg(s, name, &d);
  return d.value.flt;
}
inline KtColour colour_arg(KtShader *s, const char *name) {
  _data d = ki::data_none();
  KiShaderGetArg(s, name, &d);
  return d.value.colour;
}

// A quad of the plane z at [x0, x1] x [y0, y1], two-sided, or null.
inline KtPrim *quad(float x0, float x1, float y0, float y1, float z) {
  const float world[12] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
  const KtNat32 counts[1] = {4}, indices[4] = {0, 1, 2, 3};
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(world);
  KtPrim *p = KiPrimitiveCreateMesh(1, nullptr, counts, indices, 1, &code, &value);
  if (!p) return nullptr;
  KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
  KiPrimitiveSetSidedness(p, 1);
  return p;
}

// The ring's lights, first to last.
inline std::vector<KtShader *> ring_of(KtShaderReference ring) {
  std::vector<KtShader *> out;
  if (!ring) return out;
  KtShaderReference n = ring;
  do {
    n = n->next;
    out.push_back(static_cast<KtShader *>(n->datum));
  } while (n != ring);
  return out;
}

}  // namespace envtest

#endif
