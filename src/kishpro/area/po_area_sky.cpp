// The functions of the "area sky" light: the sky type data an area render data is
// given so that its samples emit sky radiance, the table of sky luminance behind it
// (made by the first area sky light of a render, shared by the others and freed with
// the last of them) and the radiance of one sample looked up in that table.

#include <cmath>
#include <cstddef>

#include "area/po_area_sky.h"
#include "ki_shadow.h"
#include "kimemman.h"
#include "kishader.h"
#include "kiphoto.h"
#include "po_area_internal.h"
#include "po_internal.h"
#include "po_photometry.h"

namespace po {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtDouble kDegree = 0.017453292519943295;
constexpr KtDouble kPi = 3.14159265358979323846;
constexpr KtNat32 kTypeC = 4;
constexpr KtNat32 kMinGrid = 5;

KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The module's sky render lock, held while a sky render data's table and its list of
// users change (a render data's destroy takes it too).
struct SkyLock : ContextLock {
  SkyLock() : ContextLock(&Context::sky_lock) {}
};

}  // namespace

// The number of plane and of cone angles of the table for a minimum level of detail:
// 5 at lod 0, 100 at lod 1; a NaN lod counts as 0.
KtNat32 area_sky_grid(KtFloat min_lod) {
  KtFloat t = 9975.0f * min_lod + 25.0f;
  if (!(t > 0)) t = 0;  // NaN too
  const KtNat32 m = t >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<KtNat32>(t);
  const KtDouble r = std::sqrt(static_cast<KtDouble>(m));
  const KtNat32 n = r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<KtNat32>(r);
  return n < kMinGrid ? kMinGrid : n;
}

// Tabulates the sky's luminance over the upper hemisphere into a type-C emission set;
// NULL when the arrays or the set cannot be made.
KtEmissionSet *area_sky_tabulate(const KtSkyRenderData *rd) {
  if (!rd->distribution) return nullptr;
  const KtNat32 n = area_sky_grid(rd->min_lod);
  const size_t cells = static_cast<size_t>(n) * n;
  // A minimum level of detail so fine that the values would not fit one allocation
  // gives no table, as running out of memory does.
  if (cells > 0xFFFFFFFFu / sizeof(KtFloat)) return nullptr;
  auto *planes = static_cast<KtFloat *>(KiAllocate(n * sizeof(KtFloat)));
  auto *cones = static_cast<KtFloat *>(KiAllocate(n * sizeof(KtFloat)));
  auto *values = static_cast<KtFloat *>(KiAllocate(cells * sizeof(KtFloat)));
  KtEmissionSet *set = nullptr;
  if (planes && cones && values) {
    KtFloat sum_h = 0, sum_v = 0;
    const KtFloat step_h = 360.0f / static_cast<KtFloat>(n), step_v = 90.0f / static_cast<KtFloat>(n - 1);
    for (KtNat32 i = 0; i < n; ++i) {
      planes[i] = sum_h < 360.0f ? sum_h : 360.0f;
      cones[i] = sum_v < 90.0f ? sum_v : 90.0f;
      sum_h += step_h;
      sum_v += step_v;
    }
    KtDouble zenith = rd->zenith_luminance;
    if (!(zenith > 0)) zenith = rd->zenith ? rd->zenith(rd->sun_altitude) : 0;
    const KtDouble ca = std::cos(rd->sun_altitude), sa = std::sin(rd->sun_altitude);
    const KtDouble cz = std::cos(rd->sun_azimuth), sz = std::sin(rd->sun_azimuth);
    const auto fe = static_cast<KtFloat>(ca * sz), fn = static_cast<KtFloat>(ca * cz), fu = static_cast<KtFloat>(sa);
    const KtVector sun{fe * rd->east.x + fn * rd->north.x + fu * rd->up.x,
                       fe * rd->east.y + fn * rd->north.y + fu * rd->up.y,
                       fe * rd->east.z + fn * rd->north.z + fu * rd->up.z};
    for (KtNat32 k = 0; k < n; ++k) {
      for (KtNat32 i = 0; i < n; ++i) {
        KtVector d{};
        ks_po_angles_to_direction(&planes[k], &cones[i], rd, &d);
        const KtFloat c = dot(sun, d);
        const KtDouble gamma = c > 1 ? 0.0 : (c < -1 ? kPi : std::acos(static_cast<KtDouble>(c)));
        const KtDouble elevation = (90.0 - cones[i]) * kDegree;
        values[static_cast<size_t>(k) * n + i] =
            static_cast<KtFloat>(rd->distribution(elevation, rd->sun_altitude, gamma) * zenith);
      }
    }
    set = KiEmissionSetCreate(n, planes, n, cones, values, kTypeC);
    if (set && KiEmissionSetPreProcess(set) != 0) {
      KiEmissionSetDestroy(set);
      set = nullptr;
    }
  }
  KiDeallocate(planes);
  KiDeallocate(cones);
  KiDeallocate(values);
  return set;
}

KtBoolean ks_po_sky_radiance(const KtAreaTypeData *type_data, const KtLightSample *sample, KtColour *out) {
  *out = {0, 0, 0};
  const auto *t = reinterpret_cast<const KtAreaSkyTypeData *>(type_data);
  if (!t || t->kind != KI_AREA_TYPE_SKY || !t->sky) return 0;
  const KtSkyRenderData *rd = t->sky;
  const KtVector &d = sample->direction;
  const auto x = static_cast<KtDouble>(dot(d, rd->up));
  KtDouble theta = x > 1 ? 0.0 : (x < -1 ? kPi : std::acos(x));
  if (theta != theta) theta = 0;
  const KtFloat e = dot(d, rd->east), c = dot(d, rd->north);
  KtDouble phi = 0;
  if (c <= -1e-8f || c >= 1e-8f || e <= -1e-8f || e >= 1e-8f) {
    phi = std::atan2(static_cast<KtDouble>(e), static_cast<KtDouble>(c));
    if (phi < 0) phi += 2 * kPi;
  }
  if (phi != phi) phi = 0;
  const KtFloat I = ks_po_conv_get_light_intensity(static_cast<const KtEmissionSet *>(rd->emission_set), phi, theta);
  if (!(I > 0)) return 0;
  KiPhotoConvertToRadio(I, rd->colour_handle, out);
  return 1;
}

}  // namespace po

using namespace po;

KI_API KtAreaSkyTypeData *KiLightAreaSkyTypeDataCreate(void *, void *sky_shader) {
  auto *t = static_cast<KtAreaSkyTypeData *>(KiAllocate(sizeof(KtAreaSkyTypeData)));
  if (!t) return nullptr;
  *t = {KI_AREA_TYPE_PLAIN, 0, nullptr, nullptr, nullptr, nullptr};
  if (!sky_shader) return t;
  t->kind = KI_AREA_TYPE_SKY;
  const KtGenericLight *sky = KiLightAliasGetLight(static_cast<struct _KtShader *>(sky_shader));
  auto *rd = sky ? static_cast<KtSkyRenderData *>(sky->render_data) : nullptr;
  t->sky = rd;
  if (!rd) return t;
  SkyLock hold;
  // A render whose first attempt failed tries again.
  if (!rd->emission_set) rd->emission_set = area_sky_tabulate(rd);
  // Every sky type data of the render data is listed, with or without a table, so
  // that the last one to go frees it and the render data can let go of the others.
  t->next_user = rd->emission_users;
  rd->emission_users = t;
  return t;
}

KI_API void KiLightAreaSkyTypeDataDestroy(KtAreaSkyTypeData *t) {
  if (!t) return;
  if (t->kind == KI_AREA_TYPE_SKY) {
    SkyLock hold;
    KtSkyRenderData *rd = t->sky;  // null once the render data let go of it
    if (rd) {
      for (KtAreaSkyTypeData **link = &rd->emission_users; *link; link = &(*link)->next_user)
        if (*link == t) {
          *link = t->next_user;
          break;
        }
      if (!rd->emission_users && rd->emission_set) {
        KiEmissionSetDestroy(static_cast<KtEmissionSet *>(rd->emission_set));
        rd->emission_set = nullptr;
      }
    }
  }
  // The light lighting with the area render data holding this type data gives it back.
  if (t->borrower && t->area && t->borrower->render_data == t->area) t->borrower->render_data = nullptr;
  KiDeallocate(t);
}

KI_API KtStatus KiLightAreaSkySamplesInitialise(KtLightContext *context, KtLightContext **out, KtAreaRenderData *rd) {
  if (!rd) return kBad;
  return KiLightAreaSamplesInitialise(context, out, rd);
}

KI_API KtStatus KiLightAreaSkyEvaluatePower(void *sky_light, KtColour *out) {
  if (!out) return kBad;
  *out = {0, 0, 0};
  const auto *l = static_cast<KtGenericLight *>(sky_light);
  const auto *rd = l ? static_cast<const KtSkyRenderData *>(l->render_data) : nullptr;
  if (!rd) return 0;
  KtColour power{0, 0, 0};
  KiLightSkyEvaluatePower(sky_light, &power);
  return KiPhotoConvertToRadio(static_cast<KtDouble>(power.r) + power.g + power.b, rd->colour_handle, out);
}

KI_API void *KiLightAreaSkyGetPrimitive(void *light) { return po::borrowed_area_primitive(light); }

KI_API KtStatus KiLightAreaSkyCreateShadow(void *light, void *area_shader) {
  return po::borrow_area_shadow(light, area_shader);
}

KI_API KtStatus KiLightAreaSkyDestroyShadow(void *light, void *area_shader) {
  return po::drop_borrowed_shadow(light, area_shader);
}
