// What the renderer keeps with each primitive it draws (primitive property 322),
// procedural classes, GL objects deleted in their own context, and small shader
// tests.

#include <cstdio>
#include <cstring>

#include "gl_internal.h"
#include "gl_material.h"
#include "gl_prim_objects.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kiogldrv.h"

namespace kiopengl {
namespace {

constexpr KtNat32 kDiagPropsHeld = 958;
constexpr KtStatus kPropsHeld = 0x10000000u;
constexpr KtStatus kNoRecord = 6;
constexpr KtBitfield kEveryChange = 0xFF;

// What a primitive without a record reads. Nothing writes through it.
PrimProps *g_no_record = nullptr;

KtStatus prop_default(KtPrim *, _data *value) {
  if (!value) return KI_STATUS_FAIL;
  *value = ki::data_ptr(&g_no_record);
  return 0;
}

// A copy keeps pointing at the record of its original; drawing notices the foreign
// owner and gives the copy its own.
KtStatus prop_copy(KtPrim *, KtPrim *) { return 0; }

KtStatus prop_debug(KtPrim *prim, void *, KtNat32, KtNat32) {
  if (props_of(prim)) ki::diagnostic(kPropsHeld, kDiagPropsHeld, kModule);
  return 0;
}

KtStatus free_record(PrimProps *r) {
  Vars *v = vars();
  v->prop_records_live.fetch_sub(1, std::memory_order_relaxed);
  return KiFreeListDeallocate(v->prop_records, r);
}

KtStatus store(KtPrim *prim, PrimProps *record) {
  PrimProps *word = record;
  const _data value = ki::data_ptr(&word);
  return KiPrimitiveSetProperty(prim, kPrimPropsCode, &value);
}

void destroy_procedural_data(KtPrim *prim, const PrimProps &r);

// Lets go of the record in `word`. A record another primitive owns (this one is a
// copy of it) stays whole for its owner; the copy only stops pointing at it.
KtStatus release(KtPrim *prim, PrimProps **word) {
  PrimProps *r = *word;
  if (!r) return 0;
  *word = nullptr;
  if (r->owner != prim) return 0;
  if (r->references && --r->references) {
    *word = r;
    return 0;
  }
  // The primitive object, with its cache and display list, goes with the record; then
  // what any change drops (materials, the expansion and its transform), the class
  // hearing of it as of every change, before it destroys its data. A wrapper's class
  // and data are its child's.
  KtStatus s = KsGLPrimitiveDestroy(static_cast<KcOpenGLPrim *>(r->converted));
  r->converted = nullptr;
  s |= release_material_slots(*r);
  s |= release_expansion(*r);
  drop_expansion_transform(*r);
  if (!(r->expansion_state & kWrapper)) {
    if (r->procedural_class)
      if (auto told = reinterpret_cast<KtGLProceduralInvalidate>(r->procedural_class->slots[kProceduralInvalidateSlot]))
        s |= told(prim, r->procedural_data, kEveryChange);
    destroy_procedural_data(prim, *r);
  }
  s |= r->block ? KiDeallocate(r->block) : 0;
  return s | free_record(r);
}

void destroy_procedural_data(KtPrim *prim, const PrimProps &r) {
  if (r.procedural_class && r.procedural_data && r.procedural_class->slots[kProceduralDestroySlot])
    reinterpret_cast<KtGLProceduralDestroy>(r.procedural_class->slots[kProceduralDestroySlot])(prim,
                                                                                              r.procedural_data);
}

// The word of a property block that holds the record, or null.
PrimProps **word_in(KtPrim *prim, void *block) {
  if (!prim || !block) return nullptr;
  const KtInt32 offset = KiContentsFindOffset(prim->contents, kPrimPropsCode);
  return offset < 0 ? nullptr : reinterpret_cast<PrimProps **>(static_cast<char *>(block) + offset);
}

KtStatus prop_destroy_callback(KtPrim *prim, void *block, KtNat32, KtNat32) {
  PrimProps **word = word_in(prim, block);
  return word && vars() ? release(prim, word) : 0;
}

// Deletes a GL object in the driver context that made it (a negative id: the current one).
// An object of the context already current (inside a frame) is deleted there: making
// that context current and releasing it would leave the frame without a context.
template <typename Delete> KtStatus in_context(KtInt32 context, Delete remove) {
  const bool switch_to = context >= 0 && !(context == KiOGLDrvContextGetCurrentID() && glGetString(GL_VERSION));
  if (switch_to) {
    const KtStatus s = KiOGLDrvContextMakeCurrent(context);
    if (s) return s;
  }
  remove();
  if (switch_to) KiOGLDrvContextRelease();
  return 0;
}

}  // namespace

KtStatus init_gl_prim_props() {
  const char *declared = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  // Declared once for the process; a later start only puts the call-backs back.
  if (KiPropertyEnquire(kPrimPropsCode, &declared, &type, &count, &size) != 0) {
    char name[48];
    std::snprintf(name, sizeof name, "kiopengl:gl_prim_props:%u", kPrimPropsCode);
    if (KiPrimitiveDeclareProperty(name, KI_TYPE_POINTER, 1) != kPrimPropsCode) return KI_STATUS_FAIL;
  }
  KtStatus s = KiPropertySetCallBack(kPrimPropsCode, KI_PROPERTY_CB_DEFAULT, ki::as_func(prop_default));
  s |= KiPropertySetCallBack(kPrimPropsCode, KI_PROPERTY_CB_DESTROY, ki::as_func(prop_destroy_callback));
  s |= KiPropertySetCallBack(kPrimPropsCode, KI_PROPERTY_CB_DEBUG, ki::as_func(prop_debug));
  s |= KiPropertySetCallBack(kPrimPropsCode, KI_PROPERTY_CB_COPY, ki::as_func(prop_copy));
  return s;
}

PrimProps *props_of(KtPrim *prim, KtStatus *status) {
  _data v = ki::data_none();
  const KtStatus s = prim ? KiPrimitiveGetProperty(prim, kPrimPropsCode, &v) : KI_STATUS_FAIL;
  if (status) *status = s;
  if (s || !v.value.ptr) return nullptr;
  return *static_cast<PrimProps **>(v.value.ptr);
}

PrimProps *create_props(KtPrim *prim) {
  Vars *v = vars();
  if (!v || !v->prop_records) return nullptr;
  auto *r = static_cast<PrimProps *>(KiFreeListAllocate(v->prop_records));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->owner = prim;
  r->references = 1;
  v->prop_records_live.fetch_add(1, std::memory_order_relaxed);
  return r;
}

PrimProps *attach_props(KtPrim *prim) {
  PrimProps *r = create_props(prim);
  if (r && store(prim, r)) {
    free_record(r);
    r = nullptr;
  }
  return r;
}

bool prop_records_held() {
  const Vars *v = vars();
  return !v || !v->prop_property_declared || v->prop_records_live.load(std::memory_order_acquire) != 0;
}

KtStatus prop_destroy(KtPrim *prim) {
  KtStatus s = 0;
  PrimProps *word = props_of(prim, &s);
  if (!word) return s;
  s = release(prim, &word);
  return word ? s : s | store(prim, nullptr);
}

bool shader_is_type(struct _KtShader *shader, const char *name) {
  const char *own = nullptr;
  if (!shader || !name || KiShaderEnquire(shader, nullptr, &own, nullptr, nullptr) != 0 || !own) return false;
  return !std::strcmp(own, name);
}

bool in_arg_list(struct _KtShader *shader, const char *name) {
  KtBoolean has = 0;
  return shader && name && KsShaderHasArg(shader, name, &has) == 0 && has;
}

KtStatus delete_list(GLuint list, KtInt32 context) {
  return in_context(context, [list] {
    if (glIsList(list)) glDeleteLists(list, 1);
  });
}

KtStatus delete_texture(GLuint texture, KtInt32 context) {
  return in_context(context, [texture] {
    if (glIsTexture(texture)) glDeleteTextures(1, &texture);
  });
}

KtStatus cheap_fresnel(KtColour *out, const KtColour &n, const KtColour &k) {
  if (!out) return KI_STATUS_BAD_ARG;
  const auto channel = [](KtFloat n, KtFloat k) {
    return ((n - 1) * (n - 1) + k * k) / ((n + 1) * (n + 1) + k * k);
  };
  *out = {channel(n.r, k.r), channel(n.g, k.g), channel(n.b, k.b)};
  return 0;
}

}  // namespace kiopengl

using namespace kiopengl;

namespace {
ProceduralClass *class_of(struct _KtOpenGLProceduralClass *c) { return reinterpret_cast<ProceduralClass *>(c); }

struct _KtShader *unless_none(struct _KtShader *space) { return shader_is_type(space, "none") ? nullptr : space; }
}  // namespace

KI_API struct _KtOpenGLProceduralClass *KiOpenGLProceduralClassCreate(void) {
  void *block = KiAllocate(sizeof(ProceduralClass));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(ProceduralClass));
  return static_cast<struct _KtOpenGLProceduralClass *>(block);
}

KI_API KtStatus KiOpenGLProceduralClassDestroy(struct _KtOpenGLProceduralClass *procedural_class) {
  if (procedural_class) KiDeallocate(procedural_class);
  return 0;
}

KI_API KtStatus KiOpenGLProceduralClassSetCallback(struct _KtOpenGLProceduralClass *procedural_class, KtInt32 slot,
                                                   KtFunc function) {
  if (!procedural_class || slot < 0 || slot >= static_cast<KtInt32>(kProceduralSlots)) return KI_STATUS_FAIL;
  class_of(procedural_class)->slots[slot] = function;
  return 0;
}

KI_API KtStatus KiOpenGLPrimitiveSetProceduralClass(struct _prim *prim,
                                                    struct _KtOpenGLProceduralClass *procedural_class, void *data) {
  if (!prim || !vars()) return KI_STATUS_FAIL;
  KtStatus s = 0;
  PrimProps *r = props_of(prim, &s);
  if (r && r->owner != prim) {
    // The record of the primitive this one was copied from stays with that one.
    s |= prop_destroy(prim);
    r = nullptr;
  }
  if (!r) {
    r = create_props(prim);
    if (!r) return kNoRecord;
  } else if (r->procedural_data != data) {
    // The same data given again is kept, not destroyed under the primitive.
    destroy_procedural_data(prim, *r);
  }
  r->procedural_class = class_of(procedural_class);
  r->procedural_data = data;
  return s | store(prim, r);
}

KI_API struct _KtShader *KsGLPrimitiveGetTextureSpace(struct _prim *prim) {
  return prim ? unless_none(KiPrimitiveGetTextureSpace(prim)) : nullptr;
}

KI_API struct _KtShader *KsGLMaterialGetTextureSpace(struct _KtMaterial *material) {
  return material ? unless_none(KiMaterialGetTextureSpace(material)) : nullptr;
}
