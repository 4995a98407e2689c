// The application context: the session data folder, the session manager's version
// and flags, the users and groups with the current user (sn_users.cpp), the access
// mode, the locale and the session manager's own message table (table 1), with its
// loader.

#include <cstdlib>
#include <cstring>

#include "kiview.h"
#include "sessions/sn_appl.h"

namespace {

// Keeps the one application context inside the module record and carries it through its life.
// Initialise fills the record and sets up the users and the locale, the first update puts the
// diagnostic handler and the file mode in place, and terminate puts those back and releases what
// the context owns. Entry points other than initialise and the diagnostic handler fetch the record
// through context() and return kSnBad while it is not initialised. The customise text and the
// locale call both end in reset_locale, which reloads the message table once the session manager
// is started.
constexpr KtNat32 kVersion = 0x07070300u;
constexpr KtNat32 kPlugInsModule = 164, kPlugInsFolder = 0xA40002u;
// The two markers share a field with real function pointers, so both must be ruled out before that
// field is called or given back to the kernel. Marker 1 stands there until update has saved a
// handler.
const KtFunc kNoHandlerMarker = reinterpret_cast<KtFunc>(static_cast<uintptr_t>(1));
const KtFunc kHandlerDisabled = reinterpret_cast<KtFunc>(static_cast<uintptr_t>(2));

// Null covers both a missing module and a context not yet initialised or already terminated.
KtApplContext *context() {
  KtSnModule *m = ks_sn_module();
  return m && m->appl.initialised ? &m->appl.context : nullptr;
}

// Clearing the pointer through the reference makes a repeated call do nothing.
void free_string(char *&s) {
  if (s) ks_sn_string_functions()->dealloc(s);
  s = nullptr;
}

// The old text is freed before the new one is copied, so the name passed in must not be the stored
// locale itself. A null name leaves the context without a locale and counts as success.
KtStatus reset_locale(KtApplContext *c, const char *name) {
  free_string(c->locale);
  if (!name) return 0;
  c->locale = ks_sn_string_new(name);
  if (!c->locale) return kSnNoMemory;
  // Once started, the messages of the new locale are loaded at once; before that the
  // start loads them.
  KtSnModule *m = ks_sn_module();
  // The new locale is already stored when the load runs, so a failing load is reported but does
  // not bring the old name back.
  if (m && (m->state_word & kSnStateStarted) && c->messages) return ks_sn_appl_load_messages();
  return 0;
}

}  // namespace

KtStatus ks_sn_appl_initialise(void) {
  KtSnModule *m = ks_sn_module();
  // A second initialise is refused, since the memset would drop pointers the context still owns.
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
  // From here context() hands the record out, so the failure path below has to take the flag back.
  m->appl.initialised = 1;
  KtStatus s = sn_appl_users_initialise(&c);
  if (!KI_FAILED(s)) s = reset_locale(&c, ks_sn_string_get_constant("english_uk"));
  if (KI_FAILED(s)) {
    // The failure may come from the users or from the locale, so the users are torn down only if
    // their table was made.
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
  if (c->default_view) KiViewDestroy(static_cast<KtView>(c->default_view));
  c->default_view = nullptr;
  c->messages = nullptr;  // the table goes with the message tables
  // The flag is still set if update never got to its end; then neither handler nor file mode was
  // changed and there is nothing to put back.
  if (!c->first_start_pending) {
    if (c->saved_diagnostic_handler != kNoHandlerMarker && c->saved_diagnostic_handler != kHandlerDisabled)
      KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, c->saved_diagnostic_handler);
    ks_sn_file_set_mode(0x80000008u);
  }
  m->appl.initialised = 0;
  return 0;
}

// The first start: diagnostics become notifications and the kernel's file calls go
// through the session manager's search. Later calls do nothing.
KtStatus ks_sn_appl_update(void) {
  KtApplContext *c = context();
  if (!c) return kSnBad;
  if (!c->first_start_pending) return 0;
  // A failure here leaves first_start_pending set, so the next update tries again.
  if (!c->default_view) {
    c->default_view = KiViewCreate();
    if (!c->default_view) return kSnNoMemory;
  }
  // With marker 2 in the field the kernel's handler is neither saved nor replaced.
  if (c->saved_diagnostic_handler == kNoHandlerMarker) {
    c->saved_diagnostic_handler = KiCallBackGet(KI_CB_DIAGNOSTIC_OUTPUT);
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(sn_appl_ravd_diagnostic_handler));
  }
  ks_sn_file_set_mode(0x40000008u);
  c->first_start_pending = 0;
  return 0;
}

// Turns a kernel diagnostic into debug notification 16 and returns the answer as the status.
// Outside the initialised state it falls back to the saved handler, or to ks_default_diagnostic
// when the field holds a marker or null.
KtStatus sn_appl_ravd_diagnostic_handler(KtStatus status, KtNat32 message, KtNat32 module, KtNat32 count,
                                         const KtDiagnosticArg *arguments) {
  KtSnModule *m = ks_sn_module();
  KtApplContext *c = ks_sn_appl();
  if (!m || !c || !(m->state_word & kSnStateInitialised)) {
    auto saved = c ? reinterpret_cast<KtDiagnosticOutputFunc>(c->saved_diagnostic_handler) : nullptr;
    if (c && c->saved_diagnostic_handler != kNoHandlerMarker && c->saved_diagnostic_handler != kHandlerDisabled && saved)
      return saved(status, message, module, count, arguments);
    return ks_default_diagnostic(status, message, module, count, arguments);
  }
  char plain_text[1024];
  const char *text = nullptr;
  // The formatted text is multibyte and is converted only for another string type. If formatting
  // or conversion fails, text stays null and the constant below takes its place.
  if (KsDiagnosticFormat(plain_text, sizeof plain_text, status, message, module, count, arguments) == 0) {
    const KtNat32 type = ks_sn_string_type();
    text = type == KI_GSTRING_MULTIBYTE ? plain_text : KsGStringConvert(plain_text, KI_GSTRING_MULTIBYTE, type);
  }
  if (!text) text = ks_sn_string_get_constant("Unknown RAVD diagnostic!");
  return static_cast<KtStatus>(sn::notify(nullptr, KI_NOTIFY_DEBUG, 16, nullptr, static_cast<KtNat32>(status), module,
                                          message, text));
}

namespace {

// The next ':'-separated field of a customise text into `out`; false when it is
// longer than the field allows.
bool next_field(const char *&cursor, char *out, size_t cap) {
  // Reading "sales:0:3" field by field gives "sales", "0" and "3"; the cursor then rests on the
  // terminator, so the password, locale and string type come out empty rather than failing.
  const char *end = std::strchr(cursor, ':');
  const size_t n = end ? static_cast<size_t>(end - cursor) : std::strlen(cursor);
  // Equality is refused too, because the terminator needs a byte: the 17-byte password field takes
  // at most 16 characters.
  if (n >= cap) return false;
  std::memcpy(out, cursor, n);
  out[n] = '\0';
  cursor += n;
  if (*cursor == ':') ++cursor;
  return true;
}

bool decimal(const char *text, KtNat32 *value) {
  *value = 0;
  // An empty field counts as 0, which customise reads as not given.
  if (!text[0]) return true;
  char *end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  // The whole field must be digits to its end, so "12x" is refused.
  if (*end || v > 0xFFFFFFFFul) return false;
  *value = static_cast<KtNat32>(v);
  return true;
}

// A field's text in the session manager's string type (a temporary).
const char *in_type(const char *field) {
  // For ASCII the field itself comes back, so it has to outlive the use of the result.
  const KtNat32 type = ks_sn_string_type();
  return type == KI_GSTRING_ASCII ? field : KsGStringConvert(field, KI_GSTRING_ASCII, type);
}

}  // namespace

// "group name:user id:group id:password:locale:string type"; fields longer than
// their limits are refused.
KtStatus ks_sn_appl_customise(const char *text) {
  KtApplContext *c = context();
  if (!c || !text || ks_sn_string_functions()->is_null(text)) return kSnBad;
  const char *cursor = ks_sn_ascii_convert(text);
  if (!cursor) return kSnBad;
  char group_name[128], user_text[128], group_text[128], password[17], locale[128], string_type[16];
  // All fields are split and both numbers parsed before anything is applied, so a malformed text
  // changes nothing.
  if (!next_field(cursor, group_name, sizeof group_name) || !next_field(cursor, user_text, sizeof user_text) ||
      !next_field(cursor, group_text, sizeof group_text) || !next_field(cursor, password, sizeof password) ||
      !next_field(cursor, locale, sizeof locale) || !next_field(cursor, string_type, sizeof string_type))
    return kSnBad;
  KtNat32 user = 0, group = 0;
  if (!decimal(user_text, &user) || !decimal(group_text, &group)) return kSnBad;
  // A user id takes precedence: the group is looked at only when the user is 0. Naming the current
  // user skips both branches.
  if (user != 0 && user != c->current_user) {
    const KtStatus s = ks_sn_appl_set_user(user, password[0] ? in_type(password) : nullptr);
    if (KI_FAILED(s)) return s;
  } else if (user == 0 && group != 0 && group != c->current_group) {
    if (!sn_appl_find_group(group)) {
      const KtStatus s = ks_sn_appl_create_group(group, in_type(group_name));
      if (KI_FAILED(s)) return s;
    }
    c->customised_group = group;
    // The user's id is built from the group's: group 5 selects user 5 * 4096 + 1 = 20481. For
    // groups 1 and 2 the current user stays.
    if (group > 2) ks_sn_appl_set_user(group * 4096u + 1u, nullptr);
  }
  if (locale[0]) {
    const KtStatus s = reset_locale(c, in_type(locale));
    if (KI_FAILED(s)) return s;
  }
  if (string_type[0]) ks_sn_messages_set_string_type(string_type);
  return 0;
}

KtStatus ks_sn_appl_load_messages(void) {
  KtApplContext *c = context();
  if (!c) return kSnBad;
  // The table is made once and kept; later calls only load it again for the current locale.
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
  // For a folder "/data" this builds "/data/textures/trees" for search context 2; the same buffer
  // then takes "/data/plugins".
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
  // Only a plug-ins manager that is there takes the folder: the kernel reports a
  // control of a module that is not as a failure.
  if (KiModuleIsInitialised(kPlugInsModule, 0) == 0) KiControlSet(kPlugInsFolder, &value);
  return 0;
}
