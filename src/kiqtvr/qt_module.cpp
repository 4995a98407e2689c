// Module 80, "kiqtvr": the settings of object and panoramic movies, the frame
// hook that renders one frame or strip, and the module's entry.

#include <cstdio>
#include <string>

#include "ki_image_file.hpp"
#include "ki_kernel.h"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kiqtvr.h"
#include "kimemman.h"
#include "qt_internal.h"

namespace qt {
namespace {

// Holds the module's single settings record and answers the kernel's requests about it. One
// control handler serves both reading and writing, and small helpers check, round or clamp a value
// before it is stored. Processes and call-backs lead to the movie functions, which find the same
// record through state(). The record exists from initialise to terminate, so the handlers test it
// before use. The table at the end ties these functions to the module number for the entry point.
constexpr const char *kName = "kiqtvr";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678278u;
constexpr KtStatus kRefused = KI_COND_BAD_ARG;  // 18
// Lengths are kept as multiples of this unit, so a panorama divides into any permitted strip count
// without a remainder: 2496 is 2 units, and 2496 / 96 is 26.
constexpr KtNat32 kLengthUnit = 1248;           // every strip count divides it
constexpr KtNat32 kLongestLength = 27456;
constexpr KtNat32 kLongestStep = 10;
constexpr KtNat32 kFewestStrips = 12;
// Must stay in descending order, because strips_for() takes the first entry that is not above the
// request.
constexpr KtNat32 kStripCounts[] = {1248, 624, 416, 312, 208, 156, 104, 96, 78, 48, 32, 24, 16};
constexpr KtNat32 kSmallestWindow = 4;

// The helpers below use this without a test; control() checks it before calling them.
_KtQtvrState *g = nullptr;

// Brings an angle into 0 to 360 by whole turns: -90 becomes 270. Exactly 360 is left alone, so
// that a range of 0 to 360 stays a full turn and does not collapse to nothing.
float normalised_pan(float v) {
  while (v < 0) v += 360;
  while (v > 360) v -= 360;
  return v;
}

bool is_tilt(float v) { return v >= -90 && v <= 90; }

// Rounds down to a permitted count: 100 gives 96 and 40 gives 32. Requests below 16, zero
// included, give 12.
KtNat32 strips_for(KtNat32 wanted) {
  for (KtNat32 s : kStripCounts)
    if (s <= wanted) return s;
  return kFewestStrips;
}

// The separate flag tells an unset text from an empty one: null clears the flag, while an empty
// string keeps it set. Setting copies the text; reading hands out the record's own buffer, which
// stays valid only until the text is next changed.
KtStatus text_control(bool set, std::string &text, bool &has, _data *value) {
  if (!set) return ki::answer(value, ki::data_string(has ? text.c_str() : nullptr));
  has = value->value.string != nullptr;
  text = has ? value->value.string : "";
  return 0;
}

// Keeps start <= initial <= end after each single change, so the order of calls matters. From the
// defaults 0, 180 and 360, a start of 200 is refused until the initial pan has been raised to at
// least 200.
KtStatus set_pan(KtNat32 key, float v) {
  v = normalised_pan(v);
  switch (key) {
    case KI_CONTROL_QTVR_PAN_START:
      if (v > g->pan_initial || v > g->pan_end) return kRefused;
      g->pan_start = v;
      return 0;
    case KI_CONTROL_QTVR_PAN_END:
      if (v < g->pan_initial || v < g->pan_start) return kRefused;
      g->pan_end = v;
      return 0;
    default:
      if (v < g->pan_start || v > g->pan_end) return kRefused;
      g->pan_initial = v;
      return 0;
  }
}

// Tilts are not wrapped as pans are: a value outside -90 to 90 is refused, and so is a start above
// the end.
KtStatus set_tilt(KtNat32 key, float v) {
  if (!is_tilt(v)) return kRefused;
  switch (key) {
    case KI_CONTROL_QTVR_TILT_START:
      if (v > g->tilt_end) return kRefused;
      g->tilt_start = v;
      return 0;
    case KI_CONTROL_QTVR_TILT_END:
      if (v < g->tilt_start) return kRefused;
      g->tilt_end = v;
      return 0;
    default:
      if (v < g->tilt_start || v > g->tilt_end) return kRefused;
      g->tilt_initial = v;
      return 0;
  }
}

KtStatus set_length(KtNat32 v) {
  if (v > kLongestLength) return 0;  // ignored
  // Short lengths are raised to 2496 and the rest rounded down to whole units: 5000 / 1248 is 4,
  // so 4992 is stored.
  v = std::max(v, kShortestLength);
  g->panorama_length = v / kLengthUnit * kLengthUnit;
  return 0;
}

KtStatus count_control(bool set, KtNat32 &field, _data *value) {
  if (!set) return ki::answer(value, ki::data_nat32(field));
  // Zero is refused because the object grid divides its pan range by the step count.
  if (value->value.nat32 == 0) return kRefused;
  field = value->value.nat32;
  return 0;
}

KtStatus window_control(bool set, KtNat32 &field, _data *value) {
  if (!set) return ki::answer(value, ki::data_nat32(field));
  // Too small a window is raised to 4 and the call still succeeds, unlike the zero step count
  // above.
  field = std::max(value->value.nat32, kSmallestWindow);
  return 0;
}

KtStatus bool_control(bool set, KtBoolean &field, _data *value) {
  if (!set) return ki::answer(value, ki::data_bool(field));
  field = value->value.boolean;
  return 0;
}

// The flag chooses between writing from value and answering into it. Errors differ by key: some
// bad values are refused with a status, others are ignored and return 0, so a caller who must know
// reads the setting back.
KtStatus control(bool set, KtNat32 key, _data *value) {
  if (!value || !g) return kRefused;
  switch (key) {
    case KI_CONTROL_QTVR_PAN_START:
    case KI_CONTROL_QTVR_PAN_END:
    case KI_CONTROL_QTVR_PAN_INITIAL: {
      if (set) return set_pan(key, value->value.flt);
      const float v = key == KI_CONTROL_QTVR_PAN_START ? g->pan_start
                      : key == KI_CONTROL_QTVR_PAN_END ? g->pan_end
                                                        : g->pan_initial;
      return ki::answer(value, ki::data_float(v));
    }
    case KI_CONTROL_QTVR_TILT_START:
    case KI_CONTROL_QTVR_TILT_END:
    case KI_CONTROL_QTVR_TILT_INITIAL: {
      if (set) return set_tilt(key, value->value.flt);
      const float v = key == KI_CONTROL_QTVR_TILT_START ? g->tilt_start
                      : key == KI_CONTROL_QTVR_TILT_END ? g->tilt_end
                                                         : g->tilt_initial;
      return ki::answer(value, ki::data_float(v));
    }
    case KI_CONTROL_QTVR_PAN_STEPS: return count_control(set, g->pan_steps, value);
    case KI_CONTROL_QTVR_TILT_STEPS: return count_control(set, g->tilt_steps, value);
    case KI_CONTROL_QTVR_INFO: return text_control(set, g->info, g->has_info, value);
    case KI_CONTROL_QTVR_COPYRIGHT: return text_control(set, g->copyright, g->has_copyright, value);
    case KI_CONTROL_QTVR_SOURCE: return text_control(set, g->source, g->has_source, value);
    case KI_CONTROL_QTVR_RENDERER:
      // The comma expression stores the value and then returns 0; the strips, file and render
      // style cases use the same form.
      if (set) return g->renderer = value->value.nat32, 0;
      return ki::answer(value, ki::imgfile::data_enum(static_cast<KtInt32>(g->renderer)));
    case KI_CONTROL_QTVR_WINDOW_WIDTH: return window_control(set, g->window_width, value);
    case KI_CONTROL_QTVR_WINDOW_HEIGHT: return window_control(set, g->window_height, value);
    case KI_CONTROL_QTVR_STRIPS:
      if (set) return g->strips = strips_for(value->value.nat32), 0;
      return ki::answer(value, ki::data_nat32(g->strips));
    case KI_CONTROL_QTVR_RESET_BOUNDS: return bool_control(set, g->reset_bounds, value);
    case KI_CONTROL_QTVR_LIGHTS_FOLLOW: return bool_control(set, g->lights_follow, value);
    case KI_CONTROL_QTVR_FILE:
      if (set) return g->file = static_cast<FILE *>(value->value.ptr), 0;
      // A null file is answered as standard output, the same fallback that execute() uses.
      return ki::answer(value, ki::data_ptr(g->file ? g->file : stdout));
    case KI_CONTROL_QTVR_PANORAMA_LENGTH:
      if (set) return set_length(value->value.nat32);
      return ki::answer(value, ki::data_nat32(g->panorama_length));
    case KI_CONTROL_QTVR_PANORAMA_LENGTH_STEP:
      if (set) {
        // The step counts units above the shortest length: step 3 stores 2496 + 3 * 1248 = 6240,
        // and reading gives 6240 / 1248 - 2 = 3. A step above 10 changes nothing.
        if (value->value.nat32 <= kLongestStep) g->panorama_length = kShortestLength + kLengthUnit * value->value.nat32;
        return 0;
      }
      return ki::answer(value, ki::data_nat32(g->panorama_length / kLengthUnit - 2));
    case KI_CONTROL_QTVR_ZOOM_PERCENT:
      if (set) {
        // Values outside 1 to 100 are ignored, so the initial 0 cannot be set again once a
        // percentage has been stored.
        if (value->value.nat32 >= 1 && value->value.nat32 <= 100) g->zoom_percent = value->value.nat32;
        return 0;
      }
      return ki::answer(value, ki::data_nat32(g->zoom_percent));
    case KI_CONTROL_QTVR_PANORAMA_TILT:
      if (set) {
        if (is_tilt(value->value.flt)) g->panorama_tilt = value->value.flt;
        return 0;
      }
      return ki::answer(value, ki::data_float(g->panorama_tilt));
    case KI_CONTROL_QTVR_RENDER_STYLE: {
      if (set) return g->render_style = value->value.ptr, 0;
      _data d = ki::data_ptr(g->render_style);
      // The pointer is answered under the shader type, so that the reader can tell it from a plain
      // pointer.
      d.type = KI_TYPE_SHADER;
      return ki::answer(value, d);
    }
    default: return kRefused;
  }
}

KtFunc api_function(KtNat32 id) {
  switch (id) {
    case KI_API_QTVR_CALC_STRIP_SIZE: return ki::as_func(KiQuickTimeVRCalcPanoramicMovieStripSize);
    case KI_API_QTVR_PANORAMIC_MOVIE: return ki::as_func(KiQuickTimeVRPanoramicMovie);
    case KI_API_QTVR_OBJECT_MOVIE: return ki::as_func(KiQuickTimeVRObjectMovie);
    default: return nullptr;
  }
}

// The frame hook is the one id a set request takes; a get also answers the
// public functions.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  // For an id other than the frame hook, a set request stores null in the caller's word and fails;
  // a get of an unknown id does the same.
  if (!word || !g) return KI_STATUS_BAD_ARG;
  if (id == KI_CALLBACK_QTVR_RENDER_FRAME) {
    if (operation == KI_CALLBACK_SET) g->render_frame = *word;
    else *word = g->render_frame;
    return 0;
  }
  *word = operation == KI_CALLBACK_SET ? nullptr : api_function(id);
  return *word ? 0 : KI_STATUS_BAD_ARG;
}

// Each movie on the output file the controls chose.
KtStatus execute(KtNat32 id) {
  if (!g) return KI_STATUS_MODULE_UNINIT;
  // Without a chosen file the movie goes to standard output, which the movie functions can use
  // only if it is seekable, for example when redirected to a disk file.
  FILE *out = g->file ? g->file : stdout;
  switch (id) {
    case KI_PROCESS_QTVR_PANORAMA: return KiQuickTimeVRPanoramicMovie(out);
    case KI_PROCESS_QTVR_OBJECT: return KiQuickTimeVRObjectMovie(out);
    default: return KI_STATUS_BAD_ARG;
  }
}

// The names under which update() offers the public functions to the bytecode machine; each is
// paired with a stub generated from the function itself.
const ki::StubEntry kStubs[] = {
    {"KiQuickTimeVRCalcPanoramicMovieStripSize", ki::native_status_stub<KiQuickTimeVRCalcPanoramicMovieStripSize>},
    {"KiQuickTimeVRPanoramicMovie", ki::native_status_stub<KiQuickTimeVRPanoramicMovie>},
    {"KiQuickTimeVRObjectMovie", ki::native_status_stub<KiQuickTimeVRObjectMovie>},
    {"KiEntryQuickTimeVR", ki::native_status_stub<KiEntryQuickTimeVR>},
};
bool g_stubs_registered = false;

KtStatus initialise() {
  // A repeated call keeps the existing record and its settings.
  if (g) return 0;
  g = ki::imgfile::create_state<_KtQtvrState>();
  return g ? 0 : KI_STATUS_NO_MEMORY;
}

KtStatus terminate() {
  ki::imgfile::destroy_state(g);
  // Cleared so that the stubs are registered again after the module is next initialised.
  g_stubs_registered = false;
  return 0;
}

// The settings update reads back through the kernel, in this order.
constexpr KtNat32 kReadBack[] = {
    KI_CONTROL_QTVR_PAN_START,    KI_CONTROL_QTVR_PAN_END,      KI_CONTROL_QTVR_PAN_INITIAL,
    KI_CONTROL_QTVR_PAN_STEPS,    KI_CONTROL_QTVR_TILT_START,   KI_CONTROL_QTVR_TILT_END,
    KI_CONTROL_QTVR_TILT_INITIAL, KI_CONTROL_QTVR_TILT_STEPS,   KI_CONTROL_QTVR_INFO,
    KI_CONTROL_QTVR_COPYRIGHT,    KI_CONTROL_QTVR_SOURCE,       KI_CONTROL_QTVR_RENDERER,
    KI_CONTROL_QTVR_STRIPS,       KI_CONTROL_QTVR_LIGHTS_FOLLOW, KI_CONTROL_QTVR_PANORAMA_LENGTH};

// The string read back may be this very text's buffer, since text_control() answers with it. The
// pointer test then skips a pointless copy onto itself.
void keep_text(std::string &text, bool &has, const char *read) {
  has = read != nullptr;
  if (!has) text.clear();
  else if (read != text.c_str()) text = read;
}

// Stores a value read back as it stands: the set rules were applied when it was set.
void keep(KtNat32 key, const _data &v) {
  // The default case belongs to the panorama length, the one id in kReadBack without a case. An id
  // added to that list needs its own case here, or its value would overwrite the length.
  switch (key) {
    case KI_CONTROL_QTVR_PAN_START: g->pan_start = v.value.flt; break;
    case KI_CONTROL_QTVR_PAN_END: g->pan_end = v.value.flt; break;
    case KI_CONTROL_QTVR_PAN_INITIAL: g->pan_initial = v.value.flt; break;
    case KI_CONTROL_QTVR_PAN_STEPS: g->pan_steps = v.value.nat32; break;
    case KI_CONTROL_QTVR_TILT_START: g->tilt_start = v.value.flt; break;
    case KI_CONTROL_QTVR_TILT_END: g->tilt_end = v.value.flt; break;
    case KI_CONTROL_QTVR_TILT_INITIAL: g->tilt_initial = v.value.flt; break;
    case KI_CONTROL_QTVR_TILT_STEPS: g->tilt_steps = v.value.nat32; break;
    case KI_CONTROL_QTVR_INFO: keep_text(g->info, g->has_info, v.value.string); break;
    case KI_CONTROL_QTVR_COPYRIGHT: keep_text(g->copyright, g->has_copyright, v.value.string); break;
    case KI_CONTROL_QTVR_SOURCE: keep_text(g->source, g->has_source, v.value.string); break;
    case KI_CONTROL_QTVR_RENDERER: g->renderer = v.value.nat32; break;
    case KI_CONTROL_QTVR_STRIPS: g->strips = v.value.nat32; break;
    case KI_CONTROL_QTVR_LIGHTS_FOLLOW: g->lights_follow = v.value.boolean; break;
    default: g->panorama_length = v.value.nat32; break;
  }
}

// The settings are read back and kept until a read fails; then the stubs once:
// without a bytecode machine nothing happens, and a failed registration is tried
// again at the next update.
KtStatus update() {
  for (KtNat32 key : kReadBack) {
    _data v = ki::data_none();
    // The record is tested in each round, before keep() writes to it. Values kept before a failed
    // read stay.
    if (!g || KiControlGet(key, &v) != 0) break;
    keep(key, v);
  }
  if (g_stubs_registered) return 0;
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  if (!reg) return 0;
  KtStatus st = 0;
  // Statuses are combined, so each stub is offered even after one has failed, and the flag is set
  // only if all succeeded.
  for (const ki::StubEntry &e : kStubs) st |= reg(e.name, e.stub);
  g_stubs_registered = st == 0;
  return st;
}

constexpr ki::ModuleInfo kInfo = {
    .number = KI_MODULE_QTVR,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = ki::imgfile::control_set<control>,
    .control_get = ki::imgfile::control_get<control>,
    .execute = execute,
    .callback = call_back,
    .build_time = kBuildTime,
    .build_machine = nullptr,  // no build-host text
};

}  // namespace

_KtQtvrState *state() { return g; }

}  // namespace qt

KI_API KtStatus KiEntryQuickTimeVR(KtNat32 query, _data *answer) { return ki::answer_entry(qt::kInfo, query, answer); }
