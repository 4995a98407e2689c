// The application context: the session data folder, the session manager's version
// and flags, the users and groups with the current user (sn_users.cpp), the access
// mode, the locale and the session manager's own message table (table 1), with its
// loader.

#include <cstring>

#include "sn_internal.h"

namespace {

constexpr KtNat32 kVersion = 0x07070300u;
constexpr KtNat32 kPlugInsFolder = 0xA40002u;

KtApplContext *context() {
  KtSnModule *m = ks_sn_module();
  return m && m->appl.initialised ? &m->appl.context : nullptr;
}

void free_string(char *&s) {
  if (s) ks_sn_string_functions()->dealloc(s);
  s = nullptr;
}

KtStatus reset_locale(KtApplContext *c, const char *name) {
  free_string(c->locale);
  if (!name) return 0;
  c->locale = ks_sn_string_new(name);
  if (!c->locale) return kSnNoMemory;
  // Once started, the messages of the new locale are loaded at once; before that the
  // start loads them.
  KtSnModule *m = ks_sn_module();
  if (m && (m->state_word & kSnStateStarted) && c->messages) return ks_sn_appl_load_messages();
  return 0;
}

}  // namespace

KtStatus ks_sn_appl_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->appl.initialised) return kSnBad;
  KtApplContext &c = m->appl.context;
  std::memset(&c, 0, sizeof c);
  c.version = kVersion;
  c.saved_diagnostic_handler = reinterpret_cast<KtFunc>(static_cast<uintptr_t>(1));
  c.first_start_pending = 1;
  c.customised_group = 1;
  c.current_user_word = kSnGuestWord;
  c.current_user = 1;
  c.current_group = 1;
  m->appl.initialised = 1;
  KtStatus s = sn_appl_users_initialise(&c);
  if (!KI_FAILED(s)) s = reset_locale(&c, ks_sn_string_get_constant("english_uk"));
  if (KI_FAILED(s)) {
    if (c.users) sn_appl_users_terminate(&c);
    m->appl.initialised = 0;
    return s;
  }
  c.access_mode = 0;
  c.flags = 0;
  return 0;
}

KtStatus ks_sn_appl_purge(void) { return context() ? 0 : kSnBad; }

KtStatus ks_sn_appl_terminate(void) {
  KtSnModule *m = ks_sn_module();
  KtApplContext *c = context();
  if (!c) return kSnBad;
  free_string(c->root_folder);
  free_string(c->locale);
  sn_appl_users_terminate(c);
  c->messages = nullptr;  // the table goes with the message tables
  m->appl.initialised = 0;
  return 0;
}

KtStatus ks_sn_appl_load_messages(void) {
  KtApplContext *c = context();
  if (!c) return kSnBad;
  if (!c->messages) {
    c->messages = ks_sn_messages_create(9, 11, 12, nullptr, 1);
    if (!c->messages) return kSnNoMemory;
  }
  return ks_sn_messages_load(c->messages, c->locale);
}

KtStatus ks_sn_appl_set_locale(const char *name) {
  KtApplContext *c = context();
  if (!c || !name || ks_sn_string_functions()->is_null(name)) return kSnBad;
  return reset_locale(c, name);
}

// The session data folder, set once: search context 0 looks there first.
KtStatus ks_sn_appl_set_root(const char *folder) {
  KtApplContext *c = context();
  if (!c || !folder || ks_sn_string_functions()->is_null(folder) || c->root_folder) return kSnBad;
  c->root_folder = ks_sn_string_new(folder);
  if (!c->root_folder) return kSnNoMemory;
  ks_sn_file_context_modify_path(0, folder, 0x10001u, nullptr);
  char path[kSnPathSize];
  const char *sep = ks_sn_string_get_special(kSnSpecialSlash);
  if (!sn_str_copy(path, sizeof path, folder) || !sn_str_append(path, sizeof path, sep) ||
      !sn_str_append(path, sizeof path, ks_sn_ascii_convert("textures")) || !sn_str_append(path, sizeof path, sep) ||
      !sn_str_append(path, sizeof path, ks_sn_ascii_convert("trees")))
    return kSnBad;
  ks_sn_file_context_modify_path(2, path, 0x10001u, nullptr);
  if (!sn_str_copy(path, sizeof path, folder) || !sn_str_append(path, sizeof path, sep) ||
      !sn_str_append(path, sizeof path, ks_sn_ascii_convert("plugins")))
    return kSnBad;
  char single[kSnPathSize];
  KtStatus s = ks_sn_string_convert(single, KI_GSTRING_ASCII, path, KI_GSTRING_CURRENT);
  if (KI_FAILED(s)) return s;
  _data value = ki::data_string(single);
  KiControlSet(kPlugInsFolder, &value);  // the plug-ins manager, when there is one
  return 0;
}
