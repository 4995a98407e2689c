// Files of the session manager: read requests through the search contexts, the
// line and word reader of its text files, and the path iterator.
//
// Names reach the file layer in the session manager's string type and are opened
// as the platform's multi-byte text; folders are kept in that form.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "services/sn_services.h"
#include "sn_module.h"

namespace {

// Every request ends in sn_file_open, which does the existence checks, picks the open mode and
// makes the lock file. ks_sn_file_open sits above it and tries the name as given, then the folders
// of the contexts named in the flags, then a query to the application. With the hooks in place the
// kernel's own opens take the same route, while the saved call-backs do the real opening. Apart
// from the path iterator, the state lives in the module's file unit, set up by
// ks_sn_utils_initialise and released by ks_sn_utils_terminate; found paths and split names are
// kept in its buffers and overwritten by later calls.
constexpr KtNat32 kDialogMessages[kSnContexts] = {110, 109, 202, 304, 305};
constexpr KtNat32 kMustExist = 0x1, kMustNotExist = 0x2, kRead = 0x4, kWrite = 0x8, kAppend = 0x10, kLock = 0x20;
constexpr KtNat32 kNotAsGiven = 0x80, kAddFolder = 0x200, kNoSplit = 0x400, kAsk = 0x800;
constexpr KtNat32 kContext0 = 0x10000;
constexpr KtNat32 kNoOwnContext = 0x40000000u, kFirstFolder = 0x80000000u;
constexpr KtNat32 kSearching = 0x2;  // file mode bit

KtSnFiles *files() {
  KtSnModule *m = ks_sn_module();
  return m && m->files.initialised ? &m->files : nullptr;
}

// The context arrays are set up with this function, so shrinking one to 0 also frees the folder
// strings of its items.
KtStatus destroy_item(void *element) {
  auto *item = static_cast<KtSnPathItem *>(element);
  KiDeallocate(item->folder);
  KiDeallocate(item->second);
  item->folder = item->second = nullptr;
  return 0;
}

// The name as multi-byte text (a kernel temporary or the name itself).
const char *plain(const char *name) {
  if (!name) return nullptr;
  const KtNat32 type = ks_sn_string_type();
  return type == KI_GSTRING_MULTIBYTE ? name : KsGStringConvert(name, type, KI_GSTRING_MULTIBYTE);
}

bool is_separator(char c) { return c == '/'; }

// The kernel's file call-backs the session manager opens and closes with (those in
// place before its own hooks).
FILE *kernel_open(KtSnFiles *f, const char *path, KtNat32 mode, uintptr_t kind) {
  // Calls the saved function directly: through the installed call-back the open hook would end up
  // calling itself. With nothing saved the kernel's default open serves.
  auto open = reinterpret_cast<KtFileOpenFunc>(f->saved_open);
  return open ? open(path, mode, reinterpret_cast<void *>(kind)) : ks_ss_file_open(path, mode, reinterpret_cast<void *>(kind));
}

KtStatus kernel_close(KtSnFiles *f, FILE *file) {
  auto close = reinterpret_cast<KtFileCloseFunc>(f->saved_close);
  return close ? close(file) : ks_ss_file_close(file);
}

// A file counts as present when it opens for reading, so one without read permission counts as
// missing. The probe is quiet and is closed at once.
bool can_read(KtSnFiles *f, const char *path, uintptr_t kind) {
  FILE *check = kernel_open(f, path, KI_FILE_READ | KI_FILE_QUIET, kind);
  if (check) kernel_close(f, check);
  return check != nullptr;
}

bool lock_name(char *out, size_t cap, const char *path) {
  // "a.ksi" gives "a.ksi.LCK". A name that would be cut short is refused, as it would lock another
  // file.
  const int n = std::snprintf(out, cap, "%s.LCK", path);
  return n >= 0 && static_cast<size_t>(n) < cap;
}

}  // namespace

// Results up to 3 are successes: 0 when just the checks were asked for, 1 for an opened file, 3
// for one opened with its lock file made. 4 means locked by somebody else, 5 a failed existence
// check, 6 any other failure. Callers compare with 3.
KtInt32 sn_file_open(const char *path, KtNat32 flags, FILE **file) {
  if (file) *file = nullptr;
  KtSnFiles *f = files();
  if (!f || !path) return 6;
  const bool read = flags & kRead, write = flags & kWrite;
  KtNat32 checks = flags & (kMustExist | kMustNotExist);
  bool lock = flags & kLock;
  KtNat32 mode = 0;
  if (write && (flags & kAppend)) {
    mode = KI_FILE_APPEND;
  } else if (read && (!write || (flags & kMustExist))) {
    mode = KI_FILE_READ;
    // Opening for reading fails by itself on a missing file, so no probe is needed first.
    checks = 0;
  } else if (write) {
    mode = KI_FILE_WRITE;
  }
  if (read && write) mode |= KI_FILE_UPDATE;
  // A request that just checks for existence opens nothing, so it takes no lock.
  if (mode == 0 && checks) lock = false;
  // 0x40000 is the bit of context 2 and gives kind 1; a bit of another context gives 5, and no
  // context bit gives 0.
  const uintptr_t kind = (flags & 0x40000u) ? 1u : (flags & 0x1F0000u) ? 5u : 0u;
  char lock_path[kSnPathSize];
  if (lock) {
    if (!lock_name(lock_path, sizeof lock_path, path)) return 6;
    // Tested before the file itself is touched, so a locked file is not opened at all.
    if (can_read(f, lock_path, kind)) return 4;
  }
  if (checks) {
    const bool there = can_read(f, path, kind);
    if ((there && (checks & kMustNotExist)) || (!there && (checks & kMustExist))) return 5;
  }
  if (mode == 0) return 0;
  FILE *opened = kernel_open(f, path, mode | KI_FILE_QUIET, kind);
  if (!opened) return 6;
  // Stays 1 when no lock was asked for, or when the lock file could not be made for a reason other
  // than its existence, such as a folder without write permission.
  KtInt32 result = 1;
  if (lock) {
    // The lock file is made only when it does not exist yet: one that appeared since
    // the check belongs to somebody else, and the file stays closed.
    const int fd = ::open(lock_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      ::close(fd);
      result = 3;
    } else if (errno == EEXIST) {
      kernel_close(f, opened);
      return 4;
    }
  }
  // Without a place for the file the open serves as a test and the file is closed again.
  if (file)
    *file = opened;
  else
    kernel_close(f, opened);
  return result;
}

namespace {

KtInt32 attempt(const char *path, KtNat32 flags, FILE **file) { return sn_file_open(path, flags, file); }

bool join(char *out, size_t cap, const char *folder, const char *name) {
  const size_t fl = std::strlen(folder);
  // One separator is put in when neither side brings it: "/a" with "b" and "/a/" with "b" both
  // give "/a/b". An empty folder leaves the name as it is.
  const bool sep = fl > 0 && !is_separator(folder[fl - 1]) && !is_separator(name[0]);
  const int n = std::snprintf(out, cap, "%s%s%s", folder, sep ? "/" : "", name);
  return n >= 0 && static_cast<size_t>(n) < cap;
}

}  // namespace

/* ---- the unit ------------------------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kHookBit = 0x8;  // file mode: the kernel's file call-backs go through the hooks
constexpr KtNat32 kFilterMessages[kSnContexts] = {407, 411, 0, 414, 415};

bool is_hook(KtFunc function) {
  return function == ki::as_func(sn_utils_ravd_file_search) || function == ki::as_func(sn_utils_ravd_file_open) ||
         function == ki::as_func(sn_utils_ravd_file_close);
}

// Keeps the kernel's file calls, unless one of the hooks is in place: every set of a
// call-back runs a system update, so the update sees the hooks half installed or half
// taken down, and what the hooks replaced is kept already.
bool keep_kernel_file_calls(KtSnFiles &f) {
  const KtFunc search = KiCallBackGet(KI_CB_FILE_SEARCH), open = KiCallBackGet(KI_CB_FILE_OPEN),
               close = KiCallBackGet(KI_CB_FILE_CLOSE);
  if (is_hook(search) || is_hook(open) || is_hook(close)) return false;
  f.saved_search = search;
  f.saved_open = open;
  f.saved_close = close;
  return true;
}

void install_hooks() {
  KiCallBackSet(KI_CB_FILE_SEARCH, ki::as_func(sn_utils_ravd_file_search));
  KiCallBackSet(KI_CB_FILE_OPEN, ki::as_func(sn_utils_ravd_file_open));
  KiCallBackSet(KI_CB_FILE_CLOSE, ki::as_func(sn_utils_ravd_file_close));
}

void restore_kernel_file_calls(const KtSnFiles &f) {
  KiCallBackSet(KI_CB_FILE_SEARCH, f.saved_search);
  KiCallBackSet(KI_CB_FILE_OPEN, f.saved_open);
  KiCallBackSet(KI_CB_FILE_CLOSE, f.saved_close);
}

}  // namespace

KtStatus ks_sn_utils_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->files.initialised) return kSnBad;
  KtSnFiles &f = m->files;
  f.console_slot = KtSnReader{};
  // Standard input is the reader at the bottom; f.reader points to it whenever no file is pushed.
  f.console_slot.file = stdin;
  f.console_slot.buffer = static_cast<char *>(KiAllocate(kSnReaderBuffer));
  if (!f.console_slot.buffer) return kSnNoMemory;
  f.reader = &f.console_slot;
  f.reader_count = 0;
  f.reader_group = 0;
  for (KtSnReader *&slot : f.reader_slots) slot = nullptr;
  const KtStatus drivers = sn_utils_init_drivers(&f.drivers, 0);
  if (KI_FAILED(drivers)) {
    KiDeallocate(f.console_slot.buffer);
    f.console_slot.buffer = nullptr;
    return drivers;
  }
  // Has the searching bit 0x2 set and the hook bit 0x8 clear, so folders are searched from the
  // start and the kernel's calls are left alone.
  f.file_mode = 3;
  f.unanswered_queries = 0;
  // 0 counts unanswered queries and after three asks whether to stop, 1 goes on asking without a
  // count, 2 stops asking.
  f.ask_state = 1;
  ks_sn_variable_array_init(&f.hook_stack, sizeof(KtNat32), 4);
  keep_kernel_file_calls(f);
  f.filters_filled = 0;
  f.image_filter[0] = '\0';
  f.image_filter_key = 0;
  f.image_filter_built = 0;
  for (KtNat32 i = 0; i < kSnContexts; ++i) {
    f.contexts[i].current_item = 0;
    f.contexts[i].filter_text = nullptr;
    f.contexts[i].dialog_message = kDialogMessages[i];
    ks_sn_variable_array_init(&f.contexts[i].items, sizeof(KtSnPathItem), 10, nullptr, destroy_item);
  }
  // Set last: files() answers null until here, so no call can meet a half-built unit.
  f.initialised = 1;
  return 0;
}

KtStatus ks_sn_utils_update(void) {
  KtSnFiles *f = files();
  if (!f) return kSnBad;
  // Another module may have put its own file calls in place of the hooks.
  if (keep_kernel_file_calls(*f) && f->hook_stack.count) install_hooks();
  if (!f->filters_filled) {
    char text[kSnTextSize];
    for (KtNat32 k = 0; k < kSnContexts; ++k) {
      if (k == 2) {
        // Points into the unit's own buffer, so a rebuilt image filter shows here without another
        // set. Terminate must therefore not free this one.
        f->contexts[k].filter_text = f->image_filter;
      } else if (sn_utils_message_text(kFilterMessages[k], text, sizeof text)) {
        KiDeallocate(f->contexts[k].filter_text);
        f->contexts[k].filter_text = KsStringNew(text);
      }
    }
    f->filters_filled = 1;
  }
  return 0;
}

KtStatus ks_sn_utils_purge(void) { return files() ? 0 : kSnBad; }

KtStatus ks_sn_utils_terminate(void) {
  KtSnFiles *f = files();
  if (!f) return kSnBad;
  while (f->reader_count) ks_sn_file_pop(f->reader_group);
  KiDeallocate(f->console_slot.buffer);
  f->console_slot.buffer = nullptr;
  const bool hooked = f->hook_stack.count != 0;
  // Emptied before the kernel's calls go back. Setting a call-back runs ks_sn_utils_update, which
  // would install the hooks again if the stack still held an entry.
  ks_sn_variable_array_resize(&f->hook_stack, 0, nullptr);
  if (hooked) restore_kernel_file_calls(*f);
  sn_utils_drivers_destroy(&f->drivers);
  for (KtNat32 k = 0; k < kSnContexts; ++k) {
    KtSnContext &c = f->contexts[k];
    if (c.filter_text != f->image_filter) KiDeallocate(c.filter_text);
    c.filter_text = nullptr;
    ks_sn_variable_array_resize(&c.items, 0, nullptr);
  }
  // Cleared last, because the calls above, such as ks_sn_file_pop, reach the unit through files().
  f->initialised = 0;
  return 0;
}

/* ---- file mode and the kernel's file hooks ------------------------------------------------------------------ */

KtNat32 ks_sn_file_get_mode(void) {
  KtSnFiles *f = files();
  return f ? f->file_mode : 0;
}

KtStatus ks_sn_file_set_mode(KtNat32 value) {
  KtSnFiles *f = files();
  if (!f) return kSnBad;
  const KtNat32 before = f->file_mode;
  ks_sn_flags_set(&f->file_mode, value);
  // Acts when the hook bit changes, so setting it twice pushes once and clearing it once is enough
  // to undo that.
  if (!((before ^ f->file_mode) & kHookBit)) return 0;
  return (f->file_mode & kHookBit) ? ks_sn_ravd_file_push(1) : ks_sn_ravd_file_pop();
}

// The word on top says how the kernel's names are coded for the open hook: UTF-8 when it is not 0,
// multi-byte text when it is 0. Pushes and pops must balance; the hooks stay until the last pop.
KtStatus ks_sn_ravd_file_push(KtNat32 word) {
  KtSnFiles *f = files();
  if (!f) return kSnBad;
  const bool first = f->hook_stack.count == 0;
  if (first) keep_kernel_file_calls(*f);
  if (!ks_sn_variable_array_resize(&f->hook_stack, -1, &word)) return kSnNoMemory;
  if (first) install_hooks();
  return 0;
}

KtStatus ks_sn_ravd_file_pop(void) {
  KtSnFiles *f = files();
  if (!f || f->hook_stack.count == 0) return kSnBad;
  // Shrunk before the restore, for the reason given in ks_sn_utils_terminate.
  ks_sn_variable_array_resize(&f->hook_stack, f->hook_stack.count - 1, nullptr);
  if (f->hook_stack.count == 0) restore_kernel_file_calls(*f);
  return 0;
}

FILE *sn_utils_ravd_file_open(const char *name, KtNat32 mode, void *context) {
  KtSnFiles *f = files();
  if (!name) return nullptr;
  if (!f) return ks_ss_file_open(name, mode, context);  // the kernel's own open, as for close
  const auto kind = reinterpret_cast<uintptr_t>(context);
  const bool update = mode & KI_FILE_UPDATE;
  KtNat32 flags;
  // Turns the kernel's mode into request flags that sn_file_open maps back to the same mode. Read
  // with update becomes 0x1000D, that is context 0, write, read and must-exist, which comes out as
  // read with update again. The bit 0x10000 has the folders of context 0 searched.
  switch (mode & KI_FILE_MODE_MASK) {
    case KI_FILE_READ: flags = update ? 0x1000Du : 0x10004u; break;
    case KI_FILE_WRITE: flags = update ? 0x1000Cu : 0x10008u; break;
    case KI_FILE_APPEND: flags = update ? 0x1001Cu : 0x10018u; break;
    default: return nullptr;
  }
  // The low 24 bits of the context are the kind of file. Of the bits above, 0x1000000 says the
  // name is already in the session manager's string type and 0x2000000 says it is UTF-8.
  const uintptr_t kernel_kind = kind & 0xFFFFFFu;
  // Kinds 1 to 4 add the bit of context 2, so its folders are searched as well and the file is
  // opened with kind 1.
  if (kernel_kind >= 1 && kernel_kind <= 4) flags |= 0x40000u;
  const char *converted = name;
  if (!(kind & 0x1000000u)) {
    const KtNat32 top =
        f->hook_stack.count ? *static_cast<KtNat32 *>(ks_sn_variable_array_at(&f->hook_stack, f->hook_stack.count - 1u)) : 0;
    const KtNat32 from = (top || (kind & 0x2000000u)) ? KI_GSTRING_UTF8 : KI_GSTRING_MULTIBYTE;
    const KtNat32 to = ks_sn_string_type();
    if (from != to) converted = KsGStringConvert(name, from, to);
    if (!converted) return nullptr;
  }
  FILE *file = nullptr;
  return ks_sn_file_open(converted, flags, nullptr, &file, nullptr) == 0 ? file : nullptr;
}

KtStatus sn_utils_ravd_file_close(FILE *file) {
  KtSnFiles *f = files();
  if (!file) return KI_STATUS_FAIL;
  // Without the unit the kernel's own close serves: through KiFileClose this hook
  // would call itself.
  return f ? kernel_close(f, file) : ks_ss_file_close(file);
}

KtStatus sn_utils_ravd_file_search(const char *name, const char *, const char **full_path, KtBoolean) {
  // Hands the name back unchanged; the folders are searched when the file is opened through the
  // open hook.
  if (full_path) *full_path = name;
  return name ? 0 : KI_STATUS_FAIL;
}

/* ---- folders and requests ------------------------------------------------------------------------------- */

KtStatus get_dir_and_base_names(const char *path, const char **folder, const char **base) {
  // Splits at the last "/": "/a/b.tif" gives "/a" and "b.tif", and "b.tif" gives an empty folder.
  // Both results point into the unit and are overwritten by the next split, so callers copy what
  // they keep.
  KtSnFiles *f = files();
  if (!f || !path) return kSnBad;
  const char *last = std::strrchr(path, '/');
  if (!last) {
    f->dir_name[0] = '\0';
    std::snprintf(f->base_name, sizeof f->base_name, "%s", path);
  } else {
    const size_t n = static_cast<size_t>(last - path);
    if (n >= sizeof f->dir_name) return kSnBad;
    std::memcpy(f->dir_name, path, n);
    f->dir_name[n] = '\0';
    std::snprintf(f->base_name, sizeof f->base_name, "%s", last + 1);
  }
  if (folder) *folder = f->dir_name;
  if (base) *base = f->base_name;
  return 0;
}

// Bit 1 of add_flags adds a missing folder, bit 2 makes a missing one an error, and bit 4 takes
// the folder part of the path first. The upper 16 bits become the item's flags, so 0x10001 adds a
// folder with item flag 1. Plain 0 means 1.
KtStatus ks_sn_file_context_modify_path(KtNat32 context, const char *path, KtNat32 add_flags, KtNat32 *index) {
  KtSnFiles *f = files();
  if (!f || context >= kSnContexts || !path) return kSnBad;
  if (add_flags == 0) add_flags = 1;
  const char *text = plain(path);
  if (!text) return kSnBad;
  char folder[kSnPathSize];
  std::snprintf(folder, sizeof folder, "%s", text);
  if (add_flags & 4) {
    const char *dir = nullptr;
    if (KI_FAILED(get_dir_and_base_names(folder, &dir, nullptr))) return kSnBad;
    std::snprintf(folder, sizeof folder, "%s", dir);
  }
  KtSnContext &c = f->contexts[context];
  for (KtNat32 i = 0; i < c.items.count; ++i) {
    auto *item = static_cast<KtSnPathItem *>(ks_sn_variable_array_at(&c.items, i));
    if (item->folder && std::strcmp(item->folder, folder) == 0) {
      // A folder already listed becomes the current one and keeps its flags, so a context holds no
      // folder twice.
      c.current_item = i;
      if (index) *index = i;
      return 0;
    }
  }
  if (add_flags & 1) {
    // Once the item is in the array the string belongs to the array; until then it has to be freed
    // here.
    KtSnPathItem item{KsStringNew(folder), nullptr, static_cast<KtNat16>(add_flags >> 16)};
    if (!item.folder) return kSnNoMemory;
    if (!ks_sn_variable_array_resize(&c.items, -1, &item)) {
      KiDeallocate(item.folder);
      return kSnNoMemory;
    }
    c.current_item = c.items.count - 1u;
    if (index) *index = c.current_item;
    return 0;
  }
  // Without bit 2 a folder that is not listed is no error, but index is left untouched.
  return (add_flags & 2) ? kSnBad : 0;
}

namespace {

// The request's own context: the one of contexts 1-4 whose bit is set, 0 when
// several are, none (-1) for requests that ask for no context of their own.
KtInt32 own_context(KtNat32 flags) {
  // 0x20000 gives 1, 0x60000 gives 0 because two bits are set, no context bit gives 0, and
  // 0x40000000 alone gives -1. The bit of context 0 itself is not counted.
  KtInt32 chosen = -1, count = 0;
  for (KtInt32 k = 1; k < static_cast<KtInt32>(kSnContexts); ++k)
    if (flags & (kContext0 << k)) {
      chosen = k;
      ++count;
    }
  if (count == 1) return chosen;
  if (count > 1) return 0;
  return (flags & (kNoOwnContext | kFirstFolder)) ? -1 : 0;
}

void add_folder_of(KtInt32 context, const char *path) {
  if (context < 0) return;
  const char *folder = nullptr;
  if (get_dir_and_base_names(path, &folder, nullptr) != 0 || !folder[0]) return;
  // The folder lies in the unit's split buffer, so it is copied before the next call.
  char copy[kSnPathSize];
  if (!sn_str_copy(copy, sizeof copy, folder)) return;
  ks_sn_file_context_modify_path(static_cast<KtNat32>(context), copy, 1, nullptr);
}

// Asks the application for the file (a kind-6 query); true with the path chosen
// copied into `out`.
bool ask_for(KtSnFiles *f, KtInt32 context, KtNat32 flags, const char *base, char *out, size_t cap) {
  if (f->ask_state == 0 && f->unanswered_queries > 2) {
    const KtInt32 answer = sn::notify(nullptr, KI_NOTIFY_YES_NO, 217, nullptr);
    f->ask_state = answer == KI_ANSWER_YES ? 2 : 1;
  }
  if (f->ask_state == 2) return false;
  std::string filter;
  for (KtNat32 k = 1; k < kSnContexts; ++k) {
    if (!(flags & (kContext0 << k))) continue;
    // The text of context 2 is the shared image filter, which may have been built for another
    // request, so it is brought up to these flags before it is appended.
    if (k == 2) ks_sn_utils_update_image_filter(flags);
    if (f->contexts[k].filter_text) filter += f->contexts[k].filter_text;
  }
  char all[kSnTextSize];
  if (sn_utils_message_text(407, all, sizeof all)) filter += all;
  const char *own = f->contexts[context].filter_text;
  filter += own && own[0] ? own : "All Files (*.*)|*.*||";
  // The application gets the filter in the session manager's string type. If that conversion fails
  // the multi-byte text is passed instead.
  const char *shown = ks_sn_string_get_temp(static_cast<KtNat32>(filter.size() + 1));
  const char *filter_text = filter.c_str();
  if (shown && ks_sn_string_convert(const_cast<char *>(shown), ks_sn_string_type(), filter_text, KI_GSTRING_MULTIBYTE) == 0)
    filter_text = shown;
  _data reply = ki::data_none();
  const KtInt32 answer =
      sn::notify(nullptr, KI_NOTIFY_FILE_NAME, f->contexts[context].dialog_message, &reply, base, filter_text, KtNat32{0});
  if (answer == KI_ANSWER_REPLIED && reply.type == KI_TYPE_STRING && reply.value.string) {
    // The reply may come back as a kernel temporary, so it is copied to the caller's buffer at
    // once.
    const char *chosen = plain(reply.value.string);
    if (chosen && chosen[0] && sn_str_copy(out, cap, chosen)) return true;
  }
  if (answer == KI_ANSWER_NEVER_ASK)
    f->ask_state = 2;
  else if (f->ask_state == 0)
    ++f->unanswered_queries;
  return false;
}

}  // namespace

// On success found tells how: 0 as given, 0x1 in a context's folder, 0x3 chosen by the
// application, 0x5 in the first folder of context 0; 0x4 is also added for a folder whose item
// flag 1 is set. The path points to the unit's buffer and lasts until the next successful open.
KtStatus ks_sn_file_open(const char *name, KtNat32 flags, KtNat32 *found, FILE **file, const char **path) {
  KtSnFiles *f = files();
  // The results are cleared first, so a failure leaves nulls and not the values of an earlier
  // call.
  if (file) *file = nullptr;
  if (path) *path = nullptr;
  if (found) *found = 0;
  if (!f) return kSnBad;
  const KtGStringFuncs *g = ks_sn_string_functions();
  if (!name || g->is_null(name)) return KI_STATUS_FAIL;
  const char *text = plain(name);
  if (!text || !text[0]) return KI_STATUS_FAIL;
  char given[kSnPathSize];
  if (!sn_str_copy(given, sizeof given, text)) return KI_STATUS_FAIL;
  FILE *opened = nullptr;
  // Without a file pointer sn_file_open closes what it opens, so the request just tests whether
  // the file can be had.
  FILE **want = file ? &opened : nullptr;
  auto success = [&](const char *p, KtNat32 how) {
    sn_str_copy(f->found_path, sizeof f->found_path, p);
    if (file) *file = opened;
    if (path) *path = f->found_path;
    if (found) *found |= how;
    return KtStatus{0};
  };
  // With searching off the name is tried once as it stands, and no folder or query is used.
  if (!(f->file_mode & kSearching))
    return attempt(given, flags, want) <= 3 ? success(given, 0) : KI_STATUS_FAIL;
  char folder_part[kSnPathSize] = "";
  char base[kSnPathSize];
  sn_str_copy(base, sizeof base, given);
  if (!(flags & kNoSplit)) {
    const char *d = nullptr, *b = nullptr;
    if (get_dir_and_base_names(given, &d, &b) == 0) {
      sn_str_copy(folder_part, sizeof folder_part, d);
      sn_str_copy(base, sizeof base, b);
    }
  }
  const KtInt32 context = own_context(flags);
  // Results 4 and 5 count as a miss too, so the search goes on past a locked file.
  if (!(flags & kNotAsGiven) && attempt(given, flags, want) <= 3) {
    if ((flags & kAddFolder) && folder_part[0]) add_folder_of(context, given);
    return success(given, 0);
  }
  char joined[kSnPathSize];
  auto in_folder = [&](const KtSnPathItem *item, KtNat32 how) -> bool {
    // Under each folder the whole name is tried first and then its last part: "tex/a.tif" in
    // "/img" is tried as "/img/tex/a.tif" and "/img/a.tif". With kNoSplit there is no folder part
    // and one try is made.
    const char *names[2] = {given, folder_part[0] ? base : nullptr};
    for (const char *n : names) {
      if (!n || !join(joined, sizeof joined, item->folder, n)) continue;
      if (attempt(joined, flags, want) <= 3) {
        success(joined, how | ((item->item_flags & 1) ? 0x4u : 0));
        return true;
      }
    }
    return false;
  };
  // Contexts go in number order and folders in the order they were added; the first hit wins.
  for (KtNat32 k = 0; k < kSnContexts; ++k) {
    if (!(flags & (kContext0 << k))) continue;
    KtSnContext &c = f->contexts[k];
    for (KtNat32 i = 0; i < c.items.count; ++i)
      if (in_folder(static_cast<KtSnPathItem *>(ks_sn_variable_array_at(&c.items, i)), 0x1)) return 0;
  }
  // Left out when context 0 is named in the flags, as the loop above has then tried this folder
  // already.
  if ((flags & kFirstFolder) && !(flags & kContext0) && f->contexts[0].items.count > 0)
    if (in_folder(static_cast<KtSnPathItem *>(ks_sn_variable_array_at(&f->contexts[0].items, 0)), 0x5)) return 0;
  // The query comes last and needs a context of its own, whose message and filter it shows; -1
  // rules it out. The chosen file must still open under the same flags.
  if ((flags & kAsk) && context >= 0) {
    char chosen[kSnPathSize];
    if (ask_for(f, context, flags, base, chosen, sizeof chosen) && attempt(chosen, flags, want) <= 3) {
      if (flags & kAddFolder) add_folder_of(context, chosen);
      return success(chosen, 0x3);
    }
  }
  return KI_STATUS_FAIL;
}

KtStatus ks_sn_file_close(const char *lock_path, FILE *file) {
  KtSnFiles *f = files();
  KtStatus status = 0;
  if (file) status = KI_FAILED(f ? kernel_close(f, file) : KiFileClose(file)) ? KI_STATUS_FAIL : 0;
  if (lock_path) {
    // The lock file goes after the file is closed, so nobody else can take the lock while it is
    // still open.
    const char *text = plain(lock_path);
    char lock[kSnPathSize];
    if (text && lock_name(lock, sizeof lock, text)) std::remove(lock);
  }
  // A null file gives failure even though the lock file has been removed.
  return file ? status : KI_STATUS_FAIL;
}

FILE *ks_sn_stream_open_file(const char *name) {
  FILE *file = nullptr;
  // 0x30005 asks for an existing file to read, searched for in the folders of contexts 0 and 1.
  return ks_sn_file_open(name, 0x30005u, nullptr, &file, nullptr) == 0 ? file : nullptr;
}

KtStatus ks_sn_stream_to_file(const void *data, KtNat32 length, FILE *file) {
  if (!file || (length && !data)) return KI_STATUS_FAIL;
  return length == 0 || KiFileWrite(file, data, 1, length) == 0 ? 0 : KI_STATUS_FAIL;
}

KtStatus ks_sn_stream_from_file(void *data, KtNat32 length, FILE *file) {
  if (!file) return KI_STATUS_FAIL;
  // Null data skips length bytes forward from the current position.
  if (!data) return KiFileSeek(file, static_cast<long>(length), KI_FILE_SEEK_CURRENT) == 0 ? 0 : KI_STATUS_FAIL;
  return length == 0 || KiFileRead(file, data, 1, length) == 0 ? 0 : KI_STATUS_FAIL;
}

KtStatus ks_sn_stream_seek_file(long offset, FILE *file) {
  if (!file) return KI_STATUS_FAIL;
  return KiFileSeek(file, offset, KI_FILE_SEEK_START) == 0 ? 0 : KI_STATUS_FAIL;
}

KtStatus ks_sn_stream_close_file(FILE *file) {
  KtSnFiles *f = files();
  return f ? kernel_close(f, file) : KiFileClose(file);
}

/* ---- the line reader -------------------------------------------------------------------------------------- */

KtStatus ks_sn_file_push(KtNat32 group, FILE *file) {
  KtSnFiles *f = files();
  // Readers on the stack belong to one group; another group is refused until the stack is empty.
  if (!f || !file || f->reader_count >= kSnReaders || (f->reader_group && f->reader_group != group))
    return KI_STATUS_FAIL;
  auto *r = static_cast<KtSnReader *>(KiAllocate(sizeof(KtSnReader)));
  char *buffer = r ? static_cast<char *>(KiAllocate(kSnReaderBuffer)) : nullptr;
  if (!buffer) {
    KiDeallocate(r);
    return kSnNoMemory;
  }
  *r = KtSnReader{};
  r->file = file;
  r->buffer = buffer;
  r->buffer[0] = '\0';
  f->reader_slots[f->reader_count++] = r;
  f->reader_group = group;
  f->reader = r;
  return 0;
}

// Gives the file of the reader that is on top afterwards, not the one taken off, and null when the
// console reader is back. The popped file is not closed here, so closing it is left to whoever
// pushed it.
FILE *ks_sn_file_pop(KtNat32 group) {
  KtSnFiles *f = files();
  if (!f || f->reader_count == 0 || f->reader_group != group) return nullptr;
  KtSnReader *r = f->reader_slots[--f->reader_count];
  f->reader_slots[f->reader_count] = nullptr;
  KiDeallocate(r->buffer);
  KiDeallocate(r);
  if (f->reader_count == 0) {
    f->reader_group = 0;
    f->reader = &f->console_slot;
    return nullptr;
  }
  f->reader = f->reader_slots[f->reader_count - 1];
  return f->reader->file;
}

// Gives 1 with the position just after a UTF-8 byte order mark. Otherwise the file goes back to
// its start, so the call belongs before the first line is read.
KtInt32 ks_sn_file_get_bom(void) {
  KtSnFiles *f = files();
  if (!f || !f->reader->file) return 0;
  FILE *file = f->reader->file;
  if (std::ftell(file) == 0) {
    unsigned char b[3];
    if (std::fread(b, 1, 3, file) == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return 1;
  }
  std::rewind(file);
  return 0;
}

char *ks_sn_file_get_line(void) {
  KtSnFiles *f = files();
  if (!f || !f->reader->file || !f->reader->buffer) return nullptr;
  KtSnReader *r = f->reader;
  for (;;) {
    // Taken before the read, so line_offset is the start of the line in the file, leading blanks
    // included.
    const long at = std::ftell(r->file);
    if (!std::fgets(r->buffer, static_cast<int>(kSnReaderBuffer - 1), r->file)) {
      r->next_position = nullptr;
      r->words_ended = true;
      return nullptr;
    }
    // Counted before blank and "#" lines are passed over, so the number agrees with the file as an
    // editor shows it.
    ++r->line_number;
    r->line_offset = at;
    char *p = r->buffer;
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p == '\0' || *p == '\n' || *p == '#') continue;
    const size_t n = std::strlen(p);
    // A line end of "\r\n" becomes "\n", so the word reader has one form to deal with.
    if (n >= 2 && p[n - 1] == '\n' && p[n - 2] == '\r') {
      p[n - 2] = '\n';
      p[n - 1] = '\0';
    }
    r->word_start = p;
    r->next_position = p;
    r->words_ended = false;
    return p;
  }
}

char *ks_sn_file_get_word(void) {
  KtSnFiles *f = files();
  if (!f) return nullptr;
  KtSnReader *r = f->reader;
  if (!r->next_position) {
    // The end of a line is reported by one null, and the call after it goes on with the next line.
    // The line "a b" gives "a", "b", null, and then the first word of the following line.
    if (!r->words_ended) {
      r->words_ended = true;
      return nullptr;
    }
    if (!ks_sn_file_get_line()) return nullptr;
  }
  char *p = r->next_position;
  char *start = p;
  char *end = nullptr;
  const char *closers = "\"])}";
  const char *openers = "\"[({";
  // The place of the opener picks its closer, so "[" ends at "]". Nesting is not counted, and
  // without a closer the word runs to the end of the line. The test of *p is needed because strchr
  // also finds the closing null.
  if (const char *o = std::strchr(openers, *p); o && *p) {
    start = p + 1;
    end = std::strchr(start, closers[o - openers]);
    if (!end) end = start + std::strcspn(start, "\n");
  } else {
    end = p + std::strcspn(p, " \t,\n");
  }
  char *q = end;
  // The delimiter is overwritten, so a word is a piece of the line buffer and lasts until the next
  // line is read. "size 10,20" gives "size", "10" and "20".
  if (*q) *q++ = '\0';
  while (*q == ' ' || *q == '\t' || *q == '\r') ++q;
  // A "#" where the next word would start ends the line, as at a line's beginning.
  r->next_position = (*q == '\0' || *q == '\n' || *q == '#') ? nullptr : q;
  r->word_start = start;
  return start;
}

KtNat32 ks_sn_file_get_line_number(void) {
  KtSnFiles *f = files();
  return f && f->reader_count ? f->reader->line_number : 0;
}

long ks_sn_file_get_line_offset(void) {
  KtSnFiles *f = files();
  return f && f->reader_count ? f->reader->line_offset : -1;
}

/* ---- the path iterator ------------------------------------------------------------------------------------ */

KtStatus ks_sn_path_begin(KtSnPath *path, const char *text, const char *separators, const char *quotes) {
  if (!path || !text || !separators) return KI_STATUS_FAIL;
  const size_t n = std::strlen(text);
  // Empty or overlong text is refused and not cut short, so a path is either taken over whole or
  // not at all.
  if (n == 0 || n >= sizeof path->text || std::strlen(separators) >= sizeof path->separators) return KI_STATUS_FAIL;
  if (!quotes) quotes = "";
  if (std::strlen(quotes) >= sizeof path->quotes) return KI_STATUS_FAIL;
  std::memcpy(path->text, text, n + 1);
  std::snprintf(path->separators, sizeof path->separators, "%s", separators);
  std::snprintf(path->quotes, sizeof path->quotes, "%s", quotes);
  path->item[0] = '\0';
  // The cursor points into the structure's own copy: the caller's text may go away, but a copied
  // KtSnPath would still point into the original.
  path->cursor = path->text;
  path->active = true;
  path->taken = false;
  return 0;
}

namespace {

// The null character is ruled out first, since strchr would find it in any string.
bool sep(const KtSnPath *p, char c) { return c && std::strchr(p->separators, c); }

}  // namespace

const char *ks_sn_path_get_item(KtSnPath *path) {
  if (!path || !path->active || !*path->cursor) return nullptr;
  const char *c = path->cursor;
  size_t n = 0;
  const char *after = nullptr;
  if (std::strchr(path->quotes, *c) && *c) {
    const char quote = *c++;
    // A quote closes the item when a separator or the end of the text follows it. With ";" as
    // separator, "a;b" in quotes followed by ;c gives a;b and then c.
    const char *q = c;
    while (*q && !(*q == quote && (sep(path, q[1]) || q[1] == '\0'))) ++q;
    n = static_cast<size_t>(q - c);
    after = *q ? q + 1 : q;
  } else {
    const char *q = c;
    while (*q && !sep(path, *q)) ++q;
    n = static_cast<size_t>(q - c);
    after = q;
  }
  // An empty item, from a leading separator or empty quotes, gives null without moving the cursor,
  // so the iteration stays there.
  if (n == 0) return nullptr;
  std::memcpy(path->item, c, n);
  path->item[n] = '\0';
  while (sep(path, *after)) ++after;
  // The whole run of separators is passed over, so "a;;b" gives "a" and "b".
  path->cursor = after;
  path->taken = true;
  return path->item;
}

const char *ks_sn_path_get_archive(KtSnPath *path) {
  // Works at the start of the text alone, so it must come before the first ks_sn_path_get_item.
  if (!path || !path->active || path->cursor != path->text) return nullptr;
  const char *c = path->text;
  size_t leading = 0;
  while (sep(path, c[leading])) ++leading;
  // Two or more leading separators mark an archive: with ";" the text ";;x;y" gives "x" here. A
  // single one is passed over and null returned, so ";x" gives "x" as the first ordinary item.
  if (leading < 2) {
    path->cursor = c + leading;
    return nullptr;
  }
  path->cursor = c + leading;
  return ks_sn_path_get_item(path);
}

KtInt32 ks_sn_path_has_item(const KtSnPath *path) {
  // Needs an item taken before, so it gives 0 at the start even though text is waiting.
  return path && path->active && path->taken && *path->cursor ? 1 : 0;
}

KtStatus ks_sn_path_end(KtSnPath *path) {
  if (!path) return KI_STATUS_FAIL;
  path->cursor = path->text;
  // Makes later item calls give null until the next ks_sn_path_begin; the buffers are part of the
  // structure, so nothing is freed.
  path->active = false;
  return 0;
}
