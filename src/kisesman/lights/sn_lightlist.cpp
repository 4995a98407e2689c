// Light lists, light geometry and light groups of a light studio: the lights chosen
// for the kind of rendering under way, each brought up to date into its compiled
// shader, moved into place by the studio's orientation, given the studio's shadow
// settings and scaled by its intensity; nested studios first. Lights whose shadow
// maps are missing or out of date are gathered in the shadow progress list, and the
// list read makes their maps before the render. The per-light and per-studio light
// groups let an interactive renderer dim and tint lights without recompiling them.

#include <cmath>
#include <mutex>
#include <vector>

#include "kigeom.h"
#include "kishaddb.h"
#include "lights/sn_light.h"
#include "services/sn_progress.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "views/sn_session_view.h"
#include "views/sn_execute.h"
#include "views/sn_session_view_update.h"
#include "views/sn_sview_roads.h"
#include "kiview.h"

namespace {

// Child filters for sn_light_studio_get_children. The build walks nested studios with the first;
// sn_light_studio_get_lights takes the second when the studio uses active lights, so that
// switched-off lights are listed too.
constexpr KtNat32 kEnabledChildren = 0x4000001u, kAllChildren = 0x1000001u;
// List flag that list_flags_of sets for methods with the light group capability. No studio setting
// clears it on the way down, so one build treats the whole studio tree alike.
constexpr KtNat32 kPerLightGroups = 0x10000u;
// Tolerance for two tests: a scale this close to 1 is not applied, and an intensity or sum this
// close to 0 is not used as a scale or divisor.
constexpr double kTiny = 1e-5;

// Borrowed, not owned: the caller's view must outlive the reads made while it is set. It is per
// thread, so a view set here is not seen by a read running on another thread.
thread_local const KtSnLightView *t_view = nullptr;

_KtShader *sh(void *s) { return static_cast<_KtShader *>(s); }

// A null shader or a failed query counts as not having the argument, so callers can test before
// they check the shader itself.
bool has_arg(void *shader, const char *name) {
  KtBoolean has = 0;
  return shader && KsShaderHasArg(sh(shader), name, &has) == 0 && has;
}

// Reference lists are circular and the handle points at the last node, so list->next is the first.
// With nodes A, B, C and the handle at C, f sees A, B, C and the loop ends after C. The node is
// read again after f returns, so f must not free it.
template <typename F> void each(KtShaderReference list, F f) {
  if (!list) return;
  for (KtShaderReference n = list->next;; n = n->next) {
    f(n->datum);
    if (n == list) break;
  }
}

// Joins `more` on the end and stores the new handle in *list, so the caller must not go on using
// `more` as a list of its own. A null `more` leaves *list as it was.
void append(KtShaderReference *list, KtShaderReference more) {
  if (more) *list = *list ? KiShaderReferenceAppend(*list, more) : more;
}

// The shaders a light group holds, in order (the group hands out a copy of its list).
std::vector<void *> group_lights(KtLightGroup *group) {
  std::vector<void *> out;
  KtShaderReference list = group ? KiLightGroupGetLights(group) : nullptr;
  each(list, [&](void *s) { out.push_back(s); });
  // Frees the copied list; the vector keeps bare shader pointers and holds no references, so it is
  // for short use while the group stands.
  if (list) KiShaderReferenceDestroy(list, 0);
  return out;
}

// Compares pointers and order: the same lights in another order count as different, and the build
// then fills the group afresh.
bool holds(KtLightGroup *group, KtShaderReference list) {
  std::vector<void *> y;
  each(list, [&](void *s) { y.push_back(s); });
  return group_lights(group) == y;
}

// The light shader a light of the index works on for its intensity: its own, or the
// one it holds in an argument.
const char *held_light_arg(KtNat32 index) {
  switch (index) {
    case 920: return "goniometric shader";
    case 925: return "area shader";
    case 928: return "sky shader";
    case 1635: return "light shader";
    default: return nullptr;
  }
}

// Success can still give a null *out, when the argument is there but empty, so callers check the
// status and the pointer separately.
KtStatus held_shader(void *shader, const char *arg, void **out) {
  _data v = ki::data_none();
  const KtStatus s = KiShaderGetArg(sh(shader), arg, &v);
  *out = KI_FAILED(s) ? nullptr : v.value.ptr;
  return s;
}

// Group arguments go by position: 0 is the intensity, 1 the colour. With `colour` false the
// group's colour stays as it stands.
void set_group_args(KtLightGroup *group, KtFloat intensity, bool colour) {
  _data f = ki::data_float(intensity);
  KiLightGroupSetArg(group, 0, &f);
  if (colour) {
    _data c = ki::data_none();
    c.type = KI_TYPE_COLOUR;
    c.value.colour = {1, 1, 1};
    KiLightGroupSetArg(group, 1, &c);
  }
}

}  // namespace

/* ---- the reading session view --------------------------------------------------------------- */

const KtSnLightView *ks_sn_light_view_current(void) { return t_view; }

// Gives back the view that was set before, so that a caller can put it back when done and nested
// reads do not disturb an outer one.
const KtSnLightView *ks_sn_light_view_set(const KtSnLightView *view) {
  const KtSnLightView *before = t_view;
  t_view = view;
  return before;
}

namespace {

constexpr KtNat32 kRadiosityEnabled = 0x10u;
constexpr KtNat32 kCapabilityRealTime = 212, kCapabilityShadowsAsLightsSay = 217, kCapabilityLightGroups = 218;

constexpr KtNat32 kGlShadowMode = 0x6F001Au, kGlShadowDepth = 0x6F001Bu;

void set_gl_enum(KtNat32 id, KtNat32 value) {
  _data d = ki::data_word(KI_TYPE_ENUM, value);
  KiControlSet(id, &d);
}

// Real-time shadows as the method's "shadows" argument asks (0 none, 2 for the
// studios' own lights too), made by the OpenGL renderer's shadow-map creation; without
// that creation installed a real-time method renders unshadowed.
KtNat32 real_time_flags(KtRenderMethod *m) {
  // In 0x8 the shadow bits 0x1 and 0x2 are clear, so lights have their "shadows" argument set to
  // false, and 0x100 is clear, so the build makes no maps.
  if (!sn_sview_roads()->shadow_map) return 0x8u;
  _KtShader *style = m ? m->interface : nullptr;
  _data shadows = ki::data_none();
  // 0x30A is 0x200 + 0x100 + 0x8 + 0x2: maps come from the OpenGL creation, the build makes them,
  // and shadow type and on/off are left for the studio or light to decide. 0x70A adds 0x400,
  // without which the build takes the shadows off a studio's own lights.
  KtNat32 f = 0x30Au;
  if (style && KiShaderGetArg(style, "shadows", &shadows) == 0) {
    if (shadows.value.enumeration == 0) f = 0x8u;
    else if (shadows.value.enumeration == 2) f = 0x70Au;
  }
  // Leaves before the renderer controls below are touched, so an unshadowed method does not change
  // them.
  if (f == 0x8u) return f;
  set_gl_enum(kGlShadowMode, 1);
  _data depth = ki::data_none();
  // The argument's 0 and 1 map to control values 1 and 2; another value, or no argument, leaves
  // the depth control as it stands.
  if (style && KiShaderGetArg(style, "shadow depth", &depth) == 0) {
    if (depth.value.enumeration == 0) set_gl_enum(kGlShadowDepth, 1);
    else if (depth.value.enumeration == 1) set_gl_enum(kGlShadowDepth, 2);
  }
  return f;
}

// The light-list flags of a render method.
KtNat32 list_flags_of(const KtSessionViewData *v) {
  KtRenderMethod *m = v->current_method;
  // Starting value 0x100 + 0x8 + 0x2: maps made during the list read, with shadow settings left to
  // studios and lights. Radiosity keeps this whatever the method's shadow capabilities are. The
  // 0xA below drops 0x100, so settings are still resolved but no maps are made.
  KtNat32 f = 0x10Au;
  if (!(v->radiosity.radio_flags & kRadiosityEnabled)) {
    if (ks_sn_render_method_has_capability(m, kCapabilityRealTime))
      f = real_time_flags(m);
    else if (ks_sn_render_method_has_capability(m, kCapabilityShadowsAsLightsSay))
      f = 0xAu;
  }
  if (ks_sn_render_method_has_capability(m, kCapabilityLightGroups)) f |= kPerLightGroups;
  return f;
}

// On failure `out` is untouched, and ks_sn_light_view_of then leaves the eye or direction at its
// initial value.
bool view_triple(void *view, KtNat32 id, KtDouble out[3]) {
  _data d = ki::data_none();
  if (!view || KiViewGetParameter(static_cast<KtView>(view), id, &d) != 0) return false;
  out[0] = d.value.dpoint.x;
  out[1] = d.value.dpoint.y;
  out[2] = d.value.dpoint.z;
  return true;
}

}  // namespace

// Sums up a session view for the light reads. Without a session view the result carries just the
// stamp over its initial values. Radiosity decides the usage ahead of the kind of the last update.
KtSnLightView ks_sn_light_view_of(const KtSessionViewData *v, KtNat32 geometry_stamp) {
  KtSnLightView r;
  r.geometry_stamp = geometry_stamp;
  if (!v) return r;
  if (v->radiosity.radio_flags & kRadiosityEnabled)
    r.usage = KI_LIGHT_USAGE_GI;
  else if (v->last_update_kind == static_cast<KtInt32>(KI_SESSION_VIEW_UPDATE_ACTIVE))
    r.usage = KI_LIGHT_USAGE_ACTIVE;
  else if (v->last_update_kind == static_cast<KtInt32>(KI_SESSION_VIEW_UPDATE_AUTO))
    r.usage = KI_LIGHT_USAGE_AUTO;
  else
    r.usage = KI_LIGHT_USAGE_STANDARD;
  r.list_flags = list_flags_of(v);
  r.light_groups = ks_sn_render_method_has_capability(v->current_method, kCapabilityLightGroups);
  _data projection = ki::data_none();
  // Stays false without a view or when the projection cannot be read.
  r.perspective = v->view && KiViewGetParameter(static_cast<KtView>(v->view), KI_VIEW_PARAM_PROJECTION,
                                                &projection) == 0 &&
                  projection.value.enumeration == KI_VIEW_PROJECTION_PERSPECTIVE;
  KtDouble t[3];
  if (view_triple(v->view, KI_VIEW_PARAM_FROM_D, t)) r.eye = {t[0], t[1], t[2]};
  if (view_triple(v->view, KI_VIEW_PARAM_DIRECTION_D, t)) r.direction = {t[0], t[1], t[2]};
  return r;
}

KtStatus ks_sn_scene_get_render_lights(_KtEntity *scene, const KtSnLightView *view, KtBoolean defaults,
                                       KtShaderReference *lights, KtLightGroupReference *groups) {
  if (!lights || !groups) return kSnBad;
  *lights = nullptr;
  *groups = nullptr;
  // The variable reads below get their view through ks_sn_light_view_current, not as an argument,
  // so it has to be in place first.
  const KtSnLightView *before = ks_sn_light_view_set(view);
  // The list and the groups of one entity: the scene's, else the default studio's.
  auto read = [&](_KtEntity *from, KtNat32 list_id, KtNat32 groups_id) -> KtStatus {
    _data d = ki::data_none();
    // The list is read before the groups because sn_light_studio_read_light_groups refuses until a
    // list build has set kSnBuiltGroups.
    KtStatus s = ks_sn_entity_get_variable(from, list_id, &d);
    *lights = static_cast<KtShaderReference>(d.value.ptr);
    // A failing status or an empty list ends the read here; groups without lights would have
    // nothing to act on.
    if ((s & 0x42u) || !*lights) return s;
    d = ki::data_none();
    s |= ks_sn_entity_get_variable(from, groups_id, &d);
    *groups = static_cast<KtLightGroupReference>(d.value.ptr);
    return s;
  };
  KtStatus s = scene ? read(scene, 0x800002u, 0x80000Au) : 0;
  // The default studio steps in when the scene gave no lights without failing. A failed scene read
  // is returned as it is, so it is not hidden by default lighting.
  if (!(s & 0x42u) && !*lights && defaults)
    if (_KtEntity *studio = ks_sn_light_default_studio()) s = read(studio, 0x600002u, 0x600006u);
  // Reached on success and failure alike, so the thread does not keep a pointer to the caller's
  // view.
  ks_sn_light_view_set(before);
  return s;
}

KtStatus sn_light_studio_get_sview_usage(const KtSnLightView *view, KtNat32 *usage) {
  // Without a view the usage has all four bits set. Selection compares with `!= v`, so a light
  // then has to carry all four to be chosen by its own usage.
  if (!view) {
    *usage = 15;
    return 2;
  }
  *usage = view->usage;
  return 0;
}

/* ---- selection and settings ------------------------------------------------------------------- */

KtInt32 sn_light_studio_get_lights(KtLightStudioData *s, KtInt32 u, KtNat32 v, KtEntityRef **out) {
  *out = nullptr;
  // `u` is the use imposed by a studio: -1 leaves the choice to each light, 0 selects nothing, and
  // another value must cover `v`. With v = 4, u = 6 passes (6 & 4 is 4) and u = 3 gives no lights.
  if (!s || u == 0) return 0;
  if (u != -1 && (static_cast<KtNat32>(u) & v) != v) return 0;
  const bool active = s->flags & KI_LIGHT_STUDIO_USE_ACTIVE_LIGHTS;
  // Active lights are chosen by their own flag, also while switched off.
  KtEntityRef *children = nullptr;
  sn_light_studio_get_children(s, ks_sn_light_mask(), active ? kAllChildren : kEnabledChildren, &children);
  KtInt32 count = 0;
  for (KtEntityRef *p = children; p; p = p->next) {
    const KtLightData *l = sn_get_light_data(p->entity);
    if (!l) continue;
    // The studio's mode picks which flag counts: in active mode a light needs KI_LIGHT_ACTIVE and
    // KI_LIGHT_OFF is not looked at; otherwise KI_LIGHT_OFF excludes it.
    if (active ? !(l->flags & KI_LIGHT_ACTIVE) : (l->flags & KI_LIGHT_OFF)) continue;
    if (u == -1 && ((l->usage & 0xFu) & v) != v) continue;
    // Prepending gives the selection in the reverse of the child order. The list belongs to the
    // caller, who destroys it with ks_sn_entity_ref_destroy.
    KtEntityRef *n = ks_sn_entity_ref_prepend(*out, p->entity);
    // A shortage ends the walk early with what was gathered; `count` still matches the list.
    if (!n) break;
    *out = n;
    ++count;
  }
  ks_sn_entity_ref_destroy(children);
  return count;
}

// Settles what outer studios left open. Bit 0x2 means on/off is undecided, 0x8 that the shadow
// type is, and -1 that resolution or use is; once a studio settles one, studios nested in it find
// it settled and cannot change it. A null pointer skips that setting.
KtStatus sn_light_studio_combine_attribs(const KtLightStudioData *s, KtNat32 *f, KtInt32 *r, KtInt32 *u) {
  const KtNat32 sf = s->flags;
  if (f) {
    // Traced from 0x10A: shadows on gives 0x109. Shadows off gives 0x108, and the last test then
    // drops 0x100 as well, leaving 0x8, so no map is made.
    if (*f & 0x2) {
      if (sf & KI_LIGHT_STUDIO_SHADOWS_ON)
        *f = (*f & ~0x3u) | 0x1u;
      else if (sf & KI_LIGHT_STUDIO_SHADOWS_OFF)
        *f &= ~0x2u;
    }
    if (*f & 0x8) {
      if (sf & KI_LIGHT_STUDIO_HARD_SHADOWS)
        *f = (*f & ~0xCu) | 0x4u;
      else if (sf & KI_LIGHT_STUDIO_SOFT_SHADOWS)
        *f &= ~0x8u;
    }
    // This bit is added but not taken away, so a studio that asks for OpenGL shadows passes the
    // request on to the studios nested in it.
    if (!(*f & 0x400) && (sf & KI_LIGHT_STUDIO_OPENGL_SHADOWS)) *f |= 0x400;
    if (!(*f & 0x3)) *f &= ~0x100u;
  }
  // An outer studio's resolution wins: the test for a negative value fails once one has been set.
  if (r && *r < 0 && (sf & KI_LIGHT_STUDIO_OVERRIDE_SHADOW_RES)) *r = static_cast<KtInt32>(s->shadow_resolution);
  if (u && *u == -1 && (sf & KI_LIGHT_STUDIO_OVERRIDE_USE)) *u = static_cast<KtInt32>(s->usage & 0xFu);
  return 0;
}

/* ---- one light's shader ----------------------------------------------------------------------- */

KtStatus sn_light_update_shader(void *h, KtNat32 index, KtNat32 *f, KtInt32 *r, KtFloat *i, KtTransform x) {
  if (!h) return kSnBad;
  // The light is moved into place by transforming those of its arguments that the string index
  // lists for `index`; sn_light_transform_arg gets each value found.
  if (x) {
    KtNat32 count = 0;
    const KtNat16 *subs = nullptr;
    if (ks_sn_string_index_get_sub_indices(index, &count, &subs, 0) == 0) {
      // The list is the table's scratch array: the names are taken first.
      const char *names[32];
      // The name array holds 32 entries, so the count is cut to that. Indices without a table
      // entry leave a null name, which the loop below skips.
      const KtNat32 n = count < 32 ? count : 32;
      for (KtNat32 k = 0; k < n; ++k) {
        const KtSnShadeEntry *e = sn_shade_table_lookup(subs[k], 0);
        names[k] = e ? e->name : nullptr;
      }
      for (KtNat32 k = 0; k < n; ++k) {
        _data v = ki::data_none();
        if (names[k] && KiShaderGetArg(sh(h), names[k], &v) == 0) sn_light_transform_arg(h, names[k], &v, x);
      }
    }
  }
  // The flags go both ways. An undecided bit is answered from the light's own argument, a decided
  // one is written into the shader, and the caller gets back settled flags. From 0x10A, a light
  // with shadows on gives 0x109, then 0x105 if its shadow type is 2, else 0x101.
  if (f) {
    if (!has_arg(h, "shadows")) {
      *f &= ~0x100u;
    } else {
      if (*f & 0x2) {
        _data v = ki::data_none();
        KiShaderGetArg(sh(h), "shadows", &v);
        *f &= ~0x2u;
        *f = v.value.boolean ? (*f | 0x1u) : (*f & ~0x1u);
      } else {
        _data v = ki::data_bool(*f & 0x1u);
        KiShaderSetArg(sh(h), "shadows", &v);
      }
      // The shadow type matters just for a light that casts shadows. It is looked up in the string
      // index, and a light whose index lists none loses both type bits.
      if (*f & 0x1) {
        if (ks_sn_string_index_get_sub_index(index, "shadow type")) {
          _data v = ki::data_none();
          if (*f & 0x8) {
            KiShaderGetArg(sh(h), "shadow type", &v);
            *f &= ~0x8u;
            if (v.value.enumeration == 2) *f |= 0x4u;
          } else {
            v.type = KI_TYPE_ENUM;
            v.value.enumeration = (*f & 0x4) ? 2 : 1;
            KiShaderSetArg(sh(h), "shadow type", &v);
          }
        } else {
          *f &= ~0xCu;
        }
      }
      // Clearing 0x100 keeps the light out of handle_shadow, as a map needs a resolution.
      if (!has_arg(h, "shadow resolution")) {
        *f &= ~0x100u;
      } else if (r) {
        _data v = ki::data_none();
        // A negative resolution is a question, answered with the light's own value; 0 or more is
        // an order, written into the shader.
        if (*r < 0) {
          if (KiShaderGetArg(sh(h), "shadow resolution", &v) == 0) *r = v.value.int32;
        } else {
          v = ki::data_int32(*r);
          KiShaderSetArg(sh(h), "shadow resolution", &v);
        }
      }
      // Shadows may have turned out to be off just above, and then no map is wanted.
      if (!(*f & 0x1)) *f &= ~0x100u;
    }
  }
  // The intensity works in three ways. Null or 0 leaves the light alone; a positive value
  // multiplies, so 0.5 on a light of 4 writes 2; a negative one asks, so -1 comes back as 4. A
  // light without the argument leaves -1 in place, and the build tells it apart by that.
  if (i && *i != 0 && has_arg(h, "intensity")) {
    _data v = ki::data_none();
    if (KiShaderGetArg(sh(h), "intensity", &v) == 0) {
      if (*i > 0) {
        _data scaled = ki::data_float(*i * v.value.flt);
        KiShaderSetArg(sh(h), "intensity", &scaled);
      } else {
        *i = v.value.flt;
      }
    }
  }
  return 0;
}

KtStatus sn_light_update_use_light(void **slot, KtSnShaderDesc *d, KtNat32 *f, KtInt32 *r, KtFloat *i,
                                   KtTransform x) {
  KtInt32 state = 0;
  // Brings the compiled shader in *slot up to date from the descriptor before any studio settings
  // are put on it.
  const KtStatus s = ks_sn_shader_desc_update(d, slot, &state);
  if (KI_FAILED(s)) return s;
  // Success with no shader is reported by a status of its own, as nothing below could be set.
  if (!*slot) return kSnUnread;
  const KtNat32 index = ks_sn_shader_desc_get_index(d);
  void *sub = nullptr;
  // Some kinds are holders whose settings live in another shader kept in an argument; for those
  // the held shader is updated and not the one in the slot.
  switch (index) {
    case 920: case 925: case 1635: {
      const KtStatus g = held_shader(*slot, held_light_arg(index), &sub);
      if (KI_FAILED(g)) return g;
      // An empty holder is not an error: the flags, resolution and intensity go back to the caller
      // unchanged.
      if (!sub) return 0;
      // What 1635 holds varies, so its index is asked of the shader itself; the index selects
      // which arguments are transformed.
      const KtNat32 own = index == 1635 ? ks_sn_shader_get_index(sub) : kSnLightGoniometric;
      return sn_light_update_shader(sub, own, f, r, i, x);
    }
    case 928: {
      // This kind holds two shaders and the settings are split between them: the sky shader takes
      // the intensity, the area shader the shadow flags and resolution, and both take the
      // transform. Passing the intensity to both would let the second answer overwrite the first.
      KtStatus g = held_shader(*slot, "sky shader", &sub);
      if (KI_FAILED(g)) return g;
      if (sub) sn_light_update_shader(sub, 615, nullptr, nullptr, i, x);
      g = held_shader(*slot, "area shader", &sub);
      if (KI_FAILED(g)) return g;
      return sub ? sn_light_update_shader(sub, 573, f, r, nullptr, x) : 0;
    }
    default:
      return sn_light_update_shader(*slot, index, f, r, i, x);
  }
}

// On false *out keeps its value.
bool sn_light_arg_float(void *shader, const char *name, KtFloat *out) {
  _data v = ki::data_none();
  if (!has_arg(shader, name) || KiShaderGetArg(sh(shader), name, &v) != 0) return false;
  *out = v.value.flt;
  return true;
}

KtStatus sn_light_scale_intensity(void *m, KtFloat factor) {
  void *target = m;
  // The light's own intensity comes first; a holder passes the factor to the shader it holds. A
  // light with neither gives a non-zero status, which the build joins into its result.
  if (!has_arg(m, "intensity")) {
    const char *arg = held_light_arg(ks_sn_shader_get_index(m));
    if (!arg) return 0x40000022u;
    const KtStatus s = held_shader(m, arg, &target);
    if (KI_FAILED(s)) return s;
    if (!target) return 0x40000012u;
  }
  KtFloat v = 0;
  if (!sn_light_arg_float(target, "intensity", &v)) return 0x40000022u;
  _data scaled = ki::data_float(factor * v);
  return KiShaderSetArg(sh(target), "intensity", &scaled);
}

/* ---- shadows ---------------------------------------------------------------------------------- */

namespace {

// The lights whose shadows the list read makes: each with the passes its shadow takes.
struct ShadowEntry {
  _KtEntity *light;
  // A bare pointer; the reference that keeps the shader is in ShadowProgress::shaders.
  void *shader;
  // Counted down by sn_light_shadow_pass, so this is the number of passes still to come.
  KtNat32 passes;
  KtDouble pass_weight;
};
struct ShadowProgress {
  ShadowEntry *entries = nullptr;
  // Entries still to be made: it grows while lights are gathered and falls as their last passes
  // are reported.
  KtNat32 count = 0;
  KtNat32 capacity = 0;
  KtNat32 cursor = 0;
  // Owned references to the gathered shaders, in the order of the entries.
  KtShaderReference shaders = nullptr;
  // Fixed at the start of the making, because `count` falls while passes are reported and the
  // weights must not change with it.
  KtDouble inverse_count = 0;
  bool making = false;  // the maps of the entries are being made
};
ShadowProgress g_shadows;
// The maps may be made on render workers, each of which reports its passes: the
// cursor and the counts move under this lock.
std::mutex g_shadow_passes;

constexpr KtNat32 kShadowStream = 0x170800u, kShadowMessage = 619u;
constexpr KtNat32 kNotifyShadowsFailed = 800u;
constexpr KtInt32 kAnswerKeepFailure = 3;

// The shadow passes a light's shadow takes: six cube faces for the omni-directional
// kinds, one a sample for the sampled ones, else one.
KtStatus shadow_passes(void *h, KtNat32 *passes) {
  switch (ks_sn_shader_get_index(h)) {
    case 107: case 573: case 587: case 920: case 925: case 928: *passes = 6; return 0;
    case 1565: case 1589: {
      _data v = ki::data_none();
      const KtStatus s = KiShaderGetArg(sh(h), "number of samples", &v);
      if (s) return s;
      *passes = v.value.nat32;
      return 0;
    }
    default: *passes = 1; return 0;
  }
}

}  // namespace

KtStatus sn_light_studio_add_shadow(_KtEntity *light, void *h) {
  if (!light || !h) return kSnBad;
  ShadowProgress &p = g_shadows;
  // Grows by eight entries at a time. The old pointer and capacity are replaced after the new
  // block is had, so a shortage leaves the list usable.
  if (p.count == p.capacity) {
    const KtNat32 grown = p.capacity + 8;
    auto *entries = static_cast<ShadowEntry *>(KiReallocate(p.entries, grown * sizeof(ShadowEntry)));
    if (!entries) return kSnNoMemory;
    p.entries = entries;
    p.capacity = grown;
  }
  KtNat32 passes = 0;
  if (const KtStatus s = shadow_passes(h, &passes)) return s;
  // A light sampled with 0 samples takes no pass; leaving it out also keeps the division below
  // from meeting 0.
  if (passes == 0) return 0;
  // The reference is made before either list changes, so a failure leaves entries and shaders in
  // step with each other.
  KtShaderReference ref = KiShaderReferenceCreate(sh(h));
  if (!ref) return kSnNoMemory;
  p.shaders = KiShaderReferenceAppend(p.shaders, ref);
  p.entries[p.count++] = ShadowEntry{light, h, passes, 1.0 / passes};
  return 0;
}

// Call after the last light is gathered and before the maps are made: the share of each light is
// worked out from the count at this moment.
void sn_light_shadow_progress_start(void) {
  const std::lock_guard<std::mutex> hold(g_shadow_passes);
  ShadowProgress &p = g_shadows;
  p.cursor = 0;
  p.inverse_count = p.count ? 1.0 / p.count : 0.0;
  p.making = true;
}

// Passes reported after this get false from sn_light_shadow_pass and move nothing.
void sn_light_shadow_progress_stop(void) {
  const std::lock_guard<std::mutex> hold(g_shadow_passes);
  g_shadows.making = false;
}

// Hands out the light and the share of the whole that one finished pass stands for. With a
// six-pass light and a one-pass light the shares are 0.5 * 1/6, about 0.083, six times, then 0.5,
// which add up to 1.
bool sn_light_shadow_pass(_KtEntity **light, KtDouble *weight) {
  const std::lock_guard<std::mutex> hold(g_shadow_passes);
  ShadowProgress &p = g_shadows;
  // With the count at 0 a surplus pass is turned away, so the cursor does not run beyond the
  // entries.
  if (!p.making || !p.count) return false;
  ShadowEntry &e = p.entries[p.cursor];
  *light = e.light;
  *weight = p.inverse_count * e.pass_weight;
  // The last pass of a light moves on to the next entry; cursor and count change together, so
  // their sum stays the number gathered.
  if (--e.passes == 0) {
    ++p.cursor;
    --p.count;
  }
  return true;
}

// Also frees the entry array, which make_shadows keeps from one read to the next for reuse.
void sn_light_shadow_progress_release(void) {
  KiShaderReferenceDestroy(g_shadows.shaders, 0);
  KiDeallocate(g_shadows.entries);
  g_shadows = ShadowProgress{};
}

namespace {

// A light's shadow when the build makes shadows (step g of each light): kept while
// its map is valid for the same geometry, else made again by the list read.
KtStatus handle_shadow(KtLightData *l, _KtEntity *entity, KtNat32 fl, KtInt32 rl, KtNat32 stamp) {
  void *h = l->compiled;
  _data acceleration = ki::data_none();
  const bool accelerated = has_arg(h, "shadow acceleration") &&
                           KiShaderGetArg(sh(h), "shadow acceleration", &acceleration) == 0 &&
                           acceleration.value.bits == 2;
  // Decides whether this light needs a map. With ray tracing on and no acceleration value of 2,
  // flags 0x105 (hard shadows) need none, while 0x101 with a resolution of 512 does. The OpenGL
  // flag 0x200, or ray tracing being off, calls for a map in either case.
  const bool handled = (!(fl & 0x4) && rl != 0) || (fl & 0x200) || !ks_sn_light_ray_trace() || accelerated;
  if (!handled) return 0;
  // A resolution still unknown (-1) or 0 becomes 256, so the map has a usable size.
  if (rl <= 0) {
    _data v = ki::data_int32(256);
    KiShaderSetArg(sh(h), "shadow resolution", &v);
  }
  const KtSnOpenGLCalls &gl = sn_sview_roads()->gl;
  if (fl & 0x200) {
    // The OpenGL renderer makes the map from the rendered view's geometry.
    KtSnShadowMapCreate create = sn_sview_roads()->shadow_map;
    // Without the creation installed the light stays without a map and the build goes on.
    if (!create) return 0;
    const KtSessionViewData *view = sn_session_view_updating();
    // During a session view update the map has to show that view's geometry; otherwise the current
    // primitive list is used.
    _pref *list = view ? view->prim_list.combined : KiPrimitiveListGet();
    // A changed stamp means the geometry changed: the old map is dropped and the renderer told.
    // With the same stamp the map is kept if the renderer calls it valid, and otherwise
    // invalidated and made again.
    if (stamp != l->shadow_stamp) {
      KiLightDestroyShadow(h);
      if (gl.shader_invalidate) gl.shader_invalidate(sh(h), 4);
      l->shadow_stamp = stamp;
    } else if (gl.shadow_map_valid && gl.shadow_map_valid(sh(h))) {
      return 0;
    } else if (gl.shader_invalidate) {
      gl.shader_invalidate(sh(h), 4);
    }
    return create(sh(h), list);
  }
  if (stamp == l->shadow_stamp) {
    // With unchanged geometry the map is kept if it is still valid. If no light or no valid map is
    // found, `valid` stays 0 and the light is gathered again.
    KiShaderReset(sh(h));
    KtInt32 valid = 0;
    if (KtGenericLight *light = KiLightAliasGetLight(sh(h)))
      KiLightShadowMapGetValid(static_cast<KtShadowMap *>(light->shadow_map), &valid);
    if (valid) return 0;
  } else {
    if (gl.shader_invalidate) gl.shader_invalidate(sh(h), 4);
    KiLightDestroyShadow(h);
    l->shadow_stamp = stamp;
  }
  // The map is not made here: the light joins the progress list, and make_shadows does the work
  // once the whole studio tree is built.
  return sn_light_studio_add_shadow(entity, h);
}

// Step 3 of the list read: the maps of the gathered lights, made with the shadow list
// of the geometry; a failure goes to the application, which may keep it.
KtStatus make_shadows(_KtEntity *studio) {
  ShadowProgress &p = g_shadows;
  if (!p.shaders) return 0;
  void *saved = nullptr;
  // The shadow maps are made in a geometry context of their own, so the present one is saved here
  // and put back at the end.
  KtStatus st = KiGeometryStateGetContext(nullptr, &saved);
  if (st == 0) st = KiGeometryStateSetContext(nullptr, KI_GEOMETRY_CONTEXT_SHADOW);
  if (st == 0) {
    // With no render primitives there is nothing to cast a shadow, so maps left from before are
    // removed and this counts as success.
    if (KiRenderPrimitiveListGet()) {
      if (ks_sn_progress_begin(nullptr, kShadowStream, 0, kShadowMessage) == 0) {
        // Weighted progress counts the maps as the whole execution.
        KtSnModule *m = ks_sn_module();
        if (m && (m->notify.progress_mode & 0x1u))
          ks_sn_progress_set_weight(nullptr, kShadowStream, ks_sn_phase_weight_get(0xFFFFFFFFu), 0);
        sn_light_shadow_progress_start();
        st = KiLightListCreateShadows(p.shaders);
        sn_light_shadow_progress_stop();
        ks_sn_progress_end(nullptr, kShadowStream);
      }
      // A map that found no memory stands without a question: the application may go on
      // without shadows that cannot be made, not without those memory cut short.
      if ((st & 0x2u) && !(st & 0x40u) && (st & KI_COND_NO_MEMORY) != KI_COND_NO_MEMORY) {
        const KtInt32 answer = sn::notify(nullptr, KI_NOTIFY_YES_NO, kNotifyShadowsFailed, nullptr,
                                          ks_sn_entity_get_name_for_output(studio), studio, st);
        // Every answer but this one clears the failure, and the render goes on without the missing
        // shadows.
        if (answer != kAnswerKeepFailure) st = 0;
      }
    } else {
      KiLightListDestroyShadows(p.shaders);
      st = 0;
    }
    KiRenderPrimitiveListRelease();
    KiGeometryStateSetContext(nullptr, saved);
  }
  // Runs even when the context could not be set, so the next read starts with an empty list. The
  // entry array and its capacity stay for reuse.
  KiShaderReferenceDestroy(p.shaders, 0);
  p.shaders = nullptr;
  p.count = 0;
  return st;
}

}  // namespace

/* ---- the build ------------------------------------------------------------------------------- */

KtStatus sn_light_studio_get_light_lists(KtLightStudioData *s, KtNat32 f, KtInt32 r, KtFloat *total, KtNat32 k,
                                         KtInt32 u, KtNat32 v, KtShaderReference *a, KtShaderReference *b) {
  *a = nullptr;
  *b = nullptr;
  // Works on this call's copies of the settings: what this studio decides reaches its own lights
  // and its nested studios, but not its siblings.
  sn_light_studio_combine_attribs(s, &f, &r, &u);
  // Nested studios first.
  KtStatus cs = 0;
  double children_sum = 0;
  KtEntityRef *nested = nullptr;
  sn_light_studio_get_children(s, ks_sn_light_studio_mask(), kEnabledChildren, &nested);
  for (KtEntityRef *p = nested; p; p = p->next) {
    KtLightStudioData *c = sn_light_studio_get(p->entity);
    if (!c) continue;
    // A fresh copy for each nested studio, since the call replaces a negative total with that
    // studio's sum and the next one must ask anew.
    KtFloat t = *total;
    KtShaderReference ca = nullptr, cb = nullptr;
    cs |= sn_light_studio_get_light_lists(c, f, r, &t, k, u, v, &ca, &cb);
    // A nested studio without scalable lights adds nothing to the sum.
    if (ca) children_sum += t;
    append(a, ca);
    append(b, cb);
  }
  ks_sn_entity_ref_destroy(nested);

  // OpenGL shadows without 0x400 are not for the studio's own lights: 0x30A becomes 0x8, which
  // switches their shadows off. The nested studios above were already given the full flags.
  const KtNat32 own_flags = (f & 0x200) && !(f & 0x400) ? f & ~0x303u : f;
  // The studio owns this transform and renews it at each build, freeing the last one first.
  if (s->orientation_transform) KiTransformDestroy(s->orientation_transform);
  s->orientation_transform = ks_sn_orient_get_transform(&s->orientation, nullptr, nullptr);
  // With a fix transform the orientation does not move the lights: `studio` is null and a light
  // keeps just its own placement.
  KtTransform studio = s->fix_transform ? nullptr : s->orientation_transform;
  // The per-light references are gathered anew below, so those of the last build go first.
  if (s->group_references) KiLightGroupReferenceDestroy(s->group_references, 0);
  s->group_references = nullptr;

  KtEntityRef *selected = nullptr;
  const KtInt32 count = sn_light_studio_get_lights(s, u, v, &selected);
  KtFloat own_total = *total;
  KtStatus own = 0;
  KtShaderReference oa = nullptr, ob = nullptr;
  // Without own lights the total becomes 0, not the -1 that asks for a sum, and the studio's group
  // goes.
  if (count <= 0) {
    if (s->group) KiLightGroupDestroy(s->group);
    s->group = nullptr;
    if (own_total < 0) own_total = 0;
  } else {
    double q = 0;
    for (KtEntityRef *p = selected; p; p = p->next) {
      KtLightData *l = sn_get_light_data(p->entity);
      if (!l) continue;
      // The light's own transform, kept on its primitive, comes after the studio's.
      KtTransform own_placement = l->light_prim ? KiPrimitiveGetTransform(static_cast<KtPrim *>(l->light_prim)) : nullptr;
      // A fixed light, or one in a studio that does not move its lights, gets its own placement
      // alone; for the rest the two are joined in a copy, so the studio's cached transform is not
      // altered.
      KtTransform x = (!studio || (l->flags & KI_LIGHT_FIXED)) ? own_placement : studio;
      KtTransform both = nullptr;
      if (x == studio && own_placement && (both = KiTransformCopy(studio))) {
        KiTransformConcatenate(both, own_placement);
        x = both;
      }
      // Flags, resolution and intensity are copied for each light, as the update writes that
      // light's answers into them and the next must start from the studio's settings.
      KtNat32 fl = own_flags;
      KtInt32 rl = r;
      KtFloat il = own_total;
      KtFloat zero = 0;
      // A fixed-intensity light passes 0, which the update leaves alone. `il` then keeps the -1 it
      // started with, and the light lands in the second list, out of reach of the scaling.
      KtFloat *intensity = (l->flags & KI_LIGHT_FIXED_INTENSITY) ? &zero : &il;
      own = sn_light_update_use_light(&l->compiled, l->descriptor, &fl, &rl, intensity, x);
      if (both) KiTransformDestroy(both);
      // The loop ends but the function does not: lists gathered so far are still joined and handed
      // over along with the failing status.
      if (KI_FAILED(own)) break;
      if (fl & kPerLightGroups) {
        // The group is made once and kept on the light for later builds.
        if (!l->group) {
          l->group = KiLightGroupCreate();
          KtShaderReference one = l->group ? KiShaderReferenceCreate(sh(l->compiled)) : nullptr;
          own = one ? KiLightGroupAddLights(l->group, one) : kSnNoMemory;
          if (one) KiShaderReferenceDestroy(one, 0);
          if (KI_FAILED(own)) {
            // A group without its light would be kept by every later build.
            if (l->group) KiLightGroupDestroy(l->group);
            l->group = nullptr;
            break;
          }
        }
        KtLightGroupReference ref = KiLightGroupReferenceCreate(l->group);
        if (!ref) {
          own = kSnNoMemory;
          break;
        }
        s->group_references = s->group_references ? KiLightGroupReferenceAppend(s->group_references, ref) : ref;
      }
      // Puts the group back to intensity 1 and white, undoing what
      // sn_light_studio_read_light_groups may have moved into it after an earlier build.
      if (l->group) set_group_args(l->group, 1.0f, true);
      // The OpenGL renderer learns that the moved light's shader changed.
      if (studio && sn_sview_roads()->gl.shader_invalidate) sn_sview_roads()->gl.shader_invalidate(sh(l->compiled), 3);
      if (fl & 0x100) {
        own = handle_shadow(l, p->entity, fl, rl, k);
        // Any non-zero status ends the loop here, not just a failing one.
        if (own) break;
      }
      KtShaderReference ref = KiShaderReferenceCreate(sh(l->compiled));
      if (!ref) {
        own = kSnNoMemory;
        break;
      }
      // A light that reported its intensity can be scaled and goes into the first list; the rest
      // go into the second. Intensities of 4 and 2 make q 6.
      if (il >= 0) {
        append(&oa, ref);
        q += il;
      } else {
        append(&ob, ref);
      }
    }
    if (own_total < 0) own_total = KtFloat(q);
  }
  ks_sn_entity_ref_destroy(selected);

  KtStatus z = own | cs;
  double sum = children_sum;
  if (oa) sum += own_total;
  double scale = 1;
  // With no scalable light, nested or own, the scale stays 1.
  if (oa || *a) {
    const double g = s->intensity_scale;
    // Written as !(g > 0) so that a NaN is caught too; such a scale, and one below the tolerance,
    // leaves the lights as they are.
    if (!(g > 0) || g < kTiny) {
      scale = 1;
    } else if (s->flags & KI_LIGHT_STUDIO_CLAMP_INTENSITY) {
      // Clamping brings the sum to the studio's intensity: a sum of 8 with g = 2 gives a scale of
      // 0.25 and a new sum of 2. A sum near 0 is left alone, as it cannot be divided by. Without
      // clamping the same g doubles the lights and the sum becomes 16.
      if (std::fabs(sum) >= kTiny) {
        scale = g / sum;
        sum = g;
      }
    } else {
      scale = g;
      sum *= g;
    }
  }
  // The studio's group takes its own scalable lights and not those of nested studios, which have
  // groups of their own.
  if (oa && (f & kPerLightGroups)) {
    KtLightGroup *group = s->group;
    KtStatus gs = 0;
    if (group && !holds(group, oa)) {
      gs = KiLightGroupAddLights(group, nullptr);
      if (!KI_FAILED(gs)) gs = KiLightGroupAddLights(group, oa);
    } else if (!group) {
      group = KiLightGroupCreate();
      gs = group ? KiLightGroupAddLights(group, oa) : kSnNoMemory;
    }
    if (KI_FAILED(gs)) {
      if (group) KiLightGroupDestroy(group);
      group = nullptr;
    }
    s->group = group;
    // The group remembers the scale put on the lights below, so that group_lists can later divide
    // it out of them again.
    if (group) set_group_args(group, KtFloat(scale), false);
  }
  append(a, oa);
  KtStatus scaling = 0;
  // Runs over nested lights as well as own ones, so scales multiply on the way up: a light scaled
  // by 0.5 in a nested studio and by 2 here ends at its own intensity.
  if (std::fabs(scale - 1) >= kTiny) each(*a, [&](void *m) { scaling |= sn_light_scale_intensity(m, KtFloat(scale)); });
  if (!oa && s->group) {
    KiLightGroupDestroy(s->group);
    s->group = nullptr;
  }
  append(b, ob);
  // The sum after scaling goes back just to a caller that asked with a negative total.
  if (*total < 0) *total = KtFloat(sum);
  return z | scaling;
}

/* ---- the three reads ---------------------------------------------------------------------------- */

KtStatus sn_light_studio_read_light_list(_KtEntity *entity, KtLightStudioData *s, _data *value) {
  const KtSnLightView *view = ks_sn_light_view_current();
  // Without a view: no flags, so shadows are switched off and no maps or groups are made, and the
  // usage asks for all four bits.
  const KtNat32 f = view ? view->list_flags : 0, v = view ? view->usage : 15, k = view ? view->geometry_stamp : 0;
  // -1 here, and for resolution and use in the call below, means undecided, so the studios and
  // then the lights settle them.
  KtFloat total = -1.0f;
  KtShaderReference a = nullptr, b = nullptr;
  KtStatus st = sn_light_studio_get_light_lists(s, f, -1, &total, k, -1, v, &a, &b);
  append(&a, b);
  // Done once after the whole tree is built, since nested studios gather into the same progress
  // list.
  st |= make_shadows(entity);
  // A status other than 0, even a mild one, leaves the marks unset, and
  // sn_light_studio_read_light_groups depends on kSnBuiltGroups.
  if (st == 0) s->build_state |= (f & kPerLightGroups) ? kSnBuiltList | kSnBuiltGroups : kSnBuiltList;
  *value = ki::data_ptr(a);
  return st;
}

// The light primitives of the chosen lights, nested studios first.
KtStatus sn_light_studio_get_light_geometry(KtLightStudioData *s, KtInt32 u, KtNat32 v, _pref **list) {
  sn_light_studio_combine_attribs(s, nullptr, nullptr, &u);
  KtStatus st = 0;
  KtEntityRef *nested = nullptr;
  sn_light_studio_get_children(s, ks_sn_light_studio_mask(), kEnabledChildren, &nested);
  for (KtEntityRef *p = nested; p; p = p->next)
    if (KtLightStudioData *c = sn_light_studio_get(p->entity)) st |= sn_light_studio_get_light_geometry(c, u, v, list);
  ks_sn_entity_ref_destroy(nested);
  // ON beats both the studio's OFF flag and the lights' own KI_LIGHT_GEOM_OFF. OFF holds for this
  // studio's own lights alone, as the nested ones have been added by now.
  const bool on = s->flags & KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON;
  if ((s->flags & KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF) && !on) return st;
  KtEntityRef *selected = nullptr;
  sn_light_studio_get_lights(s, u, v, &selected);
  for (KtEntityRef *p = selected; p; p = p->next) {
    const KtLightData *l = sn_get_light_data(p->entity);
    if (!l || (!on && (l->flags & KI_LIGHT_GEOM_OFF))) continue;
    _data prim = ki::data_none();
    const KtStatus got = ks_sn_entity_get_variable(p->entity, 0x708003, &prim);
    st |= got;
    // A light that gives no primitive is passed over and its status joined in; the rest are still
    // listed.
    if (got != 0 || !prim.value.ptr) continue;
    if (_pref *r = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(prim.value.ptr)))
      *list = *list ? KiPrimitiveReferenceAppend(*list, r) : r;
  }
  ks_sn_entity_ref_destroy(selected);
  return st;
}

KtStatus sn_light_studio_read_light_geometry(KtLightStudioData *s, _data *value) {
  const KtSnLightView *view = ks_sn_light_view_current();
  // Without a view there is no usage to choose by, and *value is left as it was.
  if (!view) return 2;
  _pref *list = nullptr;
  sn_light_studio_get_light_geometry(s, -1, view->usage, &list);
  *value = ki::data_ptr(list);
  return 0;
}

namespace {

// Adds up the per-light groups of the tree and the studios that have some; the caller chooses the
// form of the groups by these two numbers.
void count_groups(KtLightStudioData *s, KtNat32 *lights, KtNat32 *studios) {
  KtEntityRef *nested = nullptr;
  sn_light_studio_get_children(s, ks_sn_light_studio_mask(), kEnabledChildren, &nested);
  for (KtEntityRef *p = nested; p; p = p->next)
    if (KtLightStudioData *c = sn_light_studio_get(p->entity)) count_groups(c, lights, studios);
  ks_sn_entity_ref_destroy(nested);
  if (s->group_references) {
    KtNat32 n = 0;
    for (KtLightGroupReference r = s->group_references->next;; r = r->next) {
      ++n;
      if (r == s->group_references) break;
    }
    *lights += n;
    *studios += 1;
  }
}

// Each per-light group holds its light from the build on: a group whose lights
// cannot be had is a shortage, which must not leave that light out of the scale.
KtStatus scale_first_lights(KtLightGroupReference refs, KtFloat x) {
  if (!refs) return 0;
  for (KtLightGroupReference r = refs->next;; r = r->next) {
    KtShaderReference lights = KiLightGroupGetLights(static_cast<KtLightGroup *>(r->datum));
    if (!lights) return kSnNoMemory;
    // The circular list's next node is the first light, which for a per-light group is its one
    // light.
    sn_light_scale_intensity(lights->next->datum, x);
    KiShaderReferenceDestroy(lights, 0);
    if (r == refs) break;
  }
  return 0;
}

// Adds the groups of a studio tree to *list, nested studios first: kind 2 lists a group per light,
// kind 1 one per studio, and kind 0 merges the lights into the first group, which the caller must
// have put in *list beforehand.
KtStatus group_lists(KtLightStudioData *s, int kind, KtLightGroupReference *list) {
  KtEntityRef *nested = nullptr;
  sn_light_studio_get_children(s, ks_sn_light_studio_mask(), kEnabledChildren, &nested);
  KtStatus st = 0;
  for (KtEntityRef *p = nested; p && !KI_FAILED(st); p = p->next)
    if (KtLightStudioData *c = sn_light_studio_get(p->entity)) st |= group_lists(c, kind, list);
  ks_sn_entity_ref_destroy(nested);
  if (KI_FAILED(st)) return st;
  auto add = [&](KtLightGroupReference r) { *list = *list ? KiLightGroupReferenceAppend(*list, r) : r; };
  switch (kind) {
    case 1: {
      if (!s->group) return st;
      // The lights give their scale over to the studio's group only when that group
      // is handed out.
      KtLightGroupReference r = KiLightGroupReferenceCreate(s->group);
      if (!r) return kSnNoMemory;
      add(r);
      _data v = ki::data_none();
      if (KiLightGroupGetArg(s->group, 0, &v) == 0 && v.value.flt != 0) {
        // The build scaled the lights and noted the scale in the group. With a scale of 2 a light
        // of 4 stands at 8; x = 0.5 brings it back to 4 and the group supplies the 2, so the scale
        // is not counted twice.
        const KtFloat x = 1.0f / v.value.flt;
        if (std::fabs(x - 1) >= kTiny) st |= scale_first_lights(s->group_references, x);
      }
      return st;
    }
    case 2: {
      if (!s->group_references) return st;
      // A copy, because the studio keeps its own references and frees them at its next build.
      KtLightGroupReference copy = KiLightGroupReferenceCopy(s->group_references, 0);
      if (!copy) return kSnNoMemory;
      add(copy);
      return st;
    }
    case 0: {
      auto *first = static_cast<KtLightGroup *>((*list)->next->datum);
      // The studio whose group is the first one would otherwise add its lights to itself.
      if (!s->group || s->group == first) return st;
      KtShaderReference lights = KiLightGroupGetLights(s->group);
      if (!lights) return kSnNoMemory;
      const KtStatus a = KiLightGroupAddLights(first, lights);
      KiShaderReferenceDestroy(lights, 0);
      return KI_FAILED(a) ? a : st;
    }
    default:
      return kSnBad;
  }
}

}  // namespace

KtStatus sn_light_studio_read_light_groups(KtLightStudioData *s, _data *value) {
  *value = ki::data_ptr(nullptr);
  const KtSnLightView *view = ks_sn_light_view_current();
  if (!view || !view->light_groups) return 0;
  // The list build has to come first: it makes the groups and puts the scales on the lights that
  // are moved into groups here.
  if (!(s->build_state & kSnBuiltGroups)) return kSnBad;
  KtNat32 lights = 0, studios = 0;
  count_groups(s, &lights, &studios);
  if (lights == 0) return 0;
  // Picks the finest split with at most six groups: 5 lights get a group each, 20 lights in 3
  // studios a group per studio, and 20 lights in 8 studios one group for everything.
  const int kind = lights <= 6 ? 2 : studios <= 6 ? 1 : 0;
  KtLightGroupReference list = nullptr;
  if (kind == 0) {
    // Remembers whether the group is new, so that a shortage below removes just a group made here
    // and not one from the build.
    bool made = false;
    if (!s->group) {
      s->group = KiLightGroupCreate();
      if (!s->group) return kSnNoMemory;
      made = true;
      // A studio whose lights are all nested got no group from the build, so the new one is given
      // the scale those lights carry.
      if (std::fabs(s->intensity_scale) >= kTiny) set_group_args(s->group, s->intensity_scale, false);
    }
    list = KiLightGroupReferenceCreate(s->group);
    if (!list) {
      if (made) {
        KiLightGroupDestroy(s->group);
        s->group = nullptr;
      }
      return kSnNoMemory;
    }
  }
  const KtStatus st = group_lists(s, kind, &list);
  if (KI_FAILED(st)) {
    if (list) KiLightGroupReferenceDestroy(list, 0);
    return st;
  }
  // Moves intensity and colour from each light into its group: a light of 3 becomes 1 with a group
  // value of 3, the product being the same. The renderer can then dim or tint through the group
  // while the shader stays as it is.
  if (kind == 2 && list) {
    for (KtLightGroupReference r = list->next;; r = r->next) {
      auto *g = static_cast<KtLightGroup *>(r->datum);
      const std::vector<void *> held = group_lights(g);
      void *light = held.empty() ? nullptr : held.front();
      KtFloat x = 0;
      if (light && sn_light_arg_float(light, "intensity", &x)) {
        _data gv = ki::data_float(x), one = ki::data_float(1.0f);
        KiLightGroupSetArg(g, 0, &gv);
        KiShaderSetArg(sh(light), "intensity", &one);
      }
      _data colour = ki::data_none();
      if (light && has_arg(light, "colour") && KiShaderGetArg(sh(light), "colour", &colour) == 0) {
        KiLightGroupSetArg(g, 1, &colour);
        _data white = ki::data_none();
        white.type = KI_TYPE_COLOUR;
        white.value.colour = {1, 1, 1};
        KiShaderSetArg(sh(light), "colour", &white);
      }
      if (r == list) break;
    }
  } else if (kind == 0) {
    _data gv = ki::data_none();
    const KtStatus g = KiLightGroupGetArg(s->group, 0, &gv);
    if (KI_FAILED(g)) {
      KiLightGroupReferenceDestroy(list, 0);
      return g;
    }
    // Takes the studio's scale out of the merged lights, as the group now supplies it: a scale of
    // 4 gives x = 0.25. A group value of 0 has no inverse and is passed over.
    if (gv.value.flt != 0) {
      const KtFloat x = 1.0f / gv.value.flt;
      if (std::fabs(x - 1) >= kTiny) {
        KtShaderReference lights = KiLightGroupGetLights(s->group);
        if (!lights) {
          KiLightGroupReferenceDestroy(list, 0);
          return kSnNoMemory;
        }
        each(lights, [&](void *m) { sn_light_scale_intensity(m, x); });
        KiShaderReferenceDestroy(lights, 0);
      }
    }
  }
  // Marks that the lights' shaders may no longer carry their full values, part of which now sits
  // in the groups.
  s->build_state |= kSnGroupsHandedOut;
  *value = ki::data_ptr(list);
  return 0;
}
