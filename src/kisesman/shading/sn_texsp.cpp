// The texture-space entity: one texture-space shader held through a descriptor, an
// optional image, and an optional layout (rotation, scales, offsets, reflections and
// decal mode). A layout never changes the user's shader: the working shader the
// renderers use becomes, in place, a "concatenate" whose "3D to 2D" is a copy of the
// user's shader and whose "2D to 2D" is an "st layout" carrying the layout values;
// when every value is back at its default the wrapper goes again. The "st layout" of
// the record that last took a layout value stays cached, so that taking a value away
// and giving it back keeps the values set before (origins and the rest).

#include <cmath>

#include "kiksaio.h"
#include "ki_image.h"
#include "kishaddb.h"
#include "kiobject.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "sn_entry.h"
#include "sn_persist.h"

namespace {

constexpr KtNat32 kType = 13, kListId = 0x170029u, kTag = 0x170013u;
constexpr KtNat32 kTextureSpaceClass = 0x50005u;
constexpr KtNat32 kQuiet = 0x40000001u;
constexpr KtNat32 kStLayoutIndex = 1209;
constexpr KtNat32 kIndexRotation = 1210, kIndexSScale = 1211, kIndexTScale = 1212, kIndexSOffset = 1213,
                  kIndexTOffset = 1214, kIndexSReflect = 1215, kIndexTReflect = 1216, kIndexOffsetCentre = 1217,
                  kIndexDecalMode = 1224;
constexpr KtNat32 kArgOptions = 7;      // enums as numbers, bit fields as masks, UTF-8 texts
constexpr KtNat32 kArgKeyValue = 0x170002u;
// Record flags: the layout's booleans in the low bits, the values away from their
// defaults in the high byte.
constexpr KtNat32 kSReflect = 0x1, kTReflect = 0x2, kOffsetCentre = 0x4;
constexpr KtNat32 kSOffset = 0x01000000u, kTOffset = 0x02000000u, kSScale = 0x04000000u, kTScale = 0x08000000u,
                  kRotation = 0x10000000u, kDecalMode = 0x80000000u;
constexpr KtNat32 kLayoutBits = 0xFF000007u, kVariableBits = 0x00FFFFFFu, kHighByte = 0xFF000000u;
constexpr KtNat32 kUnitsConversionOff = 0x800u;  // session-manager flag
constexpr KtNat32 kTagImage = 0x12u, kTagDesc = 0x170065u, kTagShader = 0x40u;
constexpr KtStatus kSecondDescriptor = 0x20000000u;
enum : KtNat32 { kAttrFlags = 1 };

struct TexSpace {
  KtSnShaderDesc *desc;
  _KtShader *working;  // what renderers use; null until the first update
  KtNat32 flags;
  void *image;    // owned
  void *unknown;  // the element's children no reader took, written back with it
};

// The layout cache: the record that last took a layout value and its "st layout";
// in use while that shader is the holder's "2D to 2D", the cache's alone otherwise.
struct Unit {
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  _KtShader *default_space = nullptr;
  TexSpace *holder = nullptr;
  _KtShader *cached = nullptr;
  bool in_use = false;
  bool up = false;
};
Unit g_unit;

_KtShader *sh(void *s) { return static_cast<_KtShader *>(s); }
bool active(const TexSpace *r) { return (r->flags & kLayoutBits) != 0; }
bool near(KtFloat a, KtFloat b) { return std::fabs(a - b) < 1e-5f; }

_KtShader *shader_arg(_KtShader *s, const char *name) {
  _data v = ki::data_none();
  return s && !KI_FAILED(KiShaderGetArg(s, name, &v)) ? sh(v.value.ptr) : nullptr;
}
KtStatus set_shader_arg(_KtShader *s, const char *name, _KtShader *value) {
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = value;
  return KiShaderSetArg(s, name, &v);
}
_KtShader *layout_of(const TexSpace *r) { return active(r) ? shader_arg(r->working, "2D to 2D") : nullptr; }
_KtShader *plain_of(const TexSpace *r) { return active(r) ? shader_arg(r->working, "3D to 2D") : nullptr; }
// The layout values of a record live here: the cached shader for the holder.
_KtShader *values_of(const TexSpace *r) { return r == g_unit.holder && g_unit.cached ? g_unit.cached : layout_of(r); }

_KtShader *new_layout() { return KiShaderCreate(kTextureSpaceClass, "st layout"); }

// The record, whose layout shader is given, becomes the holder: a cached shader that
// only the cache held goes first.
void make_holder(TexSpace *r, _KtShader *layout, bool in_use) {
  if (g_unit.holder != r) {
    if (!g_unit.in_use && g_unit.holder && g_unit.cached) KiShaderDestroy(g_unit.cached);
    g_unit.holder = r;
    g_unit.cached = layout;
  } else if (!g_unit.cached) {
    g_unit.cached = layout;
  }
  g_unit.in_use = in_use;
}

// Clears the cache of a record going away (and frees the cached shader when nothing
// else holds it), so that a later record at the same address is not taken for it.
void forget_holder(TexSpace *r) {
  if (g_unit.holder != r) return;
  if (!g_unit.in_use && g_unit.cached) KiShaderDestroy(g_unit.cached);
  g_unit.holder = nullptr;
  g_unit.cached = nullptr;
  g_unit.in_use = false;
}

// Turns the working shader in place into a "concatenate" of a copy of itself and the
// layout shader (a new "st layout" when none is given). Nothing changes on failure.
KtStatus wrap(TexSpace *r, _KtShader *layout) {
  const bool made = !layout;
  if (made && !(layout = new_layout())) return kSnNoMemory;
  KtStatus s = 0;
  if (r->working) {
    _KtShader *copy = KiShaderCopy(r->working);
    s = copy ? KiShaderReplace(r->working, "concatenate") : kSnNoMemory;
    if (KI_FAILED(s)) {
      if (copy) KiShaderDestroy(copy);
      if (made) KiShaderDestroy(layout);
      return s;
    }
    s |= set_shader_arg(r->working, "3D to 2D", copy);
  } else if (!(r->working = KiShaderCreate(kTextureSpaceClass, "concatenate"))) {
    if (made) KiShaderDestroy(layout);
    return kSnNoMemory;
  }
  return s | set_shader_arg(r->working, "2D to 2D", layout);
}

// The working shader back to the user's shader alone: the plain copy is assigned to
// it in place and dropped.
KtStatus unwrap(TexSpace *r, _KtShader *plain) {
  KtStatus s = 0;
  if (plain) {
    s = ks_sn_shader_assign(r->working, plain);
    KiShaderDestroy(plain);
  } else if (r->working) {
    KiShaderDestroy(r->working);  // never brought up to date: the next update makes it
    r->working = nullptr;
  }
  return s;
}

KtStatus set_layout_arg(_KtEntity *e, TexSpace *r, KtNat32 index, bool is_default, KtNat32 bit, const _data &v) {
  if (!active(r)) {
    if (ks_sn_shader_desc_get_index(r->desc) == kStLayoutIndex)  // the user's shader is itself a layout
      return ks_sn_shader_entity_set_attrib(e, r->desc, index, kArgKeyValue, kArgOptions, &v);
    if (is_default) return 0;
    const KtStatus s = wrap(r, g_unit.holder == r ? g_unit.cached : nullptr);
    if (KI_FAILED(s)) return s;
    r->flags |= bit;
    make_holder(r, layout_of(r), true);
  } else if (is_default) {
    _KtShader *layout = layout_of(r), *plain = plain_of(r);
    r->flags &= ~bit;
    if (active(r)) {
      make_holder(r, layout, true);
    } else {
      // The cache keeps the layout shader, with all its values, alive on its own.
      make_holder(r, layout, false);
      const KtStatus s = unwrap(r, plain);
      if (KI_FAILED(s)) return s;
    }
  } else {
    r->flags |= bit;
    make_holder(r, layout_of(r), true);
  }
  return ks_sn_shader_set_arg(g_unit.cached, index, kArgOptions, &v);
}

TexSpace *make_record(KtSnShaderDesc *d) {
  auto *r = static_cast<TexSpace *>(sn_zalloc(g_unit.list, sizeof(TexSpace)));
  if (r) r->desc = d;
  return r;
}

// Destroys what a record holds and frees it.
KtStatus free_record(TexSpace *r, KtNat32 flags) {
  KtStatus s = 0;
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  if (r->desc) s |= ks_sn_shader_desc_free(r->desc, flags);
  if (r->working && active(r)) {
    if (_KtShader *plain = plain_of(r)) s |= KiShaderDestroy(plain);
    if (r == g_unit.holder) {
      g_unit.in_use = false;  // the cached shader is this record's layout: it goes below
    } else if (_KtShader *layout = layout_of(r)) {
      s |= KiShaderDestroy(layout);
    }
  }
  forget_holder(r);
  if (r->working) s |= KiShaderDestroy(r->working);
  if (r->image) s |= KiImageDestroy(static_cast<KtImage *>(r->image));
  KiFreeListDeallocate(g_unit.list, r);
  return s;
}

/* ---- class slots ---------------------------------------------------------------------------------------- */

KtStatus texsp_destroy(_KtEntity *, void *data, KtNat32 flags) {
  return data ? free_record(static_cast<TexSpace *>(data), flags) : kSnBad;
}

KtStatus texsp_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  auto *from = static_cast<TexSpace *>(data);
  if (!from || !out) return kSnBad;
  KtSnShaderDesc *desc = nullptr;
  const KtStatus s = ks_sn_shader_desc_copy(from->desc, flags, &desc);
  if (KI_FAILED(s)) return s;
  TexSpace *r = make_record(desc);
  if (!r) {
    ks_sn_shader_desc_free(desc, kQuiet);
    return kSnNoMemory;
  }
  if (from->image) KiImageDup(static_cast<KtImage *>(from->image), reinterpret_cast<KtImage **>(&r->image));
  r->flags = from->flags;
  // The copy's plain (or working) shader comes with its first update.
  if (active(from)) {
    _KtShader *values = values_of(from);
    _KtShader *layout = values ? KiShaderCopy(values) : nullptr;
    if (!layout || KI_FAILED(wrap(r, layout))) {
      if (layout) KiShaderDestroy(layout);
      r->flags &= kVariableBits & ~0x7u;
    }
  }
  *out = r;
  return 0;
}

KtStatus texsp_merge(_KtEntity *, void *, _KtEntity *, void *, _KtMask, KtNat32) { return 2; }

// The class's own number of a variable (its class prefix and modifiers off), the
// shared short ids mapped; 0 for none of the class's.
constexpr KtNat32 kNotOurs = ~0u;
KtNat32 local_id(KtNat32 id) {
  const KtNat32 base = id & ~0xF0000u;
  if ((base >> 20) == kType) return base & 0xFFFFu;
  switch (base) {
    case 0x41: case 0x43: return 0x0000;  // the working shader
    case 0x47: return 0x0004;
    case 0x8040: return 0x8040;
    case 0x8045: return 0x8001;
    case 0x8046: return 0x8002;
    default: return kNotOurs;
  }
}

struct LayoutValue {
  KtNat32 local, index, bit;
  KtType type;
  KtFloat fallback;
};
constexpr LayoutValue kLayoutValues[] = {
    {0x800A, kIndexSOffset, kSOffset, KI_TYPE_FLOAT, 0},   {0x800B, kIndexTOffset, kTOffset, KI_TYPE_FLOAT, 0},
    {0x800C, kIndexSScale, kSScale, KI_TYPE_FLOAT, 1},     {0x800D, kIndexTScale, kTScale, KI_TYPE_FLOAT, 1},
    {0x800E, kIndexRotation, kRotation, KI_TYPE_FLOAT, 0}, {0x800F, kIndexDecalMode, kDecalMode, KI_TYPE_ENUM, 0},
};
constexpr KtNat32 kFlagsVariable = 0xC003;
constexpr struct {
  KtNat32 bit, index;
} kBooleans[] = {{kSReflect, kIndexSReflect}, {kTReflect, kIndexTReflect}, {kOffsetCentre, kIndexOffsetCentre}};

const LayoutValue *layout_value(KtNat32 local) {
  for (const LayoutValue &v : kLayoutValues)
    if (v.local == local) return &v;
  return nullptr;
}

bool user_is_layout(const TexSpace *r) { return ks_sn_shader_desc_get_index(r->desc) == kStLayoutIndex; }

// The flags variable: for a user's "st layout" the booleans are its own arguments.
KtNat32 flags_variable(_KtEntity *e, const TexSpace *r) {
  KtNat32 flags = r->flags & kVariableBits;
  if (!active(r) && user_is_layout(r))
    for (const auto &b : kBooleans) {
      _data v = ki::data_none();
      if (!KI_FAILED(ks_sn_shader_entity_get_attrib(e, r->desc, b.index, kArgKeyValue, kArgOptions, &v)) &&
          v.value.boolean)
        flags |= b.bit;
    }
  return flags;
}

KtStatus texsp_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<TexSpace *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = local_id(id);
  const LayoutValue *lv = layout_value(local);
  const bool known = local == 0x0000 || local == 0x0004 || local == 0x8040 ||
                     local == 0x8001 || local == 0x8002 || local == kFlagsVariable || lv;
  if (!known) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  if (lv) {
    KtStatus s = kSnBad;
    if (active(r))
      s = ks_sn_shader_query_arg(values_of(r), lv->index, kArgKeyValue, kArgOptions, value);
    else if (user_is_layout(r))
      s = ks_sn_shader_entity_get_attrib(e, r->desc, lv->index, kArgKeyValue, kArgOptions, value);
    if (KI_FAILED(s)) {
      *value = ki::data_none();
      value->type = lv->type;
      if (lv->type == KI_TYPE_FLOAT) value->value.flt = lv->fallback;
    }
    return 0;
  }
  switch (local) {
    case 0x0000:
      *value = ki::data_none();
      value->type = KI_TYPE_SHADER;
      value->value.ptr = r->working;
      return 0;
    case 0x0004: {
      KtNat32 code = ks_sn_shader_index_get_class(ks_sn_shader_desc_get_index(r->desc));
      if (!code && r->desc->shader) code = ks_sn_shader_get_class(r->desc->shader, nullptr, nullptr);
      *value = ki::data_bits(code);
      return 0;
    }
    case 0x8040: *value = ki::data_ptr(r->image); return 0;
    case 0x8001: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->desc)); return 0;
    case 0x8002: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->desc)); return 0;
    default: *value = ki::data_bits(flags_variable(e, r)); return 0;
  }
}

KtStatus texsp_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<TexSpace *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = local_id(id);
  const LayoutValue *lv = layout_value(local);
  if (!lv && local != 0x8040 && local != 0x8001 && local != 0x8002 && local != kFlagsVariable) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  if (lv) {
    if (value->type != lv->type) return ks_sn_bad_var_type(value->type, lv->type, id);
    _data v = *value;
    bool is_default = false;
    if (lv->type == KI_TYPE_ENUM) {
      is_default = v.value.enumeration == 0;
    } else if (lv->fallback == 1) {  // a scale: none stands for 1
      if (near(v.value.flt, 0)) v.value.flt = 1.0f;
      is_default = near(v.value.flt, 1);
    } else {
      is_default = near(v.value.flt, 0);
    }
    set_layout_arg(e, r, lv->index, is_default, lv->bit, v);
    return 0;
  }
  switch (local) {
    case 0x8040:
      if (value->type != KI_TYPE_POINTER) return ks_sn_bad_var_type(value->type, KI_TYPE_POINTER, id);
      if (r->image && r->image != value->value.ptr) KiImageDestroy(static_cast<KtImage *>(r->image));
      r->image = value->value.ptr;
      return 0;
    case 0x8001:
      if (value->type != KI_TYPE_NAT32) return ks_sn_bad_var_type(value->type, KI_TYPE_NAT32, id);
      return ks_sn_shader_desc_set_index(e, r->desc, value->value.nat32 & 0xFFFFu);
    case 0x8002:
      if (value->type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(value->type, KI_TYPE_BITFIELD, id);
      return ks_sn_shader_desc_set_state(e, r->desc, value->value.bits);
    default: {
      if (value->type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(value->type, KI_TYPE_BITFIELD, id);
      const KtNat32 wanted = value->value.bits;
      const KtNat32 current = flags_variable(e, r);
      for (const auto &b : kBooleans)
        if ((wanted ^ current) & b.bit) {
          const _data on = ki::data_bool((wanted & b.bit) ? 1 : 0);
          set_layout_arg(e, r, b.index, !(wanted & b.bit), b.bit, on);
        }
      // The booleans are as the layout settings left them: a user's own "st layout"
      // keeps them in its arguments (as layout bits they would claim a wrapper that
      // is not there), and a wrapper that could not be made claims none.
      r->flags = (r->flags & (kHighByte | 0x7u)) | (wanted & kVariableBits & ~0x7u);
      return 0;
    }
  }
}

// An old "st layout" (units scale mode 0) takes its offsets into the session's length
// units once; its mode then says so.
void convert_old_layout(TexSpace *r) {
  KtSnModule *m = ks_sn_module();
  _KtShader *s = sh(r->desc->shader);
  if ((m && (m->manager_flags & kUnitsConversionOff)) || !user_is_layout(r) || !s) return;
  _data mode = ki::data_none();
  if (KI_FAILED(KiShaderGetArg(s, "units scale mode", &mode)) || mode.value.enumeration != 0) return;
  const KtFloat scale = m && m->length_scale > 0 ? m->length_scale : 1.0f;
  bool converted = near(scale, 1);
  if (!converted) {
    converted = true;
    for (const char *name : {"s offset", "t offset"}) {
      _data v = ki::data_none();
      if (KI_FAILED(KiShaderGetArg(s, name, &v))) {
        converted = false;
        continue;
      }
      v.value.flt *= scale;
      if (KI_FAILED(KiShaderSetArg(s, name, &v))) converted = false;
    }
  }
  if (!converted) return;
  mode.type = KI_TYPE_ENUM;
  mode.value.enumeration = 2;
  KiShaderSetArg(s, "units scale mode", &mode);
}

KtStatus texsp_update(_KtEntity *, void *data, KtInt32, KtInt32 *status) {
  auto *r = static_cast<TexSpace *>(data);
  if (status) *status = 1;
  if (!r) return kSnBad;
  KtInt32 result = 0;
  KtStatus s = 0;
  if (active(r)) {
    void *plain = plain_of(r);
    s = ks_sn_shader_desc_update(r->desc, &plain, &result);
    if (KI_FAILED(s)) return s;
    s |= set_shader_arg(r->working, "3D to 2D", sh(plain));
  } else {
    convert_old_layout(r);
    void *working = r->working;
    r->working = nullptr;  // detached while the descriptor works on it
    s = ks_sn_shader_desc_update(r->desc, &working, &result);
    r->working = sh(working);
    if (KI_FAILED(s)) return s;
  }
  if (status) *status = 4;
  return s;
}

KtStatus texsp_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<TexSpace *>(data);
  return ks_sn_shader_entity_action(e, r ? r->desc : nullptr, id, args);
}

KtStatus texsp_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<TexSpace *>(data);
  if (!r) return kSnBad;
  KtStatus s = ks_sn_shader_desc_debug(r->desc, flags);
  if (active(r)) s |= ks_sn_shader_debug("Layout", values_of(r), flags);
  return s;
}

/* ---- archive element ------------------------------------------------------------------------------------- */

KtStatus texsp_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<TexSpace *>(object);
  if (!r) return kSnBad;
  _data flags = ki::data_bits(r->flags);
  KtStatus st = KsKSAAttributeAdd(a, kAttrFlags, &flags, 0);
  st |= KsKSAWriteStartElement(w, kTag, a);
  if (KI_FAILED(st)) return st;
  if (r->image) st |= KsKSAInterpreterWrite(kTagImage, w, 0, 0, r->image);
  st |= ks_sn_shader_desc_ksa_write(w, r->desc);
  if (active(r)) st |= KsKSAInterpreterWrite(kTagShader, w, 0, 0, values_of(r));
  return st;
}

// The first descriptor makes the record (later ones are left and warned about), the
// first image is kept, and a shader element is the layout of a record with one.
KtStatus texsp_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  TexSpace *r = nullptr;
  void *image = nullptr;
  KtStatus extra = 0;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  if (!ring) return 2;
  for (KtGenericReference n = ring->next; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->group == 0 && c->id != KI_KSA_END) {
      const KtNat32 tag = c->id & KI_KSA_ID_MASK;
      if (tag == kTagDesc) {
        auto *desc = static_cast<KtSnShaderDesc *>(c->data);
        c->data = nullptr;
        c->id = KI_KSA_END;
        if (!desc) {
          extra |= 2;
        } else if (r) {
          ks_sn_shader_desc_free(desc, kQuiet);
          extra |= kSecondDescriptor;
        } else if (!(r = make_record(desc))) {
          ks_sn_shader_desc_free(desc, kQuiet);
          if (image) KiImageDestroy(static_cast<KtImage *>(image));
          return kSnNoMemory;
        } else if (const _data *f = KsKSAReadStackGetAttribute(e, kAttrFlags, 1)) {
          r->flags = f->value.bits;
        }
      } else if (tag == kTagImage && !image && c->data) {
        image = c->data;
        c->data = nullptr;
        c->id = KI_KSA_END;
      } else if (tag == kTagShader && r && active(r) && !r->working && c->data) {
        if (KI_FAILED(wrap(r, sh(c->data)))) {
          r->flags &= kVariableBits & ~0x7u;
        } else {
          c->data = nullptr;
          c->id = KI_KSA_END;
        }
      }
    }
    if (n == ring) break;
  }
  if (!r) {
    if (image) KiImageDestroy(static_cast<KtImage *>(image));
    return 2;
  }
  // A layout whose shader did not come keeps none.
  if (active(r) && !r->working) r->flags &= kVariableBits & ~0x7u;
  r->image = image;
  const KtStatus st = KsKSAReadStackReturn(e, r);
  if (st) free_record(r, kQuiet);
  return st | extra;
}

/* ---- the object-stream form ------------------------------------------------------------------------------- */

constexpr KtNat32 kImageObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kFirstSaved = 2, kFirstDescriptor = 3, kFirstFlags = 6;

KtStatus texsp_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<TexSpace *>(data);
  const KtNat32 v = ks_sn_entity_write_item_version();
  if (!r || v < kFirstSaved) return kSnBad;
  KtStatus st = v < kFirstDescriptor ? ks_sn_shader_encode(r->desc ? r->desc->shader : nullptr, stream)
                                     : ks_sn_shader_desc_save(r->desc, stream);
  if (v >= kFirstFlags) st |= ks_sn_word_save(r->flags, stream);
  st |= KiDataObjectWrite(kImageObject, &r->image, static_cast<KtObjectStream *>(stream));
  if (active(r)) st |= ks_sn_shader_encode(values_of(r), stream);
  return st;
}

// The layout shader follows the flags; a layout without one keeps no layout values.
KtStatus restore_layout(TexSpace *r, void *stream) {
  void *layout = nullptr;
  const KtStatus st = ks_sn_shader_decode(&layout, stream);
  if (KI_FAILED(st)) return st;
  if (!layout || KI_FAILED(wrap(r, sh(layout)))) {
    if (layout) KiShaderDestroy(sh(layout));
    r->flags &= kVariableBits & ~0x7u;
  }
  return 0;
}

// Streams before the descriptor's version hold the shader alone.
KtStatus restore_desc(_KtEntity *e, void *stream, KtNat32 version, KtSnShaderDesc **desc) {
  return version >= kFirstDescriptor ? ks_sn_shader_desc_restore(e, stream, desc)
                                     : ks_sn_shader_desc_restore_shader(e, stream, desc);
}

KtStatus texsp_restore(_KtEntity *e, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  const KtNat32 version = ks_sn_entity_read_item_version(stream);
  KtSnShaderDesc *desc = nullptr;
  KtStatus st = restore_desc(e, stream, version, &desc);
  if (KI_FAILED(st)) return st;
  TexSpace *r = make_record(desc);
  if (!r) {
    ks_sn_shader_desc_free(desc, kQuiet);
    return kSnNoMemory;
  }
  if (version >= kFirstFlags) st = ks_sn_word_restore(&r->flags, stream);
  if (!KI_FAILED(st)) st = KiDataObjectRead(kImageObject, &r->image, static_cast<KtObjectStream *>(stream));
  if (!KI_FAILED(st) && active(r)) st = restore_layout(r, stream);
  if (KI_FAILED(st)) {
    free_record(r, kQuiet);
    return st;
  }
  *data = r;
  return 0;
}

void texsp_ksa_destroy(_KtKSAObject *record) {
  if (record && record->data) free_record(static_cast<TexSpace *>(record->data), kQuiet);
  if (record) record->data = nullptr;
}

KtStatus texsp_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<TexSpace *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

}  // namespace

_KtEntity *ks_sn_texture_space_create(const char *name, void *shader) {
  if (!g_unit.up || !shader) return nullptr;
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) {
    KiShaderDestroy(sh(shader));
    return nullptr;
  }
  TexSpace *r = make_record(d);
  if (!r) {
    ks_sn_shader_desc_free(d, kQuiet);
    return nullptr;
  }
  _KtEntity *e = ks_sn_entity_create(name, g_unit.cls, r);
  if (!e) free_record(r, kQuiet);
  return e;
}

void *ks_sn_texture_space_get_default(void) { return g_unit.default_space; }

void *ks_sn_texture_space_get_shader(_KtEntity *entity) {
  if (!entity || !entity->item || !entity->item->data || sn_type_of(entity) != kType) return nullptr;
  return static_cast<TexSpace *>(entity->item->data)->desc->shader;
}

bool ks_sn_texture_space_has_settings(_KtEntity *entity) {
  if (!ks_sn_texture_space_get_shader(entity)) return false;
  return (static_cast<TexSpace *>(entity->item->data)->flags & (kLayoutBits | kVariableBits)) != 0;
}

KtStatus ks_sn_texsp_initialise(void) {
  if (g_unit.up) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(texsp_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(texsp_copy)},
      {KI_ENTITY_CB_MERGE, ki::as_func(texsp_merge)},     {KI_ENTITY_CB_SET_VAR, ki::as_func(texsp_set_var)},
      {KI_ENTITY_CB_GET_VAR, ki::as_func(texsp_get_var)}, {KI_ENTITY_CB_UPDATE, ki::as_func(texsp_update)},
      {KI_ENTITY_CB_ACTION, ki::as_func(texsp_action)},   {KI_ENTITY_CB_DEBUG, ki::as_func(texsp_debug)},
      {KI_ENTITY_CB_SAVE, ki::as_func(texsp_save)},       {KI_ENTITY_CB_RESTORE, ki::as_func(texsp_restore)},
  };
  g_unit.cls = ks_sn_class_register("texture-space", kType, static_cast<KtInt32>(kTag), slots, kListId,
                                    sizeof(TexSpace), &g_unit.list);
  if (!g_unit.cls) return kSnNoMemory;
  // The layouts and the wrapper that texture spaces are made of, and the default
  // space; without a texture-space class (no shading core) there are none.
  if (KsShaderClassGetName(kTextureSpaceClass)) {
    kss_uv_layout_texture_space();
    kss_st_layout_texture_space();
    kss_concatenate_texture_space();
    if (KsShaderExists(kTextureSpaceClass, "auto axis"))
      g_unit.default_space = KiShaderCreate(kTextureSpaceClass, "auto axis");
  }
  g_unit.holder = nullptr;
  g_unit.cached = nullptr;
  g_unit.in_use = false;
  g_unit.up = true;
  return 0;
}

KtStatus ks_sn_texsp_purge(void) { return g_unit.up ? KiFreeListPurge(g_unit.list) : kSnBad; }

// The class (and its list) stays with the tree; the default space goes, and a cached
// layout that no record uses.
KtStatus ks_sn_texsp_terminate(void) {
  if (!g_unit.up) return kSnBad;
  if (g_unit.default_space) KiShaderDestroy(g_unit.default_space);
  g_unit.default_space = nullptr;
  if (g_unit.holder && !g_unit.in_use && g_unit.cached) KiShaderDestroy(g_unit.cached);
  g_unit.holder = nullptr;
  g_unit.cached = nullptr;
  g_unit.in_use = false;
  g_unit.up = false;
  return 0;
}

// A texture space of the shader (a shader-table index or a handle of the texture-space
// class), or of a copy of the default texture space when none is given. Once the
// entity is being made the shader is the entity's, also when that fails.
KI_API _KtEntity *KiEntityCreateTextureSpace(const char *name, void *shader) {
  constexpr KtNat32 kAnyCapability = 100;
  SnFrame frame;
  if (!frame || !g_unit.up) return nullptr;
  if (!shader) {
    _KtShader *copy = g_unit.default_space ? KiShaderCopy(g_unit.default_space) : nullptr;
    return copy ? ks_sn_texture_space_create(name, copy) : nullptr;
  }
  bool made = false;
  void *s = ks_sn_api_check_shader(shader, kTextureSpaceClass, kAnyCapability, &made);
  return s ? ks_sn_texture_space_create(name, s) : nullptr;
}

KtStatus ks_sn_texsp_declare_ksa_interpreter(void) {
  KcTagIntBase *t = KsKSAInterpreterDeclare(kTag, "TextureSpaceEntity", 0x07050000u, nullptr, texsp_ksa_read,
                                            texsp_ksa_write, texsp_ksa_destroy, nullptr, texsp_ksa_unknown, nullptr);
  if (!t) return 2;
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(t, kAttrFlags, "tex_space_flags", KI_TYPE_BITFIELD, 0, nullptr);
  for (KtNat32 child : {kTagImage, kTagDesc, kTagShader}) st |= KsKSAInterpreterAssignChild(kTag, child);
  return st;
}
