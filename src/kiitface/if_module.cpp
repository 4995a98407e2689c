// Module 140, "kiitface": its entry, the module record, start-up (the primitive
// property, the post-process and real-time-library shader classes, the built-in
// shaders), the native stubs and the call-back table.

#include <cstdio>
#include <new>

#include "if_internal.h"
#include "ki_module.hpp"

namespace {

// Starts and stops the interfaces module and hands its functions to the rest of the system. The
// kernel reaches it through KiEntryInterfaces, which answers queries from kModule. initialise
// publishes the shared IfRecord, then declares the primitive property, makes two shader classes
// and runs the built-in descriptors. update registers the stubs through the registry kept in that
// record, and terminate withdraws and frees it. callback gives out function pointers by id and
// needs no record.
constexpr const char *kName = "kiitface";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07074303u;
constexpr KtNat32 kBuildTime = 0x47162CA5u;
constexpr KtStatus kDeclarationFailed = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002

// Functions that return a KtStatus go through native_status_stub, those that return a value or
// nothing through native_stub. The names reach the machine in this order.
const ki::StubEntry kStubs[] = {
    {"KiEntryInterfaces", ki::native_status_stub<KiEntryInterfaces>},
    {"KiRenderStyleExecute", ki::native_status_stub<KiRenderStyleExecute>},
    {"KiPrimitiveSetInterface", ki::native_status_stub<KiPrimitiveSetInterface>},
    {"KiPrimitiveGetInterface", ki::native_stub<KiPrimitiveGetInterface>},
    {"KiInterfaceGetClass", ki::native_stub<KiInterfaceGetClass>},
    {"KiInterfaceCreate", ki::native_stub<KiInterfaceCreate>},
    {"KsInterfaceSetGlobalStatus", ki::native_stub<KsInterfaceSetGlobalStatus>},
    {"KsRenderStyleGetActive", ki::native_stub<KsRenderStyleGetActive>},
};

// The property is declared once per process: a later start finds it declared.
KtStatus declare_property(IfRecord *r) {
  char name[64];
  std::snprintf(name, sizeof name, "kiitface:%s:%d", "interface", 331);
  const KtNat32 code = KiPrimitiveDeclareProperty(name, KI_TYPE_POINTER, 1);
  if (!code) return kDeclarationFailed;
  r->property = code;
  return 0;
}

KtStatus create_class(KtNat32 id, const char *name) {
  // A class that already has a name is left as it is, so a repeated start does not create it
  // again.
  return KsShaderClassGetName(id) ? 0 : KiShaderClassCreate(id, name);
}

KtStatus initialise(void) {
  if (ks_if_record()) return KI_STATUS_BAD_ARG;
  void *p = KiAllocate(sizeof(IfRecord));
  if (!p) return KI_STATUS_NO_MEMORY;
  // The record is constructed in place in memory from KiAllocate, so terminate has to run the
  // destructor by hand before KiDeallocate.
  auto *r = new (p) IfRecord;
  ks_if_set_record(r);
  KtStatus s = declare_property(r);
  s |= create_class(KI_SHADER_CLASS_POSTPROCESS, KI_SHADER_CLASS_POSTPROCESS_NAME);
  s |= create_class(KI_SHADER_CLASS_REALTIME_LIBS, KI_SHADER_CLASS_REALTIME_LIBS_NAME);
  // Runs after both classes exist, since post-process prototypes are among the descriptors. The
  // result s covers the property and the two classes.
  KiInitialiseShaders();
  return s;
}

KtStatus update(void) {
  IfRecord *r = ks_if_record();
  return r ? r->stubs.register_once(kStubs) : 0;
}

KtStatus terminate(void) {
  IfRecord *r = ks_if_record();
  if (!r) return 0;
  // Withdrawn before it is destroyed, so that later calls of ks_if_record answer null.
  ks_if_set_record(nullptr);
  r->~IfRecord();
  KiDeallocate(r);
  return 0;
}

KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return KI_STATUS_BAD_ARG;
  *word = nullptr;
  // The caller's word is already null here, so a set request, or an id without a case such as
  // 0x8C0403, leaves it null.
  if (operation != KI_CALLBACK_GET) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CB_RENDER_STYLE_EXECUTE: *word = ki::as_func(KiRenderStyleExecute); return 0;
    case KI_CB_INTERFACE_GET_CLASS: *word = ki::as_func(KiInterfaceGetClass); return 0;
    case KI_CB_INTERFACE_CREATE: *word = ki::as_func(KiInterfaceCreate); return 0;
    case KI_CB_INTERFACE_SET_GLOBAL_STATUS: *word = ki::as_func(KsInterfaceSetGlobalStatus); return 0;
    case KI_CB_PRIMITIVE_SET_INTERFACE: *word = ki::as_func(KiPrimitiveSetInterface); return 0;
    case KI_CB_PRIMITIVE_GET_INTERFACE: *word = ki::as_func(KiPrimitiveGetInterface); return 0;
    default: return KI_STATUS_BAD_ARG;
  }
}

// No controls, processes, purge or pre-terminate; no build machine.
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_INTERFACES,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .callback = callback,
    .build_time = kBuildTime,
    .build_machine = nullptr,
};

}  // namespace

KI_API KtStatus KiEntryInterfaces(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
