// Files of the session manager: read requests through the search contexts, the
// line and word reader of its text files, and the path iterator.
//
// Names reach the file layer in the session manager's string type and are opened
// as the platform's multi-byte text; folders are kept in that form.

#include <cstring>

#include "sn_internal.h"

namespace {

// Entry i belongs to search context i: ks_sn_utils_initialise copies it into
// contexts[i].dialog_message, so the order here must follow the context numbers.
constexpr KtNat32 kDialogMessages[kSnContexts] = {110, 109, 202, 304, 305};
constexpr KtNat32 kMustExist = 0x1, kMustNotExist = 0x2, kRead = 0x4, kWrite = 0x8, kAppend = 0x10, kLock = 0x20;
constexpr KtNat32 kNotAsGiven = 0x80, kAddFolder = 0x200, kNoSplit = 0x400, kAsk = 0x800;
// The request bit of context k is this value shifted left by k, so context 0 is 0x10000 and
// context 2 is 0x40000.
constexpr KtNat32 kContext0 = 0x10000;
constexpr KtNat32 kNoOwnContext = 0x40000000u, kFirstFolder = 0x80000000u;
constexpr KtNat32 kSearching = 0x2;  // file mode bit

// Null before ks_sn_utils_initialise has finished and again after ks_sn_utils_terminate, so the
// functions below use it as their guard against a unit that is not running.
KtSnFiles *files() {
  KtSnModule *m = ks_sn_module();
  return m && m->files.initialised ? &m->files : nullptr;
}

// Registered as the destroy function of every context's items array, because an item owns both of
// its strings. Clearing the pointers leaves no dangling ones in the element.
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
  // The result may be the caller's own string or a kernel temporary, so both callers copy it into
  // a local buffer before they do anything else with it.
  return type == KI_GSTRING_MULTIBYTE ? name : KsGStringConvert(name, type, KI_GSTRING_MULTIBYTE);
}

bool is_separator(char c) { return c == '/'; }

// One attempt on one path: 0 checks passed, nothing opened; 1 opened; 5 an existence
// check failed; 6 the file could not be opened.
KtInt32 attempt(const char *path, KtNat32 flags, FILE **file) {
  // Cleared first, so a caller never finds a stale stream after a failed or check-only attempt.
  if (file) *file = nullptr;
  const bool read = flags & kRead;
  if (!read) {
    // Only the existence checks of a request without an open mode.
    FILE *f = KiFileOpen(path, KI_FILE_READ | KI_FILE_QUIET);
    if (f) KiFileClose(f);
    // With kMustExist a missing file gives 5, and with kMustNotExist a present one does. With
    // neither flag the result is 0 whether or not the file is there.
    if ((f && (flags & kMustNotExist)) || (!f && (flags & kMustExist))) return 5;
    return 0;
  }
  FILE *f = KiFileOpen(path, KI_FILE_READ | KI_FILE_QUIET);
  // Callers accept results up to 3, so 0 and 1 count as success while 5 and 6 make the search go
  // on to the next candidate.
  if (!f) return 6;
  if (file)
    *file = f;
  else
    KiFileClose(f);
  return 1;
}

bool join(char *out, size_t cap, const char *folder, const char *name) {
  const size_t fl = std::strlen(folder);
  // A slash is inserted only when the folder is not empty and neither side supplies one: "a" with
  // "b", "a/" with "b" and "a" with "/b" all give "a/b", and an empty folder leaves the name
  // alone.
  const bool sep = fl > 0 && !is_separator(folder[fl - 1]) && !is_separator(name[0]);
  const int n = std::snprintf(out, cap, "%s%s%s", folder, sep ? "/" : "", name);
  // False when the joined path was cut, so that a truncated path is never tried.
  return n >= 0 && static_cast<size_t>(n) < cap;
}

}  // namespace

/* ---- the unit ------------------------------------------------------------------------------------------- */

KtStatus ks_sn_utils_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->files.initialised) return kSnBad;
  KtSnFiles &f = m->files;
  f.console_slot = KtSnReader{};
  f.console_slot.file = stdin;
  f.console_slot.buffer = static_cast<char *>(KiAllocate(kSnReaderBuffer));
  if (!f.console_slot.buffer) return kSnNoMemory;
  // With no file pushed the current reader is the console slot on standard input. The reader
  // pointer is therefore never null while the unit is initialised, and the reading functions rely
  // on that.
  f.reader = &f.console_slot;
  f.reader_count = 0;
  f.reader_group = 0;
  for (KtSnReader *&slot : f.reader_slots) slot = nullptr;
  // The value includes kSearching (0x2), so requests go through the contexts from the start.
  f.file_mode = 3;
  f.unanswered_queries = 0;
  f.ask_state = 1;
  ks_sn_variable_array_init(&f.hook_stack, sizeof(KtNat32), 4);
  for (KtNat32 i = 0; i < kSnContexts; ++i) {
    f.contexts[i].current_item = 0;
    f.contexts[i].filter_text = nullptr;
    f.contexts[i].dialog_message = kDialogMessages[i];
    ks_sn_variable_array_init(&f.contexts[i].items, sizeof(KtSnPathItem), 10, nullptr, destroy_item);
  }
  // Set last, because files() hands the unit out as soon as this is set. A failed buffer
  // allocation above leaves it clear.
  f.initialised = 1;
  return 0;
}

KtStatus ks_sn_utils_update(void) { return files() ? 0 : kSnBad; }

KtStatus ks_sn_utils_purge(void) { return files() ? 0 : kSnBad; }

KtStatus ks_sn_utils_terminate(void) {
  KtSnFiles *f = files();
  if (!f) return kSnBad;
  while (f->reader_count) ks_sn_file_pop(f->reader_group);
  // The loop above passes the stack's own group, since ks_sn_file_pop refuses any other. By now
  // the console slot is the current reader again and only its buffer is left to free.
  KiDeallocate(f->console_slot.buffer);
  f->console_slot.buffer = nullptr;
  ks_sn_variable_array_resize(&f->hook_stack, 0, nullptr);
  for (KtSnContext &c : f->contexts) {
    KiDeallocate(c.filter_text);
    c.filter_text = nullptr;
    ks_sn_variable_array_resize(&c.items, 0, nullptr);
  }
  // Cleared only at the end, because the pops above go through files() and would do nothing once
  // this is 0.
  f->initialised = 0;
  return 0;
}

/* ---- folders and requests ------------------------------------------------------------------------------- */

KtStatus get_dir_and_base_names(const char *path, const char **folder, const char **base) {
  // Both results point into buffers shared by the whole unit and last until the next call, which
  // is why ks_sn_file_open copies them at once.
  KtSnFiles *f = files();
  if (!f || !path) return kSnBad;
  // The split is at the last slash, which belongs to neither part: "a/b/c.ks" gives "a/b" and
  // "c.ks", while "c.ks" gives an empty folder and "c.ks".
  const char *last = std::strrchr(path, '/');
  if (!last) {
    f->dir_name[0] = '\0';
    std::snprintf(f->base_name, sizeof f->base_name, "%s", path);
  } else {
    const size_t n = static_cast<size_t>(last - path);
    // A folder that does not fit is refused, since a shortened one would name a different place.
    if (n >= sizeof f->dir_name) return kSnBad;
    std::memcpy(f->dir_name, path, n);
    f->dir_name[n] = '\0';
    std::snprintf(f->base_name, sizeof f->base_name, "%s", last + 1);
  }
  if (folder) *folder = f->dir_name;
  if (base) *base = f->base_name;
  return 0;
}

// Makes a folder the current one of a context, adding it if asked. In add_flags, 1 adds a missing
// folder, 2 makes a missing one an error, 4 takes the folder part of a file path, and the upper 16
// bits become the flags of a new item.
KtStatus ks_sn_file_context_modify_path(KtNat32 context, const char *path, KtNat32 add_flags, KtNat32 *index) {
  KtSnFiles *f = files();
  if (!f || context >= kSnContexts || !path) return kSnBad;
  if (add_flags == 0) add_flags = 1;
  const char *text = plain(path);
  if (!text) return kSnBad;
  char folder[kSnPathSize];
  std::snprintf(folder, sizeof folder, "%s", text);
  // With 5, for example, the path "a/b.ks" registers the folder "a".
  if (add_flags & 4) {
    const char *dir = nullptr;
    if (KI_FAILED(get_dir_and_base_names(folder, &dir, nullptr))) return kSnBad;
    std::snprintf(folder, sizeof folder, "%s", dir);
  }
  KtSnContext &c = f->contexts[context];
  // A folder already listed is selected, not added twice, and keeps its old item flags. The
  // comparison is of exact text, so "a" and "a/" are two entries.
  for (KtNat32 i = 0; i < c.items.count; ++i) {
    auto *item = static_cast<KtSnPathItem *>(ks_sn_variable_array_at(&c.items, i));
    if (item->folder && std::strcmp(item->folder, folder) == 0) {
      c.current_item = i;
      if (index) *index = i;
      return 0;
    }
  }
  if (add_flags & 1) {
    // An add_flags value of 0x10001 stores item flag 1, which ks_sn_file_open later reports as 0x4
    // in its found word.
    KtSnPathItem item{KsStringNew(folder), nullptr, static_cast<KtNat16>(add_flags >> 16)};
    if (!item.folder) return kSnNoMemory;
    if (!ks_sn_variable_array_resize(&c.items, -1, &item)) {
      // The array did not take the item, so its folder copy still belongs to this function.
      KiDeallocate(item.folder);
      return kSnNoMemory;
    }
    c.current_item = c.items.count - 1u;
    if (index) *index = c.current_item;
    return 0;
  }
  // Nothing matched and adding was not requested: this is a failure only with flag 2, and the
  // index is left untouched either way.
  return (add_flags & 2) ? kSnBad : 0;
}

// Requests that read a file, or only check that it exists, through the search
// contexts. Writing, lock files and asking the application come with the rest of
// the file services.
KtStatus ks_sn_file_open(const char *name, KtNat32 flags, KtNat32 *found, FILE **file, const char **path) {
  KtSnFiles *f = files();
  // All outputs are cleared before the first check, so every failing return leaves them null or
  // zero.
  if (file) *file = nullptr;
  if (path) *path = nullptr;
  if (found) *found = 0;
  if (!f) return kSnBad;
  if (flags & (kWrite | kAppend | kLock | kAsk)) return kSnBad;
  const KtGStringFuncs *g = ks_sn_string_functions();
  if (!name || g->is_null(name)) return KI_STATUS_FAIL;
  const char *text = plain(name);
  if (!text) return KI_STATUS_FAIL;
  char given[kSnPathSize];
  if (std::snprintf(given, sizeof given, "%s", text) >= static_cast<int>(sizeof given)) return KI_STATUS_FAIL;
  // Ends every successful request. The path handed out points into the unit's found_path, so it
  // holds only until the next successful request overwrites it.
  auto success = [&](const char *p, FILE *opened, KtNat32 how) {
    std::snprintf(f->found_path, sizeof f->found_path, "%s", p);
    if (file)
      *file = opened;
    else if (opened)
      KiFileClose(opened);
    if (path) *path = f->found_path;
    if (found) *found |= how;
    return KtStatus{0};
  };
  FILE *opened = nullptr;
  // Without the searching bit the name is tried exactly as given, and the contexts are not
  // consulted.
  if (!(f->file_mode & kSearching)) {
    return attempt(given, flags, file ? &opened : nullptr) <= 3 ? success(given, opened, 0) : KI_STATUS_FAIL;
  }
  const char *folder_part = "";
  const char *base = given;
  char folder_copy[kSnPathSize] = "";
  char base_copy[kSnPathSize];
  std::snprintf(base_copy, sizeof base_copy, "%s", given);
  // The copies are needed because the two names point into the unit's shared buffers. With
  // kNoSplit the folder copy stays empty, which turns off the base name attempt below.
  if (!(flags & kNoSplit) && get_dir_and_base_names(given, &folder_part, &base) == 0) {
    std::snprintf(folder_copy, sizeof folder_copy, "%s", folder_part);
    std::snprintf(base_copy, sizeof base_copy, "%s", base);
  }
  // The name as given comes before the folders, so a match there wins over the contexts unless
  // kNotAsGiven is set.
  if (!(flags & kNotAsGiven) && attempt(given, flags, file ? &opened : nullptr) <= 3) return success(given, opened, 0);
  char joined[kSnPathSize];
  auto in_folder = [&](const KtSnPathItem *item, KtNat32 how) -> bool {
    // Each folder is tried with the whole name first and then with the base name alone: "x/y.ks"
    // in folder "lib" tries "lib/x/y.ks", then "lib/y.ks". A name without a folder part is tried
    // once.
    const char *names[2] = {given, folder_copy[0] ? base_copy : nullptr};
    for (const char *n : names) {
      if (!n || !join(joined, sizeof joined, item->folder, n)) continue;
      if (attempt(joined, flags, file ? &opened : nullptr) <= 3) {
        success(joined, opened, how | ((item->item_flags & 1) ? 0x4u : 0));
        return true;
      }
    }
    return false;
  };
  // Contexts are searched in number order and their folders in array order, and the first hit ends
  // the request. Changing either order can change which of two equally named files is opened.
  for (KtNat32 k = 0; k < kSnContexts; ++k) {
    if (!(flags & (kContext0 << k))) continue;
    KtSnContext &c = f->contexts[k];
    for (KtNat32 i = 0; i < c.items.count; ++i)
      if (in_folder(static_cast<KtSnPathItem *>(ks_sn_variable_array_at(&c.items, i)), 0x1)) return 0;
  }
  // Tries just the first folder of context 0, and only if that context was not already searched in
  // full above.
  if ((flags & kFirstFolder) && !(flags & kContext0) && f->contexts[0].items.count > 0)
    if (in_folder(static_cast<KtSnPathItem *>(ks_sn_variable_array_at(&f->contexts[0].items, 0)), 0x5)) return 0;
  (void)kNoOwnContext;
  (void)kAddFolder;
  return KI_STATUS_FAIL;
}

KtStatus ks_sn_file_close(const char *, FILE *file) {
  if (!file) return KI_STATUS_FAIL;
  return KI_FAILED(KiFileClose(file)) ? KI_STATUS_FAIL : 0;
}

FILE *ks_sn_stream_open_file(const char *name) {
  FILE *file = nullptr;
  // The flags are kMustExist and kRead with contexts 0 and 1. The caller owns the stream and hands
  // it back through ks_sn_stream_close_file.
  return ks_sn_file_open(name, 0x30005u, nullptr, &file, nullptr) == 0 ? file : nullptr;
}

KtStatus ks_sn_stream_close_file(FILE *file) { return KiFileClose(file); }

/* ---- the line reader -------------------------------------------------------------------------------------- */

KtStatus ks_sn_file_push(KtNat32 group, FILE *file) {
  KtSnFiles *f = files();
  // All readers on the stack belong to one group; another group can push only after the stack has
  // emptied.
  if (!f || !file || f->reader_count >= kSnReaders || (f->reader_group && f->reader_group != group))
    return KI_STATUS_FAIL;
  auto *r = static_cast<KtSnReader *>(KiAllocate(sizeof(KtSnReader)));
  char *buffer = r ? static_cast<char *>(KiAllocate(kSnReaderBuffer)) : nullptr;
  // Also covers a failed reader allocation, since the buffer is then null as well. The file stays
  // open and remains the caller's.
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

FILE *ks_sn_file_pop(KtNat32 group) {
  KtSnFiles *f = files();
  if (!f || f->reader_count == 0 || f->reader_group != group) return nullptr;
  // Frees the reader and its buffer but does not close the stream. The return value is the stream
  // of the reader below, or null when the stack is empty, so a caller must keep its own pointer to
  // close the file.
  KtSnReader *r = f->reader_slots[--f->reader_count];
  f->reader_slots[f->reader_count] = nullptr;
  KiDeallocate(r->buffer);
  KiDeallocate(r);
  if (f->reader_count == 0) {
    f->reader_group = 0;
    // Reading falls back to the console once the last file is gone.
    f->reader = &f->console_slot;
    return nullptr;
  }
  f->reader = f->reader_slots[f->reader_count - 1];
  return f->reader->file;
}

KtInt32 ks_sn_file_get_bom(void) {
  KtSnFiles *f = files();
  if (!f || !f->reader->file) return 0;
  FILE *file = f->reader->file;
  if (std::ftell(file) == 0) {
    unsigned char b[3];
    // On a match the three bytes stay consumed, so the next line starts after the mark.
    if (std::fread(b, 1, 3, file) == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return 1;
  }
  // In every other case reading restarts at the beginning of the file. Rewinding also clears the
  // end-of-file state that a file shorter than three bytes has just set.
  std::rewind(file);
  return 0;
}

char *ks_sn_file_get_line(void) {
  KtSnFiles *f = files();
  if (!f || !f->reader->file || !f->reader->buffer) return nullptr;
  KtSnReader *r = f->reader;
  for (;;) {
    // Taken before the read, so the offset is that of the line's first byte, ahead of any leading
    // blanks.
    const long at = std::ftell(r->file);
    if (!std::fgets(r->buffer, static_cast<int>(kSnReaderBuffer - 1), r->file)) {
      r->next_position = nullptr;
      // Marks the line as finished, so the next ks_sn_file_get_word tries to read a line again at
      // once.
      r->words_ended = true;
      return nullptr;
    }
    // Counted before the blank and comment test, so skipped lines still advance the number.
    ++r->line_number;
    r->line_offset = at;
    char *p = r->buffer;
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p == '\0' || *p == '\n' || *p == '#') continue;
    const size_t n = std::strlen(p);
    // A carriage return before the line end is folded away, so the word reader sees a plain
    // newline.
    if (n >= 2 && p[n - 1] == '\n' && p[n - 2] == '\r') {
      p[n - 2] = '\n';
      p[n - 1] = '\0';
    }
    // The returned text lies in the reader's own buffer: the next line overwrites it, and the word
    // reader writes terminators into it.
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
    // The end of a line is reported by one null before the next line is read: "a b" gives "a",
    // "b", null, and the call after that gives the first word of the following line.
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
  // The position in the opener list picks the closer, so "[0 1 0] x" gives "0 1 0" and then "x".
  // The test of *p is needed because strchr also finds the terminator.
  if (const char *o = std::strchr(openers, *p); o && *p) {
    start = p + 1;
    end = std::strchr(start, closers[o - openers]);
    // Without a closer the word runs to the end of the line.
    if (!end) end = start + std::strcspn(start, "\n");
  } else {
    end = p + std::strcspn(p, " \t,\n");
  }
  char *q = end;
  // The delimiter is overwritten to end the word, so the line cannot be split a second time.
  if (*q) *q++ = '\0';
  while (*q == ' ' || *q == '\t' || *q == '\r') ++q;
  // A '#' that follows a word starts a comment and ends the line; inside an unquoted word, as in
  // "a#b", it is an ordinary character.
  r->next_position = (*q == '\0' || *q == '\n' || *q == '#') ? nullptr : q;
  r->word_start = start;
  return start;
}

KtNat32 ks_sn_file_get_line_number(void) {
  KtSnFiles *f = files();
  // The console does not count as a file: with nothing pushed the number is 0, and the offset
  // below is -1.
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
  if (n == 0 || n >= sizeof path->text || std::strlen(separators) >= sizeof path->separators) return KI_STATUS_FAIL;
  if (!quotes) quotes = "";
  if (std::strlen(quotes) >= sizeof path->quotes) return KI_STATUS_FAIL;
  std::memcpy(path->text, text, n + 1);
  std::snprintf(path->separators, sizeof path->separators, "%s", separators);
  std::snprintf(path->quotes, sizeof path->quotes, "%s", quotes);
  path->item[0] = '\0';
  // The cursor points into the structure's own text, so a plain copy of a KtSnPath would go on
  // walking the original.
  path->cursor = path->text;
  path->active = true;
  path->taken = false;
  return 0;
}

namespace {

// The test of c matters because strchr also matches the terminator; without it the loops that skip
// separators would run past the end of the text.
bool sep(const KtSnPath *p, char c) { return c && std::strchr(p->separators, c); }

}  // namespace

const char *ks_sn_path_get_item(KtSnPath *path) {
  if (!path || !path->active || !*path->cursor) return nullptr;
  const char *c = path->cursor;
  size_t n = 0;
  const char *after = nullptr;
  // A quote closes only before a separator or the end of the text. With the quote ' and the
  // separator ':', "'it's':b" therefore gives "it's" and then "b".
  if (std::strchr(path->quotes, *c) && *c) {
    const char quote = *c++;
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
  // An empty item gives null and leaves the cursor where it is. Leading separators are not skipped
  // here; ks_sn_path_get_archive is what moves past them.
  if (n == 0) return nullptr;
  std::memcpy(path->item, c, n);
  path->item[n] = '\0';
  while (sep(path, *after)) ++after;
  // A run of separators counts as one, so "a::b" holds two items.
  path->cursor = after;
  path->taken = true;
  return path->item;
}

const char *ks_sn_path_get_archive(KtSnPath *path) {
  // Works only before anything has been taken, as an archive name can stand only at the start of
  // the text.
  if (!path || !path->active || path->cursor != path->text) return nullptr;
  const char *c = path->text;
  size_t leading = 0;
  while (sep(path, c[leading])) ++leading;
  // Two or more leading separators mark an archive: with ':' "::x:y" returns "x". For ":x" the
  // result is null, but the cursor has moved on, so the next ks_sn_path_get_item gives "x".
  if (leading < 2) {
    path->cursor = c + leading;
    return nullptr;
  }
  path->cursor = c + leading;
  return ks_sn_path_get_item(path);
}

KtInt32 ks_sn_path_has_item(const KtSnPath *path) {
  // Tells whether more text follows an item already taken, so it is 0 before the first item.
  return path && path->active && path->taken && *path->cursor ? 1 : 0;
}

KtStatus ks_sn_path_end(KtSnPath *path) {
  if (!path) return KI_STATUS_FAIL;
  path->cursor = path->text;
  // From here the iterator gives no items until ks_sn_path_begin is called again.
  path->active = false;
  return 0;
}
