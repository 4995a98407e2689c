// Users, groups and the current user: the two tables of the application context,
// the built-in users and groups, making a user or a group current with its
// password, changing passwords, and the administrator's password setting.
//
// A password is kept only as its salted one-way digest (yescrypt through crypt(3));
// a check digests the offered text with the stored salt and compares the two digests
// in constant time. No password text is kept, written, shown or logged.

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sessions/sn_appl.h"

namespace {

constexpr KtNat32 kTableStep = 32;
constexpr KtNat32 kGroupBits = 0x3FFu;
constexpr KtNat32 kGuest = 1, kGuests = 1;
constexpr KtNat32 kOwnUserFactor = 4096;
constexpr const char *kDigestPrefix = "$y$";  // yescrypt at the library's default cost

KtApplContext *context() { return ks_sn_appl(); }

/* ---- digests ------------------------------------------------------------------------------ */

void wipe(void *p, size_t n) { explicit_bzero(p, n); }

bool digests_equal(const char (&a)[kSnDigestSize], const char (&b)[kSnDigestSize]) {
  unsigned char difference = 0;
  for (size_t i = 0; i < kSnDigestSize; ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// The digest of UTF-8 text under the setting (a stored digest, or a new salt when
// none); an empty text has the empty digest.
KtStatus digest_utf8(const char *text, const char *setting, char (&out)[kSnDigestSize]) {
  std::memset(out, 0, sizeof out);
  if (!text || !*text) return 0;
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!setting) {
    if (!crypt_gensalt_rn(kDigestPrefix, 0, nullptr, 0, salt, sizeof salt)) return kSnNoMemory;
    setting = salt;
  }
  auto *work = static_cast<crypt_data *>(KiAllocate(sizeof(crypt_data)));
  if (!work) return kSnNoMemory;
  std::memset(work, 0, sizeof *work);
  const char *hash = crypt_r(text, setting, work);
  KtStatus s = 0;
  const size_t n = hash ? std::strlen(hash) : 0;
  if (!hash || hash[0] == '*' || n >= sizeof out)
    s = kSnNoMemory;
  else
    std::memcpy(out, hash, n);
  wipe(work, sizeof *work);
  KiDeallocate(work);
  return s;
}

KtInt32 utf8_characters(const char *text) {
  KtInt32 n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if ((*p & 0xC0u) != 0x80u) ++n;
  return n;
}

// A password of the current string type as UTF-8 text ("" for none), and whether it
// is short enough to be stored.
const char *password_text(const char *text, bool *fits) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  if (!text || !f || f->is_null(text)) {
    if (fits) *fits = true;
    return "";
  }
  if (fits) *fits = f->size(text, nullptr) <= static_cast<KtInt32>(kSnPasswordMax);
  return ks_sn_string_to_utf8(text);
}

/* ---- the administrator's password setting ------------------------------------------------ */

struct AdministratorSetting {
  std::mutex lock;
  bool made = false;     // the digest holds the setting
  bool given = false;    // the setting is a password the application gave, not the default
  char digest[kSnDigestSize] = {};
};

AdministratorSetting &administrator() {
  static AdministratorSetting setting;
  return setting;
}

// The password the administrator has where the application supplies none.
constexpr const char kDefaultAdministratorPassword[] = "ox_fen_lark";

// The digest of the default password, made once (the hash is slow on purpose) and
// kept as the setting while the application gives none.
KtStatus default_administrator_digest(AdministratorSetting &a, char (&out)[kSnDigestSize]) {
  if (a.made && !a.given) {
    std::memcpy(out, a.digest, sizeof out);
    return 0;
  }
  if (a.made) return digest_utf8(kDefaultAdministratorPassword, nullptr, out);  // the setting is another's
  KtStatus s = digest_utf8(kDefaultAdministratorPassword, nullptr, a.digest);
  if (KI_FAILED(s)) return s;
  a.made = true;
  std::memcpy(out, a.digest, sizeof out);
  return 0;
}

// The Administrator's record takes the setting as it stands when the context starts:
// a given password's digest at once, the default's where it is first needed.
void take_administrator_setting(KtApplContext *c) {
  AdministratorSetting &a = administrator();
  std::lock_guard<std::mutex> hold(a.lock);
  if (a.made && a.given) {
    std::memcpy(c->users[0].password, a.digest, sizeof c->users[0].password);
    c->administrator_digest_pending = 0;
  } else {
    c->administrator_digest_pending = 1;
  }
}

// The stored digest of a user, made first when it is the Administrator's pending one.
KtStatus user_digest(KtUser *u) {
  KtApplContext *c = context();
  if (!c || !c->administrator_digest_pending || u != &c->users[0]) return 0;
  AdministratorSetting &a = administrator();
  std::lock_guard<std::mutex> hold(a.lock);
  const KtStatus s = default_administrator_digest(a, u->password);
  if (!KI_FAILED(s)) c->administrator_digest_pending = 0;
  return s;
}

/* ---- tables ------------------------------------------------------------------------------- */

template <typename R> R *find(R *table, KtNat32 count, KtNat32 id) {
  for (KtNat32 i = 0; i < count; ++i)
    if (table[i].id == id) return &table[i];
  return nullptr;
}

// Room for one more record: the table grows by 32 when full; false (nothing changed)
// when it cannot.
template <typename R> bool make_room(R *&table, KtNat32 count, KtNat32 &capacity) {
  if (count < capacity) return true;
  const KtNat32 grown = capacity + kTableStep;
  auto *bigger = static_cast<R *>(ks_sn_reallocate(table, grown * static_cast<KtNat32>(sizeof(R))));
  if (!bigger) return false;
  table = bigger;
  capacity = grown;
  return true;
}

char *copy_name(const char *name) {
  return ks_sn_string_new(name ? name : ks_sn_string_get_constant(""));
}

void free_name(char *&name) {
  if (name) ks_sn_string_functions()->dealloc(name);
  name = nullptr;
}

KtStatus check_password(const char (&stored)[kSnDigestSize], const char *offered) {
  return sn_appl_password_matches(stored, offered) ? 0 : kSnAccess;
}

// A new password for a record: refused when too long, digested under a new salt.
KtStatus change_password(char (&stored)[kSnDigestSize], const char *old_password, const char *new_password) {
  bool fits = false;
  const char *text = password_text(new_password, &fits);
  if (!fits) return kSnBad;
  KtStatus s = check_password(stored, old_password);
  if (KI_FAILED(s)) return s;
  char digest[kSnDigestSize];
  s = digest_utf8(text, nullptr, digest);
  if (KI_FAILED(s)) return s;
  std::memcpy(stored, digest, sizeof digest);
  wipe(digest, sizeof digest);
  return 0;
}

void make_current(KtApplContext *c, KtNat32 user, KtNat32 group) {
  c->current_user = user & kSnUserBits;
  c->current_group = group;
  c->current_user_word = c->current_user | group << kSnGroupShift;
}

}  // namespace

/* ---- digests ---------------------------------------------------------------------------------- */

KtStatus sn_appl_encrypt(const char *text, char (&digest)[kSnDigestSize]) {
  bool fits = false;
  const char *utf8 = password_text(text, &fits);
  if (!fits) return kSnBad;
  return digest_utf8(utf8, nullptr, digest);
}

bool sn_appl_password_matches(const char (&stored)[kSnDigestSize], const char *offered) {
  const char *text = password_text(offered, nullptr);
  if (!stored[0]) return !*text;
  char digest[kSnDigestSize];
  const bool same = !KI_FAILED(digest_utf8(*text ? text : "", stored, digest)) && *text && digests_equal(stored, digest);
  wipe(digest, sizeof digest);
  return same;
}

KI_API KtStatus KiSessionManagerSetAdministratorPassword(const char *password) {
  if (password && utf8_characters(password) > static_cast<KtInt32>(kSnPasswordMax)) return kSnBad;
  char digest[kSnDigestSize];
  KtStatus s = digest_utf8(password ? password : kDefaultAdministratorPassword, nullptr, digest);
  if (KI_FAILED(s)) return s;
  AdministratorSetting &a = administrator();
  std::lock_guard<std::mutex> hold(a.lock);
  std::memcpy(a.digest, digest, sizeof digest);
  a.made = true;
  a.given = password != nullptr;
  wipe(digest, sizeof digest);
  return 0;
}

/* ---- records ------------------------------------------------------------------------------------ */

KtUser *sn_appl_find_user(KtNat32 id) {
  KtApplContext *c = context();
  return c && c->users ? find(c->users, c->user_count, id) : nullptr;
}

KtGroup *sn_appl_find_group(KtNat32 id) {
  KtApplContext *c = context();
  return c && c->groups ? find(c->groups, c->group_count, id) : nullptr;
}

KtStatus ks_sn_appl_create_user(KtNat32 id, KtNat32 group, const char *name) {
  KtApplContext *c = context();
  if (!c || !c->users || id > kSnUserBits || group > kGroupBits || find(c->users, c->user_count, id)) return kSnBad;
  char *copy = copy_name(name);
  if (!copy || !make_room(c->users, c->user_count, c->user_capacity)) {
    free_name(copy);
    return kSnNoMemory;
  }
  KtUser &u = c->users[c->user_count++];
  std::memset(&u, 0, sizeof u);
  u.id = id;
  u.group = group;
  u.name = copy;
  return 0;
}

KtStatus ks_sn_appl_create_group(KtNat32 id, const char *name) {
  KtApplContext *c = context();
  if (!c || !c->groups || id > kGroupBits || find(c->groups, c->group_count, id)) return kSnBad;
  char *copy = copy_name(name);
  if (!copy || !make_room(c->groups, c->group_count, c->group_capacity)) {
    free_name(copy);
    return kSnNoMemory;
  }
  KtGroup &g = c->groups[c->group_count++];
  std::memset(&g, 0, sizeof g);
  g.id = id;
  g.name = copy;
  if (id > 2) {
    KtStatus s = ks_sn_appl_create_user(id * kOwnUserFactor + 1, id, name);
    if (KI_FAILED(s)) {
      // The group without its own user is not kept.
      free_name(c->groups[--c->group_count].name);
      return s;
    }
  }
  return 0;
}

KtStatus ks_sn_appl_set_user(KtNat32 id, const char *password) {
  KtApplContext *c = context();
  KtUser *u = sn_appl_find_user(id);
  if (!c || !u) return kSnBad;
  KtStatus s = user_digest(u);
  if (!KI_FAILED(s)) s = check_password(u->password, password);
  if (KI_FAILED(s)) return s;
  make_current(c, id, u->group);
  return 0;
}

KtStatus ks_sn_appl_set_group(KtNat32 id, const char *password) {
  KtApplContext *c = context();
  KtGroup *g = sn_appl_find_group(id);
  if (!c || !g) return kSnBad;
  KtStatus s = check_password(g->password, password);
  if (KI_FAILED(s)) return s;
  make_current(c, c->current_user, id);
  return 0;
}

KtStatus ks_sn_appl_set_user_passwd(KtNat32 id, const char *old_password, const char *new_password) {
  if (id == kGuest && context()) return 0;
  KtUser *u = sn_appl_find_user(id);
  if (!u) return kSnBad;
  const KtStatus s = user_digest(u);
  return KI_FAILED(s) ? s : change_password(u->password, old_password, new_password);
}

KtStatus ks_sn_appl_set_group_passwd(KtNat32 id, const char *old_password, const char *new_password) {
  if (id == kGuests && context()) return 0;
  KtGroup *g = sn_appl_find_group(id);
  return g ? change_password(g->password, old_password, new_password) : kSnBad;
}

/* ---- the context's part ------------------------------------------------------------------------ */

namespace {

struct BuiltIn {
  bool group;
  KtNat32 id;
  KtNat32 group_id;
  const char *name;
};

constexpr BuiltIn kBuiltIns[] = {
    {true, 0, 0, "System"},          {true, 1, 0, "Guests"}, {true, 2, 0, "Kestrova Staff"},
    {false, 0, 0, "Administrator"},  {false, 1, 1, "Guest"}, {false, 2, 2, "Manager"},
};

// The user that KI_APPL_USER names: a number in C notation, 0 when it is none.
KtNat32 user_from_environment() {
  const char *text = std::getenv("KI_APPL_USER");
  if (!text || !*text) return 0;
  char *end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 0);
  if (end == text || *end || n > kSnUserBits) return 0;
  return static_cast<KtNat32>(n);
}

}  // namespace

KtStatus sn_appl_users_initialise(KtApplContext *c) {
  c->users = static_cast<KtUser *>(KiAllocate(kTableStep * sizeof(KtUser)));
  c->groups = c->users ? static_cast<KtGroup *>(KiAllocate(kTableStep * sizeof(KtGroup))) : nullptr;
  if (!c->groups) {
    KiDeallocate(c->users);
    c->users = nullptr;
    return kSnNoMemory;
  }
  c->user_count = c->group_count = 0;
  c->user_capacity = c->group_capacity = kTableStep;
  KtStatus s = 0;
  for (const BuiltIn &b : kBuiltIns) {
    const char *name = ks_sn_ascii_convert(b.name);
    s = b.group ? ks_sn_appl_create_group(b.id, name) : ks_sn_appl_create_user(b.id, b.group_id, name);
    if (KI_FAILED(s)) break;
  }
  if (!KI_FAILED(s)) take_administrator_setting(c);
  if (KI_FAILED(s)) {
    sn_appl_users_terminate(c);
    return s;
  }
  const KtNat32 wanted = user_from_environment();
  if (wanted == 0 || KI_FAILED(ks_sn_appl_set_user(wanted, nullptr))) ks_sn_appl_set_user(kGuest, nullptr);
  return 0;
}

void sn_appl_users_terminate(KtApplContext *c) {
  for (KtNat32 i = 0; c->users && i < c->user_count; ++i) {
    free_name(c->users[i].name);
    wipe(c->users[i].password, sizeof c->users[i].password);
  }
  for (KtNat32 i = 0; c->groups && i < c->group_count; ++i) {
    free_name(c->groups[i].name);
    wipe(c->groups[i].password, sizeof c->groups[i].password);
  }
  KiDeallocate(c->users);
  KiDeallocate(c->groups);
  c->users = nullptr;
  c->groups = nullptr;
  c->user_count = c->group_count = c->user_capacity = c->group_capacity = 0;
}
