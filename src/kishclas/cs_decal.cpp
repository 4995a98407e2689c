// The two "decal" shaders lay one material over another on part of a surface. The
// colour decal mixes a decal colour over a base colour, weighted by the alpha of a
// transparency shader; the reflectance decal mixes a whole decal material
// (displacement, transparency, colour and reflectance) over a base material, weighted
// by the alpha of a selector. A texture space places the decal on the surface. Decals
// may hold decals: the thread's module context keeps what nested ones need (the
// coordinates and normal at the outermost decal's entry, the transparency gathered so
// far, the pixel-polygon control in force there).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cs_internal.h"
#include "cs_reflectance.hpp"
#include "ki_shclas.hpp"
#include "ki_support.hpp"
#include "kishader.h"

namespace {

using namespace cs::refl;

// Null when nothing is connected to the slot; callers use that to choose between their cases.
KtShader *child(const KtShaderData *d, KtNat32 at) { return static_cast<KtShader *>(d->args[at].value.ptr); }
// A shader's results are read from the globals afterwards. An empty slot therefore leaves Co, To,
// alpha and N as the previous step set them.
void run(const KtShaderData *d, KtNat32 at) {
  if (KtShader *s = child(d, at)) KiShaderExecute(s);
}
// Follows a change of the coordinates in the globals, so that whatever was derived from the old
// ones can be dropped.
void coordinates_changed() { KiEventSignal(KI_EVENT_TEXTURE_COORDINATES_RESET, nullptr); }

// The texture coordinates of a sample: where they are kept, and their values.
struct Coordinates {
  KtFloat s, t, ds, dt;
  // Both the pointers and the vectors behind them are kept, because a child may either point the
  // globals at other storage or write through the pointer it finds.
  KtVector *dPds_at, *dPdt_at;
  KtVector dPds, dPdt;
  KtBoolean mark;  // a texture space has run

  // A null derivative pointer is recorded as null with a zero vector, and that vector is not
  // written back on restore.
  explicit Coordinates(const KtShaderGlobals *g)
      : s(g->s), t(g->t), ds(g->ds), dt(g->dt), dPds_at(g->dPds), dPdt_at(g->dPdt),
        dPds(g->dPds ? *g->dPds : KtVector{}), dPdt(g->dPdt ? *g->dPdt : KtVector{}), mark(g->texture_space_done) {}
  // Puts the pointers back and then writes the saved vectors through them, so the storage they
  // point at must still be alive. Signalling the change is left to the caller.
  void restore(KtShaderGlobals *g) const {
    g->s = s;
    g->t = t;
    g->ds = ds;
    g->dt = dt;
    g->dPds = dPds_at;
    g->dPdt = dPdt_at;
    if (dPds_at) *dPds_at = dPds;
    if (dPdt_at) *dPdt_at = dPdt;
    g->texture_space_done = mark;
  }
  // The comparison is exact. A NaN counts as different, which costs one needless restore and never
  // misses a change. The pointed-to vectors are compared as well, to catch writes made in place.
  bool in_force(const KtShaderGlobals *g) const {
    const auto same = [](const KtVector *at, const KtVector &v) {
      return !at || (at->x == v.x && at->y == v.y && at->z == v.z);
    };
    return g->s == s && g->t == t && g->ds == ds && g->dt == dt && g->dPds == dPds_at && g->dPdt == dPdt_at &&
           same(dPds_at, dPds) && same(dPdt_at, dPdt) && g->texture_space_done == mark;
  }
};

// A decal returns with the coordinates it found. Handing them back is a restore like
// any other, followed by the event, when the children left others in force.
void hand_back(const Coordinates &entry, KtShaderGlobals *g) {
  // With nothing changed the event is not sent either, so listeners do no work for a decal that
  // left the coordinates alone.
  if (entry.in_force(g)) return;
  entry.restore(g);
  coordinates_changed();
}

// Control 0x50013: whether pixel polygons are available to texture look-ups.
KtBoolean pixel_polygons() {
  // Starts as true, and that is the answer if the query leaves the value alone; its status is not
  // looked at.
  _data v = ki::data_bool(1);
  KiControlGet(KI_CTL_SHADING_PIXEL_POLYGONS, &v);
  return v.value.boolean;
}
void set_pixel_polygons(KtBoolean on) {
  _data v = ki::data_bool(on);
  KiControlSet(KI_CTL_SHADING_PIXEL_POLYGONS, &v);
}

// The environment stack, popped only when the push took.
struct Environment {
  // Pushes on construction. The flag is cleared by pop(), so an explicit pop followed by the
  // destructor takes just one level off the stack.
  bool pushed = KiShaderPushEnvironment() == 0;
  void pop() {
    if (pushed) KiShaderPopEnvironment();
    pushed = false;
  }
  ~Environment() { pop(); }
};

// Weight 0 gives a, weight 1 gives b: from 0.2 to 0.6 at 0.25 is 0.3.
KtColour mix(KtColour a, KtColour b, KtFloat w) {
  return {a.r + w * (b.r - a.r), a.g + w * (b.g - a.g), a.b + w * (b.b - a.b)};
}
// Copies the bits of the float into the global without a numeric conversion.
void put_kt(KtShaderGlobals *g, KtFloat kt) { std::memcpy(&g->glob_kt, &kt, sizeof kt); }

/* ---- the colour decal --------------------------------------------------------------------------------- */

enum : KtNat32 { kCSpace = 0, kCTransparency, kCDecal, kCBase };

// Made by the outermost running colour decal; nested ones read its entry coordinates
// and the control value of its entry.
struct ColourSave {
  KtColour weighted;      // the decal's weighted colour
  KtColour transparency;  // its transparency colour
  Coordinates entry;
  KtFloat weight;
  KtBoolean control;
};

// Resets the four children and clears the thread's save record. That record points into the stack
// frame of a running decal, so one left behind would dangle.
KtStatus ki_uniforms_function_decal_colour(void *data) {
  const KtShaderData *d = data_of(data);
  for (KtNat32 at = kCSpace; at <= kCBase; ++at)
    if (KtShader *s = child(d, at)) KiShaderReset(s);
  if (cs::Context *c = cs::ks_cs_vars()) c->decal_colour_save = nullptr;
  return 0;
}

// Result: base * (1 - a) + a * T * base + a * decal, where a is the alpha and T the transparency
// colour. Children run inside a pushed environment, and values needed after the pop are copied
// into locals first.
KtStatus ki_shader_function_decal_colour(KtShaderProto *, void *globals, void *data) {
  const KtShaderData *d = data_of(data);
  KtShaderGlobals *g = globals_of(globals);
  cs::Context *c = cs::ks_cs_vars();
  if (!g || !c) return 0;
  const Coordinates entry(g);
  const KtBoolean control = pixel_polygons();
  ColourSave own{{0, 0, 0}, {0, 0, 0}, entry, 0, control};
  // A null record means no colour decal is running on this thread. The outermost one publishes its
  // own local record, so it must clear the pointer again before it returns.
  const bool outermost = c->decal_colour_save == nullptr;
  if (outermost) c->decal_colour_save = &own;
  const ColourSave &save = *static_cast<const ColourSave *>(c->decal_colour_save);
  const bool space = child(d, kCSpace) != nullptr;

  if (!child(d, kCTransparency)) {
    // The decal colour everywhere.
    Environment env;
    run(d, kCSpace);
    run(d, kCDecal);
    // The colour is carried over the pop in a local and put back afterwards, since it is the one
    // result wanted from the pushed environment.
    const KtColour kept = g->Co;
    env.pop();
    if (space) coordinates_changed();
    g->Co = kept;
  } else {
    Environment env;
    if (space) {
      // Pixel polygons are switched off before the texture space runs and stay off for the
      // transparency and the decal colour. The base gets the saved setting back below.
      set_pixel_polygons(0);
      run(d, kCSpace);
    }
    run(d, kCTransparency);
    KtColour D{0, 0, 0};
    KtFloat a = g->alpha;
    // With no alpha the decal colour is not evaluated and D stays black.
    if (a > 0.0f) {
      run(d, kCDecal);
      // Read again because the decal colour shader may have changed alpha. The colour is
      // multiplied by the same alpha that later weights the base.
      a = g->alpha;
      D = KtColour{a * g->Co.r, a * g->Co.g, a * g->Co.b};
    }
    const KtColour T = g->To;
    const KtFloat k = 1.0f - a;
    env.pop();
    if (space) coordinates_changed();
    if (outermost) own = ColourSave{D, T, entry, a, control};
    // The base is skipped when the decal is opaque and its transparency colour is black, because
    // it would add nothing.
    if (k > 0.0f || T.r > 0.0f || T.g > 0.0f || T.b > 0.0f) {
      // The base shows through: in the coordinates of the outermost decal's entry.
      if (!outermost) {
        // A nested decal is running in coordinates an enclosing decal may have moved. Its base
        // belongs to the surface, so it goes back to those of the outermost entry.
        save.entry.restore(g);
        coordinates_changed();
      }
      set_pixel_polygons(save.control);
      run(d, kCBase);
      const KtColour B = g->Co;
      // With a = 0.25, decal 0.4, T = 0.5 and base 0.8: 0.8 * 0.75 = 0.6, plus 0.25 * 0.5 * 0.8 =
      // 0.1, plus D = 0.1, gives 0.8.
      g->Co = KtColour{B.r * k + a * (T.r * B.r) + D.r, B.g * k + a * (T.g * B.g) + D.g,
                       B.b * k + a * (T.b * B.b) + D.b};
    } else {
      g->Co = D;
    }
  }
  // Everything as it was at entry: the coordinates, the control and the save record.
  hand_back(entry, g);
  if (pixel_polygons() != control) set_pixel_polygons(control);
  // The record is a local of this call, so the pointer must go before the frame does.
  if (outermost) c->decal_colour_save = nullptr;
  return 0;
}

/* ---- the reflectance decal ---------------------------------------------------------------------------- */

enum : KtNat32 {
  // Positions in kReflectanceParams. The shader slots run without a gap from kSelector to
  // kDecalReflectance, and the reset loop in the uniforms role depends on that.
  kSelector = 0, kRSpace, kBaseDisplacement, kDecalDisplacement, kBaseTransparency, kDecalTransparency,
  kBaseColour, kDecalColour, kBaseReflectance, kDecalReflectance, kKeepBase, kTransparencyMode, kReflectanceKd,
  kReflectanceKt
};
enum : KtNat32 { kUDecalHasShaders = 0, kUBaseHasShaders, kUDecalKt, kUBaseKt };
constexpr KtNat32 kTransparencyModeMix = 1;

KtFloat uniform_flt(const KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.flt; }

// Works out what the shader would otherwise ask its children at each sample: whether their
// reflectances matter in shadow, and their "reflectance kt" values. It also sets this decal's own
// flag word from theirs.
KtStatus ki_uniforms_function_decal_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  for (KtNat32 at = kSelector; at <= kDecalReflectance; ++at)
    if (KtShader *s = child(d, at)) KiShaderReset(s);
  // The loop assigns 3 and the later step adds 4 by OR, so the loop has to come first. A child
  // with a non-zero flag word and one with a "reflectance kt" give 7; the second alone gives 4.
  KtNat32 mode = 0;
  for (KtNat32 at : {kBaseTransparency, kDecalTransparency, kBaseReflectance, kDecalReflectance}) {
    KtNat32 word = 0;
    if (KtShader *s = child(d, at); s && KiShaderGetFlags(s, 1, &word) == 0 && word != 0) mode = 3;
  }
  // Tests bit 0x10 of flag word 4. Both decals register that word as 16, the same bit, so a decal
  // nested as a reflectance counts here.
  auto has_shaders = [&](KtNat32 at) {
    KtNat32 word = 0;
    KtShader *s = child(d, at);
    return KtBoolean(s && KiShaderGetFlags(s, 4, &word) == 0 && (word & 0x10u) != 0);
  };
  d->uniforms[kUBaseHasShaders].value.boolean = has_shaders(kBaseReflectance);
  d->uniforms[kUDecalHasShaders].value.boolean = has_shaders(kDecalReflectance);
  auto kt = [&](KtNat32 at, KtNat32 u) {
    // Cleared first, so a child that was removed or has no such argument does not leave an old
    // value behind.
    d->uniforms[u].value.flt = 0.0f;
    KtShader *s = child(d, at);
    if (!s) return;
    _data v = ki::data_none();
    KtBoolean found = 0;
    if (KiShaderGetPredefinedArg(s, "reflectance kt", &v, &found) == 0 && found) {
      d->uniforms[u].value.flt = v.value.flt;
      mode |= 4;
    }
  };
  kt(kDecalReflectance, kUDecalKt);
  kt(kBaseReflectance, kUBaseKt);
  d->flags[1] = mode;
  // The count starts again from zero, so the next decal to run is taken as the outermost.
  if (cs::Context *c = cs::ks_cs_vars()) c->nesting = 0;
  return 0;
}

// N = N0 + w (N after the displacement - entry normal), normalised, where the
// displacement ran from the entry normal.
void displace(const KtShaderData *d, KtNat32 at, KtShaderGlobals *g, const KtVector &entry_normal, KtFloat w) {
  // With entry normal and current normal (0, 0, 1), a displacement to (0.6, 0, 0.8) and w = 0.5,
  // the sum is (0.3, 0, 0.9), normalised to about (0.316, 0, 0.949). Running each displacement
  // from the entry normal makes it an offset that can be added to the ones before it.
  if (!g->N) return;
  const KtVector n0 = *g->N;
  *g->N = entry_normal;
  run(d, at);
  const KtVector m = *g->N;
  const KtDouble x = n0.x + KtDouble(w) * (m.x - entry_normal.x), y = n0.y + KtDouble(w) * (m.y - entry_normal.y),
                 z = n0.z + KtDouble(w) * (m.z - entry_normal.z);
  // A sum of length zero is stored as it is, which avoids a division by zero.
  const KtDouble l = std::sqrt(x * x + y * y + z * z);
  *g->N = l > 0 ? KtVector{KtFloat(x / l), KtFloat(y / l), KtFloat(z / l)} : KtVector{KtFloat(x), KtFloat(y), KtFloat(z)};
}

// Runs the base's displacement and transparency, asks the selector for a weight w, then blends
// decal over base by w. The thread's context carries the gathered transparency, the entry normal
// and the nesting count to decals among the children, and is put back at the end.
KtStatus ki_shader_function_decal_reflectance(KtShaderProto *, void *globals, void *data) {
  const KtShaderData *d = data_of(data);
  KtShaderGlobals *g = globals_of(globals);
  cs::Context *c = cs::ks_cs_vars();
  if (!g || !c) return 0;
  const bool in_shadow = g->inside_shadow != 0;
  // Inside a shadow a reflectance child is run only if the uniforms role found its flag bit set.
  // Outside shadows both may run.
  const bool run_decal = !in_shadow || d->uniforms[kUDecalHasShaders].value.boolean;
  const bool run_base = !in_shadow || d->uniforms[kUBaseHasShaders].value.boolean;
  const KtFloat kt_decal = uniform_flt(d, kUDecalKt), kt_base = uniform_flt(d, kUBaseKt);
  const KtPoint P = g->P ? *g->P : KtPoint{0, 0, 0};
  const KtVector N = g->N ? *g->N : g->Ng;

  // 2. This decal's place among the decals running at the point.
  const Coordinates E(g);
  // Kept from before the count can be reset below; the end of the function needs it to tell
  // whether this was the outermost decal.
  const KtInt32 depth_in = c->nesting;
  struct Outer {
    KtVector normal;
    KtPoint point;
    void *save;
    KtInt32 depth;
  } outer{};
  bool replaced = false;
  // The gathered transparency as the enclosing decal left it. This decal overwrites the context's
  // copy for its own children, and a nested one hands these values back.
  const KtColour acc_to_in = c->transparency;
  const KtFloat acc_alpha_in = c->alpha;
  // The outermost decal fills the context from the globals. The coordinates record it publishes is
  // the local E, which stays valid for the decals nested inside this call.
  if (depth_in == 0) {
    c->entry_normal = N;
    c->entry_point = P;
    c->saved_pixel_polygon = pixel_polygons();
    c->transparency = g->To;
    c->alpha = g->alpha;
    c->decal_reflectance_save = const_cast<Coordinates *>(&E);
  } else if (!(P.x == c->entry_point.x && P.y == c->entry_point.y && P.z == c->entry_point.z)) {
    // Reached at another point (through a traced ray): a count of its own.
    replaced = true;
    // The enclosing decal's entry is set aside here and returned at the end. With the count at 0
    // this decal starts afresh, so it does not pick up coordinates belonging to another point.
    outer = Outer{c->entry_normal, c->entry_point, c->decal_reflectance_save, depth_in};
    c->entry_normal = N;
    c->entry_point = P;
    c->decal_reflectance_save = const_cast<Coordinates *>(&E);
    c->nesting = 0;
  }

  // 3. The base coordinates: the outermost decal's entry ones when they are kept.
  const KtBoolean ctrl = static_cast<KtBoolean>(c->saved_pixel_polygon);
  // Tested before the count goes up, so it holds only inside another decal. The outermost has no
  // earlier coordinates to go back to.
  const bool keep_base = d->args[kKeepBase].value.boolean && c->nesting != 0;
  c->nesting += 1;
  // Three records are in play from here: E is what was found at entry, C is what the decal layer
  // uses, and B is what the base uses. C is taken again once the decal's texture space has run.
  Coordinates C(g);
  if (keep_base) {
    static_cast<const Coordinates *>(c->decal_reflectance_save)->restore(g);
    coordinates_changed();
  }
  const Coordinates B(g);
  const KtVector entry_normal = c->entry_normal;
  auto restore = [&](const Coordinates &which) {
    which.restore(g);
    coordinates_changed();
  };

  // 4, 5. The base displacement and transparency.
  if (child(d, kBaseDisplacement)) displace(d, kBaseDisplacement, g, entry_normal, 1.0f);
  if (child(d, kBaseTransparency)) {
    run(d, kBaseTransparency);
    // The count already includes this decal, so anything but 1 means nested. Mode 2 multiplies the
    // transparency colours and combines the alphas: 0.5 and 0.4 give 1 - 0.5 * 0.6 = 0.7.
    if (c->nesting != 1 && d->args[kTransparencyMode].value.enumeration == 2) {
      g->To = KtColour{g->To.r * c->transparency.r, g->To.g * c->transparency.g, g->To.b * c->transparency.b};
      g->alpha = 1.0f - (1.0f - c->alpha) * (1.0f - g->alpha);
    }
  }
  // Published before any further child runs, since nested decals and the decal transparency step
  // below start from these values.
  c->transparency = g->To;
  c->alpha = g->alpha;

  // Follows the setting this call last made, so that the base steps switch it back only when it
  // differs.
  KtBoolean ctrl_now = ctrl;
  if (!child(d, kSelector)) {
    // 6. The decal everywhere.
    restore(C);
    run(d, kDecalColour);
    if (run_decal) run(d, kDecalReflectance);
    put_kt(g, kt_base);
    if (keep_base) restore(E);
  } else {
    // 7. The decal's own coordinates.
    const bool space = child(d, kRSpace) != nullptr;
    if (space) {
      set_pixel_polygons(0);
      // Decals nested below take this value as their own setting, so they keep pixel polygons off
      // while this texture space is in force.
      c->saved_pixel_polygon = 0;
      const KtVector kept = N;
      if (g->N) *g->N = entry_normal;
      run(d, kRSpace);
      if (g->N) *g->N = kept;
      // The coordinates the space has just set become the decal's own, to return to after each
      // visit to the base.
      C = Coordinates(g);
      ctrl_now = 0;
    } else if (keep_base) {
      restore(C);
    }
    // 8. The decal's weight.
    const KtColour to = g->To;
    // The selector reports through alpha and may write To. Both are put back once its weight is
    // read, so the base's transparency survives.
    const KtFloat alpha = g->alpha;
    run(d, kSelector);
    KtFloat w = g->alpha;
    g->To = to;
    g->alpha = alpha;
    // No weight means none of the decal's own layers run, and the transparency stays as the base
    // left it.
    if (w <= 0.0f) {
      // 9. The base alone.
      restore(B);
      run(d, kBaseColour);
      if (run_base) run(d, kBaseReflectance);
      put_kt(g, kt_base);
      if (keep_base) restore(E);
    } else {
      // 10. The decal's transparency over what the enclosing decals left.
      bool visible = true;
      if (!child(d, kDecalTransparency)) {
        g->To = KtColour{0, 0, 0};
        g->alpha = 1.0f;
      } else {
        // The child starts from opaque values, so one that leaves To or alpha alone counts as
        // opaque.
        g->To = KtColour{0, 0, 0};
        g->alpha = 1.0f;
        run(d, kDecalTransparency);
        const KtColour Td = g->To, acc = c->transparency;
        // Clamped at zero, so a weight above 1 cannot give the base a negative share.
        const KtFloat ad = g->alpha, acc_alpha = c->alpha, k = std::max(0.0f, 1.0f - w);
        if (d->args[kTransparencyMode].value.enumeration == kTransparencyModeMix) {
          // A plain blend: with w = 0.25, gathered 0.8 and decal 0.4 the result is 0.75 * 0.8 +
          // 0.25 * 0.4 = 0.7.
          g->To = KtColour{k * acc.r + w * Td.r, k * acc.g + w * Td.g, k * acc.b + w * Td.b};
          g->alpha = k * acc_alpha + w * ad;
          w = g->alpha * w;
          visible = w != 0.0f;
        } else {
          // Here the decal filters what lies below it. The same numbers give (0.25 * 0.4 + 0.75) *
          // 0.8 = 0.68. With full weight the base has no share and the colours are simply
          // multiplied.
          if (k <= 0.0f)
            g->To = KtColour{acc.r * Td.r, acc.g * Td.g, acc.b * Td.b};
          else
            g->To = KtColour{(w * Td.r + k) * acc.r, (w * Td.g + k) * acc.g, (w * Td.b + k) * acc.b};
          w = w * ad;
          visible = w != 0.0f;
          // Coverage adds over what is uncovered: gathered alpha 0.5 and w = 0.2 give 0.5 + 0.5 *
          // 0.2 = 0.6. It uses w after the decal's alpha has scaled it.
          g->alpha = acc_alpha + (1.0f - acc_alpha) * w;
        }
      }
      c->transparency = g->To;
      c->alpha = g->alpha;

      // 11. Displacement, colour and reflectance of decal and base, weighted by w.
      const bool decal_colour = child(d, kDecalColour) != nullptr;
      // True when the coordinates in force may differ from B, so base children need a restore
      // first. Otherwise the restore and its event are saved.
      const bool uses_base_coordinates = keep_base || space;
      // Comes before colour and reflectance so that both layers are shaded with the blended
      // normal.
      if (child(d, kDecalDisplacement) && visible) displace(d, kDecalDisplacement, g, entry_normal, w);
      KtColour Cd{0, 0, 0};
      if (decal_colour && visible) {
        run(d, kDecalColour);
        Cd = g->Co;
      }
      // The base colour is needed when the decal covers only in part, and also when the decal has
      // no colour of its own, in which case the base colour stands for both.
      if (w < 1.0f || !decal_colour) {
        bool base = false;
        if (uses_base_coordinates) {
          restore(B);
          base = true;
        }
        // Decal children may have run with pixel polygons off; the base runs in the surface's
        // coordinates and gets the entry setting back.
        if (ctrl_now != ctrl) {
          set_pixel_polygons(ctrl);
          ctrl_now = ctrl;
        }
        run(d, kBaseColour);
        const KtColour Cb = g->Co;
        if (decal_colour && visible) g->Co = mix(Cb, Cd, w);
        // Back to the decal's coordinates, since its reflectance runs next.
        if (base) restore(C);
      }
      // The blended surface colour, from which both reflectances have to start.
      const KtColour S = g->Co;
      if (!child(d, kDecalReflectance)) {
        // Without a decal reflectance the base one lights the blended colour, so the decal acts as
        // a change of colour on the base material.
        if (run_base) {
          if (uses_base_coordinates) restore(B);
          run(d, kBaseReflectance);
          put_kt(g, kt_base);
        }
      } else if (w == 1.0f) {
        // At full weight the base reflectance would be blended away, so it is not run.
        if (run_decal) run(d, kDecalReflectance);
        put_kt(g, kt_decal);
      } else {
        // Stands in for the decal's result when its reflectance is skipped in shadow, so the blend
        // below still has a defined value.
        KtColour R1 = S;
        if (run_decal) {
          run(d, kDecalReflectance);
          R1 = g->Co;
        }
        if (ctrl_now != ctrl) {
          set_pixel_polygons(ctrl);
          ctrl_now = ctrl;
        }
        // A reflectance reads Co as the surface colour and replaces it with lit colour. Without
        // this reset the base would be lit on top of the decal's result.
        g->Co = S;
        if (run_base) {
          if (uses_base_coordinates) restore(B);
          run(d, kBaseReflectance);
        }
        g->Co = mix(g->Co, R1, w);
        // With w = 0.25, decal 0.8 and base 0.4 the written value is 0.2 + 0.3 = 0.5.
        put_kt(g, w * kt_decal + (1.0f - w) * kt_base);
      }
      restore(E);
    }
  }

  // 12. Hand back what the enclosing decals had.
  c->nesting -= 1;
  // The outermost decal leaves its transparency in the context; others return the enclosing one's.
  // A decal reached through a traced ray also has a count of 0 here, hence the second test.
  if (c->nesting != 0 || replaced) {
    c->transparency = acc_to_in;
    c->alpha = acc_alpha_in;
  }
  // Returns the enclosing decal's entry, with its count, so that it carries on as if the traced
  // ray had not met another decal.
  if (replaced) {
    c->entry_normal = outer.normal;
    c->entry_point = outer.point;
    c->decal_reflectance_save = outer.save;
    c->nesting = outer.depth;
  }
  // The control, and its saved value (0 only while a decal texture space is in force),
  // are the ones this decal found; so are the coordinates.
  if (pixel_polygons() != ctrl) set_pixel_polygons(ctrl);
  c->saved_pixel_polygon = ctrl;
  // The record is the local E, so the pointer is cleared before this frame ends. A replaced record
  // was already returned above.
  if (depth_in == 0 && !replaced) c->decal_reflectance_save = nullptr;
  hand_back(E, g);
  return 0;
}

/* ---- the descriptors ---------------------------------------------------------------------------------- */

inline constexpr KtNat32 kColourCap[] = {0}, kReflectanceCap[] = {1}, kTransparencyCap[] = {2},
                         kDisplacementCap[] = {3}, kSpaceCap[] = {4};
inline constexpr KtNat32 kTransparencyModes[] = {1, 2};

constexpr Param shader_row(const char *name, KtNat32 uid, KtNat32 version, std::span<const KtNat32> capability = {}) {
  return Param{.name = name, .type = KI_TYPE_SHADER, .flags = kOwn, .version = version, .uid = uid,
               .choices = capability};
}
// Rows for the present version name the capability a slot accepts; the older rows below are made
// without one.
constexpr Param current(const char *name, KtNat32 uid, std::span<const KtNat32> capability) {
  return shader_row(name, uid, KI_VERSION_RAVD60, capability);
}
constexpr Param older(const char *name, KtNat32 uid) { return shader_row(name, uid, KI_VERSION_RAVD56); }
// Used for both the current and the older row, which keeps their default, mode 2, and their
// choices the same.
constexpr Param mode_row(KtNat32 uid, KtNat32 version) {
  return Param{.name = "transparency mode", .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(2), .version = version,
               .uid = uid, .choices = kTransparencyModes};
}

const Param kColourParams[] = {
    current("decal texture space", 49, kSpaceCap), current("decal transparency", 50, kTransparencyCap),
    current("decal colour", 51, kColourCap),       current("base colour", 52, kColourCap),
    older("base colour", 56),                      older("decal texture space", 53),
    older("decal transparency", 54),               older("decal colour", 55),
};
// Pairs of positions in kColourParams, current row first. The older base colour comes first among
// the old rows, so current row 3 goes with row 4 while rows 0 to 2 go with 5 to 7.
const History kColourHistories[] = {{0, 5}, {1, 6}, {2, 7}, {3, 4}};
constexpr const char *kColourGlobals[] = {"Co", "To", "s", "t", "dPds", "dPdt", "alpha", "ds", "dt"};
inline constexpr KtNat32 kColourCapabilities[] = {0};

const Param kReflectanceParams[] = {
    current("selector", 49, kTransparencyCap),
    current("decal texture space", 50, kSpaceCap),
    current("base displacement", 51, kDisplacementCap),
    current("decal displacement", 52, kDisplacementCap),
    current("base transparency", 53, kTransparencyCap),
    current("decal transparency", 54, kTransparencyCap),
    current("base colour", 55, kColourCap),
    current("decal colour", 56, kColourCap),
    current("base reflectance", 57, kReflectanceCap),
    current("decal reflectance", 58, kReflectanceCap),
    Param{.name = "keep base texture space", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(1),
          .version = KI_VERSION_RAVD56, .uid = 59},
    mode_row(60, KI_VERSION_RAVD60),
    hidden("reflectance kd", 5),
    hidden("reflectance kt", 6),
    older("selector", 61),
    older("decal texture space", 62),
    older("base displacement", 63),
    older("decal displacement", 64),
    older("base transparency", 65),
    older("decal transparency", 66),
    older("base colour", 67),
    older("decal colour", 68),
    older("base reflectance", 69),
    older("decal reflectance", 70),
    mode_row(71, KI_VERSION_RAVD56),
};
// Row 10, the switch that keeps the base texture space, has no pair because it has a single row in
// the table. The mode, row 11, goes with the last row, 24.
const History kReflectanceHistories[] = {{0, 14}, {1, 15}, {2, 16}, {3, 17}, {4, 18}, {5, 19},
                                         {6, 20}, {7, 21}, {8, 22}, {9, 23}, {11, 24}};
// Reached by position only, in the order of the kU constants: two booleans, then two floats.
const Param kReflectanceUniforms[] = {
    uniform("Unnamed", KI_TYPE_BOOLEAN, kSoftware),
    uniform("Unnamed", KI_TYPE_BOOLEAN, kSoftware),
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
};
constexpr const char *kReflectanceGlobals[] = {"Co", "To",    "P",  "N",  "s",             "t",      "dPds",
                                               "dPdt", "alpha", "ds", "dt", "inside_shadow", "glob_kt"};

}  // namespace

// Shares the name "decal" with the reflectance shader; the class id tells the two apart. It has no
// unload role because its save record lives on the stack of a running call.
KtStatus kss_decal_colour(void) {
  return register_shader({.name = "decal",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kColourParams,
                          .histories = kColourHistories,
                          .globals = kColourGlobals,
                          .flags = {1, 3, 3, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_decal_colour,
                                    .full = ki_shader_function_decal_colour,
                                    .uniforms = ki_uniforms_function_decal_colour},
                          .capabilities = kColourCapabilities});
}

// Registers no real-time program and no scatter role, so the decal works only through its shader
// function and the children that function runs.
KtStatus kss_decal_reflectance(void) {
  return register_shader({.name = "decal",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kReflectanceParams,
                          .histories = kReflectanceHistories,
                          .uniforms = kReflectanceUniforms,
                          .globals = kReflectanceGlobals,
                          .flags = {3, 3, 4, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_decal_reflectance,
                                    .full = ki_shader_function_decal_reflectance,
                                    .uniforms = ki_uniforms_function_decal_reflectance},
                          .capabilities = kReflectanceCapabilities});
}
