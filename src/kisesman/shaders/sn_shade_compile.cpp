// The text form of the shader table ("shaders.dat"): its reader, the check of the
// compiled table against the shader database, and the binary form written beside
// the source (through a temporary file renamed over the result).

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ki_shader_calls.h"
#include "kishaddb.h"
#include "kiobject.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_compile.h"

namespace {

constexpr KtNat32 kReaderOwner = 2;
constexpr KtNat32 kModeRead = 5, kModeWrite = 10, kModeAsNamed = 0x40000405u, kModeSearch = 0x10005u;
// Last version whose entries may carry the word "scale". In a later table the word falls through
// to the unknown-option branch of entry_line and fails the entry; a text without a VERSION line
// has version 0 and so still takes it.
constexpr KtNat32 kLastScaleVersion = 0x070102FFu;
// A kind with this bit has to end up with a value: entry_line tries '*' when the line gave none.
// INTEGER (0x101) and SH-ARG (0x134) lack the bit, so they may go without.
constexpr KtNat16 kTakesValue = 0x200;
constexpr KtNat16 kShArg = 0x134, kIfArg = 0x13E;

struct KindWord {
  const char *word;
  KtNat16 kind;
};

// Several words can share one kind, as CLASS and PROTO do, and the entry keeps only the kind, so
// the word used in the text cannot be told afterwards.
constexpr KindWord kKinds[] = {
    {"CLASS", kShadeClass},      {"PROTO", kShadeClass},       {"SHADER", kShadeShader},   {"INTERFACE", kShadeShader},
    {"ENUM-DEF", kShadeEnumType}, {"BIT-DEF", kShadeEnumType}, {"ENUM-VAL", kShadeEnumValue},
    {"BIT-VAL", kShadeEnumValue}, {"INTEGER", 0x101},          {"NAT32", 0x102},           {"FLOAT", 0x103},
    {"DOUBLE", 0x104},           {"ENUM", kShadeArgEnum},     {"BOOLEAN", 0x106},         {"COLOUR", 0x107},
    {"VECTOR", 0x108},           {"POINT", 0x109},            {"STRING", 0x10A},          {"FILENAME", 0x18A},
    {"POINTER", 0x10B},          {"FUNCTION", 0x116},         {"BITFIELD", kShadeArgBitfield},
    {"DPOINT", 0x12A},           {"DVECTOR", 0x12B},          {"BOUNDS", 0x12C},          {"COMPLEX", 0x130},
    {"SH-ARG", kShArg},          {"PRIM", 0x13A},             {"IF-ARG", kIfArg},
};

constexpr const char *kOldShaderArgs[] = {"SH-COL",   "SH-REFL",  "SH-TRANS", "SH-DISPL", "SH-TEXSP", "SH-FOREG",
                                          "SH-BACKG", "SH-LIGHT", "SH-FILTR", "SH-TONE",  "SH-POST"};
constexpr const char *kOldInterfaceArgs[] = {"IF-RSTYLE", "IF-RADREF", "IF-TREE",  "IF-CNTRL", "IF-RPC",
                                             "IF-VIEW",   "IF-STUDIO", "IF-PHMAP", "IF-PHREF", "IF-ENVMP"};

// The class and enum-value kinds are excluded by name, so neither counts as an argument whatever
// bits its kind has.
bool is_argument(KtNat16 kind) { return (kind & kShadeArgBit) && kind != kShadeClass && kind != kShadeEnumValue; }

// The kind of a type word; `deprecated` tells an older keyword read as SH-ARG or IF-ARG.
KtNat16 kind_of(const char *word, bool *deprecated) {
  *deprecated = false;
  for (const KindWord &k : kKinds)
    if (std::strcmp(k.word, word) == 0) return k.kind;
  *deprecated = true;
  // An older word yields the kind of its replacement with `deprecated` left true: "SH-COL" gives
  // 0x134, as "SH-ARG" does. The flag is cleared again only when neither list has the word.
  for (const char *w : kOldShaderArgs)
    if (std::strcmp(w, word) == 0) return kShArg;
  for (const char *w : kOldInterfaceArgs)
    if (std::strcmp(w, word) == 0) return kIfArg;
  *deprecated = false;
  // 0 stands for no kind; entry_line refuses it before an entry is made.
  return 0;
}

// Whether an entry of `kind` may have the parent: a class none, a shader a class and
// an argument a shader (or either none, which the linking refuses by its own texts),
// an enum type none and a value an enum type (a value elsewhere would break the list
// of its parent's shaders or arguments).
bool parent_fits(KtNat16 kind, KtNat32 parent, const KtSnShadeEntry *p) {
  // `p` is null when `parent` is not in the table yet, and then each kind with a nonzero parent is
  // refused. A parent therefore has to stand earlier in the text than its children.
  switch (kind) {
    case kShadeClass:
    case kShadeEnumType: return parent == 0;
    case kShadeShader: return parent == 0 || (p && p->kind == kShadeClass);
    case kShadeEnumValue: return p && p->kind == kShadeEnumType;
    default: return parent == 0 || (p && p->kind == kShadeShader);
  }
}

bool decimal(const char *w, KtNat32 *out) {
  // The first character must be a digit because strtoull by itself would take leading blanks and a
  // sign, and would turn "-1" into a huge value.
  if (!w || *w < '0' || *w > '9') return false;
  char *end = nullptr;
  // Base 10 is fixed, so a leading zero changes nothing: "010" is 10 here, but 8 in
  // sn_shade_parse_number. A number too long for strtoull comes back as its maximum and fails the
  // range test below.
  const unsigned long long v = std::strtoull(w, &end, 10);
  if (*end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<KtNat32>(v);
  return true;
}

}  // namespace

// The forms are told apart by their prefix, and `out` is written only on success, so a caller's
// value survives a refusal.
bool sn_shade_parse_number(const char *w, KtNat32 *out) {
  if (!w || !*w) return false;
  if (w[0] == '0' && w[1] == 'b') {
    uint64_t v = 0;
    int digits = 0;
    for (const char *p = w + 2; *p; ++p) {
      // Dashes are skipped wherever they stand after the prefix and do not count as digits:
      // "0b1-01" gives 5, while "0b" and "0b-" have no digit and are refused.
      if (*p == '-') continue;
      if (*p != '0' && *p != '1') return false;
      // Leading zeros count towards the 32 digits, so the result always fits the 32-bit output.
      if (++digits > 32) return false;
      v = v << 1 | static_cast<uint64_t>(*p - '0');
    }
    if (!digits) return false;
    *out = static_cast<KtNat32>(v);
    return true;
  }
  if (std::strncmp(w, "bit", 3) == 0) {
    KtNat32 n = 0;
    // The bound keeps the shift below the width of the type: "bit5" gives 32, "bit31" gives
    // 0x80000000 and "bit32" is refused.
    if (!decimal(w + 3, &n) || n > 31) return false;
    *out = 1u << n;
    return true;
  }
  if (*w < '0' || *w > '9') return false;
  char *end = nullptr;
  // Base 0 lets the prefix choose the base: "0x1F" is 31, "010" is 8 and "10" is 10.
  const unsigned long long v = std::strtoull(w, &end, 0);
  if (*end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<KtNat32>(v);
  return true;
}

namespace {

// Holds only the table; the words come from the shared ks_sn_file reader, whose current file is
// the one pushed last. The methods therefore depend on the reading position, and each must be
// called with the reader just behind the word it was chosen by.
struct Compiler {
  KtSnShadeTable *t;
  KtStatus error(KtNat32 index, const char *text) { return sn_shade_entry_diag(3, index, text); }
  void warn(KtNat32 index, const char *text) { sn_shade_entry_diag(2, index, text); }

  // The rest of a line, so the next read starts the next line.
  static bool rest_empty() { return ks_sn_file_get_word() == nullptr; }
  static void skip_line() {
    while (ks_sn_file_get_word()) {
    }
  }

  // Bit 0x10000 of `flags` carries the "replace" of an include line down to
  // sn_shade_add_entry_to_table. The top file is read with 0.
  KtStatus entry_line(const char *first, KtNat32 flags);
  KtStatus define_line();
  KtStatus include_line(const char *path, KtNat32 flags);
  KtStatus body(const char *path, FILE *file, const char *first, KtNat32 flags);
  KtStatus paren_option(const char *w, size_t skip, const char *texts[3], KtNat32 *out);
  KtStatus apply_value(KtSnShadeEntry *e, const char *value, bool *refused);
};

// "word(n)": the number, or one of the three syntax errors.
KtStatus Compiler::paren_option(const char *w, size_t skip, const char *texts[3], KtNat32 *out) {
  // `skip` is the length of the keyword, so for "level(3)" and 5 this points at the bracket.
  // `texts` holds the messages for a missing bracket, a missing digit and a bad end, in that
  // order.
  const char *p = w + skip;
  if (*p != '(') return error(0, texts[0]);
  ++p;
  char *end = nullptr;
  if (*p < '0' || *p > '9') return error(0, texts[1]);
  const unsigned long v = std::strtoul(p, &end, 0);
  // The bracket must follow the number directly and end the word, so "level(3)x" is refused. The
  // number may have a prefix: "level(0x10)" gives 16.
  if (*end != ')' || end[1]) return error(0, texts[2]);
  *out = static_cast<KtNat32>(v);
  return 0;
}

// Applies a value word ('*' for none given); `refused` tells a value the kind does not take.
KtStatus Compiler::apply_value(KtSnShadeEntry *e, const char *value, bool *refused) {
  *refused = false;
  // The return value is 0 on each path; callers learn of a bad value through `refused` alone.
  const bool star = std::strcmp(value, "*") == 0;
  KtNat32 n = 0;
  const bool number = !star && sn_shade_parse_number(value, &n);
  switch (e->kind) {
    case kShadeClass:
      if (!number) break;
      // Class codes below 32 are short forms and get 0x50000 added: value=3 is stored as 0x50003,
      // while 32 and above stay as written. The archive reader applies the same rule.
      e->word = n < 32 ? (n | 0x50000u) : n;
      return 0;
    case kShadeEnumValue:
      if (star) {
        // An enum value without a number changes its kind in the entry itself, so from here on
        // e->kind differs from the kind entry_line read.
        e->kind = kShadeStringValue;
        return 0;
      }
      if (!number) break;
      e->word = n;
      return 0;
    case kShadeArgEnum:
    case kShadeArgBitfield:
      // Only an internal entry may have '*' here, and it is stored as 0. The flag counts as it is
      // at this moment, so on a line with "value=*" the word "internal" has to come first.
      if (star && !(e->flags & kShadeInternal)) break;
      if (!star && !number) break;
      e->value = ki::data_none();
      e->value.type = KI_TYPE_ENUM;
      e->value.value.enumeration = star ? 0 : n;
      return 0;
    case kShArg:
      if (!number) break;
      e->value = ki::data_none();
      e->value.type = KI_TYPE_ENUM;
      e->value.value.enumeration = n;
      return 0;
    default:
      // The remaining kinds only warn and leave `refused` false, so the entry is kept without the
      // value.
      warn(e->index, "Unexpected value");
      return 0;
  }
  *refused = true;
  return 0;
}

KtStatus Compiler::entry_line(const char *first, KtNat32 flags) {
  KtNat32 index = 0, parent = 0;
  // Indices run from 1 to 65535, since 0 means no entry in parents and links. As there is no
  // usable index yet, the message carries the word itself.
  if (!decimal(first, &index) || index == 0 || index > 0xFFFF) return error(0, first);
  const char *w = ks_sn_file_get_word();
  if (!w || !decimal(w, &parent)) return error(index, "PID");
  const char *name_word = ks_sn_file_get_word();
  if (!name_word) return error(index, "IDENT");
  // Copied because further words are read before the name is used.
  const std::string name = name_word;
  const char *type = ks_sn_file_get_word();
  if (!type) return error(index, "ARG-TYPE");
  bool deprecated = false;
  const KtNat16 kind = kind_of(type, &deprecated);
  // The lookup sees only what has been read so far; parent_fits then judges the kind of what was
  // found.
  const KtSnShadeEntry *p = parent ? sn_shade_table_lookup(parent, 0) : nullptr;
  if (!kind || !parent_fits(kind, parent, p)) return error(index, "ARG-TYPE/ALLOC");
  if (deprecated)
    sn_shade_issue_diag(2,
                        "Reading entry (%u):\n   Shader argument type \"%s\" has been deprecated\n   Use \"SH-ARG\" or "
                        "\"IF-ARG\" instead\n",
                        static_cast<unsigned>(index), type);

  // Until it is handed to the table at the end, the entry belongs to this function, and each early
  // return below has to destroy it.
  KtSnShadeEntry *e = sn_shade_new_entry(name.c_str(), index, parent, kind);
  if (!e) return error(index, "ARG-TYPE/ALLOC");
  auto fail = [&](const char *text) {
    sn_shade_destroy_entry(e);
    return error(index, text);
  };
  const bool argument = is_argument(kind);
  std::string value;
  bool scale = false;
  // Options may come in any order and act as they are met, so of two that contradict each other
  // the later wins. The loop ends at the null that closes the line, which leaves the reader ready
  // for the next one.
  while ((w = ks_sn_file_get_word()) != nullptr) {
    if (std::strcmp(w, "enabled") == 0) {
      // Clears the disabled bit alone: after "obsolete enabled" the entry is still marked obsolete
      // but is no longer disabled.
      e->flags &= ~kShadeDisabled;
    } else if (std::strcmp(w, "disabled") == 0) {
      e->flags |= kShadeDisabled;
    } else if (std::strcmp(w, "hidden") == 0) {
      e->flags |= kShadeHidden;
    } else if (std::strcmp(w, "ignore") == 0 || std::strcmp(w, "internal") == 0) {
      e->flags |= kShadeInternal | kShadeDisabled;
    } else if (std::strcmp(w, "invalid") == 0) {
      e->flags |= kShadeInvalid | kShadeDisabled;
    } else if (std::strcmp(w, "obsolete") == 0) {
      e->flags |= kShadeObsolete | kShadeDisabled;
    } else if (std::strcmp(w, "scale") == 0 && t->version <= kLastScaleVersion) {
      e->flags |= kShadeScaled;
      scale = true;
    } else if (std::strcmp(w, "-") == 0) {
    } else if (std::strncmp(w, "level", 5) == 0 || std::strncmp(w, "class", 5) == 0) {
      const char *texts[3] = {"LEVEL(", "LEVEL", "LEVEL()"};
      KtNat32 n = 0;
      // paren_option has already reported the error, so the entry is destroyed directly; going
      // through `fail` would report it twice.
      if (KI_FAILED(paren_option(w, 5, texts, &n))) {
        sn_shade_destroy_entry(e);
        return kSnBad;
      }
      if (argument)
        e->level = static_cast<KtNat8>(n);
      else
        warn(index, "Option: class not valid");
    } else if (std::strncmp(w, "group", 5) == 0 || std::strncmp(w, "link", 4) == 0) {
      // Both words fill the same field, so the later of "group" and "link" on a line stands. Only
      // the low 8 bits are kept: "group(258)" stores 2.
      const bool group = w[0] == 'g';
      const char *gt[3] = {"GROUP(", "GROUP", "GROUP()"};
      const char *lt[3] = {"LINK(", "LINK", "LINK()"};
      KtNat32 n = 0;
      if (KI_FAILED(paren_option(w, group ? 5 : 4, group ? gt : lt, &n))) {
        sn_shade_destroy_entry(e);
        return kSnBad;
      }
      if (argument)
        e->link_group = static_cast<KtNat16>(n & 0xFF);
      else
        warn(index, group ? "Option: group not valid" : "Option: link not valid");
    } else if (std::strncmp(w, "value", 5) == 0) {
      // A word that starts with "value" must go on with '='. With nothing after it the text is
      // empty, which is no number, so kinds that need one refuse it.
      if (w[5] != '=') return fail("VALUE=");
      value = w + 6;
      bool refused = false;
      apply_value(e, value.c_str(), &refused);
      if (refused) return fail("VALUE");
    } else {
      return fail(w);
    }
  }
  // Runs after all options, so the flags are final here. '*' turns an enum value into a string
  // value. If it is refused, an internal entry passes silently, a disabled one with a warning, and
  // any other fails. Internal is tested first because that option sets the disabled bit too.
  if ((kind & kTakesValue) && value.empty()) {
    bool refused = false;
    apply_value(e, "*", &refused);
    if (refused && !(e->flags & kShadeInternal)) {
      if (e->flags & kShadeDisabled)
        warn(index, "Expected value");
      else
        return fail("Missing value");
    }
  }
  if (scale && argument && p) {
    // A scaled argument marks its shader as scaled as well. It is looked up again because `p` is
    // const.
    if (KtSnShadeEntry *shader = sn_shade_table_lookup(parent, kShadeShader)) shader->flags |= kShadeScaled;
  }
  // The entry is passed on here, and this function does not destroy it afterwards, whatever the
  // result.
  return sn_shade_add_entry_to_table(e, (flags & 0x10000u) != 0);
}

// Reads "define <class index> <prototype> SHADER <option>" and lets the prototype itself supply
// the entry, so no index is written in the text.
KtStatus Compiler::define_line() {
  KtNat32 class_index = 0;
  const char *w = ks_sn_file_get_word();
  if (!w || !decimal(w, &class_index)) return error(0, "define PID");
  const char *proto_word = ks_sn_file_get_word();
  if (!proto_word) return error(class_index, "IDENT");
  const std::string proto = proto_word;
  if (proto.empty()) return error(class_index, "define ... IDENT");
  const char *type = ks_sn_file_get_word();
  if (!type) return error(class_index, "ARG-TYPE");
  if (std::strcmp(type, "SHADER") != 0) return error(class_index, "define ... ARG-TYPE");
  const KtSnShadeEntry *c = sn_shade_table_lookup(class_index, kShadeClass);
  // Without a class entry or a class code there is nothing to search in, and the line ends like
  // one with an unknown prototype: a warning, with the compilation going on.
  KtShaderProto *prototype = c && c->word ? KiShaderPrototypeFindFromName(c->word, proto.c_str()) : nullptr;
  KtNat32 shader_index = 0;
  bool added = false;
  if (!prototype) {
    warn(class_index, "define UNKNOWN-PROTO");
  } else {
    // Worked on as a copy and stored back only on success, so a failed add does not move the
    // table's counter.
    KtNat32 counter = t->define_counter;
    const KtStatus s = sn_shade_add_proto_to_table(prototype, &counter, &shader_index);
    if (KI_FAILED(s)) return error(class_index, "define BAD-PROTO");
    t->define_counter = counter;
    added = true;
  }
  // Exactly one word must follow SHADER; its text is not looked at. The test comes after the add,
  // so a malformed end fails the compilation with the entry already in the table.
  if (!ks_sn_file_get_word()) return error(class_index, "define ... OPTIONS");
  if (!rest_empty()) return error(class_index, "define ... TRAILING-GARBAGE");
  if (added)
    sn_shade_issue_diag(1, "Created entry %u for \"%s\"\n", static_cast<unsigned>(shader_index), proto.c_str());
  else
    sn_shade_issue_diag(2, "Failed to create entry for \"%s\"\n", proto.c_str());
  return 0;
}

KtStatus Compiler::include_line(const char *path, KtNat32 flags) {
  bool opt = false, replace = false;
  const char *w = nullptr;
  // "opt" and "replace" may come in either order; the first other word is the file name.
  while ((w = ks_sn_file_get_word()) != nullptr) {
    if (std::strcmp(w, "opt") == 0)
      opt = true;
    else if (std::strcmp(w, "replace") == 0)
      replace = true;
    else
      break;
  }
  if (!w) return error(0, "include <filename>");
  const std::string name = w;
  if (!rest_empty()) return error(0, "TRAILING-GARBAGE");
  FILE *file = nullptr;
  const char *found = nullptr;
  // Three tries in order: the name as written, the name beside the including file, then the search
  // mode. The first file that opens is taken.
  KtStatus s = ks_sn_file_open(name.c_str(), kModeAsNamed, nullptr, &file, &found);
  if ((KI_FAILED(s) || !file) && path) {
    if (const char *slash = std::strrchr(path, '/')) {
      // The directory keeps its slash: from "a/b/main.dat", "x.dat" becomes "a/b/x.dat". A path
      // without a slash skips this try.
      const std::string beside = std::string(path, static_cast<size_t>(slash - path) + 1) + name;
      s = ks_sn_file_open(beside.c_str(), kModeAsNamed, nullptr, &file, &found);
    }
  }
  if (KI_FAILED(s) || !file) s = ks_sn_file_open(name.c_str(), kModeSearch, nullptr, &file, &found);
  if (KI_FAILED(s) || !file) {
    // An optional file that is missing counts as success, without a message.
    if (opt) return 0;
    sn_shade_issue_diag(3, "Could not find include file\"%s\"\n", name.c_str());
    return kSnBad;
  }
  const std::string shown = found ? found : name;
  sn_shade_issue_diag(1, "Including \"%s\"\n", shown.c_str());
  // The file passes to body, which closes it. "replace" is not inherited: the mask drops the outer
  // bit, so a nested include has to say it again. The path found becomes the base for includes
  // inside that file.
  return body(shown.c_str(), file, nullptr, (flags & 0xFFFFu) | (replace ? 0x10000u : 0));
}

// With a `file`, pushes, reads, pops and closes it. With null it reads on in the file its caller
// has pushed and will close. `first` is a word already taken from the reader, which cannot be put
// back.
KtStatus Compiler::body(const char *path, FILE *file, const char *first, KtNat32 flags) {
  if (file) {
    const KtStatus s = ks_sn_file_push(kReaderOwner, file);
    if (KI_FAILED(s)) {
      // A failed push leaves the file with this function, so it is closed without a pop.
      ks_sn_file_close(nullptr, file);
      return s;
    }
  }
  std::string word = first ? first : "";
  bool have = first != nullptr;
  if (!have) {
    const char *w = ks_sn_file_get_word();
    have = w != nullptr;
    if (have) word = w;
  }
  KtStatus s = 0;
  // A handler that succeeds has read its line to the closing null, so the next word starts a new
  // line, and null there means the end of the file. A handler that stopped early would have the
  // rest of its line read as a new entry.
  while (have) {
    if (word == "include")
      s = include_line(path, flags);
    else if (word == "define")
      s = define_line();
    else
      s = entry_line(word.c_str(), flags);
    if (KI_FAILED(s)) break;
    const char *w = ks_sn_file_get_word();
    have = w != nullptr;
    if (have) word = w;
  }
  if (file) {
    // The reader lets go of the file before it is closed.
    ks_sn_file_pop(kReaderOwner);
    ks_sn_file_close(nullptr, file);
  }
  return KI_FAILED(s) ? s : 0;
}

// Checks the table against the shader database: false when any check failed.
bool verify(KtSnShadeTable *t) {
  // A table without classes fails. Otherwise only sn_shade_check_shader can make the result false;
  // a shader that is missing from the database is disabled with a warning.
  if (!t->first_class) return false;
  bool ok = true;
  for (KtNat32 ci = t->first_class; ci;) {
    KtSnShadeEntry *c = sn_shade_table_lookup(ci, kShadeClass);
    if (!c) break;
    for (KtNat32 si = c->first_child; si;) {
      KtSnShadeEntry *s = sn_shade_table_lookup(si, 0);
      if (!s) break;
      // Taken before the tests below, whose `continue` would otherwise stay on the same shader for
      // ever.
      si = s->next_sibling;
      if (s->kind != kShadeShader || (s->flags & kShadeInternal)) continue;
      ks_sn_shade_get_string(s->index);
      if (c->word && KsShaderExists(c->word, s->name)) {
        if (_KtShader *instance = KiShaderCreate(c->word, s->name)) {
          if (KI_FAILED(sn_shade_check_shader(s, instance, true))) ok = false;
          KiShaderDestroy(instance);
          continue;
        }
      }
      // Reached when the shader does not exist or could not be created. One already disabled in
      // the text is passed over without a message.
      if (!(s->flags & kShadeDisabled)) {
        s->flags |= kShadeDisabled;
        sn_shade_issue_diag(2, "Shader \"%s\" is uninitialised\n", s->name);
      }
    }
    KtNat32 count = 0;
    const char **names = nullptr;
    // The other direction: prototypes the database has under this class but the table does not
    // list. They are only reported and do not affect the result.
    if (c->word && !KI_FAILED(KiShaderGetPrototypes(c->word, &count, &names)) && names) {
      for (KtNat32 i = 0; i < count; ++i) {
        bool listed = false;
        for (KtNat32 si = c->first_child; si && !listed;) {
          const KtSnShadeEntry *s = sn_shade_table_lookup(si, 0);
          if (!s) break;
          listed = s->kind == kShadeShader && std::strcmp(s->name, names[i]) == 0;
          si = s->next_sibling;
        }
        if (!listed) sn_shade_issue_diag(2, "Class \"%s\": Shader = \"%s\" -> Undefined\n", c->name, names[i]);
      }
    }
    ci = c->next_sibling;
  }
  return ok;
}

// Takes the IDENT and VERSION lines in any order up to the first other word, which goes back
// through `first` for body to start with. Once entries have begun, these two words are no longer
// known.
KtStatus header(KtSnShadeTable *t, std::string *first, bool *have) {
  *have = false;
  for (;;) {
    const char *w = ks_sn_file_get_word();
    if (!w) return 0;
    const std::string word = w;
    if (word == "IDENT") {
      const char *v = ks_sn_file_get_word();
      if (!v) return sn_shade_entry_diag(3, 0, "IDENT");
      // Freed first, so a repeated IDENT line replaces the earlier text.
      KiDeallocate(t->ident);
      t->ident = KsStringNew(v);
    } else if (word == "VERSION") {
      const char *v = ks_sn_file_get_word();
      char *end = nullptr;
      if (!v || !std::isxdigit(static_cast<unsigned char>(*v))) return sn_shade_entry_diag(3, 0, "VERSION");
      // Read as hexadecimal, so "07010200" is 0x07010200, which still allows "scale". Anything
      // after the digits, such as a dot, is refused.
      t->version = static_cast<KtNat32>(std::strtoul(v, &end, 16));
      if (*end) return sn_shade_entry_diag(3, 0, "VERSION");
      if (KI_FAILED(sn_shade_check_version(t))) return sn_shade_entry_diag(3, 0, "VERSION-CHECK");
      const char *text = KiVersionString(t->version);
      sn_shade_issue_diag(1, "Version = %s", text ? text : "");
    } else {
      *first = word;
      *have = true;
      return 0;
    }
    if (ks_sn_file_get_word()) return sn_shade_entry_diag(3, 0, "TRAILING-GARBAGE");
  }
}

}  // namespace

std::string sn_shade_binary_path(const std::string &source) {
  // The name must be longer than the suffix: "shaders.dat" gives "shaders.lob", "shaders.txt"
  // gives "shaders.txt.lob", and a bare ".dat" gives ".dat.lob".
  const size_t n = source.size();
  if (n > 4 && source.compare(n - 4, 4, ".dat") == 0) return source.substr(0, n - 4) + ".lob";
  return source + ".lob";
}

KtStatus sn_shade_write_binary(const char *path) {
  const std::string temporary = std::string(path) + ".tmp";
  // Clears away a temporary left by an earlier run, so that it cannot hinder the creation below.
  std::remove(temporary.c_str());
  FILE *file = nullptr;
  KtStatus s = ks_sn_file_open(temporary.c_str(), kModeWrite, nullptr, &file, nullptr);
  if (KI_FAILED(s) || !file) {
    sn_shade_issue_diag(3, "Could not create \"%s\" - file may already exist\n", path);
    return KI_FAILED(s) ? s : kSnBad;
  }
  KtObjectStream *stream = KiStreamFileAttach(file, KI_STREAM_WRITE);
  if (!stream) {
    ks_sn_file_close(nullptr, file);
    s = kSnBad;
  } else {
    s = sn_shade_write_stream(stream);
    // The close counts as part of the write, since buffered data may fail only then; its status is
    // joined to that of the write.
    s |= KiStreamClose(stream, 0);
  }
  // Renamed only after write and close have both succeeded, so until then a file already at `path`
  // stays as it was.
  if (!KI_FAILED(s) && std::rename(temporary.c_str(), path) != 0) s = kSnBad;
  if (KI_FAILED(s)) {
    std::remove(temporary.c_str());
    sn_shade_issue_diag(3, "Internal error writing \"%s\"\n", path);
    return s;
  }
  return 0;
}

// Opens and reads the text, orders and verifies the table, then writes the binary form. The order
// matters: verify may disable shaders, and those flags have to be in the table before it is
// written.
KtStatus sn_shade_load_ascii_shader_tables(KtSnShadeTable *t, const char *path) {
  if (!t || !path) return kSnBad;
  FILE *file = nullptr;
  const char *found = nullptr;
  KtStatus s = ks_sn_file_open(path, kModeRead, nullptr, &file, &found);
  if (KI_FAILED(s) || !file) {
    sn_shade_issue_diag(3, "Could not find \"%s\"\n", path);
    return KI_FAILED(s) ? s : kSnBad;
  }
  const std::string source = found ? found : path;
  if (t->count) sn_shade_reset(t, 0);
  sn_shade_issue_diag(1, "Compiling \"%s\"\n", source.c_str());
  s = ks_sn_file_push(kReaderOwner, file);
  if (KI_FAILED(s)) {
    ks_sn_file_close(nullptr, file);
    return s;
  }
  // Set to 0 so that a version from an earlier load does not decide how this text is read.
  t->version = 0;
  Compiler compiler{t};
  std::string first;
  bool have = false;
  s = header(t, &first, &have);
  // The file is null because it was pushed above and is popped and closed below, on success and
  // failure alike.
  if (!KI_FAILED(s)) s = compiler.body(source.c_str(), nullptr, have ? first.c_str() : nullptr, 0);
  if (!KI_FAILED(s)) {
    sn_shade_order_shaders(true);
    sn_shade_order_enums();
  }
  // Bit 0x1 of the compile flags leaves out the check against the database, and with it the
  // disabling of shaders not found there.
  if (!KI_FAILED(s) && !(t->compile_flags & 0x1u) && !verify(t)) s = sn_shade_entry_diag(3, 0, "SHADER/ARGS MISMATCH");
  ks_sn_file_pop(kReaderOwner);
  ks_sn_file_close(nullptr, file);
  // Done on failure too, so the table has an ident after each run that got this far.
  if (!t->ident) t->ident = KsStringNew("unknown");
  if (KI_FAILED(s)) {
    sn_shade_issue_diag(3, "Compilation failed\n");
    return s;
  }
  const std::string output = sn_shade_binary_path(source);
  s = sn_shade_write_binary(output.c_str());
  if (KI_FAILED(s)) return s;
  sn_shade_issue_diag(1, "Compilation succeeded\n");
  // The new file is made the current one only after it has been written completely.
  ks_sn_shade_set_shader_file(output.c_str());
  return 0;
}

KI_API KtStatus KsSesmanShaderCompSetFlags(KtNat32 flags) {
  KtSnShadeTable *t = sn_shade_table();
  if (!t) return kSnBad;
  // Bits are only added, so a flag once set cannot be cleared by this call. Others than 0x3 are
  // dropped. To affect a load, the call has to come before it.
  t->compile_flags |= flags & 0x3u;
  return 0;
}
