// The public forms of the instance, argument and method-call operations: each
// journals the call (while the kernel's journal is on) and calls its inner form.

#include "db_internal.h"
#include "db_journal.hpp"

using db::Journal;

namespace {

// The frame of the calls that take an instance alone and answer a status.
template <typename F> KtStatus shader_call(const char *name, KtShader *shader, F inner) {
  // The Journal is made inside the helper, so the caller passes its own public name as text; a
  // wrong string would journal one call under another's name.
  Journal j(name);
  if (j) j.shader(shader);
  return j.returns_status(inner(shader));
}

}  // namespace

/* ---- instances ------------------------------------------------------------------------------------ */

KI_API KtShader *KiShaderCreate(KtNat32 class_id, const char *name) {
  Journal j("KiShaderCreate");
  if (j) j.bitfield(class_id).string(name);
  return j.returns_pointer(__ShaderCreate(class_id, name));
}

KI_API KtStatus KiShaderReplace(KtShader *shader, const char *name) {
  Journal j("KiShaderReplace");
  if (j) j.shader(shader).string(name);
  return j.returns_status(__ShaderReplace(shader, name));
}

// The inner form is passed as a function and called after the shader is recorded, so these
// one-line forms keep the same order as the ones written out in full.
KI_API KtStatus KiShaderDestroy(KtShader *shader) { return shader_call("KiShaderDestroy", shader, __ShaderDestroy); }
KI_API KtStatus KiShaderReset(KtShader *shader) { return shader_call("KiShaderReset", shader, __ShaderReset); }

KI_API KtShader *KiShaderCopy(KtShader *shader) {
  Journal j("KiShaderCopy");
  if (j) j.shader(shader);
  return j.returns_pointer(__ShaderCopy(shader));
}

KI_API KtStatus KiShaderCompare(KtShader *a, KtShader *b, KtNat32 *out, const char ***names) {
  Journal j("KiShaderCompare");
  if (j) j.shader(a).shader(b).placeholder();
  return j.returns_status(__ShaderCompare(a, b, out, names));
}

KI_API KtStatus KiShaderEnquire(KtShader *shader, KtNat32 *class_id, const char **name, KtNat32 *count,
                                const char ***names) {
  Journal j("KiShaderEnquire");
  // The class is read through the pointer before the inner call, so the record shows what the
  // caller had there, and a null pointer is recorded as 0. The name takes one placeholder and the
  // count with its names the other.
  if (j) j.shader(shader).bitfield(class_id ? *class_id : 0).placeholder().placeholder();
  return j.returns_status(__ShaderEnquire(shader, class_id, name, count, names));
}

KI_API KtStatus KiShaderGetFlags(KtShader *shader, KtNat32 index, KtNat32 *word) {
  Journal j("KiShaderGetFlags");
  if (j) j.shader(shader).enumeration(index).placeholder();
  return j.returns_status(__ShaderGetFlags(shader, index, word));
}

KI_API KtStatus KiShaderDebug(KtShader *shader, KtBitfield selection) {
  Journal j("KiShaderDebug");
  if (j) j.shader(shader).bitfield(selection);
  return j.returns_status(__ShaderDebug(shader, selection));
}

/* ---- arguments ----------------------------------------------------------------------------------------- */

namespace {

// The journalled forms of the calls by name, kept apart so that the unjournalled call
// is a test and a jump (no frame for the record).
[[gnu::noinline]] KtStatus journalled_set_arg(KtShader *shader, const char *name, const _data *value) {
  Journal j("KiShaderSetArg");
  // Null arguments are refused only in __ShaderSetArg, after this line, so the Journal's writers
  // receive them exactly as the caller gave them.
  if (j) j.shader(shader).string(name).data(value);
  return j.returns_status(__ShaderSetArg(shader, name, value));
}

[[gnu::noinline]] KtStatus journalled_get_arg(KtShader *shader, const char *name, _data *value) {
  Journal j("KiShaderGetArg");
  if (j) j.shader(shader).string(name).output_data();
  return j.returns_status(__ShaderGetArg(shader, name, value));
}

}  // namespace

KI_API KtStatus KiShaderSetArg(KtShader *shader, const char *name, const _data *value) {
  // off() is asked before any Journal exists, which keeps the common path to one test and a direct
  // call. Both branches reach the same inner form, so journalling does not change the result.
  if (Journal::off()) return __ShaderSetArg(shader, name, value);
  return journalled_set_arg(shader, name, value);
}

KI_API KtStatus KiShaderGetArg(KtShader *shader, const char *name, _data *value) {
  // The value is a plain copy of the instance's slot. A text in it still belongs to the instance
  // and is freed when that argument is next stored, so the caller must not free it and should copy
  // it to keep it.
  if (Journal::off()) return __ShaderGetArg(shader, name, value);
  return journalled_get_arg(shader, name, value);
}

KI_API KtStatus KiShaderSetArgFlags(KtShader *shader, const char *name, KtNat32 flags) {
  // The inner form replaces the whole word and does not merge bits: storing 4 over 3 leaves 4, not
  // 7. To add a flag, read the word with KiShaderGetArgFlags first.
  if (Journal::off()) return __ShaderSetArgFlags(shader, name, flags);
  Journal j("KiShaderSetArgFlags");
  if (j) j.shader(shader).string(name).bitfield(flags);
  return j.returns_status(__ShaderSetArgFlags(shader, name, flags));
}

KI_API KtStatus KiShaderGetArgFlags(KtShader *shader, const char *name, KtNat32 *flags) {
  // If the name is not found, a diagnostic is raised and *flags keeps whatever the caller had in
  // it.
  if (Journal::off()) return __ShaderGetArgFlags(shader, name, flags);
  Journal j("KiShaderGetArgFlags");
  if (j) j.shader(shader).string(name).placeholder();
  return j.returns_status(__ShaderGetArgFlags(shader, name, flags));
}

KI_API KtStatus KiShaderSetPredefinedArg(KtShader *shader, const char *name, const _data *value, KtBoolean *set) {
  // A status of 0 does not prove that a value was stored: an argument without the predefined flag
  // is left alone, with status 0 and *set at 0. *set becomes 1 before the checked setter runs, so
  // it can be 1 beside a failing status. A null set is accepted.
  if (Journal::off()) return __ShaderSetPredefinedArg(shader, name, value, set);
  Journal j("KiShaderSetPredefinedArg");
  if (j) j.shader(shader).string(name).data(value).placeholder();
  return j.returns_status(__ShaderSetPredefinedArg(shader, name, value, set));
}

KI_API KtStatus KiShaderGetPredefinedArg(KtShader *shader, const char *name, _data *value, KtBoolean *found) {
  // An unknown name is not an error here: the status is 0, *found is 0 and the value is set to
  // none. Callers must therefore look at found, which may be null if they do not care.
  if (Journal::off()) return __ShaderGetPredefinedArg(shader, name, value, found);
  Journal j("KiShaderGetPredefinedArg");
  if (j) j.shader(shader).string(name).output_data().placeholder();
  return j.returns_status(__ShaderGetPredefinedArg(shader, name, value, found));
}

KI_API KtStatus KiShaderSetColour(KtShader *shader, const KtColour *colour) {
  // The inner form sets the argument named "colour" through __ShaderSetArg, not through the public
  // call, so one entry is journalled and not two. A null colour is passed on as a null value and
  // refused there.
  Journal j("KiShaderSetColour");
  if (j) j.shader(shader).colour(colour);
  return j.returns_status(__ShaderSetColour(shader, colour));
}

KI_API KtStatus KiShaderSetArgById(KtShader *shader, KtNat32 id, const _data *value) {
  // The inner form brings the instance's versions up to date before looking up the id, then uses
  // the same checked setter as a set by name: settable, type, range, hint, hooks and linked
  // argument.
  if (Journal::off()) return __ShaderSetArgById(shader, id, value);
  Journal j("KiShaderSetArgById");
  if (j) j.shader(shader).nat32(id).data(value);
  return j.returns_status(__ShaderSetArgById(shader, id, value));
}

KI_API KtStatus KiShaderGetArgById(KtShader *shader, KtNat32 id, _data *value) {
  // An id that names no argument raises a diagnostic and leaves *value untouched, unlike a failed
  // get by name, which overwrites it with a null pointer value.
  if (Journal::off()) return __ShaderGetArgById(shader, id, value);
  Journal j("KiShaderGetArgById");
  if (j) j.shader(shader).nat32(id);
  return j.returns_status(__ShaderGetArgById(shader, id, value));
}

/* ---- method calls ----------------------------------------------------------------------------------------- */

KI_API KtStatus KiShaderPrerender(KtShader *shader) {
  return shader_call("KiShaderPrerender", shader, __ShaderPrerender);
}
KI_API KtStatus KiShaderPrescatter(KtShader *shader) {
  return shader_call("KiShaderPrescatter", shader, __ShaderPrescatter);
}
KI_API KtStatus KiShaderPostscatter(KtShader *shader) {
  return shader_call("KiShaderPostscatter", shader, __ShaderPostscatter);
}

KI_API KtStatus KiShaderScatter(KtShader *shader, void *globals, void *third, KtNat32 number, const KtVector *in,
                                KtVector *out, KtNat32 *flags, KtColour *colour) {
  Journal j("KiShaderScatter");
  if (j) j.shader(shader).pointer(globals).pointer(third).nat32(number).vector(in);
  // The status is kept in a variable because returns_status() would record it alone; here the
  // outputs must follow it, and they exist only once the inner form has returned.
  const KtStatus s = __ShaderScatter(shader, globals, third, number, in, out, flags, colour);
  // The outputs are recorded whatever the status, so after a failure they show what the caller's
  // variables then hold. flags is dereferenced here, so a null one is recorded as 0.
  if (j) j.result_status(s).out_vector(out).out_bitfield(flags ? *flags : 0).out_colour(colour);
  return s;
}

KI_API KtStatus KiShaderScatterIntegral(KtShader *shader, void *globals, KtNat32 number, const KtVector *in,
                                        KtFloat *result) {
  Journal j("KiShaderScatterIntegral");
  if (j) j.shader(shader).pointer(globals).nat32(number).vector(in);
  const KtStatus s = __ShaderScatterIntegral(shader, globals, number, in, result);
  // As in KiShaderScatter, the output is recorded after the status; a null result is written as
  // 0.0, which looks the same in the journal as a true zero.
  if (j) j.result_status(s).out_float(result ? *result : 0.0f);
  return s;
}
