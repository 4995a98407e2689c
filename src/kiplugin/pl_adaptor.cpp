// The run-time interpreter through which the shader database calls bytecode methods:
// a shader's program is made when its data is initialised, its parameters and
// uniforms are bound to the program's variables by name, and each method runs the
// program's function for it and copies the variables back into the shader's data.
//
// Nothing is kept here between calls: the program, the binding table and the function
// table live in the run-time values of each shader's data record.

#include <string>

#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "pl_internal.h"

namespace {

using Variable = KtByteCodeVariable;

// Run-time values of a shader data record: the program, the prototype (the database's
// own), the binding table and the function table.
enum : KtNat32 { kProgramValue = 0, kBindingValue = 2, kFunctionValue = 3 };

constexpr KtNat32 kUnbound = 0xFFFFFFFFu;  // a parameter or uniform without variable
// Stands in the function table for an id. run_function and the table lookups in dispatch test for
// it first, so a method without code ends with status 0 and nothing is invoked.
constexpr KtNat32 kNoFunction = 0x8000u;    // a method without function
constexpr KtNat32 kShadingArguments = 4, kScatterArguments = 8, kScatterIntegralArguments = 5;

// The program's functions for the methods, in function-table order.
constexpr const char *kFunctionNames[] = {
    "$shader_full",   "$shader_preview", "$load",     "$uniforms",      "$prerender",
    "$postrender",    "$unload",         "$inverse",  "$autosetup",     "$libound",
    "$liprescatter",  "$liscatter",      "$lipostscatter", "$adaptor_dispatch", "$liscatter_integral"};
// Length of the name list and of each allocated table. The enum below and the plain ids in
// dispatch follow the same order, so a name can't be inserted without renumbering both.
constexpr KtNat32 kFunctionCount = std::size(kFunctionNames);
// Positions in kFunctionNames. shade uses the first two directly as function ids; the others index
// the table that make_functions fills.
enum : KtNat32 { kFnFull = 0, kFnPreview = 1, kFnBounds = 9, kFnPrescatter = 10, kFnScatter = 11,
                 kFnPostscatter = 12, kFnAdaptor = 13, kFnScatterIntegral = 14 };

// {P, U, then P parameter ids, then U uniform ids}.
struct Binding {
  // With 3 parameters and 2 uniforms, parameter 2 is ids[2] and uniform 1 is ids[3 + 1] = ids[4].
  KtNat32 parameters;
  KtNat32 uniforms;
  KtNat32 ids[];  // P + U of them
};

// A view of one data record, read afresh for each call. It owns nothing by itself: terminate frees
// what it points to and clears the values it was read from.
struct Record {
  KtByteCodeProgram *program;
  Binding *binding;
  const KtNat32 *functions;
};

// invoke_by_id is the one operation ks_pl_bind_bytecode leaves out of its completeness test, and
// an incomplete table is emptied there. A non-null invoke_by_id therefore means that all ten
// operations can be called.
const PlByteCode *bound_vm() {
  const PlContext *c = ks_pl_context();
  return c && c->vm.invoke_by_id ? &c->vm : nullptr;
}

/* ---- the shader data record ---------------------------------------------------------------- */

void *value_ptr(KtShaderData *data, KtNat32 index, KtStatus *s) {
  _data v = ki::data_none();
  *s = KsShaderDataGetArg(data, KI_SHADER_DATA_RUNTIME, index, &v);
  // A null result can be a failed query or a value stored as null; only *s tells them apart.
  return *s ? nullptr : v.value.ptr;
}

// Stops at the first failing query and leaves the later fields untouched, so callers start from an
// empty Record.
KtStatus read_record(KtShaderData *data, Record *r) {
  KtStatus s = 0;
  r->program = static_cast<KtByteCodeProgram *>(value_ptr(data, kProgramValue, &s));
  if (s) return s;
  r->binding = static_cast<Binding *>(value_ptr(data, kBindingValue, &s));
  if (s) return s;
  r->functions = static_cast<const KtNat32 *>(value_ptr(data, kFunctionValue, &s));
  return s;
}

// The data record a method works on: where the database's call puts it.
KtShaderData *data_of(KtNat32 kind, const _data *args) {
  // Shading puts the globals in args[1] and the vertex in args[3], with the data record between
  // them. The adaptor method keeps the record in args[0] and its program argument behind it.
  switch (kind) {
    case KI_RUNTIME_FULL:
    case KI_RUNTIME_PREVIEW: return static_cast<KtShaderData *>(args[2].value.ptr);
    case KI_RUNTIME_SCATTER:
    case KI_RUNTIME_SCATTER_INTEGRAL: return static_cast<KtShaderData *>(args[1].value.ptr);
    default: return static_cast<KtShaderData *>(args[0].value.ptr);
  }
}

/* ---- binding ---------------------------------------------------------------------------------- */

// The variable name of a parameter: its name with every character that is not an
// ASCII letter or digit made an underscore.
std::string variable_stem(const char *name) {
  std::string stem = name ? name : "";
  for (char &ch : stem) {
    // Compared by range because isalnum depends on the C locale. "edge-width 2" becomes
    // "edge_width_2", and a letter of two UTF-8 bytes becomes two underscores.
    const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!alnum) ch = '_';
  }
  return stem;
}

// The program's variable for a parameter: stem and uid, then "std" and uid, then the stem.
KtNat32 find_variable(const PlByteCode &vm, KtByteCodeProgram *program, const KtParamDef *def) {
  _data name = ki::data_none(), uid = ki::data_none();
  // A parameter whose name or uid can't be read is treated like one without variable, not as an
  // error.
  if (KiParameterEnquire(def, KI_PARAM_QUERY_NAME, &name) || KiParameterEnquire(def, KI_PARAM_QUERY_UID, &uid))
    return kUnbound;
  const std::string stem = variable_stem(name.value.string);
  const std::string number = std::to_string(uid.value.nat32);
  // The order decides which variable wins when several exist. Name "edge width" with uid 12 tries
  // "edge_width12", then "std12", then "edge_width".
  for (const std::string &candidate : {stem + number, "std" + number, stem}) {
    KtNat32 id = 0;
    if (vm.get_uniform_id(program, candidate.c_str(), &id) == 0) return id;
  }
  return kUnbound;
}

KtStatus count_of(KtShaderProto *prototype, const char *name, KtCollection **collection, KtNat32 *count) {
  _data v = ki::data_none();
  *collection = nullptr;
  *count = 0;
  const KtStatus s = KiShaderPrototypeGetArg(prototype, name, nullptr, &v);
  if (s) return s;
  *collection = static_cast<KtCollection *>(v.value.ptr);
  // A null collection is a success with count 0, so a prototype may lack either list.
  return *collection ? KiCollectionGetCount(*collection, 0, count) : 0;
}

// Null covers both a failed lookup and an empty element. bind_parameters turns it into an error,
// bind_uniforms skips the entry.
KtParamDef *element(const KtCollection *collection, KtNat32 position) {
  void *e = nullptr;
  return KiCollectionGetElement(collection, 0, position, &e) ? nullptr : static_cast<KtParamDef *>(e);
}

// Slot i belongs to the parameter at position i, the same number under which the shader data
// stores its value. copy_back and set_parameter rely on this and keep no other mapping.
KtStatus bind_parameters(const PlByteCode &vm, KtByteCodeProgram *program, const KtCollection *params,
                         Binding *b) {
  for (KtNat32 i = 0; i < b->parameters; ++i) {
    const KtParamDef *def = element(params, i);
    if (!def) return pl::kBad;
    _data flags = ki::data_none();
    if (const KtStatus s = KiParameterEnquire(def, KI_PARAM_QUERY_FLAGS, &flags)) return s;
    // The slot keeps the kUnbound that make_binding wrote, so copy_back and set_parameter pass
    // over it as well.
    if (flags.value.bits & KI_PARAM_TYPE_OBSOLETE) continue;  // obsolete: never bound
    const KtNat32 id = find_variable(vm, program, def);
    if (id == kUnbound) continue;
    _data initial = ki::data_none();
    Variable *variable = nullptr;
    KtStatus s = KiParameterEnquire(def, KI_PARAM_QUERY_DEFAULT, &initial);
    if (!s) s = vm.get_uniform_by_id(program, id, &variable);
    // The variable starts with the parameter's default, which makes the defaults readable when
    // "$initialise" runs.
    if (!s) s = vm.variable_set(variable, &initial);
    if (s) return s;
    // Recorded last, so a slot holds an id only when its variable could be reached and set.
    b->ids[i] = id;
  }
  return 0;
}

// Uniforms get an id but no starting value, and the obsolete flag is not asked for. A failed
// lookup simply leaves the slot unbound.
void bind_uniforms(const PlByteCode &vm, KtByteCodeProgram *program, const KtCollection *uniforms, Binding *b) {
  for (KtNat32 j = 0; j < b->uniforms; ++j)
    if (const KtParamDef *def = element(uniforms, j)) b->ids[b->parameters + j] = find_variable(vm, program, def);
}

KtStatus make_binding(const PlByteCode &vm, KtShaderProto *prototype, KtByteCodeProgram *program, Binding **out) {
  *out = nullptr;
  KtCollection *params = nullptr, *uniforms = nullptr;
  KtNat32 p = 0, u = 0;
  KtStatus s = count_of(prototype, "KSD:parameters", &params, &p);
  s |= count_of(prototype, "KSD:uniforms", &uniforms, &u);
  // Without parameters and uniforms no table is made and *out stays null with status 0. The copy
  // functions read a null binding as nothing to do.
  if (s || p + u == 0) return s;
  // Counters and ids share one block: 3 parameters and 2 uniforms take 2 + 5 = 7 words, and a
  // single deallocation releases them.
  auto *b = static_cast<Binding *>(KiAllocate(sizeof(KtNat32) * (2 + p + u)));
  if (!b) return pl::kNoMemory;
  b->parameters = p;
  b->uniforms = u;
  // Must come before the binding loops, which skip slots and would otherwise leave them
  // uninitialised.
  for (KtNat32 k = 0; k < p + u; ++k) b->ids[k] = kUnbound;
  *out = b;
  // The table has already been handed out at this point, so after a failure here initialise still
  // has the pointer and releases it.
  s = bind_parameters(vm, program, params, b);
  if (!s) bind_uniforms(vm, program, uniforms, b);
  return s;
}

KtStatus make_functions(const PlByteCode &vm, const KtByteCodeProgram *program, KtNat32 **out) {
  auto *table = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32) * kFunctionCount));
  *out = table;
  if (!table) return pl::kNoMemory;
  for (KtNat32 k = 0; k < kFunctionCount; ++k) {
    KtNat32 id = 0;
    const bool found = vm.get_function_id(program, kFunctionNames[k], &id) == 0;
    // A name the program knows but has no code for counts as absent, just like an unknown name.
    // The id is used only when the lookup succeeded.
    table[k] = found && vm.function_defined_by_id(program, id) ? id : kNoFunction;
  }
  return 0;
}

/* ---- copying back --------------------------------------------------------------------------- */

KtStatus copy_back(const PlByteCode &vm, const Record &r, KtShaderData *data, KtNat32 first, KtNat32 count,
                   KtNat32 kind) {
  for (KtNat32 k = 0; k < count; ++k) {
    // Slot first + k feeds value k of the given kind: with 3 parameters, uniform 0 is read through
    // ids[3] and stored as uniform 0.
    const KtNat32 id = r.binding->ids[first + k];
    if (id == kUnbound) continue;
    Variable *variable = nullptr;
    _data v = ki::data_none();
    KtStatus s = vm.get_uniform_by_id(r.program, id, &variable);
    if (!s) s = vm.variable_get(variable, &v);
    if (!s) s = KsShaderDataSetArg(data, kind, k, &v);
    // Values copied so far stay in the data; the later ones keep what they had.
    if (s) return s;
  }
  return 0;
}

KtStatus copy_parameters(const PlByteCode &vm, const Record &r, KtShaderData *data) {
  return r.binding ? copy_back(vm, r, data, 0, r.binding->parameters, KI_SHADER_DATA_ARG) : 0;
}
KtStatus copy_uniforms_and_parameters(const PlByteCode &vm, const Record &r, KtShaderData *data) {
  if (!r.binding) return 0;
  // Uniforms follow the parameters in the table, hence the offset. They are copied first, and a
  // failure among them leaves the parameters uncopied.
  const KtStatus s = copy_back(vm, r, data, r.binding->parameters, r.binding->uniforms, KI_SHADER_DATA_UNIFORM);
  return s ? s : copy_parameters(vm, r, data);
}

/* ---- the methods ------------------------------------------------------------------------------ */

KtStatus initialise(const PlByteCode &vm, void *code, const _data *args, _data *out) {
  // Cleared before anything can fail, so each error return leaves null pointers in the outputs.
  for (int k = 0; k < 3; ++k) out[k] = ki::data_ptr(nullptr);
  auto *prototype = static_cast<KtShaderProto *>(args[0].value.ptr);
  KtByteCodeProgram *program = nullptr;
  if (const KtStatus s = vm.create(code, &program)) return s;
  // Every step is taken, whatever an earlier one answered: the status says whether
  // the program is kept.
  Binding *binding = nullptr;
  KtNat32 *functions = nullptr;
  KtStatus s = make_binding(vm, prototype, program, &binding);
  s |= make_functions(vm, program, &functions);
  // Runs after make_binding because "$initialise" may read the parameter variables, which have
  // their defaults by then.
  s |= vm.invoke(program, "$initialise", nullptr, 0, nullptr);
  if (s) {
    // Until the outputs are set, all three objects belong to this function, so a failure of one
    // step releases the results of the others too.
    KiDeallocate(binding);
    KiDeallocate(functions);
    vm.destroy(program);
    return s;
  }
  // Output positions are not record positions: read_record finds these three at run-time values 0,
  // 2 and 3, the prototype lying between the first two.
  out[0] = ki::data_ptr(program);
  out[1] = ki::data_ptr(binding);
  out[2] = ki::data_ptr(functions);
  return 0;
}

KtStatus terminate(const PlByteCode &vm, const Record &r, KtShaderData *data) {
  const _data none = ki::data_ptr(nullptr);
  // Each table is freed and its value in the record cleared directly afterwards, so a later
  // read_record gets null instead of a pointer to released memory.
  KiDeallocate(r.binding);
  const KtStatus binding = KsShaderDataSetArg(data, KI_SHADER_DATA_RUNTIME, kBindingValue, &none);
  KiDeallocate(const_cast<KtNat32 *>(r.functions));
  const KtStatus functions = KsShaderDataSetArg(data, KI_SHADER_DATA_RUNTIME, kFunctionValue, &none);
  KtStatus s = binding | functions;
  // The program goes only after both tables have left the record. A record without program is
  // finished here, which is why the entry point lets this method through without one.
  if (s || !r.program) return s;
  s |= vm.invoke(r.program, "$terminate", nullptr, 0, nullptr);
  // Destroyed and cleared from the record even when "$terminate" reports a failure; the statuses
  // are joined.
  s |= vm.destroy(r.program);
  return s | KsShaderDataSetArg(data, KI_SHADER_DATA_RUNTIME, kProgramValue, &none);
}

// Preview shading runs the program's second function when it has code, else the first:
// compiled programs list "$shader_full" and "$shader_preview" first.
KtStatus shade(const PlByteCode &vm, const Record &r, KtShaderData *data, KtNat32 kind, _data *args) {
  KtNat32 function = kFnFull;
  // Asks the program itself by fixed id, so shading needs no function table.
  if (kind == KI_RUNTIME_PREVIEW && vm.function_defined_by_id(r.program, kFnPreview)) function = kFnPreview;
  Variable *variable = nullptr;
  KtStatus s = 0;
  // A null vertex leaves the vertex variable as it was. A failed lookup stays in s and also skips
  // setting the globals below.
  if (args[3].value.ptr && (s = vm.get_uniform_by_id(r.program, KI_BYTECODE_VERTEX_ID, &variable)) == 0)
    s = vm.variable_set(variable, &args[3]);
  if (!s && (s = vm.get_uniform_by_id(r.program, KI_BYTECODE_SHADER_GLOBALS_ID, &variable)) == 0)
    s = vm.variable_set(variable, &args[1]);
  s |= vm.invoke_by_id(r.program, function, args, kShadingArguments, nullptr);
  return s | copy_parameters(vm, r, data);
}

// Element k of an array of integers as a flag word; false for a value of another type,
// whose bytes are no words (a plug-in's program may declare "$flags" as it likes).
bool flag_element(const _data &v, KtNat32 k, KtNat32 *word) {
  const void *e = v.value.array.elements;
  switch (v.type) {
    // The four 32-bit kinds have the same layout and are taken over bit for bit.
    case KI_TYPE_INT32_ARRAY:
    case KI_TYPE_NAT32_ARRAY:
    case KI_TYPE_ENUM_ARRAY:
    case KI_TYPE_BITFIELD_ARRAY: *word = static_cast<const KtNat32 *>(e)[k]; return true;
    // Sign-extended: -1 becomes 0xFFFFFFFF, whereas 0xFFFF from the unsigned case below becomes
    // 0x0000FFFF.
    case KI_TYPE_INT16_ARRAY: *word = static_cast<KtNat32>(static_cast<const KtInt16 *>(e)[k]); return true;
    case KI_TYPE_NAT16_ARRAY: *word = static_cast<const KtNat16 *>(e)[k]; return true;
    case KI_TYPE_NAT8_ARRAY: *word = static_cast<const KtNat8 *>(e)[k]; return true;
    default: return false;
  }
}

// Before load the program's "$flags" hands its values to the shader's flag words and
// then works on them in place. More than nine elements fill the nine words only.
KtStatus share_flags(const PlByteCode &vm, const Record &r, KtShaderData *data) {
  KtNat32 id = 0;
  // A program that declares no "$flags" is no error; load continues with the flag words as they
  // are.
  if (vm.get_uniform_id(r.program, "$flags", &id)) return 0;
  _data words = ki::data_none();
  if (const KtStatus s = KsShaderDataGetArg(data, KI_SHADER_DATA_FLAGS_ADDR, 0, &words)) return s;
  Variable *variable = nullptr;
  _data current = ki::data_none();
  KtStatus s = vm.get_uniform_by_id(r.program, id, &variable);
  if (!s) s = vm.variable_get(variable, &current);
  if (s) return s;
  const KtDataArray &from = current.value.array;
  auto *to = static_cast<KtNat32 *>(words.value.array.elements);
  // Copied before variable_set replaces the variable's value. Four elements fill words 0 to 3 and
  // leave the rest alone, and an unsupported element type stops at the first one without writing.
  if (from.elements)
    for (KtNat32 k = 0; k < from.count && k < KI_SHADER_FLAG_WORDS; ++k)
      if (!flag_element(current, k, &to[k])) break;
  return vm.variable_set(variable, &words);
}

// A method run through a numbered program function, with `count` arguments from `args`.
KtStatus run_function(const PlByteCode &vm, const Record &r, KtNat32 function, _data *args, KtNat32 count,
                      _data *result) {
  if (function == kNoFunction) return 0;
  return vm.invoke_by_id(r.program, function, args, count, result);
}

// A method found through the function table.
KtNat32 table_function(const Record &r, KtNat32 entry) { return r.functions ? r.functions[entry] : kNoFunction; }

KtStatus flag_word(KtShaderData *data, const _data *args) {
  const KtNat32 index = args[2].value.nat32;
  auto *word = static_cast<KtNat32 *>(args[3].value.ptr);
  // The index is checked for both directions, before either touches the data record.
  if (index >= KI_SHADER_FLAG_WORDS || !word) return pl::kBad;
  // True in args[1] stores the caller's word in the shader, false fetches the shader's word into
  // it.
  if (args[1].value.boolean) {
    _data v = ki::data_nat32(*word);
    v.type = KI_TYPE_ENUM;
    return KsShaderDataSetArg(data, KI_SHADER_DATA_FLAG, index, &v);
  }
  _data v = ki::data_none();
  const KtStatus s = KsShaderDataGetArg(data, KI_SHADER_DATA_FLAG, index, &v);
  if (!s) *word = v.value.nat32;
  return s;
}

KtStatus set_parameter(const PlByteCode *vm, KtShaderData *data, const _data *args) {
  const KtNat32 index = args[1].value.nat32;
  const auto *value = static_cast<const _data *>(args[2].value.ptr);
  if (!value) return pl::kBad;
  // The data record comes first and decides the result. Without machine, program or bound variable
  // the call has still done its work and returns 0.
  if (const KtStatus s = KsShaderDataSetArg(data, KI_SHADER_DATA_ARG, index, value)) return s;
  Record r{};
  // The order of the tests matters: read_record fills r before its fields are looked at, and the
  // index is checked before it reaches ids.
  if (!vm || read_record(data, &r) || !r.binding || !r.program || index >= r.binding->parameters) return 0;
  const KtNat32 id = r.binding->ids[index];
  if (id == kUnbound) return 0;
  Variable *variable = nullptr;
  const KtStatus s = vm->get_uniform_by_id(r.program, id, &variable);
  // Keeps the variable in step with the data; otherwise the next copy_parameters would write the
  // variable's older value over the new one.
  return s ? s : vm->variable_set(variable, value);
}

KtStatus dispatch(const PlByteCode &vm, const Record &r, KtShaderData *data, KtNat32 kind, _data *args,
                  _data *out) {
  switch (kind) {
    case KI_RUNTIME_FULL:
    case KI_RUNTIME_PREVIEW: return shade(vm, r, data, kind, args);
    case KI_RUNTIME_LOAD: {
      // Shared before "$load" runs, so that the function already works on the shader's own flag
      // words.
      KtStatus s = share_flags(vm, r, data);
      if (!s) s = run_function(vm, r, 2, args, 1, nullptr);
      return s | copy_uniforms_and_parameters(vm, r, data);
    }
    case KI_RUNTIME_UNLOAD:
    case KI_RUNTIME_UNIFORMS: {
      // Plain numbers here and below are the program's function ids, equal to the positions in
      // kFunctionNames: 6 is "$unload", 3 is "$uniforms". The bounds, scatter and adaptor methods
      // go through the function table instead.
      const KtStatus s = run_function(vm, r, kind == KI_RUNTIME_UNLOAD ? 6 : 3, args, 1, nullptr);
      return s | copy_uniforms_and_parameters(vm, r, data);
    }
    case KI_RUNTIME_TERMINATE: return terminate(vm, r, data);
    // Prerender, postrender and inverse copy nothing back: what they change in the variables
    // reaches the data only with a later method that copies.
    case KI_RUNTIME_PRERENDER: return run_function(vm, r, 4, args, 1, nullptr);
    case KI_RUNTIME_POSTRENDER: return run_function(vm, r, 5, args, 1, nullptr);
    case KI_RUNTIME_INVERSE: return run_function(vm, r, 7, args, 1, nullptr);
    case KI_RUNTIME_AUTOSETUP: return run_function(vm, r, 8, args, 1, nullptr) | copy_parameters(vm, r, data);
    case KI_RUNTIME_BOUNDS: {
      const KtNat32 f = table_function(r, kFnBounds);
      if (f == kNoFunction) return 0;
      return run_function(vm, r, f, args, 1, nullptr) | copy_parameters(vm, r, data);
    }
    // The scatter methods give their result through out and leave the shader data's parameters
    // alone.
    case KI_RUNTIME_PRESCATTER: return run_function(vm, r, table_function(r, kFnPrescatter), args, 1, out);
    case KI_RUNTIME_SCATTER:
      return run_function(vm, r, table_function(r, kFnScatter), args, kScatterArguments, out);
    case KI_RUNTIME_POSTSCATTER: return run_function(vm, r, table_function(r, kFnPostscatter), args, 1, out);
    case KI_RUNTIME_SCATTER_INTEGRAL:
      return run_function(vm, r, table_function(r, kFnScatterIntegral), args, kScatterIntegralArguments, out);
    case KI_RUNTIME_ADAPTOR: {
      // Stricter than the other methods, which accept a missing table: here both tables and a
      // place for the result are required.
      if (!r.binding || !r.functions || !out) return pl::kBad;
      const KtNat32 f = r.functions[kFnAdaptor];
      if (f == kNoFunction) return 0;
      // args[0] is the data record and is not passed on; the program receives args[1] as its
      // single argument.
      KtStatus s = vm.invoke_by_id(r.program, f, args + 1, 1, out);
      // The function's own status arrives in out and is read only after a successful invocation,
      // which is what fills it.
      if (!s) s |= out->value.status;
      return s | copy_parameters(vm, r, data);
    }
    default: return pl::kBad;
  }
}

// The upper bound relies on the scatter integral having the highest method number handled here.
bool known_kind(KtNat32 kind) { return kind <= KI_RUNTIME_SCATTER_INTEGRAL && kind != KI_RUNTIME_ON_SET_ARG; }

}  // namespace

// Binds the bytecode machine's operations; while it is not running they stay null and
// every method that needs a program is refused.
void ks_pl_bind_bytecode(PlContext *c) {
  PlByteCode &vm = c->vm;
  // decltype takes the function type from the member being filled, so a changed signature in
  // PlByteCode needs no change here.
  vm.create = ki::callback<decltype(vm.create)>(KI_CB_BYTECODE_PROGRAM_CREATE);
  vm.destroy = ki::callback<decltype(vm.destroy)>(KI_CB_BYTECODE_PROGRAM_DESTROY);
  vm.invoke = ki::callback<decltype(vm.invoke)>(KI_CB_BYTECODE_PROGRAM_INVOKE);
  vm.get_function_id = ki::callback<decltype(vm.get_function_id)>(KI_CB_BYTECODE_PROGRAM_GET_FUNCTION_ID);
  vm.get_uniform_id = ki::callback<decltype(vm.get_uniform_id)>(KI_CB_BYTECODE_PROGRAM_GET_UNIFORM_ID);
  vm.get_uniform_by_id = ki::callback<decltype(vm.get_uniform_by_id)>(KI_CB_BYTECODE_PROGRAM_GET_UNIFORM_BY_ID);
  vm.variable_get = ki::callback<decltype(vm.variable_get)>(KI_CB_BYTECODE_VARIABLE_GET_VALUE);
  vm.variable_set = ki::callback<decltype(vm.variable_set)>(KI_CB_BYTECODE_VARIABLE_SET_VALUE);
  vm.function_defined_by_id =
      ki::callback<decltype(vm.function_defined_by_id)>(KI_CB_BYTECODE_PROGRAM_FUNCTION_DEFINED_BY_ID);
  vm.invoke_by_id = ki::callback<decltype(vm.invoke_by_id)>(KI_CB_BYTECODE_PROGRAM_INVOKE_BY_ID);
  const bool whole = vm.create && vm.destroy && vm.invoke && vm.get_function_id && vm.get_uniform_id &&
                     vm.get_uniform_by_id && vm.variable_get && vm.variable_set && vm.function_defined_by_id;
  if (!whole) vm = PlByteCode{};
}

KI_API KtStatus KiRunTimeInterpCallFunction(void *code, KtNat32 kind, _data *args, _data *out) {
  if (!code || !known_kind(kind)) return pl::kBad;
  const PlByteCode *vm = bound_vm();
  // These three work on the data record and need no program, so they are answered before the
  // machine is required.
  if (kind == KI_RUNTIME_GET_ARG || kind == KI_RUNTIME_SET_ARG || kind == KI_RUNTIME_FLAG) {
    KtShaderData *data = args ? static_cast<KtShaderData *>(args[0].value.ptr) : nullptr;
    if (!data) return pl::kBad;
    if (kind == KI_RUNTIME_FLAG) return flag_word(data, args);
    if (kind == KI_RUNTIME_SET_ARG) return set_parameter(vm, data, args);
    auto *into = static_cast<_data *>(args[2].value.ptr);
    return into ? KsShaderDataGetArg(data, KI_SHADER_DATA_ARG, args[1].value.nat32, into) : pl::kBad;
  }
  if (!vm || !args) return pl::kBad;
  // Taken before data_of, because args[0] is the prototype here and no data record exists yet.
  if (kind == KI_RUNTIME_INITIALISE) return out ? initialise(*vm, code, args, out) : pl::kBad;
  KtShaderData *data = data_of(kind, args);
  if (!data) return pl::kBad;
  Record r{};
  if (const KtStatus s = read_record(data, &r)) return s;
  // Terminate is let through to clear a record whose program is already gone or was never made.
  if (!r.program && kind != KI_RUNTIME_TERMINATE) return pl::kBad;
  return dispatch(*vm, r, data, kind, args, out);
}
