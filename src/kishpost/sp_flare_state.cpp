// The lens-flare state of a "lens flares" instance and its set-up: the parameters are
// checked and turned into the iris and ray shapes, the glow profile table, the halo,
// the ray settings and the ghost chain that the drawing pass reads.

#include <cmath>
#include <cstring>
#include <mutex>

#include "kimemman.h"
#include "sp_flare.h"
#include "sp_internal.h"

namespace sp {
namespace {

constexpr KtNat32 kDiagInteger = 845, kDiagReal = 846;
constexpr const char *kShaderName = "Lens flares";
constexpr double kDegree = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// Every live state, so that an instance finds its own again when the shader database
// copied another instance's state pointer into it (a copy takes every argument of
// its source after its own load made it a state).
std::mutex g_states_lock;
// The newest state comes first. The lock covers the links only, not the contents of a state.
_KtFlare *g_states = nullptr;

KtStatus check_real(const char *name, double v, double lo, double hi) {
  // A NaN fails both comparisons and so is reported as well.
  if (v >= lo && v <= hi) return 0;
  return ki::diagnostic(kBad, kDiagReal, kModule, kShaderName, name, v, lo, hi);
}
KtStatus check_real_args(const char *name, double v, double lo, double hi, bool pass) {
  return pass ? 0 : ki::diagnostic(kBad, kDiagReal, kModule, kShaderName, name, v, lo, hi);
}
KtStatus check_integer(const char *name, KtNat32 v, KtNat32 lo, KtNat32 hi) {
  if (v >= lo && v <= hi) return 0;
  return ki::diagnostic(kBad, kDiagInteger, kModule, kShaderName, name, v, lo, hi);
}

// The old contents are thrown away, not carried over, so the caller has to fill the block again.
// *p must be null or an earlier block; the memset in ks_sp_flare_load provides the null for the
// first run.
template <typename T> KtStatus reallocate(T **p, size_t count) {
  KiDeallocate(*p);
  *p = static_cast<T *>(KiAllocate(static_cast<KtNat32>(count * sizeof(T))));
  return *p ? 0 : kNoMemory;
}

// Runs twice per conversion, for the iris and for the rays, which share blades and size but differ
// in rotation. A parameter out of range returns before the shape is touched.
KtStatus convert_shape(_KtFlare *f, _KtFlareShape *shape, double rotation) {
  const _KtFlareParams &p = f->params;
  KtStatus s = check_integer("iris blades", p.iris_blades, 3, 30);
  s |= check_real("iris blade shape", p.iris_blade_shape, 1, 1000000);
  if (const KtStatus r = check_real("size range", p.size_range, 1, 100)) return s | r;
  if (s) return s;
  if (rotation > -1e-6 && rotation < 1e-6) {
    shape->rotated = 0, shape->cosine = 1, shape->sine = 0;
  } else {
    shape->rotated = 1;
    shape->cosine = static_cast<KtFloat>(std::cos(rotation * kDegree));
    shape->sine = static_cast<KtFloat>(std::sin(rotation * kDegree));
  }
  shape->blade_count = p.iris_blades;
  shape->blade_shape = p.iris_blade_shape;
  shape->sector = static_cast<KtFloat>(kTwoPi / p.iris_blades);
  if (const KtStatus r = reallocate(&shape->blades, 2 * static_cast<size_t>(p.iris_blades))) return r;
  for (KtNat32 i = 0; i < p.iris_blades; ++i) {
    // Direction through the middle of sector i, stored as a cosine and sine pair. With 6 blades a
    // sector is 60 degrees, so blade 0 points at 90 + 30 = 120 degrees and gives (-0.5, 0.866).
    const double a = i * static_cast<double>(shape->sector) + kHalfPi + 0.5 * shape->sector;
    shape->blades[2 * i] = static_cast<KtFloat>(std::cos(a));
    shape->blades[2 * i + 1] = static_cast<KtFloat>(std::sin(a));
  }
  if (p.size_range <= 1) {
    shape->size_slope = 0, shape->size_offset = 1;
  } else {
    // A straight line in intensity that gives 1 at the maximum and 1 / size_range at the minimum.
    // Size range 5 with intensities 10 to 1000 makes a slope of 0.8 / 990 and an offset of 0.192,
    // so intensity 10 maps to 0.2.
    shape->size_slope = (1 - 1 / p.size_range) / (p.max_intensity - p.min_intensity);
    shape->size_offset = 1 - shape->size_slope * p.max_intensity;
  }
  return 0;
}

KtStatus convert_glow(_KtFlare *f) {
  const _KtFlareParams &p = f->params;
  _KtFlareGlow &g = f->glow;
  KtStatus s = check_real("glow radius", p.glow_radius, 1, 179);
  s |= check_real("glow factor", p.glow_factor, 0, 10);
  s |= check_real("glow focus", p.glow_focus, 0, 1);
  g.shape = check_shape(p.glow_shape);
  s |= check_integer("glow shape", p.glow_shape, 0, 3);
  if (s) return s;
  g.radius = p.glow_radius;
  const KtFloat focus = 0.8f * p.glow_focus;
  double o, m;
  // The fixed pair is the same formula at focus 0.0001, a floor that keeps o / m from dividing by
  // zero. A focus of 0.8 gives 0.95 / 0.6, hence k2 = 1.33 and k1 = 1; 0.4 gives 4.5, hence k2 = 0
  // and k1 = 3.25.
  if (focus >= 1e-4f) o = 1.75 - focus, m = 0.75 * focus;
  else o = 1.7499, m = 7.5e-5;
  const double t = std::fmax(0.0, (3.2499999441206464 - o / m) / 1.25);
  g.k2 = static_cast<KtFloat>(t);
  g.k1 = static_cast<KtFloat>(std::fmax(1.0, 3.2499999441206464 - 2 * t));
  const KtFloat channels[3] = {p.glow_colour.r, p.glow_colour.g, p.glow_colour.b};
  for (int i = 0; i < 3; ++i) {
    const double a = channels[i] < 1e-6f ? 1e-6 : channels[i];
    // The darker the channel, the faster it fades: 0.4 gives (2 - 0.2) / 0.4 = 4.5. At 1 the
    // formula itself yields 1.5, so the constant joins on without a step.
    g.fall_off[i] = static_cast<KtFloat>(a >= 1 ? 1.5 : (2 - a / 2) / a);
  }
  g.factor = p.glow_factor;
  if (const KtStatus r = reallocate(&g.table, 3 * static_cast<size_t>(kGlowTableSize))) return r;
  g.table_size = kGlowTableSize;
  KtFloat c[3];
  // glow_value reads k1, k2, fall_off and factor, so those had to be set first. The reach is
  // searched outwards in steps of 0.1, at most 1000 times, until the channels together fall to
  // 1e-6, and the table is spread over that distance. A glow factor of 0 is dark at the centre
  // already and gets the zeroed table.
  if (glow_value(g, c, 0) > 1e-6f) {
    double step;
    if (glow_value(g, c, 0.1f) > 1e-6f) {
      double d = 0.1;
      for (int i = 0; i < 1000; ++i) {
        d += 0.1;
        if (glow_value(g, c, static_cast<KtFloat>(d)) <= 1e-6f) break;
      }
      g.extent = static_cast<KtFloat>(d);
      step = d / kGlowTableSize;
    } else {
      step = 2e-4;
      g.extent = 0.1f;
    }
    g.table_scale = 1 / step;
    double d = 0;
    for (KtNat32 i = 0; i < kGlowTableSize; ++i, d += step) glow_value(g, g.table + 3 * i, static_cast<KtFloat>(d));
  } else {
    std::memset(g.table, 0, 3 * kGlowTableSize * sizeof(KtFloat));
    g.table_scale = 5.0;
    g.extent = 0;
  }
  return 0;
}

KtStatus convert_halo(_KtFlare *f) {
  const _KtFlareParams &p = f->params;
  _KtFlareHalo &h = f->halo;
  KtStatus s = check_real("halo radius", p.halo_radius, 1, 179);
  s |= check_real("halo width", p.halo_width, 0.1, 179);
  s |= check_real("halo factor", p.halo_factor, 0, 10);
  h.radius = p.halo_radius;
  h.shape = check_shape(p.halo_shape);
  s |= check_integer("halo shape", p.halo_shape, 0, 3);
  if (s) return s;
  if (std::fabs(h.radius) >= 1e-6f) {
    h.width = p.halo_width / (2 * p.halo_radius);
    // Makes exp(-sharpness * x * x) equal 0.005 at x = width. Radius 9 and width 2 give a relative
    // width of 0.111 and a sharpness of about 429.
    h.sharpness = static_cast<KtFloat>(-std::log(static_cast<double>(0.005f)) / (h.width * h.width));
    h.factor = p.halo_factor;
    h.colour = KtColour{p.halo_factor * p.halo_colour.r, p.halo_factor * p.halo_colour.g,
                        p.halo_factor * p.halo_colour.b};
  } else {
    h.shape = 0, h.radius = h.width = h.sharpness = h.factor = 0;
  }
  return 0;
}

KtStatus convert_rays(_KtFlare *f) {
  const _KtFlareParams &p = f->params;
  _KtFlareRays &r = f->rays;
  KtStatus s = check_integer("rays count", p.rays_count, 1, 100);
  s |= check_real("rays factor", p.rays_factor, 0, 10);
  s |= check_real("rays range", p.rays_range, 0, 10);
  s |= check_real("rays contrast", p.rays_contrast, 0, 1);
  r.type = p.rays_type < 5 ? static_cast<KtInt32>(p.rays_type) : -1;
  s |= check_integer("rays type", p.rays_type, 0, 4);
  r.shape = check_shape(p.rays_shape);
  s |= check_integer("rays shape", p.rays_shape, 0, 3);
  if (s) return s;
  if (r.type == 0) r.shape = 0;
  r.count = p.rays_count;
  r.factor = 0.3f * p.rays_factor;
  r.colour = p.rays_colour;
  r.contrast = 0.5f * p.rays_contrast;
  r.seed_scale = 23;
  r.random_offset = 1.0f;
  r.random_amplitude = 2.0f;
  r.spread = 4.0f;
  r.sharpness = 2;
  const double range = p.rays_range;
  if (range > 1e-4) {
    // A longer range fades more slowly: 0.7 gives 0.7 / (1.19 * 0.3) = 1.96, while 2 gives 0.39.
    // Ranges up to 0.0001 turn the rays off instead, which avoids dividing by zero.
    r.fall_off = static_cast<KtFloat>(0.7 / ((range + range * range) * 0.3));
  } else {
    r.shape = 0;
    r.fall_off = 1.0f;
  }
  return 0;
}

constexpr KtColour ghost_lookup[3] = {{1.0f, 0.3f, 0.6f}, {1.0f, 1.0f, 0.3f}, {0.4f, 0.1f, 1.0f}};

KtStatus create_ghosts(_KtFlare *f, SpContext *c) {
  const _KtFlareParams &p = f->params;
  _KtFlareGhosts &g = f->ghosts;
  KtStatus s = check_integer("ghosts", p.ghosts, 0, 100);
  s |= check_real("ghosts factor", p.ghosts_factor, 0, 10);
  s |= check_real("ghosts min radius", p.ghosts_min_radius, 0.1, 179);
  s |= check_real("ghosts max radius", p.ghosts_max_radius, 0.1, 179);
  s |= check_real_args("ghosts min radius (>max)", p.ghosts_min_radius, 0, p.ghosts_max_radius,
                       p.ghosts_min_radius >= 0 && p.ghosts_min_radius <= p.ghosts_max_radius);
  g.shape = check_shape(p.ghosts_shape);
  if (const KtStatus r = check_integer("ghosts shape", p.ghosts_shape, 0, 3)) return s | r;
  if (s) return s;
  g.factor = p.ghosts_factor;
  g.min_radius = p.ghosts_min_radius;
  g.max_radius = p.ghosts_max_radius;
  g.count = p.ghosts;
  if (g.count == 0) {
    g.shape = 0;
    return 0;
  }
  if (const KtStatus r = reallocate(&g.ghosts, g.count)) {
    // The array is null now, so the count has to drop to 0 or a reader would run through it.
    g.count = 0;
    return r;
  }
  _KtFlareGhost *gh = g.ghosts;
  if (g.count == 1) {
    const KtFloat k = 0.15f * g.factor;
    gh[0].colour = KtColour{k, 0.5f * k, 0.7f * k};
    gh[0].radius = g.max_radius;
    gh[0].edge = 0.8f;
    gh[0].position = 0.75f;
  } else {
    const KtFloat k = 0.07f * g.factor;
    gh[0].colour = KtColour{k, k, k};
    gh[0].radius = 9;
    gh[0].edge = 0.8f;
    gh[0].position = -0.3f;
    KtRandomGenerator random = c ? c->random : nullptr;
    // Restarting from one fixed seed makes equal parameters give equal chains, so ghosts do not
    // jump between updates. Adding, removing or reordering a u() call changes the ghosts that
    // follow. Without a generator each draw is 0.
    KiRandomGeneratorInitialise(17, random);
    auto u = [&] { return random ? KiRandomGeneratorDouble(random) : 0.0; };
    for (KtNat32 i = 1; i < g.count; ++i) {
      _KtFlareGhost &h = gh[i];
      double radius;
      // Each fourth ghost gets a position of -u() and starts larger than its neighbours: i = 3, 4
      // and 5 begin with radii 2.25, 3 and 1.5. The i / 2 below is an integer division.
      if (i % 4 != 0) {
        h.position = static_cast<KtFloat>(u() * 0.6 * i / g.count + 0.2);
        radius = 9.0 / (i + 1);
      } else {
        radius = 9.0 / (i / 2 + 1);
        h.position = static_cast<KtFloat>(-u());
      }
      h.radius = static_cast<KtFloat>(radius * (1 + 0.4 * u()));
      const KtColour base = ghost_lookup[i % 3];
      h.colour.r = static_cast<KtFloat>(base.r + (1 - 2 * u()) * 0.2);
      h.colour.g = static_cast<KtFloat>(base.g + (1 - 2 * u()) * 0.2);
      h.colour.b = static_cast<KtFloat>(base.b + (1 - 2 * u()) * 0.2);
      const auto brightness = static_cast<KtFloat>(((1 - 2 * u()) * 0.2 + 0.15) * g.factor);
      h.colour = KtColour{h.colour.r * brightness, h.colour.g * brightness, h.colour.b * brightness};
      h.edge = 0.8f;
    }
  }
  KtFloat smallest = gh[0].radius, largest = gh[0].radius;
  for (KtNat32 i = 1; i < g.count; ++i) smallest = std::fmin(smallest, gh[i].radius), largest = std::fmax(largest, gh[i].radius);
  for (KtNat32 i = 0; i < g.count; ++i) {
    // Raw radii count only relative to one another and are spread here over min_radius to
    // max_radius. With raw values from 1.5 to 9 and limits 1 to 7, a raw 3 becomes 1 + 1.5 * 6 /
    // 7.5 = 2.2. A single ghost has no spread and takes max_radius, which also avoids a division
    // by zero.
    if (smallest < largest)
      gh[i].radius = g.min_radius + (gh[i].radius - smallest) * (g.max_radius - g.min_radius) / (largest - smallest);
    else
      gh[i].radius = g.max_radius;
    const KtFloat e = gh[i].edge;
    gh[i].inner = 0.07f * e;
    gh[i].middle = e;
    gh[i].outer = 1.6f * e;
    // An edge of 0.8 gives a gain of 1 / 0.4096 = 2.44.
    gh[i].outer_gain = (0.5f * e + 0.6f) / (e * e * e * e);
  }
  return 0;
}

}  // namespace

KtInt32 check_shape(KtNat32 value) { return value < 4 ? static_cast<KtInt32>(value) : -1; }

// Writes the glow colour at distance t and returns the sum of its channels, by which convert_glow
// finds where the glow ends. At t = 0 the channels are equal, so the centre has no tint; farther
// out fall_off separates them. With factor 1, k1 = 1 and k2 = 1.33, t = 1 gives c = 2 and b =
// 0.72, and a fall-off of 1.5 leaves 0.18.
KtFloat glow_value(const _KtFlareGlow &g, KtFloat *colour, KtFloat t) {
  const KtFloat c = t * t + t;
  const KtFloat b = (c + 1) / ((g.k1 + g.k2 * c) * c + 1) * g.factor * (t + 1);
  if (b > 1e-6f) {
    for (int i = 0; i < 3; ++i) colour[i] = b / (g.fall_off[i] * c + 1);
  } else {
    colour[0] = colour[1] = colour[2] = 0;
  }
  return colour[0] + colour[1] + colour[2];
}

// Goes on to the next group even when an earlier one failed, so that one call reports the bad
// parameters of several groups. After a nonzero result the state may be only partly renewed.
KtStatus convert_all_params(_KtFlare *f, SpContext *c) {
  if (!f) return kBad;
  const _KtFlareParams &p = f->params;
  KtStatus s = check_real("min intensity", p.min_intensity, 1, 1000000);
  s |= check_real("max intensity", p.max_intensity, 1, 1000000);
  s |= check_real_args("min intensity vs. max intensity", p.min_intensity, 1, p.max_intensity,
                       p.min_intensity >= 1 && p.min_intensity <= p.max_intensity);
  s |= check_real("fov", p.fov, 1, 179);
  s |= convert_shape(f, &f->iris, p.rotation);
  s |= convert_shape(f, &f->ray_shape, static_cast<double>(p.rotation) + p.rays_rotation);
  s |= convert_glow(f);
  s |= convert_halo(f);
  s |= convert_rays(f);
  s |= create_ghosts(f, c);
  return s;
}

// Zeroing leaves null arrays for reallocate and the unload, and kLensFresh makes the first
// ks_sp_flare_uniforms try preset 0. The owner is set before the state enters the list, because
// flare_of compares it there.
KtStatus ks_sp_flare_load(_KtFlare **out, const _KtShaderData *owner) {
  auto *f = static_cast<_KtFlare *>(KiAllocate(sizeof(_KtFlare)));
  *out = f;
  if (!f) return kNoMemory;
  std::memset(f, 0, sizeof *f);
  f->params.lens = kLensFresh;
  f->owner = owner;
  std::lock_guard<std::mutex> hold(g_states_lock);
  f->next_state = g_states;
  g_states = f;
  return 0;
}

KtStatus ks_sp_flare_unload(_KtFlare *f) {
  if (!f) return 0;
  {
    // Unlinked before its memory is released, so that flare_of can no longer return it. p points
    // at the link itself, so the head of the list needs no separate case.
    std::lock_guard<std::mutex> hold(g_states_lock);
    for (_KtFlare **p = &g_states; *p; p = &(*p)->next_state)
      if (*p == f) {
        *p = f->next_state;
        break;
      }
  }
  KiDeallocate(f->ghosts.ghosts);
  KiDeallocate(f->iris.blades);
  KiDeallocate(f->ray_shape.blades);
  KiDeallocate(f->glow.table);
  return KiDeallocate(f);
}

// Gives null if the load failed or the state was already unloaded. The pointer is good only until
// ks_sp_flare_unload receives it.
_KtFlare *flare_of(const _KtShaderData *owner) {
  std::lock_guard<std::mutex> hold(g_states_lock);
  for (_KtFlare *f = g_states; f; f = f->next_state)
    if (f->owner == owner) return f;
  return nullptr;
}

KtStatus ks_sp_flare_init(SpContext *c) {
  if (!c) return kBad;
  if (c->flare_block) return 0;
  auto *b = static_cast<FlareBlock *>(KiAllocate(sizeof(FlareBlock)));
  if (!b) return kNoMemory;
  *b = FlareBlock{0, 0};
  c->flare_block = b;
  return 0;
}

KtStatus ks_sp_flare_term(SpContext *c) {
  if (!c) return 0;
  KiDeallocate(static_cast<FlareBlock *>(c->flare_block));
  // Cleared so that a later ks_sp_flare_init allocates a new block and a second call here does not
  // free the old one again.
  c->flare_block = nullptr;
  return 0;
}

}  // namespace sp
