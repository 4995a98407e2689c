// The objects the renderer makes once at module initialise for its drawing: the
// default texture space, the head light, the plain coverage, the default
// environment, the shade context of procedural shaders, the scratch texture
// transform, the primitive that expansions are made into, the default material and
// the data cache of immediate drawing.

#include <cstring>
#include <new>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_lighting.h"
#include "gl_prim_objects.h"
#include "ki_antialias.h"
#include "ki_environment.h"
#include "ki_image.h"
#include "ki_kernel.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kishaddb.h"
#include "kimemman.h"
#include "kishader.h"
#include "kixform.h"

namespace kiopengl {
namespace {

constexpr KtStatus kNoPrimitive = 6, kNoCache = 6;
constexpr KtInt32 kEnvironmentSide = 16;
constexpr unsigned char kEnvironmentGrey = 128;

KtEnvironment *grey_environment() {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->width = image->height = kEnvironmentSide;
  KtEnvironment *e = nullptr;
  if (KiImageSetDepth(image, 24) == 0 && KiImageAllocateData(image) == 0 && image->data) {
    for (KtInt32 y = 0; y < kEnvironmentSide; ++y)
      std::memset(static_cast<unsigned char *>(image->data) + y * image->row_offset, kEnvironmentGrey,
                  static_cast<size_t>(kEnvironmentSide) * 3);
    e = KiEnvironmentCreateSphere(image);
  }
  KiImageDestroy(image);
  return e;
}

template <typename T, typename Destroy> KtStatus drop(T *&object, Destroy destroy) {
  const KtStatus s = object ? destroy(object) : 0;
  object = nullptr;
  return s;
}

}  // namespace

KtStatus create_drawing_objects(Vars &v) {
  if (const KtStatus s = create_draw_state(v)) return s;
  v.shade_context = KiShadeContextCreate();
  if ((v.z_plane_shader = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "z plane"))) KiShaderReset(v.z_plane_shader);
  v.default_environment = grey_environment();
  // Nothing is drawn without the primitive expansions are made into.
  if (!(v.expansion_primitive = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_SURFACE))) return kNoPrimitive;
  v.default_material = KiMaterialCreate();
  v.eye_light_shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "eye");
  if (v.eye_light_shader) lighting().eye_light_reference = KiShaderReferenceCreate(v.eye_light_shader);
  if ((v.plain_coverage_shader = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "plain coverage"))) {
    const _data full = ki::data_float(1.0f);
    KiShaderSetArg(v.plain_coverage_shader, "coverage", &full);
  }
  // From here on what cannot be made is reported and the rest is still made.
  KtStatus s = 0;
  // A procedural-render context left incomplete (a texture-space prototype missing)
  // is kept with fewer than four spaces.
  const KtStatus made = create_proc_ren_context(&v.draw->context);
  if (!v.draw->context) s |= made;
  if (!(v.texture_transform = KiTransformCreate())) s |= kNoDrawMemory;
  if (void *block = KiAllocate(sizeof(KcDataCache))) v.data_cache = new (block) KcDataCache;
  else s |= kNoCache;
  return s;
}

KtStatus destroy_drawing_objects(Vars &v) {
  if (v.data_cache) {
    v.data_cache->~KcDataCache();
    KiDeallocate(v.data_cache);
    v.data_cache = nullptr;
  }
  const KtStatus s = destroy_draw_state(v);
  drop(v.texture_transform, KiTransformDestroy);
  drop(v.shade_context, KiShadeContextDestroy);
  drop(v.default_material, KiMaterialDestroy);
  drop(v.expansion_primitive, KiPrimitiveDestroy);
  drop(v.default_environment, KiEnvironmentDestroy);
  drop(v.plain_coverage_shader, KiShaderDestroy);
  drop(v.eye_light_shader, KiShaderDestroy);
  drop(v.z_plane_shader, KiShaderDestroy);
  return s;
}

}  // namespace kiopengl
