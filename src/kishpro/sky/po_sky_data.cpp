// The render data of the physical sky light: its settings, checked and brought into
// range as they are set; the sky of one render (the model, the sky's frame, the
// zenith luminance, the sun's direction and the level limits of the sampling); the
// luminance and colour seen in a direction; and the shared free lists of the sky
// lights. The tree of sky samples is po_sky_sampling.cpp's.

#include <cmath>
#include <cstring>

#include "ki_area_sky.h"
#include "ki_emission.h"
#include "ki_geom_expand.h"
#include "ki_light.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishader.h"
#include "po_internal.h"
#include "sky/po_sky_tree.h"

namespace po {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtStatus kExists = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
constexpr KtStatus kInformation = 0x10000000u;
constexpr KtDouble kDegree = 0.017453292519943295;

// Diagnostics of the settings (information) and of KiSkyRadiance (warnings).
constexpr KtNat32 kDiagAltitude = 644, kDiagAzimuth = 645, kDiagType = 646, kDiagMinLod = 647;
constexpr KtNat32 kDiagRadianceAltitude = 1118, kDiagRadianceAzimuth = 1119;
constexpr KtDouble kPi = 3.14159265358979323846, kTwoPi = 2 * kPi;


KtFloat clamp_unit(KtFloat v) { return v > 0 ? (v > 1 ? 1.0f : v) : 0.0f; }

// Length as the double square root of the single-precision sum of squares; a vector
// shorter than 0.001 is replaced by `fallback`.
KtVector normalised(const KtVector &v, const KtVector &fallback) {
  const KtFloat sum = v.x * v.x + v.y * v.y + v.z * v.z;
  const KtDouble length = std::sqrt(static_cast<KtDouble>(sum));
  if (!(length >= 0.001)) return fallback;
  const KtDouble inv = 1.0 / length;
  return KtVector{static_cast<KtFloat>(v.x * inv), static_cast<KtFloat>(v.y * inv), static_cast<KtFloat>(v.z * inv)};
}

KtVector cross(const KtVector &a, const KtVector &b) {
  return KtVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Orthonormal sky frame keeping north (step 4 of the prerender).
void make_frame(KtSkyRenderData *rd) {
  const KtVector c = cross(rd->north, rd->up);
  const KtFloat s = std::sqrt(dot(c, c));
  if (std::fabs(s - 1.0f) < (std::fabs(s) + 2.0f) * 0.001f) {
    rd->east = c;
  } else if (std::fabs(s) < 0.001f) {
    // North and up parallel: a helper axis away from north gives the up vector (north
    // straight down is as close to the z axis as north straight up).
    const KtVector h = std::fabs(rd->north.z) >= 0.5f ? KtVector{0, 1, 0} : KtVector{0, 0, 1};
    rd->up = normalised(cross(rd->north, h), KtVector{0, 0, 1});
    rd->east = cross(rd->north, rd->up);
  } else {
    const KtVector e = normalised(c, c);
    rd->up = cross(e, rd->north);
    rd->east = e;
  }
}

// Local sky frame (x east, y north, z up) to the world, turned by the sun's azimuth.
KtStatus make_transform(KtSkyRenderData *rd) {
  if (rd->transform) {
    KiTransformDestroy(rd->transform);
    rd->transform = nullptr;
  }
  KtTransform t = KiTransformCreate();
  if (!t) return KI_STATUS_NO_MEMORY;
  rd->transform = t;
  const KtDoublePoint origin{0, 0, 0};
  const KtDoubleVector axis{0, 0, 1};
  if (const KtStatus s = KiTransformRotateAxis(t, &origin, &axis, -57.29577951308232 * rd->sun_azimuth)) return s;
  KtMatrix m = {{rd->east.x, rd->east.y, rd->east.z, 0},
                {rd->north.x, rd->north.y, rd->north.z, 0},
                {rd->up.x, rd->up.y, rd->up.z, 0},
                {0, 0, 0, 1}};
  KtTransform frame = KiTransformDefine(m);
  if (!frame) return KI_STATUS_FAIL;
  const KtStatus s = KiTransformConcatenate(t, frame);
  KiTransformDestroy(frame);
  return s;
}

}  // namespace

void ks_po_angles_to_direction(const KtFloat *azimuth, const KtFloat *zenith, const KtSkyRenderData *rd,
                               KtVector *out) {
  const auto phi = static_cast<KtFloat>(*azimuth * kPi / 180), z = static_cast<KtFloat>(*zenith * kPi / 180);
  const KtFloat cz = std::cos(z);
  const KtDouble sz = std::sin(static_cast<KtDouble>(z));
  const auto n = static_cast<KtFloat>(sz * std::cos(static_cast<KtDouble>(phi)));
  const auto e = static_cast<KtFloat>(sz * std::sin(static_cast<KtDouble>(phi)));
  *out = KtVector{cz * rd->up.x + n * rd->north.x + e * rd->east.x, cz * rd->up.y + n * rd->north.y + e * rd->east.y,
                  cz * rd->up.z + n * rd->north.z + e * rd->east.z};
}

KtNat32 sky_level(KtFloat lod) {
  const KtDouble v = (std::pow(std::sqrt(2.0), static_cast<KtDouble>(lod)) - 1.0) * 14.4855;
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<KtNat32>(v);
}

KtDouble po_sky_luminance(const KtSkyRenderData *rd, const KtVector &d) {
  const KtFloat u = dot(d, rd->up);
  const KtFloat su = std::isnan(u) ? 1.0f : (u < 0 ? 0.0f : (u > 1 ? 1.0f : u));
  const KtFloat g = dot(d, rd->sun_direction);
  const KtFloat sg = std::isnan(g) ? 1.0f : (g < -1 ? -1.0f : (g > 1 ? 1.0f : g));
  const KtDouble theta = std::asin(static_cast<KtDouble>(su));
  const KtDouble gamma = std::acos(static_cast<KtDouble>(sg));
  return rd->distribution(theta, rd->sun_altitude, gamma) * rd->zenith_luminance;
}

KtStatus ks_po_skyut_init(SkyUtilities *block) {
  if (!block || block->ready) return kBad;
  if (block->lists[0]) return kExists;
  block->lists[0] = KiFreeListCreate(kSkySampleList, kSkySampleSize);
  if (!block->lists[0]) return KI_STATUS_NO_MEMORY;
  if (block->lists[1]) return kExists;
  block->lists[1] = KiFreeListCreate(kSkyNodeList, kSkyNodeSize);
  if (!block->lists[1]) {
    const KtStatus s = KiFreeListDestroy(block->lists[0]);
    block->lists[0] = nullptr;
    return s | KI_STATUS_NO_MEMORY;
  }
  block->ready = 1;
  return 0;
}

KtStatus ks_po_skyut_term(SkyUtilities *block) {
  if (!block || !block->ready) return kBad;
  KtStatus first = kExists, s = 0;
  if (block->lists[0]) {
    first = KiFreeListDestroy(block->lists[0]);
    block->lists[0] = nullptr;
  }
  s = first;
  if (!block->lists[1]) return s | kExists;
  const KtStatus second = KiFreeListDestroy(block->lists[1]);
  block->lists[1] = nullptr;
  if (first == 0 && second == 0) block->ready = 0;
  return s | second;
}

}  // namespace po

using namespace po;

KI_API KtSkyRenderData *KiLightSkyRenderDataCreate(void) {
  auto *rd = static_cast<KtSkyRenderData *>(KiAllocate(sizeof(KtSkyRenderData)));
  if (rd) std::memset(rd, 0, sizeof *rd);
  return rd;
}

KI_API KtStatus KiLightSkyRenderDataSetArg(KtSkyRenderData *rd, KtNat32 key, const _data *value) {
  if (!rd || (key <= 14 && !value)) return kBad;
  if (key > 14) return 0;
  // The value is read as the key requires, whatever its type code says.
  const KtFloat f = value->value.flt;
  switch (key) {
    case 0: {
      const KtColour c = value->value.colour;
      rd->colour = KtColour{clamp_unit(c.r), clamp_unit(c.g), clamp_unit(c.b)};
      break;
    }
    case 1:
      if (f > 150) rd->colour_temperature = f;
      break;
    case 2: rd->intensity = f > 0 ? f : 0.0f; break;
    case 3: rd->intensity_units = value->value.int32; break;
    case 4:
      if (f < 0) {
        ki::diagnostic(kInformation, kDiagMinLod, KI_MODULE_PRO_SHADERS, static_cast<KtDouble>(f), 0.0);
        rd->min_lod = 0;
      } else {
        rd->min_lod = f;
      }
      break;
    case 5: rd->shadows = value->value.boolean; break;
    case 6: {
      // A not-a-number altitude passes every range test: it is taken as 0.
      KtFloat a = std::isnan(f) ? 0.0f : f;
      if (a < 0) {
        a = 0;
      } else if (a > 90) {
        ki::diagnostic(kInformation, kDiagAltitude, KI_MODULE_PRO_SHADERS, static_cast<KtDouble>(a), 90.0);
        a = 90;
      }
      rd->sun_altitude = static_cast<KtDouble>(a) * kDegree;
      break;
    }
    case 7: {
      KtFloat a = std::isnan(f) ? 0.0f : f;
      if (a < 0 || a >= 360) {
        ki::diagnostic(kInformation, kDiagAzimuth, KI_MODULE_PRO_SHADERS, static_cast<KtDouble>(a), 0.0);
        a = 0;
      }
      rd->sun_azimuth = static_cast<KtDouble>(a) * kDegree;
      break;
    }
    case 8: {
      const KtInt32 type = value->value.int32;
      if (type < 1 || type > 6) {
        ki::diagnostic(kInformation, kDiagType, KI_MODULE_PRO_SHADERS, static_cast<KtNat32>(type), 1u);
        rd->sky_type = 1;
      } else {
        rd->sky_type = type;
      }
      break;
    }
    case 9: rd->north = value->value.vector; break;
    case 10: rd->up = value->value.vector; break;
    case 11: {
      const KtInt32 mode = value->value.int32;
      if (!(mode & 0x8)) {
        rd->shadow_transparency = mode;
        break;
      }
      // Bit 0x8 follows the render's transparent-shadow setting.
      _data control = ki::data_none();
      const KtStatus s = KiControlGet(KI_CTL_SHADING_TRANSPARENT_SHADOW, &control);
      if (s == 0) rd->shadow_transparency = control.value.int32;
      return s;
    }
    case 12: rd->max_lod = f > 0 ? f : 0.0f; break;
    case 13: rd->error_bound = f > 0.001f ? f : 0.001f; break;
    case 14: {
      const KtFloat n = f < 0 ? 0.0f : (f > 1 ? 1.0f : f);
      rd->noise_factor = n;
      rd->noise_factor_ptr = !(n < 0.0001f) ? &rd->noise_factor : nullptr;
      break;
    }
    default: break;
  }
  return 0;
}

KI_API KtStatus KiLightSkyRenderDataPrerender(KtSkyRenderData *rd, void *light) {
  if (!rd || !light) return kBad;
  const SkyModel model = sky_model(rd->sky_type);
  if (!model.distribution) return kBad;
  rd->distribution = model.distribution;
  rd->zenith = model.zenith;

  KtFloat bounds[6] = {};
  const KtStatus b = KiBoundsGet(bounds);
  if (b & KI_STATUS_FAIL) return b;
  const KtDouble dx = bounds[1] - bounds[0], dy = bounds[3] - bounds[2], dz = bounds[5] - bounds[4];
  KtDouble radius = 1.01 * std::sqrt(dx * dx + dy * dy + dz * dz);
  // A scene without extent (or without valid bounds) would give an infinite inverse
  // radius and samples at the shaded point itself: it takes a radius of one unit.
  if (!(radius > 0) || !std::isfinite(radius)) radius = 1.0;
  rd->radius = static_cast<KtFloat>(radius);
  rd->radius2 = rd->radius * rd->radius;
  rd->inverse_radius = 1.0f / rd->radius;

  rd->north = normalised(rd->north, KtVector{0, 1, 0});
  rd->up = normalised(rd->up, KtVector{0, 0, 1});
  make_frame(rd);
  if (const KtStatus s = make_transform(rd)) return s;

  if (rd->colour_handle_owned) KiPhotoFreeColourHandle(rd->colour_handle);
  if (KtColour *h = KiPhotoColourHandle(rd->colour_temperature, &rd->colour)) {
    rd->colour_handle = h;
    rd->colour_handle_owned = 1;
  } else {
    rd->colour_handle = &rd->colour;
    rd->colour_handle_owned = 0;
  }

  if (rd->intensity == 0 || std::isnan(rd->intensity)) {
    rd->zenith_luminance = static_cast<KtFloat>(rd->zenith(rd->sun_altitude));
  } else if (rd->intensity_units == 0) {
    rd->zenith_luminance = rd->intensity * KiPhotoConvertToPhoto(rd->colour_handle);
  } else if (rd->intensity_units == 7) {
    rd->zenith_luminance = rd->intensity;
  } else {
    return kBad;
  }

  const KtVector local{0, static_cast<KtFloat>(std::cos(rd->sun_altitude)),
                       static_cast<KtFloat>(std::sin(rd->sun_altitude))};
  if (const KtStatus s = KiTransformVector(&rd->sun_direction, &local, rd->transform)) return s;

  if (rd->min_lod > rd->max_lod) {
    const KtFloat m = rd->min_lod;
    rd->min_lod = rd->max_lod;
    rd->max_lod = m;
  }
  rd->min_level = sky_level(rd->min_lod);
  rd->max_level = sky_level(rd->max_lod);
  if (rd->max_level >= 10) rd->max_level = 9;
  rd->can_refine = rd->max_level > rd->min_level;
  // The tree of samples, refined once for an upward receiver without shadows.
  return po_sky_build(rd, static_cast<KtGenericLight *>(light));
}

KI_API KtStatus KiLightSkyRenderDataDestroy(KtSkyRenderData *rd) {
  if (!rd) return 0;
  KtStatus s = 0;
  Context *c = context_checked();
  // A tree was made from the lists of the context the thread saw then (the module is
  // installed): a thread without copies of its own reaches the master's.
  if (!c && (rd->roots[0] || rd->vertex_ring)) c = context();
  KtStatus lock = 0;
  if (c && c->sky_lock) KiThreadDebugLock(c->sky_lock, &lock);
  if (lock) s |= KI_STATUS_FAIL;
  if (rd->colour_handle_owned) s |= KiPhotoFreeColourHandle(rd->colour_handle);
  if (rd->transform) s |= KiTransformDestroy(rd->transform);
  s |= po_sky_free_tree(rd, c && c->sky.ready ? &c->sky : nullptr);
  // The sky table of the area sky lights, when a render left one; sky type data still
  // reading this render data (their lights' postrender comes later) are let go of, so
  // that they emit nothing rather than read freed memory.
  for (KtAreaSkyTypeData *t = rd->emission_users; t;) {
    KtAreaSkyTypeData *next = t->next_user;
    t->sky = nullptr;
    t->next_user = nullptr;
    t = next;
  }
  rd->emission_users = nullptr;
  if (rd->emission_set) s |= KiEmissionSetDestroy(static_cast<KtEmissionSet *>(rd->emission_set));
  rd->emission_set = nullptr;
  if (c && c->sky.ready) {
    for (KtFreeList l : c->sky.lists)
      if (l) s |= KiFreeListPurge(l);
  }
  if (c && c->sky_lock && lock == 0) {
    KtStatus unlock = 0;
    KiThreadDebugUnlock(c->sky_lock, &unlock);
    if (unlock) s |= KI_STATUS_FAIL;
  }
  KiDeallocate(rd);
  return s;
}

KI_API KtStatus KiLightSkyEvaluatePower(void *light, KtColour *power) {
  if (!power) return kBad;
  const auto *l = static_cast<KtGenericLight *>(light);
  const auto *rd = l ? static_cast<const KtSkyRenderData *>(l->render_data) : nullptr;
  *power = rd ? rd->power : KtColour{0, 0, 0};
  return 0;
}

KI_API KtStatus KiLightSkyAppearance(KtSkyRenderData *rd, const KtVector *direction, KtColour *out) {
  if (!out) return kBad;
  *out = KtColour{0, 0, 0};
  if (!rd || !direction) return kBad;
  if (!(dot(*direction, rd->up) > 0)) return 0;
  if (!rd->distribution) return kBad;
  return KiPhotoConvertToRadio(po_sky_luminance(rd, *direction), rd->colour_handle, out);
}

KI_API KtStatus KiSkyRadiance(struct _KtShader *shader, KtDouble altitude, KtDouble azimuth, KtColour *out) {
  if (!shader) return kBad;
  if (const KtStatus s = KiShaderReset(shader); s & KI_STATUS_FAIL) return s | kBad;
  if (!out) return kBad;
  if (altitude < 0) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagRadianceAltitude, KI_MODULE_PRO_SHADERS, 0.0);
    altitude = 0;
  } else if (altitude > kPi / 2) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagRadianceAltitude, KI_MODULE_PRO_SHADERS, kPi / 2);
    altitude = kPi / 2;
  } else if (std::isnan(altitude)) {
    altitude = 0;
  }
  // A not-a-number azimuth passes both range tests: it is taken as north.
  if (std::isnan(azimuth)) azimuth = 0;
  if (azimuth < 0) {
    azimuth = (1 - std::trunc(azimuth / kTwoPi)) * kTwoPi + azimuth;
    ki::diagnostic(KI_STATUS_WARNING, kDiagRadianceAzimuth, KI_MODULE_PRO_SHADERS, azimuth);
  } else if (azimuth > kTwoPi) {
    azimuth = azimuth - std::trunc(azimuth / kTwoPi) * kTwoPi;
    ki::diagnostic(KI_STATUS_WARNING, kDiagRadianceAzimuth, KI_MODULE_PRO_SHADERS, azimuth);
  }
  *out = KtColour{0, 0, 0};
  KtGenericLight *light = KiLightAliasGetLight(shader);
  if (!light) return kExists;
  bool prerendered = false;
  if (!light->render_data) {
    KiShaderAliasPrerender(shader, light);
    prerendered = true;
    if (!light->render_data) {
      KiShaderAliasPostrender(shader, light);
      return kExists;
    }
  }
  const auto *rd = static_cast<const KtSkyRenderData *>(light->render_data);
  KtStatus s = kBad;
  if (rd->distribution) {
    const KtDouble zenith = kPi / 2 - altitude;
    const KtDouble cz = std::cos(zenith), sz = std::sin(zenith);
    const KtDouble n = sz * std::cos(azimuth), e = sz * std::sin(azimuth);
    const KtVector d{static_cast<KtFloat>(cz * rd->up.x + n * rd->north.x + e * rd->east.x),
                     static_cast<KtFloat>(cz * rd->up.y + n * rd->north.y + e * rd->east.y),
                     static_cast<KtFloat>(cz * rd->up.z + n * rd->north.z + e * rd->east.z)};
    s = KiPhotoConvertToRadio(po_sky_luminance(rd, d), rd->colour_handle, out);
  }
  if (prerendered) KiShaderAliasPostrender(shader, light);
  return s;
}
