// The material and the texture space of a primitive: two primitive properties that
// the module declares with the geometry module, with the call-backs that give new
// primitives the module's defaults, keep reference counts right when primitives are
// copied and destroyed, and read and write the values in object streams and
// archives; and the cache of the polygon and vertex property offsets shading reads.

#include <cstring>

#include "kishaddb.h"
#include "ki_progress.h"
#include "si_internal.h"
#include "core/si_core.h"

struct KtObjectStream;
struct KcWriter;

namespace {

using si::kBad;

// The object streams' value calls under their own type: the stream is handed on as it comes.
using DataObjectReadFunc = KtStatus (*)(KtNat32 type, void *value, struct KtObjectStream *stream);
using DataObjectWriteFunc = KtStatus (*)(KtNat32 type, void *value, struct KtObjectStream *stream);
// The archives' interpreter write (KsKSAInterpreterWrite) under its own type.
using ArchiveWriteFunc = KtStatus (*)(KtNat32 tag, KcWriter *writer, KtNat8 group, KtNat32 key, void *object);

constexpr KtNat32 kDataObjectWrite = 0x700004u;
constexpr KtNat32 kDataObjectRead = 0x700005u;

struct Property {
  KtNat32 code;
  const char *part;       // the name is "kishader:<part>:<code>"
  KtNat32 object_type;    // of object streams
  KtNat32 archive_tag;    // of archives
};

constexpr Property kMaterial{KI_PRIM_PROPERTY_MATERIAL, "material", 0x100001Fu, 0x1000041u};
constexpr Property kTexspace{KI_PRIM_PROPERTY_TEXSPACE, "texspace", 0x100001Eu, 0x1000040u};

// The module's default of each property, and the variable that holds it.
template <const Property &P> void **default_variable() {
  SiModule &m = ks_si_module();
  if constexpr (&P == &kMaterial) {
    ks_si_default_material();  // made on first use
    return reinterpret_cast<void **>(&m.default_material_value);
  } else {
    return reinterpret_cast<void **>(&m.default_texture_space);
  }
}
template <const Property &P> void *default_value() { return *default_variable<P>(); }

template <const Property &P> KtStatus drop_reference(void *value) {
  if constexpr (&P == &kMaterial)
    return KiMaterialDestroy(static_cast<KtMaterial *>(value));
  else
    return KiShaderDestroy(static_cast<KtShader *>(value));
}

// The property's storage in a block laid out by the primitive's contents.
void **storage(KtPrim *prim, void *block, KtNat32 code) {
  const KtInt32 offset = prim && block ? KiContentsFindOffset(prim->contents, code) : -1;
  return offset >= 0 ? reinterpret_cast<void **>(static_cast<char *>(block) + offset) : nullptr;
}

void *value_of(KtPrim *prim, KtNat32 code) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(prim, code, &v) != 0 || !v.value.ptr) return nullptr;
  return *static_cast<void **>(v.value.ptr);
}

KtStatus set_value(KtPrim *prim, KtNat32 code, void *value) {
  _data v = ki::data_ptr(&value);
  return KiPrimitiveSetProperty(prim, code, &v);
}

/* ---- the call-backs ------------------------------------------------------------------------------ */

template <const Property &P> KtStatus create_entity(KtPrim *prim, void *block, KtNat32, KtNat32) {
  if (void **slot = storage(prim, block, P.code)) *slot = default_value<P>();
  return 0;
}

template <const Property &P> KtStatus default_entity(KtPrim *, _data *value) {
  if (!value) return kBad;
  *value = ki::data_ptr(default_variable<P>());
  return 0;
}

// One reference goes with the primitive; the default is put back in its place.
template <const Property &P> KtStatus destroy_entity(KtPrim *prim, void *block, KtNat32, KtNat32) {
  void **slot = storage(prim, block, P.code);
  if (!slot) return 0;
  void *value = *slot;
  void *deflt = default_value<P>();
  *slot = deflt;
  return value && value != deflt ? drop_reference<P>(value) : 0;
}

// The copy takes the source's value as a set, which moves a reference to it.
template <const Property &P> KtStatus copy_entity(KtPrim *source, KtPrim *target) {
  return set_value(target, P.code, value_of(source, P.code));
}

template <const Property &P> KtStatus read_entity(KtPrim *prim, void *stream) {
  auto read = ki::callback<DataObjectReadFunc>(kDataObjectRead);
  void *object = nullptr;
  const KtStatus s = read ? read(P.object_type, &object, static_cast<struct KtObjectStream *>(stream)) : kBad;
  const KtStatus set = set_value(prim, P.code, s == 0 ? object : default_value<P>());
  // The primitive took a reference of its own; the one the stream handed over goes.
  if (s == 0 && object) drop_reference<P>(object);
  return s | set;
}

template <const Property &P> KtStatus write_entity(KtPrim *prim, void *stream) {
  _data v = ki::data_none();
  KtStatus s = KiPrimitiveGetProperty(prim, P.code, &v);
  auto write = ki::callback<DataObjectWriteFunc>(kDataObjectWrite);
  if (!write || !v.value.ptr) return s | kBad;
  return s | write(P.object_type, v.value.ptr, static_cast<struct KtObjectStream *>(stream));
}

// The element's object, already built by the archive interpreter, becomes the value.
template <const Property &P> KtStatus ksa_read_entity(KtPrim *prim, void *object) {
  return set_value(prim, P.code, object ? object : default_value<P>());
}

template <const Property &P> KtStatus ksa_write_entity(KtPrim *prim, void *writer) {
  SiContext *c = ks_si_context();
  auto write = c ? reinterpret_cast<ArchiveWriteFunc>(c->archive_write) : nullptr;
  if (!write) return kBad;
  return write(P.archive_tag, static_cast<KcWriter *>(writer), 0, 0, value_of(prim, P.code));
}

struct CallBack {
  KtNat32 kind;
  KtFunc function;
};

template <const Property &P> KtNat32 declare(void) {
  // A declaration kept from an earlier start of the module is used again.
  const char *name = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  const char *wanted = KiSprintf("kishader:%s", P.part);
  if (KiPropertyEnquire(P.code, &name, &type, &count, &size) == 0 && name && std::strcmp(name, wanted) == 0)
    return P.code;
  return KiPrimitiveDeclareProperty(KiSprintf("kishader:%s:%u", P.part, P.code), KI_TYPE_POINTER, 1);
}

template <const Property &P> void install(KtNat32 code, bool on) {
  const CallBack callbacks[] = {
      {KI_PROPERTY_CB_CREATE, ki::as_func(create_entity<P>)},
      {KI_PROPERTY_CB_DEFAULT, ki::as_func(default_entity<P>)},
      {KI_PROPERTY_CB_DESTROY, ki::as_func(destroy_entity<P>)},
      {KI_PROPERTY_CB_COPY, ki::as_func(copy_entity<P>)},
      {KI_PROPERTY_CB_READ, ki::as_func(read_entity<P>)},
      {KI_PROPERTY_CB_WRITE, ki::as_func(write_entity<P>)},
      {KI_PROPERTY_CB_KSA_READ, ki::as_func(ksa_read_entity<P>)},
      {KI_PROPERTY_CB_KSA_WRITE, ki::as_func(ksa_write_entity<P>)},
  };
  for (const CallBack &cb : callbacks) KiPropertySetCallBack(code, cb.kind, on ? cb.function : nullptr);
}

// The properties of the offset cache, in its order.
constexpr KtNat32 kCachedCodes[kSiPropertyOffsets] = {
    514, 515, 518, 516, 1025, 1027, 1030, 1028, 1035, 1034, 1031, 1033, 1032, 1044, 1045, 1046, 1026,
};

void offsets_clear(SiContext *c) {
  c->property_offsets.contents = nullptr;
  for (KtInt32 &o : c->property_offsets.offsets) o = -1;
}

}  // namespace

KtStatus ks_si_init_props(SiContext *c) {
  if (!c) return 0;
  offsets_clear(c);
  if (KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) != 0) return 0;  // no primitives to carry them
  c->property_material = declare<kMaterial>();
  c->property_texspace = declare<kTexspace>();
  if (c->property_material) install<kMaterial>(c->property_material, true);
  if (c->property_texspace) install<kTexspace>(c->property_texspace, true);
  // A declaration the geometry module refused leaves primitives without the value.
  return c->property_material && c->property_texspace ? 0 : kBad;
}

// Primitives may outlive the module: their values are left alone from now on.
KtStatus ks_si_term_props(SiContext *c) {
  if (!c) return 0;
  if (c->property_material) install<kMaterial>(c->property_material, false);
  if (c->property_texspace) install<kTexspace>(c->property_texspace, false);
  return 0;
}

KtStatus ks_si_contents_get_offset(SiContext *c, KtContents *contents) {
  if (!c || contents == c->property_offsets.contents) return 0;
  c->property_offsets.contents = contents;
  for (KtNat32 i = 0; i < kSiPropertyOffsets; ++i)
    c->property_offsets.offsets[i] = contents ? KiContentsFindOffset(contents, kCachedCodes[i]) : -1;
  return 0;
}

/* ---- public ---------------------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveSetMaterial(struct _prim *prim, KtMaterial *material) {
  if (!prim) return ki::diagnostic(kBad, KI_DIAG_PRIMITIVE_NULL, KI_MODULE_SHADER);
  if (!material) return ki::diagnostic(kBad, KI_DIAG_PRIMITIVE_NULL_MATERIAL, KI_MODULE_SHADER);
  return set_value(prim, KI_PRIM_PROPERTY_MATERIAL, material);
}

KI_API KtMaterial *KiPrimitiveGetMaterial(struct _prim *prim) {
  return static_cast<KtMaterial *>(value_of(prim, KI_PRIM_PROPERTY_MATERIAL));
}

KI_API KtStatus KiPrimitiveSetTextureSpace(struct _prim *prim, struct _KtShader *shader) {
  if (!prim) return 0;
  return set_value(prim, KI_PRIM_PROPERTY_TEXSPACE, shader);
}

KI_API struct _KtShader *KiPrimitiveGetTextureSpace(struct _prim *prim) {
  return static_cast<KtShader *>(value_of(prim, KI_PRIM_PROPERTY_TEXSPACE));
}
