// Message tables: numbered texts kept in plain-text message files, indexed by a
// three-level trie that records where each message's lines begin; the loader of
// message files with its keywords; reading a message; the built-in messages;
// message names and the translation list of built-in names.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "services/sn_services.h"
#include "sn_entities.h"

namespace {

// Loading parses message files line by line and stores, for each number, the file and byte offset
// where its text begins; the files stay open and the text is read back at lookup. Tables hang on
// one list in the module's message state, and its first table answers for the session's own
// messages, with the built-in texts behind it. Initialising comes before anything else here, since
// the calls reach their state through one check. Translations are filled in a later step, after
// which names and their translated forms can be compared.
constexpr KtNat32 kTableListId = 0x170005u;
// Bounds files[] and the folder slots. As a value of current_file it means that no file is being
// read.
constexpr KtNat32 kMaxFiles = 32;
constexpr KtNat32 kReaderGroup = 1;
constexpr KtNat32 kEncodingUnknown = 4;
// The first two bits are the caller's search options, the last two the table's own load state.
constexpr KtNat32 kLoadFolderFirst = 0x1, kLoadOtherWay = 0x2, kLoaded = 0x4, kLoadFailed = 0x8;
// The layout of Entry::info: bits 0-7 hold the number of lines after the first, bits 8-15 the file
// index, bit 16 drops newlines and bit 17 joins lines with a space.
constexpr KtNat32 kInfoCount = 0xFF, kInfoNoNewline = 0x10000, kInfoJoin = 0x20000;
// Equals the offset of the "user" context, so message 12 of that context has the number 57344 + 12
// = 57356.
constexpr KtNat32 kUserNames = 0xE000;
// Equals the offset of the "names" context; the two must change together, or translations are
// looked up under the wrong numbers.
constexpr KtNat32 kNamesOffset = 0x8000;
constexpr KtNat32 kClassNames = 3100;
constexpr char kMarker = '\x01';

// An offset of -1 marks a number that no file has defined. Otherwise it is the start of the
// message's first line, with the number still in front of the text.
struct Entry {
  KtInt32 offset;
  KtNat32 info;
};

// These texts need no file, so messages such as 56, a failed load, can be worded even when no
// table could be read.
struct Builtin {
  KtNat32 number;
  const char *text;
};

constexpr Builtin kBuiltins[] = {
    {0, "Warning: Unknown message id: %d\n"},
    {1, "Open messages file"},
    {2, "Debug: %s\n"},
    {3, "%s\n"},
    {4, "Warning: %s\n"},
    {5, "Error: %s\n"},
    {9, "\"%s:%d\": Assertion failed: %s\n"},
    {16, "RAVD(status[0x%x], module[%u], code[%u]):\n   %s\n"},
    {55, "Message file syntax error at \"%s:%u\":\n   \"%s\"\n"},
    {56, "Failed to load message file \"%s\"\n"},
};

// A context is a base added to the numbers that follow it in a file: after "context shader", a
// line numbered 12 is stored as 0x1000 + 12 = 4108.
struct Context {
  const char *name;
  KtNat32 offset;
};

constexpr Context kContexts[] = {{"default", 0},       {"shader", 0x1000}, {"shader-help", 0x3000},
                                 {"framework", 0x6000}, {"names", 0x8000},  {"ks-appl", 0xA000},
                                 {"exclasses", 0xC000}, {"user", 0xE000}};

constexpr const char *kNamedRows[15] = {"Pre-defined",
                                        "Materials",
                                        "Light Studios",
                                        "render style",
                                        "Current",
                                        "Pre-defined Archives",
                                        "$Current scene",
                                        "$Current light studio",
                                        "$Current scenery",
                                        "$Current primitive attributes",
                                        "$Colour",
                                        "$Reflectance",
                                        "$Transparency",
                                        "$Displacement",
                                        "$Texture-space"};
// Runs parallel to kNamedRows. An id below KI_ENTITY_BUILTIN_SLOTS refers to the class row at 15 +
// id, so "Light Studios" with id 6 uses row 21; a larger id has a message of its own.
constexpr KtNat32 kNamedIds[15] = {1000, 3, 6, 17, 990, 991, 993, 994, 995, 996, 960, 961, 962, 963, 964};

// Gives null before initialising and after terminating, which is how the functions below refuse to
// work outside that span.
KtSnMessages *state() {
  KtSnModule *m = ks_sn_module();
  return m && m->messages.initialised ? &m->messages : nullptr;
}

}  // namespace

// Creation zeroes the whole struct, so null pointers, zero counts and an empty cache are the valid
// starting state.
struct KtSnMsgTable {
  KtNat32 file_count;
  FILE *files[kMaxFiles];
  KtNat32 encoding;
  // Serves both as the key that find_named compares and as the name of the file to open, which the
  // "load" keyword opens again in another folder.
  char name_text[kSnTextSize];
  char path_text[kSnTextSize];
  char *name;
  KtNat32 load_flags;
  KtNat32 leaf_size, leaf_mask, middle_size, leaf_bits, leaf_middle_mask, top_size, leaf_middle_bits, max_number;
  Entry ***top;  // top array of middle blocks, each an array of leaf blocks
  KtSnMsgTable *next;
  // The text last given out, in the string type it was given in: a message asked for
  // again and again (progress, diagnostics) is read and converted once.
  bool cached;
  // The number and the string type together form the cache key; the type is part of it because the
  // session's string type can change between lookups.
  KtNat32 cached_number;
  KtNat32 cached_type;
  char cached_text[kSnTextSize];
};

namespace {

/* ---- the index ---------------------------------------------------------------------------------- */

Entry *find_entry(const KtSnMsgTable *t, KtNat32 n) {
  // The number splits into top, middle and leaf indexes. With 9 leaf bits and 4 middle bits, 4660
  // gives leaf slot 4660 & 511 = 52, middle slot (4660 >> 9) & 15 = 9 and top slot 0.
  if (!t->top || n > t->max_number) return nullptr;
  // Shifting a 32-bit value by 32 is undefined in C++, so a table whose lower levels use all 32
  // bits takes slot 0 directly.
  const KtNat32 top = t->leaf_middle_bits >= 32 ? 0 : n >> t->leaf_middle_bits;
  Entry **middle = t->top[top];
  if (!middle) return nullptr;
  Entry *leaf = middle[(n >> t->leaf_bits) & (t->middle_size - 1)];
  return leaf ? &leaf[n & t->leaf_mask] : nullptr;
}

// Blocks are allocated when a number first falls into them, so sparse numbering costs little. If
// an allocation fails, the levels above stay in place with a null slot, which find_entry reads as
// undefined and free_index can still walk.
Entry *make_entry(KtSnMsgTable *t, KtNat32 n) {
  if (n > t->max_number) return nullptr;
  if (!t->top) {
    t->top = static_cast<Entry ***>(KiAllocate(t->top_size * static_cast<KtNat32>(sizeof(Entry **))));
    if (!t->top) return nullptr;
    std::memset(t->top, 0, t->top_size * sizeof(Entry **));
  }
  const KtNat32 top = t->leaf_middle_bits >= 32 ? 0 : n >> t->leaf_middle_bits;
  Entry **&middle = t->top[top];
  if (!middle) {
    middle = static_cast<Entry **>(KiAllocate(t->middle_size * static_cast<KtNat32>(sizeof(Entry *))));
    if (!middle) return nullptr;
    std::memset(middle, 0, t->middle_size * sizeof(Entry *));
  }
  Entry *&leaf = middle[(n >> t->leaf_bits) & (t->middle_size - 1)];
  if (!leaf) {
    leaf = static_cast<Entry *>(KiAllocate(t->leaf_size * static_cast<KtNat32>(sizeof(Entry))));
    if (!leaf) return nullptr;
    // Zero is a valid file offset, so unused entries need -1 to be told apart from a message at
    // the very start of a file.
    for (KtNat32 i = 0; i < t->leaf_size; ++i) leaf[i] = Entry{-1, 0};
  }
  return &leaf[n & t->leaf_mask];
}

// The cached text goes with the index, since its number may mean something else after the next
// load.
void free_index(KtSnMsgTable *t) {
  t->cached = false;
  if (!t->top) return;
  for (KtNat32 i = 0; i < t->top_size; ++i) {
    Entry **middle = t->top[i];
    if (!middle) continue;
    for (KtNat32 k = 0; k < t->middle_size; ++k) KiDeallocate(middle[k]);
    KiDeallocate(middle);
  }
  KiDeallocate(t->top);
  t->top = nullptr;
}

void close_files(KtSnMsgTable *t) {
  for (KtNat32 i = 0; i < t->file_count; ++i)
    if (t->files[i]) ks_sn_file_close(nullptr, t->files[i]);
  // The pointers in files[] are left as they are; readers compare the index with this count before
  // using one.
  t->file_count = 0;
}

/* ---- loading ---------------------------------------------------------------------------------------- */

struct Settings {
  // Each call of parse has its own Settings, so an included file starts from these defaults and
  // cannot change those of the file that includes it.
  bool newline = true;
  bool space = true;
  KtNat32 offset = 0;
};

// One Loader serves a whole load. file() opens and registers a file, parse() reads it, and an
// "include" or "load" line calls file() again from within parse().
struct Loader {
  KtSnMessages *s;
  KtSnMsgTable *t;
  KtStatus status = 0;

  KtStatus file(const char *name, const char *folder, bool optional, bool load_keyword);
  void parse(KtNat32 index, const char *file_name);
  // Reports the word with its file and line and records the error; parse then goes on with the
  // next line, so one load can report several mistakes.
  void syntax_error(const char *file_name, const char *word) {
    const KtNat32 line = ks_sn_file_get_line_number();
    const char *file_text = KsStringToGString(file_name);
    const char *word_text = KsStringToGString(word);
    sn::notify(nullptr, KI_NOTIFY_ERROR, 55, nullptr, file_text, line, word_text);
    status |= kSnBad;
  }
};

// Signs and prefixes do not pass, so a line starting with "-5" or "0x10" is treated as an unknown
// keyword and reported.
bool digits_only(const char *w) {
  if (!*w) return false;
  for (const char *p = w; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

KtNat32 to_number(const char *w) { return static_cast<KtNat32>(std::strtoul(w, nullptr, 10)); }

// Opens a file of the table: the name alone or in the folder first (load flag 0), the
// other way when that fails (load flag 1), by a read request in search context 0;
// then, unless silent, the application is asked for it.
FILE *open_message_file(KtSnMsgTable *t, const char *name, const char *folder, bool optional) {
  char joined[kSnPathSize];
  const char *alone = name;
  const char *in_folder = nullptr;
  if (folder && *folder) {
    std::snprintf(joined, sizeof joined, "%s/%s", folder, name);
    in_folder = joined;
  }
  // With load flag 1 only, name "messages" and folder "a", the order is "messages", then
  // "a/messages"; with both flags it is reversed. Without a folder there is no second form and the
  // name alone is tried.
  const char *first = (t->load_flags & kLoadFolderFirst) && in_folder ? in_folder : alone;
  const char *second = (t->load_flags & kLoadOtherWay) ? (first == alone ? in_folder : alone) : nullptr;
  FILE *f = nullptr;
  const char *converted = KsStringToGString(first);
  if (converted && ks_sn_file_open(converted, 0x10004u, nullptr, &f, nullptr) == 0) return f;
  // The last form tried is the one shown to the application when it is asked for the file.
  const char *last = first;
  if (second) {
    converted = KsStringToGString(second);
    if (converted && ks_sn_file_open(converted, 0x10004u, nullptr, &f, nullptr) == 0) return f;
    last = second;
  }
  // Besides optional files, a search that asked for both ways but had no folder to build the
  // second from also ends without a question.
  const bool silent = optional || (!second && (t->load_flags & kLoadOtherWay));
  if (silent) return nullptr;
  _data reply = ki::data_none();
  const KtInt32 answer = sn::notify(nullptr, KI_NOTIFY_FILE_NAME, 1, &reply, KsStringToGString(last),
                                    ks_sn_string_get_constant("All Files (*.*)|*.*||"), ks_sn_string_get_constant(""));
  if (answer == KI_ANSWER_REPLIED && reply.type == KI_TYPE_STRING && reply.value.string) {
    const char *p = KsGStringConvert(reply.value.string, ks_sn_string_type(), KI_GSTRING_MULTIBYTE);
    if (p) f = KiFileOpen(p, KI_FILE_READ | KI_FILE_QUIET);
  }
  return f;
}

KtStatus Loader::file(const char *name, const char *folder, bool optional, bool load_keyword) {
  // The limit counts all files of the table, nested ones included, and the count rises before a
  // file is parsed. A file that includes itself therefore stops here instead of recursing without
  // end.
  if (t->file_count >= kMaxFiles) return optional ? 0 : kSnBad;
  FILE *f = open_message_file(t, name, folder, optional);
  if (!f) {
    // Keeps the missing name, because ks_sn_messages_load puts path_text into its notice.
    std::snprintf(t->path_text, sizeof t->path_text, "%s", name);
    return optional ? 0 : KI_STATUS_FAIL;
  }
  if (KI_FAILED(ks_sn_file_push(kReaderGroup, f))) {
    // The file is not yet in files[], so close_files would miss it and it has to be closed here.
    KiFileClose(f);
    return kSnBad;
  }
  ks_sn_file_get_bom();
  // From here the table owns the file. It stays open after parsing because lookups seek in it by
  // the stored offsets.
  const KtNat32 index = t->file_count++;
  t->files[index] = f;
  // The table's path is that of its first file; nested files leave it alone when they open. A path
  // too long for path_text is cut, with the terminator kept.
  if (index == 0) {
    KtSnModule *m = ks_sn_module();
    const char *found = m ? m->files.found_path : name;
    const char *path = found && *found ? found : name;
    const size_t n = std::min(std::strlen(path), sizeof t->path_text - 1);
    std::memcpy(t->path_text, path, n);
    t->path_text[n] = '\0';
  }
  KiDeallocate(s->folders[index]);
  // A file reached by "load" records its folder, and its include lines search there. Other files
  // record none, so their includes are sought by name alone.
  s->folders[index] = load_keyword && folder ? KsStringNew(folder) : nullptr;
  // The outer file's index is saved because parse may come back here for nested files; without
  // restoring it, the remaining includes of the outer file would use the inner file's folder.
  const KtNat32 saved_file = s->current_file;
  s->current_file = index;
  s->current_folder = s->folders[index];
  parse(index, name);
  // Pairs with the push above, so that the outer parse goes on reading its own lines.
  ks_sn_file_pop(kReaderGroup);
  s->current_file = saved_file;
  s->current_folder = saved_file < kMaxFiles ? s->folders[saved_file] : nullptr;
  return 0;
}

void Loader::parse(KtNat32 index, const char *file_name) {
  Settings st;
  Entry *previous = nullptr;
  KtNat32 previous_number = 0, previous_line = 0;
  while (ks_sn_file_get_line()) {
    // Taken before any word is read, so that it marks the line's start; read_lines expects the
    // number there and skips it.
    const long offset = ks_sn_file_get_line_offset();
    const KtNat32 line = ks_sn_file_get_line_number();
    char *word = ks_sn_file_get_word();
    // A blank line does not reset previous, but it still ends a message, since the next numbered
    // line is no longer at previous_line + 1.
    if (!word) continue;
    if (digits_only(word)) {
      const KtNat32 n = to_number(word) + st.offset;
      // The lines of one message follow one another directly.
      if (previous && n == previous_number && line == previous_line + 1) {
        // Three adjacent lines numbered 200 make one entry: the first sets the count to 0, the
        // next two raise it to 2, and read_lines then reads 2 + 1 lines. The count stops at 255,
        // so lines past the 256th are not part of the text.
        const KtNat32 count = (previous->info & kInfoCount) + 1;
        if (count <= kInfoCount) previous->info = (previous->info & ~kInfoCount) | count;
        // Set on continuation lines only, as a single line has nothing to be joined to.
        if (st.space) previous->info |= kInfoJoin;
        previous_line = line;
        continue;
      }
      previous = nullptr;
      if (n > t->max_number) continue;  // beyond the index: ignored
      Entry *e = make_entry(t, n);
      if (!e) {
        status |= kSnNoMemory;
        continue;
      }
      // A number met again later, not on the directly following line, overwrites the earlier
      // entry, so the last definition wins.
      e->offset = static_cast<KtInt32>(offset);
      // In file 2 under "nonewline" this gives 0x200 | 0x10000 = 0x10200; two more lines with
      // "space" on turn it into 0x30202.
      e->info = (index << 8) | (st.newline ? 0 : kInfoNoNewline);
      previous = e;
      previous_number = n;
      previous_line = line;
      continue;
    }
    // A keyword line also closes the current message.
    previous = nullptr;
    if (std::strcmp(word, "format") == 0) {
      const char *w = ks_sn_file_get_word();
      // The first recognised format holds for the whole table, nested files included; later format
      // lines change nothing.
      if (t->encoding == kEncodingUnknown && w) {
        if (std::strcmp(w, "UTF-8") == 0)
          t->encoding = KI_GSTRING_UTF8;
        else if (std::strcmp(w, "SBCS") == 0)
          t->encoding = KI_GSTRING_ASCII;
      }
    } else if (std::strcmp(word, "include") == 0) {
      const char *w = ks_sn_file_get_word();
      bool optional = false;
      if (w && std::strcmp(w, "opt") == 0) {
        optional = true;
        w = ks_sn_file_get_word();
      }
      if (!w) {
        syntax_error(file_name, word);
        continue;
      }
      // The name is copied because the nested file is read through the same reader functions that
      // returned w.
      char name[kSnPathSize];
      std::snprintf(name, sizeof name, "%s", w);
      status |= file(name, s->current_folder, optional, false);
    } else if (std::strcmp(word, "load") == 0) {
      const char *w = ks_sn_file_get_word();
      char folder[kSnPathSize];
      std::snprintf(folder, sizeof folder, "%s", w ? w : "");
      // The word after "load" is a folder, not a file: this table's own file name is opened in it.
      status |= file(t->name_text, folder, false, true);
    } else if (std::strcmp(word, "newline") == 0) {
      st.newline = true;
    } else if (std::strcmp(word, "nonewline") == 0) {
      st.newline = false;
    } else if (std::strcmp(word, "space") == 0) {
      st.space = true;
    } else if (std::strcmp(word, "nospace") == 0) {
      st.space = false;
    } else if (std::strcmp(word, "context") == 0 || std::strcmp(word, "offset") == 0) {
      const char *w = ks_sn_file_get_word();
      // The offset goes back to 0 before the word is looked at, so a bare "context" or an unknown
      // name leaves no earlier offset in force.
      st.offset = 0;
      if (!w) continue;
      bool known = false;
      for (const Context &c : kContexts)
        if (std::strcmp(w, c.name) == 0) {
          // After "context names", a line numbered 3106 is stored as 32768 + 3106 = 35874, the
          // number under which ks_sn_msgs_update looks for the name of class 6.
          st.offset = c.offset;
          known = true;
        }
      if (!known && digits_only(w)) {
        st.offset = to_number(w);
        known = true;
      }
      if (!known) syntax_error(file_name, w);
    } else if (std::strcmp(word, "string-type") == 0) {
      const char *w = ks_sn_file_get_word();
      // Acts on the session's string type, not on this table, and takes effect while the file is
      // still being read.
      if (w && *w) ks_sn_messages_set_string_type(KsStringToGString(w));
    } else if (std::strcmp(word, "version") == 0) {
      ks_sn_file_get_word();
    } else {
      syntax_error(file_name, word);
    }
  }
}

/* ---- reading ---------------------------------------------------------------------------------------- */

// The text of an entry's lines, with the escapes applied, into the area.
void read_lines(FILE *f, const Entry &e, char *area, size_t cap) {
  size_t used = 0;
  area[0] = '\0';
  const KtNat32 lines = (e.info & kInfoCount) + 1;
  char line[kSnTextSize];
  // Two free bytes are the least that holds one more character and the terminator; the loops below
  // keep to the same bound.
  for (KtNat32 k = 0; k < lines && cap - used >= 2; ++k) {
    if (!std::fgets(line, sizeof line, f)) break;
    // Both flags start afresh on each line, because the \c and \s escapes alter them for the line
    // they stand in.
    bool no_newline = e.info & kInfoNoNewline;
    bool join = e.info & kInfoJoin;
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    // One space separates number and text; further spaces belong to the message, so "200  Hello"
    // yields " Hello".
    if (*p == ' ') ++p;
    // Marks where this line's output begins, so the newline handling below cannot cut into the
    // text of earlier lines.
    const size_t start = used;
    for (; *p && cap - used >= 2; ++p) {
      char c = *p;
      if (c == '\\' && p[1]) {
        const char x = *++p;
        switch (x) {
          case 'a': c = '\a'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case 'v': c = '\v'; break;
          // The continue belongs to the character loop: the escape sets its flag and puts nothing
          // into the text.
          case 'c': no_newline = true; continue;
          // Turns joining round for this line: it suppresses the space where one would be added
          // and adds one where "nospace" holds.
          case 's': join = !join; continue;
          // Other escaped characters stand for themselves, so a doubled backslash gives one.
          default: c = x; break;
        }
        area[used++] = c;
        continue;
      }
      area[used++] = c;
    }
    area[used] = '\0';
    // The line's own end: a carriage return before the newline goes; without a
    // newline the newline goes too.
    if (used > start && area[used - 1] == '\n' && p > line && p[-1] == '\n') {
      // Files are read by byte offset and may carry CR LF line ends; the pair shrinks to a single
      // newline here.
      if (used - start >= 2 && area[used - 2] == '\r') {
        area[used - 2] = '\n';
        --used;
      }
      if (no_newline) --used;
      area[used] = '\0';
    }
    // The space goes between lines only, and not after a newline. Lines "7 Hello" and "7 world"
    // give "Hello world" with nonewline and space, "Helloworld" with nonewline and nospace, and
    // two separate lines with newline on.
    if (k + 1 < lines && join && used > 0 && area[used - 1] != '\n' && cap - used >= 2) {
      area[used++] = ' ';
      area[used] = '\0';
    }
  }
}

KtStatus lookup_table(KtSnMessages *s, KtSnMsgTable *t, KtNat32 n, char *buffer, KtNat32 size) {
  if (!(t->load_flags & kLoaded)) return kSnBad;
  // The cache and the position of the open file are shared by all callers of the table, so
  // seeking, reading and copying out must happen under one hold of the lock.
  SnLockHold hold(s->lock);
  const KtNat32 type = ks_sn_string_type();
  if (!t->cached || t->cached_number != n || t->cached_type != type) {
    const Entry *e = find_entry(t, n);
    if (!e || e->offset < 0) return KI_STATUS_FAIL;
    const KtNat32 file = (e->info >> 8) & 0xFF;
    FILE *f = file < t->file_count ? t->files[file] : nullptr;
    // Cleared before reading, so that a failed seek or conversion leaves no cache entry marked
    // valid.
    t->cached = false;
    if (!f || std::fseek(f, e->offset, SEEK_SET) != 0) return kSnUnread;
    char area[kSnTextSize];
    read_lines(f, *e, area, sizeof area - 1);
    // A format other than SBCS, or none at all, is read as UTF-8.
    const KtNat32 from = t->encoding == KI_GSTRING_ASCII ? KI_GSTRING_ASCII : KI_GSTRING_UTF8;
    const char *converted = KsGStringConvert(area, from, type);
    if (!converted) return kSnUnread;
    sn_str_copy(t->cached_text, sizeof t->cached_text, converted);
    t->cached = true;
    t->cached_number = n;
    t->cached_type = type;
  }
  const char *text = t->cached_text;
  sn_str_copy(buffer, size, text);
  return 0;
}

// Expects the name in multi-byte form, as creation stores it; a name in the session's string type
// has to be converted first.
KtSnMsgTable *find_named(KtSnMessages *s, const char *plain_name) {
  for (KtSnMsgTable *t = s->first; t; t = t->next)
    if (std::strcmp(t->name_text, plain_name) == 0) return t;
  return nullptr;
}

}  // namespace

/* ---- tables ------------------------------------------------------------------------------------------ */

KtSnMsgTable *ks_sn_messages_create(KtInt32 leaf_bits, KtInt32 middle_bits, KtInt32 top_bits, const char *name,
                                    KtNat32 load_flags) {
  KtSnMessages *s = state();
  if (!s) return nullptr;
  // Negative bit counts select the defaults 9, 4 and 0, which give 512 * 16 * 1 = 8192 numbers, 0
  // to 8191.
  const KtNat32 l = leaf_bits < 0 ? 9 : static_cast<KtNat32>(leaf_bits);
  const KtNat32 m = middle_bits < 0 ? 4 : static_cast<KtNat32>(middle_bits);
  const KtNat32 t = top_bits < 0 ? 0 : static_cast<KtNat32>(top_bits);
  // More than 32 bits in total cannot index a 32-bit number, and 24 bits per level caps the size
  // of a single block.
  if (l + m + t > 32 || l > 24 || m > 24 || t > 24) return nullptr;
  auto *table = static_cast<KtSnMsgTable *>(KiFreeListAllocate(s->tables));
  if (!table) return nullptr;
  std::memset(table, 0, sizeof *table);
  const char *plain_name = name ? KsGStringConvert(name, ks_sn_string_type(), KI_GSTRING_MULTIBYTE) : "messages";
  std::snprintf(table->name_text, sizeof table->name_text, "%s", plain_name ? plain_name : "messages");
  table->name = table->name_text;
  table->encoding = kEncodingUnknown;
  // Masks out the load state bits, so a caller cannot create a table that already counts as
  // loaded.
  table->load_flags = load_flags & (kLoadFolderFirst | kLoadOtherWay);
  table->leaf_bits = l;
  table->leaf_size = 1u << l;
  table->leaf_mask = table->leaf_size - 1;
  table->middle_size = 1u << m;
  table->leaf_middle_bits = l + m;
  // The full-width case is written out because 1u << 32 is undefined; the same holds for
  // max_number.
  table->leaf_middle_mask = l + m >= 32 ? 0xFFFFFFFFu : (1u << (l + m)) - 1;
  table->top_size = 1u << t;
  table->max_number = l + m + t >= 32 ? 0xFFFFFFFFu : (1u << (l + m + t)) - 1;
  // The first table created must stay at the head, since session messages are looked up in
  // s->first. Later ones go in right behind it: A, B, C are listed as A, C, B.
  if (!s->first) {
    s->first = table;
  } else {
    table->next = s->first->next;
    s->first->next = table;
  }
  return table;
}

KtStatus ks_sn_messages_load(KtSnMsgTable *table, const char *folder) {
  KtSnMessages *s = state();
  if (!s || !table) return kSnBad;
  table->cached = false;  // the files are read again
  // A table that loaded well keeps its index and files, and the new reading adds to them or
  // replaces entries of the same number. An unloaded or failed one starts empty.
  if (!(table->load_flags & kLoaded) || (table->load_flags & kLoadFailed)) {
    free_index(table);
    close_files(table);
  }
  char plain_folder[kSnPathSize] = "";
  if (folder) {
    const char *p = KsGStringConvert(folder, ks_sn_string_type(), KI_GSTRING_MULTIBYTE);
    if (p) std::snprintf(plain_folder, sizeof plain_folder, "%s", p);
  }
  Loader loader{s, table};
  s->current_file = kMaxFiles;
  s->current_folder = nullptr;
  KtStatus status = loader.file(table->name_text, folder ? plain_folder : nullptr, false, false) | loader.status;
  const char *path = KsStringToGString(table->path_text);
  if (!KI_FAILED(status)) {
    table->load_flags = (table->load_flags | kLoaded) & ~kLoadFailed;
    if (table->encoding == kEncodingUnknown) table->encoding = KI_GSTRING_UTF8;
    sn::notify(nullptr, KI_NOTIFY_DEBUG, 53, nullptr, path);
  } else {
    // Without kLoaded, lookup_table refuses the table, so session messages fall back to the
    // built-in texts, and the next load clears whatever was read.
    table->load_flags = (table->load_flags | kLoadFailed) & ~kLoaded;
    sn::notify(nullptr, KI_NOTIFY_ERROR, 56, nullptr, path);
  }
  return status;
}

KtNat32 ks_sn_messages_load_flags(const KtSnMsgTable *table) { return table ? table->load_flags : 0; }
// Points into the table itself, so it ends with ks_sn_msgs_terminate.
const char *ks_sn_messages_path(const KtSnMsgTable *table) { return table ? table->path_text : nullptr; }

KtStatus sn_message_lookup_standard(KtNat32 number, char *buffer, KtNat32 size) {
  for (const Builtin &b : kBuiltins)
    if (b.number == number) {
      // The built-in texts are plain ASCII and are brought into the session's string type here,
      // like texts from a file.
      const char *text = ks_sn_ascii_convert(b.text);
      if (!text || !buffer) return kSnBad;
      sn_str_copy(buffer, size, text);
      return 0;
    }
  return kSnBad;
}

KtStatus ks_sn_message_lookup(KtSnTableId table, KtNat32 number, char *buffer, KtNat32 size) {
  KtSnMessages *s = state();
  if (!buffer || size == 0) return kSnBad;
  const bool none = !s || !s->first;
  // Without a table name, the assertion text 9 is the one message available, and just while no
  // table exists yet.
  if (table == KI_SN_TABLE_NONE) return none && number == 9 ? sn_message_lookup_standard(9, buffer, size) : KI_STATUS_FAIL;
  if (table == KI_SN_TABLE_SESMAN) {
    // The file comes first, so a message file can replace a built-in text by defining the same
    // number.
    if (!none && lookup_table(s, s->first, number, buffer, size) == 0) return 0;
    return sn_message_lookup_standard(number, buffer, size);
  }
  if (!s) return kSnBad;
  const char *plain_name = KsGStringConvert(table, ks_sn_string_type(), KI_GSTRING_MULTIBYTE);
  if (!plain_name) return kSnBad;
  KtSnMsgTable *t = find_named(s, plain_name);
  if (!t) {
    // A named table is created and loaded at its first lookup. If loading fails it stays on the
    // list unloaded, and later lookups fail at once in lookup_table without searching for the file
    // again.
    t = ks_sn_messages_create(-1, -1, -1, table, kLoadOtherWay);
    KtSnModule *m = ks_sn_module();
    if (!t || KI_FAILED(ks_sn_messages_load(t, m && m->appl.initialised ? m->appl.context.root_folder : nullptr)))
      return kSnBad;
  }
  return lookup_table(s, t, number, buffer, size);
}

KtStatus ks_sn_messages_set_string_type(const char *word) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  if (!word || f->is_null(word)) return 0;
  const char *w = KsGStringConvert(word, ks_sn_string_type(), KI_GSTRING_MULTIBYTE);
  if (!w) return kSnBad;
  // Stays 4 when no word matches, in which case the string type is left unchanged.
  KtNat32 type = 4;
  if (!std::strcmp(w, "ascii") || !std::strcmp(w, "single-byte")) type = KI_GSTRING_ASCII;
  else if (!std::strcmp(w, "unicode") || !std::strcmp(w, "wchar")) type = KI_GSTRING_WIDE;
  else if (!std::strcmp(w, "multi-byte")) type = KI_GSTRING_MULTIBYTE;
  else if (!std::strcmp(w, "utf-8")) type = KI_GSTRING_UTF8;
  if (type == 4) return kSnBad;
  return ks_sn_string_set_type(type);
}

/* ---- message names ------------------------------------------------------------------------------------- */

KtStatus ks_sn_messages_make_name(KtSnTableId table, KtNat32 number, char *buffer, KtNat32 size) {
  if (table == KI_SN_TABLE_NONE || !buffer) return kSnBad;
  char ascii[64];
  // A name is the marker and a number, which ks_sn_messages_get_name_id takes apart again. Session
  // message 35874 becomes marker + "35874", 57356 becomes marker + "u12", and message 7 of table
  // "x" becomes marker + "fx" + marker + "7".
  if (!sn_str_copy(buffer, size, ks_sn_ascii_convert("\x01"))) return kSnBad;
  if (table == KI_SN_TABLE_SESMAN) {
    if (number >= kUserNames)
      std::snprintf(ascii, sizeof ascii, "u%u", number - kUserNames);
    else
      std::snprintf(ascii, sizeof ascii, "%u", number);
  } else {
    if (!sn_str_append(buffer, size, ks_sn_ascii_convert("f")) || !sn_str_append(buffer, size, table) ||
        !sn_str_append(buffer, size, ks_sn_ascii_convert("\x01")))
      return kSnBad;
    std::snprintf(ascii, sizeof ascii, "%u", number);
  }
  return sn_str_append(buffer, size, ks_sn_ascii_convert(ascii)) ? 0 : kSnBad;
}

char *ks_sn_messages_get_std_name(KtNat32 number) {
  char *temp = ks_sn_string_get_temp(512);
  if (!temp) return nullptr;
  // The size is in bytes: 512 characters and a terminator, times the width of one character in the
  // session's string type.
  return ks_sn_messages_make_name(KI_SN_TABLE_SESMAN, number, temp, static_cast<KtNat32>(513 * sn_str_unit())) == 0
             ? temp
             : nullptr;
}

KtNat32 ks_sn_messages_get_name_id(const char *name, KtSnTableId *table, const char **rest) {
  KtSnMessages *s = state();
  const KtGStringFuncs *f = ks_sn_string_functions();
  if (table) *table = KI_SN_TABLE_NONE;
  if (rest) *rest = nullptr;
  // Ordinary text lacks the marker and gives 0. The same 0 comes back for a malformed name and for
  // message number 0, so callers cannot tell these apart.
  if (!name || !f || f->get_char(name) != kMarker) return 0;
  const char *p = f->offset(name, 1);
  KtNat32 add = 0;
  KtSnTableId which = KI_SN_TABLE_SESMAN;
  const KtInt32 kind = f->get_char(p);
  if (kind == 'u') {
    add = kUserNames;
    p = f->offset(p, 1);
  } else if (kind == 'f') {
    p = f->offset(p, 1);
    const char *start = p;
    while (f->get_char(p) && f->get_char(p) != kMarker) p = f->offset(p, 1);
    if (!s || f->get_char(p) != kMarker) return 0;
    const size_t bytes = static_cast<size_t>(p - start);
    const size_t unit = sn_str_unit();
    // Leaves room for a terminator of one full character, which is wider than a byte in wide
    // strings.
    if (bytes + unit > sizeof s->name_buffer) return 0;
    // Inside the name the table's part ends at a marker, not a terminator, so it is copied out.
    // The result lies in a shared buffer and holds until the next name with a table is parsed.
    std::memcpy(s->name_buffer, start, bytes);
    std::memset(s->name_buffer + bytes, 0, unit);
    which = s->name_buffer;
    p = f->offset(p, 1);
  }
  KtNat32 number = 0;
  const char *end = p;
  ks_sn_string_get_nat32(p, &end, &number);
  if (end == p) return 0;
  // Undoes the subtraction made when the name was built: "u12" gives 12 + 57344 = 57356.
  number += add;
  if (table) *table = which;
  // Set only when text follows the number, so a null rest means that the name ended there.
  if (rest && number != 0 && f->get_char(end)) *rest = end;
  return number;
}

/* ---- translations -------------------------------------------------------------------------------------- */

KtInt32 ks_sn_msg_strings_are_equal(const char *first, const char *second) {
  KtSnMessages *s = state();
  if (!s || !s->translations_filled || !first || !second) return 0;
  const KtGStringFuncs *f = ks_sn_string_functions();
  auto equal = [f](const char *a, const char *b) { return a && b && f->are_equal(a, b); };
  auto translates = [&](const char *text, const KtSnTranslation &row) {
    // A row with a small id has no translation of its own. It borrows class row 15 + id, and both
    // the class's name and its translation count as a match.
    if (row.row_id >= KI_ENTITY_BUILTIN_SLOTS) return equal(text, row.translation);
    const KtSnTranslation &c = s->rows[15 + row.row_id];
    return equal(text, c.name_copy) || equal(text, c.translation);
  };
  for (KtNat32 i = 0; i < 15; ++i) {
    const KtSnTranslation &row = s->rows[i];
    if (!row.name_copy) continue;
    // The first row whose name matches decides the answer, even when it is no; later rows are not
    // tried.
    if (equal(first, row.name_copy)) return translates(second, row) ? 1 : 0;
    if (equal(second, row.name_copy)) return translates(first, row) ? 1 : 0;
  }
  for (KtNat32 i = 15; i < kSnTranslationRows; ++i) {
    const KtSnTranslation &row = s->rows[i];
    // Class rows without a translation are passed over, since there is nothing to pair the name
    // with.
    if (!row.name_copy || !row.translation) continue;
    if (equal(first, row.name_copy)) return equal(second, row.translation) ? 1 : 0;
    if (equal(second, row.name_copy)) return equal(first, row.translation) ? 1 : 0;
  }
  return 0;
}

KtBoolean ks_sn_msg_string_is_translated(const char *text) {
  KtSnMessages *s = state();
  if (!s || !s->translations_filled || !text) return 0;
  const KtGStringFuncs *f = ks_sn_string_functions();
  for (KtNat32 i = 0; i < kSnTranslationRows; ++i) {
    const KtSnTranslation &row = s->rows[i];
    if ((row.name_copy && f->are_equal(text, row.name_copy)) || (row.translation && f->are_equal(text, row.translation)))
      return 1;
  }
  return 0;
}

/* ---- the unit -------------------------------------------------------------------------------------------- */

KtStatus ks_sn_msgs_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->messages.initialised) return kSnBad;
  KtSnMessages &s = m->messages;
  s.tables = KiFreeListCreateVariable(kTableListId, sizeof(KtSnMsgTable), 1);
  // Each step runs only if the one before succeeded, so testing id_text alone covers all three,
  // and the failure branch releases whichever were made.
  s.lock = s.tables ? ks_sn_lock_create(0) : nullptr;
  s.id_text = s.lock ? static_cast<char *>(KiAllocate(kSnTextSize)) : nullptr;
  if (!s.id_text) {
    if (s.lock) ks_sn_lock_destroy(s.lock);
    if (s.tables) KiFreeListDestroy(s.tables);
    s.lock = nullptr;
    s.tables = nullptr;
    return kSnNoMemory;
  }
  s.first = nullptr;
  for (char *&f : s.folders) f = nullptr;
  s.current_file = kMaxFiles;
  s.current_folder = nullptr;
  for (KtNat32 i = 0; i < kSnTranslationRows; ++i) {
    KtSnTranslation &row = s.rows[i];
    row.row_name = i < 15 ? kNamedRows[i] : nullptr;
    // After the 15 named rows comes one row per entity type, with the type as its id: row 21
    // stands for type 6.
    row.row_id = i < 15 ? kNamedIds[i] : i - 15;
    row.name_copy = row.translation = nullptr;
  }
  s.translations_filled = false;
  // Set once everything else is in place, as state() hands out the structure from here on.
  s.initialised = 1;
  return 0;
}

KtStatus ks_sn_msgs_update(void) {
  KtSnMessages *s = state();
  if (!s) return kSnBad;
  // The names are copied once; later calls change nothing until the unit is terminated and
  // initialised again.
  if (s->translations_filled) return 0;
  const KtGStringFuncs *f = ks_sn_string_functions();
  char text[kSnTextSize];
  for (KtSnTranslation &row : s->rows) {
    const char *display = row.row_name ? ks_sn_string_get_constant(row.row_name) : ks_sn_entity_type_get_name(row.row_id);
    if (display) {
      row.name_copy = f->make(display);
      if (!row.name_copy) return kSnNoMemory;
    }
    // Zero means that no message belongs to the row. This is left for named rows with a small id,
    // which use the class row's translation instead.
    KtNat32 number = 0;
    if (!row.row_name)
      number = kNamesOffset + kClassNames + row.row_id;
    else if (row.row_id >= KI_ENTITY_BUILTIN_SLOTS)
      number = kNamesOffset + row.row_id;
    // A message that cannot be found is no error: the translation stays null, and the comparisons
    // above skip it.
    if (number && ks_sn_message_lookup(KI_SN_TABLE_SESMAN, number, text, sizeof text) == 0) {
      row.translation = f->make(text);
      if (!row.translation) return kSnNoMemory;
    }
  }
  s->translations_filled = true;
  return 0;
}

KtStatus ks_sn_msgs_purge(void) {
  KtSnMessages *s = state();
  if (!s) return kSnBad;
  return KiFreeListPurge(s->tables);
}

KtStatus ks_sn_msgs_terminate(void) {
  KtSnMessages *s = state();
  if (!s) return kSnBad;
  for (KtSnMsgTable *t = s->first; t;) {
    // The link is read first because the table's memory goes back to the free list within the
    // loop.
    KtSnMsgTable *next = t->next;
    free_index(t);
    close_files(t);
    KiFreeListDeallocate(s->tables, t);
    t = next;
  }
  s->first = nullptr;
  for (char *&f : s->folders) {
    KiDeallocate(f);
    f = nullptr;
  }
  const KtGStringFuncs *f = ks_sn_string_functions();
  for (KtSnTranslation &row : s->rows) {
    if (row.name_copy) f->dealloc(row.name_copy);
    if (row.translation) f->dealloc(row.translation);
    row.name_copy = row.translation = nullptr;
  }
  s->translations_filled = false;
  KiDeallocate(s->id_text);
  s->id_text = nullptr;
  ks_sn_lock_destroy(s->lock);
  // Has to come after the tables were returned to this list in the loop above.
  KiFreeListDestroy(s->tables);
  s->lock = nullptr;
  s->tables = nullptr;
  s->initialised = 0;
  return 0;
}

/* ---- public ------------------------------------------------------------------------------------------------- */

KI_API const char *KiMessageIdGetGString(KtNat32 message) {
  KtSnMessages *s = state();
  if (!s) return nullptr;
  // The text lies in one buffer shared by all calls, so the next call overwrites it; a caller that
  // needs it longer must copy it. Null means that neither the first table nor the built-in texts
  // have the number.
  return ks_sn_message_lookup(KI_SN_TABLE_SESMAN, message, s->id_text, kSnTextSize) == 0 ? s->id_text : nullptr;
}
