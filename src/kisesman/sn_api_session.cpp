// The public calls of sessions, archives, saving, search paths, threads, text and
// device hooks: guarded frames that check their arguments and call the internal
// operation.

#include <cstdio>
#include <cstring>

#include "sn_archive_entity.h"
#include "sn_entry.h"

namespace {

// Module 11 (device and text services), when there is one.
constexpr KtNat32 kDeviceModule = 11;
constexpr KtNat32 kCreateDevice = 0xB0001u, kDestroyDevice = 0xB0002u, kTextInput = 0xB0003u,
                  kTextOutput = 0xB0004u;

bool given(const char *name) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  return name && f && !f->is_null(name);
}

bool is_session(_KtEntity *e) { return e && !sn_destroyed(e) && sn_type_of(e) == KI_ENTITY_TYPE_SESSION; }

template <typename F> F device_hook(KtNat32 id) {
  if (KiModuleIsInitialised(kDeviceModule, 0) != 0) return nullptr;
  return reinterpret_cast<F>(KiCallBackGet(id));
}

}  // namespace

KI_API _KtEntity *KiEntityCreateSession(const char *name, const char *file_name) {
  SnFrame frame;
  if (!frame) return nullptr;
  const char *file = given(file_name) ? file_name : nullptr;
  return ks_sn_session_create(given(name) ? name : file, file);
}

KI_API _KtEntity *KiSessionLookup(const char *name) {
  SnFrame frame;
  if (!frame || !given(name)) return nullptr;
  return ks_sn_session_lookup(name);
}

KI_API KtStatus KiSessionSet(_KtEntity *session) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if (reinterpret_cast<uintptr_t>(session) == 1 || (session && !is_session(session))) return kSnBad;
  if (session && session == ks_sn_session_current()) return 0;
  return ks_sn_session_set(session);
}

KI_API _KtEntity *KiSessionGet(void) {
  SnFrame frame;
  return frame ? ks_sn_session_current() : nullptr;
}

KI_API _KtEntity *KiEntityCreateArchive(const char *name, const char *file_name, _KtEntity *parent) {
  SnFrame frame;
  if (!frame) return nullptr;
  const char *file = given(file_name) ? file_name : nullptr;
  if (!file && !parent) return nullptr;
  return ks_sn_archive_create(given(name) ? name : nullptr, file, parent);
}

KI_API KtStatus KiEntitySave(_KtEntity *entity, const char *file_name) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  if (!entity) return kSnBad;
  const char *file = given(file_name) ? file_name : nullptr;
  if (sn_type_of(entity) == KI_ENTITY_TYPE_ARCHIVE || ks_sn_entity_is_archive_root(entity))
    return ks_sn_archive_save(entity, file);
  // Saving single entities to files of their own comes with the entity writer.
  return kSnBad;
}

KI_API KtStatus KiApplicationModifyPath(KtNat32 kind, const char *path, KtNat32 flags, KtNat32 *index) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return ks_sn_file_context_modify_path(kind >= 1 && kind <= 4 ? 2 : 0, path, flags, index);
}

KI_API KtInt32 KiApplicationGetThreadID(void) {
  SnFrame frame;
  return frame ? static_cast<KtInt32>(ks_sn_thread_get_id()) : -1;
}

KI_API KtStatus KiSessionCreateDevice(void *a, void *b, void *c, void *d, void *e) {
  SnFrame frame;
  if (!frame) return 0;
  auto f = device_hook<KtStatus (*)(void *, void *, void *, void *, void *)>(kCreateDevice);
  return f ? f(a, b, c, d, e) : 0;
}

KI_API KtStatus KiSessionDestroyDevice(void *a, void *b, void *c, void *d) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  auto f = device_hook<KtStatus (*)(void *, void *, void *, void *)>(kDestroyDevice);
  return f ? f(a, b, c, d) : kSnBad;
}

KI_API KtInt32 KiSessionTextInput(char *buffer, KtInt32 size) {
  if (auto f = device_hook<KtInt32 (*)(char *, KtInt32)>(kTextInput)) return f(buffer, size);
  if (!buffer || size <= 1 || !std::fgets(buffer, size, stdin)) return 0;
  return static_cast<KtInt32>(std::strlen(buffer));
}

KI_API KtStatus KiSessionTextOutput(const char *text) {
  if (auto f = device_hook<KtStatus (*)(const char *)>(kTextOutput)) return f(text);
  return text && std::fputs(text, stderr) >= 0 ? 0 : 2;
}

KI_API KtStatus KiSesmanAssert(const char *file, KtInt32 line, const char *assertion) {
  const char *file_text = file ? KsStringToGString(file) : nullptr;
  const char *assertion_text = assertion ? KsStringToGString(assertion) : nullptr;
  return static_cast<KtStatus>(KiSessionNotify(nullptr, KI_NOTIFY_DEBUG, 9, nullptr,
                                               file_text ? file_text : ks_sn_string_get_constant("<unknown>"), line,
                                               assertion_text ? assertion_text : ks_sn_string_get_constant("Unknown assert")));
}
