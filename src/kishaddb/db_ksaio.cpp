// Shader prototypes in archives: the elements "ShaderPrototype", "Method",
// "LocaleName", "LocaleHelp" and "ShaderPrototypesList", declared with the archive
// module once it runs, and the children and enumerations of its XML schema.
//
// A prototype is written as its class, earliest version and current name, the
// histories of its arguments as positions in the list of argument elements written
// (the current definitions, then the obsolete ones the histories alone keep), its
// uniforms and its external methods (bytecode, real-time program texts and their
// libraries). Reading makes an empty prototype when the element starts and builds it
// when the element ends, from the definitions its children handed up; the caller of
// the archive read decides whether to register it.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db_internal.h"
#include "ki_string.h"
#include "ki_ksa_client.hpp"
#include "ki_shader_names.hpp"
#include "kiksaio.h"

namespace {

constexpr const char *kSource = "kishaddb/db_ksaio";
constexpr KtNat32 kPrototype = 0x9B0001, kMethod = 0x9B0002, kLocaleName = 0x9B0003, kList = 0x9B0004,
                  kLocaleHelp = 0x9B0005;
constexpr KtNat32 kParameter = 0x10001;  // the kernel's "ArgDef"
constexpr KtNat32 kBinaryCode = 32, kTextCode = 33;
constexpr KtNat32 kFormat = 0x07060000;
constexpr KtNat32 kArchiveModule = 150;
// id_of returns this when there is no element or the lookup function is absent, so
// parent_prototype can compare the result with kPrototype without a null test first.
constexpr KtNat32 kNoTag = 0xFFFFFFFFu;
constexpr KtNat32 kSampleMode = 0x1;
constexpr KtNat32 kGlobalsRoom = 1022;  // characters of "use_globals"
constexpr KtNat32 kBlockHeader = 4;      // a bytecode container begins with its length
constexpr KtNat32 kCbBytecodeLength = 0x9A0013;  // the bytecode machine's length of a container
constexpr KtStatus kNotAccepted = 0x20000102;
constexpr KtStatus kBadLibrary = 0x40000002;
constexpr KtStatus kBuildFailed = KI_STATUS_WARNING;

// These numbers tie three places together: the add calls of the write functions, the attribute
// calls of the read functions, and the rows of kPrototypeAttributes. kId is read but
// prototype_write never adds it; an element without it gets a name record with id 0.
enum PrototypeAttribute : KtNat32 {
  kClass = 1, kVersion, kTypeName, kId, kCapabilities, kHistories, kUseGlobals, kAdaptors, kMode
};
// kText stands for "name" in LocaleName and for "help" in LocaleHelp. The attribute tables give
// the two XML names, which is why locale_write and locale_read can serve both elements.
enum LocaleAttribute : KtNat32 { kLocale = 1, kText = 2 };
enum MethodAttribute : KtNat32 { kCodeClass = 1, kEntryId = 2 };

/* ---- the archive module's functions, as this thread's context keeps them ------------------------------- */

template <typename F> F archive(KtNat32 id) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return nullptr;
  for (KtNat32 i = 0; i < db::kCachedCount; ++i)
    if (db::kCachedIds[i] == id) return reinterpret_cast<F>(c->cached[i]);
  return nullptr;
}

// The last argument tells the archive whether the value is handed to it. Arrays and strings
// allocated for the call are added with true, while strings that belong to the prototype or a
// locale entry are added with false.
KtStatus add(KcTagAttributes *a, KtNat32 id, const _data &v, bool give) {
  auto f = archive<decltype(&KsKSAAttributeAdd)>(KI_CB_KSA_ATTRIBUTE_ADD);
  return f ? f(a, id, &v, give ? 1 : 0) : db::kBadArg;
}
KtStatus start(KcWriter *w, KtNat32 tag, KcTagAttributes *a) {
  auto f = archive<decltype(&KsKSAWriteStartElement)>(KI_CB_KSA_WRITE_START_ELEMENT);
  return f ? f(w, tag, a) : db::kBadArg;
}
// Writes a nested element by its tag: the archive calls the write function declared for that tag
// with this object. The object may live on the caller's stack, as MethodEntry does, because it is
// used only while the child is being written.
KtStatus child(KtNat32 tag, KcWriter *w, void *object) {
  auto f = archive<decltype(&KsKSAInterpreterWrite)>(KI_CB_KSA_INTERPRETER_WRITE);
  return f ? f(tag, w, 0, 0, object) : db::kBadArg;
}
KtStatus comment(KcWriter *w, const char *text) {
  auto f = archive<decltype(&KsKSAWriteComment)>(KI_CB_KSA_WRITE_COMMENT);
  return f ? f(w, text) : db::kBadArg;
}
// Without the flags function this answers false, so the full form of the element is written.
bool sample_mode(KcWriter *w) {
  auto f = archive<decltype(&KsKSAElementWriterGetFlags)>(KI_CB_KSA_WRITER_GET_FLAGS);
  return f && (f(w) & kSampleMode);
}
_data *attribute(KcTagStackElement *e, KtNat32 id) {
  auto f = archive<decltype(&KsKSAReadStackGetAttribute)>(KI_CB_KSA_READ_STACK_GET_ATTRIBUTE);
  return f ? f(e, id, 1) : nullptr;
}
void *data_of(KcTagStackElement *e) {
  auto f = archive<decltype(&KsKSAReadStackGetData)>(KI_CB_KSA_READ_STACK_GET_DATA);
  return f && e ? f(e) : nullptr;
}
void set_data(KcTagStackElement *e, void *d) {
  if (auto f = archive<decltype(&KsKSAReadStackSetData)>(KI_CB_KSA_READ_STACK_SET_DATA)) f(e, d);
}
KcTagStackElement *parent_of(KcTagStackElement *e) {
  auto f = archive<decltype(&KsKSAReadStackGetPrev)>(KI_CB_KSA_READ_STACK_GET_PREV);
  return f && e ? f(e) : nullptr;
}
KtNat32 id_of(KcTagStackElement *e) {
  auto f = archive<decltype(&KsKSAReadStackGetId)>(KI_CB_KSA_READ_STACK_GET_ID);
  return f && e ? f(e) : kNoTag;
}
KtStatus give_back(KcTagStackElement *e, void *object) {
  auto f = archive<decltype(&KsKSAReadStackReturn)>(KI_CB_KSA_READ_STACK_RETURN);
  return f ? f(e, object) : db::kBadArg;
}
template <typename F> void each_child(KcTagStackElement *e, F &&f) {
  auto subs = archive<decltype(&KsKSAReadStackGetSubElements)>(KI_CB_KSA_READ_STACK_GET_SUB_ELEMENTS);
  ki::ksa::each_record(subs ? subs(e) : nullptr, f);
}
using ki::ksa::claim;


// The result is 0 even when the collection is null or its count cannot be read, so a failure
// inside f must be kept by the caller's lambda. Elements that are null or cannot be fetched are
// skipped. The count is read once, before the first call of f.
template <typename F> KtStatus each_element(const KtCollection *c, KtNat32 index, F f) {
  KtNat32 n = 0;
  if (!c || KiCollectionGetCount(c, index, &n)) return 0;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    if (KiCollectionGetElement(c, index, i, &e) == 0 && e) f(e);
  }
  return 0;
}

// The ring reference points at the last node, so the walk starts at ring->next, the first one, and
// ends after visiting ring itself. A ring of one node points to itself and is visited once. f gets
// the datum, and the node must stay valid through the call because its next pointer is read
// afterwards.
template <typename F> void each_ring(KtGenericReference ring, F f) {
  if (!ring) return;
  for (KtGenericReference n = ring->next;; n = n->next) {
    f(n->datum);
    if (n == ring) return;
  }
}

/* ---- writing ---------------------------------------------------------------------------------------------- */

// The definitions written as argument elements: the current ones, then the obsolete
// ones only the histories keep.
std::vector<const KtParamDef *> argument_list(const KtShaderProto *p) {
  std::vector<const KtParamDef *> list;
  each_element(p->parameters, KI_COLLECTION_INDEX_INSERTION, [&](void *e) { list.push_back(static_cast<KtParamDef *>(e)); });
  // Kept as a number, not an iterator, because the push_back below can move the list's storage.
  // The two searches together cover the whole list: the current definitions, then the obsolete
  // ones already added, so a definition shared by two histories is listed once.
  const size_t current = list.size();
  each_element(p->histories, KI_COLLECTION_INDEX_INSERTION, [&](void *h) {
    each_element(&static_cast<KtParamHistory *>(h)->history, KI_COLLECTION_INDEX_VERSION, [&](void *e) {
      const auto *d = static_cast<const KtParamDef *>(e);
      const bool obsolete = (d->flags & KI_PARAM_TYPE_LOCAL) && (d->flags & KI_PARAM_TYPE_OBSOLETE);
      if (obsolete && std::find(list.begin(), list.begin() + current, d) == list.begin() + current &&
          std::find(list.begin() + current, list.end(), d) == list.end())
        list.push_back(d);
    });
  });
  return list;
}

// Per history, its count and the positions of its definitions in the list.
KtStatus histories_attribute(const KtShaderProto *p, const std::vector<const KtParamDef *> &list, KcTagAttributes *a) {
  // Two histories, one holding the definitions at positions 0 and 3 and the other the one at
  // position 1, give the words 2 0 3 1 1. build_histories reads the same layout back.
  std::vector<KtNat32> words;
  each_element(p->histories, KI_COLLECTION_INDEX_INSERTION, [&](void *h) {
    // The count is written as 0 and raised through its index as positions follow. A reference to
    // it would not do, since push_back can move the vector's storage.
    const size_t at = words.size();
    words.push_back(0);
    each_element(&static_cast<KtParamHistory *>(h)->history, KI_COLLECTION_INDEX_VERSION, [&](void *e) {
      const auto it = std::find(list.begin(), list.end(), static_cast<const KtParamDef *>(e));
      if (it == list.end()) return;
      words.push_back(static_cast<KtNat32>(it - list.begin()));
      ++words[at];
    });
  });
  // The extra byte keeps the request above zero when there are no words, so a null result means
  // that memory ran out and not that the list was empty.
  auto *owned = static_cast<KtNat32 *>(KiAllocate(KtNat32(words.size() * sizeof(KtNat32)) + 1));
  if (!owned) return db::kNoMemory;
  std::copy(words.begin(), words.end(), owned);
  return add(a, kHistories, ki::data_array(KI_TYPE_NAT32_ARRAY, KtNat32(words.size()), owned), true);
}

KtStatus globals_attribute(const KtShaderProto *p, KcTagAttributes *a) {
  std::string text;
  for (KtNat32 i = 0; i < p->globals_count; ++i) {
    const KtGlobalDescriptor *d = KsGlobalGetDescriptorByIndex(i);
    // A global is written when the flag at its descriptor's own index is set. That index is
    // checked against globals_count separately from i, because it is the one used to read
    // globals_used.
    if (!d || !d->name || d->index >= p->globals_count || !p->globals_used || !p->globals_used[d->index]) continue;
    if (!text.empty()) text += ' ';
    text += d->name;
  }
  if (p->requires_raytrace) text += text.empty() ? "raytrace" : " raytrace";
  if (text.empty()) return 0;
  // A longer text fails the element instead of being cut, since a cut could end in the middle of a
  // name. With no names at all the attribute is left out and the status is 0.
  if (text.size() > kGlobalsRoom) return db::kNoMemory;
  char *owned = KsStringNew(text.c_str());
  return owned ? add(a, kUseGlobals, ki::data_string(owned), true) : db::kNoMemory;
}

// Lists the versions that have an external adaptor; the program itself is not repeated here. On
// reading, set_adaptors pairs each version with the prototype's bytecode program again. Without
// such versions no attribute is written.
KtStatus adaptors_attribute(const KtShaderProto *p, KcTagAttributes *a) {
  std::vector<KtNat32> versions;
  each_element(p->versions, KI_COLLECTION_INDEX_VERSION, [&](void *e) {
    const auto *v = static_cast<const KtShaderVersion *>(e);
    if (v->external_adaptor) versions.push_back(v->header.version);
  });
  if (versions.empty()) return 0;
  auto *owned = static_cast<KtNat32 *>(KiAllocate(KtNat32(versions.size() * sizeof(KtNat32))));
  if (!owned) return db::kNoMemory;
  std::copy(versions.begin(), versions.end(), owned);
  return add(a, kAdaptors, ki::data_array(KI_TYPE_NAT32_ARRAY, KtNat32(versions.size()), owned), true);
}

KtStatus capabilities_attribute(const KtShaderProto *p, KcTagAttributes *a) {
  std::vector<KtNat32> numbers;
  each_element(p->capabilities, KI_COLLECTION_INDEX_INSERTION,
               [&](void *e) { numbers.push_back(static_cast<KtShaderCapability *>(e)->header.id); });
  if (numbers.empty()) return 0;
  auto *owned = static_cast<KtNat32 *>(KiAllocate(KtNat32(numbers.size() * sizeof(KtNat32))));
  if (!owned) return db::kNoMemory;
  std::copy(numbers.begin(), numbers.end(), owned);
  return add(a, kCapabilities, ki::data_array(KI_TYPE_ENUM_ARRAY, KtNat32(numbers.size()), owned), true);
}

// Takes the version of the oldest name record and falls back to the header's version when there is
// no name history. Reading makes one name record from this version and the current name, so the
// earlier names of a renamed shader are not carried through the archive.
KtNat32 earliest_version(const KtShaderProto *p) {
  void *first = nullptr;
  if (p->names && KiHistoryGetEarliestElement(p->names, &first) == 0 && first)
    return static_cast<const KtShaderNameRecord *>(first)->version;
  return p->header.version;
}

// What a "Method" element writes: one external method entry.
struct MethodEntry {
  KtNat32 code_kind;
  KtNat32 entry;
  const KtShaderExternalMethods *record;
};

// Writes one child per ring entry. When the ring is empty and the writer is in sample mode, a note
// and a made-up entry are written instead, to show a person editing the file what the tag looks
// like. The made-up entry borrows the literals and is never released.
KtStatus write_locales(KcWriter *w, KtGenericReference ring, KtNat32 tag, bool sample, const char *note,
                       const char *sample_text) {
  bool any = false;
  KtStatus s = 0;
  each_ring(ring, [&](void *e) {
    s |= child(tag, w, e);
    any = true;
  });
  if (any || !sample) return s;
  KtShaderLocaleEntry entry{const_cast<char *>("unknown"), const_cast<char *>(sample_text)};
  return s | comment(w, note) | child(tag, w, &entry);
}

KtStatus write_methods(KcWriter *w, KtShaderProto *p) {
  // Each row becomes at most one Method element: bytecode once, then for each text language the
  // full program and its library record. Native code has no row and is therefore not written. A
  // new code kind needs a row here, a branch in method_write and a name in kCodeKindNames.
  static constexpr KtNat32 kWritten[][2] = {{KI_SHADER_CODE_KS_BYTECODE, KI_SHADER_ENTRY_INITIALISE},
                                            {KI_SHADER_CODE_CG_SHADER, KI_SHADER_ENTRY_FULL},
                                            {KI_SHADER_CODE_OPENGL2_SHADER, KI_SHADER_ENTRY_FULL},
                                            {KI_SHADER_CODE_CG_SHADER, KI_SHADER_ENTRY_TYPE_SPECIFIC},
                                            {KI_SHADER_CODE_OPENGL2_SHADER, KI_SHADER_ENTRY_TYPE_SPECIFIC}};
  KtStatus s = 0;
  for (const auto &m : kWritten) {
    // Texts are decoded before the record is fetched, so that the record looked up next already
    // holds them in readable form. Bytecode is written as it is and needs no such step.
    if (m[0] != KI_SHADER_CODE_KS_BYTECODE) s |= ks_db_decode_program(p, m[0]);
    const KtShaderExternalMethods *record = ks_db_proto_get_external_methods(p, m[0]);
    if (!record) continue;
    MethodEntry entry{m[0], m[1], record};
    s |= child(kMethod, w, &entry);
  }
  return s;
}

// Attributes are gathered first, then the element is started, then its children follow. That order
// matters because start hands over the finished attribute set.
KtStatus prototype_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *p = static_cast<KtShaderProto *>(object);
  if (!ks_db_is_proto(p) || !w || !a) return db::kBadArg;
  const bool sample = sample_mode(w);
  KtStatus s = add(a, kClass, ki::data_word(KI_TYPE_ENUM, p->header.id), true);
  s |= add(a, kVersion, ki::data_word(KI_TYPE_ENUM, earliest_version(p)), true);
  s |= add(a, kTypeName, ki::data_string(p->header.name), false);
  if (p->default_mode) s |= add(a, kMode, ki::data_int32(p->default_mode), false);
  s |= capabilities_attribute(p, a);
  std::vector<const KtParamDef *> list;
  // With histories, the list also holds the obsolete definitions, and the attribute stores
  // positions in exactly this list. Without them the current definitions are enough and no
  // positions are written.
  if (p->histories) {
    list = argument_list(p);
    s |= histories_attribute(p, list, a);
  } else {
    each_element(p->parameters, KI_COLLECTION_INDEX_INSERTION, [&](void *e) { list.push_back(static_cast<KtParamDef *>(e)); });
  }
  // A sample is meant to be filled in by hand, so it leaves out the globals, the adaptors and,
  // further down, the uniforms and methods.
  if (!sample) s |= globals_attribute(p, a) | adaptors_attribute(p, a);
  // Leaving here on a failed attribute means that no element has been started yet. After start,
  // failures of children are only added to the status and the remaining children are still
  // written.
  if (s) return s;
  s = start(w, kPrototype, a);
  s |= write_locales(w, p->locale_names, kLocaleName, sample,
                     "Use sample LocaleName tag below to specify locale name and shader's name in that locale.",
                     "shader name in locale");
  s |= write_locales(w, p->help_strings, kLocaleHelp, sample,
                     "Use sample LocaleHelp tag below to specify locale name and shader's help string in that locale.",
                     "help string in locale");
  // The children must follow the order of list, because the positions in "histories" count them.
  // Uniforms come after and are gathered in a collection of their own on reading, so they do not
  // shift any position.
  for (const KtParamDef *d : list) s |= child(kParameter, w, const_cast<KtParamDef *>(d));
  if (!sample) {
    each_element(p->uniforms, KI_COLLECTION_INDEX_INSERTION, [&](void *e) { s |= child(kParameter, w, e); });
    s |= write_methods(w, p);
  }
  return s;
}

KtStatus locale_write(KcWriter *w, void *object, KcTagAttributes *a, KtNat32 tag) {
  const auto *e = static_cast<const KtShaderLocaleEntry *>(object);
  if (!e || !w || !a) return db::kBadArg;
  KtStatus s = add(a, kText, ki::data_string(e->text), false);
  s |= add(a, kLocale, ki::data_string(e->locale), false);
  return s | start(w, tag, a);
}
KtStatus locale_name_write(KcWriter *w, void *o, KcTagAttributes *a) { return locale_write(w, o, a, kLocaleName); }
KtStatus locale_help_write(KcWriter *w, void *o, KcTagAttributes *a) { return locale_write(w, o, a, kLocaleHelp); }

// Empties the record but keeps the record itself, which may already be attached to a prototype.
// Clearing the pointers lets it be filled again or released later without freeing the same texts
// twice.
void free_library_texts(KtShaderLibrary *lib) {
  for (char **n = lib->names; n && *n; ++n) KiDeallocate(*n);
  KiDeallocate(lib->names);
  lib->names = nullptr;
  KiDeallocate(lib->text);
  lib->text = nullptr;
}

// A library record as text: an include line per library name, then the program text.
std::string library_text(const KtShaderLibrary *lib) {
  std::string text;
  for (char **n = lib->names; n && *n; ++n) text += std::string("#kiincludelib \"") + *n + "\";\n";
  if (lib->text) text += lib->text;
  return text;
}

KtStatus method_write(KcWriter *w, void *object, KcTagAttributes *a) {
  const auto *m = static_cast<const MethodEntry *>(object);
  if (!m || !m->record || !w || !a) return db::kBadArg;
  KtStatus s = add(a, kCodeClass, ki::data_word(KI_TYPE_ENUM, m->code_kind), true);
  s |= add(a, kEntryId, ki::data_word(KI_TYPE_ENUM, m->entry), true);
  // Bytecode is looked up at the initialise entry alone, since read_program gives one program to
  // all the bytecode entries. The container carries its own length, which the callback reads from
  // its header.
  if (m->code_kind == KI_SHADER_CODE_KS_BYTECODE) {
    using Length = KtNat32 (*)(const void *);
    auto length = ki::callback<Length>(kCbBytecodeLength);
    if (!length) return KI_STATUS_FAIL;
    void *program = m->record->slots[ks_db_external_slot(KI_SHADER_ENTRY_INITIALISE)];
    // An empty slot returns before start, so no empty Method element appears. The text branches
    // below do the same.
    if (!program) return s;
    s |= start(w, kMethod, a);
    _data bytes = ki::data_array(KI_TYPE_NAT8_ARRAY, length(program), program);
    return s | child(kBinaryCode, w, &bytes);
  }
  if (m->code_kind != KI_SHADER_CODE_CG_SHADER && m->code_kind != KI_SHADER_CODE_OPENGL2_SHADER) {
    ks_db_assert(kSource, __LINE__);
    return s;
  }
  std::string text;
  // The slot's type depends on the entry: the type-specific slot holds a library record, the
  // others a plain text. Reading it as the wrong one would treat a structure as characters.
  if (m->entry == KI_SHADER_ENTRY_TYPE_SPECIFIC) {
    const auto *lib = static_cast<const KtShaderLibrary *>(m->record->slots[ks_db_external_slot(m->entry)]);
    if (!lib) return s;
    text = library_text(lib);
  } else if (const char *slot = static_cast<const char *>(m->record->slots[ks_db_external_slot(m->entry)])) {
    text = slot;
  } else {
    return s;
  }
  s |= start(w, kMethod, a);
  // The value only borrows the characters of text, which lives until the child has been written.
  _data t = ki::data_string(text.c_str());
  return s | child(kTextCode, w, &t);
}

KtStatus list_write(KcWriter *w, void *object, KcTagAttributes *a) {
  if (!w || !a) return db::kBadArg;
  KtStatus s = start(w, kList, a);
  each_ring(static_cast<KtGenericReference>(object), [&](void *p) {
    // A warning lets the list go on, while a failure stops the prototypes that follow. A null ring
    // gives an element without children.
    if (!KI_FAILED(s)) s |= child(kPrototype, w, p);
  });
  return s;
}

/* ---- reading ----------------------------------------------------------------------------------------------- */

// What a "ShaderPrototype" element keeps while it is read.
struct ReadContext {
  KtShaderProto *prototype;
  KtCollection *params;
  KtCollection *histories;
  KtCollection *uniforms;
};

// A release callback that releases nothing, for destroying a collection or history whose
// definitions belong to someone else.
KtStatus leave(void *, KtNat32) { return 0; }

// Compares addresses, not ids: a local definition that has the same id as a dictionary entry is
// still not the dictionary's. When the search finds nothing, standard stays null and the answer is
// false.
bool dictionarys_own(const KtParamDef *d) {
  KtParamDef *standard = nullptr;
  KiDataDictionaryFindDefinition(KiDataDictionaryGet(1), d->header.id, &standard);
  return standard == d;
}

// Definitions the prototype did not take; the dictionary keeps its own.
KtStatus destroy_own(void *element, KtNat32) {
  auto *d = static_cast<KtParamDef *>(element);
  if (!dictionarys_own(d)) KiParameterDestroy(d);
  return 0;
}
// The history goes but its definitions stay, because they are released through the collection that
// holds them. Releasing them here as well would free them twice.
KtStatus destroy_history(void *element, KtNat32) {
  return KiParameterHistoryDestroy(static_cast<KtParamHistory *>(element), leave);
}

// Histories go first, while the definitions they refer to still exist. with_prototype means the
// read failed: definitions still in the context are then destroyed, and the prototype with them.
// Otherwise only the containers left over and the context itself go.
void free_context(ReadContext *c, bool with_prototype) {
  if (!c) return;
  if (c->histories) KiCollectionDestroy(c->histories, destroy_history);
  if (c->params) KiCollectionDestroy(c->params, with_prototype ? destroy_own : leave);
  if (c->uniforms) KiCollectionDestroy(c->uniforms, with_prototype ? destroy_own : leave);
  if (with_prototype && c->prototype) ks_db_shader_prototype_destroy(c->prototype, nullptr);
  KiDeallocate(c);
}

// One name record {id, name, version} as the prototype's names.
KtStatus set_names(KtShaderProto *p, KtNat32 id, const char *name, KtNat32 version) {
  KtHistory *h = nullptr;
  KtStatus s = ks_db_names_create(id, name, version, &h);
  if (s) return s;
  const _data held = ki::data_ptr(h);
  // The history passes to the prototype only when the call succeeds, so after a failure it is
  // still this function's to destroy.
  if ((s = __ShaderPrototypeSetArg(p, "KSD:names", nullptr, &held))) KiHistoryDestroy(h, ks_db_name_destroy);
  return s;
}

KtStatus prototype_attributes(KcTagStackElement *e, KtShaderProto *p) {
  const _data *klass = attribute(e, kClass), *version = attribute(e, kVersion), *name = attribute(e, kTypeName);
  // Class, version and type name are required, the same three that are marked true in
  // kPrototypeAttributes. The name's type is checked because its pointer is used below; the other
  // attributes are optional.
  if (!klass || !version || !name || name->type != KI_TYPE_STRING || !name->value.string) return KI_STATUS_FAIL;
  const _data class_value = ki::data_word(KI_TYPE_ENUM, klass->value.nat32), version_value = ki::data_nat32(version->value.nat32);
  KtStatus s = __ShaderPrototypeSetArg(p, "KSD:class", nullptr, &class_value);
  s |= __ShaderPrototypeSetArg(p, "KSD:version", nullptr, &version_value);
  if (const _data *mode = attribute(e, kMode)) {
    const _data m = ki::data_int32(mode->value.int32);
    s |= __ShaderPrototypeSetArg(p, "KSD:default mode", nullptr, &m);
  }
  const _data *id = attribute(e, kId);
  s |= __ShaderPrototypeSetArg(p, "KSD:name", nullptr, name);
  s |= set_names(p, id ? id->value.nat32 : 0, name->value.string, version->value.nat32);
  if (const _data *caps = attribute(e, kCapabilities))
    for (KtNat32 i = 0; caps->value.array.elements && i < caps->value.array.count; ++i)
      s |= KsShaderPrototypeAddCapability(p, static_cast<const KtNat32 *>(caps->value.array.elements)[i]);
  return s;
}

// The names of "use_globals", split at single blanks; a name not accepted ends the list.
KtStatus use_globals(KcTagStackElement *e, KtShaderProto *p) {
  const _data *text = attribute(e, kUseGlobals);
  if (!text || text->type != KI_TYPE_STRING || !text->value.string) return 0;
  const std::string all = text->value.string;
  // The limit includes the end of the text, which substr accepts and answers with an empty name.
  // For "P N " the names are P, N and an empty one; empty names are skipped, so doubled or
  // trailing blanks do no harm. Names taken before a refused one stay set on the prototype.
  for (size_t at = 0; at <= all.size();) {
    const size_t blank = all.find(' ', at);
    const std::string name = all.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
    if (!name.empty() && !ks_db_proto_use_global(true, p, name.c_str())) return kNotAccepted;
    if (blank == std::string::npos) break;
    at = blank + 1;
  }
  return 0;
}

// Runs when the element starts, before its children are read. The prototype must exist by then,
// because locale and method children store straight into it through parent_prototype.
KtStatus prototype_pre_read(KcTagStackElement *e) {
  KtShaderProto *p = __ShaderPrototypeCreateInstance();
  if (!p) return db::kNoMemory;
  KtStatus s = prototype_attributes(e, p);
  if (s) {
    ks_db_shader_prototype_destroy(p, nullptr);
    return s;
  }
  auto *c = static_cast<ReadContext *>(KiAllocate(sizeof(ReadContext)));
  if (c) *c = ReadContext{p, KiCollectionCreate("tag_int_params"), KiCollectionCreate("tag_int_histories"),
                          KiCollectionCreate("tag_int_uniforms")};
  // When only some of the collections were made, free_context releases those and the prototype.
  // Without a context the prototype has to be destroyed directly.
  if (!c || !c->params || !c->histories || !c->uniforms) {
    if (c) free_context(c, true);
    else ks_db_shader_prototype_destroy(p, nullptr);
    return db::kNoMemory;
  }
  s = use_globals(e, p);
  // The context is attached even when use_globals failed. prototype_read then finds it on the
  // element and releases it along with the prototype; returning before this line would leave both
  // without an owner.
  set_data(e, c);
  return s;
}

// The argument elements read under the prototype, uniforms apart. A prototype owns
// its local and uniform definitions and shares the dictionary's: one that is none of
// these (a damaged element's) fails the prototype, and the archive releases it.
KtStatus take_definitions(KcTagStackElement *e, ReadContext *c) {
  KtStatus s = 0;
  each_child(e, [&](_KtKSAObject *r) {
    // After the first failure the remaining children are passed over and stay with the archive.
    if (r->id != kParameter || !r->data || s) return;
    auto *d = static_cast<KtParamDef *>(r->data);
    if (!(d->flags & (KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_UNIFORM)) && !dictionarys_own(d)) {
      s = db::kBadArg;
      return;
    }
    s |= KiCollectionAddElement((d->flags & KI_PARAM_TYPE_UNIFORM) ? c->uniforms : c->params, d);
    // Claimed only after the collection has accepted the definition. Claiming earlier would leave
    // a refused definition with no owner, and never claiming would leave it with two.
    if (!s) claim(r);
  });
  return s;
}

// "KSD:linked param" read as an id becomes the definition the collection's search by
// that id finds; an id that names none links to nothing (it is no address).
void resolve_links(KtCollection *params) {
  // The definitions are copied out first, so the links are changed while no walk over the
  // collection is under way.
  std::vector<KtParamDef *> all;
  each_element(params, KI_COLLECTION_INDEX_INSERTION, [&](void *e) { all.push_back(static_cast<KtParamDef *>(e)); });
  for (KtParamDef *d : all) {
    if (!d->linked_param) continue;
    // While reading, the pointer field holds a small number, the id, and must not be followed.
    // After this loop it holds either a definition of the same collection or null, because to
    // stays null when the search finds nothing.
    const _data id = ki::data_nat32(static_cast<KtNat32>(reinterpret_cast<uintptr_t>(d->linked_param)));
    void *to = nullptr;
    KiCollectionSearchBy(params, KI_COLLECTION_INDEX_ID, &id, KI_COLLECTION_SEARCH_EXACT, nullptr, &to);
    const _data linked = ki::data_ptr(to);
    KiParameterSetArg(d, "KSD:linked param", nullptr, &linked);
  }
}

// The groups of "histories": a count, then that many positions in the parameters the
// prototype took. A count or position beyond what was read fails the element.
KtStatus build_histories(KcTagStackElement *e, ReadContext *c) {
  // Taken from the prototype, not from the context, whose pointer is already null once the
  // parameters were handed over. This function therefore has to run after that step.
  const KtCollection *all = c->prototype->parameters;
  const _data *list = attribute(e, kHistories);
  if (!list || !list->value.array.elements) return 0;
  const auto *words = static_cast<const KtNat32 *>(list->value.array.elements);
  const KtNat32 n = list->value.array.count;
  KtNat32 params = 0;
  if (all) KiCollectionGetCount(all, KI_COLLECTION_INDEX_INSERTION, &params);
  std::vector<KtParamHistory *> made;
  KtStatus s = 0;
  for (KtNat32 at = 0; at < n && !s;) {
    const KtNat32 count = words[at++];
    // Since at never passes n, n - at cannot wrap round. For the words 2 0 3 1 1, the first count
    // 2 is checked against the 4 words left and the second count 1 against the 1 word left. A
    // first word of 5 would be refused, as only 4 words follow it.
    if (count == 0 || count > n - at) {
      s = db::kBadArg;
      break;
    }
    KtParamHistory *h = KiParameterHistoryCreate();
    if (!h) {
      s = db::kNoMemory;
      break;
    }
    made.push_back(h);
    for (KtNat32 k = 0; k < count && !s; ++k) {
      const KtNat32 position = words[at++];
      void *d = nullptr;
      // The position comes from the archive, so it is compared with the number of parameters
      // before it is used. Without any parameters that number is 0 and each position is refused.
      if (position >= params || KiCollectionGetElement(all, KI_COLLECTION_INDEX_INSERTION, position, &d) || !d)
        s = db::kBadArg;
      else
        s = KiParameterHistoryAddVersion(h, static_cast<KtParamDef *>(d));
    }
  }
  for (KtParamHistory *h : made) {
    // Histories reach the context only after all groups have been read without error. When a group
    // was bad, those made so far are destroyed here and their definitions stay with the prototype.
    if (!s) s = KiCollectionAddElement(c->histories, h);
    else KiParameterHistoryDestroy(h, leave);
  }
  return s;
}

// A collection becomes the prototype's when it holds anything; an empty one goes.
KtStatus hand_over(KtShaderProto *p, const char *key, KtCollection *&c) {
  KtNat32 n = 0;
  KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n);
  KtStatus s = 0;
  if (n) {
    const _data held = ki::data_ptr(c);
    s = __ShaderPrototypeSetArg(p, key, nullptr, &held);
  } else {
    KiCollectionDestroy(c, leave);
  }
  if (!s) c = nullptr;
  return s;
}

KtStatus set_adaptors(KcTagStackElement *e, KtShaderProto *p) {
  const _data *list = attribute(e, kAdaptors);
  if (!list || !list->value.array.count || !list->value.array.elements) return 0;
  // The adaptors share the program that method_read stored for the uniforms entry, so this works
  // only after the Method children have been read. Versions listed without any bytecode program
  // fail the prototype.
  _data program = ki::data_none();
  __ShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_CODE_KS_BYTECODE, &program);
  if (!program.value.ptr) {
    ks_db_assert(kSource, __LINE__);
    return db::kBadArg;
  }
  KtStatus s = 0;
  for (KtNat32 i = 0; i < list->value.array.count; ++i) {
    // The entry takes two values, the program and the shader version it adapts from, so there is
    // one call per version.
    const _data entry[2] = {ki::data_ptr(program.value.ptr),
                            ki::data_nat32(static_cast<const KtNat32 *>(list->value.array.elements)[i])};
    s |= __ShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KS_BYTECODE, entry);
  }
  return s;
}

// Each step needs the one before it: definitions are collected, links are resolved while the
// context still holds the parameters, the collections go to the prototype, and histories then look
// up positions there. Interfaces and adaptors come last. Method and locale children have already
// been stored by now, as they end before their parent does.
KtStatus prototype_read(KcTagStackElement *e, KtNat32 status) {
  auto *c = static_cast<ReadContext *>(data_of(e));
  // Detached at once, so that the element no longer refers to a context that is freed on each way
  // out below.
  set_data(e, nullptr);
  if (!c) return KI_FAILED(status) ? status : db::kBadArg;
  if (KI_FAILED(status)) {
    free_context(c, true);
    return status;
  }
  KtShaderProto *p = c->prototype;
  KtStatus s = take_definitions(e, c);
  if (!s) {
    resolve_links(c->params);
    s = hand_over(p, "KSD:parameters", c->params) | hand_over(p, "KSD:uniforms", c->uniforms);
  }
  KtStatus built = s ? 0 : build_histories(e, c);
  if (!s && !built) built = hand_over(p, "KSD:histories", c->histories);
  if (!s && !built) built = __ShaderPrototypeCreateInterfaces(p);
  if (!s && !built) built = set_adaptors(e, p);
  // Failures of the later steps get the warning status added, while a failure to take or hand over
  // the definitions is returned as it is. Either way s is not 0, so the prototype is not given
  // back.
  if (built) s |= built | kBuildFailed;
  if (!s) s = give_back(e, p);
  // What the prototype took is no longer the context's; the rest goes with it.
  free_context(c, s != 0);
  return s;
}

void prototype_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  ks_db_shader_prototype_destroy(static_cast<KtShaderProto *>(record->data), nullptr);
  // Cleared so that a second call for the same record does nothing.
  record->data = nullptr;
}

// Works in both directions: with keep 0 it reports the unknown elements stored on the prototype,
// otherwise it stores the ones passed in. Storing over earlier ones releases those first, since
// the prototype has room for one pointer.
KtStatus prototype_unknown(_KtKSAObject *record, KtInt32 keep, KcUnknownElement **unknown) {
  auto *p = record ? static_cast<KtShaderProto *>(record->data) : nullptr;
  if (!ks_db_is_proto(p) || !unknown) return db::kBadArg;
  if (!keep) {
    *unknown = static_cast<KcUnknownElement *>(p->unknown_data);
    return 0;
  }
  if (p->unknown_data) {
    ks_db_assert(kSource, __LINE__);
    if (auto release = archive<decltype(&KsKSADestroyUnknownData)>(KI_CB_KSA_DESTROY_UNKNOWN_DATA))
      release(static_cast<KcUnknownElement *>(p->unknown_data));
  }
  p->unknown_data = *unknown;
  return 0;
}

// The prototype a child of a "ShaderPrototype" is read under; null otherwise.
KtShaderProto *parent_prototype(KcTagStackElement *e) {
  KcTagStackElement *parent = parent_of(e);
  // The id is tested before the cast, because the data of another kind of element is not a
  // ReadContext.
  if (id_of(parent) != kPrototype) return nullptr;
  auto *c = static_cast<ReadContext *>(data_of(parent));
  return c ? c->prototype : nullptr;
}

KtStatus locale_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  KtShaderProto *p = parent_prototype(e);
  if (!p) return KI_STATUS_FAIL;
  const _data *locale = attribute(e, kLocale), *text = attribute(e, kText);
  if (!locale || !text) return db::kBadArg;
  // Stored as soon as the child ends. The element's own id chooses between a name and a help text,
  // the one point where the two elements differ.
  return __ShaderPrototypeSetArg(p, id_of(e) == kLocaleHelp ? "KSD:help string" : "KSD:locale name", locale, text);
}

// Library text without its include directives: each names a library of the record.
// Texts that are only blanks leave the record's program text as it was.
KtStatus parse_library(KtShaderLibrary *lib, const char *text) {
  static constexpr char kDirective[] = "#kiincludelib";
  std::string rest;
  std::vector<std::string> names;
  for (const char *at = text; *at;) {
    // The directive is recognised wherever it stands, not just at the start of a line. Other
    // characters are copied one by one, so the program text keeps its order with the directives
    // cut out.
    if (std::strncmp(at, kDirective, sizeof kDirective - 1) != 0) {
      rest += *at++;
      continue;
    }
    at += sizeof kDirective - 1;
    while (*at == ' ' || *at == '\t') ++at;
    const char *close = *at == '"' ? std::strchr(at + 1, '"') : nullptr;
    // A name without both quotes makes the record useless as a whole, so the texts it already had
    // are dropped too.
    if (!close) {
      free_library_texts(lib);
      return kBadLibrary;
    }
    names.emplace_back(at + 1, close);
    at = close + 1;
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == ';') ++at;
  }
  KtNat32 had = 0;
  while (lib->names && lib->names[had]) ++had;
  // Room for the names already there, the new ones and the closing null: 2 old and 3 new names
  // need 6 pointers. New names are added after the old ones, so several Method elements for one
  // kind build up a single record.
  auto **grown = static_cast<char **>(KiReallocate(lib->names, KtNat32((had + names.size() + 1) * sizeof(char *))));
  if (!grown) return db::kNoMemory;
  lib->names = grown;
  KtStatus s = 0;
  for (const std::string &n : names) {
    // When a copy fails, had does not move, so the next name takes the same slot and the array has
    // no gap. The null written after the loop then still ends it.
    if ((lib->names[had] = KsStringNew(n.c_str()))) ++had;
    else s = db::kNoMemory;
  }
  lib->names[had] = nullptr;
  if (rest.find_first_not_of(" \t\n") == std::string::npos) return s;
  char *copy = KsStringNew(rest.c_str());
  if (!copy) return db::kNoMemory;
  // The old text goes only after the copy exists, so running out of memory leaves the record as it
  // was.
  KiDeallocate(lib->text);
  lib->text = copy;
  return s;
}

// The library record of a code kind, made (owning its texts) when there is none.
KtShaderLibrary *library_of(KtShaderProto *p, KtNat32 kind, KtStatus *s) {
  _data v = ki::data_none();
  __ShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &v);
  if (v.value.ptr) return static_cast<KtShaderLibrary *>(v.value.ptr);
  auto *lib = static_cast<KtShaderLibrary *>(KiAllocate(sizeof(KtShaderLibrary)));
  if (!lib) {
    *s |= db::kNoMemory;
    return nullptr;
  }
  *lib = KtShaderLibrary{nullptr, nullptr, KI_SHADER_LIBRARY_OWNS_TEXTS};
  const _data held = ki::data_ptr(lib);
  if (const KtStatus r = __ShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &held)) {
    KiDeallocate(lib);
    *s |= r;
    return nullptr;
  }
  return lib;
}

// A bytecode container whose length word matches its bytes becomes the program of
// every bytecode entry; the prototype owns it.
KtStatus read_program(KtShaderProto *p, KtNat32 kind, KtNat32 entry, _data *bytes) {
  // The length word is copied out, since nothing promises that the bytes are aligned for a 32-bit
  // read. At least 4 bytes must be there first. A container of 4096 bytes has to begin with 4096;
  // any other value is refused.
  const KtDataArray a = bytes->value.array;
  KtNat32 declared = 0;
  if (a.elements && a.count >= kBlockHeader) std::memcpy(&declared, a.elements, sizeof declared);
  if (!a.elements || a.count < kBlockHeader || declared != a.count) return db::kBadArg;
  const _data held = ki::data_ptr(a.elements);
  if (kind != KI_SHADER_CODE_KS_BYTECODE) return __ShaderPrototypeSetEntryCode(p, entry, kind, &held);
  // These are the numbers of kEntryNames without 1, 16 and 17: version, adaptor and type-specific.
  // Adaptors are set later by set_adaptors, which finds the program through entry 4, uniforms. All
  // the entries listed share one pointer, not copies.
  static constexpr KtNat32 kCodes[] = {2, 3, 4, 5, 18, 6, 7, 8, 11, 13, 14, 15, 10, 9, 12, 19, 23, 20, 21};
  KtStatus s = 0;
  for (KtNat32 code : kCodes) s |= __ShaderPrototypeSetEntryCode(p, code, kind, &held);
  return s;
}

KtStatus read_text(KtShaderProto *p, KtNat32 kind, KtNat32 entry, char *text) {
  if (kind == KI_SHADER_CODE_KS_BYTECODE) {
    ks_db_assert(kSource, __LINE__);
    KiDeallocate(text);
    return 0;
  }
  KtStatus s = 0;
  // The library record is made even for a full program, before that text is stored, so that a
  // record marked as owning its texts exists for this code kind.
  KtShaderLibrary *lib = library_of(p, kind, &s);
  if (!lib) {
    KiDeallocate(text);
    return s;
  }
  if (entry == KI_SHADER_ENTRY_TYPE_SPECIFIC) {
    s = parse_library(lib, text);
    KiDeallocate(text);
    return s;
  }
  // The old text is fetched before it is replaced and released only once the new one has been
  // accepted. After a refusal the new text is released instead, so exactly one of the two
  // survives.
  _data old = ki::data_none();
  __ShaderPrototypeGetEntryCode(p, entry, kind, &old);
  const _data held = ki::data_ptr(text);
  s = __ShaderPrototypeSetEntryCode(p, entry, kind, &held);
  if (s) KiDeallocate(text);
  else KiDeallocate(old.value.ptr);  // the record owns its texts
  return s;
}

KtStatus method_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  KcTagStackElement *parent = parent_of(e);
  KtShaderProto *p = parent_prototype(e);
  if (!p) {
    if (parent && id_of(parent) != kPrototype) ks_db_assert(kSource, __LINE__);
    return KI_STATUS_FAIL;
  }
  const _data *entry = attribute(e, kEntryId), *kind = attribute(e, kCodeClass);
  // A missing attribute counts as 0, which is native code for the kind and no entry listed in
  // kEntryNames.
  const KtNat32 code = entry ? entry->value.nat32 : 0, code_kind = kind ? kind->value.nat32 : 0;
  KtStatus s = 0;
  each_child(e, [&](_KtKSAObject *r) {
    if (!r->data || (r->id != kBinaryCode && r->id != kTextCode)) return;
    auto *v = static_cast<_data *>(r->data);
    claim(r);
    // The value's type decides how it is handled, not the child's tag: byte arrays are programs,
    // strings are texts. read_text takes over the string and releases it itself wherever it is not
    // kept.
    if (v->type == KI_TYPE_NAT8_ARRAY) {
      const KtStatus got = read_program(p, code_kind, code, v);
      if (got) KiDeallocate(v->value.array.elements);
      s |= got;
    } else if (v->type == KI_TYPE_STRING) {
      s |= read_text(p, code_kind, code, v->value.string);
    }
    KiDataDestroy(v);
  });
  return s;
}

KtStatus list_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  KtGenericReference ring = nullptr;
  KtStatus s = 0;
  each_child(e, [&](_KtKSAObject *r) {
    if (s || r->id != kPrototype || !r->data) return;
    KtGenericReference node = KiGenericReferenceCreate(r->data);
    if (!node) {
      s = db::kNoMemory;
      return;
    }
    // Append returns the reference to use from now on, which must be stored back. The prototype is
    // claimed only after its node is in the ring, so from then on the ring is responsible for it.
    ring = KiGenericReferenceAppend(ring, node);
    claim(r);
  });
  if (!s) s = give_back(e, ring);
  // If the list could not be completed or given back, the prototypes already claimed are destroyed
  // here, followed by the nodes. Those not yet claimed remain with the archive.
  if (s) {
    each_ring(ring, [](void *p) { ks_db_shader_prototype_destroy(static_cast<KtShaderProto *>(p), nullptr); });
    KiGenericReferenceDestroy(ring, nullptr);
  }
  return s;
}

// The counterpart of a successful list_read: prototypes first, while the nodes still lead to them,
// then the nodes.
void list_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  auto ring = static_cast<KtGenericReference>(record->data);
  each_ring(ring, [](void *p) { ks_db_shader_prototype_destroy(static_cast<KtShaderProto *>(p), nullptr); });
  KiGenericReferenceDestroy(ring, nullptr);
  record->data = nullptr;
}

/* ---- declaration ------------------------------------------------------------------------------------------- */

using ki::ksa::AttributeRow;

// The types here should be changed together with the code that uses the values:
// prototype_attributes and build_histories read the union member that belongs to each type without
// looking at it again, apart from the strings.
constexpr AttributeRow kPrototypeAttributes[] = {
    {kClass, "class", KI_TYPE_ENUM, true},           {kTypeName, "type_name", KI_TYPE_STRING, true},
    {kVersion, "version", KI_TYPE_ENUM, true},       {kId, "id", KI_TYPE_NAT32, false},
    {kCapabilities, "capabilities", KI_TYPE_ENUM_ARRAY, false}, {kHistories, "histories", KI_TYPE_NAT32_ARRAY, false},
    {kUseGlobals, "use_globals", KI_TYPE_STRING, false}, {kAdaptors, "adaptors", KI_TYPE_ENUM_ARRAY, false},
    {kMode, "mode", KI_TYPE_INT32, false}};
constexpr AttributeRow kNameAttributes[] = {{kText, "name", KI_TYPE_STRING, true}, {kLocale, "locale", KI_TYPE_STRING, true}};
constexpr AttributeRow kHelpAttributes[] = {{kText, "help", KI_TYPE_STRING, true}, {kLocale, "locale", KI_TYPE_STRING, true}};
constexpr AttributeRow kMethodAttributes[] = {{kCodeClass, "code_class", KI_TYPE_ENUM, true},
                                              {kEntryId, "entry_id", KI_TYPE_ENUM, true}};

// The null name ends the table, as it does in kEntryNames; nothing passes a length along.
constexpr KtNameValue kCodeKindNames[] = {{"KI_SHADER_CODE_NATIVE", 0},
                                          {"KI_SHADER_CODE_KS_BYTECODE", 1},
                                          {"KI_SHADER_CODE_CG_SHADER", 2},
                                          {"KI_SHADER_CODE_OPENGL2_SHADER", 3},
                                          {nullptr, 0}};
// The numbers are the entry codes that read_program also lists as bare numbers, so the two have to
// be kept in step. 22 has no name here.
constexpr KtNameValue kEntryNames[] = {
    {"KI_SHADER_ENTRY_VERSION", 1},      {"KI_SHADER_ENTRY_PREVIEW", 2},       {"KI_SHADER_ENTRY_FULL", 3},
    {"KI_SHADER_ENTRY_UNIFORMS", 4},     {"KI_SHADER_ENTRY_LOAD", 5},          {"KI_SHADER_ENTRY_UNLOAD", 6},
    {"KI_SHADER_ENTRY_INITIALISE", 7},   {"KI_SHADER_ENTRY_TERMINATE", 8},     {"KI_SHADER_ENTRY_GET_ARG", 9},
    {"KI_SHADER_ENTRY_SET_ARG", 10},     {"KI_SHADER_ENTRY_PRERENDER", 11},    {"KI_SHADER_ENTRY_GET_SET_FLAG", 12},
    {"KI_SHADER_ENTRY_POSTRENDER", 13},  {"KI_SHADER_ENTRY_INVERSE", 14},      {"KI_SHADER_ENTRY_AUTOSETUP", 15},
    {"KI_SHADER_ENTRY_ADAPTOR", 16},     {"KI_SHADER_ENTRY_TYPE_SPECIFIC", 17}, {"KI_SHADER_ENTRY_BOUNDS", 18},
    {"KI_SHADER_ENTRY_PRESCATTER", 19},  {"KI_SHADER_ENTRY_SCATTER", 20},      {"KI_SHADER_ENTRY_POSTSCATTER", 21},
    {"KI_SHADER_ENTRY_SCATTER_INTEGRAL", 23}, {nullptr, 0}};

}  // namespace

// Called at the end of ks_db_ksaio_update, after the elements exist, because children and
// enumerations are attached to tags already declared. If either archive function is absent,
// nothing is changed.
KtStatus ks_db_define_xml_schema(void) {
  auto assign = archive<decltype(&KsKSAInterpreterAssignChild)>(KI_CB_KSA_INTERPRETER_ASSIGN_CHILD);
  auto define = archive<decltype(&KsKSAInterpreterDefineEnumeration)>(KI_CB_KSA_INTERPRETER_DEFINE_ENUMERATION);
  if (!assign || !define) return db::kBadArg;
  KtStatus s = assign(kPrototype, kMethod) | assign(kPrototype, kParameter) | assign(kPrototype, kLocaleName);
  s |= define(kPrototype, kClass, ki::ksa::kShaderClassNames);
  const KtNameValue *versions = KsVersionGetEnumerationValues();
  // The version names come from a table that may be missing; that is reported as lack of memory,
  // while the other enumerations are still defined.
  s |= versions ? define(kPrototype, kVersion, versions) : db::kNoMemory;
  return s | define(kMethod, kCodeClass, kCodeKindNames) | define(kMethod, kEntryId, kEntryNames);
}

// Declares the elements once the archive module runs; one declared before stays as it
// is, so that a declaration that ran out of memory is completed by a later update.
KtStatus ks_db_ksaio_update(void) {
  // Until the archive module runs this does nothing and reports success, so it can be called again
  // later.
  if (KiModuleIsInitialised(kArchiveModule, 0) != 0) return 0;
  const ki::ksa::Declarers d{
      archive<decltype(&KsKSAInterpreterDeclare)>(KI_CB_KSA_INTERPRETER_DECLARE),
      archive<decltype(&KsKSAInterpreterGet)>(KI_CB_KSA_INTERPRETER_GET),
      archive<decltype(&KsKSAInterpreterDeclareAttributeEx)>(KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE_EX)};
  if (!d.known || d.known(kLocaleHelp)) return 0;  // all declared
  const ki::ksa::ElementRow rows[] = {
      {kPrototype, "ShaderPrototype", kFormat, prototype_pre_read, prototype_read, prototype_write, prototype_destroy,
       prototype_unknown, kPrototypeAttributes, std::size(kPrototypeAttributes)},
      {kMethod, "Method", 0, nullptr, method_read, method_write, nullptr, nullptr, kMethodAttributes,
       std::size(kMethodAttributes)},
      {kLocaleName, "LocaleName", 0, nullptr, locale_read, locale_name_write, nullptr, nullptr, kNameAttributes,
       std::size(kNameAttributes)},
      {kList, "ShaderPrototypesList", kFormat, nullptr, list_read, list_write, list_destroy, nullptr, nullptr, 0},
      {kLocaleHelp, "LocaleHelp", 0, nullptr, locale_read, locale_help_write, nullptr, nullptr, kHelpAttributes,
       std::size(kHelpAttributes)},
  };
  KtStatus s = 0;
  // A row that fails does not stop the others; the statuses are combined, and the schema is still
  // defined afterwards.
  for (const ki::ksa::ElementRow &r : rows) s |= ki::ksa::declare_element(d, r, db::kNoMemory, db::kNoMemory);
  return s | ks_db_define_xml_schema();
}
