// Entry points of prototypes: native methods in the method slots, external methods
// (bytecode programs and real-time program text) kept per code kind, the shade
// method's execution, and the decoding of hex-encoded real-time program text.

#include <cstring>

#include "db_internal.h"
#include "ki_string.h"

// The plug-in module's run-time interpreter, through which bytecode methods run. The
// reference is weak: while that module is not linked in, bytecode cannot run.
extern "C" KtStatus KiRunTimeInterpCallFunction(void *code, KtNat32 kind, _data *arguments, _data *result)
    __attribute__((weak));

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

constexpr const char *kSource = "kishaddb/db_proto";
// A prototype of this name may have its full method replaced without the assertion that
// native_entry raises for others.
constexpr const char *kGenericFilter = "generic filter";
constexpr const char *kExternalMethods = "external methods";
constexpr KtNat32 kRunFull = 0, kRunPreview = 1;

// Reports a broken internal expectation and refuses the call.
KtStatus refuse(int line) {
  ks_db_assert(kSource, line);
  return db::kBad;
}

// The entry codes of the external slots, in slot order.
constexpr KtNat32 kExternalCodes[KI_SHADER_EXTERNAL_SLOTS] = {9, 7, 5, 11, 13, 19, 23, 20, 21, 14, 15,
                                                              10, 12, 2, 3, 8, 4, 6, 18, 22, 17};

// The native method slot of an entry code, or null for codes without one.
KtFunc *native_slot(KtShaderMethods &m, KtNat32 code) {
  // The address of the field is returned rather than its value, so native_entry can read and write
  // through one lookup. The preview, full, adaptor and version codes are dealt with there before
  // this is called.
  switch (code) {
    case KI_SHADER_ENTRY_UNIFORMS: return &m.uniforms;
    case KI_SHADER_ENTRY_LOAD: return &m.load;
    case KI_SHADER_ENTRY_UNLOAD: return &m.unload;
    case KI_SHADER_ENTRY_PRERENDER: return &m.prerender;
    case KI_SHADER_ENTRY_POSTRENDER: return &m.postrender;
    case KI_SHADER_ENTRY_INVERSE: return &m.inverse;
    case KI_SHADER_ENTRY_AUTOSETUP: return &m.autosetup;
    case KI_SHADER_ENTRY_BOUNDS: return &m.bounds;
    case KI_SHADER_ENTRY_PRESCATTER: return &m.prescatter;
    case KI_SHADER_ENTRY_SCATTER: return &m.scatter;
    case KI_SHADER_ENTRY_POSTSCATTER: return &m.postscatter;
    case KI_SHADER_ENTRY_ON_SET_ARG: return &m.on_set_arg;
    case KI_SHADER_ENTRY_SCATTER_INTEGRAL: return &m.scatter_integral;
    default: return nullptr;
  }
}

// The range is inclusive at both ends, but two numbers inside it are cut out. native_entry asks
// this to tell a valid access code from one it must report.
inline bool is_access_code(KtNat32 code) {
  return code >= KI_SHADER_ENTRY_ACCESS_FIRST && code <= KI_SHADER_ENTRY_ACCESS_LAST && code != 145 && code != 151;
}

// The version record of exactly a version word, for the adaptor entry.
KtStatus exact_version(const KtShaderProto *p, KtNat32 version, KtShaderVersion **v) {
  *v = nullptr;
  if (!p->versions) return db::kBad;
  void *e = nullptr;
  const KtStatus s = KiHistoryGetElementAtVersion(p->versions, version, KI_COLLECTION_SEARCH_EXACT, &e);
  *v = static_cast<KtShaderVersion *>(e);
  // A search can succeed without finding an element; that becomes kBadArg, so a caller that sees 0
  // may use *v without a null test.
  return s ? s : (e ? 0 : db::kBadArg);
}

/* ---- bytecode executors ------------------------------------------------------------------------------ */

KtStatus run_bytecode(KtShaderProto *p, void *context, void *data, void *extra, bool full) {
  // The program is looked up on each run instead of being bound at installation, so a program
  // replaced in the record takes effect on the next execution.
  const KtShaderExternalMethods *rec = ks_db_proto_get_external_methods(p, KI_SHADER_CODE_KS_BYTECODE);
  if (!rec) return refuse(__LINE__);
  void *program = rec->slots[ks_db_external_slot(full ? KI_SHADER_ENTRY_FULL : KI_SHADER_ENTRY_PREVIEW)];
  if (!program) return refuse(__LINE__);
  // A weak function that was not linked has a null address, so this test must come before the
  // call.
  if (!KiRunTimeInterpCallFunction) return db::kNotAvailable;
  _data args[4] = {ki::data_ptr(p), ki::data_ptr(context), ki::data_ptr(data), ki::data_ptr(extra)};
  return KiRunTimeInterpCallFunction(program, full ? kRunFull : kRunPreview, args, nullptr);
}

// The execute table holds plain functions without room for a flag, so full and preview need a
// wrapper each, which fixes the choice.
KtStatus bytecode_full(KtShaderProto *p, void *context, void *data) { return run_bytecode(p, context, data, nullptr, true); }
KtStatus bytecode_preview(KtShaderProto *p, void *context, void *data) {
  return run_bytecode(p, context, data, nullptr, false);
}
// Vertex prototypes are called with a fourth argument, so their wrappers need this longer
// signature; install_executors picks the pair by class.
KtStatus bytecode_vertex_full(KtShaderProto *p, void *context, void *data, void *extra) {
  return run_bytecode(p, context, data, extra, true);
}
KtStatus bytecode_vertex_preview(KtShaderProto *p, void *context, void *data, void *extra) {
  return run_bytecode(p, context, data, extra, false);
}

/* ---- native entries ------------------------------------------------------------------------------------- */

KtStatus native_entry(bool set, KtShaderProto *p, KtNat32 code, _data *value) {
  // One routine serves both directions: with set, value is the input, otherwise it receives the
  // answer. Codes with special handling come first, then the plain method slots, then the access
  // functions.
  switch (code) {
    case KI_SHADER_ENTRY_VERSION: return 0;
    case KI_SHADER_ENTRY_PREVIEW:
      if (!set) {
        *value = ki::data_func(p->methods.preview);
        return 0;
      }
      if (p->execute.preview) ks_db_assert(kSource, __LINE__);
      // Both copies are written: the methods field is what a later get returns, the execute field
      // is what KsShaderPerformExecution calls. Installing a bytecode program changes the second
      // alone, so the two can differ.
      p->methods.preview = p->execute.preview = value->value.func;
      return 0;
    case KI_SHADER_ENTRY_FULL:
      if (!set) {
        *value = ki::data_func(p->methods.full);
        return 0;
      }
      if (p->execute.full && !(p->header.name && std::strcmp(p->header.name, kGenericFilter) == 0))
        ks_db_assert(kSource, __LINE__);
      p->methods.full = p->execute.full = value->value.func;
      return 0;
    case KI_SHADER_ENTRY_ADAPTOR: {
      // A pair: the function, then {KtNat32, version word}.
      if ((set && value[0].type != KI_TYPE_FUNC) || value[1].type != KI_TYPE_NAT32)
        return refuse(__LINE__);
      KtShaderVersion *v;
      // The adaptor belongs to one version, not to the prototype, so the version word in the
      // second element must match a record exactly.
      if (const KtStatus s = exact_version(p, value[1].value.nat32, &v)) return s;
      if (set) v->adaptor = value[0].value.func;
      else value[0] = ki::data_func(v->adaptor);
      return 0;
    }
    default: break;
  }
  if (KtFunc *slot = native_slot(p->methods, code)) {
    if (set) *slot = value->value.func;
    else *value = ki::data_func(*slot);
    return 0;
  }
  if (is_access_code(code)) return ks_db_access_entry(set, p, code, value);
  ks_db_access_entry(set, p, code, value);  // refused, with the assertion
  return ki::diagnostic(db::kBad, db::kDiagEntryCode, db::kModule, static_cast<KtInt32>(code));
}

/* ---- external entries ------------------------------------------------------------------------------------ */

KtShaderExternalMethods *external_record_new(KtNat32 code_kind) {
  auto *r = static_cast<KtShaderExternalMethods *>(KiAllocate(sizeof(KtShaderExternalMethods)));
  if (!r) return nullptr;
  // Cleared before the header is filled in, since clearing afterwards would wipe the id and the
  // tag. Zeroed slots mean that no method is set.
  std::memset(r, 0, sizeof *r);
  // The code kind becomes the record's id: the lookup searches by it, and destroy_external reads
  // it back to choose how to free the contents.
  KiCollectableInitialise(r, code_kind);
  r->header.kind = KI_SHADER_EXTERNAL_TAG;
  return r;
}

void install_executors(KtShaderProto *p, KtNat32 code) {
  // The class decides the signature. KsShaderPerformExecution casts the stored function by the
  // same test, so both must agree or the call passes the wrong number of arguments.
  const bool vertex = p->header.id == KI_SHADER_CLASS_VERTEX;
  if (code == KI_SHADER_ENTRY_PREVIEW)
    p->execute.preview = vertex ? ki::as_func(bytecode_vertex_preview) : ki::as_func(bytecode_preview);
  else
    p->execute.full = vertex ? ki::as_func(bytecode_vertex_full) : ki::as_func(bytecode_full);
}

KtStatus external_entry(bool set, KtShaderProto *p, KtNat32 code, KtNat32 kind, _data *value) {
  // The bytecode adaptor is stored in the version record, not among the external methods, so this
  // branch returns before a collection or record is created.
  if (code == KI_SHADER_ENTRY_ADAPTOR) {
    if (kind != KI_SHADER_CODE_KS_BYTECODE) return db::kBad;
    if ((set && value[0].type != KI_TYPE_POINTER) || value[1].type != KI_TYPE_NAT32)
      return refuse(__LINE__);
    KtShaderVersion *v;
    if (const KtStatus s = exact_version(p, value[1].value.nat32, &v)) return s;
    if (set) v->external_adaptor = value[0].value.ptr;
    else value[0] = ki::data_ptr(v->external_adaptor);
    return 0;
  }
  if (!p->external_methods) {
    // Reading creates nothing: without a collection, or without a record of this kind, the answer
    // is a null pointer and success.
    if (!set) {
      *value = ki::data_ptr(nullptr);
      return 0;
    }
    if (!(p->external_methods = KiCollectionCreate(kExternalMethods))) return db::kNoMemory;
  }
  KtShaderExternalMethods *rec = ks_db_proto_get_external_methods(p, kind);
  if (!rec) {
    if (!set) {
      *value = ki::data_ptr(nullptr);
      return 0;
    }
    rec = external_record_new(kind);
    if (!rec) return db::kNoMemory;
    // Until the collection has accepted the record, this routine owns it and must free it;
    // afterwards destroy_external does.
    if (KI_FAILED(KiCollectionAddElement(p->external_methods, rec))) {
      KiDeallocate(rec);
      return db::kNoMemory;
    }
  }
  if (code == KI_SHADER_ENTRY_VERSION) return 0;
  const KtInt32 slot = ks_db_external_slot(code);
  if (slot < 0) return ki::diagnostic(db::kBad, db::kDiagExternalCode, db::kModule, static_cast<KtInt32>(code));
  if (!set) {
    *value = ki::data_ptr(rec->slots[slot]);
    return 0;
  }
  rec->slots[slot] = value->value.ptr;
  // A bytecode program is not callable itself, so a wrapper goes into the execute table to run it.
  // Program text of the other kinds leaves that table alone.
  if (kind == KI_SHADER_CODE_KS_BYTECODE && (code == KI_SHADER_ENTRY_PREVIEW || code == KI_SHADER_ENTRY_FULL))
    install_executors(p, code);
  return 0;
}

KtStatus destroy_external(void *element, KtNat32) {
  auto *rec = static_cast<KtShaderExternalMethods *>(element);
  // The kind is needed to interpret the slots: a bytecode record owns a program, while a text
  // record is described by its library entry.
  const KtNat32 kind = rec->header.id;
  if (kind == KI_SHADER_CODE_KS_BYTECODE) {
    // The record owns its program through the slot of the initialise entry.
    if (void *program = rec->slots[ks_db_external_slot(KI_SHADER_ENTRY_INITIALISE)]) {
      using Destroy = KtStatus (*)(void *);
      if (auto destroy = ki::callback<Destroy>(db::kCbByteCodeDestroy)) destroy(program);
    }
  } else if (auto *lib = static_cast<KtShaderLibrary *>(rec->slots[ks_db_external_slot(KI_SHADER_ENTRY_TYPE_SPECIFIC)])) {
    // The name list ends with a null pointer. The names and the list go with the record whether or
    // not it owns the texts.
    for (char **n = lib->names; n && *n; ++n) KiDeallocate(*n);
    KiDeallocate(lib->names);
    // Without this flag the texts are not the record's to free; decode_shader sets it once it has
    // put its own copies in place.
    if (lib->flags & KI_SHADER_LIBRARY_OWNS_TEXTS) {
      KiDeallocate(lib->text);
      KiDeallocate(rec->slots[ks_db_external_slot(KI_SHADER_ENTRY_FULL)]);
      KiDeallocate(rec->slots[ks_db_external_slot(KI_SHADER_ENTRY_PREVIEW)]);
    }
    KiDeallocate(lib);
  }
  KiDeallocate(rec);
  return 0;
}

/* ---- real-time program text ------------------------------------------------------------------------------- */

KtInt32 hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hexadecimal digits per byte, high digit first; an odd length or any other
// character is refused.
KtStatus hex_decode(const char *in, char **out) {
  *out = nullptr;
  // A missing text is no error: the output stays null, so a record with just one of its two texts
  // can still be decoded.
  if (!in) return 0;
  const size_t n = std::strlen(in);
  if (n % 2) return db::kBadArg;
  // Two digits make one byte, plus one for the terminator: six digits need 6 / 2 + 1 = 4 bytes.
  char *text = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n / 2 + 1)));
  if (!text) return db::kNoMemory;
  for (size_t i = 0; i < n; i += 2) {
    const KtInt32 hi = hex_digit(in[i]), lo = hex_digit(in[i + 1]);
    if (hi < 0 || lo < 0) {
      KiDeallocate(text);
      return db::kBadArg;
    }
    // The first digit fills the upper four bits: the pair 4a gives (4 << 4) | 10 = 74.
    text[i / 2] = static_cast<char>((hi << 4) | lo);
  }
  text[n / 2] = '\0';
  *out = text;
  return 0;
}

// Decodes the full text and the library text of a code kind once (under the lock).
KtStatus decode_shader(KtShaderProto *p, KtNat32 kind) {
  KtShaderExternalMethods *rec = ks_db_proto_get_external_methods(p, kind);
  if (!rec) return 0;
  auto *lib = static_cast<KtShaderLibrary *>(rec->slots[ks_db_external_slot(KI_SHADER_ENTRY_TYPE_SPECIFIC)]);
  // The hex flag is cleared at the end of a successful decoding, so a second call returns here and
  // plain text is not decoded again.
  if (!lib || !(lib->flags & KI_SHADER_LIBRARY_HEX_ENCODED)) return 0;
  void *&full_slot = rec->slots[ks_db_external_slot(KI_SHADER_ENTRY_FULL)];
  void *&preview_slot = rec->slots[ks_db_external_slot(KI_SHADER_ENTRY_PREVIEW)];
  // New texts are built in locals first; until the steps that can fail have passed, the record
  // keeps its old texts and flags.
  char *full = nullptr, *text = nullptr;
  KtStatus s = hex_decode(static_cast<const char *>(full_slot), &full);
  if (!KI_FAILED(s)) s = hex_decode(lib->text, &text);
  // Decoded texts are owned by the record, so the preview text becomes its too.
  char *preview = static_cast<char *>(preview_slot);
  const bool owned = lib->flags & KI_SHADER_LIBRARY_OWNS_TEXTS;
  // The preview text is carried over without decoding: copied when the record does not own it,
  // kept as it is when the record already does.
  if (!KI_FAILED(s) && preview && !owned && !(preview = KsStringNew(preview))) s = db::kNoMemory;
  if (KI_FAILED(s)) {
    KiDeallocate(full);
    KiDeallocate(text);
    if (s != db::kNoMemory) ks_db_assert(kSource, __LINE__);
    return s;
  }
  // The encoded texts may go now that their replacements exist, but not when they were never the
  // record's own.
  if (owned) {
    KiDeallocate(full_slot);
    KiDeallocate(lib->text);
  }
  full_slot = full;
  preview_slot = preview;
  lib->text = text;
  lib->flags = (lib->flags & ~(KI_SHADER_LIBRARY_OWNS_TEXTS | KI_SHADER_LIBRARY_HEX_ENCODED)) |
               KI_SHADER_LIBRARY_OWNS_TEXTS;
  return 0;
}

}  // namespace

KtStatus ks_db_decode_program(KtShaderProto *p, KtNat32 code_kind) {
  Hold hold(ks_db_lock());
  return decode_shader(p, code_kind);
}

KtInt32 ks_db_external_slot(KtNat32 code) {
  // A linear search turns the code into its position in the table: code 5 gives slot 2, code 16 is
  // not listed and gives -1.
  for (KtNat32 i = 0; i < KI_SHADER_EXTERNAL_SLOTS; ++i)
    if (kExternalCodes[i] == code) return static_cast<KtInt32>(i);
  return -1;
}

KtShaderExternalMethods *ks_db_proto_get_external_methods(const KtShaderProto *p, KtNat32 code_kind) {
  if (!ks_db_is_proto(p) || !p->external_methods) return nullptr;
  const _data key = ki::data_nat32(code_kind);
  void *e = nullptr;
  KiCollectionSearchBy(p->external_methods, KI_COLLECTION_INDEX_ID, &key, KI_COLLECTION_SEARCH_EXACT, nullptr, &e);
  return static_cast<KtShaderExternalMethods *>(e);
}

KtStatus ks_db_external_methods_destroy(KtCollection *methods) { return KiCollectionDestroy(methods, destroy_external); }

KtStatus ks_db_get_rt_source(KtShaderProto *p, KtNat32 kind, const char **text) {
  *text = nullptr;
  if (!ks_db_is_proto(p)) return db::kBad;
  // Held across decoding and reading, so a decoding on another thread cannot swap the text in
  // between. The pointer handed out is still the record's own.
  Hold hold(ks_db_lock());
  switch (kind) {
    case KI_SHADER_CODE_CG_SHADER:
    case KI_SHADER_CODE_OPENGL2_SHADER: {
      const KtStatus s = decode_shader(p, kind);
      _data d = ki::data_none();
      const KtStatus r = external_entry(false, p, KI_SHADER_ENTRY_FULL, kind, &d);
      *text = d.value.string;
      return s | r;
    }
    case KI_SHADER_SOURCE_CG_LIBRARY:
    case KI_SHADER_SOURCE_OPENGL2_LIBRARY: {
      // A library kind is no code kind of its own; it names the library text kept in the record of
      // the matching shader kind.
      const KtNat32 code_kind = kind == KI_SHADER_SOURCE_CG_LIBRARY ? KI_SHADER_CODE_CG_SHADER : KI_SHADER_CODE_OPENGL2_SHADER;
      const KtStatus s = decode_shader(p, code_kind);
      const KtShaderExternalMethods *rec = ks_db_proto_get_external_methods(p, code_kind);
      const auto *lib =
          rec ? static_cast<const KtShaderLibrary *>(rec->slots[ks_db_external_slot(KI_SHADER_ENTRY_TYPE_SPECIFIC)])
              : nullptr;
      *text = lib ? lib->text : nullptr;
      return s;
    }
    default: return db::kBad;
  }
}

/* ---- public operations ----------------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderSetEntry(KtNat32 code, const _data *value) {
  // The target is the prototype being defined in the calling context, so this works between
  // __ShaderPrototypeCreate and the commit.
  KtShaderDatabaseContext *c = ks_db_context();
  KtShaderProto *p = c ? c->under_definition : nullptr;
  if (!p) return ki::diagnostic(db::kBad, db::kDiagEntryNoProto, db::kModule);
  if (!value) return db::kBad;
  return native_entry(true, p, code, const_cast<_data *>(value));
}

KI_INNER KtStatus __ShaderGetEntry(void *shader, KtNat32 code, _data *answer) {
  KtShaderProto *p = nullptr;
  if (shader) {
    p = ks_db_shader_proto(shader);
  } else {
    KtShaderDatabaseContext *c = ks_db_context();
    p = c ? c->under_definition : nullptr;
    if (!p) return ki::diagnostic(db::kBad, db::kDiagEntryNoProto, db::kModule);
  }
  if (!ks_db_is_proto(p) || !answer) return db::kBad;
  return native_entry(false, p, code, answer);
}

KI_INNER KtStatus __ShaderPrototypeSetEntryCode(KtShaderProto *p, KtNat32 code, KtNat32 code_kind, const _data *value) {
  if (!ks_db_is_proto(p)) return ki::diagnostic(db::kBad, db::kDiagSetEntryBadProto, db::kModule);
  if (!value) return ki::diagnostic(db::kBad, db::kDiagSetEntryNullValue, db::kModule);
  auto *v = const_cast<_data *>(value);
  // Native methods are set without the lock; the external path takes it because it may create the
  // collection or a record.
  if (code_kind == KI_SHADER_CODE_NATIVE) return native_entry(true, p, code, v);
  if (code_kind > KI_SHADER_CODE_OPENGL2_SHADER) return db::kBad;
  Hold hold(ks_db_lock());
  return external_entry(true, p, code, code_kind, v);
}

KI_INNER KtStatus __ShaderPrototypeGetEntryCode(KtShaderProto *p, KtNat32 code, KtNat32 code_kind, _data *answer) {
  if (!ks_db_is_proto(p)) return ki::diagnostic(db::kBad, db::kDiagGetEntryBadProto, db::kModule);
  if (!answer) return ki::diagnostic(db::kBad, db::kDiagGetEntryNullOut, db::kModule);
  if (code_kind == KI_SHADER_CODE_NATIVE) return native_entry(false, p, code, answer);
  if (code_kind > KI_SHADER_CODE_OPENGL2_SHADER) return db::kBad;
  Hold hold(ks_db_lock());
  return external_entry(false, p, code, code_kind, answer);
}

KI_API KtShaderMethods *KsShaderGetMethods(void *shader) {
  KtShaderProto *p = ks_db_shader_proto(shader);
  // Gives the live table inside the prototype, not a copy: writes change the prototype, and the
  // pointer dies with it.
  return ks_db_is_proto(p) ? &p->methods : nullptr;
}

KI_API KtShaderExecuteMethods *KsShaderGetExecuteMethods(void *shader) {
  KtShaderProto *p = ks_db_shader_proto(shader);
  return ks_db_is_proto(p) ? &p->execute : nullptr;
}

KI_API KtShaderExternalMethods *KsShaderGetExternalMethods(void *shader, KtNat32 code_kind) {
  return ks_db_proto_get_external_methods(ks_db_shader_proto(shader), code_kind);
}

KI_API KtStatus KsShaderPerformExecution(void *shader, void *context, KtNat32 code) {
  KtShaderProto *p = ks_db_shader_proto(shader);
  if (!ks_db_is_proto(p)) return db::kBad;
  const KtFunc f = code == KI_SHADER_ENTRY_FULL ? p->execute.full : p->execute.preview;
  if (!f) return 0;
  void *data = ks_db_shader_data(shader);
  // The method's own status is not handed on.
  if (p->header.id == KI_SHADER_CLASS_VERTEX) reinterpret_cast<KtShaderVertexExecuteFunc>(f)(p, context, data, nullptr);
  else reinterpret_cast<KtShaderExecuteFunc>(f)(p, context, data);
  return 0;
}

KI_API KtStatus KsShaderGetComponents(void *const *shaders, KtNat32 count, KtShaderProto **prototypes, void **data,
                                      KtShaderExecuteMethods **execute) {
  if (count && (!shaders || !prototypes || !data || !execute)) return db::kBad;
  for (KtNat32 i = 0; i < count; ++i) {
    KtShaderProto *p = ks_db_shader_proto(shaders[i]);
    prototypes[i] = p;
    data[i] = ks_db_shader_data(shaders[i]);
    // A shader without a valid prototype gets a null entry and the loop goes on with status 0, so
    // callers must test the pointers.
    execute[i] = ks_db_is_proto(p) ? &p->execute : nullptr;
  }
  return 0;
}

KI_API KtStatus KsShaderGetSource(void *shader, KtNat32 kind, const char **text) {
  if (!text) return db::kBad;
  *text = nullptr;
  return ks_db_get_rt_source(ks_db_shader_proto(shader), kind, text);
}

KI_API KtStatus KsShaderGetRealTimeLibUse(void *shader, KtNat32 code_kind, char ***names) {
  if (!names) return db::kBad;
  *names = nullptr;
  if (code_kind != KI_SHADER_CODE_CG_SHADER && code_kind != KI_SHADER_CODE_OPENGL2_SHADER) return db::kBad;
  Hold hold(ks_db_lock());
  const KtShaderExternalMethods *rec = ks_db_proto_get_external_methods(ks_db_shader_proto(shader), code_kind);
  // The list still belongs to the library and is freed with it, so the caller must neither free it
  // nor keep it beyond the prototype's life.
  const auto *lib =
      rec ? static_cast<const KtShaderLibrary *>(rec->slots[ks_db_external_slot(KI_SHADER_ENTRY_TYPE_SPECIFIC)]) : nullptr;
  *names = lib ? lib->names : nullptr;
  return 0;
}
