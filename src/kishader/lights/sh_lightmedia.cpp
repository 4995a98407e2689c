// Light in participating media: media records, the clipping of a ray segment to a
// box, a cone and a sphere, the per-light ray data (jitter table and the free lists of
// profile records), and the adaptive integration of the light a medium scatters
// towards the eye along a segment. The integration builds a piecewise-linear profile
// of the arriving light (and, for media of varying density, of the density),
// multiplies them into a composite profile, integrates it with the trapezoid rule and
// refines the profiles where an importance measure is largest until the relative
// error tolerance is met or the sample budget is spent.
//
// Ray data belong to one light record: a thread's alias of a light makes its own, so
// no table or free list is shared between threads. After the first segments the
// integration allocates nothing: samples and profiles come from the free lists.

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "kigeom.h"
#include "ki_pipeline.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "lights/si_lights.h"
#include "si_internal.h"

namespace {

using si::kBad;
using si::kNoMemory;

// The jitter table length. next_jitter wraps its index at this size, and integrate maps a pixel
// row onto a table slot modulo this value, so the table allocation and both index calculations
// depend on it together.
constexpr KtNat32 kJitterSize = 512;
constexpr KtInt32 kJitterSeed = 1411;
// The shortest interval in t that still gets subdivided or counted in an error estimate. Shorter
// ones are skipped, which keeps divisions by interval lengths away from zero.
constexpr KtDouble kTiny = 1e-6;
constexpr KtDouble kFar = 1e20;

// A point on the ray and, at the same time, the interval from it to the next sample: dt, the
// integrals, the error and the importance describe the stretch up to next. The last sample of a
// profile therefore carries zeros in those fields.
struct Sample {
  KtDouble t = 0, dt = 0, importance = 0, interval_integral = 0, value_sum = 0, interval_error = 0;
  KtPoint position{0, 0, 0};
  // Starts at 1, so a fresh sample counts as dark until finish_values or the composite merge
  // decides otherwise. The trapezoid sums look at this flag and not at the size of the channels.
  KtInt32 zero = 1;
  // The composite merge reaches the three channels by indexing from the address of r, so r, g and
  // b must stay adjacent, in this order and of the same type.
  KtDouble r = 0, g = 0, b = 0;
  KtDouble rdt = 0, gdt = 0, bdt = 0;
  Sample *prev = nullptr, *next = nullptr;
};

// A list of samples sorted by t, with the estimates made from it. The flags integral_estimated and
// error_estimated say whether the sums still match the samples; code that adds or retakes samples
// has to clear them, or the next estimate_integral returns at once with old numbers.
struct Profile {
  KtNat32 word = 0;
  KtInt32 count = 0;
  KtInt32 integral_estimated = 0;
  KtInt32 error_estimated = 0;
  // The sample count at which estimate_error reports an error of 0. That is how a spent budget
  // ends refinement without a separate test in the loops.
  KtInt32 budget = 0;
  KtDouble start = 0, end = 0;
  KtDouble integral[3] = {0, 0, 0};
  // A negative value means that no sum exists yet. estimate_error takes a positive value as the
  // sum of the previous round and adds the change since then to the error.
  KtDouble integral_sum = -1;
  KtDouble importance_total = 0;
  KtDouble error = 1;
  Sample *first = nullptr, *last = nullptr;
  Profile *prev = nullptr, *next = nullptr;
};

}  // namespace

// The per-light working state of the integration.
struct _KtLightRayData {
  // Set by setup_region together with centre and range. While it is 0, integrate does not clip to
  // a sphere and middle_of falls back to the jittered midpoint.
  KtInt32 sphere;
  KtInt32 has_axis;
  KtDouble axis[3];
  KtPoint centre;
  KtDouble range;
  KtColour scatter;
  KtDouble scale;
  KtInt32 varying;
  // A switch beside the medium's own shadows setting: shadows are tested when both are on.
  // first_intensity_profile turns it off for its first samples and must turn it on again.
  KtInt32 shadowed;
  KtFloat extinction;
  // These sums lack the trapezoid factor 1/2, which integrate applies when it adds the result to
  // the colour.
  KtDouble integral[3];
  KtDouble integral_sum;
  // The light already gathered along the ray before this segment, divided by the mean scattering
  // and doubled so that it compares with integrals that lack the factor 1/2. It enlarges the
  // denominator of the relative error, so a dim segment behind bright ones needs less refinement.
  KtDouble level;
  KtDouble saturation_level;
  KtDouble error;
  KtDouble start, end, length;
  KtDouble origin[3];
  KtDouble direction[3];
  KtVector toward_eye;
  KtFloat *jitter;
  KtInt32 jitter_index;
  KtInt32 last_row;
  // For a medium of constant density, composite and intensity point to the same profile. Code that
  // releases either one must allow for that.
  Profile *composite, *intensity, *spare, *medium;
  Profile *free_profiles;
  Sample *free_samples;
  bool failed;  // a record could not be had during the segment under way
};

namespace {

using RayData = _KtLightRayData;
using RayDataFunc = KtStatus (*)(KtGenericLight *, KtLightMedium *);
using RayDataEndFunc = KtStatus (*)(KtGenericLight *);
using IlluminateRayFunc = KtStatus (*)(KtGenericLight *, const KtPoint *, const KtVector *, KtFloat, KtFloat,
                                       KtLightMedium *, KtFloat, KtFloat, KtFloat, KtColour *);
using InverseFallOff = KtDouble (*)(KtInt32, void *, KtDouble);

// Null both for a null light and for a light whose ray data have not been created; the callers
// turn the second case into kBad or into nothing to do.
RayData *data_of(const KtGenericLight *light) { return light ? static_cast<RayData *>(light->ray_data) : nullptr; }

// Conversions to counts clamp the value to [0, 4294967295] and truncate.
KtNat32 count_of(KtDouble x) {
  // Written as a negation so that NaN also gives 0, where a plain x <= 0 would let it through to
  // the cast.
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<KtNat32>(x);
}
// Budgets are signed, so counts above 2147483647 are held at that value instead of turning
// negative, which would make a budget look spent from the start.
KtInt32 budget_of(KtDouble x) {
  const KtNat32 n = count_of(x);
  return n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<KtInt32>(n);
}

// Hands out table entries in turn and wraps after the last one. The sequence is repeatable: it
// depends on the starting index that integrate sets for a row and on the number of draws since.
KtFloat next_jitter(RayData *d) {
  if (d->jitter_index < 0 || d->jitter_index > static_cast<KtInt32>(kJitterSize - 1)) d->jitter_index = 0;
  return d->jitter[d->jitter_index++];
}

/* ---- records from the free lists ------------------------------------------------------------------------- */

Sample *new_sample(RayData *d) {
  // Takes the head of the free list if there is one and allocates otherwise. The link is read
  // before the record is reset, since resetting clears next. A failed allocation also sets
  // d->failed, because some callers just stop placing samples and return no status.
  Sample *s = d->free_samples;
  if (s) {
    d->free_samples = s->next;
  } else {
    void *block = KiAllocate(sizeof(Sample));
    if (!block) {
      d->failed = true;
      return nullptr;
    }
    return new (block) Sample{};
  }
  *s = Sample{};
  return s;
}

// Works like new_sample, for profiles. The free list runs through the profile's next pointer, so a
// profile must not be on the list while it is in use.
Profile *new_segment(RayData *d) {
  Profile *p = d->free_profiles;
  if (p) {
    d->free_profiles = p->next;
  } else {
    void *block = KiAllocate(sizeof(Profile));
    if (!block) {
      d->failed = true;
      return nullptr;
    }
    return new (block) Profile{};
  }
  *p = Profile{};
  return p;
}

// Returns a profile and its samples to the free lists.
void dispose_segment(RayData *d, Profile *p) {
  if (!p) return;
  // The samples go back one by one because each next pointer is rewritten to the free-list link;
  // the old successor has to be saved first.
  for (Sample *s = p->first; s;) {
    Sample *next = s->next;
    s->next = d->free_samples;
    d->free_samples = s;
    s = next;
  }
  p->first = p->last = nullptr;
  p->next = d->free_profiles;
  d->free_profiles = p;
}

// Every profile of the segment under way back to the free lists.
void dispose_all(RayData *d) {
  Profile *seen[4] = {d->composite, d->intensity, d->spare, d->medium};
  for (int i = 0; i < 4; ++i) {
    // A profile held under two names is released once. Releasing it twice would make its next
    // pointer refer to itself, and the free list would then loop and hand out the same record
    // again and again.
    bool twice = false;
    for (int j = 0; j < i; ++j) twice = twice || seen[j] == seen[i];
    if (!twice) dispose_segment(d, seen[i]);
  }
  d->composite = d->intensity = d->spare = d->medium = nullptr;
}

// Links s in as the new last sample. The order by t is the caller's duty, and so is p->count;
// insert_after leaves both to the caller as well.
void append(Profile *p, Sample *s) {
  s->prev = p->last;
  s->next = nullptr;
  if (p->last) p->last->next = s;
  else p->first = s;
  p->last = s;
}

void insert_after(Profile *p, Sample *a, Sample *s) {
  s->prev = a;
  s->next = a->next;
  if (a->next) a->next->prev = s;
  else p->last = s;
  a->next = s;
}

// Computed in double and narrowed at the end, so that small steps of t far from the origin are not
// lost in the intermediate sum.
KtPoint position_at(const RayData *d, KtDouble t) {
  return KtPoint{static_cast<KtFloat>(d->origin[0] + t * d->direction[0]),
                 static_cast<KtFloat>(d->origin[1] + t * d->direction[1]),
                 static_cast<KtFloat>(d->origin[2] + t * d->direction[2])};
}

// Sums below 1e-8 are flagged as zero while the channel values stay in place; later sums skip a
// flagged sample's channels. It has to run after the channels are final.
void finish_values(Sample *s) {
  s->value_sum = s->r + s->g + s->b;
  s->zero = s->value_sum < 1e-8 ? 1 : 0;
}

/* ---- samples ------------------------------------------------------------------------------------------------- */

struct Segment {
  RayData *d;
  KtGenericLight *light;
  KtLightMedium *medium;
  KtStatus status;
};

// The light arriving at the sample's position from the light, as the medium passes it
// towards the eye.
void take_intensity_sample(Segment &seg, Sample *s) {
  RayData *d = seg.d;
  const KtLightMedium *m = seg.medium;
  s->r = s->g = s->b = 0;
  s->interval_integral = 0;
  KtLightSample *list = nullptr;
  KtPoint at = s->position;
  // Shadow tests need both the medium's setting and the working switch, so the first unshadowed
  // pass leaves the medium untouched.
  const KtBoolean shadows = m->shadows && d->shadowed ? 1 : 0;
  KtGenericLight *light = seg.light;
  if (light->shader)
    seg.status |= KiLightIlluminatePoint(static_cast<KtShader *>(light->shader), shadows, nullptr, nullptr, &at,
                                         nullptr, 0.0f, 0.0f, 1.0f, &list);
  else
    seg.status |= ks_si_light_illuminate(light, shadows, nullptr, nullptr, &at, nullptr, 0.0f, 0.0f, 1.0f, &list);
  // No light reaches the point. The channels were cleared above, so the sample is flagged as zero.
  if (!list) {
    finish_values(s);
    return;
  }
  const KtDouble e = d->extinction;
  KtLightSample *ls = list;
  // The list is a ring and list points at one of its members. Stepping before using visits the
  // successor first and list itself last, so a ring of one is handled once.
  do {
    ls = ls->next;
    KtColour C = ls->colour;
    // The light sample's direction points from the position towards the light; the phase function
    // receives the opposite, the way the light travels.
    const KtVector travel{-ls->direction.x, -ls->direction.y, -ls->direction.z};
    const bool distant = ls->inverse_distance == 0.0f;
    // The part of a distant light's ray from the point towards the light inside the bounds.
    KtDouble u0 = 0, u1 = 0;
    bool inside_path = false;
    // A distant light has no usable distance, so its loss on the way in is taken over the stretch
    // of the ray inside the medium's bounds, looked for up to distant_path. Without a
    // distant_path, or when the ray misses the bounds, no loss on the way in is applied.
    if (distant && m->distant_path != 0.0f && e > 0) {
      KtFloat a = 0, b = m->distant_path;
      KtInt32 in = 0;
      KiRayClipToBounds(m->bounds, &at, &ls->direction, &a, &b, &in);
      if (in) {
        inside_path = true;
        u0 = a;
        u1 = b;
      }
    }
    KtColour add{0, 0, 0};
    // With a phase function the loss is split: the light is dimmed on its way to the point, turned
    // by the phase function, then dimmed over s->t on its way to the eye. The phase function thus
    // sees the light as it arrives.
    if (e > 0 && m->phase) {
      const KtDouble a = distant ? (inside_path ? std::exp(e * (u0 - u1)) : 1.0) : std::exp(-e * ls->distance);
      const KtColour in{static_cast<KtFloat>(a * C.r), static_cast<KtFloat>(a * C.g), static_cast<KtFloat>(a * C.b)};
      KtColour out{0, 0, 0};
      seg.status |= m->phase(m->phase_data, &at, &travel, &d->toward_eye, &in, &out);
      const KtDouble f = std::exp(-e * s->t);
      add = KtColour{static_cast<KtFloat>(out.r * f), static_cast<KtFloat>(out.g * f), static_cast<KtFloat>(out.b * f)};
    } else if (e > 0) {
      // Without a phase function both stretches go into one exponential. With e = 0.1, a light 3
      // away and s->t = 2, the factor is exp(-0.1 * 5), about 0.61. For a distant light that
      // crosses 4 units inside the bounds, u1 - u0 = 4 takes the place of the distance.
      const KtDouble f = distant ? (inside_path ? std::exp(e * (u0 - u1 - s->t)) : std::exp(-e * s->t))
                                 : std::exp(-e * (ls->distance + s->t));
      add = KtColour{static_cast<KtFloat>(C.r * f), static_cast<KtFloat>(C.g * f), static_cast<KtFloat>(C.b * f)};
    } else if (m->phase) {
      seg.status |= m->phase(m->phase_data, &at, &travel, &d->toward_eye, &C, &add);
    } else {
      add = C;
    }
    s->r += add.r;
    s->g += add.g;
    s->b += add.b;
  } while (ls != list);
  finish_values(s);
}

// Stores the density at the position as a colour. A medium without a density function gives black,
// which finish_values flags as zero.
void take_medium_sample(Segment &seg, Sample *s) {
  KtColour c{0, 0, 0};
  KtPoint at = s->position;
  if (seg.medium->density) seg.status |= seg.medium->density(seg.medium->density_data, &at, &c);
  s->r = c.r;
  s->g = c.g;
  s->b = c.b;
  finish_values(s);
}

enum class Kind { intensity, medium };

void take(Segment &seg, Sample *s, Kind kind) {
  if (kind == Kind::intensity) take_intensity_sample(seg, s);
  else take_medium_sample(seg, s);
}

Sample *sample_at(Segment &seg, KtDouble t) {
  Sample *s = new_sample(seg.d);
  if (!s) return nullptr;
  s->t = t;
  s->position = position_at(seg.d, t);
  return s;
}

// n samples jittered over the interval after A.
void distribute_jittered_samples(Segment &seg, Profile *p, Sample *A, KtNat32 n, Kind kind) {
  Sample *B = A->next;
  if (!B || n == 0) return;
  const KtDouble span = B->t - A->t;
  KtDouble h = span / (n + 1.0);
  // Too many samples for the interval: n is cut to the number of kTiny steps that fit. An interval
  // shorter than kTiny gets none, which is why the refinement loops check whether the counts grew.
  if (h < kTiny) {
    n = count_of(span / kTiny);
    if (n == 0) return;
    h = span / (n + 1.0);
  }
  Sample *after = A;
  for (KtNat32 i = 0; i < n; ++i) {
    Sample *s = sample_at(seg, A->t + i * h + h / 2 + h * next_jitter(seg.d));
    // The samples placed so far stay in the profile and are counted; new_sample has already set
    // d->failed, which integrate tests afterwards.
    if (!s) return;
    take(seg, s, kind);
    insert_after(p, after, s);
    after = s;
    ++p->count;
  }
}

// One sample jittered about the middle of the interval after A (its caller counts it).
Sample *insert_jittered_sample(Segment &seg, Profile *p, Sample *A, Kind kind) {
  Sample *B = A->next;
  const KtDouble span = B->t - A->t;
  Sample *s = sample_at(seg, A->t + span / 2 + span * next_jitter(seg.d));
  if (!s) return nullptr;
  take(seg, s, kind);
  insert_after(p, A, s);
  return s;
}

/* ---- estimates ---------------------------------------------------------------------------------------------------- */

void estimate_importance(Profile *p, KtDouble w) {
  KtDouble total = 0, previous = 0;
  for (Sample *a = p->first; a && a->next; a = a->next) {
    const KtDouble dt = a->next->t - a->t;
    KtDouble imp = 0;
    if (dt > kTiny) {
      if (a->interval_integral > 0) {
        imp = a->interval_integral * (1 - w) / 2 + w * a->interval_error;
      } else {
        const KtDouble next = a->next->next ? a->next->interval_integral : 0;
        // A dark interval beside a lit one may hide the edge of a shadow or cone, so it borrows
        // half the larger neighbouring integral. With neighbours of 4 and 2, M is 4 and it counts
        // like an interval of integral 2. Between dark neighbours it gets nothing.
        const KtDouble M = std::max(previous, next);
        imp = M > 0 ? 0.5 * M * (1 - w) / 2 + w * a->interval_error : 0;
      }
    }
    a->importance = imp;
    total += imp;
    previous = a->interval_integral;
  }
  if (p->last) p->last->importance = 0;
  p->importance_total = total;
}

// S is the new integral and V the light already gathered. It needs the interval integrals to be
// current and p->integral_sum still to hold the previous sum, so the callers store the new sum
// after this call.
void estimate_error(Profile *p, KtDouble S, KtDouble V) {
  p->error_estimated = 1;
  if (p->count >= p->budget) {
    p->error = 0;
    return;
  }
  KtDouble E = 0;
  if (S > 0) {
    Sample *P = nullptr;
    for (Sample *R = p->first; R; R = R->next) {
      Sample *N = R->next;
      R->interval_error = 0;
      if (!N) {
        R->interval_integral = 0;
        break;
      }
      const KtDouble dt = N->t - R->t;
      if (dt > kTiny) {
        if (!P) {
          R->interval_error = std::fabs((R->value_sum - N->value_sum) * 0.5 * dt);
        } else {
          const KtDouble dtp = R->t - P->t;
          const KtDouble g = dt / (dt + dtp);
          const KtDouble m = g * N->value_sum + (1 - g) * P->value_sum;
          R->interval_error = std::fabs(R->interval_integral - dt * (N->value_sum + m)) / 2;
        }
      }
      E += R->interval_error;
      P = R;
    }
  }
  // From the second estimate on, the error averages the summed interval errors with the change of
  // the integral. With E = 0.2, S = 10, a previous sum of 9.8 and V = 0 it is (0.2 + 0.2) * 0.5 /
  // 10 = 0.02. If light seen before has vanished the error is 1, which asks for more samples; if
  // there was none it is 0.
  const KtDouble previous = p->integral_sum;
  if (previous > 0)
    p->error = S <= 0 ? 1 : (E + std::fabs(S - previous)) * 0.5 / (S + V);
  else
    p->error = S <= 0 ? 0 : E / (S + V);
}

// The trapezoid sums of the profile (without the factor 1/2) and its relative error.
void estimate_integral(Profile *p, KtDouble level) {
  // Makes repeated calls cheap and keeps integral_sum from being compared with itself, which would
  // lower the error without any new sample.
  if (p->integral_estimated) return;
  KtDouble sums[3] = {0, 0, 0};
  for (Sample *a = p->first; a; a = a->next) {
    Sample *b = a->next;
    if (!b) {
      a->dt = 0;
      a->rdt = a->gdt = a->bdt = 0;
      a->interval_integral = 0;
      break;
    }
    const KtDouble dt = b->t - a->t;
    a->dt = dt;
    KtDouble r = 0, g = 0, bl = 0;
    if (a->zero && b->zero) {
    } else if (a->zero) {
      r = b->r;
      g = b->g;
      bl = b->b;
    } else if (b->zero) {
      r = a->r;
      g = a->g;
      bl = a->b;
    } else {
      r = a->r + b->r;
      g = a->g + b->g;
      bl = a->b + b->b;
    }
    a->rdt = r * dt;
    a->gdt = g * dt;
    a->bdt = bl * dt;
    a->interval_integral = a->rdt + a->gdt + a->bdt;
    if (!a->zero) a->value_sum = a->r + a->g + a->b;
    sums[0] += a->rdt;
    sums[1] += a->gdt;
    sums[2] += a->bdt;
  }
  const KtDouble S = sums[0] + sums[1] + sums[2];
  // Must come before integral_sum is overwritten, since estimate_error reads the old sum from the
  // profile.
  estimate_error(p, S, level);
  for (int k = 0; k < 3; ++k) p->integral[k] = sums[k];
  p->integral_sum = S;
  p->integral_estimated = 1;
}

void into_ray_data(RayData *d, const Profile *p) {
  for (int k = 0; k < 3; ++k) d->integral[k] = p->integral[k];
  d->integral_sum = p->integral_sum;
  d->error = p->error;
}

void distribute_importance_samples(Segment &seg, Profile *p, KtNat32 n, Kind kind) {
  if (!p->last) return;
  KtDouble m = 0;
  if (p->importance_total > 0) {
    const KtDouble k = n / p->importance_total;
    Sample *pending = nullptr;
    for (Sample *a = p->last->prev; a; a = a->prev) {
      const KtDouble x = k * a->importance + m;
      const KtNat32 c = count_of(x);
      if (c > 0 && a->importance > 0) {
        // pending is the most important interval passed over since samples were last placed. When
        // the carried fractions add up to one sample, it goes to the more important of pending and
        // a; with more than one, pending gets one and a the rest.
        if (pending && c == 1) {
          distribute_jittered_samples(seg, p, pending->importance > a->importance ? pending : a, 1, kind);
        } else if (pending) {
          distribute_jittered_samples(seg, p, pending, 1, kind);
          distribute_jittered_samples(seg, p, a, c - 1, kind);
        } else {
          distribute_jittered_samples(seg, p, a, c, kind);
        }
        pending = nullptr;
      } else if ((a->importance > 0 && !pending) || (pending && a->importance > pending->importance)) {
        pending = a;
      }
      m = x - c;
    }
  } else {
    // With no importance anywhere, the samples are spread by interval length, with the same
    // carrying of fractions.
    const KtDouble span = p->end - p->start;
    const KtDouble k = span > 0 ? n / span : 0;
    for (Sample *a = p->last->prev; a; a = a->prev) {
      const KtDouble x = k * (a->next->t - a->t) + m;
      const KtNat32 c = count_of(x);
      if (c > 0) distribute_jittered_samples(seg, p, a, c, kind);
      m = x - c;
    }
  }
}

// Drops the flags but keeps integral_sum, so that the next estimate can measure how far the
// integral has moved.
void clear_estimates(Profile *p) { p->integral_estimated = p->error_estimated = 0; }

// One round of at most about ten new samples, skipped when the profile is within tolerance. The
// estimates are made before the importance because the importance is built from the interval
// integrals and errors.
void refine_intensity_profile(Segment &seg, KtDouble tol) {
  Profile *p = seg.d->intensity;
  if (!p->integral_estimated) estimate_integral(p, seg.d->level);
  if (tol < p->error) {
    estimate_importance(p, 0.9);
    distribute_importance_samples(seg, p, 10, Kind::intensity);
    clear_estimates(p);
  }
}

// Linear interpolation of a's channels towards b at t.
void interpolate(const Sample *a, const Sample *b, KtDouble t, KtDouble out[3]) {
  const KtDouble span = b->t - a->t;
  const KtDouble f = span != 0 ? (t - a->t) / span : 0;
  out[0] = a->r + f * (b->r - a->r);
  out[1] = a->g + f * (b->g - a->g);
  out[2] = a->b + f * (b->b - a->b);
}

// The product of the intensity and the medium profiles, merged by t.
KtStatus create_composite_profile(Segment &seg) {
  RayData *d = seg.d;
  // The composite is rebuilt from scratch each round, so the old one is released first, unless it
  // is the intensity profile itself, which is still needed here.
  if (d->composite && d->composite != d->intensity) dispose_segment(d, d->composite);
  d->composite = nullptr;
  Profile *I = d->intensity, *M = d->medium;
  Profile *p = new_segment(d);
  if (!p) return kNoMemory;
  p->start = std::min(I->start, M->start);
  p->end = std::max(I->end, M->end);
  // The last error and integral are carried over to the new profile, so estimate_error can compare
  // this round with the one before although the samples are new.
  p->error = d->error;
  p->integral_sum = d->integral_sum;
  // The composite has a sample for each distinct t of the two profiles, so its budget is the sum
  // of theirs.
  p->budget = I->budget + M->budget;
  Sample *ia = I->first, *ma = M->first;
  // Adds one composite sample at t. A zero sample keeps black channels whatever v holds. Null
  // means that no record could be had, and the caller then releases p.
  const auto emit = [&](KtDouble t, bool zero, const KtDouble v[3]) -> Sample * {
    Sample *s = new_sample(d);
    if (!s) return nullptr;
    s->t = t;
    s->position = position_at(d, t);
    s->zero = zero ? 1 : 0;
    if (!zero) {
      s->r = v[0];
      s->g = v[1];
      s->b = v[2];
    }
    s->value_sum = s->r + s->g + s->b;
    append(p, s);
    ++p->count;
    return s;
  };
  // Replaces the medium sample's value sum by that of the product. estimate_medium_error thereby
  // judges the medium by what reaches the eye: density in a place without light draws no further
  // samples.
  const auto write_back = [](Sample *medium, const Sample *composite) {
    if (composite->zero) {
      medium->zero = 1;
      medium->value_sum = 0;
    } else {
      medium->value_sum = composite->value_sum;
    }
  };
  {
    const KtDouble v[3] = {ia->r * ma->r, ia->g * ma->g, ia->b * ma->b};
    if (!emit(ia->t, ia->zero || ma->zero, v)) {
      dispose_segment(d, p);
      return kNoMemory;
    }
  }
  // Stands for the next t of a list that has run out, so the other list wins the comparison until
  // it ends too.
  constexpr KtDouble kEnd = std::numeric_limits<KtDouble>::infinity();
  while (ia->next || ma->next) {
    const KtDouble f = ia->next ? ia->next->t : kEnd, g = ma->next ? ma->next->t : kEnd;
    Sample *made = nullptr;
    KtDouble v[3];
    // The next sample belongs to the medium alone, so the light is interpolated at its t. The
    // product is flagged zero if the medium is zero there or if the light is zero at both ends of
    // its interval; one dark end is not enough.
    if (g < f) {
      Sample *mb = ma->next;
      const bool zero = (ia->zero && ia->next && ia->next->zero) || mb->zero;
      KtDouble at[3] = {ia->r, ia->g, ia->b};
      if (ia->next) interpolate(ia, ia->next, g, at);
      for (int k = 0; k < 3; ++k) v[k] = at[k] * (&mb->r)[k];
      made = emit(g, zero, v);
      if (made) write_back(mb, made);
      ma = mb;
    } else if (f < g) {
      Sample *ib = ia->next;
      const bool zero = (ma->zero && ma->next && ma->next->zero) || ib->zero;
      KtDouble at[3] = {ma->r, ma->g, ma->b};
      if (ma->next) interpolate(ma, ma->next, f, at);
      for (int k = 0; k < 3; ++k) v[k] = (&ib->r)[k] * at[k];
      made = emit(f, zero, v);
      ia = ib;
    } else {
      Sample *ib = ia->next, *mb = ma->next;
      for (int k = 0; k < 3; ++k) v[k] = (&ib->r)[k] * (&mb->r)[k];
      made = emit(f, ib->zero || mb->zero, v);
      if (made) write_back(mb, made);
      ia = ib;
      ma = mb;
    }
    if (!made) {
      dispose_segment(d, p);
      return kNoMemory;
    }
  }
  d->composite = p;
  return 0;
}

// The middle sample of the first profile: where the ray passes nearest the light (or
// its axis), else the middle of the segment jittered.
KtDouble middle_of(RayData *d) {
  // Lies outside the segment, so without a sphere the range test below would reject it as well.
  KtDouble tm = -kFar;
  if (d->sphere) {
    const KtDouble w[3] = {d->origin[0] - d->centre.x, d->origin[1] - d->centre.y, d->origin[2] - d->centre.z};
    const KtDouble *dir = d->direction;
    if (d->has_axis) {
      const KtDouble c = dir[0] * d->axis[0] + dir[1] * d->axis[1] + dir[2] * d->axis[2];
      const KtDouble aw = d->axis[0] * w[0] + d->axis[1] * w[1] + d->axis[2] * w[2];
      const KtDouble dw = dir[0] * w[0] + dir[1] * w[1] + dir[2] * w[2];
      // The parameter where the ray comes nearest the axis line, from the usual two-line formula
      // for unit vectors. When the two are almost parallel the denominator approaches 0, and 0 is
      // used instead; it counts only if it falls inside the segment.
      tm = 1 - c * c > 1e-6 ? (aw * c - dw) / (1 - c * c) : 0;
    } else {
      tm = -(w[0] * dir[0] + w[1] * dir[1] + w[2] * dir[2]);
    }
    if (d->start < tm && tm < d->end) return tm;
  }
  // Table entries stay within 0.35 of zero, so this shifts the midpoint by at most 0.07 of the
  // length.
  return (d->start + d->end) / 2 + 0.2 * d->length * next_jitter(d);
}

// The first intensity profile: five samples, then more by importance.
Profile *first_intensity_profile(Segment &seg, KtFloat initial, KtFloat maximum) {
  RayData *d = seg.d;
  Profile *p = new_segment(d);
  if (!p) return nullptr;
  // The number of samples wanted at the start, at least the five fixed ones. With initial = 0.1
  // that is 15, so ten more are placed by importance below. The budget is not allowed to fall
  // below this number.
  const KtInt32 ni = std::max<KtInt32>(5, budget_of(initial * 150.0));
  p->budget = std::max(budget_of(maximum * 200.0), ni);
  p->start = d->start;
  p->end = d->end;
  const KtDouble tm = middle_of(d);
  Sample *a = sample_at(seg, d->start), *m = sample_at(seg, tm), *b = sample_at(seg, d->end);
  if (!a || !m || !b) {
    // These samples are not linked into the profile yet, so dispose_segment would not find them
    // and they go back by hand.
    for (Sample *s : {a, m, b})
      if (s) {
        s->next = d->free_samples;
        d->free_samples = s;
      }
    dispose_segment(d, p);
    return nullptr;
  }
  append(p, a);
  append(p, m);
  append(p, b);
  // The first samples are taken unshadowed: whether the light matters at all is known
  // before any shadow is tested.
  d->shadowed = 0;
  take(seg, a, Kind::intensity);
  take(seg, m, Kind::intensity);
  take(seg, b, Kind::intensity);
  Sample *j1 = insert_jittered_sample(seg, p, a, Kind::intensity);
  Sample *j2 = j1 ? insert_jittered_sample(seg, p, m, Kind::intensity) : nullptr;
  d->shadowed = 1;
  // insert_jittered_sample does not count, so the three appended and two inserted samples are
  // entered here together.
  p->count = 5;
  if (!j1 || !j2) {
    dispose_segment(d, p);
    return nullptr;
  }
  estimate_integral(p, 0);
  estimate_importance(p, 0.2);
  // The samples are retaken with shadows only if some light arrived and both the medium and the
  // light ask for shadows. The importance below still comes from the unshadowed pass.
  if (p->integral_sum > 0 && seg.medium->shadows && seg.light->shadows) {
    for (Sample *s = p->first; s; s = s->next) take(seg, s, Kind::intensity);
    // The integral of the unshadowed samples no longer holds.
    clear_estimates(p);
  }
  if (ni >= 10) {
    distribute_importance_samples(seg, p, static_cast<KtNat32>(ni - 5), Kind::intensity);
    clear_estimates(p);
  }
  return p;
}

Profile *first_medium_profile(Segment &seg, KtFloat initial, KtFloat maximum) {
  RayData *d = seg.d;
  Profile *I = d->intensity;
  Profile *p = new_segment(d);
  if (!p) return nullptr;
  // The density starts with at least as many samples as the light, since it copies their
  // positions. With initial = 0.1 it aims at 45, three times the 15 of the light.
  const KtInt32 nm = std::max(budget_of(initial * 450.0), I->count);
  p->budget = std::max(budget_of(maximum * 600.0), nm);
  p->start = d->start;
  p->end = d->end;
  // The importance of the light is borrowed for placing the extra density samples, so
  // estimate_importance must have run on the intensity profile before this call.
  p->importance_total = I->importance_total;
  for (Sample *s = I->first; s; s = s->next) {
    Sample *c = new_sample(d);
    if (!c) {
      dispose_segment(d, p);
      return nullptr;
    }
    c->t = s->t;
    c->dt = s->dt;
    c->position = s->position;
    c->importance = s->importance;
    take(seg, c, Kind::medium);
    append(p, c);
    ++p->count;
  }
  if (nm != I->count) distribute_importance_samples(seg, p, static_cast<KtNat32>(nm - p->count), Kind::medium);
  return p;
}

// The error of the medium profile from the value sums of its samples alone.
void estimate_medium_error(Profile *p, KtDouble level) {
  KtDouble sum = 0;
  for (Sample *a = p->first; a && a->next; a = a->next) {
    const KtDouble dt = a->next->t - a->t;
    a->dt = dt;
    const bool za = a->zero, zb = a->next->zero;
    a->interval_integral = za && zb ? 0 : (!za && !zb ? dt * (a->value_sum + a->next->value_sum) : dt * a->value_sum);
    sum += a->interval_integral;
  }
  // Uses the interval integrals set in the loop and the previous sum still in the profile; the new
  // sum is stored afterwards. The channel integrals are not touched, since the result is taken
  // from the composite.
  estimate_error(p, sum, level);
  p->integral_sum = sum;
}

// Refinement ends when the tolerance is met, when the integral is too small to matter, or when it
// has reached saturation_level together with the light gathered before.
bool keep_refining(const RayData *d, KtDouble tol) {
  return tol < d->error && d->integral_sum > 1e-6 && d->saturation_level > d->integral_sum + d->level;
}

// Adds the light scattered along t0 to t1 to *colour, which therefore has to hold what was
// gathered before the segment. It builds the first profiles, refines while keep_refining agrees,
// then scales by the scattering. If a record cannot be had, the colour stays unchanged; in both
// cases the profiles go back to the free lists.
KtStatus integrate(KtGenericLight *light, const KtPoint *origin, const KtVector *direction, KtFloat t0, KtFloat t1,
                   KtLightMedium *medium, KtFloat initial, KtFloat maximum, KtFloat tol, KtColour *colour) {
  RayData *d = data_of(light);
  if (!d || !origin || !direction || !colour || !medium) return kBad;
  const KtDouble level = d->scale * (colour->r + colour->g + colour->b);
  if (level > d->saturation_level) return 0;  // already saturated
  d->level = 2 * level;
  if (d->sphere) {
    KtInt32 inside = 0;
    const KtStatus s = KiRayClipToSphere(&d->centre, d->range, origin, direction, &t0, &t1, &inside);
    if (!inside) return s;
  }
  // Both ends are drawn in by a millionth of the length, so samples do not sit exactly on a
  // clipping surface. For 0 to 10 the segment becomes 0.00001 to 9.99999.
  d->start = t0 + (t1 - static_cast<KtDouble>(t0)) * 1e-6;
  d->end = t1 - (t1 - static_cast<KtDouble>(t0)) * 1e-6;
  d->length = d->end - d->start;
  // Rejects segments too short to sample; the negated form also rejects NaN.
  if (!(d->length >= 2e-7)) return 0;
  d->integral_sum = -1;
  d->error = 1;
  d->origin[0] = origin->x;
  d->origin[1] = origin->y;
  d->origin[2] = origin->z;
  d->direction[0] = direction->x;
  d->direction[1] = direction->y;
  d->direction[2] = direction->z;
  d->toward_eye = KtVector{-direction->x, -direction->y, -direction->z};
  // A new pixel row re-seeds the jitter.
  const SiContext *c = ks_si_context();
  const KtInt32 yp = c && c->globals ? c->globals->yp : 0;
  if (yp != d->last_row) {
    d->last_row = yp;
    // Brings the row into 0 to 511 for negative rows too: -1 gives 511. The table entry found
    // there sets the starting index, 256 plus at most about 179 either way, which stays inside the
    // table. A row thus begins its jitter at a place of its own.
    const KtInt32 row = ((yp % static_cast<KtInt32>(kJitterSize)) + static_cast<KtInt32>(kJitterSize)) %
                        static_cast<KtInt32>(kJitterSize);
    d->jitter_index = static_cast<KtInt32>(count_of(kJitterSize * d->jitter[row] + 256.0));
  }
  d->failed = false;
  Segment seg{d, light, medium, 0};
  d->intensity = first_intensity_profile(seg, initial, maximum);
  KtStatus s = 0;
  if (!d->intensity) {
    s = kNoMemory;
  } else if (d->varying) {
    // The order matters here: the importance needs the interval values from the estimate, and
    // first_medium_profile copies that importance.
    estimate_integral(d->intensity, d->level);
    into_ray_data(d, d->intensity);
    estimate_importance(d->intensity, 0.2);
    d->medium = first_medium_profile(seg, initial, maximum);
    s = d->medium ? create_composite_profile(seg) : kNoMemory;
  } else {
    d->composite = d->intensity;
  }
  // d->failed is tested besides the status because the sampling helpers can run out of records
  // without returning anything.
  if (s == 0 && !d->failed) {
    estimate_integral(d->composite, d->level);
    into_ray_data(d, d->composite);
    const KtDouble t = tol;
    if (keep_refining(d, t)) {
      if (d->varying) {
        do {
          const KtInt32 before = d->intensity->count + d->medium->count;
          refine_intensity_profile(seg, t);
          Profile *M = d->medium;
          // Must run before estimate_importance, which reads the interval errors it leaves. If the
          // medium was within tolerance in an earlier round, its flag is still set and the
          // estimate is kept.
          if (!M->error_estimated) estimate_medium_error(M, d->level);
          if (M->error > t) {
            estimate_importance(M, 0.9);
            distribute_importance_samples(seg, M, 10, Kind::medium);
            clear_estimates(M);
          }
          if (create_composite_profile(seg) != 0) break;
          estimate_integral(d->composite, d->level);
          into_ray_data(d, d->composite);
          // A refinement that could place no sample would only repeat itself.
          if (d->intensity->count + d->medium->count == before || d->failed) break;
        } while (t <= std::max(d->intensity->error, d->medium->error) && keep_refining(d, t));
      } else {
        do {
          // The count before the round; comparing it afterwards shows whether the refinement
          // placed anything.
          const KtInt32 before = d->intensity->count;
          refine_intensity_profile(seg, t);
          estimate_integral(d->intensity, d->level);
          into_ray_data(d, d->intensity);
          if (d->intensity->count == before || d->failed) break;
        } while (keep_refining(d, t));
      }
    }
  }
  if (d->failed || s != 0) {
    s |= kNoMemory;
  } else {
    // The factor 0.5 belongs to the trapezoid rule and was left out of the sums until now.
    colour->r += static_cast<KtFloat>(0.5 * d->scatter.r * d->integral[0]);
    colour->g += static_cast<KtFloat>(0.5 * d->scatter.g * d->integral[1]);
    colour->b += static_cast<KtFloat>(0.5 * d->scatter.b * d->integral[2]);
  }
  // Has to run on success and failure alike, since the next segment overwrites these pointers and
  // the records would be lost.
  dispose_all(d);
  return s & KI_STATUS_FAIL ? s : 0;
}

// The sphere outside which a positional light's light has vanished in the medium.
KtStatus setup_region(const KtPoint *position, const KtVector *axis, KtGenericLight *light, const KtLightMedium *m,
                      RayData *d) {
  d->centre = *position;
  d->sphere = 1;
  KtColour v{0, 0, 0};
  if (const KtStatus s = KsPixelVanishingValue(&v); KI_FAILED(s)) return s;
  const KtDouble a = (v.r + v.g + v.b) * 0.3333333333;
  const KtDouble c = (light->colour.r + light->colour.g + light->colour.b) * 0.3333333333;
  // The fraction of the light's mean colour that may be ignored: a quarter of the vanishing value
  // over that mean. With a = 0.004 and c = 1, k is 0.001. A black light gets a fixed small
  // fraction instead of a division by zero.
  const KtDouble k = c > 0 ? 0.25 * a / c : 0.0001;
  const auto inverse = reinterpret_cast<InverseFallOff>(light->inverse_fall_off_method);
  const KtDouble s = m->extinction;
  KtDouble r;
  if (s > 0) {
    // Solves exp(-s * r) = k for r: with k = 0.001 and s = 0.5 the light has faded after about
    // 13.8. If the light also falls off with distance, the nearer of the two limits holds.
    r = -std::log(k) / s;
    if (inverse && light->fall_off != KI_LIGHT_FALL_OFF_NONE) r = std::min(r, inverse(light->fall_off, light->fall_off_data, k));
  } else {
    r = light->fall_off == KI_LIGHT_FALL_OFF_NONE || !inverse ? kFar
                                                              : inverse(light->fall_off, light->fall_off_data, k);
  }
  // A finite radius is converted by the inverse of the scale that the ray data apply to the
  // extinction. kFar means unlimited and is left as it is.
  if (r < kFar) {
    KtFloat scene = static_cast<KtFloat>(r);
    KiUnitsInverseLinearScale(&scene);
    r = scene;
  }
  d->range = r;
  if (axis) {
    d->has_axis = 1;
    d->axis[0] = axis->x;
    d->axis[1] = axis->y;
    d->axis[2] = axis->z;
  } else {
    d->has_axis = 0;
  }
  return 0;
}

inline KtDouble dotd(const KtDouble a[3], const KtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

/* ---- media --------------------------------------------------------------------------------------------------- */

KI_API KtLightMedium *KiLightMediumCreate(void) {
  auto *m = static_cast<KtLightMedium *>(KiAllocate(sizeof(KtLightMedium)));
  if (!m) return nullptr;
  // Zeroing leaves density and phase null and extinction 0, which the sampling code reads as a
  // uniform medium without loss. The lines below set the values that must not start at zero.
  std::memset(m, 0, sizeof *m);
  m->scattering = 0.1f;
  m->shadows = 1;
  m->colour = KtColour{1, 1, 1};
  return m;
}

KI_API KtStatus KiLightMediumDestroy(KtLightMedium *medium) { return medium ? KiDeallocate(medium) : 0; }

// Evaluates the density by running a shader at the position. Its parameters match the way
// take_medium_sample calls a medium's density function, with the shader as the data pointer.
KI_API KtStatus KiLightMediumShaderDensity(void *shader, const KtPoint *position, KtColour *colour) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!g || !shader || !position || !colour) return kBad;
  // The shader reads and writes the shared globals of the shading under way, so P and Co are saved
  // and put back. P must not keep pointing at the local copy after the return.
  KtPoint *const saved_p = g->P;
  const KtColour saved_co = g->Co;
  KtPoint at = *position;
  g->P = &at;
  const KtStatus s = KiShaderExecute(static_cast<KtShader *>(shader));
  *colour = g->Co;
  g->P = saved_p;
  g->Co = saved_co;
  return s;
}

/* ---- clipping ------------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiRayClipToBounds(const KtFloat *bounds, const KtPoint *origin, const KtVector *direction,
                                  KtFloat *t0, KtFloat *t1, KtInt32 *inside) {
  if (!bounds || !origin || !direction || !t0 || !t1 || !inside) return kBad;
  *inside = 0;
  const KtFloat o[3] = {origin->x, origin->y, origin->z}, d[3] = {direction->x, direction->y, direction->z};
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      // Both faces of an axis are put into one form, where q > 0 means the ray enters through this
      // face and q < 0 that it leaves. For a box from 0 to 1, an origin at -2 and a direction of
      // 1, the first face raises t0 to 2 and the second lowers t1 to 3.
      const KtDouble q = side == 0 ? d[axis] : -d[axis];
      const KtDouble r = side == 0 ? bounds[axis] - o[axis] : o[axis] - bounds[3 + axis];
      // The ray runs parallel to this face: it misses the box if it starts on the outer side, and
      // otherwise the face sets no limit.
      if (q == 0) {
        if (r > 0) return 0;
        continue;
      }
      const KtDouble s = r / q;
      if (q > 0) {
        if (*t1 < s) return 0;
        *t0 = static_cast<KtFloat>(std::max<KtDouble>(*t0, s));
      } else {
        if (*t0 > s) return 0;
        *t1 = static_cast<KtFloat>(std::min<KtDouble>(*t1, s));
      }
    }
  *inside = 1;
  return 0;
}

KI_API KtStatus KiRayClipToSphere(const KtPoint *centre, KtDouble radius, const KtPoint *origin,
                                  const KtVector *direction, KtFloat *t0, KtFloat *t1, KtInt32 *inside) {
  if (!centre || !origin || !direction || !t0 || !t1 || !inside) return kBad;
  const KtDouble w[3] = {static_cast<KtDouble>(centre->x) - origin->x, static_cast<KtDouble>(centre->y) - origin->y,
                         static_cast<KtDouble>(centre->z) - origin->z};
  const KtDouble d[3] = {direction->x, direction->y, direction->z};
  // b is the parameter of the closest approach and disc the square of half the chord; both rely on
  // a unit direction. With the centre 5 ahead and a radius of 2, disc is 4 and the chord runs from
  // 3 to 7.
  const KtDouble a = dotd(w, w), b = dotd(w, d), disc = radius * radius - a + b * b;
  const KtDouble root = disc > 0 ? std::sqrt(disc) : 0, far = b + root;
  if (radius * radius > a) {
    *inside = *t0 <= radius + b && *t0 <= far ? 1 : 0;
    if (*inside) *t1 = static_cast<KtFloat>(std::min<KtDouble>(*t1, far));
    return 0;
  }
  *inside = 0;
  if (b >= *t0 && b <= radius + *t1 && disc >= 1e-6) {
    const KtDouble near0 = std::max<KtDouble>(b - root, *t0), far1 = std::min<KtDouble>(far, *t1);
    if (near0 < far1) {
      *t0 = static_cast<KtFloat>(near0);
      *t1 = static_cast<KtFloat>(far1);
      *inside = 1;
    }
  }
  return 0;
}

// cosine belongs to the angle between the axis and the side of the cone, and axis and direction
// have to be unit vectors. t0 and t1 are written only when *inside becomes 1.
KI_API KtStatus KiRayClipToCone(const KtPoint *apex, const KtVector *axis, KtFloat cosine, const KtPoint *origin,
                                const KtVector *direction, KtFloat *t0, KtFloat *t1, KtInt32 *inside) {
  if (!apex || !axis || !origin || !direction || !t0 || !t1 || !inside) return kBad;
  *inside = 0;
  const KtDouble A[3] = {axis->x, axis->y, axis->z}, d[3] = {direction->x, direction->y, direction->z};
  const KtDouble w[3] = {static_cast<KtDouble>(origin->x) - apex->x, static_cast<KtDouble>(origin->y) - apex->y,
                         static_cast<KtDouble>(origin->z) - apex->z};
  const KtDouble h = dotd(A, w), u = dotd(d, A), k = cosine, k2 = k * k, ww = dotd(w, w);
  if (h < 0 && u < 0) return 0;  // behind the apex and heading away
  // The ray starts at the apex, where the quadratic gives no useful crossing, so the angle to the
  // axis alone decides and the segment is left as it is.
  if (ww < 1e-12) {
    *inside = u > k ? 1 : 0;
    return 0;
  }
  // Crossings of the double cone (A . (p - P))^2 = k^2 |p - P|^2 along the ray.
  const KtDouble a2 = u * u - k2, a1 = 2 * (h * u - k2 * dotd(d, w)), a0 = h * h - k2 * ww;
  KtDouble roots[2];
  int n = 0;
  // The ray is parallel to a side of the cone, so the quadratic term vanishes and one crossing
  // remains. Dividing by a2 here would blow up.
  if (std::fabs(k2 - u * u) < 1e-12) {
    if (std::fabs(a1) < 1e-12) return 0;
    roots[n++] = -a0 / a1;
  } else {
    const KtDouble disc = a1 * a1 - 4 * a2 * a0;
    if (disc >= 0) {
      const KtDouble q = std::sqrt(disc);
      KtDouble s1 = (-a1 - q) / (2 * a2), s2 = (-a1 + q) / (2 * a2);
      // A negative a2 reverses the two roots. Sorted, they give the entry and then the exit when
      // both crossings lie on the axis side.
      if (s1 > s2) std::swap(s1, s2);
      roots[n++] = s1;
      if (s2 != s1) roots[n++] = s2;
    }
  }
  // Only the nappe on the axis side counts.
  KtDouble valid[2];
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (h + roots[i] * u > 0) valid[m++] = roots[i];
  KtDouble lo = *t0, hi = *t1;
  // The origin is inside if it lies on the axis side and its angle to the axis is smaller than
  // that of the cone; the squares avoid a root.
  const bool origin_inside = h > 0 && k2 < h * h / ww;
  if (origin_inside) {
    bool ahead = false;
    KtDouble behind = -std::numeric_limits<KtDouble>::infinity();
    for (int i = 0; i < m; ++i) {
      if (valid[i] > 0 && !ahead) {
        hi = std::min(hi, valid[i]);
        ahead = true;
      } else if (valid[i] <= 0) {
        behind = std::max(behind, valid[i]);
      }
    }
    if (!ahead && lo < behind) lo = behind;
  } else {
    if (m == 0) return 0;
    lo = std::max(lo, valid[0]);
    if (m == 2) hi = std::min(hi, valid[1]);
  }
  if (!(lo < hi)) return 0;
  *t0 = static_cast<KtFloat>(lo);
  *t1 = static_cast<KtFloat>(hi);
  *inside = 1;
  return 0;
}

/* ---- ray data ------------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiLightGenericRayDataCreate(KtGenericLight *light, KtLightMedium *medium) {
  if (!light || !medium) return kBad;
  // Old ray data are released first, so calling this twice for a light does not lose the earlier
  // records.
  if (light->ray_data) KiLightGenericRayDataDestroy(light);
  auto *d = static_cast<RayData *>(KiAllocate(sizeof(RayData)));
  if (!d) {
    light->ray_data = nullptr;
    return kNoMemory;
  }
  std::memset(d, 0, sizeof *d);
  d->varying = medium->density ? 1 : 0;
  d->error = 1;
  d->range = kFar;
  // The extinction is converted once here, because the samples multiply it by distances along the
  // ray.
  KtFloat extinction = medium->extinction;
  KiUnitsLinearScale(&extinction);
  d->extinction = extinction;
  d->shadowed = 1;
  // Row 0 then differs from the last row, so the first segment sets the jitter index.
  d->last_row = -1;
  d->jitter = static_cast<KtFloat *>(KiAllocate(kJitterSize * sizeof(KtFloat)));
  if (!d->jitter) {
    KiDeallocate(d);
    light->ray_data = nullptr;
    return kNoMemory;
  }
  KiRandomInitialise(kJitterSeed);
  // The fixed seed above gives each light the same table. The factor 0.7 keeps the entries within
  // 0.35 of zero, which the sample placement relies on to keep samples in order.
  for (KtNat32 i = 0; i < kJitterSize; ++i) d->jitter[i] = static_cast<KtFloat>((0.5 - KiRandomDouble()) * 0.7);
  const KtFloat s = medium->scattering;
  // For a medium of varying density the colour comes from the density samples, so the factor
  // carries the scattering alone.
  d->scatter = d->varying ? KtColour{s, s, s} : KtColour{s * medium->colour.r, s * medium->colour.g, s * medium->colour.b};
  const KtDouble sum = static_cast<KtDouble>(d->scatter.r) + d->scatter.g + d->scatter.b;
  // The inverse of the mean scattering, or 0 if nothing scatters. With 0.1 in each channel the sum
  // is 0.3 and the scale 10, so a saturation value of white gives a level of 30.
  d->scale = sum != 0 ? 3.0 / sum : 0.0;
  const SiContext *c = ks_si_context();
  const KtColour sat = c && c->thread_saturation_valid ? c->thread_saturation_value : KtColour{1, 1, 1};
  d->saturation_level = d->scale * (static_cast<KtDouble>(sat.r) + sat.g + sat.b);
  light->ray_data = d;
  return 0;
}

KI_API KtStatus KiLightGenericRayDataDestroy(KtGenericLight *light) {
  RayData *d = data_of(light);
  if (!d) return 0;
  // Moves profiles still held by the working state to the free lists, so the two loops below reach
  // them too.
  dispose_all(d);
  for (Profile *p = d->free_profiles; p;) {
    Profile *next = p->next;
    KiDeallocate(p);
    p = next;
  }
  for (Sample *s = d->free_samples; s;) {
    Sample *next = s->next;
    KiDeallocate(s);
    s = next;
  }
  KiDeallocate(d->jitter);
  KiDeallocate(d);
  light->ray_data = nullptr;
  return 0;
}

// Goes through the light's method table. A light without this method needs no ray data, and that
// counts as success.
KI_API KtStatus KiLightRayDataCreate(KtGenericLight *light, KtLightMedium *medium) {
  auto create = light ? reinterpret_cast<RayDataFunc>(light->methods[KI_LIGHT_METHOD_CREATE_RAY_DATA]) : nullptr;
  return create ? create(light, medium) : 0;
}

KI_API KtStatus KiLightRayDataDestroy(KtGenericLight *light) {
  auto destroy = light ? reinterpret_cast<RayDataEndFunc>(light->methods[KI_LIGHT_METHOD_DESTROY_RAY_DATA]) : nullptr;
  return destroy ? destroy(light) : 0;
}

/* ---- illumination of rays ---------------------------------------------------------------------------------------- */

KI_API KtStatus KiLightIlluminateRay(KtShader *shader, const KtPoint *origin, const KtVector *direction, KtFloat t0,
                                     KtFloat t1, KtLightMedium *medium, KtFloat initial, KtFloat maximum,
                                     KtFloat tolerance, KtColour *colour) {
  KtGenericLight *light = KiLightAliasGetLight(shader);
  auto method = light ? reinterpret_cast<IlluminateRayFunc>(light->ray_method) : nullptr;
  if (!method) {
    if (colour) *colour = KtColour{0, 0, 0};
    return 0;
  }
  return method(light, origin, direction, t0, t1, medium, initial, maximum, tolerance, colour);
}

KI_API KtStatus KiLightGenericIlluminateRay(KtGenericLight *light, const KtPoint *origin, const KtVector *direction,
                                            KtFloat t0, KtFloat t1, KtLightMedium *medium, KtFloat initial,
                                            KtFloat maximum, KtFloat tolerance, KtColour *colour) {
  if (!data_of(light)) return kBad;
  return integrate(light, origin, direction, t0, t1, medium, initial, maximum, tolerance, colour);
}

KI_API KtStatus KiLightOmniIlluminateRay(KtGenericLight *light, const KtPoint *position, const KtPoint *origin,
                                         const KtVector *direction, KtFloat t0, KtFloat t1, KtLightMedium *medium,
                                         KtFloat initial, KtFloat maximum, KtFloat tolerance, KtColour *colour) {
  RayData *d = data_of(light);
  if (!d || !position || !medium) return kBad;
  // Must come before integrate, which clips the segment to the sphere set here and places its
  // middle sample by the centre.
  setup_region(position, nullptr, light, medium, d);
  return integrate(light, origin, direction, t0, t1, medium, initial, maximum, tolerance, colour);
}

KI_API KtStatus KiLightSpotIlluminateRay(KtGenericLight *light, const KtPoint *position, const KtVector *axis,
                                         KtFloat cosine, const KtPoint *origin, const KtVector *direction, KtFloat t0,
                                         KtFloat t1, KtLightMedium *medium, KtFloat initial, KtFloat maximum,
                                         KtFloat tolerance, KtColour *colour) {
  RayData *d = data_of(light);
  if (!d || !position || !axis || !medium) return kBad;
  KtInt32 inside = 0;
  // The cone is clipped first, so a ray that misses it costs neither the region nor the sampling.
  // integrate then clips the remaining part to the sphere.
  const KtStatus s = KiRayClipToCone(position, axis, cosine, origin, direction, &t0, &t1, &inside);
  if (!inside) return s;
  setup_region(position, axis, light, medium, d);
  return integrate(light, origin, direction, t0, t1, medium, initial, maximum, tolerance, colour);
}

KI_API KtStatus KiLightDistantIlluminateRay(KtGenericLight *light, const void *, const KtPoint *origin,
                                            const KtVector *direction, KtFloat t0, KtFloat t1, KtLightMedium *medium,
                                            KtFloat initial, KtFloat maximum, KtFloat tolerance, KtColour *colour) {
  if (!data_of(light)) return kBad;
  return integrate(light, origin, direction, t0, t1, medium, initial, maximum, tolerance, colour);
}

KI_API KtStatus KiLightConfinedDistantIlluminateRay(KtGenericLight *light, const KtPoint *axis_point,
                                                    const KtVector *axis, KtFloat radius, const KtPoint *origin,
                                                    const KtVector *direction, KtFloat t0, KtFloat t1,
                                                    KtLightMedium *medium, KtFloat initial, KtFloat maximum,
                                                    KtFloat tolerance, KtColour *colour) {
  if (!data_of(light)) return kBad;
  if (!axis_point || !axis || !origin || !direction) return kBad;
  const KtDouble A[3] = {axis->x, axis->y, axis->z}, d[3] = {direction->x, direction->y, direction->z};
  const KtDouble c = dotd(A, d);
  const KtDouble R = radius;
  // The ray runs within about half a degree of the axis, where the crossing formula below would
  // divide by almost zero. The distance of the origin from the axis then decides for the whole
  // segment; the max with 0 guards the root against rounding.
  if (std::fabs(c) > 0.9999619) {
    const KtDouble w[3] = {static_cast<KtDouble>(origin->x) - axis_point->x,
                           static_cast<KtDouble>(origin->y) - axis_point->y,
                           static_cast<KtDouble>(origin->z) - axis_point->z};
    const KtDouble aw = dotd(A, w);
    if (R <= std::sqrt(std::max(0.0, dotd(w, w) - aw * aw))) return 0;
    return integrate(light, origin, direction, t0, t1, medium, initial, maximum, tolerance, colour);
  }
  // The common normal of ray and axis. Its length is the sine of the angle between them, which the
  // test above keeps away from 0.
  KtDouble n[3] = {d[1] * A[2] - d[2] * A[1], d[2] * A[0] - d[0] * A[2], d[0] * A[1] - d[1] * A[0]};
  const KtDouble nl = std::sqrt(dotd(n, n));
  for (KtDouble &x : n) x /= nl;
  const KtDouble q[3] = {static_cast<KtDouble>(axis_point->x) - origin->x,
                         static_cast<KtDouble>(axis_point->y) - origin->y,
                         static_cast<KtDouble>(axis_point->z) - origin->z};
  // The shortest distance between the two lines; at R or more the ray misses the cylinder.
  const KtDouble e = dotd(n, q);
  if (std::fabs(e) >= R) return 0;
  const KtDouble b[3] = {A[1] * n[2] - A[2] * n[1], A[2] * n[0] - A[0] * n[2], A[0] * n[1] - A[1] * n[0]};
  // In the direction b, across the axis, the cylinder reaches h to each side. With R = 5 and e =
  // 3, h is 4; a ray square to the axis whose nearest point lies at 10 is inside from 6 to 14.
  const KtDouble h = std::sqrt(R * R - e * e), bq = dotd(b, q), bd = dotd(b, d);
  KtDouble ta = (bq - h) / bd, tb = (bq + h) / bd;
  if (ta > tb) std::swap(ta, tb);
  const KtDouble lo = std::max<KtDouble>(t0, ta), hi = std::min<KtDouble>(t1, tb);
  if (!(lo < hi)) return 0;
  return integrate(light, origin, direction, static_cast<KtFloat>(lo), static_cast<KtFloat>(hi), medium, initial,
                   maximum, tolerance, colour);
}
