// Module 70, "kimeshio": its entry, controls, call-back table, the module context
// with its thread copies (each with a read buffer of its own), start-up and
// shut-down, and the native stubs of the bytecode machine.

#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "mi_internal.h"

namespace {

// Keeps one master context, made by initialise and freed by terminate, whose copies give other
// threads their own state. The control and call-back functions do not touch g_master themselves:
// they ask ks_mi_context() for the context to work on and fail when it gives none. The order is
// initialise, use, terminate; a second initialise is refused while a master exists. kModule
// gathers these functions, and KiEntryMeshIO passes that table to ki::answer_entry.
constexpr const char *kName = "kimeshio";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678266u;

// The properties every loaded mesh starts from.
constexpr KtNat32 kLoadCodes[] = {0x106, 0x10A, 0x10B, 0x202, 0x203, 0x204, 0x206, 0x401, 0x402, 0x403};

MiContext *g_master = nullptr;
ki::StubRegistry g_stubs;

/* ---- contexts ---------------------------------------------------------------------------------------------- */

// A thread's copy shares the functions, settings and load contents of the master,
// and reads through a buffer of its own.
KtStatus copy_context(void *master, void **entry) {
  auto *c = static_cast<MiContext *>(KiAllocate(sizeof(MiContext)));
  if (!c) {
    *entry = nullptr;
    return mi::kNoMemory;
  }
  // The whole block is copied first, so the resets must come after it. With the master's buffer
  // pointer left in place, remove_context would free memory that the master still uses.
  std::memcpy(static_cast<void *>(c), master, sizeof *c);
  c->master = 0;
  c->buffer = nullptr;
  c->buffer_pos = c->buffer_unread = 0;
  c->file_left = mi::kUnknownLeft;
  *entry = c;
  return 0;
}

KtStatus remove_context(void *context) {
  auto *c = static_cast<MiContext *>(context);
  // The master is left alone and the answer is success, because terminate frees it itself after
  // unregistering the module.
  if (!c || c->master) return 0;
  KiDeallocate(c->buffer);
  return KiDeallocate(c);
}

KtStatus update_context(void *) { return 0; }

/* ---- controls -------------------------------------------------------------------------------------------------- */

KtStatus control_set(KtNat32 id, _data *value) {
  MiContext *c = ks_mi_context();
  if (!value || !c) return mi::kFail;
  switch (id) {
    // Only the pointer is kept. Neither remove_context nor terminate closes the file, so that
    // stays with the caller.
    case KI_CTL_MESH_FILE: c->file = static_cast<FILE *>(value->value.ptr); return 0;
    // Any number is stored unchecked; KiMeshSave writes text for KI_MESH_FORM_TEXT and binary for
    // every other value.
    case KI_CTL_MESH_FORM: c->form_to_write = value->value.nat32; return 0;
    case KI_CTL_MESH_KEYS: c->keys = value->value.boolean ? 1 : 0; return 0;
    default: return mi::kFail;
  }
}

KtStatus control_get(KtNat32 id, _data *answer) {
  MiContext *c = ks_mi_context();
  if (!answer || !c) return mi::kFail;
  _data d = ki::data_none();
  switch (id) {
    case KI_CTL_MESH_FILE: d = ki::data_ptr(c->file); break;
    case KI_CTL_MESH_FORM:
      d = ki::data_nat32(c->form_to_write);
      d.type = KI_TYPE_ENUM;
      break;
    case KI_CTL_MESH_KEYS: d = ki::data_bool(c->keys ? 1 : 0); break;
    default: return mi::kFail;
  }
  return ki::answer(answer, d);
}

/* ---- call-backs ------------------------------------------------------------------------------------------------- */

KtFunc *slot_of(MiContext *c, KtNat32 id) {
  switch (id) {
    // The address of the typed field is handed out as a generic slot, so that callback can read
    // and write all four through one path.
    case KI_CB_MESH_WRITE: return reinterpret_cast<KtFunc *>(&c->write);
    case KI_CB_MESH_READ: return reinterpret_cast<KtFunc *>(&c->read);
    case KI_CB_MESH_LOAD: return reinterpret_cast<KtFunc *>(&c->load);
    case KI_CB_MESH_SAVE: return reinterpret_cast<KtFunc *>(&c->save);
    default: return nullptr;
  }
}

KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return mi::kBadArg;
  MiContext *c = ks_mi_context();
  KtFunc *slot = c ? slot_of(c, id) : nullptr;
  if (!slot) {
    // A get clears the caller's word, so that no stale function is left in it; a set leaves the
    // word as the caller gave it.
    if (operation != KI_CALLBACK_SET) *word = nullptr;
    return mi::kBadArg;
  }
  if (operation == KI_CALLBACK_SET)
    *slot = *word;
  else
    *word = *slot;
  return 0;
}

/* ---- lifecycle ----------------------------------------------------------------------------------------------------- */

const ki::StubEntry kStubs[] = {
    {"KiMeshLoad", ki::native_stub<KiMeshLoad>},
    {"KiMeshSave", ki::native_status_stub<KiMeshSave>},
    {"KiEntryMeshIO", ki::native_status_stub<KiEntryMeshIO>},
};

KtStatus initialise(void) {
  if (g_master) return mi::kBadArg;
  auto *c = static_cast<MiContext *>(KiAllocate(sizeof(MiContext)));
  if (!c) return mi::kNoMemory;
  // Zeroing leaves the file and the buffer null and the keys switch off until a control or a load
  // changes them.
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  c->master = 1;
  c->form_to_write = KI_MESH_FORM_BINARY;
  c->write = ks_mi_default_write;
  c->read = ks_mi_default_read;
  c->save = KiMeshSave;
  c->load = KiMeshLoad;
  c->file_left = mi::kUnknownLeft;
  c->load_contents = KiContentsMatch(KtNat32(sizeof kLoadCodes / sizeof kLoadCodes[0]), kLoadCodes);
  if (!c->load_contents) {
    KiDeallocate(c);
    return mi::kFail;
  }
  // Registration is the last step that can fail. g_master is set only after it, so a failed start
  // leaves no master and initialise can be called again.
  if (KtStatus st = KiContextRegister(mi::kModule, c, copy_context, remove_context, update_context)) {
    KiDeallocate(c);
    return st;
  }
  g_master = c;
  return 0;
}

KtStatus terminate(void) {
  MiContext *c = g_master;
  if (!c) return mi::kFail;
  // A failure here does not stop the clean-up: the status is kept, and the result of freeing the
  // context is merged into it.
  KtStatus st = KiContextUnregister(mi::kModule);
  g_master = nullptr;
  KiDeallocate(c->buffer);
  st |= KiDeallocate(c);
  g_stubs.reset();
  return st;
}

KtStatus update(void) { return g_stubs.register_once(kStubs); }

constexpr ki::ModuleInfo kModule = {
    .number = mi::kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .callback = callback,
    .build_time = kBuildTime,
};

}  // namespace

// Testing g_master first gives null before start-up and after shut-down, without a lookup for a
// module that is not registered.
MiContext *ks_mi_context() { return g_master ? static_cast<MiContext *>(KiContext(mi::kModule)) : nullptr; }

KI_API KtStatus KiEntryMeshIO(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
