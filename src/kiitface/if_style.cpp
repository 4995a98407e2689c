// Interface shaders and render styles: creating interfaces by name, their classes
// and capabilities, executing a render style with its steps while keeping the
// active style and the status it reports, and the interface a primitive holds.

#include "if_internal.h"

namespace {

// Keeps the module record and the functions that work on interface shaders, render styles and
// primitives. Start-up publishes the record here, and the functions that need it load it afresh
// and give an error, null or nothing when it is absent. KiRenderStyleExecute shares the active
// style and the reported status with the style's own code through that record, while the primitive
// functions use its property code.
std::atomic<IfRecord *> g_record{nullptr};

constexpr const char *kCapabilities = "KSD:capabilities";

}  // namespace

// The acquire load pairs with the release store below, so a thread that sees the pointer also sees
// the constructed record.
IfRecord *ks_if_record(void) { return g_record.load(std::memory_order_acquire); }
void ks_if_set_record(IfRecord *record) { g_record.store(record, std::memory_order_release); }

/* ---- interfaces ------------------------------------------------------------------------------------------ */

KI_API KtShader *KiInterfaceCreate(const char *name) {
  return name ? KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name) : nullptr;
}

KI_API KtNat32 KiInterfaceGetClass(KtShader *shader) {
  KtShaderProto *p = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  if (!p) return KI_INTERFACE_CLASS_NONE;
  _data d = ki::data_none();
  if (KiShaderPrototypeGetArg(p, kCapabilities, nullptr, &d) != 0 || !d.value.ptr) return KI_INTERFACE_CLASS_NONE;
  void *element = nullptr;
  // Index 1 in insertion order is the second capability.
  if (KiCollectionGetElement(static_cast<KtCollection *>(d.value.ptr), KI_COLLECTION_INDEX_INSERTION, 1, &element) !=
          0 ||
      !element)
    return KI_INTERFACE_CLASS_NONE;
  const KtNat32 id = static_cast<const KtCollectable *>(element)->id;
  // Capabilities 16, 123, 218 give 123, while 16, 212 give 100 because 212 is above the limit of
  // 199.
  return id <= KI_INTERFACE_CLASS_LIMIT ? id : KI_INTERFACE_CLASS_NONE;
}

KI_API KtStatus KiInterfaceGetCapabilities(KtShader *shader, KtCollection **capabilities) {
  if (!shader || !capabilities) return KI_STATUS_BAD_ARG;
  *capabilities = nullptr;
  KtStatus s = KiShaderReset(shader);
  if (KI_FAILED(s)) return s;
  _data v = ki::data_none();
  KtBoolean found = 0;
  s = KiShaderGetPredefinedArg(shader, "capabilities", &v, &found);
  if (KI_FAILED(s)) return s;
  if (found) *capabilities = static_cast<KtCollection *>(v.value.ptr);
  return 0;
}

/* ---- render styles ------------------------------------------------------------------------------------------ */

KI_API KtStatus KiRenderStyleExecute(KtShader *style) {
  IfRecord *r = ks_if_record();
  if (!style || !r) return KI_STATUS_BAD_ARG;
  // The previous style is kept on this call's stack, so nested executions restore it in turn.
  KtShader *previous = r->active.exchange(style, std::memory_order_acq_rel);
  if (!previous) r->global_status.store(0, std::memory_order_release);  // an outermost execution
  KtStatus a = KiShaderReset(style);
  const KtStatus b = KiShaderPrerender(style);
  // The postrender step below runs whichever branch is taken.
  if (a == 0 && b == 0 && r->global_status.load(std::memory_order_acquire) == 0)
    a = KiShaderExecute(style);
  else
    a |= b;
  const KtStatus c = KiShaderPostrender(style);
  r->active.store(previous, std::memory_order_release);
  // Fetched and cleared in one step, so a nested style's status goes to its own caller and the
  // outer one finds 0.
  const KtStatus d = r->global_status.exchange(0, std::memory_order_acq_rel);
  return a | c | d;
}

KI_API KtShader *KsRenderStyleGetActive(void) {
  IfRecord *r = ks_if_record();
  return r ? r->active.load(std::memory_order_acquire) : nullptr;
}

KI_API void KsInterfaceSetGlobalStatus(KtStatus status) {
  if (IfRecord *r = ks_if_record()) r->global_status.store(status, std::memory_order_release);
}

/* ---- the interface a primitive holds ---------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveSetInterface(KtPrim *prim, void *shader) {
  IfRecord *r = ks_if_record();
  if (!prim) return KI_COND_BAD_ARG;
  if (!r || !r->property) return KI_STATUS_BAD_ARG;
  // Setting a property the contents lack moves the primitive to contents that hold it.
  _data v = ki::data_ptr(&shader);
  return KiPrimitiveSetProperty(prim, r->property, &v);
}

KI_API void *KiPrimitiveGetInterface(KtPrim *prim) {
  IfRecord *r = ks_if_record();
  if (!prim || !r || !r->property || KiContentsFindOffset(prim->contents, r->property) < 0) return nullptr;
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(prim, r->property, &v) != 0 || !v.value.ptr) return nullptr;
  // The property's value points at the stored pointer, hence the extra dereference.
  return *static_cast<void *const *>(v.value.ptr);
}
