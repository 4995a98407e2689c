// Bytecode containers and the program API: the loader that turns a container block
// into a program (functions decoded, imports bound to their stubs, uniforms and data
// blocks copied), and the operations on programs and their variables.
//
// A block is read only inside the length its first word gives: every part, section,
// body, count and value is checked against the bytes that are there before it is
// read or anything is made for it, and every index an instruction names is checked
// once the program is complete. A block that fails any of this does not load.

#include <cstring>
#include <string>

#include "vm_internal.h"

namespace {

// Loads a block in one pass: KsByteCodeProgramCreate makes a zeroed record,
// ks_vm_virtual_machine_init finds the directory and runs one reader per section, and a failure
// anywhere ends in release_contents, which copes with a half-filled program. Once loaded,
// functions and uniforms are addressed by index, and the lookups by name only find that index.
// Each variable has an owned flag that decides whether its value is freed with it: loading sets
// it, and storing a caller's value clears it.
constexpr KtNat32 kPartProgram = 1;
constexpr KtNat32 kSectionImports = 1;
constexpr KtNat32 kSectionCode = 3;
constexpr KtNat32 kSectionData = 5;
constexpr KtNat32 kSectionNames = 7;
constexpr KtNat32 kSectionReturnTypes = 8;
constexpr KtNat32 kSectionUniforms = 9;
constexpr KtNat32 kSectionFrameSizes = 10;
// One more than the highest kind read, so that a kind can index the sections array directly.
constexpr KtNat32 kSectionKinds = 11;
// Arrays whose elements the block does not carry (null pointers, empty records):
// their count is all the block gives, so it is bounded here.
constexpr KtNat32 kMaxBlankElements = 65536;

constexpr const char *kGlobalsName = "$shader_globals";
constexpr const char *kVertexName = "$vertex";

// A range of the block; reads move a cursor and fail past the end.
class Span {
 public:
  Span() = default;
  Span(const KtNat8 *at, size_t size) : at_(at), left_(size) {}
  size_t left() const { return left_; }
  const KtNat8 *here() const { return at_; }
  // Copies the bytes instead of casting the pointer, because values in the block need not be
  // aligned. A failed read leaves both the cursor and *v as they were.
  template <typename T> bool read(T *v) {
    if (left_ < sizeof(T)) return false;
    std::memcpy(v, at_, sizeof(T));
    skip(sizeof(T));
    return true;
  }
  // Hands out a pointer into the block, not a copy; it is valid only as long as the block is.
  bool take(size_t n, const KtNat8 **bytes) {
    if (left_ < n) return false;
    *bytes = at_;
    skip(n);
    return true;
  }
  // Does not check n against left_, so the caller must have done so; a larger n would wrap left_
  // round to a huge value.
  void skip(size_t n) {
    at_ += n;
    left_ -= n;
  }

 private:
  const KtNat8 *at_ = nullptr;
  size_t left_ = 0;
};

struct Section {
  bool present = false;
  KtNat32 offset = 0;
  KtNat32 size = 0;
};

struct Block {
  const KtNat8 *bytes;
  KtNat32 length;
  // Does no check of its own: the section must already have passed the bounds test in
  // ks_vm_virtual_machine_init.
  Span section(const Section &s) const { return Span(bytes + s.offset, s.size); }
};

template <typename T> T *allocate_array(size_t n) {
  // KiAllocate takes a 32-bit size, so a product that would not fit is refused before the cast can
  // cut it. With 8-byte elements the largest n is 536870911. Zero also gives null, which is why
  // callers handle an empty count first.
  if (n == 0 || n > 0xFFFFFFFFu / sizeof(T)) return nullptr;
  return static_cast<T *>(KiAllocate(static_cast<KtNat32>(n * sizeof(T))));
}

template <typename T> T *allocate_zeroed(size_t n) {
  T *p = allocate_array<T>(n);
  if (p) std::memset(static_cast<void *>(p), 0, n * sizeof(T));
  return p;
}

char *copy_text(const KtNat8 *bytes, size_t n) {
  // n + 1 must still fit in 32 bits; at 0xFFFFFFFF it would wrap to 0.
  if (n >= 0xFFFFFFFFu) return nullptr;
  auto *t = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n + 1)));
  if (!t) return nullptr;
  if (n) std::memcpy(t, bytes, n);
  t[n] = '\0';
  return t;
}

char *copy_text(const char *text) {
  return copy_text(reinterpret_cast<const KtNat8 *>(text), std::strlen(text));
}

// These are exactly the types that read_value loads through read_array. A type added there must be
// added here too, or its elements would not be freed.
bool is_array_type(KtType t) {
  switch (t) {
    case 23: case 24: case 25: case 26: case 27: case 30: case 32: case 37: case 38: case 41: case 47: return true;
    default: return false;
  }
}

// Types whose value is one pointer, freed by ks_vm_variable_release_owned when the variable owns
// it.
bool is_released_pointer_type(KtType t) {
  return (t >= 11 && t <= 20) || t == 22 || t == 29 || t == 35 || t == 36 || t == 40 || t == 46 ||
         t == 50 || t == 51 || t == 52;
}

/* ---- the sections ---------------------------------------------------------------------------- */

bool read_blocks(Span s, KtByteCodeProgram *p) {
  KtNat32 n = 0;
  // Each block needs at least its 4-byte size, so the count is tested before anything is
  // allocated. With 40 bytes left, a count of 11 is refused.
  if (!s.read(&n) || n > s.left() / 4) return false;
  if (n == 0) return true;
  p->blocks = allocate_zeroed<VmBlock>(n);
  if (!p->blocks) return false;
  // Set as soon as the zeroed array exists, so that release_contents frees the blocks already
  // copied if a later one fails. The other readers do the same with their counts.
  p->block_count = n;
  for (KtNat32 k = 0; k < n; ++k) {
    KtNat32 size = 0;
    const KtNat8 *bytes = nullptr;
    if (!s.read(&size) || !s.take(size, &bytes)) return false;
    p->blocks[k].size = size;
    if (size) {
      p->blocks[k].bytes = allocate_array<KtNat8>(size);
      if (!p->blocks[k].bytes) return false;
      std::memcpy(p->blocks[k].bytes, bytes, size);
    }
  }
  return true;
}

bool read_imports(Span s, KtByteCodeProgram *p) {
  KtNat16 n = 0;
  // Each import takes at least the two bytes of its name length.
  if (!s.read(&n) || n > s.left() / 2) return false;
  if (n == 0) return true;
  p->imports = allocate_zeroed<KtVMStub>(n);
  if (!p->imports) return false;
  p->import_count = n;
  VmContext *c = ks_vm_context();
  for (KtNat32 k = 0; k < n; ++k) {
    KtNat16 length = 0;
    const KtNat8 *name = nullptr;
    if (!s.read(&length) || !s.take(length, &name)) return false;
    const char *text = reinterpret_cast<const char *>(name);
    // The array holds pointers to stubs it does not own; release_contents frees the array and
    // leaves the stubs.
    p->imports[k] = ks_vm_exports_find(c, text, length);
    if (!p->imports[k]) {
      // The name in the block has no terminator, so the diagnostic needs a terminated copy.
      const std::string missing(text, length);
      ki::diagnostic(KI_STATUS_ERROR, KI_DIAG_VM_IMPORT, vm::kModule, missing.c_str());
      return false;
    }
  }
  return true;
}

bool read_code(const Block &b, Span s, KtByteCodeProgram *p) {
  KtNat16 n = 0;
  if (s.left() == 0) return true;  // an empty code section declares no function
  // Every entry is an offset and a length, 8 bytes together.
  if (!s.read(&n) || n > s.left() / 8) return false;
  if (n == 0) return true;
  p->functions = allocate_zeroed<VmFunction>(n);
  if (!p->functions) return false;
  p->function_count = n;
  for (KtNat32 k = 0; k < n; ++k) {
    KtNat32 offset = 0, length = 0;
    if (!s.read(&offset) || !s.read(&length)) return false;
    if (length == 0) continue;  // declared, not defined
    // The offset counts from the start of the block, not of the section. The sum is made in 64
    // bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits and pass the test.
    if (static_cast<std::uint64_t>(offset) + length > b.length) return false;
    if (!vm_bytecode_create_instr(b.bytes + offset, length, &p->functions[k])) return false;
  }
  return true;
}

bool read_names(Span s, KtByteCodeProgram *p) {
  // Names have no count of their own and follow the order of the functions, so read_code must have
  // run first.
  if (p->function_count == 0) return true;
  p->function_names = allocate_zeroed<char *>(p->function_count);
  if (!p->function_names) return false;
  for (KtNat32 k = 0; k < p->function_count; ++k) {
    KtNat32 length = 0;
    const KtNat8 *name = nullptr;
    if (!s.read(&length) || !s.take(length, &name)) return false;
    p->function_names[k] = copy_text(name, length);
    if (!p->function_names[k]) return false;
  }
  return true;
}

// Copies one word per function; bytes left over in the section are ignored. The count comes from a
// 16-bit field, so 4u * n cannot overflow.
bool read_words(Span s, KtNat32 n, KtNat32 **words) {
  if (n == 0) return true;
  if (n > s.left() / 4) return false;
  *words = allocate_array<KtNat32>(n);
  if (!*words) return false;
  std::memcpy(*words, s.here(), 4u * n);
  return true;
}

// Reads `n` reals stored as doubles into floats or doubles.
template <typename T> bool read_reals(Span &s, KtNat32 n, T *out) {
  // Tests the whole run at once, so the reads in the loop cannot fail and their results need no
  // check. Three floats of type 7 take 24 bytes in the block and 12 in memory.
  if (n > s.left() / 8) return false;
  for (KtNat32 k = 0; k < n; ++k) {
    KtDouble d = 0;
    s.read(&d);
    out[k] = static_cast<T>(d);
  }
  return true;
}

// An array value: a count, then the elements of `stored` bytes each in the block
// (none: the block carries only the count).
template <typename T> bool read_array(Span &s, _data *v, size_t stored) {
  KtNat32 n = 0;
  if (!s.read(&n)) return false;
  v->value.array.count = n;
  v->value.array.elements = nullptr;
  if (n == 0) return true;
  // With stored bytes the section itself limits the count: for type 25 with 20 bytes left, 20 / 8
  // allows two elements. With none, only the fixed limit applies.
  if (stored ? n > s.left() / stored : n > kMaxBlankElements) return false;
  T *elements = allocate_zeroed<T>(n);
  if (!elements) return false;
  // Attached before it is filled, so that a failure in read_reals still leaves the array where the
  // program's release finds it.
  v->value.array.elements = elements;
  if constexpr (std::is_floating_point_v<T>) {
    return read_reals(s, n, elements);
  } else if (stored) {
    // Copies raw bytes, so `stored` must equal sizeof(T) for every type that is not floating
    // point.
    std::memcpy(static_cast<void *>(elements), s.here(), stored * n);
    s.skip(stored * n);
  }
  return true;
}

// Takes the Span by reference, because the next uniform starts where this value ends. Returns
// false only when bytes or memory run out; a type that carries nothing succeeds without moving the
// cursor.
bool read_value(Span &s, KtByteCodeVariable *u) {
  _data *v = &u->value;
  switch (v->type) {
    case 1: case 2: case 5: case 6: case 21: case 39: return s.read(&v->value.nat32);
    case 3: return read_reals(s, 1, &v->value.flt);
    case 4: return s.read(&v->value.dbl);
    case 7: case 8: case 9: return read_reals(s, 3, v->value.floats);
    case 31: case 49: return read_reals(s, 4, v->value.floats);
    case 44: return read_reals(s, 6, v->value.floats);
    case 48: return read_reals(s, 2, v->value.floats);
    case 42: case 43: return read_reals(s, 3, v->value.doubles);
    case 33: case 34: return s.read(&v->value.nat16);
    case 45: return s.read(&v->value.nat8);
    case 10: {
      KtNat32 length = 0;
      const KtNat8 *text = nullptr;
      if (!s.read(&length) || !s.take(length, &text)) return false;
      v->value.string = nullptr;
      // An empty string is kept as a null pointer, not as an empty text.
      if (length == 0) return true;
      v->value.string = copy_text(text, length);
      return v->value.string != nullptr;
    }
    case 23: case 24: case 27: case 41: return read_array<KtNat32>(s, v, 4);
    case 25: return read_array<KtFloat>(s, v, 8);
    case 26: return read_array<KtDouble>(s, v, 8);
    case 37: case 38: return read_array<KtNat16>(s, v, 2);
    case 47: return read_array<KtNat8>(s, v, 1);
    case 32: return read_array<void *>(s, v, 0);
    case 30: return read_array<_data>(s, v, 0);
    default:
      if (is_released_pointer_type(v->type)) {
        v->value.ptr = nullptr;  // loaded empty, and not the program's
        u->owned = 0;
      }
      return true;  // 0, 28 and the codes above 52 carry nothing
  }
}

bool read_uniforms(Span s, KtByteCodeProgram *p) {
  KtNat32 n = 0;
  // The smallest uniform is 8 bytes: a name length of zero and a type.
  if (!s.read(&n) || n > s.left() / 8) return false;
  if (n == 0) return true;
  p->uniforms = allocate_zeroed<KtByteCodeVariable>(n);
  if (!p->uniforms) return false;
  p->uniform_count = n;
  for (KtNat32 k = 0; k < n; ++k) {
    KtByteCodeVariable *u = &p->uniforms[k];
    KtNat32 length = 0;
    const KtNat8 *name = nullptr;
    if (!s.read(&length) || !s.take(length, &name)) return false;
    u->name = copy_text(name, length);
    if (!u->name) return false;
    // Set before the value is read, so that whatever read_value has attached when it fails is
    // freed with the program.
    u->owned = 1;
    if (!s.read(&u->value.type) || !read_value(s, u)) return false;
  }
  return true;
}

// Releases everything a program holds; the record itself stays.
void release_contents(KtByteCodeProgram *p) {
  KiDeallocate(p->globals.name);
  KiDeallocate(p->vertex.name);
  p->globals.name = p->vertex.name = nullptr;
  if (p->function_names)
    for (KtNat32 k = 0; k < p->function_count; ++k) KiDeallocate(p->function_names[k]);
  KiDeallocate(p->function_names);
  KiDeallocate(p->return_types);
  KiDeallocate(p->frame_sizes);
  if (p->blocks)
    for (KtNat32 k = 0; k < p->block_count; ++k) KiDeallocate(p->blocks[k].bytes);
  KiDeallocate(p->blocks);
  if (p->uniforms)
    for (KtNat32 k = 0; k < p->uniform_count; ++k) {
      KiDeallocate(p->uniforms[k].name);
      ks_vm_variable_release_owned(&p->uniforms[k]);
    }
  KiDeallocate(p->uniforms);
  KiDeallocate(p->imports);
  if (p->functions)
    for (KtNat32 k = 0; k < p->function_count; ++k) ks_vm_function_release(&p->functions[k]);
  KiDeallocate(p->functions);
  p->function_names = nullptr;
  p->return_types = p->frame_sizes = nullptr;
  p->blocks = nullptr;
  p->uniforms = nullptr;
  p->imports = nullptr;
  p->functions = nullptr;
  // The counts are cleared last, since the loops above depend on them.
  p->function_count = p->uniform_count = p->block_count = p->import_count = 0;
}

// The caller must supply at least four readable bytes, and as many as the first word then claims.
// On failure the program may be partly filled, and the caller has to release it.
bool ks_vm_virtual_machine_init(const KtNat8 *bytes, KtByteCodeProgram *p) {
  KtNat32 length = 0;
  std::memcpy(&length, bytes, 4);
  // Four bytes of length and the part count at byte 4 are the least that can be read.
  if (length < 5) return false;
  const Block b{bytes, length};
  // The parts: the first of kind 1 holds the program's directory.
  const KtNat32 parts = bytes[4];
  // Each part entry is 9 bytes: a kind, an offset and four bytes not read here. Two parts need 5 +
  // 18 = 23 bytes.
  if (5 + 9 * parts > length) return false;
  KtNat32 directory = 0;
  bool found = false;
  for (KtNat32 k = 0; k < parts && !found; ++k) {
    const KtNat8 *e = bytes + 5 + 9 * k;
    if (e[0] == kPartProgram) {
      std::memcpy(&directory, e + 1, 4);
      found = true;
    }
  }
  if (!found || directory >= length) return false;
  p->loaded = 1;
  // The directory: a later section of a kind replaces an earlier one.
  const KtNat32 count = bytes[directory];
  // The directory is a count byte followed by 9-byte entries of kind, offset and size. Four
  // sections at offset 14 need 14 + 1 + 36 = 51 bytes.
  if (count == 0 || static_cast<std::uint64_t>(directory) + 1 + 9 * count > length) return false;
  Section sections[kSectionKinds];
  for (KtNat32 k = 0; k < count; ++k) {
    const KtNat8 *e = bytes + directory + 1 + 9 * k;
    const KtNat32 kind = e[0];
    // Unknown kinds are skipped rather than refused, which also keeps the index inside the array.
    if (kind >= kSectionKinds) continue;
    Section s;
    s.present = true;
    std::memcpy(&s.offset, e + 1, 4);
    std::memcpy(&s.size, e + 5, 4);
    sections[kind] = s;
  }
  // These four must be listed in the directory, though each may have size zero.
  for (KtNat32 kind : {kSectionImports, kSectionCode, kSectionNames, kSectionReturnTypes})
    if (!sections[kind].present) return false;
  // Covers every kind kept above, including those no reader uses, so one bad range refuses the
  // whole block.
  for (const Section &s : sections)
    if (s.present && static_cast<std::uint64_t>(s.offset) + s.size > length) return false;

  const Section &data = sections[kSectionData];
  if (data.present && data.size && !read_blocks(b.section(data), p)) return false;
  const Section &imports = sections[kSectionImports];
  if (imports.size && !read_imports(b.section(imports), p)) return false;
  // Must come before names, return types and frame sizes, since all three take the number of their
  // entries from function_count.
  if (!read_code(b, b.section(sections[kSectionCode]), p)) return false;
  const Section &names = sections[kSectionNames];
  if (names.size && !read_names(b.section(names), p)) return false;
  const Section &types = sections[kSectionReturnTypes];
  if (types.size && !read_words(b.section(types), p->function_count, &p->return_types)) return false;
  const Section &uniforms = sections[kSectionUniforms];
  if (uniforms.present && uniforms.size && !read_uniforms(b.section(uniforms), p)) return false;
  const Section &frames = sections[kSectionFrameSizes];
  if (frames.present && frames.size && !read_words(b.section(frames), p->function_count, &p->frame_sizes))
    return false;
  // Runs last because it needs the finished program.
  return ks_vm_verify_program(p);
}

bool running_here(const KtByteCodeProgram *p) {
  VmContext *c = ks_vm_context();
  // Walks the calling thread's runs from the innermost outwards, so a program started further out
  // is found as well.
  for (VmRun *r = c ? c->runs : nullptr; r; r = r->outer)
    if (r->program == p) return true;
  return false;
}

// Copies n names into a new list; the caller owns the list and each text in it. An empty set
// succeeds with a null list, and a failure leaves count 0 and a null list.
KtStatus copy_names(KtNat32 n, char *const *(*name)(const KtByteCodeProgram *, KtNat32),
                    const KtByteCodeProgram *p, KtNat32 *count, char ***list) {
  *count = 0;
  *list = nullptr;
  if (n == 0) return 0;
  char **copies = allocate_zeroed<char *>(n);
  if (!copies) return vm::kNoMemory;
  for (KtNat32 k = 0; k < n; ++k) {
    const char *text = *name(p, k);
    // A missing name stays null in the list instead of being left out, so that positions still
    // match the ids.
    if (!text) continue;
    copies[k] = copy_text(text);
    if (!copies[k]) {
      for (KtNat32 j = 0; j < k; ++j) KiDeallocate(copies[j]);
      KiDeallocate(copies);
      return vm::kNoMemory;
    }
  }
  *count = n;
  *list = copies;
  return 0;
}

char *const no_name = nullptr;
char *const *function_name(const KtByteCodeProgram *p, KtNat32 k) {
  // A program loaded with an empty names section has no name array, so each function then answers
  // with a null name.
  return p->function_names ? &p->function_names[k] : &no_name;
}
char *const *uniform_name(const KtByteCodeProgram *p, KtNat32 k) { return &p->uniforms[k].name; }

}  // namespace

// Frees the value only if the variable owns it, and clears the flag so that a second call does
// nothing. The type still has to be the one the value was stored with, because it selects which
// pointer is freed.
void ks_vm_variable_release_owned(KtByteCodeVariable *v) {
  if (!v->owned) return;
  const KtType t = v->value.type;
  if (is_released_pointer_type(t))
    KiDeallocate(v->value.value.ptr);
  else if (is_array_type(t))
    KiDeallocate(v->value.value.array.elements);
  else if (t == KI_TYPE_STRING)
    KiDeallocate(v->value.value.string);  // the text loaded with the uniform
  v->owned = 0;
}

KI_API KtStatus KsByteCodeCompile(const void *, void **) { return 0; }

KI_API KtStatus KsByteCodeDestroy(void *block) {
  KiDeallocate(block);
  return 0;
}

KI_API KtStatus KsByteCodeProgramCreate(const void *block, KtByteCodeProgram **program) {
  if (!program) return vm::kBadArg;
  *program = nullptr;
  auto *p = static_cast<KtByteCodeProgram *>(KiAllocate(sizeof(KtByteCodeProgram)));
  if (!p) return vm::kRefused;
  // release_contents relies on these zeros when the load stops early.
  std::memset(static_cast<void *>(p), 0, sizeof *p);
  bool ok = block && ks_vm_virtual_machine_init(static_cast<const KtNat8 *>(block), p);
  if (ok) {
    // The two built-in variables get heap copies of their names, because KsByteCodeVariableSetName
    // and release_contents free whatever name is there.
    p->globals.name = copy_text(kGlobalsName);
    p->vertex.name = copy_text(kVertexName);
    ok = p->globals.name && p->vertex.name;
  }
  if (!ok) {
    release_contents(p);
    KiDeallocate(p);
    ki::diagnostic(KI_STATUS_ERROR, KI_DIAG_VM_LOAD, vm::kModule);
    return vm::kRefused;
  }
  *program = p;
  return 0;
}

KI_API KtStatus KsByteCodeProgramDestroy(KtByteCodeProgram *program) {
  if (!program) return vm::kBadArg;
  if (running_here(program)) return vm::kRefused;  // a stub may not pull a running program away
  VmContext *c = ks_vm_context();
  // The status of the purge is returned, but the program is released whatever it says.
  const KtStatus s = c && c->frames ? KiFreeListPurge(c->frames) : 0;
  release_contents(program);
  KiDeallocate(program);
  return s;
}

KI_API KtStatus KsByteCodeProgramGetFunctionID(const KtByteCodeProgram *program, const char *name, KtNat32 *id) {
  if (!program || !name || !id || !program->function_names) return vm::kNotFound;
  // If two functions share a name, the lower index wins.
  for (KtNat32 k = 0; k < program->function_count; ++k) {
    const char *f = program->function_names[k];
    if (f && std::strcmp(f, name) == 0) {
      *id = k;
      return 0;
    }
  }
  return vm::kNotFound;
}

KI_API KtStatus KsByteCodeProgramInvoke(KtByteCodeProgram *program, const char *name, _data *args, KtNat32 count,
                                        _data *result) {
  KtNat32 id = 0;
  if (KsByteCodeProgramGetFunctionID(program, name, &id)) return vm::kNotFound;
  return ks_vm_bytecode_execute(program, id, args, count, result);
}

KI_API KtStatus KsByteCodeProgramInvokeFunctionByID(KtByteCodeProgram *program, KtNat32 id, _data *args,
                                                    KtNat32 count, _data *result) {
  return ks_vm_bytecode_execute(program, id, args, count, result);
}

KI_API KtStatus KsByteCodeProgramEnumerateFunctions(const KtByteCodeProgram *program, KtNat32 *count,
                                                    char ***names) {
  if (!program || !count || !names) return vm::kBadArg;
  return copy_names(program->function_count, function_name, program, count, names);
}

KI_API KtStatus KsByteCodeProgramEnumerateUniforms(const KtByteCodeProgram *program, KtNat32 *count,
                                                   char ***names) {
  if (!program || !count || !names) return vm::kBadArg;
  return copy_names(program->uniform_count, uniform_name, program, count, names);
}

KI_API KtStatus KsByteCodeProgramGetUniformID(const KtByteCodeProgram *program, const char *name, KtNat32 *id) {
  if (!program || !name || !id) return vm::kNotFound;
  // The two built-in names are tested first, so a uniform with the same name can be reached only
  // by its index.
  if (std::strcmp(name, kGlobalsName) == 0) {
    *id = KI_BYTECODE_SHADER_GLOBALS_ID;
    return 0;
  }
  if (std::strcmp(name, kVertexName) == 0) {
    *id = KI_BYTECODE_VERTEX_ID;
    return 0;
  }
  for (KtNat32 k = 0; k < program->uniform_count; ++k) {
    // Compares with the current names, so a uniform renamed through KsByteCodeVariableSetName is
    // found under its new name only.
    if (std::strcmp(program->uniforms[k].name, name) == 0) {
      *id = k;
      return 0;
    }
  }
  return vm::kNotFound;
}

// *variable points into the program and must not be used once the program is destroyed.
KI_API KtStatus KsByteCodeProgramGetUniformByID(KtByteCodeProgram *program, KtNat32 id,
                                                KtByteCodeVariable **variable) {
  if (!program || !variable) return vm::kBadArg;
  if (id == KI_BYTECODE_SHADER_GLOBALS_ID) {
    *variable = &program->globals;
  } else if (id == KI_BYTECODE_VERTEX_ID) {
    *variable = &program->vertex;
  } else if (id < program->uniform_count) {
    *variable = &program->uniforms[id];
  } else {
    return vm::kBadArg;
  }
  return 0;
}

KI_API KtStatus KsByteCodeProgramGetUniform(KtByteCodeProgram *program, const char *name,
                                            KtByteCodeVariable **variable) {
  KtNat32 id = 0;
  if (const KtStatus s = KsByteCodeProgramGetUniformID(program, name, &id)) return s;
  return KsByteCodeProgramGetUniformByID(program, id, variable);
}

KI_API KtStatus KsByteCodeVariableGetName(const KtByteCodeVariable *variable, char **name, KtNat32 *length) {
  if (!variable || !name) return vm::kBadArg;
  // A variable without a name yields an empty text, which the caller owns like any other copy.
  const char *text = variable->name ? variable->name : "";
  *name = copy_text(text);
  if (!*name) return vm::kNoMemory;
  if (length) *length = static_cast<KtNat32>(std::strlen(text));
  return 0;
}

KI_API KtStatus KsByteCodeVariableSetName(KtByteCodeVariable *variable, const char *name) {
  if (!variable || !name) return vm::kBadArg;
  // Copied before the old name is freed, so a failure keeps the old name, and the caller may pass
  // the variable's own name.
  char *copy = copy_text(name);
  if (!copy) return vm::kNoMemory;
  KiDeallocate(variable->name);
  variable->name = copy;
  return 0;
}

KI_API KtStatus KsByteCodeVariableGetValue(const KtByteCodeVariable *variable, _data *value) {
  if (!variable || !value) return vm::kBadArg;
  value->type = variable->value.type;
  // Copies pointers, not what they point to: text and array elements still belong to their owner
  // and must not be freed through this copy.
  value->value = variable->value.value;
  return 0;
}

KI_API KtStatus KsByteCodeVariableSetValue(KtByteCodeVariable *variable, const _data *value) {
  if (!variable || !value) return vm::kBadArg;
  // Must come before the new type is stored, since the old type tells how to free the old value.
  ks_vm_variable_release_owned(variable);
  variable->value.type = value->type;
  variable->value.value = value->value;
  variable->owned = 0;  // what the value points to stays the caller's
  return 0;
}

KI_API KtBoolean KsByteCodeProgramFunctionDefined(const KtByteCodeProgram *program, const char *name) {
  KtNat32 id = 0;
  // Every failure of the lookup, null arguments included, is answered as 0.
  return KsByteCodeProgramGetFunctionID(program, name, &id) == 0 ? 1 : 0;
}

KI_API KtBoolean KsByteCodeProgramFunctionDefinedByID(const KtByteCodeProgram *program, KtNat32 id) {
  // A function declared with length zero keeps its zeroed record, so it has no instructions and
  // gives 0.
  return program && id < program->function_count && program->functions[id].count > 0 ? 1 : 0;
}

KI_API KtNat32 KsVirtualMachineGetBytecodeLength(const void *block) {
  if (!block) return 0;
  KtNat32 length = 0;
  // Reads the same first word that bounds the loader; a block that is not null must have at least
  // four readable bytes.
  std::memcpy(&length, block, 4);
  return length;
}
