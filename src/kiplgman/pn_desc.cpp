// Plug-in descriptors: what the manager knows of one plug-in file, the names made up
// for plug-ins that bring none, the names their files take in the plug-ins folder,
// loading one plug-in, and the changes of condition the list operations use.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ki_kernel.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "pn_internal.h"

namespace {

constexpr KtNat32 kDefaultClass = KI_PLUGIN_CLASS_NEW;
constexpr KtNat32 kCbCallBackGet = 0x104C1u, kCbCallBackSet = 0x104C2u;
constexpr size_t kTextSize = 1024;

// The preset goes to the output even when the plug-in cannot answer, so the field is defined
// whatever status comes back.
KtStatus get_word(KtPlugIn p, const char *key, KtNat32 preset, KtNat32 *out) {
  _data v = ki::data_nat32(preset);
  const KtStatus s = KiPlugInGetArg(p, key, nullptr, &v);
  *out = s ? preset : v.value.nat32;
  return s;
}

// A null string with a zero status means the plug-in has no such text: the field stays as it was
// and that counts as success. A text that is present is copied, so the descriptor owns its own.
KtStatus get_text(KtPlugIn p, const char *key, char **out) {
  _data v = ki::data_string(nullptr);
  const KtStatus s = KiPlugInGetArg(p, key, nullptr, &v);
  if (s || !v.value.string) return s;
  return ks_pn_replace_string_with_string_copy(out, v.value.string);
}

// The descriptor takes the plug-in and its identity.
KtStatus fill_with_plugin_data(KtPlugInDesc d, KtPlugIn p) {
  d->plugin = p;
  // The statuses are or-ed so that each question is still put after an earlier one fails. The sum
  // is good for a test against zero; with several failures it need not be any single call's code.
  KtStatus s = get_word(p, "KSD:class", kDefaultClass, &d->class_id);
  s |= get_text(p, "KSD:name", &d->name);
  s |= get_word(p, "KSD:type", 1, &d->type);
  s |= get_word(p, "KSD:version", 0, &d->version);
  s |= get_word(p, "KSD:required version", 0, &d->required_version);
  s |= get_word(p, "KSD:contents", 0, &d->contents);
  s |= get_text(p, "KSD:supplier", &d->supplier);
  // Copying null only frees the old name and cannot fail, so its status is not taken.
  ks_pn_replace_string_with_string_copy(&d->file_name, nullptr);
  d->state = KI_PLUGIN_DESC_BUILT;
  d->committed = 0;
  d->load_decision = 0;
  return s;
}

// The made-up text, cut to the buffer the texts are made in.
std::string made(const char *format, const char *text) {
  char buffer[kTextSize];
  std::snprintf(buffer, sizeof buffer, format, text);
  return buffer;
}
std::string made(const char *format, KtNat32 n) {
  char buffer[kTextSize];
  std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(n));
  return buffer;
}

// The stem of a native file name: without "unknown_" and a version "0x..._" before it.
std::string stem_of(const char *path) {
  // "unknown_0x00010002_Foo.bundle" gives "Foo.bundle": 8 characters for the prefix, 2 for "0x", 8
  // hex digits and the "_" bring the start to 19. The extension stays in the stem.
  std::string name = ks_plgman_get_file_name_from_path(path);
  size_t at = 0;
  if (name.compare(0, 8, "unknown_") == 0) at = 8;
  if (name.compare(at, 2, "0x") == 0) {
    at += 2;
    while (at < name.size() && std::isxdigit(static_cast<unsigned char>(name[at]))) ++at;
    if (at < name.size() && name[at] == '_') ++at;
  }
  // The stem can be empty, as for "0x12"; the caller then acts as if there were no path.
  return name.substr(at);
}

// The name and supplier given (each may be null) set where the plug-in has none.
KtStatus give_missing_texts(KtPlugIn p, const char *name, const char *supplier) {
  KtStatus s = 0;
  for (auto [key, text] : {std::pair{"KSD:name", name}, std::pair{"KSD:supplier", supplier}}) {
    _data v = ki::data_none();
    // A text the plug-in already has is never overwritten, and a plug-in that cannot answer for
    // the key is passed over without an error.
    if (!text || KiPlugInGetArg(p, key, nullptr, &v) != 0 || v.value.string) continue;
    _data given = ki::data_string(text);
    s |= KiPlugInSetArg(p, key, nullptr, &given);
  }
  return s;
}

// Destroying a descriptor destroys its plug-in too. Clearing the pointer first leaves the plug-in
// to the caller, which the failure paths of the build function rely on.
void release_without_plugin(KtPlugInDesc d) {
  d->plugin = nullptr;
  ks_pn_plugin_desc_destroy(d);
}

// A made-up supplier is a whole sentence, so file names carry "unknown" in its place; stem_of
// looks for exactly that prefix.
const char *supplier_part(KtPlugInDesc d) { return d->supplier_made_up || !d->supplier ? "unknown" : d->supplier; }

// The condition alone is not enough: a removed plug-in no longer has the archived condition,
// though its file may still lie in the archived folder, and the separate bit records that.
bool in_archived_folder(KtPlugInDesc d) {
  return pn_condition(d) == KI_PLUGIN_DESC_ARCHIVED || (d->state & KI_PLUGIN_DESC_IN_ARCHIVED_FOLDER);
}

}  // namespace

KtPlugInDesc ks_pn_plugin_desc_create(void) {
  PnShared *s = ks_pn_shared();
  auto *d = s ? static_cast<KtPlugInDesc>(KiFreeListAllocate(s->descs)) : nullptr;
  if (!d) return nullptr;
  // Zeroing makes the plug-in, the texts and the file name null, which the other functions read as
  // absent. Only fields whose default is not zero are set after it.
  std::memset(d, 0, sizeof *d);
  d->class_id = kDefaultClass;
  d->type = 1;
  d->state = KI_PLUGIN_DESC_BUILT;
  d->last_session_state = 0x1004u;
  return d;
}

// The descriptor owns its plug-in and three strings. The record is freed even when destroying the
// plug-in fails, so the pointer is dead after any status but the early refusal, where nothing has
// been touched.
KtStatus ks_pn_plugin_desc_destroy(KtPlugInDesc d) {
  PnShared *s = ks_pn_shared();
  if (!d || !s) return pn::kBad;
  const KtStatus st = d->plugin ? KiPlugInDestroy(d->plugin) : 0;
  d->plugin = nullptr;
  KiDeallocate(d->name);
  KiDeallocate(d->supplier);
  KiDeallocate(d->file_name);
  KiFreeListDeallocate(s->descs, d);
  return st;
}

// On success the descriptor owns the plug-in. On failure the output is null and the plug-in still
// belongs to the caller, who must dispose of it.
KtStatus ks_pn_plugin_desc_build_for_plugin(KtPlugInDesc *out, KtPlugIn plugin, const char *path) {
  *out = nullptr;
  PnShared *sh = ks_pn_shared();
  KtPlugInDesc d = ks_pn_plugin_desc_create();
  if (!d || !sh) return pn::kNoMemory;
  if (const KtStatus s = fill_with_plugin_data(d, plugin)) {
    release_without_plugin(d);
    return s;
  }
  const bool native = d->type == KI_PLUGIN_KIND_NATIVE, data = d->type == KI_PLUGIN_KIND_DATA;
  if (native && d->name && d->supplier) {
    *out = d;
    return 0;
  }
  // Only the native kind takes a stem from its path. A data plug-in always has an empty one and
  // falls through to its name or to a number below.
  const std::string stem = native && path ? stem_of(path) : std::string();
  const bool has_stem = !stem.empty();
  KtStatus s = 0;
  // The supplier step draws the number and the name step uses it again, so a data plug-in that
  // brings neither text gets a matching pair: with the counter at 1, "Unknown supplier for archive
  // plug-in no 1" and "Unnamed archive plug-in no 1".
  KtNat32 n = 0;
  bool made_supplier = false, made_name = false;
  // Without a supplier of its own the descriptor's counts as made up, whatever its
  // kind; only data and native plug-ins are given a text.
  if (!d->supplier && (data || native)) {
    std::string text;
    if (data && d->name) text = made("Unknown supplier of '%s'", d->name);
    else if (has_stem) text = made("Unknown supplier of '%s'", stem.c_str());
    else if (data) text = made("Unknown supplier for archive plug-in no %d", n = sh->anonymous++);
    else s = pn::kBad;
    if (!s) {
      s = ks_pn_replace_string_with_string_copy(&d->supplier, text.c_str());
      made_supplier = true;
    }
  }
  if (!d->supplier || made_supplier) d->supplier_made_up = 1;
  if (!s && !d->name && (data || native)) {
    std::string text;
    if (has_stem) text = made("Unnamed plug-in from '%s'", stem.c_str());
    else if (data) text = made("Unnamed archive plug-in no %d", n);
    else s = pn::kBad;
    if (!s) {
      s = ks_pn_replace_string_with_string_copy(&d->name, text.c_str());
      made_name = true;
    }
  }
  // The plug-in and its descriptor agree on what was made up.
  if (!s) s = give_missing_texts(plugin, made_name ? d->name : nullptr, made_supplier ? d->supplier : nullptr);
  if (s) {
    release_without_plugin(d);
    return s;
  }
  *out = d;
  return 0;
}

// Works byte by byte: quotes vanish, ASCII letters, digits, "_" and "." stay, and the rest turns
// into "_". "Joe's Tool-2.ksp" becomes "Joes_Tool_2.ksp", and a two-byte UTF-8 letter becomes
// "__". Since "/" is replaced too, the result cannot name another folder.
void ks_pn_file_name_do_correct_characters(std::string &name) {
  std::string out;
  for (char c : name) {
    if (c == '\'' || c == '"') continue;
    const auto u = static_cast<unsigned char>(c);
    // The test against 0x80 comes first so that a locale in which isalnum accepts high bytes
    // cannot let them through.
    out += (u < 0x80 && (std::isalnum(u) || c == '_' || c == '.')) ? c : '_';
  }
  name = out;
}

std::string ks_pn_plugin_desc_build_file_name_for_archive(KtPlugInDesc d) {
  const char *name = d->name ? d->name : "unknown";
  char buffer[kTextSize];
  _data handler_name = ki::data_string(nullptr);
  // Without a handler, or with one that has no name, the class number in hex stands at the front
  // instead.
  KtPlugInHandler h = KiPlugInHandlerGet(d->class_id);
  if (h && KiPlugInHandlerGetArg(h, "KSD:name", &handler_name) == 0 && handler_name.value.string)
    std::snprintf(buffer, sizeof buffer, "%s_%s_%s_0x%08x.ksp", handler_name.value.string, supplier_part(d), name,
                  static_cast<unsigned>(d->version));
  else
    std::snprintf(buffer, sizeof buffer, "0x%04x_%s_%s_0x%08x.ksp", static_cast<unsigned>(d->class_id),
                  supplier_part(d), name, static_cast<unsigned>(d->version));
  // The correction runs on the finished name, so it covers the handler's text as well as the
  // supplier's and the plug-in's. The "0x" and ".ksp" consist of characters that it keeps.
  std::string file = buffer;
  ks_pn_file_name_do_correct_characters(file);
  return file;
}

// Puts the parts in the order in which stem_of takes them off. Version 2 of "/x/Foo.bundle"
// without a supplier of its own becomes "unknown_0x00000002_Foo.bundle", from which "Foo.bundle"
// can be had again.
std::string ks_pn_plugin_desc_build_file_name_for_native_plugin(KtPlugInDesc d, const char *source) {
  char buffer[kTextSize];
  std::snprintf(buffer, sizeof buffer, "%s_0x%08x_%s", supplier_part(d), static_cast<unsigned>(d->version),
                ks_plgman_get_file_name_from_path(source).c_str());
  std::string file = buffer;
  ks_pn_file_name_do_correct_characters(file);
  return file;
}

// The answer points into the calling thread's context and is not a copy, so the caller must not
// free it. Null means that there is no plug-ins folder.
const char *ks_pn_desc_folder(KtPlugInDesc d) {
  PnContext *c = ks_pn_context();
  if (!c || !c->folder) return nullptr;
  return in_archived_folder(d) ? c->archived : c->folder;
}

// The path is newly allocated and the caller frees it with KiDeallocate. Null can mean no folder,
// a file name that is absent or not bare, or no memory.
char *ks_pn_desc_get_full_file_path(KtPlugInDesc d) {
  const char *folder = ks_pn_desc_folder(d);
  return folder && ks_pn_is_bare_name(d->file_name) ? ks_pn_build_full_file_path(folder, d->file_name) : nullptr;
}

// Only the last part of the path is kept. The folder is worked out from the state each time, so a
// change of condition can change the full path without touching the name.
KtStatus ks_pn_desc_set_file_name(KtPlugInDesc d, const char *path) {
  if (!path) return ks_pn_replace_string_with_string_copy(&d->file_name, nullptr);
  return ks_pn_replace_string_with_string_copy(&d->file_name, ks_plgman_get_file_name_from_path(path).c_str());
}

namespace {

// Makes the descriptor's plug-in from its file, which must lie in its folder.
KtStatus load_plugin_object(KtPlugInDesc d) {
  if (d->plugin) return 0;
  if (!d->file_name) return pn::kFail;
  const char *folder = ks_pn_desc_folder(d);
  char *path = ks_pn_desc_get_full_file_path(d);
  if (!path) return folder ? pn::kNoMemory : pn::kFail;
  KtPlugIn p = nullptr;
  // This start value is also the answer for a type that is neither native nor data, since no
  // branch below then sets another.
  KtStatus s = pn::kFail;
  // A bare name can still be a symbolic link that leads elsewhere, so the resolved path is tested
  // before anything is loaded. A file that does not exist fails here as well.
  if (!ks_pn_path_is_inside(path, folder)) s = pn::kFail;
  else if (d->type == KI_PLUGIN_KIND_NATIVE) s = KsPlugInCreateFromNativeLibrary(path, folder, &p);
  else if (d->type == KI_PLUGIN_KIND_DATA) s = KsPlugInCreateFromArchiveFile(path, d->file_name, &p);
  KiDeallocate(path);
  if (!s && !p) s = pn::kFail;
  // The texts the descriptor holds are handed to the new plug-in before it is attached, so that
  // both go by the same name and supplier after a reload.
  if (!s) s = give_missing_texts(p, d->name, d->supplier);
  if (s) {
    // The descriptor does not own the new plug-in yet, so it has to be destroyed here.
    if (p) KiPlugInDestroy(p);
    return s;
  }
  d->plugin = p;
  return 0;
}

}  // namespace

// Runs load, validate and initialise in that order and stops at the first failure. Each kind of
// failure leaves its own marker above the low 12 bits, in the state and the last-session state
// alike. A plug-in that fails to validate or initialise stays attached to the descriptor.
KtStatus ks_pn_plugin_desc_load_and_initialise(KtPlugInDesc d) {
  if (!d->plugin) {
    if (const KtStatus s = load_plugin_object(d)) {
      pn_mark(d, (d->state & pn::kLow) | (d->file_name ? KI_PLUGIN_DESC_LOAD_FAILED : KI_PLUGIN_DESC_NO_FILE_NAME));
      return s;
    }
  }
  KtNat32 result = 0;
  const KtStatus v = KiPlugInValidate(d->plugin, &result);
  // The call can succeed and still report a problem through the result word. With v at 0 and a
  // non-zero result, the caller gets the plain warning status.
  if (v || result) {
    pn_mark(d, (d->state & pn::kLow) | KI_PLUGIN_DESC_NEEDS_NEWER_SYSTEM);
    return v | pn::kWarn;
  }
  const KtStatus s = KiPlugInInitialise(d->plugin, KiCallBackGet(kCbCallBackGet), KiCallBackGet(kCbCallBackSet));
  // A failure keeps all the low 12 bits. On success the mask 0xFF3 also clears bits 2 and 3 to
  // make room for the loaded value, and any marker above bit 11 goes.
  if (s) pn_mark(d, (d->state & pn::kLow) | KI_PLUGIN_DESC_INIT_FAILED);
  else pn_mark(d, (d->state & 0xFF3u) | KI_PLUGIN_DESC_LOADED);
  return s;
}

// Settles what should happen to the plug-in but loads nothing: the outcome is left in
// load_decision, and the status is 0 on each path.
KtStatus ks_pn_plugin_desc_filter_enabled_not_loaded(KtPlugInDesc d) {
  if (d->plugin) {
    KtNat32 result = 0;
    // Validation needs the plug-in in memory. One still on disk goes straight to the policy and is
    // validated when it is loaded.
    if (KiPlugInValidate(d->plugin, &result) != 0 || result) {
      pn_mark(d, (d->state & pn::kLow) | KI_PLUGIN_DESC_NEEDS_NEWER_SYSTEM);
      d->load_decision = 1;
      return 0;
    }
  }
  _data answer = ki::data_word(KI_TYPE_ENUM, 0);
  if (ks_pn_ask(KI_PLUGINS_ASK_LOAD, d, nullptr, &answer)) {
    const KtNat32 a = answer.value.nat32;
    // The answer starts at 0, so a policy that accepts without filling it in gets whatever 0 maps
    // to here; values other than the two named give 3.
    d->load_decision = a == KI_PLUGINS_LOAD_NOT_THIS_SESSION ? 2 : a == KI_PLUGINS_LOAD_YES ? 4 : 3;
  } else {
    // When the policy does not accept, the plug-in goes back to being new and only the low 4 bits
    // survive. The last-session state is left alone here, unlike in the branch above that uses
    // pn_mark.
    d->state = (d->state & 0xFu) | KI_PLUGIN_DESC_NEW | KI_PLUGIN_DESC_WAS_NEW;
    d->load_decision = 1;
  }
  return 0;
}

void ks_pn_plugin_desc_on_init_process(KtPlugInDesc d) {
  // Conditions without a case below keep the marker they came with.
  KtNat32 marker = d->state & ~pn::kLow;
  switch (pn_condition(d)) {
    case KI_PLUGIN_DESC_ENABLED: marker = KI_PLUGIN_DESC_WAS_ENABLED; break;
    case KI_PLUGIN_DESC_DISABLED: marker = KI_PLUGIN_DESC_WAS_DISABLED; break;
    case KI_PLUGIN_DESC_NEW:
      // A new plug-in that is marked as suspected stays so; overwriting the marker would lose the
      // suspicion.
      if ((d->state & ~pn::kLow) != KI_PLUGIN_DESC_SUSPECTED) marker = KI_PLUGIN_DESC_WAS_NEW;
      break;
    case KI_PLUGIN_DESC_ARCHIVED: marker = KI_PLUGIN_DESC_WAS_ARCHIVED; break;
    case KI_PLUGIN_DESC_ARCHIVE_PENDING: marker = KI_PLUGIN_DESC_WAS_ARCHIVE_PENDING; break;
    case KI_PLUGIN_DESC_REMOVED: marker = KI_PLUGIN_DESC_WAS_REMOVED; break;
    default: break;
  }
  // Bit 31 says where a removed plug-in's file lies: it stays.
  const KtNat32 keep = d->state & KI_PLUGIN_DESC_IN_ARCHIVED_FOLDER;
  // Nothing counts as loaded at the start of a process, whatever the state said before. Origin and
  // condition carry over, and the marker records what the condition was.
  d->state = (d->state & (pn::kOriginMask | pn::kConditionMask)) | KI_PLUGIN_DESC_NOT_LOADED | marker | keep;
}

// Only a disabled or new plug-in can be enabled. For other conditions, such as archived or
// removed, the call changes nothing and answers 0.
KtStatus ks_pn_plugin_desc_enable(KtPlugInDesc d) {
  const KtNat32 c = pn_condition(d);
  if (c != KI_PLUGIN_DESC_DISABLED && c != KI_PLUGIN_DESC_NEW) return 0;
  KtStatus s = 0;
  // A plug-in that refuses yields a warning only: the condition still becomes enabled. One that is
  // not loaded just has its bits changed.
  if (pn_loaded(d) && d->plugin && KsPlugInEnable(d->plugin) != 0) s = pn::kWarn;
  d->state = (d->state & ~pn::kConditionMask) | KI_PLUGIN_DESC_ENABLED;
  return s;
}

KtStatus ks_pn_plugin_desc_disable(KtPlugInDesc d) {
  if (pn_condition(d) == KI_PLUGIN_DESC_DISABLED) return 0;
  KtStatus s = 0;
  // The mask takes in bits 2 to 11 together, so the plug-in is called for one exact combination of
  // them; bits 0 and 1 play no part. The condition is set to disabled either way.
  if ((d->state & 0xFFCu) == 0x18u && d->plugin && KsPlugInDisable(d->plugin) != 0) s = pn::kWarn;
  d->state = (d->state & ~pn::kConditionMask) | KI_PLUGIN_DESC_DISABLED;
  return s;
}

// The caller picks the new condition, which must lie within the condition mask because it is or-ed
// into the state.
KtStatus ks_pn_plugin_desc_remove(KtPlugInDesc d, KtNat32 condition) {
  const KtNat32 c = pn_condition(d);
  const bool gone = c == KI_PLUGIN_DESC_ARCHIVED || c == KI_PLUGIN_DESC_ARCHIVE_PENDING || c == KI_PLUGIN_DESC_REMOVED;
  KtStatus s = 0;
  // A plug-in whose old condition was already archived, pending or removed is not unloaded a
  // second time. A failed unload gives a warning, and the condition changes all the same.
  if (pn_loaded(d) && !gone && d->plugin && KsPlugInUnload(d->plugin) != 0) s = pn::kWarn;
  d->state = (d->state & ~pn::kConditionMask) | condition;
  return s;
}

// Changes the condition bits and nothing else: no file is moved and the plug-in is not called.
void ks_pn_plugin_desc_restore(KtPlugInDesc d, KtNat32 condition) {
  d->state = (d->state & ~pn::kConditionMask) | condition;
}

// Two missing names, or two missing suppliers, count as equal. The version is left out on purpose
// of the comparison and is added by the stricter test that follows.
bool ks_pn_plugin_desc_are_different_versions_of_the_same_plugin(KtPlugInDesc a, KtPlugInDesc b) {
  return ks_pn_are_strings_the_same(a->name, b->name) && ks_pn_are_strings_the_same(a->supplier, b->supplier) &&
         a->class_id == b->class_id && a->contents == b->contents;
}

bool ks_pn_plugin_desc_are_plugins_the_same(KtPlugInDesc a, KtPlugInDesc b) {
  return ks_pn_plugin_desc_are_different_versions_of_the_same_plugin(a, b) && a->version == b->version;
}

/* ---- public accessors ---------------------------------------------------------------------------------- */

KI_API KtPlugIn KiPlugInDescGetPlugIn(KtPlugInDesc desc) { return desc ? desc->plugin : nullptr; }
KI_API KtNat32 KiPlugInDescGetState(KtPlugInDesc desc) { return desc ? desc->state : 0; }
// The text belongs to the descriptor and lasts until its file name is replaced or the descriptor
// is destroyed.
KI_API const char *KiPlugInDescGetFileName(KtPlugInDesc desc) { return desc ? desc->file_name : nullptr; }

KI_API KtStatus KiPlugInDescGetPlugInArg(KtPlugInDesc desc, const char *key, _data *qualifier, _data *value) {
  if (!desc) return pn::kBad;
  // An attached plug-in answers for itself, with any key it knows. Without one, the seven keys
  // below are answered from the record, so a plug-in can be described before it is loaded; the
  // qualifier is then ignored.
  if (desc->plugin) return KiPlugInGetArg(desc->plugin, key, qualifier, value);
  if (!key || !value) return pn::kBad;
  if (std::strncmp(key, "KSD", 3) != 0) return pn::kFail;
  const std::string k = key;
  if (k == "KSD:class") return ki::answer(value, ki::data_word(KI_TYPE_ENUM, desc->class_id));
  if (k == "KSD:type") return ki::answer(value, ki::data_word(KI_TYPE_ENUM, desc->type));
  if (k == "KSD:version") return ki::answer(value, ki::data_word(KI_TYPE_ENUM, desc->version));
  if (k == "KSD:required version") return ki::answer(value, ki::data_word(KI_TYPE_ENUM, desc->required_version));
  if (k == "KSD:contents") return ki::answer(value, ki::data_bits(desc->contents));
  if (k == "KSD:name") return ki::answer(value, ki::data_string(desc->name));
  if (k == "KSD:supplier") return ki::answer(value, ki::data_string(desc->supplier));
  return pn::kFail;
}

KI_API KtStatus KiPlugInDescSetPlugInArg(KtPlugInDesc desc, const char *key, _data *qualifier, _data *value) {
  if (!desc) return pn::kBad;
  // Setting needs an attached plug-in, even for keys that can be read without one. The
  // descriptor's own fields are not updated.
  return desc->plugin ? KiPlugInSetArg(desc->plugin, key, qualifier, value) : pn::kFail;
}

KI_API KtGenericReference KiPlugInDescReferenceCreate(KtPlugInDesc desc) { return KiGenericReferenceCreate(desc); }
KI_API KtGenericReference KiPlugInDescReferenceAppend(KtGenericReference list, KtGenericReference other) {
  return KiGenericReferenceAppend(list, other);
}
KI_API KtGenericReference KiPlugInDescReferenceRemove(KtGenericReference list, KtGenericReference *node) {
  return KiGenericReferenceRemove(list, node);
}
KI_API KtStatus KiPlugInDescReferenceDestroy(KtGenericReference list, KtBoolean destroy_descs) {
  // Here only the list goes; the descriptors it refers to live on.
  if (!destroy_descs) return KiGenericReferenceDestroy(list, nullptr);
  // A descriptor the manager still lists stays: the list would point at a freed record.
  return KiGenericReferenceDestroy(list, [](void *d) {
    PnShared *s = ks_pn_shared();
    auto *desc = static_cast<KtPlugInDesc>(d);
    if (desc && !(s && ks_pn_plugins_list_find_plugin_desc(s->list, desc))) ks_pn_plugin_desc_destroy(desc);
  });
}
