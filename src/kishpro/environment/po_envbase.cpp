// The base environment light: a ring of "distant" lights that the environment,
// simple environment and simple sky lights fill, with the settings common to all of
// them, their change mask and the intensity normalisation: while the owner populates,
// each light's illuminance on six axis-aligned faces is summed, and afterwards every
// intensity is divided by the largest sum.
//
// A record owns its ring, its words and (through the delete call-back) its
// extension. A copy made for a render has distant lights of its own that point at
// the shadow data of its source's lights; that data stays the source's.

#include <cmath>
#include <cstring>

#include "ki_environment.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishader.h"
#include "kixform.h"
#include "po_envlight.h"
#include "po_internal.h"

namespace po {
namespace {

// Builds, populates, copies and destroys the record that the environment lights share. An owner
// creates a record, has its call-backs installed, sets arguments, which collect bits in changes,
// and calls populate, whose call-back fills the ring with the help of the po_benv steps. In an
// intensity mode other than 0, ks_po_benv_set_light_intensity adds a light to the face sums and
// raises kStateIlluminances. That bit makes po_benv_reset_light hold back, since the normalisation
// after the call-back changes the intensities once more and resets the lights itself.
constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;            // 0x40000012
constexpr KtStatus kUnknownId = KI_STATUS_ERROR | KI_COND_NOT_AVAILABLE;  // 0x40000102
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtInt32 kPopulateSeed = 0x12345678;
constexpr KtEnum kJitteredShadows = 2;
// The jitter cone covers about 2 pi / n steradians, between these bounds of its radius.
constexpr KtNat32 kFewLights = 100, kManyLights = 1000;
// The bounds meet the formula in set_cone at its ends: sqrt(2 / 100) is 0.1414 and sqrt(2 / 1000)
// is 0.0447, so the radius makes no jump there.
constexpr KtFloat kFewLightsRadius = 0.14142136f, kManyLightsRadius = 0.04472136f;
constexpr KtFloat kLeastIlluminance = 1e-6f;
constexpr KtFloat kLeastLength = 1e-6f;
constexpr const char *kDistant = "distant";
constexpr KtVector kReceivers[3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};

KtGenericLight *light_of(KtShader *shader) { return static_cast<KtGenericLight *>(KsShaderGetShaderData(shader)); }

// The ring is circular and its pointer names the last node, so the walk starts at ring->next and
// ends with the ring node itself, visiting lights in the order they were appended. f must leave
// the node it is called for in place, since its next pointer is read afterwards.
template <typename F> void each_light(KtShaderReference ring, F f) {
  if (!ring) return;
  KtShaderReference n = ring;
  do {
    n = n->next;
    f(static_cast<KtShader *>(n->datum));
  } while (n != ring);
}

// The "distant" light's methods, from a light made for the purpose.
DistantMethods distant_methods() {
  DistantMethods m{};
  KtShader *probe = po_benv_distant_create();
  if (!probe) return m;
  if (const KtGenericLight *l = light_of(probe)) {
    m.create_context = reinterpret_cast<DistantContextMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
    m.create_map = reinterpret_cast<DistantMapMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
    m.destroy_map = reinterpret_cast<DistantMapMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP));
    m.power = reinterpret_cast<DistantPowerMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_POWER));
  }
  KiShaderDestroy(probe);
  return m;
}

KtNat32 *words_create(KtNat32 count) {
  // The byte size is computed in 32 bits, so the largest count accepted is 0x3FFFFFFF; 0x40000000
  // words would wrap to a size of 0.
  if (count > 0xFFFFFFFFu / sizeof(KtNat32)) return nullptr;
  auto *w = static_cast<KtNat32 *>(KiAllocate(count * static_cast<KtNat32>(sizeof(KtNat32))));
  if (w) std::memset(w, 0, static_cast<std::size_t>(count) * sizeof(KtNat32));
  return w;
}

// A ring of copies of the ring's shaders in the same order; null, with nothing left,
// when a copy or a node cannot be made.
KtShaderReference ring_copy(KtShaderReference ring) {
  KtShaderReference copy = nullptr;
  bool failed = false;
  each_light(ring, [&](KtShader *source) {
    if (failed) return;
    KtShader *s = KiShaderCopy(source);
    KtShaderReference node = s ? KiShaderReferenceCreate(s) : nullptr;
    if (!node) {
      // This shader has no node yet, so destroying the partial ring below would miss it.
      if (s) KiShaderDestroy(s);
      failed = true;
      return;
    }
    copy = KiShaderReferenceAppend(copy, node);
  });
  if (failed) {
    KiShaderReferenceDestroy(copy, 1);
    return nullptr;
  }
  return copy;
}

// Ends a copy that failed half way: its lights point at no shadow data yet, or at
// the source's, which is left alone.
void copy_discard(KtLightBaseEnvironment *c) {
  KiLightBaseEnvironmentDetachShadowData(c);
  KiShaderReferenceDestroy(c->ring, 1);
  KiDeallocate(c->light_words);
  if (c->extension && c->delete_extension) c->delete_extension(c->extension);
  KiDeallocate(c);
}

// The copy's lights made current, each pointing at its source's shadow data.
KtStatus copy_adopt_shadows(KtLightBaseEnvironment *copy, KtShaderReference source) {
  KtShaderReference a = source, b = copy->ring;
  KtStatus s = 0;
  // ring_copy gave both rings the same length and order, so one walk pairs each light with its
  // source. The source ring must not be empty, because its first node is read before any test.
  do {
    a = a->next;
    b = b->next;
    auto *to = static_cast<KtShader *>(b->datum);
    s |= KiShaderReset(to);
    if (KI_FAILED(s)) return s;
    const KtGenericLight *from = light_of(static_cast<KtShader *>(a->datum));
    if (KtGenericLight *l = light_of(to); l && from && from->shadow_map) l->shadow_map = from->shadow_map;
  } while (a != source);
  return s;
}

// A small cone of radius r covers about pi r^2 steradians; setting that equal to 2 pi / n gives r
// = sqrt(2 / n). For 200 lights the radius is 0.1 and the cosine, cos(asin(0.1)), about 0.995.
void set_cone(KtLightBaseEnvironment *r) {
  const KtNat32 n = r->light_count;
  KtFloat radius;
  if (n < kFewLights)
    radius = kFewLightsRadius;
  else if (n > kManyLights)
    radius = kManyLightsRadius;
  else
    radius = static_cast<KtFloat>(std::sqrt(2.0 / static_cast<KtDouble>(n)));
  r->cone_radius = radius;
  r->cone_cosine = static_cast<KtFloat>(std::cos(std::asin(static_cast<KtDouble>(radius))));
}

// Every intensity times the intensity over the largest face illuminance.
KtStatus normalise_intensities(KtLightBaseEnvironment *r) {
  KtDouble m = r->illuminances[0];
  for (KtDouble e : r->illuminances) m = e > m ? e : m;
  // Sums below the limit are practically zero and dividing by them would blow the intensities up,
  // so the plain intensity serves as the factor.
  r->scaled_intensity = m >= kLeastIlluminance ? r->intensity / static_cast<KtFloat>(m) : r->intensity;
  KtStatus s = 0;
  each_light(r->ring, [&](KtShader *light) {
    KtFloat p = 0;
    s |= get_float(light, "intensity", &p);
    s |= set_float(light, "intensity", p * r->scaled_intensity);
    s |= KiShaderReset(light);
  });
  return s;
}

// Stores a value of the expected type; a change while the ring exists sets `bit`.
template <typename T> KtStatus store(KtLightBaseEnvironment *r, const _data *v, KtType type, T *field, T value,
                                     bool differs, KtNat32 bit) {
  // A wrong type returns before the field or the mask is touched. Changes made before there is a
  // ring need no bit, since a new record starts with kChangeAll.
  if (v->type != type) return kBad;
  if (r->ring && differs) r->changes |= bit;
  *field = value;
  return 0;
}

KtStatus set_float_field(KtLightBaseEnvironment *r, const _data *v, KtFloat *field, KtNat32 bit) {
  return store(r, v, KI_TYPE_FLOAT, field, v->value.flt, floats_differ(*field, v->value.flt), bit);
}

template <typename T> KtStatus set_word_field(KtLightBaseEnvironment *r, const _data *v, KtType type, T *field,
                                              KtNat32 bit) {
  T value;
  std::memcpy(&value, v->value.bytes, sizeof value);
  return store(r, v, type, field, value, *field != value, bit);
}

// A new count discards a ring built for the old one and the owner's words of it.
KtStatus set_light_count(KtGenericLight *owner, KtLightBaseEnvironment *r, const _data *v) {
  if (v->type != KI_TYPE_NAT32) return kBad;
  const KtNat32 count = v->value.nat32;
  KtStatus s = 0;
  if (count != r->light_count) {
    if (r->ring) {
      s |= po_benv_ring_destroy(r, owner);
      r->changes |= kChangeLightCount;
    }
    // Words sized for another count would be written past their end.
    KiDeallocate(r->light_words);
    r->light_words = nullptr;
  }
  r->light_count = count;
  // Words are made only for a record marked as using them and only when none are held; a count of
  // 0 leaves them null. New words start at zero, so nothing noted for the old lights carries over.
  if ((r->state & kStateLightWords) && !r->light_words && count != 0) {
    r->light_words = words_create(count);
    if (!r->light_words) s |= kNoMemory;
  }
  return s;
}

}  // namespace

/* ---- steps the owners share ------------------------------------------------------------------------- */

KtShader *po_benv_distant_create() { return KiShaderCreate(KI_SHADER_CLASS_LIGHT, kDistant); }

KtStatus set_point(KtShader *s, const char *name, const KtVector &v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = KtPoint{v.x, v.y, v.z};
  return KiShaderSetArg(s, name, &d);
}

KtStatus set_colour(KtShader *s, const char *name, const KtColour &c) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = c;
  return KiShaderSetArg(s, name, &d);
}

KtStatus set_float(KtShader *s, const char *name, KtFloat v) {
  const _data d = ki::data_float(v);
  return KiShaderSetArg(s, name, &d);
}

// Like the other getters, this writes its result even when the call fails, so the status must be
// checked before the value is relied on.
KtStatus get_colour(KtShader *s, const char *name, KtColour *c) {
  _data d = ki::data_none();
  const KtStatus st = KiShaderGetArg(s, name, &d);
  *c = d.value.colour;
  return st;
}

KtStatus get_point(KtShader *s, const char *name, KtVector *v) {
  _data d = ki::data_none();
  const KtStatus st = KiShaderGetArg(s, name, &d);
  *v = KtVector{d.value.point.x, d.value.point.y, d.value.point.z};
  return st;
}

KtStatus get_float(KtShader *s, const char *name, KtFloat *v) {
  _data d = ki::data_none();
  const KtStatus st = KiShaderGetArg(s, name, &d);
  *v = d.value.flt;
  return st;
}

bool vectors_differ(const KtVector &a, const KtVector &b) {
  // The tolerance grows with the values: 100 and 100.0001 differ by 0.0001, less than the allowed
  // 0.0002, and count as equal. The negated less-than makes a NaN count as a difference.
  auto apart = [](KtFloat x, KtFloat y) { return !(std::fabs(x - y) < (std::fabs(x) + std::fabs(y) + 1) * 1e-6f); };
  return apart(a.x, b.x) || apart(a.y, b.y) || apart(a.z, b.z);
}

KtFloat ks_po_benv_normalise_colour(KtColour *out, const KtColour *in) {
  // The input is copied first, so out may be the same colour as in. (3, 4, 0) returns 5 and leaves
  // (0.6, 0.8, 0); a colour shorter than the limit becomes black, yet its true length is still
  // returned.
  const KtColour c = *in;
  const KtFloat length = static_cast<KtFloat>(
      std::sqrt(static_cast<KtDouble>(c.r) * c.r + static_cast<KtDouble>(c.g) * c.g + static_cast<KtDouble>(c.b) * c.b));
  if (length >= kLeastLength)
    *out = KtColour{c.r / length, c.g / length, c.b / length};
  else
    *out = KtColour{0, 0, 0};
  return length;
}

KtStatus ks_po_benv_reorient_receivers(KtLightBaseEnvironment *r, struct _KtEnvironment *environment) {
  if (!r) return kBad;
  KtEnvironment *e = environment ? environment : KiEnvironmentGet();
  if (!e) return kBad;
  KtTransform t = nullptr;
  if (const KtStatus s = KsEnvironmentTransformGet(e, &t); KI_FAILED(s)) return s;
  if (!t) {
    for (int i = 0; i < 3; ++i) r->oriented_receivers[i] = r->receivers[i];
    return 0;
  }
  // The transform is inverted in place and destroyed below. The results are worked out from
  // receivers and not from the last oriented ones, so repeated calls do not pile one rotation on
  // another.
  KtStatus s = KiTransformInvert(t);
  for (int i = 0; i < 3; ++i) s |= KiTransformVector(&r->oriented_receivers[i], &r->receivers[i], t);
  return s | KiTransformDestroy(t);
}

KtStatus ks_po_benv_set_light_intensity(KtLightBaseEnvironment *r, KtShader *light, KtFloat a, KtFloat b,
                                        KtInt32 mask) {
  // In mode 0 the light takes the product a * b and adds nothing to the face sums; b plays no part
  // in the other modes.
  if (r->intensity_mode == 0) return set_float(light, "intensity", a * b);
  KtColour colour{};
  KtVector from{}, to{};
  KtStatus s = get_colour(light, "colour", &colour);
  s |= get_point(light, "location", &from);
  s |= get_point(light, "to", &to);
  const KtDouble dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
  const KtDouble inverse = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
  const KtVector d{static_cast<KtFloat>(dx * inverse), static_cast<KtFloat>(dy * inverse),
                   static_cast<KtFloat>(dz * inverse)};
  const KtColour scaled{colour.r * a, colour.g * a, colour.b * a};
  const KtFloat p = KiPhotoConvertToPhoto(&scaled);
  KtNat32 pair = 0;
  for (int i = 0; i < 3; ++i) {
    if (!(static_cast<KtNat32>(mask) & (1u << i))) continue;
    const KtVector &n = r->oriented_receivers[i];
    const KtDouble e = static_cast<KtDouble>(p) * (static_cast<KtDouble>(d.x) * n.x + static_cast<KtDouble>(d.y) * n.y +
                                                   static_cast<KtDouble>(d.z) * n.z);
    // The two entries of a pair are the opposite faces of one receiver. With p = 10 and a cosine
    // of -0.6, e is -6: the first entry gains 0 and the second 6, so one light never adds to both.
    r->illuminances[2 * pair] += e > 0 ? e : 0.0;
    r->illuminances[2 * pair + 1] += -e > 0 ? -e : 0.0;
    ++pair;
  }
  // Tells populate that there are sums to normalise by, and po_benv_reset_light that the intensity
  // set below is not yet the final one.
  r->state |= kStateIlluminances;
  return s | set_float(light, "intensity", p);
}

void po_clear_total_illuminances(KtLightBaseEnvironment *r) {
  for (KtDouble &e : r->illuminances) e = 0;
}

KtStatus po_benv_set_shadow_args(const KtLightBaseEnvironment *r, KtShader *light, bool units) {
  auto set = [light](const char *name, _data v) { return KiShaderSetArg(light, name, &v); };
  _data mode = ki::data_none(), type = ki::data_none();
  mode.type = type.type = KI_TYPE_ENUM;
  mode.value.enumeration = r->intensity_mode;
  type.value.enumeration = r->shadow_type;
  KtStatus s = units ? set("intensity units", mode) : 0;
  s |= set("shadows", ki::data_bool(r->shadows));
  s |= set("shadow type", type);
  s |= set("shadow transparency", ki::data_bits(r->shadow_transparency));
  s |= set("shadow acceleration", ki::data_bits(r->shadow_acceleration));
  s |= set("shadow resolution", ki::data_int32(r->shadow_resolution));
  s |= set("shadow quality", ki::data_int32(r->shadow_quality));
  s |= set("shadow softness", ki::data_float(r->shadow_softness));
  s |= set("shadow tolerance", ki::data_float(r->shadow_tolerance));
  return s;
}

KtStatus po_benv_drop_changed_shadow(const KtLightBaseEnvironment *r, KtShader *light, KtGenericLight *owner) {
  if (!(r->changes & kChangeShadowResolution)) return 0;
  KtGenericLight *l = light_of(light);
  if (!l || !l->shadow_map) return 0;
  if (const KtStatus s = KiLightDestroyShadow(light); KI_FAILED(s)) return s;
  l->shadow_map = nullptr;
  if (owner) owner->shadow_map = nullptr;
  return 0;
}

KtStatus po_benv_reset_light(const KtLightBaseEnvironment *r, KtShader *light) {
  // The bit tested here is raised by ks_po_benv_set_light_intensity, so in modes other than 0 a
  // light's intensity has to be set before this is called.
  if (r->intensity_mode != 0 && (r->state & kStateIlluminances)) return 0;  // the base light resets after normalising
  return KiShaderReset(light);
}

KtShader *po_benv_ring_light(const KtLightBaseEnvironment *r, KtNat32 j) {
  if (!r->ring) return nullptr;
  KtShaderReference n = r->ring->next;
  // In a ring of three lights j = 2 yields the last one and j = 3 returns null, because a step
  // beyond the ring node is refused instead of wrapping round to the first light.
  for (KtNat32 i = 0; i < j; ++i) {
    if (n == r->ring) return nullptr;
    n = n->next;
  }
  return static_cast<KtShader *>(n->datum);
}

// On failure the light is in no ring and stays the caller's to destroy.
KtStatus po_benv_ring_append(KtLightBaseEnvironment *r, KtShader *light) {
  KtShaderReference node = KiShaderReferenceCreate(light);
  if (!node) return kNoMemory;
  r->ring = KiShaderReferenceAppend(r->ring, node);
  return 0;
}

KtStatus po_benv_ring_destroy(KtLightBaseEnvironment *r, KtGenericLight *owner) {
  const KtStatus s = r->ring ? KiShaderReferenceDestroy(r->ring, 1) : 0;
  r->ring = nullptr;
  if (owner) owner->shadow_map = nullptr;
  return s;
}

KtVector po_benv_hemisphere_direction(const KtVector &U) {
  const Context *c = context();
  KtRandomGenerator g = c ? c->generator : nullptr;
  // U must have unit length. Drawing the height cz evenly from 0 to 1 spreads directions evenly
  // over the hemisphere, since the area of a sphere between two heights depends only on their
  // difference. The angle is drawn before the height; swapping the draws would change the
  // directions a given seed yields.
  const KtDouble phi = 2 * 3.141592653589793 * KiRandomGeneratorDouble(g);
  const KtDouble cz = KiRandomGeneratorDouble(g);
  const KtDouble sz = std::sqrt(1 - cz * cz);
  const KtFloat ax = std::fabs(U.x), ay = std::fabs(U.y), az = std::fabs(U.z);
  KtVector axis{0, 0, 1};
  // The axis of U's smallest component is the one furthest from parallel to U, so for a unit U the
  // cross product is at least sqrt(2 / 3) long and can be divided by. U = (0, 0, 1) picks y,
  // giving t = (-1, 0, 0) and b = (0, 1, 0).
  if (ax < ay && ax < az)
    axis = KtVector{1, 0, 0};
  else if (ay <= ax && ay < az)
    axis = KtVector{0, 1, 0};
  const KtDouble tx = static_cast<KtDouble>(U.y) * axis.z - static_cast<KtDouble>(U.z) * axis.y;
  const KtDouble ty = static_cast<KtDouble>(U.z) * axis.x - static_cast<KtDouble>(U.x) * axis.z;
  const KtDouble tz = static_cast<KtDouble>(U.x) * axis.y - static_cast<KtDouble>(U.y) * axis.x;
  const KtDouble inverse = 1.0 / std::sqrt(tx * tx + ty * ty + tz * tz);
  const KtVector t{static_cast<KtFloat>(tx * inverse), static_cast<KtFloat>(ty * inverse),
                   static_cast<KtFloat>(tz * inverse)};
  const KtVector b{t.y * U.z - t.z * U.y, t.z * U.x - t.x * U.z, t.x * U.y - t.y * U.x};  // t x U
  const KtDouble cp = std::cos(phi) * sz, sp = std::sin(phi) * sz;
  return KtVector{static_cast<KtFloat>(cp * t.x + sp * b.x + cz * U.x),
                  static_cast<KtFloat>(cp * t.y + sp * b.y + cz * U.y),
                  static_cast<KtFloat>(cp * t.z + sp * b.z + cz * U.z)};
}

}  // namespace po

using namespace po;

/* ---- records ----------------------------------------------------------------------------------------- */

KI_API KtLightBaseEnvironment *KiLightBaseEnvironmentCreate(void) {
  auto *r = static_cast<KtLightBaseEnvironment *>(KiAllocate(sizeof(KtLightBaseEnvironment)));
  if (!r) return nullptr;
  // Zeroing leaves the ring, the words and the call-backs null, so populate refuses the record
  // until an owner has set it up.
  std::memset(r, 0, sizeof *r);
  r->changes = kChangeAll;
  r->cone_cosine = 1.0f;
  for (int i = 0; i < 3; ++i) r->receivers[i] = r->oriented_receivers[i] = kReceivers[i];
  r->distant = distant_methods();
  thread_copies_init(&r->copies);
  return r;
}

KI_API KtStatus KiLightBaseEnvironmentCreateExtension(KtLightBaseEnvironment *r) {
  if (!r) return kBad;
  // Cleared first so that no old pointer remains when the call-back is absent or fails. A record
  // without a call-back succeeds with a null extension.
  r->extension = nullptr;
  if (!r->create_extension) return 0;
  // A failure only reports: the record stays its caller's to destroy.
  if (KI_FAILED(r->create_extension(&r->extension))) {
    r->extension = nullptr;
    return kNoMemory;
  }
  return 0;
}

KI_API KtLightBaseEnvironment *KiLightBaseEnvironmentCopy(KtLightBaseEnvironment *source) {
  // Only a record that already has its ring can be copied; before its first populate the answer is
  // null.
  if (!source || !source->ring) return nullptr;
  auto *c = static_cast<KtLightBaseEnvironment *>(KiAllocate(sizeof(KtLightBaseEnvironment)));
  if (!c) return nullptr;
  std::memcpy(c, source, sizeof *c);
  // The memcpy also took the source's pointers. The owned ones are cleared before the first step
  // that can fail, or copy_discard would free what still belongs to the source.
  c->ring = nullptr;
  c->light_words = nullptr;
  c->extension = nullptr;
  thread_copies_init(&c->copies);
  if (source->light_words) {
    c->light_words = words_create(source->light_count);
    if (!c->light_words) return copy_discard(c), nullptr;
    std::memcpy(c->light_words, source->light_words, static_cast<std::size_t>(source->light_count) * sizeof(KtNat32));
  }
  c->ring = ring_copy(source->ring);
  if (!c->ring || KI_FAILED(KiLightBaseEnvironmentCreateExtension(c))) return copy_discard(c), nullptr;
  if (c->copy_extension && c->copy_extension(source->extension, c->extension)) return copy_discard(c), nullptr;
  if (KI_FAILED(copy_adopt_shadows(c, source->ring))) return copy_discard(c), nullptr;
  return c;
}

KI_API KtStatus KiLightBaseEnvironmentDestroy(KtLightBaseEnvironment *r) {
  if (!r) return 0;
  KtStatus s = thread_copies_release(&r->copies);
  s |= r->ring ? KiShaderReferenceDestroy(r->ring, 1) : 0;
  KiDeallocate(r->light_words);
  if (r->extension && r->delete_extension) r->delete_extension(r->extension);
  KiDeallocate(r);
  return s;
}

KI_API KtStatus KiLightBaseEnvironmentSetArg(KtGenericLight *owner, KtLightBaseEnvironment *r, KtNat32 id,
                                             const _data *v) {
  if (!r || !v) return kBad;
  // A value equal to the stored one raises no bit, so an owner may pass every argument at each
  // reset and still mark only real changes. The owner matters only for the light count, which can
  // discard the ring and the owner's shadow_map with it.
  switch (id) {
    case KI_BENV_ARG_INTENSITY: return set_float_field(r, v, &r->intensity, 0x1);
    case KI_BENV_ARG_INTENSITY_MODE: return set_word_field(r, v, KI_TYPE_ENUM, &r->intensity_mode, 0x2);
    case KI_BENV_ARG_SHADOWS: return set_word_field(r, v, KI_TYPE_BOOLEAN, &r->shadows, 0x4);
    case KI_BENV_ARG_SHADOW_TYPE: return set_word_field(r, v, KI_TYPE_ENUM, &r->shadow_type, 0x8);
    case KI_BENV_ARG_SHADOW_TRANSPARENCY:
      return set_word_field(r, v, KI_TYPE_BITFIELD, &r->shadow_transparency, 0x10);
    case KI_BENV_ARG_SHADOW_ACCELERATION:
      return set_word_field(r, v, KI_TYPE_BITFIELD, &r->shadow_acceleration, 0x20);
    case KI_BENV_ARG_SHADOW_RESOLUTION:
      return set_word_field(r, v, KI_TYPE_INT32, &r->shadow_resolution, kChangeShadowResolution);
    case KI_BENV_ARG_SHADOW_QUALITY: return set_word_field(r, v, KI_TYPE_INT32, &r->shadow_quality, 0x80);
    case KI_BENV_ARG_SHADOW_SOFTNESS: return set_float_field(r, v, &r->shadow_softness, 0x100);
    case KI_BENV_ARG_SHADOW_TOLERANCE: return set_float_field(r, v, &r->shadow_tolerance, 0x200);
    case KI_BENV_ARG_NOISE_FACTOR: return set_float_field(r, v, &r->noise_factor, 0x400);
    case KI_BENV_ARG_LIGHT_COUNT: return set_light_count(owner, r, v);
    default: return kUnknownId;
  }
}

KI_API KtStatus KiLightBaseEnvironmentPopulate(KtLightBaseEnvironment *r, KtGenericLight *owner) {
  if (!r) return kBad;
  if (!r->populate) return kBad;  // no owner has set the record up
  // The same seed before each populate makes the random draws repeat, so unchanged settings yield
  // the same directions.
  if (Context *c = context(); c && c->generator) KiRandomGeneratorInitialise(kPopulateSeed, c->generator);
  if (r->shadows && r->noise_factor != 0 && r->shadow_type == kJitteredShadows) set_cone(r);
  // The sums and their bit belong to a single populate. Sums left from the last one would be added
  // to the new lights' shares, and the intensities would come out too low.
  r->state &= ~kStateIlluminances;
  po_clear_total_illuminances(r);
  const KtStatus s = r->populate(r, owner);
  if (KI_FAILED(s)) return s;
  if (r->intensity_mode == 0) {
    r->scaled_intensity = r->intensity;
    return s;
  }
  // The bit is still clear when the call-back set no intensity through
  // ks_po_benv_set_light_intensity; then nothing is rescaled and scaled_intensity keeps its
  // earlier value.
  if ((r->state & kStateIlluminances) && r->ring) return s | normalise_intensities(r);
  return s;
}
