// Goniometric light data: the record placing a measured intensity distribution in the
// scene, its frame (an axis and two equator planes through the light's position), the
// angles of a point in that frame, the spherical integral of an emission set and the
// scaling of the distribution by an intensity in one of five unit kinds.
//
// A record is set up on one thread and afterwards only read: intensity queries from
// any number of render threads take no lock.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_image.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishpro.h"
#include "ki_numeric.h"
#include "po_gonio.h"
#include "po_photometry.h"

namespace po {
namespace {

constexpr KtStatus kNoLight = 0x40000012u;
constexpr KtStatus kNoValue = 0x40000002u;
constexpr KtStatus kBadUnits = 0x102u;
constexpr KtNat32 kDiagNotPreProcessed = 1015, kDiagPreProcessed = 1016;
constexpr KtDouble kFourPi = 12.566370614359172;
constexpr KtDouble kDegree = 0.017453292519943295;

struct V3 {
  KtDouble x, y, z;
};
V3 operator-(const V3 &a, const V3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 scaled(const V3 &a, KtDouble s) { return {a.x * s, a.y * s, a.z * s}; }
KtDouble dot(const V3 &a, const V3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(const V3 &a, const V3 &b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
KtDouble length(const V3 &a) { return std::sqrt(dot(a, a)); }
V3 v3(const KtPoint &p) { return {p.x, p.y, p.z}; }
V3 v3(const KtVector &p) { return {p.x, p.y, p.z}; }

// The coordinate axis along the smallest component of d.
V3 axis_across(const V3 &d) {
  // Crossing a unit d with this axis cannot vanish: its smallest component is at most 1/sqrt(3),
  // so the product is at least about 0.816 long. For (0, 0, -1) x and y tie at 0 and the y axis is
  // returned.
  const KtDouble ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  if (ax < ay) return ax < az ? V3{1, 0, 0} : V3{0, 0, 1};
  return ay < az ? V3{0, 1, 0} : V3{0, 0, 1};
}

// For a unit n, dot(n, p) + plane[3] is then the signed distance of p from the plane through
// position.
void store_plane(KtFloat plane[4], const V3 &n, const V3 &position) {
  plane[0] = static_cast<KtFloat>(n.x);
  plane[1] = static_cast<KtFloat>(n.y);
  plane[2] = static_cast<KtFloat>(n.z);
  plane[3] = static_cast<KtFloat>(-dot(position, n));
}

// True when uniform_intensity is the whole answer and the emission function is not to be called:
// there is none, the load failed, or the normalisation fell back to an even light.
bool emits_uniformly(const KtGonioLight *light) { return !light->emission || light->load_failed || light->uniform; }

}  // namespace

// Builds the axis and both planes from position, aim, up and spin. With position (0, 0, 1), aim
// (0, 0, 0) and up (1, 0, 1), d is (0, 0, -1) and u is (1, 0, 0); cross(u, d) gives plane1 the
// normal (0, 1, 0), and cross(d, n) gives plane2 (1, 0, 0). Run it again after a change to those
// fields, since the angle functions read the stored result.
KtStatus ks_po_maths_calc_equator_planes(KtGonioLight *light) {
  if (!light) return kNoLight;
  const V3 position = v3(light->position);
  V3 d = v3(light->aim) - position;
  KtDouble n_d = length(d);
  // An aim on top of the position gives no direction, so the light points along -z.
  if (n_d < 0.001) {
    d = {0, 0, -1};
  } else {
    d = scaled(d, 1.0 / n_d);
  }
  // The axis points back against the aim. Angles are taken on vectors running from the lit point
  // to the light, so a point straight along the aim gets theta 0.
  light->axis = {static_cast<KtFloat>(-d.x), static_cast<KtFloat>(-d.y), static_cast<KtFloat>(-d.z)};
  V3 u = v3(light->up) - position;
  const KtDouble n_u = length(u);
  u = n_u < 0.001 ? axis_across(d) : scaled(u, 1.0 / n_u);
  V3 n = cross(u, d);
  // For unit u and d this length is the sine of their angle, so the test catches an up point on
  // the aim line. The replacement keeps the division below away from zero.
  if (length(n) < 0.001) n = cross(axis_across(d), d);
  n = scaled(n, 1.0 / length(n));
  // spin is in degrees. Turning plane1's normal is enough, because plane2 is derived from it
  // afterwards.
  if (light->spin != 0) {
    // The right-handed rotation about the line through the position along d; a
    // direction turns the same about any point of that line.
    KtMatrix m, inverse;
    const KtDoubleVector along = {d.x, d.y, d.z};
    // n is multiplied as a row vector. If the matrix cannot be made, the planes stay unturned and
    // the function still succeeds.
    if (KiMatrixCreateAxisRotation(m, inverse, nullptr, &along, KtDouble(light->spin) * kDegree) == 0)
      n = {n.x * m[0][0] + n.y * m[1][0] + n.z * m[2][0], n.x * m[0][1] + n.y * m[1][1] + n.z * m[2][1],
           n.x * m[0][2] + n.y * m[1][2] + n.z * m[2][2]};
  }
  store_plane(light->plane1, n, position);
  store_plane(light->plane2, cross(d, n), position);
  return 0;
}

// Takes theta from the direction and phi from the point's signed distances to the two planes. For
// a light at (0, 0, 1) aimed at the origin with up (1, 0, 1), the point (1, 0, 0) has the
// direction (-1, 0, 1), theta pi/4, distances 0 and 1 and phi 0; the point (0, 1, 0) has distances
// 1 and 0 and phi pi/2. On a non-zero status neither output is written.
KtStatus ks_po_maths_angles_from_direction(const KtGonioLight *light, const KtVector *direction, const KtPoint *origin,
                                           const KtPoint *point, KtDouble *phi, KtDouble *theta, bool use_origin) {
  if (!light || !direction || !point || !phi || !theta || (use_origin && !origin)) return kNoLight;
  const V3 v = v3(*direction);
  const KtDouble n_v = length(v);
  if (n_v < 1e-6) return kNoValue;
  const V3 n1 = {light->plane1[0], light->plane1[1], light->plane1[2]};
  const V3 n2 = {light->plane2[0], light->plane2[1], light->plane2[2]};
  KtDouble o1 = light->plane1[3], o2 = light->plane2[3];
  // Shifts both planes, without turning them, so that they pass through origin and not the light's
  // stored position.
  if (use_origin) {
    o1 = -dot(n1, v3(*origin));
    o2 = -dot(n2, v3(*origin));
  }
  // Rounding can push the cosine just past 1 or -1, where acos would return NaN; the next line
  // pins those cases.
  const KtDouble c = dot(v, v3(light->axis)) / n_v;
  *theta = c > 1 ? 0.0 : c < -1 ? M_PI : std::acos(c);
  const V3 p = v3(*point);
  const KtDouble s1 = dot(n1, p) + o1, s2 = dot(n2, p) + o2;
  // On the line where the planes meet phi is undefined. Without this test the sign of a rounding
  // error would choose it.
  if (s1 > -1e-8 && s1 < 1e-8 && s2 > -1e-8 && s2 < 1e-8) {
    *phi = 0;
  } else {
    KtDouble a = std::atan2(s1, s2);
    if (a < 0) a += 2 * M_PI;
    *phi = a;
  }
  return 0;
}

KtStatus ks_po_maths_angles_from_points(const KtGonioLight *light, const KtPoint *point, KtDouble *phi,
                                        KtDouble *theta) {
  if (!light || !point) return kNoLight;
  const KtVector v = {light->position.x - point->x, light->position.y - point->y, light->position.z - point->z};
  return ks_po_maths_angles_from_direction(light, &v, nullptr, point, phi, theta, false);
}

// Integrates the distribution over its solid angle and finds its peak. Entry i of plane j lies at
// j * cone_count + i, with cone angles from 0 in steps of cone_step radians; a single plane counts
// as the same all the way round. A constant 1 with two cones pi apart gives w = 2, sum = 4 and a
// result of 4 pi, the full sphere.
KtFloat ks_po_maths_spherical_integrate(const KtEmissionSet *set, KtFloat *maximum) {
  KtFloat top = 0;
  if (!set) {
    if (maximum) *maximum = 0;
    return 0;
  }
  if (set->values)
    for (KtNat32 k = 0; k < set->value_count; ++k)
      if (set->values[k] > top) top = set->values[k];
  if (maximum) *maximum = top;
  const KtNat32 nv = set->cone_count, nh = set->plane_count;
  // Fewer than two cones span no band, so the integral is 0 although the maximum has been reported
  // already.
  if (!set->values || nv < 2) return 0;
  const KtDouble dtheta = set->cone_step, dphi = set->plane_step;
  const KtFloat *v = set->values;
  KtDouble sum = 0, theta = 0;
  for (KtNat32 i = 0; i + 1 < nv; ++i) {
    const KtDouble next = theta + dtheta;
    // Exact solid angle of the band per radian of phi; the averaging applies to the intensity
    // alone.
    const KtDouble w = std::cos(theta) - std::cos(next);
    if (nh <= 1) {
      sum += (KtDouble(v[i]) + v[i + 1]) * w;
    } else {
      // plane_count planes bound plane_count - 1 steps, so a full turn needs the closing plane
      // stored as well.
      for (KtNat32 j = 0; j + 1 < nh; ++j) {
        const KtFloat *a = v + size_t(j) * nv + i, *b = a + nv;
        sum += (KtDouble(a[0]) + a[1] + b[1] + b[0]) * w * dphi;
      }
    }
    theta = next;
  }
  // Each band holds the sum of two corners, each cell that of four. Halving and multiplying by the
  // 2 pi turn gives the factor pi; with dphi already inside, a quarter remains.
  return static_cast<KtFloat>(nh <= 1 ? M_PI * sum : 0.25 * sum);
}

// Turns the raw peak and integral into the scale and power that queries use. Dividing by the
// colour's photometric value L cancels the colour multiplied in later. Kinds 0 to 2 fit the peak
// to the intensity I, kinds 3 and 4 the integral. With I = 100, L = 1, maximum 50 and integral
// 200, kind 1 gives scale 2 and power 400, kind 3 scale 0.5 and power 100. For kinds 0 to 2
// light->power must hold the raw integral on entry.
KtStatus ks_po_gonio_normalise(KtGonioLight *light, const KtColour *colour, KtFloat maximum, KtFloat integral,
                               KtStatus so_far) {
  if (!light) return kNoLight;
  if (light->unit_kind > KI_GONIO_UNITS_KILOLUMEN) return kBadUnits;
  const KtDouble I = light->intensity;
  const KtDouble L = colour ? KiPhotoConvertToPhoto(colour) : 0.0;
  const bool lit = L > 0;
  // Without a usable distribution the light becomes an even one and the call succeeds. Kinds 3 and
  // 4 spread the total over 4 pi: I = 1000 with L = 1 and kind 3 gives about 79.58 in each
  // direction and a power of 1000 again.
  if (light->load_failed || so_far != 0) {
    KtDouble u = 0;
    switch (light->unit_kind) {
      case 0: u = I; break;
      case 1: u = lit ? I / L : 0; break;
      case 2: u = lit ? 1000 * I / L : 0; break;
      case 3: u = lit ? 0.07957747 * I / L : 0; break;
      default: u = lit ? 79.57747 * I / L : 0; break;
    }
    light->uniform = 1;
    light->file_scale = 1;
    light->uniform_intensity = static_cast<KtFloat>(u);
    light->power = static_cast<KtFloat>(u * kFourPi);
    return 0;
  }
  light->uniform = 0;
  const KtDouble M = maximum, T = integral;
  KtDouble denominator, scale, power;
  switch (light->unit_kind) {
    case 0: denominator = M, scale = I / M; break;
    case 1: denominator = L * M, scale = I / (L * M); break;
    case 2: denominator = L * M, scale = 1000 * I / (L * M); break;
    case 3: denominator = L * T, scale = I / (L * T); break;
    default: denominator = L * T, scale = 1000 * I / (L * T); break;
  }
  // The negated comparison refuses NaN too. The quotients above are then dropped, and file_scale
  // and power keep their values.
  if (!(denominator > 0)) return kNoValue;
  if (light->unit_kind == 3) {
    power = I / L;
  } else if (light->unit_kind == 4) {
    power = 1000 * I / L;
  } else {
    power = KtDouble(light->power) * scale;
  }
  light->file_scale = static_cast<KtFloat>(scale);
  light->power = static_cast<KtFloat>(power);
  return 0;
}

GonioAxes gonio_axes(const KtGonioLight *light) {
  return {light->axis, {light->plane2[0], light->plane2[1], light->plane2[2]},
          {light->plane1[0], light->plane1[1], light->plane1[2]}};
}

bool gonio_usable(const KtGonioLight *light) { return light && !emits_uniformly(light); }

// Turns phi by half a turn in place and leaves theta alone. Seen from the lit point towards the
// light, both equator components have the opposite sign to the plane distances, and this undoes
// that. A second call restores the axes.
GonioAxes *ks_po_extgon_mirror_orientation(GonioAxes *axes) {
  if (!axes) return nullptr;
  axes->H0 = {-axes->H0.x, -axes->H0.y, -axes->H0.z};
  axes->H90 = {-axes->H90.x, -axes->H90.y, -axes->H90.z};
  return axes;
}

// Works out both angles from the direction alone, with no point or planes. The direction is
// expected to be of unit length, as the cosine is not divided by it.
KtStatus ks_po_extgon_angles_from_direction(const GonioAxes *axes, const KtVector *direction, KtDouble *phi,
                                            KtDouble *theta) {
  if (!axes || !direction || !phi || !theta) return kNoLight;
  const V3 L = v3(*direction);
  // Also refuses a direction that is not a number.
  if (!(length(L) >= 1e-6)) return kNoValue;
  const KtDouble c = dot(L, v3(axes->V));
  *theta = c > 1 ? 0.0 : c < -1 ? M_PI : std::acos(c);
  const KtDouble y = dot(L, v3(axes->H90)), x = dot(L, v3(axes->H0));
  if (std::fabs(x) < 1e-6 && std::fabs(y) < 1e-6) {
    *phi = 0;
  } else {
    const KtDouble a = std::atan2(y, x);
    *phi = a < 0 ? a + 2 * M_PI : a;
  }
  return 0;
}

void pos_from_angles(const KtVector &u, const KtVector &v, const KtVector &n, KtDouble phi, KtDouble theta,
                     KtVector *out) {
  const KtDouble st = std::sin(theta), a = std::cos(phi) * st, b = std::sin(phi) * st, c = std::cos(theta);
  *out = {static_cast<KtFloat>(-(a * u.x + b * v.x + c * n.x)), static_cast<KtFloat>(-(a * u.y + b * v.y + c * n.y)),
          static_cast<KtFloat>(-(a * u.z + b * v.z + c * n.z))};
}

// Makes two directions across the normal. For (0, 0, 1) the helper axis is y, giving u = (-1, 0,
// 0) and v = (0, -1, 0). A zero normal gives two zero vectors.
void ks_po_gonio_polygon_frame(const KtFloat normal[3], KtVector *u, KtVector *v) {
  const V3 n{normal[0], normal[1], normal[2]};
  const V3 c = cross(n, axis_across(n));
  const KtDouble l = length(c);
  const V3 un = l > 0 ? scaled(c, 1.0 / l) : V3{0, 0, 0};
  const V3 vn = cross(n, un);
  *u = {static_cast<KtFloat>(un.x), static_cast<KtFloat>(un.y), static_cast<KtFloat>(un.z)};
  *v = {static_cast<KtFloat>(vn.x), static_cast<KtFloat>(vn.y), static_cast<KtFloat>(vn.z)};
}

// Integrates the raw emission over the half sphere of directions about -normal, in 36 by 72 cells
// of 2.5 by 5 degrees, averaging four corners in each. A constant emission of 1 gives 2 pi;
// file_scale is not applied. The light needs an emission function, which gonio_usable checks. If a
// direction fails, its status is returned and weight is not written.
KtStatus ks_po_gonio_hemisphere(const KtGonioLight *light, const GonioAxes *axes, const KtFloat normal[3],
                                KtFloat *weight) {
  constexpr int kRows = 36, kColumns = 72;
  constexpr KtDouble kThetaStep = 0.04363323129985824, kPhiStep = 0.08726646259971647;
  constexpr KtDouble kThetaEnd = 1.5707963267948966, kPhiEnd = 6.283185307179586;
  KtVector u, v;
  ks_po_gonio_polygon_frame(normal, &u, &v);
  const KtVector n{normal[0], normal[1], normal[2]};
  // The columns' sines and cosines once: each corner is then pos_from_angles without
  // its trigonometry.
  KtDouble cos_phi[kColumns + 1], sin_phi[kColumns + 1];
  for (int k = 0; k <= kColumns; ++k) {
    const KtDouble phi = std::min(kPhiEnd, k * kPhiStep);
    cos_phi[k] = std::cos(phi);
    sin_phi[k] = std::sin(phi);
  }
  // One row of corner intensities at a time: the bottom of a row is the top of the next.
  KtFloat upper[kColumns + 1], lower[kColumns + 1];
  const auto row = [&](KtDouble theta, KtFloat *out) -> KtStatus {
    const KtDouble st = std::sin(theta), ct = std::cos(theta);
    for (int k = 0; k <= kColumns; ++k) {
      const KtDouble a = cos_phi[k] * st, b = sin_phi[k] * st;
      const KtVector toward{static_cast<KtFloat>(-(a * u.x + b * v.x + ct * n.x)),
                            static_cast<KtFloat>(-(a * u.y + b * v.y + ct * n.y)),
                            static_cast<KtFloat>(-(a * u.z + b * v.z + ct * n.z))};
      KtDouble h = 0, t = 0;
      if (const KtStatus s = ks_po_extgon_angles_from_direction(axes, &toward, &h, &t)) return s;
      out[k] = light->emission(light->emission_data, h, t);
    }
    return 0;
  };
  KtFloat total = 0;
  KtDouble theta = 0;
  if (const KtStatus s = row(theta, upper)) return s;
  for (int j = 0; j < kRows; ++j) {
    const KtDouble next = std::min(kThetaEnd, theta + kThetaStep);
    if (const KtStatus s = row(next, lower)) return s;
    const auto solid = static_cast<KtFloat>((std::cos(theta) - std::cos(next)) * kPhiStep);
    for (int k = 0; k < kColumns; ++k) total += (upper[k] + upper[k + 1] + lower[k] + lower[k + 1]) * solid;
    // Keeping the row means 37 * 73 = 2701 emission calls, not four for each of the 2592 cells.
    std::memcpy(upper, lower, sizeof upper);
    theta = next;
  }
  *weight = total * 0.25f;
  return 0;
}

}  // namespace po

using namespace po;

// The axis and planes set here are those ks_po_maths_calc_equator_planes gives for this position
// and up with the aim at the origin, so the frame is valid before any call to KiGonioLightOrient.
KI_API KtGonioLight *KiGonioLightCreate(void) {
  auto *light = static_cast<KtGonioLight *>(KiAllocate(sizeof(KtGonioLight)));
  if (!light) return nullptr;
  std::memset(light, 0, sizeof *light);
  light->plane1[1] = 1;
  light->plane2[0] = 1;
  light->intensity = 1;
  light->position = {0, 0, 1};
  light->up = {1, 0, 1};
  light->axis = {0, 0, 1};
  light->emission = KiDefaultGonioEmissionFunc;
  light->normalise = KiDefaultGonioNormaliseFunc;
  return light;
}

// A failing free function ends the call before the record is released, so the light still exists
// afterwards.
KI_API KtStatus KiGonioLightFree(KtGonioLight *light) {
  if (!light) return kNoLight;
  // Only data that are there are freed: a light loaded without a distribution (or one
  // whose last read failed) still has the default free function but nothing to free.
  if (light->free_func && light->emission_data)
    if (KtStatus st = light->free_func(light->emission_data)) return st;
  KiDeallocate(light);
  return 0;
}

KI_API KtStatus KiGonioLightOrient(KtGonioLight *light, const KtPoint *position, const KtPoint *aim, const KtPoint *up,
                                   KtFloat spin) {
  if (!light || !position || !aim || !up) return kNoLight;
  light->position = *position;
  light->aim = *aim;
  light->up = *up;
  light->spin = spin;
  return ks_po_maths_calc_equator_planes(light);
}

// Installs a distribution, from the file if a name is given and otherwise from the caller's data,
// and normalises it. A null function, intensity or data slot leaves the light's present one in
// place. A file that cannot be read gives an even light along with a non-zero status, so that
// status does not by itself mean the light is unusable.
KI_API KtStatus KiGonioLightLoad(KtGonioLight *light, const KtColour *colour, KtGonioEmissionFunc *emission,
                                 KtGonioNormaliseFunc *normalise, KtGonioFreeFunc *free_func, const char *file_name,
                                 KtNat32 unit_kind, const KtFloat *intensity, void **emission_data,
                                 KtFloat *reported_power) {
  if (!light) return kNoLight;
  light->colour = colour ? *colour : KtColour{0, 0, 0};
  light->file_name = file_name;
  light->unit_kind = unit_kind;
  if (intensity) light->intensity = *intensity;
  // Has to come before the functions are replaced below. Passing the data the light already holds
  // frees nothing.
  if (emission_data && *emission_data && *emission_data != light->emission_data) {
    // Data being replaced go with the free function that came with them.
    if (light->emission_data && light->free_func)
      if (KtStatus st = light->free_func(light->emission_data)) return st;
    light->emission_data = *emission_data;
  }
  if (emission && *emission) light->emission = *emission;
  if (normalise && *normalise) light->normalise = *normalise;
  if (free_func && *free_func) light->free_func = *free_func;

  KtStatus st = 0;
  KtNat32 kind = 5;
  if (file_name && *file_name) {
    st = ks_po_conv_parse_gonio_file(light, file_name, nullptr, 0, &kind);
    if (st == 0) {
      light->load_failed = 0;
      light->emission = KiDefaultGonioEmissionFunc;
      light->normalise = KiDefaultGonioNormaliseFunc;
      light->free_func = KiDefaultGonioFreeFunc;
    } else {
      light->load_failed = 1;
    }
  } else {
    // The distribution comes from the caller: a failure of an earlier file read does
    // not hold for it.
    light->load_failed = 0;
  }
  KtFloat maximum = 0, integral = 0;
  if (light->normalise) {
    if (!light->load_failed) st |= light->normalise(light->emission_data, &maximum, &integral);
    // The raw integral is stored first, because ks_po_gonio_normalise multiplies it by the scale
    // for unit kinds 0 to 2. An earlier failure, carried in st, leads that function to its even
    // light.
    light->power = integral;
    st |= ks_po_gonio_normalise(light, &light->colour, maximum, integral, st);
  }
  // EULUMDAT values are per 1000 lumens of lamp flux.
  light->reported_power = kind == 3 ? light->lamp_flux * integral * 0.001f : integral;
  if (reported_power) *reported_power = light->reported_power;
  return st;
}

KI_API KtStatus KiGonioLightLoadFromImage(KtGonioLight *light, const KtColour *colour, KtGonioEmissionFunc *emission,
                                          KtGonioNormaliseFunc *normalise, KtGonioFreeFunc *free_func,
                                          struct _image *image, KtNat32 unit_kind, const KtFloat *intensity,
                                          KtFloat *reported_power) {
  if (!light || !image || !intensity || !reported_power) return kNoLight;
  KtEmissionSet *set = nullptr;
  KtStatus st = KiEmissionSetFromImage(image, &set);
  if (st == 0) st = KiEmissionSetPreProcess(set);
  if (st) {
    if (set) KiEmissionSetDestroy(set);
    return st;
  }
  // Read before the load below overwrites light->power, which is used when the set's own power is
  // negative.
  light->lamp_flux = set->power >= 0 ? set->power : light->power;
  KtGonioEmissionFunc e = emission && *emission ? *emission : KiDefaultGonioEmissionFunc;
  KtGonioNormaliseFunc n = normalise && *normalise ? *normalise : KiDefaultGonioNormaliseFunc;
  KtGonioFreeFunc f = free_func && *free_func ? *free_func : KiDefaultGonioFreeFunc;
  void *data = set;
  st = KiGonioLightLoad(light, colour, &e, &n, &f, nullptr, unit_kind, intensity, &data, reported_power);
  // Happens when freeing the light's earlier data fails: the load returns before taking the set,
  // which would otherwise leak.
  if (light->emission_data != set) KiEmissionSetDestroy(set);  // refused by the light
  return st | ks_po_maths_calc_equator_planes(light);
}

// Returns 1 with a colour, or 0 with black if there is no positive intensity towards the point.
// The value depends on direction; distance is left to the caller.
KI_API KtInt32 KiGonioRadiantIntensity(const KtGonioLight *light, const KtPoint *point, KtColour *colour) {
  if (!colour) return 0;
  *colour = {0, 0, 0};
  if (!light || !point) return 0;
  KtDouble x;
  if (emits_uniformly(light)) {
    x = light->uniform_intensity;
  } else {
    KtDouble phi = 0, theta = 0;
    if (ks_po_maths_angles_from_points(light, point, &phi, &theta)) return 0;
    x = light->emission(light->emission_data, phi, theta);
    if (x > 0) x *= light->file_scale;
  }
  if (!(x > 0)) return 0;
  *colour = {static_cast<KtFloat>(light->colour.r * x), static_cast<KtFloat>(light->colour.g * x),
             static_cast<KtFloat>(light->colour.b * x)};
  return 1;
}

KI_API KtFloat KiGonioLightPower(const KtGonioLight *light) { return light ? light->power : 0.0f; }

// Outputs are optional: three floats for the axis, four for each plane. For an even light scale is
// the intensity itself.
KI_API KtStatus KiGonioLightGetData(const KtGonioLight *light, KtFloat *axis, KtFloat *plane1, KtFloat *plane2,
                                    KtFloat *scale) {
  if (!light) return 2;
  if (axis) {
    axis[0] = light->axis.x;
    axis[1] = light->axis.y;
    axis[2] = light->axis.z;
  }
  if (plane1) std::memcpy(plane1, light->plane1, sizeof light->plane1);
  if (plane2) std::memcpy(plane2, light->plane2, sizeof light->plane2);
  if (scale) *scale = emits_uniformly(light) ? light->uniform_intensity : light->file_scale;
  return 0;
}

KI_API KtFloat KiDefaultGonioEmissionFunc(void *set, KtDouble phi, KtDouble theta) {
  return ks_po_conv_get_light_intensity(static_cast<const KtEmissionSet *>(set), phi, theta);
}

// May change the set by pre-processing it, so it belongs to the set-up, before render threads read
// the light. Null data return an error, which KiGonioLightLoad turns into an even light.
KI_API KtStatus KiDefaultGonioNormaliseFunc(void *data, KtFloat *maximum, KtFloat *integral) {
  auto *set = static_cast<KtEmissionSet *>(data);
  if (!set) return kNoLight;
  if (!(set->flags & KI_EMISSION_PRE_PROCESSED)) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagNotPreProcessed, KI_MODULE_PRO_SHADERS, static_cast<const void *>(set));
    if (KtStatus st = KiEmissionSetPreProcess(set)) return st;
    ki::diagnostic(KI_STATUS_WARNING, kDiagPreProcessed, KI_MODULE_PRO_SHADERS, static_cast<const void *>(set));
  }
  KtFloat top = 0;
  const KtFloat total = ks_po_maths_spherical_integrate(set, &top);
  if (maximum) *maximum = top;
  if (integral) *integral = total;
  return 0;
}

KI_API KtStatus KiDefaultGonioFreeFunc(void *set) { return KiEmissionSetDestroy(static_cast<KtEmissionSet *>(set)); }
