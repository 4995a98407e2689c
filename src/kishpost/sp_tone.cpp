// The tone post-processes: "tone" runs a list of tone shaders over every pixel of the
// screen buffer; "tone contrast scale" and "tone diagnostic" measure the buffer for
// tone shaders to read through their parameter hooks; "none" does nothing.

#include <cmath>
#include <cstring>

#include "ki_shader_frame.hpp"
#include "kimemman.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "sp_internal.h"

namespace {

using namespace ki::shframe;

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtBitfield kObsolete = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE;
constexpr KtInt32 kInPlace = 0x13, kSeparate = 0x23;
constexpr KtNat32 kPostprocessKind = 15;
// Threshold in world luminance units. A pixel at or below it is left out of the contrast scale's
// mean, and the same amount is added inside the logarithm there.
constexpr double kBlackLuminance = 2.3e-5;

using ParamHook = KtStatus (*)(KtShader *shader, const char *name, _data *value);

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
KtShaderGlobals *globals_of(void *globals) { return static_cast<KtShaderGlobals *>(globals); }

// Writes the result even when the read fails, so a caller that must have a real pixel has to test
// the returned status before using the colour.
KtStatus read_colour(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtColour *out) {
  _data v = ki::data_none();
  const KtStatus s = KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v);
  *out = v.value.colour;
  return s;
}

// Sets the type tag along with the value, so assigning the result to an argument replaces the
// whole argument, not just its three channels.
_data colour_value(const KtColour &c) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = c;
  return d;
}

// The match is exact and case-sensitive, and a null name matches nothing, which lets the hooks
// pass on whatever name they are given.
bool named(const char *name, const char *accepted) { return name && std::strcmp(name, accepted) == 0; }

/* ---- "tone" -------------------------------------------------------------------------------------------- */

KtShaderReference tone_list(void *data) { return static_cast<KtShaderReference>(data_of(data)->args[0].value.ptr); }

// Takes the sub-image row by row: a row is read as floats, each pixel's colour goes through the
// globals' Co while the tone shaders run, and the row is written back. Preview and full renders
// both use this function.
KtStatus ki_shader_function_tone_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderReference first = tone_list(data);
  KtShaderGlobals *g = globals_of(globals);
  auto *sb = g ? static_cast<_KtScreenBuffer *>(g->Bi) : nullptr;
  // An empty list or a missing buffer leaves the picture as it is and counts as success.
  if (!first || !sb) {
    ks_sp_set_exec_status(0);
    return 0;
  }
  _data w = ki::data_none(), h = ki::data_none();
  KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
  KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  const KtFloat fx = 1.0f / static_cast<KtFloat>(w.value.nat32), fy = 1.0f / static_cast<KtFloat>(h.value.nat32);
  KtNat32 sub[4] = {0, 0, 0, 0};
  // The bounds are inclusive: first and last column, then first and last row. For example {8, 15,
  // 4, 7} is 8 columns by 4 rows.
  KiScreenBufferGetSubImage(sb, sub);
  // This test has to come before the subtractions below. They are unsigned, so reversed bounds
  // would wrap to a huge count instead of giving an empty range.
  if (sub[1] < sub[0] || sub[3] < sub[2]) {
    ks_sp_set_exec_status(0);
    return 0;
  }
  const KtNat32 columns = sub[1] - sub[0] + 1;
  // One row of three floats per column, reused for all rows. The size is computed in size_t so
  // that the product is not limited to 32 bits. A return added between here and KiDeallocate would
  // leak it.
  auto *row = static_cast<KtFloat *>(KiAllocate(3 * static_cast<size_t>(columns) * sizeof(KtFloat)));
  if (!row) {
    ks_sp_set_exec_status(0);
    return 0;
  }
  // Shaders get the position of the pixel's centre as a fraction of the whole buffer, not of the
  // sub-image. With a height of 200 and a first row of 50, yi starts at 50.5 / 200 = 0.2525.
  KtFloat yi = (static_cast<KtFloat>(sub[2]) + 0.5f) * fy;
  g->yp = static_cast<KtInt32>(sub[2]);
  // r counts from the top of the sub-image, which is what the scan calls are given, while g->yp
  // holds the row within the whole buffer.
  for (KtNat32 r = 0; r <= sub[3] - sub[2]; ++r) {
    KiScreenBufferGetScanRGBFloat(sb, r, row);
    g->yi = yi;
    KtFloat xi = fx * (static_cast<KtFloat>(sub[0]) + 0.5f);
    g->xp = static_cast<KtInt32>(sub[0]);
    for (KtNat32 k = 0; k < columns; ++k) {
      KtFloat *px = row + 3 * k;
      // xi is copied from a local at each pixel, so a shader that writes g->xi does not disturb
      // the next pixel. xp is counted in the globals themselves, so the shaders in the list must
      // leave it as they find it.
      g->xi = xi;
      g->Co = KtColour{px[0], px[1], px[2]};
      KtShaderReference node = first;
      // Works for a ring, which ends on coming back to the first node, and for a list that ends in
      // null. Co is not reloaded between shaders, so each one receives the colour its predecessor
      // left and the order of the list matters.
      do {
        KiShaderExecute(static_cast<KtShader *>(node->datum));
        node = node->next;
      } while (node && node != first);
      px[0] = g->Co.r, px[1] = g->Co.g, px[2] = g->Co.b;
      xi += fx;
      ++g->xp;
    }
    // The row goes back after all its pixels are done. A tone shader that reads the buffer through
    // Bi therefore sees earlier rows already toned and the current row still untouched.
    KiScreenBufferSetScanRGBFloat(sb, r, row);
    yi += fy;
    ++g->yp;
  }
  KiDeallocate(row);
  ks_sp_set_exec_status(0);
  return 0;
}

// Resets each shader of the list. The node is advanced before it is compared with the first one;
// comparing at the top of the loop would end a ring before its first shader was reset.
KtStatus ki_uniforms_function_tone_postprocess(void *data) {
  KtShaderReference first = tone_list(data);
  for (KtShaderReference node = first; node;) {
    KiShaderReset(static_cast<KtShader *>(node->datum));
    node = node->next;
    if (node == first) break;
  }
  ks_sp_set_exec_status(0);
  return 0;
}

// The list has to stay at index 0, where tone_list reads it.
const Param kToneParams[] = {
    {.name = "tone list", .type = KI_TYPE_POINTER, .flags = kOwn, .version = KI_VERSION_RAVD56, .uid = 49},
};
// These are the globals the shader function reads or sets; one it starts to use has to be added
// here.
constexpr const char *kToneGlobals[] = {"Co", "xi", "yi", "xp", "yp", "Bi"};
constexpr KtNat32 kToneCapabilities[] = {kPostprocessKind};

/* ---- "tone contrast scale" ------------------------------------------------------------------------------ */

enum { kTcsMaxDisplay = 0, kTcsScale = 1 };

// The parameter hooks of each measuring shader go by the same names, one pair a shader.
namespace contrast_scale {
// Only the result can be read through the hook. Any other name gives a warning status and leaves
// the value alone.
KtStatus ks_param_get(KtShader *shader, const char *name, _data *value) {
  return named(name, "scale factor") ? KiShaderGetArg(shader, name, value) : KI_STATUS_WARNING;
}
// The counterpart of the get hook: the display's maximum is the one input a caller may set, and
// the scale factor cannot be overwritten this way.
KtStatus ks_param_set(KtShader *shader, const char *name, _data *value) {
  return named(name, "max display luminance") ? KiShaderSetArg(shader, name, value) : KI_STATUS_WARNING;
}
}  // namespace contrast_scale

// Averages the logarithm of the world luminance over the sub-image, turns it back into a luminance
// and derives from it and the display maximum a factor, stored in the "scale factor" argument for
// the get hook to read. The picture itself is not changed.
KtStatus ki_shader_function_tone_contrast_scale_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  auto *sb = static_cast<_KtScreenBuffer *>(globals_of(globals)->Bi);
  KtNat32 sub[4] = {0, 0, 0, 0};
  if (const KtStatus s = KiScreenBufferGetSubImage(sb, sub)) {
    ks_sp_set_exec_status(s);
    return s;
  }
  // Stays 0 when the sub-image is empty or has no pixel above the black threshold. The average
  // luminance is then 10^0 = 1, which at a display maximum of 100 gives a scale of about 0.053.
  double mean = 0;
  if (sub[3] >= sub[2] && sub[1] >= sub[0]) {
    double sum = 0;
    KtNat32 count = 0;
    for (KtNat32 y = sub[2]; y <= sub[3]; ++y)
      for (KtNat32 x = sub[0]; x <= sub[1]; ++x) {
        KtColour c;
        // A failed read ends the measurement before the argument is written, so the scale factor
        // keeps its previous value.
        if (const KtStatus s = read_colour(sb, x, y, &c)) {
          ks_sp_set_exec_status(s);
          return s;
        }
        const double yw = sp::world_luminance(c);
        // Negative and NaN luminances fail this comparison too, which keeps the logarithm's
        // argument positive.
        if (yw > kBlackLuminance) {
          sum += std::log10(yw + kBlackLuminance);
          ++count;
        }
      }
    if (count) mean = sum / count;
  }
  // The mean of logarithms gives a geometric mean, so a few very bright pixels weigh little.
  // Luminances of 1 and 100 have logarithms of about 0 and 2, a mean of 1 and an average of 10,
  // where the plain average would be 50.5.
  const double ywa = std::pow(10.0, mean);
  const double ydmax = d->args[kTcsMaxDisplay].value.flt;
  // The ratio is 1 when the average equals 0.169 times the display maximum. At a maximum of 100
  // that is an average of about 16.9 and a scale of 1/100; a brighter picture gives a smaller
  // scale and a darker one a larger scale.
  const double ratio = (1.219 + std::pow(ydmax * 0.1690308509457033, 0.4)) / (1.219 + std::pow(ywa, 0.4));
  d->args[kTcsScale].value.flt = static_cast<KtFloat>((1.0 / ydmax) * std::pow(ratio, 2.5));
  ks_sp_set_exec_status(0);
  return 0;
}

KtStatus ki_uniforms_function_tone_contrast_scale_postprocess(void *) {
  ks_sp_set_exec_status(0);
  return 0;
}

// The hooks of the measuring shaders sit in their predefined pointer arguments.
void install_hooks(KtShaderData *d, KtNat32 get_index, KtNat32 set_index, ParamHook get, ParamHook set) {
  d->args[get_index] = ki::data_ptr(reinterpret_cast<void *>(get));
  d->args[set_index] = ki::data_ptr(reinterpret_cast<void *>(set));
}

KtStatus ki_load_function_tone_contrast_scale_postprocess(void *data) {
  // 2 and 3 are the positions of the get and set entries in kTcsParams.
  install_hooks(data_of(data), 2, 3, contrast_scale::ks_param_get, contrast_scale::ks_param_set);
  return 0;
}
KtStatus ki_unload_function_tone_contrast_scale_postprocess(void *) { return 0; }

// The order is fixed by the code above: the enum indexes the first two entries and the load
// function the two after them. New parameters belong at the end.
const Param kTcsParams[] = {
    {.source = Source::standard, .def = num(100.0), .version = KI_VERSION_RAVD60, .uid = KI_PARAM_MAX_DISPLAY_LUM_ID},
    {.name = "scale factor", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0.0), .version = KI_VERSION_RAVD56,
     .uid = 50},
    {.name = "tone parameter get", .type = KI_TYPE_POINTER, .flags = kPredefined, .version = KI_VERSION_RAVD56,
     .uid = 7},
    {.name = "tone parameter set", .type = KI_TYPE_POINTER, .flags = kPredefined, .version = KI_VERSION_RAVD56,
     .uid = 8},
    {.name = "max display luminance", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(100.0),
     .version = KI_VERSION_RAVD56, .uid = 51},
};
// Pairs the two entries for the display maximum, at positions 0 and 4; moving either one means
// changing the pair.
const History kTcsHistories[] = {{0, 4}};
constexpr const char *kBiGlobal[] = {"Bi"};
constexpr KtNat32 kTcsCapabilities[] = {kPostprocessKind, kPostprocessKind, 239};

/* ---- "tone diagnostic" -------------------------------------------------------------------------------------- */

enum { kTdMax = 0, kTdMin, kTdAverage, kTdAverageColour, kTdBrightest, kTdDarkest };

namespace diagnostic {
// Exactly the six values the shader function measures can be read.
KtStatus ks_param_get(KtShader *shader, const char *name, _data *value) {
  static constexpr const char *kReadable[] = {"max world luminance", "min world luminance", "average luminance",
                                              "average colour",      "brightest colour",    "darkest colour"};
  for (const char *accepted : kReadable)
    if (named(name, accepted)) return KiShaderGetArg(shader, name, value);
  return KI_STATUS_WARNING;
}
}  // namespace diagnostic

// Measures the sub-image. With no pixel at all every measurement keeps its value; the
// brightest and darkest colours keep theirs when no pixel qualifies for them.
KtStatus ki_shader_function_tone_diagnostic_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  auto *sb = static_cast<_KtScreenBuffer *>(globals_of(globals)->Bi);
  KtNat32 sub[4] = {0, 0, 0, 0};
  KiScreenBufferGetSubImage(sb, sub);
  if (sub[1] < sub[0] || sub[3] < sub[2]) {
    ks_sp_set_exec_status(0);
    return 0;
  }
  const KtNat32 n = (sub[1] - sub[0] + 1) * (sub[3] - sub[2] + 1);
  const double inv = 1.0 / n;
  // The starting values decide the odd cases. The maximum never falls below 0, the minimum stays
  // 1e20 when no luminance is 0 or more, and a wholly black picture has no brightest colour
  // because its sums never exceed 0.
  KtFloat max_l = 0, min_l = 1e20f, bright_sum = 0, dark_sum = 1e20f;
  double l_sum = 0;
  KtFloat colour_sum[3] = {0, 0, 0};
  KtColour brightest{}, darkest{};
  bool have_bright = false, have_dark = false;
  for (KtNat32 y = sub[2]; y <= sub[3]; ++y)
    for (KtNat32 x = sub[0]; x <= sub[1]; ++x) {
      KtColour c{0, 0, 0};
      read_colour(sb, x, y, &c);
      // The weights add up to 1, so a grey of 0.5 has a luminance of 0.5. They are fixed here,
      // whereas the contrast scale asks sp::world_luminance.
      const auto l = static_cast<KtFloat>(0.263 * c.r + 0.655 * c.g + 0.082 * c.b);
      max_l = std::max(max_l, l);
      // Negative luminances are kept out of the minimum but still count in the average.
      if (l >= 0 && l < min_l) min_l = l;
      l_sum += l;
      const KtFloat s = c.r + c.g + c.b;
      // Brightest and darkest go by the plain sum of the channels, not by luminance, so they need
      // not be the pixels behind the maximum and minimum. Blue 1.5 (sum 1.5, luminance 0.123)
      // beats green 1 (sum 1, luminance 0.655). On a tie the first pixel in scan order stays.
      if (s > bright_sum) bright_sum = s, brightest = c, have_bright = true;
      if (s >= 0 && s < dark_sum) dark_sum = s, darkest = c, have_dark = true;
      colour_sum[0] += c.r, colour_sum[1] += c.g, colour_sum[2] += c.b;
    }
  d->args[kTdMax].value.flt = max_l;
  d->args[kTdMin].value.flt = min_l;
  d->args[kTdAverage].value.flt = static_cast<KtFloat>(l_sum * inv);
  d->args[kTdAverageColour] = colour_value(KtColour{static_cast<KtFloat>(colour_sum[0] * inv),
                                                    static_cast<KtFloat>(colour_sum[1] * inv),
                                                    static_cast<KtFloat>(colour_sum[2] * inv)});
  if (have_bright) d->args[kTdBrightest] = colour_value(brightest);
  if (have_dark) d->args[kTdDarkest] = colour_value(darkest);
  ks_sp_set_exec_status(0);
  return 0;
}

KtStatus ki_uniforms_function_tone_diagnostic_postprocess(void *) {
  ks_sp_set_exec_status(0);
  return 0;
}
KtStatus ki_load_function_tone_diagnostic_postprocess(void *data) {
  // The set slot is null because nothing in this shader is settable from outside; whoever calls
  // through that slot has to test it first.
  install_hooks(data_of(data), 6, 7, diagnostic::ks_param_get, nullptr);
  return 0;
}
KtStatus ki_unload_function_tone_diagnostic_postprocess(void *) { return 0; }

// The default of -1 is a value the measured maximum and minimum cannot take, so it tells an
// unmeasured argument from a measured one.
constexpr Param measured(const char *name, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(-1.0), .version = KI_VERSION_RAVD56,
               .uid = uid};
}
constexpr Param colour(const char *name, Value def, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_COLOUR, .flags = kOwn, .def = def, .version = KI_VERSION_RAVD56,
               .uid = uid};
}
// The first six entries follow the order of the enum, and the hooks must stay at 6 and 7, where
// the load function puts them.
const Param kTdParams[] = {
    measured("max world luminance", 49),
    measured("min world luminance", 50),
    measured("average luminance", 51),
    colour("average colour", rgb(1, 1, 1), 52),
    colour("brightest colour", rgb(0, 0, 0), 53),
    colour("darkest colour", rgb(1, 1, 1), 54),
    {.name = "tone parameter get", .type = KI_TYPE_POINTER, .flags = kPredefined, .version = KI_VERSION_RAVD56,
     .uid = 7},
    {.name = "tone parameter set", .type = KI_TYPE_POINTER, .flags = kPredefined, .version = KI_VERSION_RAVD56,
     .uid = 8},
    {.name = "median luminance", .type = KI_TYPE_FLOAT, .flags = kObsolete, .def = num(-1.0),
     .version = KI_VERSION_RAVD76, .uid = 8},
    measured("median luminance", 55),
};
// Positions of the obsolete and the current "median luminance" entries.
const History kTdHistories[] = {{8, 9}};
constexpr KtNat32 kTdCapabilities[] = {kPostprocessKind, 240};

/* ---- "none" ---------------------------------------------------------------------------------------------- */

KtStatus ki_shader_function_none_postprocess(KtShaderProto *, void *, void *) { return 0; }
KtStatus ki_uniforms_function_none_postprocess(void *) { return 0; }

// The mode is also stored in the fourth flag word, so a registration has to pass the same constant
// here and as its .mode.
constexpr Flags flags_of(KtNat32 word0, KtNat32 word2, KtInt32 mode) {
  return {word0, 0, word2, static_cast<KtNat32>(mode), 0, 0, 0, 0, 0};
}

}  // namespace

KtStatus kss_tone_postprocess(void) {
  return register_shader({.name = "tone", .class_id = KI_SHADER_CLASS_POSTPROCESS, .version = KI_VERSION_RAVD56,
                          .params = kToneParams, .globals = kToneGlobals, .flags = flags_of(1, 3, kInPlace),
                          .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_tone_postprocess,
                                    .full = ki_shader_function_tone_postprocess,
                                    .uniforms = ki_uniforms_function_tone_postprocess},
                          .capabilities = kToneCapabilities});
}

// The load role is what fills the hook arguments; without it a tone shader would find no function
// in them.
KtStatus kss_tone_contrast_scale_postpro(void) {
  return register_shader({.name = "tone contrast scale", .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = KI_VERSION_RAVD56, .params = kTcsParams, .histories = kTcsHistories, .globals = kBiGlobal,
                          .flags = flags_of(0, 4, kInPlace), .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_tone_contrast_scale_postprocess,
                                    .full = ki_shader_function_tone_contrast_scale_postprocess,
                                    .uniforms = ki_uniforms_function_tone_contrast_scale_postprocess,
                                    .load = ki_load_function_tone_contrast_scale_postprocess,
                                    .unload = ki_unload_function_tone_contrast_scale_postprocess},
                          .capabilities = kTcsCapabilities});
}

KtStatus kss_tone_diagnostic_postprocess(void) {
  return register_shader({.name = "tone diagnostic", .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = KI_VERSION_RAVD56, .params = kTdParams, .histories = kTdHistories, .globals = kBiGlobal,
                          .flags = flags_of(0, 4, kInPlace), .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_tone_diagnostic_postprocess,
                                    .full = ki_shader_function_tone_diagnostic_postprocess,
                                    .uniforms = ki_uniforms_function_tone_diagnostic_postprocess,
                                    .load = ki_load_function_tone_diagnostic_postprocess,
                                    .unload = ki_unload_function_tone_diagnostic_postprocess},
                          .capabilities = kTdCapabilities});
}

KtStatus kss_none_postprocess(void) {
  return register_shader({.name = "none", .class_id = KI_SHADER_CLASS_POSTPROCESS, .version = KI_VERSION_RAVD56,
                          .flags = flags_of(0, 4, kSeparate), .mode = kSeparate,
                          .roles = {.preview = ki_shader_function_none_postprocess,
                                    .full = ki_shader_function_none_postprocess,
                                    .uniforms = ki_uniforms_function_none_postprocess},
                          .capabilities = kToneCapabilities});
}
