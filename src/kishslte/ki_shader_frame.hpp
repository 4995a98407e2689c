/*
 * ki_shader_frame.hpp - the descriptor frame of the built-in shader libraries: a
 * shader is described by one constant table (ki::shframe::Shader) and registered by
 * ki::shframe::register_shader, which runs the shader database's definition protocol
 * in its fixed order:
 *
 *   1. the names history: one element {0x1120, class, name, version};
 *   2. the parameters, in table order, into "<name>_params": own definitions
 *      (KiParameterCreate, then the range and the hint constraint, the names of
 *      enumeration or bitfield values and the argument's set hook), standard ones of the dictionary (shared
 *      unchanged, or a derived copy, see Source::standard); then, for each argument
 *      that changed form, a parameter history of its current and its older
 *      definitions, into "<name>_histories";
 *   3. the uniforms into "<name>_uniforms" (version 0, uid = position);
 *   4. when 1 to 3 succeeded: KiShaderPrototypeCreate, then on the prototype under
 *      construction KiShaderUseGlobal for each global, "KSD:default flags", "KSD:default
 *      mode" when the shader has one, "KSD:light data" for a light, "raytrace"
 *      for ray-traced shaders, the fifteen entries (2, 3, 14, 15, 4, 11, 13, 19, 23,
 *      20, 21, 5, 18, 22, 6; a null role is a null entry; a light has no shading
 *      entries 2 and 3 and sets the other thirteen), the adaptors (entry 16) of
 *      their versions in table order, the four real-time entries (3 and 17 of code
 *      kinds 2 and 3) when the shader has program texts (entry 17 a record of its
 *      own per language: the language's helper text, a list of copies of the names
 *      of the GPU function libraries the programs call, still hex-encoded), and
 *      the capability codes in order;
 *   5. KiShaderPrototypeCommit with the status of 1 to 3, or that of the create.
 *
 * A refused declaration in step 4 (an unknown global or entry) does not stop the
 * shader; an allocation that fails anywhere does: the commit then discards the
 * prototype with its diagnostic (1251) and nothing of the descriptor is left behind.
 * A failure in steps 1 to 3 leaves no prototype to name ("???"), unless the shader
 * asks for a named report: a prototype of its name alone is then started for the
 * commit to report and discard.
 *
 * Libraries build their descriptors as `KtStatus kss_<shader>()` returning
 * register_shader(table) and add them to the table of KiInitialiseShaders
 * (kiitface/if_shaders.cpp) at their place in the start-up order. Program texts are
 * stored hex-encoded (two digits per byte); ki::shframe::hex makes such a text from
 * a string literal at compile time.
 *
 * Internal to the rendering system's libraries (C++, not part of the call interface).
 */
#ifndef KI_SHADER_FRAME_HPP
#define KI_SHADER_FRAME_HPP

#include <array>
#include <cstddef>
#include <span>

#include "kishaddb.h"
#include "kishslte.h"

namespace ki::shframe {

/* A default value in a form every table can write; its type is the parameter's. */
struct Value {
  enum class Kind : unsigned char { none, number, triple, text };
  Kind kind = Kind::none;
  double number = 0;              // Int32, Nat32, Float, Boolean, Enum, Bitfield
  float triple[3] = {0, 0, 0};    // Colour, Vector, Point
  const char *text = nullptr;     // String
};
constexpr Value none() { return {}; }
constexpr Value num(double v) { return {Value::Kind::number, v, {0, 0, 0}, nullptr}; }
constexpr Value rgb(float a, float b, float c) { return {Value::Kind::triple, 0, {a, b, c}, nullptr}; }
constexpr Value text(const char *t) { return {Value::Kind::text, 0, {0, 0, 0}, t}; }

/* One interval, applied to every component (one for scalars, three for colours,
 * vectors and points). A limit that is not in force keeps its stored value. */
struct Limits {
  bool present = false;
  double lower = 0, upper = 0;
  bool has_lower = false, has_upper = false;
};
constexpr double kNoLower = -1e20, kNoUpper = 1e20;
constexpr Limits no_limits() { return {}; }
constexpr Limits between(double lo, double hi) { return {true, lo, hi, true, true}; }
constexpr Limits at_least(double lo, double stored_upper = kNoUpper) { return {true, lo, stored_upper, true, false}; }
constexpr Limits any_value() { return {true, kNoLower, kNoUpper, false, false}; }

/* Where a parameter's definition comes from. */
enum class Source : unsigned char {
  own,      // KiParameterCreate with the row's values
  standard, // the dictionary's definition of `uid`: shared when its version is not later
            // than `version` and the row asks for no other name, default or uid (own_uid);
            // otherwise a copy with LOCAL flags, version `version` and "KSD:used std param uid"
  uniform   // a uniform: version 0, uid = its position among the uniforms
};

struct Param {
  Source source = Source::own;
  const char *name = nullptr;  // standard: null keeps the standard name
  KtType type = KI_TYPE_NULL;  // standard: ignored
  KtBitfield flags = 0;        // standard: ignored
  Value def = {};
  KtNat32 version = 0;
  KtNat32 uid = 0;             // standard: the standard uid
  Limits range = {};           // value ranges (Int32, Nat32, Float, Double and their vectors and points);
                               // standard: replaces the standard's range when present
  Limits hint = {};            // standard: replaces the standard's hint when present (a copy)
  std::span<const KtNat32> choices = {};  // enumeration values, or one bitfield mask (standard: a copy's
                                          // own range of values)
  std::span<const char *const> value_names = {};  // of the choices, for the default locale
  std::span<const char *const> texts = {};        // the values a string may take (its range)
  KtNat32 extended = 0;        // extended kind of real-time inputs
  KtNat32 own_uid = 0;         // standard: a uid of the shader's own (forces a copy)
  bool choices_hint = false;   // the choices are the hint's values, not the range's
  KtShaderDataMethod on_set = nullptr;  // "KSD:param set arg": run after a new value is stored
  std::span<const KtNat32> hint_choices = {};  // own: the hint's enumeration values, beside the
                                               // range's choices
};

/* The role functions; a null one makes a null entry. */
struct Roles {
  KtShaderExecuteFunc preview = nullptr, full = nullptr;
  KtShaderDataMethod inverse = nullptr, autosetup = nullptr, uniforms = nullptr, prerender = nullptr,
                     postrender = nullptr, prescatter = nullptr;
  KtShaderScatterIntegralMethod scatter_integral = nullptr;
  KtShaderScatterMethod scatter = nullptr;
  KtShaderDataMethod postscatter = nullptr, load = nullptr, bounds = nullptr, on_set_arg = nullptr,
                     unload = nullptr;
};

/* An argument that changed form: the positions, in the parameters, of its current
 * definition, of the one it replaced and, for an argument that changed twice, of the
 * one before that (the current ones come first). */
constexpr KtNat32 kNoDefinition = ~0u;
struct History {
  KtNat32 current, older;
  KtNat32 oldest = kNoDefinition;
};

/* The adaptor that brings arguments stored by an earlier version to `version`. */
struct Adaptor {
  KtShaderDataMethod function;
  KtNat32 version;
};

using Flags = std::array<KtNat32, KI_SHADER_FLAG_WORDS>;
/* Words 2 and 3 as every shader of the library carries them. */
constexpr Flags flags_with(KtNat32 word0, KtNat32 word1) { return {word0, word1, 4, 35, 0, 0, 0, 0, 0}; }

struct Shader {
  const char *name;
  KtNat32 class_id;
  KtNat32 version;                          // of the naming element
  std::span<const Param> params = {};       // empty: no parameters collection
  std::span<const History> histories = {};  // empty: no histories collection
  std::span<const Param> uniforms = {};     // empty: no uniforms collection
  std::span<const char *const> globals = {};
  bool raytrace = false;
  Flags flags = flags_with(0, 0);
  KtInt32 mode = 0;                         // "KSD:default mode"; 0: not set
  const KtNat32 *light_data = nullptr;      // a light's "KSD:light data" (type, kind, third word)
  Roles roles = {};
  const char *cg = nullptr;                 // hex-encoded program texts; both null: none
  const char *glsl = nullptr;
  const char *cg_helpers = nullptr;         // hex-encoded helper functions of each program, or null
  const char *glsl_helpers = nullptr;
  std::span<const char *const> gpu_libraries = {};  // GPU function libraries both programs call
  std::span<const char *const> cg_libraries = {};   // those of the Cg program where they differ; empty: the same
  std::span<const KtNat32> capabilities = {};
  std::span<const Adaptor> adaptors = {};
  bool named_report = false;                // a failure before the prototype is started is still
                                            // reported (1251) under the shader's name, not "???"
};

/* Defines and commits one prototype; the commit's status (0 when registered). */
KtStatus register_shader(const Shader &shader);

/* ---- pieces of the frame, for descriptors that are not shaders (the dictionary) ---- */

/* A names history of one element {0x1120, id, copy of name, version}. */
KtStatus make_names(KtNat32 id, const char *name, KtNat32 version, KtHistory **names);
/* The definitions of the rows in order, gathered in a collection named `collection`
 * (kept by pointer: a literal) when every row succeeded; else null and the OR of the
 * rows' statuses, with nothing left behind. */
KtStatus make_parameters(std::span<const Param> rows, const char *collection, KtCollection **out);
/* Releases what make_names and make_parameters made and no prototype took: name
 * records and their texts, definitions with KI_PARAM_TYPE_LOCAL or UNIFORM (the
 * standard ones belong to the dictionary unless `all`). */
void release_names(KtHistory *names);
void release_parameters(KtCollection *params, bool all);
/* The parameter histories of the arguments that changed form, gathered in a
 * collection named `collection` (a literal); null and the status on a failure. */
KtStatus make_histories(KtCollection *params, std::span<const History> pairs, const char *collection,
                        KtCollection **out);
void release_histories(KtCollection *histories);

/* ---- hex-encoded program texts --------------------------------------------------------- */
template <std::size_t N> struct Hex {
  std::array<char, 2 * (N - 1) + 1> digits{};
  constexpr const char *c_str() const { return digits.data(); }
};
template <std::size_t N> constexpr Hex<N> hex_with(const char (&text)[N], const char (&digits)[17]) {
  Hex<N> h;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    h.digits[2 * i] = digits[byte >> 4];
    h.digits[2 * i + 1] = digits[byte & 0xF];
  }
  h.digits[2 * (N - 1)] = '\0';
  return h;
}
// Upper-case digits; the database decodes either case.
template <std::size_t N> constexpr Hex<N> hex(const char (&text)[N]) { return hex_with(text, "0123456789ABCDEF"); }
// Lower-case digits, as the lite library's displacements store their texts.
template <std::size_t N> constexpr Hex<N> hex_lower(const char (&text)[N]) {
  return hex_with(text, "0123456789abcdef");
}

}  // namespace ki::shframe

#endif  // KI_SHADER_FRAME_HPP
