// The thumbnails' life: the default material and no-transparency shader every icon
// scene's materials start from (made at start-up), the "$Thumbnails" directory and
// archive the icon scenes live under (made at the first update), and what termination
// releases.

#include <mutex>

#include "ki_material.h"
#include "kishaddb.h"
#include "kishader.h"
#include "sn_archive_entity.h"
#include "sn_entities.h"
#include "sn_internal.h"
#include "thumb/sn_thumb.h"

namespace {

constexpr const char *kThumbnailsName = "$Thumbnails";

struct Thumbnails {
  std::mutex lock;
  bool initialised = false;
  _KtEntity *directory = nullptr, *archive = nullptr;
  _KtShader *no_transparency = nullptr;
  KtMaterial *default_material = nullptr;
};
Thumbnails g_thumbs;

KtStatus set_float(_KtShader *shader, const char *name, KtFloat value) {
  _data d = ki::data_float(value);
  return KiShaderSetArg(shader, name, &d);
}

// White "plain" colour, "matte" with ambient and diffuse factors 1, no transparency.
KtMaterial *make_default_material(_KtShader *no_transparency) {
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  const KtColour white = {1, 1, 1};
  KtStatus s = KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  s |= KiMaterialSetColour(m, &white);
  s |= KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
  _KtShader *matte = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  if (matte) s |= set_float(matte, "ambient factor", 1.0f) | set_float(matte, "diffuse factor", 1.0f);
  s |= KiMaterialSetShader(m, no_transparency);
  if (!matte || KI_FAILED(s)) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  return m;
}

void release_shading(Thumbnails &t) {
  if (t.default_material) KiMaterialDestroy(t.default_material);
  if (t.no_transparency) KiShaderDestroy(t.no_transparency);
  t.default_material = nullptr;
  t.no_transparency = nullptr;
}

// The shading the icon scenes start from; made again on demand when it could not be
// made before (a session manager started without the shading prototypes, as the
// table compiler is, still starts).
KtMaterial *default_material(Thumbnails &t) {
  if (t.default_material) return t.default_material;
  if (!t.no_transparency) t.no_transparency = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "none");
  if (t.no_transparency) t.default_material = make_default_material(t.no_transparency);
  return t.default_material;
}

}  // namespace

KtStatus ks_sn_thumb_initialise(void) {
  std::lock_guard<std::mutex> hold(g_thumbs.lock);
  if (g_thumbs.initialised) return kSnBad;
  default_material(g_thumbs);
  g_thumbs.directory = g_thumbs.archive = nullptr;
  g_thumbs.initialised = true;
  ks_sn_thumbnail_style_reset();
  return 0;
}

KtStatus ks_sn_thumb_update(void) {
  std::lock_guard<std::mutex> hold(g_thumbs.lock);
  if (!g_thumbs.initialised) return kSnBad;
  if (g_thumbs.archive) return 0;
  if (!g_thumbs.directory) g_thumbs.directory = ks_sn_directory_create(kThumbnailsName, KI_MASK_ALL_ENTITIES);
  if (!g_thumbs.directory) return kSnNoMemory;
  // The directory stays to be tried again at the next update when the archive fails.
  g_thumbs.archive = ks_sn_archive_create(kThumbnailsName, nullptr, g_thumbs.directory);
  return g_thumbs.archive ? 0 : kSnNoMemory;
}

KtStatus ks_sn_thumb_purge(void) {
  std::lock_guard<std::mutex> hold(g_thumbs.lock);
  return g_thumbs.initialised ? 0 : kSnBad;
}

KtStatus ks_sn_thumb_terminate(void) {
  {
    std::lock_guard<std::mutex> hold(g_thumbs.lock);
    if (!g_thumbs.initialised) return kSnBad;
  }
  // The icon scenes' views go before the directory that holds their scenes (outside
  // this part's lock: the scenes take theirs first). The sample geometry stays: the
  // pre-defined geometries hold it until their own termination, which releases it.
  KtStatus s = ks_sn_thumbnail_scenes_release();
  std::lock_guard<std::mutex> hold(g_thumbs.lock);
  release_shading(g_thumbs);
  constexpr KtNat32 kForced = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;
  if (_KtEntity *top = g_thumbs.archive ? g_thumbs.archive : g_thumbs.directory) s |= ks_sn_entity_destroy(top, kForced);
  g_thumbs.archive = g_thumbs.directory = nullptr;
  g_thumbs.initialised = false;
  ks_sn_thumbnail_style_reset();
  return s;
}

_KtEntity *ks_sn_thumb_directory(void) {
  std::lock_guard<std::mutex> hold(g_thumbs.lock);
  return g_thumbs.directory;
}

KtMaterial *ks_sn_thumb_default_material(void) {
  std::lock_guard<std::mutex> hold(g_thumbs.lock);
  return g_thumbs.initialised ? default_material(g_thumbs) : nullptr;
}
