// The "wrapped brick formation" colour: courses of bricks in one of six bonds, each
// visible face coloured by a colour shader of its own (one for the long sides, one for
// the ends) run on coordinates local to that face.
//
// The face shaders run through copies the instance keeps, never through the shaders
// the user assigned: before each run a face shader that takes a "selector" gets one
// from noise of its brick, so that a "wrapped random image" shows a different image or
// mirroring on every brick. Those per-sample changes to a copy are serialised by the
// instance's lock.
//
// Bonds: 1 stretchers with alternate courses shifted half a brick, 5 stretchers
// stacked, 2 and 4 stretchers with a course of headers every fifth or every other
// course, 3 and 6 stretchers and headers alternating within each course (6 with the
// headers turned on end).

#include <algorithm>
#include <cmath>

#include "ki_kernel.h"
#include "ki_noise.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "kishader.h"
#include "kixform.h"
#include "patterns/po_links.h"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;

enum : KtNat32 { kScale = 0, kWidth, kHeight, kDepth, kSideShader, kEndShader, kBond };
enum : KtNat32 { kLock = 0, kSpace, kBlock, kSideCopy, kEndCopy };
enum : KtInt32 { kRunning = 1, kHeaderEveryFifth = 2, kAlternating = 3, kHeaderEveryOther = 4, kStacked = 5,
                 kAlternatingOnEnd = 6 };

constexpr KtFloat kSeedStep = 11.7f, kNegativeSeedOffset = 48.392f;
constexpr double kShareGuard = 1e-6;
constexpr KtNat32 kSpaceKindKey = 1, kSpaceTransformKey = 12;

// The private brick block: what the sampler reads, made at each refresh.
struct Bricks {
  KtFloat inverse_width, inverse_depth, short_side, width, depth;
  KtInt32 header_period;
  KtFloat course, inverse_course, inverse_pair, side_share, inverse_side_share, inverse_end_share;
  KtInt32 shift_modulus;
  KtBoolean side_selector, end_selector;
  KtShader *side, *end;
  KtInt32 bond;
};

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
Bricks *bricks_of(const KtShaderData *d) { return static_cast<Bricks *>(d->uniforms[kBlock].value.ptr); }
KtShader *&copy_at(KtShaderData *d, KtNat32 slot) {
  d->uniforms[slot].type = KI_TYPE_SHADER;
  return reinterpret_cast<KtShader *&>(d->uniforms[slot].value.ptr);
}

KtStatus ki_load_function_wrapped_brick_formation_colour(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[kLock].value.ptr = KiThreadLockCreate();
  d->uniforms[kSpace].value.ptr = nullptr;
  d->uniforms[kBlock].value.ptr = KiAllocate(sizeof(Bricks));
  copy_at(d, kSideCopy) = nullptr;
  copy_at(d, kEndCopy) = nullptr;
  return 0;
}

void destroy_copy(KtShaderData *d, KtNat32 slot) {
  if (KtShader *&copy = copy_at(d, slot)) KiShaderDestroy(copy);
  copy_at(d, slot) = nullptr;
}

void destroy_space(KtShaderData *d) {
  if (auto *space = static_cast<KtTextureSpace2D *>(d->uniforms[kSpace].value.ptr)) KiTextureSpace2DDestroy(space);
  d->uniforms[kSpace].value.ptr = nullptr;
}

KtStatus ki_unload_function_wrapped_brick_formation_colour(void *data) {
  KtShaderData *d = data_of(data);
  KiDeallocate(d->uniforms[kBlock].value.ptr);
  d->uniforms[kBlock].value.ptr = nullptr;
  destroy_copy(d, kSideCopy);
  destroy_copy(d, kEndCopy);
  destroy_space(d);
  if (auto lock = static_cast<KtThreadLock>(d->uniforms[kLock].value.ptr)) KiThreadLockDestroy(lock);
  d->uniforms[kLock].value.ptr = nullptr;
  return 0;
}

// A copy of the user's face shader, brought up to date; none for none.
KtShader *face_copy(const _data &assigned) {
  auto *user = static_cast<KtShader *>(assigned.value.ptr);
  KtShader *copy = user ? KiShaderCopy(user) : nullptr;
  if (copy) KiShaderReset(copy);
  return copy;
}

KtBoolean takes_selector(KtShader *s) {
  KtBoolean answer = 0;
  if (s) KsShaderHasArg(s, "selector", &answer);
  return answer;
}

void fill_bricks(Bricks &b, const _data *a) {
  const KtFloat w = a[kWidth].value.flt, h = a[kHeight].value.flt, depth = a[kDepth].value.flt;
  const KtInt32 bond = a[kBond].value.int32;
  b = Bricks{};
  b.inverse_width = 1.0f / w;
  b.inverse_depth = 1.0f / depth;
  b.short_side = std::min(w, h);
  b.width = w;
  b.depth = depth;
  b.course = bond == kAlternatingOnEnd ? depth : b.short_side;
  b.inverse_course = 1.0f / b.course;
  const KtFloat pair = w + (bond == kAlternatingOnEnd ? b.short_side : depth);
  b.inverse_pair = 1.0f / pair;
  b.side_share = w / pair;
  b.inverse_side_share = b.side_share > kShareGuard ? 1.0f / b.side_share : 1.0f;
  b.inverse_end_share = std::fabs(b.side_share - 1.0) > kShareGuard ? 1.0f / (1.0f - b.side_share) : 1.0f;
  if (bond == kHeaderEveryFifth) b.header_period = 5;
  if (bond == kHeaderEveryOther) b.header_period = 2;
  if (bond == kRunning) b.shift_modulus = 2;
  if (bond == kHeaderEveryFifth || bond == kHeaderEveryOther || bond == kStacked) b.shift_modulus = 1;
  b.bond = bond;
}

// The texture space that divides s and t by "scale".
KtTextureSpace2D *scaled_space(KtFloat scale) {
  KtTextureSpace2D *space = KiTextureSpace2DCreate();
  if (!space) return nullptr;
  const _data kind = ki::data_word(KI_TYPE_ENUM, KI_TEXTURE_SPACE_2D_TRANSFORM);
  KiTextureSpace2DSetArg(space, kSpaceKindKey, &kind);
  if (KtTransform t = KiTransformCreate()) {
    KiTransformScale(t, scale, scale, 1);
    const _data value = ki::data_ptr(t);
    KiTextureSpace2DSetArg(space, kSpaceTransformKey, &value);
    KiTransformDestroy(t);
  }
  KiTextureSpace2DReset(space);
  return space;
}

KtStatus ki_uniforms_function_wrapped_brick_formation_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  Bricks *b = bricks_of(d);
  destroy_copy(d, kSideCopy);
  destroy_copy(d, kEndCopy);
  copy_at(d, kSideCopy) = face_copy(a[kSideShader]);
  copy_at(d, kEndCopy) = face_copy(a[kEndShader]);
  if (b) {
    fill_bricks(*b, a);
    b->side = copy_at(d, kSideCopy);
    b->end = copy_at(d, kEndCopy);
    b->side_selector = takes_selector(b->side);
    b->end_selector = takes_selector(b->end);
  }
  destroy_space(d);
  d->uniforms[kSpace].value.ptr = scaled_space(a[kScale].value.flt);
  return 0;
}

// Where a sample falls: which face, its coordinates on it and its brick's seed.
struct Face {
  bool end;
  KtFloat s, t;
  KtFloat seed_s, seed_t;
};

Face brick_face(const Bricks &b, KtFloat s, KtFloat t) {
  const KtFloat sign_s = s >= 0 ? 1.0f : -1.0f;
  const KtFloat y = t * b.inverse_course;
  const auto k = static_cast<KtInt32>(std::fabs(std::floor(y)));
  Face f{false, 0, std::fmod(y, 1.0f), 0, static_cast<KtFloat>(k) * kSeedStep * b.course};
  KtFloat x = 0, length = b.width;
  switch (b.bond) {
    case kAlternating:
    case kAlternatingOnEnd: {
      x = (s > 0 ? s : s - 1) * b.inverse_pair + static_cast<KtFloat>(k % 2) * 0.5f;
      const KtFloat u = std::fmod(x, 1.0f);
      f.end = !(b.side_share > u * sign_s);
      f.s = f.end ? (u - sign_s * b.side_share) * b.inverse_end_share : u * b.inverse_side_share;
      if (f.end && b.bond == kAlternatingOnEnd) std::swap(f.s, f.t);
      f.seed_s = std::floor(x) * kSeedStep / b.inverse_pair;
      return f;
    }
    case kHeaderEveryFifth:
    case kHeaderEveryOther:
      if (b.header_period > 0 && (k + 1) % b.header_period == 1) {
        f.end = true;
        x = s * b.inverse_depth + 0.5f;
        length = b.depth;
      } else {
        x = s * b.inverse_width + static_cast<KtFloat>(k % 2) * 0.5f;
      }
      break;
    default:
      x = s * b.inverse_width + (b.shift_modulus > 0 ? static_cast<KtFloat>(k % b.shift_modulus) * 0.5f : 0.0f);
      break;
  }
  f.s = std::fmod(x, 1.0f);
  f.seed_s = std::floor(x) * kSeedStep * length;
  return f;
}

// Runs the face's shader on the face's coordinates; false when the face has none.
bool shade_face(const KtShaderData *d, const Bricks &b, KtShaderGlobals *g, KtFloat s, KtFloat t) {
  const Face f = brick_face(b, s, t);
  KtShader *face = f.end ? b.end : b.side;
  const bool selector = f.end ? b.end_selector : b.side_selector;
  auto lock = static_cast<KtThreadLock>(d->uniforms[kLock].value.ptr);
  KtStatus ignored = 0;
  if (lock) KiThreadDebugLock(lock, &ignored);
  if (face && selector) {
    const KtFloat seed_t = t < 0 ? f.seed_t + kNegativeSeedOffset : f.seed_t;
    const _data v = ki::data_float(std::clamp(KiNoise2(f.seed_s, seed_t), 0.0f, 1.0f));
    KiShaderSetArg(face, "selector", &v);
    KiShaderExecuteEntry(face, KI_SHADER_ENTRY_UNIFORMS, nullptr);
  }
  if (face) {
    g->s = f.s;
    g->t = f.t;
    KiShaderExecute(face);
  }
  if (lock) KiThreadDebugUnlock(lock, &ignored);
  return face != nullptr;
}

// Both entries: the coordinates mapped, the face shaded inside saved globals, the
// caller's coordinates (and, in full, their derivatives) put back.
KtStatus shade_bricks(void *globals, void *data, bool full) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const Bricks *b = bricks_of(d);
  const links::Running running(d);
  if (!b || !running.entered()) {
    g->Co = KtColour{0, 0, 0};
    return 0;
  }
  const KtFloat s0 = g->s, t0 = g->t, ds0 = g->ds, dt0 = g->dt;
  const KtVector dPds0 = g->dPds ? *g->dPds : KtVector{0, 0, 0}, dPdt0 = g->dPdt ? *g->dPdt : KtVector{0, 0, 0};
  KtFloat s = g->s, t = g->t;
  if (auto *space = static_cast<KtTextureSpace2D *>(d->uniforms[kSpace].value.ptr)) {
    if (full)
      KiTextureSpace2DTransform(space, &s, &t, nullptr, &g->ds, &g->dt, g->dPds, g->dPdt);
    else
      KiTextureSpace2DTransform(space, &s, &t, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  g->s = s;
  g->t = t;
  KiShaderPushEnvironment();
  const bool ran = shade_face(d, *b, g, s, t);
  const KtColour c = ran ? g->Co : KtColour{0, 0, 0};
  KiShaderPopEnvironment();
  g->s = s0;
  g->t = t0;
  if (full) {
    g->ds = ds0;
    g->dt = dt0;
    if (g->dPds) *g->dPds = dPds0;
    if (g->dPdt) *g->dPdt = dPdt0;
  }
  g->Co = c;
  return 0;
}

KtStatus prevki_shader_function_wrapped_brick_formation_colour(KtShaderProto *, void *globals, void *data) {
  return shade_bricks(globals, data, false);
}
KtStatus fullki_shader_function_wrapped_brick_formation_colour(KtShaderProto *, void *globals, void *data) {
  return shade_bricks(globals, data, true);
}

/* ---- descriptor ------------------------------------------------------------------------------ */

constexpr KtNat32 kBonds[] = {1, 2, 3, 4, 5, 6};
constexpr KtNat32 kColourCapability[] = {0};

constexpr Param length(const char *name, double def, KtNat32 uid) {
  return own(name, KI_TYPE_FLOAT, num(def), uid, KI_VERSION_RAVD75, at_least(0), {}, kOwnDimension);
}
constexpr Param face_shader(const char *name, KtNat32 uid) {
  Param p = own(name, KI_TYPE_SHADER, none(), uid, KI_VERSION_RAVD75);
  p.choices = kColourCapability;
  p.on_set = links::refuse_loops;
  return p;
}
constexpr Param bond_param() {
  Param p = own("bond", KI_TYPE_ENUM, num(1), 55, KI_VERSION_RAVD75);
  p.choices = kBonds;
  return p;
}

const Param kBrickParams[] = {
    standard(KI_PARAM_SCALE_ID, num(1.0), 49, KI_VERSION_RAVD75),
    length("brick width", 1.0, 50),
    length("brick height", 0.5, 51),
    length("brick depth", 0.7, 52),
    face_shader("brick side shader", 53),
    face_shader("brick end shader", 54),
    bond_param(),
};
const Param kBrickUniforms[] = {uniform(KI_TYPE_POINTER), uniform(KI_TYPE_POINTER), uniform(KI_TYPE_POINTER),
                                uniform(KI_TYPE_SHADER), uniform(KI_TYPE_SHADER)};
constexpr const char *kBrickGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "ds", "dt"};

}  // namespace
}  // namespace po

KtStatus kss_wrapped_brick_formation_col(void) {
  using namespace po;
  return register_shader({.name = "wrapped brick formation",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD75,
                          .params = kBrickParams,
                          .uniforms = kBrickUniforms,
                          .globals = kBrickGlobals,
                          .flags = advanced_flags(1, 0, 3, 16, 0),
                          .roles = {.preview = prevki_shader_function_wrapped_brick_formation_colour,
                                    .full = fullki_shader_function_wrapped_brick_formation_colour,
                                    .uniforms = ki_uniforms_function_wrapped_brick_formation_colour,
                                    .load = ki_load_function_wrapped_brick_formation_colour,
                                    .unload = ki_unload_function_wrapped_brick_formation_colour},
                          .capabilities = class_capability<KI_SHADER_CLASS_COLOUR>});
}
