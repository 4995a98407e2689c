// The OpenGL form of a primitive: the data cache of its vertex arrays, the display
// list they are compiled into, the object that keeps them and the flags of a
// texture space that decide how its coordinates are made.

#include <GL/gl.h>

#include <cstdlib>
#include <new>

#include "gl_extension_table.h"
#include "gl_prim_objects.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "kiogldrv.h"

namespace kiopengl {
namespace {

// Keeps a primitive ready for repeated drawing through GL. KcDataCache holds client arrays and
// sends them, KcDisplayList holds a compiled list, and KcOpenGLPrim owns one of each along with
// the flags read from its source primitive. Invalidate turns a mask of changes into dirty bits, or
// drops the cache or the list, while IsStateValid compares recorded settings with the current
// ones. The C calls at the end wrap these objects and accept null.
constexpr KtStatus kBad = 2;
constexpr KtNat32 kTexSpaceFlagWord = 5;

// Floats per vertex of each slot (0: not an array of floats).
constexpr KtNat32 kWidths[KcDataCache::kSlots] = {3, 3, 4, 2, 3, 3, 2, 2, 2, 2, 0, 3, 3, 3, 3, 0, 4, 0};

bool has(KtContents *c, KtNat32 code) { return c && KiContentsFindOffset(c, code) >= 0; }

// Does nothing without multitexture, where there is one unit and no entry point to select it.
void client_unit(KtNat32 unit) {
  if (multitexture()) KS_glClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

}  // namespace

/* ---- the data cache ---------------------------------------------------------------------- */

KtNat32 KcDataCache::m_ObjCount = 0;

KcDataCache::KcDataCache() { ++m_ObjCount; }

KcDataCache::~KcDataCache() {
  for (Array &a : arrays_) std::free(a.data);
  --m_ObjCount;
}

// Records the kind of GL primitive and allocates nothing; the arrays come from Grow.
KtStatus KcDataCache::InitialiseCache(KtNat32, KtNat32, GLenum kind) {
  draw_kind = kind;
  return 0;
}

// Slots count from 1, hence the index slot - 1. Capacity is in entries, not bytes: 100 entries of
// a slot 3 floats wide take 100 * 3 * 4 = 1200 bytes. Old contents survive growth, and on failure
// the old array stays in place.
void *KcDataCache::Grow(Slot slot, KtNat32 count) {
  Array &a = arrays_[slot - 1];
  if (count <= a.capacity && a.data) return a.data;
  const size_t entry = kWidths[slot - 1] ? kWidths[slot - 1] * sizeof(KtFloat) : sizeof(GLsizei);
  // A count of 0 still allocates one entry, since realloc to zero bytes may free the array or
  // return null.
  void *grown = std::realloc(a.data, entry * (count ? count : 1));
  if (!grown) return nullptr;
  a.data = grown;
  a.capacity = count;
  return grown;
}

KtStatus KcDataCache::ExportData(KtNat32 vertices, KtNat32 strips, KtBitfield f) {
  const DrawState *d = draw_state();
  const _KtOpenGLProcRenContext *c = d ? d->context : nullptr;
  // An array counts when it has room for all the vertices, so GL never reads past its end.
  const auto usable = [&](Slot s) { return Floats(s) && Capacity(s) >= vertices; };
  bool colours = false;
  // Final colours take precedence while they are up to date; otherwise the plain colours are used
  // if the pass wants them.
  if (!(dirty & kDirtyFinal) && usable(kFinal)) {
    glColorPointer(4, GL_FLOAT, 0, Floats(kFinal));
    colours = true;
  } else if ((f & (kPassPrimColours | kPassEvalColours)) && usable(kColours)) {
    glColorPointer(4, GL_FLOAT, 0, Floats(kColours));
    colours = true;
  }
  if (colours) glEnableClientState(GL_COLOR_ARRAY);
  // The texture units whose arrays were enabled, in order.
  KtNat32 units[kTexSpaceSlots + 2];
  KtNat32 enabled = 0;
  const auto texcoords = [&](KtNat32 unit, Slot s, GLint width) {
    // Any unit above 0 needs multitexture; without it the pointer would replace that of unit 0.
    if (!usable(s) || (unit > 0 && !multitexture())) return;
    // The pointer and the enable below apply to the client unit active at that moment, so it is
    // selected first.
    client_unit(unit);
    glTexCoordPointer(width, GL_FLOAT, 0, Floats(s));
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Remembered so that the cleanup switches off exactly the units enabled here. The list has
    // room for the texture sets and the two derivative arrays.
    units[enabled++] = unit;
  };
  if (f & (kPassPrimTexCoords | kPassCpuTexCoords)) {
    if (!c || c->textured_spaces < 2) {
      texcoords(0, kTexCoords, 2);
    } else {
      for (KtNat32 i = 0; i < c->texcoord_sets && i < kTexSpaceSlots; ++i)
        texcoords(c->descriptors[i] ? c->descriptors[i]->unit : i, static_cast<Slot>(kTexSet0 + i), 2);
    }
  }
  if (f & (kPassDerivsA | kPassDerivsB)) {
    texcoords(2, kDPds, 3);
    texcoords(3, kDPdt, 3);
  }
  client_unit(0);
  const bool normals = usable(kNormals);
  if (normals) {
    glNormalPointer(GL_FLOAT, 0, Floats(kNormals));
    glEnableClientState(GL_NORMAL_ARRAY);
  }
  // Without positions, or with fewer strip lengths than strips, nothing is drawn, but the cleanup
  // below still runs.
  if (usable(kPositions) && Lengths() && Capacity(kStripLengths) >= strips) {
    glVertexPointer(3, GL_FLOAT, 0, Floats(kPositions));
    glEnableClientState(GL_VERTEX_ARRAY);
    GLint first = 0;
    for (KtNat32 i = 0; i < strips; ++i) {
      const GLsizei n = Lengths()[i];
      if (n <= 0) continue;
      // Strips lie one after another in the arrays. With 10 vertices and lengths 4, 4, 4 the third
      // would end at 12, so drawing stops after two.
      if (static_cast<KtNat32>(first) + static_cast<KtNat32>(n) > vertices) break;
      glDrawArrays(draw_kind, first, n);
      first += n;
    }
    glDisableClientState(GL_VERTEX_ARRAY);
  }
  if (colours) glDisableClientState(GL_COLOR_ARRAY);
  for (KtNat32 i = 0; i < enabled; ++i) {
    client_unit(units[i]);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  // Leaves unit 0 selected, so later client-array calls do not land on the last unit used here.
  client_unit(0);
  if (normals) glDisableClientState(GL_NORMAL_ARRAY);
  return 0;
}

/* ---- display lists ------------------------------------------------------------------------ */

// In the context that made it; one made in the current context goes without a
// switch, since the switch back would leave no context current.
KcDisplayList::~KcDisplayList() {
  if (!name) return;
  if (context_id == KiOGLDrvContextGetCurrentID()) {
    if (glIsList(name)) glDeleteLists(name, 1);
  } else {
    delete_list(name, context_id);
  }
}

KtStatus KcDisplayList::BeginCompile(GLenum mode) {
  // The name is made once and reused for later compiles. The context is noted with it because the
  // destructor must delete the list there.
  if (!name) {
    name = glGenLists(1);
    if (!name) return kBad;
    context_id = KiOGLDrvContextGetCurrentID();
  }
  glNewList(name, mode);
  return 0;
}

KtStatus KcDisplayList::EndCompile() {
  glEndList();
  return 0;
}

KtStatus KcDisplayList::Execute() {
  if (!name) return kBad;
  glCallList(name);
  return 0;
}

/* ---- the primitive object ----------------------------------------------------------------- */

KcOpenGLPrim::KcOpenGLPrim(KtPrim *prim) : source(prim) {
  KtContents *c = prim->contents;
  const struct {
    KtNat32 code;
    KtBitfield flag;
  } properties[] = {
      {KI_VERT_PROPERTY_WORLD, kObjWorld},
      {KI_VERT_PROPERTY_NORMAL, kObjNormals},
      {KI_VERT_PROPERTY_COLOUR, kObjColours},
      {KI_VERT_PROPERTY_TEXCOORDS, kObjTexCoords},
      {KI_VERT_PROPERTY_TRANSPARENCY, kObjTransparency},
      {KI_VERT_PROPERTY_PARAMETRICCOORDS, kObjParametricCoords},
      {KI_VERT_PROPERTY_PARAMETRICCHANGE, kObjParametricChange},
      {KI_VERT_PROPERTY_PARAMETRICDERIVS, kObjParametricDerivs},
  };
  for (const auto &p : properties)
    if (has(c, p.code)) flags |= p.flag;
  const KtPrimFlag pf = prim->flags;
  // The inner choice is made for generated primitives alone: the illumination adds to the result
  // if the direct part was removed, and replaces it otherwise.
  if (pf & KI_PRIM_FLAG_RP_GENERATED)
    flags |= (pf & KI_PRIM_FLAG_DIRECT_REMOVED) ? kObjIlluminationAdds : kObjIlluminationReplaces;
  if (pf & 0x20000000u) flags |= kObjScaleAsked;
  if (pf & KI_PRIM_FLAG_SIDEDNESS) flags |= kObjSidedness;
  material = KiPrimitiveGetMaterial(prim);
  KtTransform t = KiPrimitiveGetTransform(prim);
  // A transform of type 0 is treated as no transform: neither the pointer nor a flag is recorded.
  if (t && KiTransformGetType(t) != 0) {
    transform = t;
    flags |= (pf & KI_PRIM_FLAG_TRANSFORMED) ? kObjOwnTransform : kObjTransform;
  }
  // All of the low eight bits are set, so a new object starts out invalid in every respect that
  // Invalidate's mask can name.
  invalid = 255;
}

KcOpenGLPrim::~KcOpenGLPrim() {
  DestroyWorkingPrim();
  if (owned_transform) KiTransformDestroy(owned_transform);
  DropCache();
  DropDisplayList();
}

void KcOpenGLPrim::DestroyWorkingPrim() {
  // The working primitive may be the source or a borrowed one, and neither belongs to this object,
  // so only a separate one is destroyed.
  if (working && working != source && working != borrowed) KiPrimitiveDestroy(working);
  working = borrowed = nullptr;
}

void KcOpenGLPrim::DropDisplayList() {
  delete display_list;
  // Cleared so that a second drop, as in Invalidate followed by the destructor, deletes nothing
  // twice.
  display_list = nullptr;
}

void KcOpenGLPrim::DropCache() {
  delete cache;
  cache = nullptr;
}

void KcOpenGLPrim::MarkDirty(KtBitfield bits) {
  if (cache) cache->dirty |= bits;
}

// The tests are independent, so a mask with several bits gets all their effects. Bit 0x1 drops the
// cache and the list together; after that MarkDirty finds no cache and does nothing. Mask 0x8
// keeps the arrays but marks texture coordinates and derivatives dirty and drops the list.
void KcOpenGLPrim::Invalidate(KtNat32 mask) {
  invalid |= mask;
  history |= mask;
  if (mask & 0x1) {
    DropCache();
    DropDisplayList();
  }
  // The one bit here that marks colours dirty yet keeps the display list.
  if (mask & 0x4) MarkDirty(kDirtyLightA | kDirtyLightB | kDirtyLightC | kDirtyFinal);
  // Either of the bits 0x80 and 0x02 leads here.
  if (mask & 0x82) {
    MarkDirty(kDirtyLightA | kDirtyLightB | kDirtyLightC | kDirtyColours | kDirtyFinal);
    DropDisplayList();
  }
  if (mask & 0x40) {
    MarkDirty(kDirtyLightA | kDirtyLightB | kDirtyLightC | kDirtyFinal);
    DropDisplayList();
  }
  if (mask & 0x10) DropDisplayList();
  if (mask & 0x8) {
    MarkDirty(kDirtyTexCoords | kDirtyDPds | kDirtyDPdt);
    DropDisplayList();
  }
  if (mask & 0x20) {
    MarkDirty(kDirtyFinal);
    DropDisplayList();
  }
}

// Not a pure query: a mismatch invalidates the source primitive before false is returned.
bool KcOpenGLPrim::IsStateValid(bool strict) {
  const Vars *v = vars();
  if (!v) return false;
  const KtNat32 m = v->settings.lighting_cache_mode, f = v->settings.faceting_level,
                q = v->settings.lighting_cache_detail;
  const KtNat32 rm = recorded_cache_mode, rf = recorded_faceting, rq = recorded_detail;
  const bool plain_mode = rm == 2 || rm == 0;
  bool valid;
  if (strict) {
    // The recorded detail matters only if the recorded mode is neither 0 nor 2: recorded mode 0
    // with detail 3 still matches mode 0 with detail 1.
    valid = m == rm && f == rf && (q == rq || plain_mode);
  } else {
    // The loose test accepts some differences. Recorded mode 0 passes under mode 2, and recorded
    // faceting 2 passes under 1, but recorded faceting 1 fails under 2.
    valid = (m == rm || !plain_mode || (rm == 0 && m == 2)) && (rq <= q || m == 2 || m == 0) &&
            (f == rf || (rf != 1 && rf != 2) || (rf == 2 && f != 0));
  }
  if (valid) return true;
  KiOpenGLPrimitiveInvalidate(source, 1);
  return false;
}

// Stores the values IsStateValid compares later, so it belongs with the building of the data they
// describe.
void KcOpenGLPrim::RecordSettings() {
  if (const Vars *v = vars()) {
    recorded_detail = v->settings.lighting_cache_detail;
    recorded_cache_mode = v->settings.lighting_cache_mode;
    recorded_faceting = v->settings.faceting_level;
    recorded_draw_style = v->settings.draw_style;
  }
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtBitfield KSDeduceTexSpaceFlags(struct _KtShader *shader) {
  if (!shader) return 0;
  KtNat32 word = 0;
  if (KiShaderGetFlags(shader, kTexSpaceFlagWord, &word) != 0) return 0;
  // Bits 0x1 and 0x4 pass through from the shader's own word. The type names are looked at only
  // when 0x4 is set: a word of 0x7 gives 0x5, then 0x15 for an auto plane or 0xD for uv.
  KtBitfield f = word & 0x5;
  if (f & 0x4) {
    if (shader_is_type(shader, "auto axis") || shader_is_type(shader, "local auto axis") ||
        shader_is_type(shader, "auto plane"))
      f |= 0x10;
    else if (shader_is_type(shader, "uv"))
      f |= 0x8;
  }
  return f;
}

KI_API KcOpenGLPrim *KsGLPrimitiveCreate(struct _prim *prim) {
  // Null comes back both for a null primitive and for a lack of memory, as the allocation does not
  // throw.
  return prim ? new (std::nothrow) KcOpenGLPrim(prim) : nullptr;
}

KI_API KtStatus KsGLPrimitiveDestroy(KcOpenGLPrim *object) {
  delete object;
  return 0;
}

KI_API KtBoolean KsGLPrimitiveIsValid(KcOpenGLPrim *object) { return object && object->IsValid() ? 1 : 0; }

// The material makes no difference to the answer.
KI_API KtBoolean KsGLPrimitiveIsValidForMaterial(KcOpenGLPrim *object, struct _KtOpenGLMaterial *) {
  return KsGLPrimitiveIsValid(object);
}

KI_API KtStatus KsGLPrimitiveValidate(KcOpenGLPrim *object) {
  if (object) object->Validate();
  return 0;
}

KI_API KtStatus KsGLPrimitiveValidateForMaterial(KcOpenGLPrim *object, struct _KtOpenGLMaterial *) {
  return KsGLPrimitiveValidate(object);
}

KI_API KtStatus KsGLPrimitiveInvalidate(KcOpenGLPrim *object, KtNat32 mask) {
  if (object) object->Invalidate(mask);
  return 0;
}

KI_API KcDataCache *KsGLDataCacheCreate(void) { return new (std::nothrow) KcDataCache; }

KI_API KtStatus KsGLDataCacheDestroy(KcDataCache *cache) {
  delete cache;
  return 0;
}
