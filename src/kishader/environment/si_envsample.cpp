// Environment map lookups: a direction (and, for fixed-distance maps, the point the
// ray starts from) to a face or single-image texture coordinate, and the colour of
// the texture there averaged over a cone: single texels (bilinear) up to the map's
// point angle, blended mip levels or summed-area rectangles above it.
//
// Lookups run on every rendering thread at once and only read the map; the mip-level
// memo (cone angle to level) is the calling thread's own.

#include <cmath>

#include "environment/si_envmap.hpp"

namespace {

constexpr KtFloat kByteScale = si::kByteScale;
constexpr KtNat32 kViewGetOpenGLMatrices = 0x90430u;

// The defaults form a valid pair: level_of gives 0 for a cone of kHalfPi, so a thread's first
// lookup at that cone can use the memo as it stands.
struct LevelMemo {
  KtFloat cone = si::kHalfPi;
  KtFloat level = 0.0f;
};
thread_local LevelMemo t_memo;

// Level i below the full one has 2^i texels across, so a narrower cone needs a higher level. The
// factor 1.442695 is 1 / ln 2, which makes this log2((pi / 2) / cone): a cone of pi / 2 gives 0,
// pi / 4 gives 1 and pi / 8 gives 2. Cone and level must be stored together, or the next call with
// the same cone returns a level that belongs to another.
KtFloat level_of(KtFloat cone) {
  if (cone != t_memo.cone) {
    t_memo.level = cone >= si::kHalfPi ? 0.0f : std::log(1.5707964f / cone) * 1.442695f;
    t_memo.cone = cone;
  }
  return t_memo.level;
}

inline KtNat32 clamp_index(KtFloat v, KtNat32 last) {
  // The negated test also sends NaN to index 0, which a plain v <= 0 would let through to the
  // integer conversion.
  if (!(v > 0.0f)) return 0;
  const auto i = static_cast<KtNat32>(v);
  return i < last ? i : last;
}

// Bilinear colour of level i at (s, t): reduced levels are bordered (2^i + 2 texels a
// row), the full level L has N texels a row and no border. Every texel index stays
// inside its level.
template <typename T>
void level_colour(const KtTexture *tex, KtNat32 i, KtFloat s, KtFloat t, KtFloat *colour) {
  const KtNat32 L = tex->level_count;
  const T *texels = static_cast<const T *>(tex->levels[i]);
  KtNat32 row;  // texels a row
  KtFloat x, y;
  if (i < L) {
    // The half texel added here puts the centre of each inner texel on a whole index. For i = 2 a
    // row has 6 texels; s = 0.125, the centre of the first inner texel, gives x = 1, while s = 0
    // gives 0.5, halfway between the border texel and that one.
    const KtNat32 n = 1u << i;
    row = n + 2;
    x = s * static_cast<KtFloat>(n) + 0.5f;
    y = t * static_cast<KtFloat>(n) + 0.5f;
  } else {
    row = tex->size;
    // The subtraction is done signed so that a size of 1 gives -1, which clamps to texel 0, and
    // not a huge unsigned number. With size 256, s = 1 gives x = 254, so the right-hand neighbour
    // 255 is still in the row.
    const auto span = static_cast<KtFloat>(static_cast<KtInt32>(tex->size) - 2);
    x = s * span;
    y = t * span;
  }
  // A level without texels reads as black. This must stay ahead of the pointer arithmetic below.
  if (!texels) {
    for (int k = 0; k < 3; ++k) colour[k] = 0.0f;
    return;
  }
  const KtNat32 last = row - 1;
  const KtNat32 x0 = clamp_index(x, last), y0 = clamp_index(y, last);
  const KtNat32 x1 = x0 < last ? x0 + 1 : last, y1 = y0 < last ? y0 + 1 : last;
  // For s or t outside 0..1 the index is clamped but the raw fraction is not: x = -0.3 gives x0 =
  // 0 and fx = -0.3. Clamping the fraction makes the edge texel repeat instead of extrapolating
  // past it.
  KtFloat fx = x - static_cast<KtFloat>(x0), fy = y - static_cast<KtFloat>(y0);
  fx = fx < 0.0f ? 0.0f : (fx > 1.0f ? 1.0f : fx);
  fy = fy < 0.0f ? 0.0f : (fy > 1.0f ? 1.0f : fy);
  // The cast comes before the multiplication so that the texel offset of a large map is not
  // computed in 32 bits.
  const T *a = texels + (static_cast<std::size_t>(y0) * row + x0) * 3;
  const T *b = texels + (static_cast<std::size_t>(y0) * row + x1) * 3;
  const T *c = texels + (static_cast<std::size_t>(y1) * row + x0) * 3;
  const T *d = texels + (static_cast<std::size_t>(y1) * row + x1) * 3;
  for (int k = 0; k < 3; ++k) {
    const KtFloat top = (1.0f - fx) * static_cast<KtFloat>(a[k]) + fx * static_cast<KtFloat>(b[k]);
    const KtFloat bottom = (1.0f - fx) * static_cast<KtFloat>(c[k]) + fx * static_cast<KtFloat>(d[k]);
    colour[k] = (1.0f - fy) * top + fy * bottom;
  }
}

template <typename T>
void mip_colour(const KtEnvironment *e, const KtTexture *tex, KtFloat s, KtFloat t, KtFloat cone, KtFloat *colour) {
  const KtNat32 L = tex->level_count;
  // At or below the point angle the full level is read without blending, so level_of is reached
  // only by cones wider than that.
  if (cone <= e->point_angle) {
    level_colour<T>(tex, L, s, t, colour);
    return;
  }
  const KtFloat level = level_of(cone);
  // The whole part picks the coarser level and the fraction blends towards the next finer one:
  // level 2.25 takes three quarters of level 2 and one quarter of level 3.
  KtNat32 l = level > 0.0f ? static_cast<KtNat32>(level) : 0u;
  KtFloat f = std::fmod(level, 1.0f);
  if (f < 0.0f) f += 1.0f;
  // The full level has no finer neighbour. Past this test l + 1 is at most L, so the second read
  // below stays within the levels array.
  if (l >= L) {
    level_colour<T>(tex, L, s, t, colour);
    return;
  }
  level_colour<T>(tex, l, s, t, colour);
  // A fraction this small would hardly change the result, so the second bilinear read is saved.
  if (f >= 0.001f) {
    KtFloat next[3];
    level_colour<T>(tex, l + 1, s, t, next);
    for (int k = 0; k < 3; ++k) colour[k] += (next[k] - colour[k]) * f;
  }
}

// Tiled textures carry their own area function, while the summed-area kinds use fixed ones. For a
// null result area_colour returns without touching the colour.
SiAreaFunc area_function(const KtTexture *tex) {
  switch (tex->kind) {
    case KI_TEXTURE_KIND_SAT: return ks_si_get_3comp_sat_area_colour;
    case KI_TEXTURE_KIND_SAT_FLOAT: return ks_si_get_3comp_sat_hdri_area_colour;
    case KI_TEXTURE_KIND_TILED:
    case KI_TEXTURE_KIND_TILED_FLOAT:
    case KI_TEXTURE_KIND_TILED_DOUBLE: return tex->area_fn_3comp;
    default: return nullptr;
  }
}

KtFloat clip01(KtFloat v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

void area_colour(KtTexture *tex, KtFloat s, KtFloat t, KtFloat hs, KtFloat ht, KtNat32 budget, KtFloat *colour) {
  SiAreaFunc fn = area_function(tex);
  if (!fn) return;
  // The rectangle is cut at the texture's edge and does not wrap round to the other side: s = 0.05
  // with hs = 0.1 covers 0 to 0.15. Dividing by the weight below keeps the smaller area from
  // darkening the result.
  const KtSTRect r{clip01(s - hs), clip01(s + hs), clip01(t - ht), clip01(t + ht)};
  KtFloat sum[3] = {0.0f, 0.0f, 0.0f}, w = 0.0f;
  fn(tex, &r, budget, sum, &w);
  // With no weight there is nothing to divide by, so the sum is passed on as it is.
  if (w == 0.0f) {
    for (int k = 0; k < 3; ++k) colour[k] = sum[k];
    return;
  }
  if (si::is_float_kind(tex->kind)) {
    const KtFloat scale = 1.0f / w;
    for (int k = 0; k < 3; ++k) colour[k] = sum[k] * scale;
  } else {
    const KtDouble scale = si::kByteScaleDouble / w;
    for (int k = 0; k < 3; ++k) colour[k] = static_cast<KtFloat>(sum[k] * scale);
  }
}

// Without a context or antialiasing state the budget falls back to 1, so the wide-cone path in
// texture_colour still asks for 2 samples.
KtNat32 sample_budget(const SiContext *c) { return c && c->aa_state ? c->aa_state->sample_budget : 1u; }

// The colour of one texture of the map at (s, t) over the cone.
void texture_colour(const KtEnvironment *e, KtTexture *tex, KtFloat s, KtFloat t, KtFloat cone, KtFloat *colour) {
  // On a null texture, and on a kind that is neither a mipmap nor a summed-area one, the colour
  // keeps whatever the caller put there.
  if (!tex) return;
  KtStatus ignored = 0;
  KtFloat mean[3];
  // Only a purged texture is asked whether it is ready. If it is not, the mean colour taken from
  // that call stands in for the texels, whatever the cone, and the status is dropped so that the
  // lookup still yields a colour.
  if (ks_si_texture_purged(tex) && !ks_si_texture_ready(tex, mean, 3, &ignored)) {
    for (int k = 0; k < 3; ++k) colour[k] = mean[k];
    return;
  }
  switch (tex->kind) {
    case KI_TEXTURE_KIND_MIPMAP:
      mip_colour<KtNat8>(e, tex, s, t, cone, colour);
      // Byte texels are blended in their own range and scaled once at the end; float texels need
      // no scaling.
      for (int k = 0; k < 3; ++k) colour[k] *= kByteScale;
      return;
    case KI_TEXTURE_KIND_MIPMAP_FLOAT:
      mip_colour<KtFloat>(e, tex, s, t, cone, colour);
      return;
    default:
      break;
  }
  if (!si::is_sat_kind(tex->kind)) return;
  // A narrow cone reads a rectangle of one half texel to each side of the point, with a fixed
  // budget of 3.
  if (cone <= e->point_angle) {
    area_colour(tex, s, t, tex->half_texel_s, tex->half_texel_t, 3, colour);
  } else {
    // The half width is the cone's share of pi: a cone of pi / 2 gives 0.5, which covers the whole
    // texture from its centre, just as mip level 0 does. A cone of 0.314 gives a square about 0.2
    // wide.
    const KtFloat h = cone / 3.1415927f;
    area_colour(tex, s, t, h, h, 2 * sample_budget(ks_si_context()), colour);
  }
}

}  // namespace

void ks_si_env_texture_colour(const KtEnvironment *e, KtTexture *t, KtFloat s, KtFloat tc, KtFloat cone,
                              KtFloat *colour) {
  texture_colour(e, t, s, tc, cone, colour);
}

void ks_si_env_rect_colour(KtTexture *t, KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1, KtNat32 budget,
                           KtFloat *colour) {
  // area_colour wants a centre and half widths, so bounds 0.2 and 0.6 become 0.4 and 0.2. The
  // texture must not be null and must have its texels in memory, since the null and purge tests of
  // texture_colour are not made on this path.
  area_colour(t, 0.5f * (s0 + s1), 0.5f * (t0 + t1), 0.5f * (s1 - s0), 0.5f * (t1 - t0), budget, colour);
}

/* ---- cube faces ---------------------------------------------------------------------------------------- */

// Face and coordinates of a direction seen from the cube's centre.
KtNat32 ks_si_env_infinite_face(const KtVector &d, KtFloat *s, KtFloat *t) {
  // The direction need not be of unit length, as only ratios of its components are used, but it
  // must not be zero. The formulas are those of face_coordinates with the direction scaled to the
  // face, and the two must stay in step. For (2, 1, 0) the result is face 0 with s = 0.5 - 0.5 * 1
  // / 2 = 0.25 and t = 0.5.
  const KtFloat x = d.x, y = d.y, z = d.z;
  const KtFloat ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  // The component of largest magnitude names the face. On an edge or corner the tie goes to X
  // before Y and Y before Z, so each direction has exactly one face.
  if (ax >= ay && ax >= az) {
    *s = 0.5f - 0.5f * y / x;
    *t = x > 0.0f ? 0.5f - 0.5f * z / x : 0.5f + 0.5f * z / x;
    return x > 0.0f ? 0 : 1;
  }
  if (ay >= az) {
    *s = 0.5f + 0.5f * x / y;
    *t = y > 0.0f ? 0.5f - 0.5f * z / y : 0.5f + 0.5f * z / y;
    return y > 0.0f ? 2 : 3;
  }
  *s = z > 0.0f ? 0.5f - 0.5f * y / z : 0.5f + 0.5f * y / z;
  *t = 0.5f + 0.5f * x / z;
  return z > 0.0f ? 4 : 5;
}

// Face coordinates of a point (x, y, z) on the unit cube's face.
static void face_coordinates(KtNat32 face, KtDouble x, KtDouble y, KtDouble z, KtFloat *s, KtFloat *t) {
  KtDouble ss, tt;
  // The cube spans -0.5 to 0.5 on each axis, so a point on the face gives coordinates from 0 to 1.
  // Faces 2 * axis look along the positive axis and 2 * axis + 1 along the negative one; other
  // functions here rely on that numbering.
  switch (face) {
    case 0: ss = 0.5 - y; tt = 0.5 - z; break;
    case 1: ss = 0.5 + y; tt = 0.5 - z; break;
    case 2: ss = 0.5 + x; tt = 0.5 - z; break;
    case 3: ss = 0.5 - x; tt = 0.5 - z; break;
    case 4: ss = 0.5 - y; tt = 0.5 + x; break;
    default: ss = 0.5 - y; tt = 0.5 - x; break;
  }
  *s = static_cast<KtFloat>(ss);
  *t = static_cast<KtFloat>(tt);
}

// The face a ray from the local point a meets first among the candidates, its
// coordinates and the cone scale; false when it meets none.
static bool fixed_face(const KtFloat a[3], const KtVector &d, KtNat32 *face, KtFloat *s, KtFloat *t, KtDouble *scale) {
  const KtDouble dir[3] = {d.x, d.y, d.z};
  // Each axis offers at most one plane, the one the ray is heading for and has not yet reached, so
  // lambda is positive. An axis along which the ray does not move is skipped, which also avoids a
  // division by zero. If the hit lies on an edge, the earlier axis wins.
  for (int axis = 0; axis < 3; ++axis) {
    KtNat32 f;
    KtDouble plane;
    if (dir[axis] > 0.0 && a[axis] < 0.5f) {
      f = static_cast<KtNat32>(2 * axis);
      plane = 0.5;
    } else if (dir[axis] < 0.0 && a[axis] > -0.5f) {
      f = static_cast<KtNat32>(2 * axis + 1);
      plane = -0.5;
    } else {
      continue;
    }
    // From the centre along +X with a unit direction, lambda is 0.5 and the cone scale 2 * 0.5 / 1
    // = 1, so the cone is unchanged. From 0.25 on the same axis lambda is 0.25 and the scale 0.5:
    // a nearer wall shows a smaller patch of the map under the same cone.
    const KtDouble lambda = (plane - a[axis]) / dir[axis];
    KtFloat fs, ft;
    face_coordinates(f, a[0] + lambda * dir[0], a[1] + lambda * dir[1], a[2] + lambda * dir[2], &fs, &ft);
    if (fs >= 0.0f && fs <= 1.0f && ft >= 0.0f && ft <= 1.0f) {
      *face = f;
      *s = fs;
      *t = ft;
      *scale = 2.0 * lambda / std::fabs(dir[axis]);
      return true;
    }
  }
  return false;
}


void ks_si_env_infinite_on_face(KtNat32 face, const KtVector &d, KtFloat *s, KtFloat *t) {
  const KtDouble dir[3] = {d.x, d.y, d.z};
  const KtNat32 axis = face / 2;
  // This is the component along the face's outward axis. It may be negative, because the face is
  // given and not chosen from the direction; the projection then runs backwards through the
  // centre, and s and t can lie outside 0..1.
  const KtDouble along = (face & 1u) ? -dir[axis] : dir[axis];
  // A direction parallel to the face never meets its plane, and a NaN component fails the test as
  // well; both get the middle of the face.
  if (!(along != 0.0)) {
    *s = *t = 0.5f;
    return;
  }
  const KtDouble k = 0.5 / along;
  face_coordinates(face, dir[0] * k, dir[1] * k, dir[2] * k, s, t);
}

static void local_origin(const KtEnvironment *e, const KtPoint &p, KtFloat a[3]) {
  // Moves the point into the frame of face_coordinates, where a cube with an edge of 1 /
  // inverse_size reaches from -0.5 to 0.5 about the origin.
  a[0] = (p.x - e->centre.x) * e->inverse_size;
  a[1] = (p.y - e->centre.y) * e->inverse_size;
  a[2] = (p.z - e->centre.z) * e->inverse_size;
}

bool ks_si_env_fixed_face(const KtEnvironment *e, const KtPoint &p, const KtVector &d, KtNat32 *face, KtFloat *s,
                          KtFloat *t) {
  KtFloat a[3];
  local_origin(e, p, a);
  KtDouble scale;
  // The cone scale is dropped here. On false the face, s and t have not been written.
  return fixed_face(a, d, face, s, t, &scale);
}

void ks_si_env_fixed_on_face(const KtEnvironment *e, KtNat32 face, const KtPoint &p, const KtVector &d, KtFloat *s,
                             KtFloat *t) {
  KtFloat a[3];
  local_origin(e, p, a);
  const KtDouble dir[3] = {d.x, d.y, d.z};
  const KtNat32 axis = face / 2;
  const KtDouble plane = (face & 1u) ? -0.5 : 0.5;
  // As in ks_si_env_infinite_on_face, a ray parallel to the plane gets the middle of the face.
  if (!(dir[axis] != 0.0)) {
    *s = *t = 0.5f;
    return;
  }
  // Unlike fixed_face, this accepts a plane behind the point (negative lambda) and hits outside
  // the face, so the caller must expect s and t beyond 0..1.
  const KtDouble lambda = (plane - a[axis]) / dir[axis];
  face_coordinates(face, a[0] + lambda * dir[0], a[1] + lambda * dir[1], a[2] + lambda * dir[2], s, t);
}

namespace {

void black(KtColour *colour) { colour->r = colour->g = colour->b = 0.0f; }

void cube_lookup(KtColour *colour, const KtEnvironment *e, const KtPoint &p, const KtVector &d, KtDouble cone) {
  KtNat32 face;
  KtFloat s, t;
  if (e->flags & KI_ENV_FIXED) {
    const KtFloat a[3] = {(p.x - e->centre.x) * e->inverse_size, (p.y - e->centre.y) * e->inverse_size,
                          (p.z - e->centre.z) * e->inverse_size};
    KtDouble scale;
    if (!fixed_face(a, d, &face, &s, &t, &scale)) {
      black(colour);
      return;
    }
    // The cone was given at the ray's start, while the texture lookup expects it as seen from the
    // cube's centre.
    cone *= scale;
  } else {
    face = ks_si_env_infinite_face(d, &s, &t);
  }
  // The address of r is used as an array of three floats, so r, g and b must stay adjacent and in
  // this order in KtColour.
  texture_colour(e, e->textures[face], s, t, static_cast<KtFloat>(cone), &colour->r);
}

/* ---- single images ----------------------------------------------------------------------------------------- */

}  // namespace

bool ks_si_env_ray_sphere(KtDouble *t1, KtDouble *t2, const KtPoint &c, KtDouble r, const KtPoint &o, const KtVector &d) {
  const KtDouble ox = o.x - c.x, oy = o.y - c.y, oz = o.z - c.z;
  const KtDouble b = 2.0 * (d.x * ox + d.y * oy + d.z * oz);
  const KtDouble a = static_cast<KtDouble>(d.x) * d.x + static_cast<KtDouble>(d.y) * d.y +
                     static_cast<KtDouble>(d.z) * d.z;
  const KtDouble disc = b * b - 4.0 * a * (ox * ox + oy * oy + oz * oz - r * r);
  // A zero direction has to be refused before the division by 2a. On false neither root has been
  // written. Otherwise a is positive, so t1 <= t2, both in units of d's length: from the centre of
  // a unit sphere with d = (2, 0, 0) they are -0.5 and 0.5.
  if (disc < 0.0 || a == 0.0) return false;
  const KtDouble root = std::sqrt(disc);
  *t1 = (-b - root) / (2.0 * a);
  *t2 = (root - b) / (2.0 * a);
  return true;
}

namespace {

void single_lookup(KtColour *colour, const KtEnvironment *e, const KtPoint &p, const KtVector &d, KtDouble cone) {
  KtDouble q[3] = {d.x, d.y, d.z};
  if (e->flags & KI_ENV_FIXED) {
    const KtDouble r = 0.5 * e->size;
    KtDouble t1, t2;
    if (!ks_si_env_ray_sphere(&t1, &t2, e->centre, r, p, d)) {
      black(colour);
      return;
    }
    // The larger root is the point where the ray leaves the sphere, which for a start inside is
    // the one ahead. From here on, q points from the centre to that point.
    q[0] = p.x + t2 * d.x - e->centre.x;
    q[1] = p.y + t2 * d.y - e->centre.y;
    q[2] = p.z + t2 * d.z - e->centre.z;
    // The factor is the distance to the hit over the radius: 1 from the centre, 0.5 when the wall
    // is half a radius away. A radius near zero keeps the cone as it is and avoids the division.
    // The root can be negative when the sphere lies behind the ray, hence the absolute value.
    const KtDouble k = r <= 1e-6 ? 1.0 : t2 * std::sqrt(static_cast<KtDouble>(d.x) * d.x +
                                                        static_cast<KtDouble>(d.y) * d.y +
                                                        static_cast<KtDouble>(d.z) * d.z) / r;
    cone *= std::fabs(k);
  }
  const KtDouble m = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  // A sphere of no size puts the hit on its centre, which leaves no direction to look up.
  if (!(m > 0.0)) {
    black(colour);
    return;
  }
  const KtFloat x = static_cast<KtFloat>(q[0] / m), y = static_cast<KtFloat>(q[1] / m),
                z = static_cast<KtFloat>(q[2] / m);
  KtFloat s, t;
  if (e->map_type == KI_ENV_LAYOUT_LAT_LONG) {
    // Direction +X lands in the middle, s = t = 0.5, and +Z on the top edge, t = 0. s falls as the
    // angle about Z grows. KsEnvironmentCreateLatLongMap writes its pixels in the same
    // orientation.
    s = 1.0f - (std::atan2(y, x) + 3.1415927f) * 0.15915494f;
    t = 1.0f - (std::asin(std::fmax(-1.0f, std::fmin(1.0f, z))) + 1.5707964f) * 0.31830987f;
  } else {
    // The distance from the image centre is the angle from +X divided by 2 pi: +Y is 90 degrees
    // away and gives s = 0.25, t = 0.5. At rho = 0 there is no sideways direction, so the centre
    // is used.
    const KtFloat rho = std::sqrt(y * y + z * z);
    const KtFloat f = rho != 0.0f ? std::acos(std::fmax(-1.0f, std::fmin(1.0f, x))) * 0.15915494f / rho : 0.0f;
    s = 0.5f - y * f;
    t = 0.5f - z * f;
  }
  texture_colour(e, e->textures[0], s, t, static_cast<KtFloat>(cone), &colour->r);
}

// A mirror-ball map is seen in eye space: the direction turned by the current view's
// model matrix, reflected onto the ball.
void sphere_lookup(KtColour *colour, const KtEnvironment *e, const KtPoint &p, const KtVector &d) {
  // Set first, so that each early return below leaves a defined colour.
  black(colour);
  using GetMatrices = KtStatus (*)(void *view, KtMatrix model, KtMatrix projection);
  auto get = ki::callback<GetMatrices>(kViewGetOpenGLMatrices);
  KtMatrix model, projection;
  if (!get || get(nullptr, model, projection) != 0) return;
  KtTransform v = KiTransformDefine(model);
  // From here the transform has to be destroyed; no return may be added before the end of the
  // function without doing so.
  if (!v) return;
  const KtDouble len = std::sqrt(static_cast<KtDouble>(d.x) * d.x + static_cast<KtDouble>(d.y) * d.y +
                                 static_cast<KtDouble>(d.z) * d.z);
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (len >= 1e-6 && g) {
    const KtVector unit{static_cast<KtFloat>(d.x / len), static_cast<KtFloat>(d.y / len),
                        static_cast<KtFloat>(d.z / len)};
    KtPoint q{};
    KtVector r{};
    KiTransformPoint(&q, &p, v);
    KiTransformNormal(&r, &q, &unit, v);
    // This is the usual sphere-map formula: r = (0, 0, 1) gives m = 4 and the ball's centre, s =
    // 0.5 and t = -0.5. For r = (0, 0, -1) m is zero, which the next test keeps out of the
    // division.
    const KtFloat m = 2.0f * std::sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0f) * (r.z + 1.0f));
    KtFloat s = 0.0f, t = -0.0f;
    if (m >= 1e-6f) {
      s = r.x / m + 0.5f;
      t = -(r.y / m + 0.5f);
    }
    // The sampler is handed no coordinates and takes them from the shader globals, so the shader's
    // own s and t are saved and put back around the call.
    const KtFloat saved_s = g->s, saved_t = g->t;
    g->s = s;
    g->t = t;
    KiTextureSamplePoint(&colour->r, 3, e->textures[0]);
    g->s = saved_s;
    g->t = saved_t;
  }
  KiTransformDestroy(v);
}

}  // namespace

KtStatus ks_si_env_area_sample(KtColour *colour, KtEnvironment *e, KtPoint p, KtVector d, KtDouble cone) {
  if (!colour) return si::kBad;
  // Texture 0 must exist for each layout, cubes included. A map that is not there is no error: the
  // result is black with status 0.
  if (!e || !e->textures[0]) {
    black(colour);
    return 0;
  }
  // A zero or undefined direction has no face and no texel: black.
  const KtDouble len2 = static_cast<KtDouble>(d.x) * d.x + static_cast<KtDouble>(d.y) * d.y +
                        static_cast<KtDouble>(d.z) * d.z;
  if (!(len2 > 0.0) || !std::isfinite(len2)) {
    black(colour);
    return 0;
  }
  // The direction is turned for each oriented map, the point only for a fixed one, since an
  // infinite map ignores where the ray starts. If a transform fails, the unturned value is used.
  if ((e->flags & KI_ENV_ORIENTED) && e->orientation) {
    KtVector v;
    if (KiTransformVector(&v, &d, e->orientation) == 0) d = v;
    if (e->flags & KI_ENV_FIXED) {
      KtPoint q;
      if (KiTransformPoint(&q, &p, e->orientation) == 0) p = q;
    }
  }
  // Written as a negation so that a NaN cone becomes 0 too, not just a negative one.
  if (!(cone >= 0.0)) cone = 0.0;
  // A map type that matches no branch leaves the colour untouched and still returns 0, so a caller
  // that needs a defined value sets one first, as KsEnvironmentCreateLatLongMap does. Sphere maps
  // take no account of the cone.
  if (si::env_is_cube(e->map_type)) {
    cube_lookup(colour, e, p, d, cone);
  } else if (e->map_type == KI_ENV_LAYOUT_SPHERE) {
    sphere_lookup(colour, e, p, d);
  } else if (e->map_type == KI_ENV_LAYOUT_LAT_LONG || e->map_type == KI_ENV_LAYOUT_ANGULAR) {
    single_lookup(colour, e, p, d, cone);
  }
  return 0;
}

KI_API KtStatus KiEnvironmentSample(KtColour *colour, KtEnvironment *map, KtPoint origin, KtVector direction,
                                    KtDouble cone) {
  return ks_si_env_area_sample(colour, map ? map : KiEnvironmentGet(), origin, direction, cone);
}

KI_API KtStatus KiSampleGlobalEnvironment(KtColour *colour, KtVector direction, KtDouble cone) {
  SiContext *c = ks_si_context();
  KtPoint p{0.0f, 0.0f, 0.0f};
  // The current shading point matters only to maps whose lookup uses a position; outside shading
  // the world origin takes its place.
  if (c && c->globals && c->globals->Pw) p = *c->globals->Pw;
  return ks_si_env_area_sample(colour, KiEnvironmentGet(), p, direction, cone);
}
