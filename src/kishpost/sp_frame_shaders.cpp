// The post-processes over whole images: "average frames" folds a new frame into the
// running average (motion blur), "interlace" builds the picture from the rows of two
// field buffers, and "archive" writes the screen buffer to a file at its place in
// the list.

#include "ki_shader_frame.hpp"
#include "kimemman.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "sp_internal.h"

namespace {

using namespace ki::shframe;

// Goes into kFlags and into the mode of all three registrations, so the two stay equal when it
// changes.
constexpr KtInt32 kInPlace = 0x13;
constexpr KtNat32 kPostprocessKind = 15;
// All four are raised by the interlace uniforms function alone; the other two shaders use the
// shared KI_DIAG_POSTPROCESS numbers.
constexpr KtNat32 kDiagNoFirst = 859, kDiagFieldPlanes = 861, kDiagFieldSizes = 862, kDiagOutputSize = 863;
constexpr KtInt32 kLargest = 1000000;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
KtShaderGlobals *globals_of(void *globals) { return static_cast<KtShaderGlobals *>(globals); }
_KtScreenBuffer *buffer_of(const _data &v) { return static_cast<_KtScreenBuffer *>(v.value.ptr); }

// Raises the diagnostic and hands back its status, so a caller can return it at once or OR it into
// a running status and go on checking.
KtStatus refused(KtNat32 number) { return ki::diagnostic(sp::kBad, number, sp::kModule); }

// A slot past the shader's uniform count is dropped, which keeps the write inside the uniforms
// array.
void put_slot(KtShaderData *d, KtNat32 slot, KtInt32 value) {
  if (slot < d->uniform_count) d->uniforms[slot] = ki::data_int32(value);
}

// Width and height into two slots; 753 for a size that cannot be read.
KtStatus size_into(_KtScreenBuffer *sb, KtShaderData *d, KtNat32 first) {
  // Both start at 0 and are stored before the status is looked at, so the slots are written on a
  // failed read too.
  KtNat32 width = 0, height = 0;
  const KtStatus s = sp::get_buffer_resolution(sb, &width, &height);
  put_slot(d, first, static_cast<KtInt32>(width));
  put_slot(d, first + 1, static_cast<KtInt32>(height));
  return s ? refused(KI_DIAG_POSTPROCESS_BUFFER_READ) : 0;
}

// The planes of the buffer into a slot (0 when they cannot be read); 695 without
// colour. *contents gets them.
KtStatus contents_into(_KtScreenBuffer *sb, KtShaderData *d, KtNat32 slot, KtScreenBufferVal *contents) {
  *contents = 0;
  // Clearing *contents again on failure means a caller that tests plane bits sees no planes,
  // whatever the call left there.
  if (KiScreenBufferCheckContents(sb, contents) != 0) {
    *contents = 0;
    put_slot(d, slot, 0);
    return refused(KI_DIAG_POSTPROCESS_BUFFER_READ);
  }
  put_slot(d, slot, static_cast<KtInt32>(*contents));
  return (*contents & KI_SCREEN_BUFFER_COLOUR) ? 0 : refused(KI_DIAG_POSTPROCESS_PLANES);
}

/* ---- "average frames" ---------------------------------------------------------------------------------- */

enum AverageArg : KtNat32 { kSourceBuffer, kAccumulated, kDither, kUpdateRgb, kFeedbackRate, kOldSourceBuffer };
// These index the uniforms, so they must keep step with the four entries of kAverageUniforms.
enum AverageSlot : KtNat32 { kAvgWidth, kAvgHeight, kAvgIn, kAvgOut };

// Measures Bi and Bo, reports what it finds in the slots and the exec status, and leaves the
// averaging to ks_sp_mblur_image. That function fetches the current screen buffer itself as its
// target, so Bi and Bo are used here for the checks only.
KtStatus ki_shader_function_average_frames_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  KtShaderGlobals *g = globals_of(globals);
  auto *bi = g ? static_cast<_KtScreenBuffer *>(g->Bi) : nullptr;
  auto *bo = g ? static_cast<_KtScreenBuffer *>(g->Bo) : nullptr;
  KtScreenBufferVal in = 0, out = 0;
  KtStatus s = size_into(bi, d, kAvgWidth);
  s |= contents_into(bi, d, kAvgIn, &in);
  s |= contents_into(bo, d, kAvgOut, &out);
  // ORed with the present exec status, so failures recorded earlier survive.
  ks_sp_set_exec_status(ks_sp_get_exec_status() | s);
  const bool dither = d->args[kDither].value.boolean != 0;
  // Both buffers need colour. Dithering also needs alpha in the output, because average_dithered
  // keeps the total weight of each pixel there between frames; without that plane the next frame
  // could not be weighed against the old average.
  const bool ready = (in & out & KI_SCREEN_BUFFER_COLOUR) && (!dither || (out & KI_SCREEN_BUFFER_ALPHA));
  if (!ready) {
    ks_sp_set_exec_status(ks_sp_get_exec_status() | refused(KI_DIAG_POSTPROCESS_PLANES));
    return sp::kBad;
  }
  // Negative counts become 0 and rates below 1 become 1, since both go on as unsigned numbers.
  // Without dithering the count n gives (n * old + new) / (n + 1): 3 makes the new frame a quarter
  // of the result, and 0 replaces the old picture.
  const KtInt32 accumulated = d->args[kAccumulated].value.int32, rate = d->args[kFeedbackRate].value.int32;
  // The rate is in rows: with 16 the driver is shown the picture after rows 0, 16, 32 and so on,
  // and once more at the end. That happens only with "update rgb" on and outside batch mode.
  const KtStatus m = ks_sp_mblur_image(buffer_of(d->args[kSourceBuffer]), static_cast<KtNat32>(accumulated > 0 ? accumulated : 0),
                                       dither, d->args[kUpdateRgb].value.boolean, ks_sp_is_batch_mode(),
                                       static_cast<KtNat32>(rate > 0 ? rate : 1));
  ks_sp_set_exec_status(ks_sp_get_exec_status() | m);
  return m;
}

// Nothing to work out here: the shader function fills the slots itself.
KtStatus ki_uniforms_function_average_frames_postprocess(void *) { return 0; }

/* ---- "interlace" ---------------------------------------------------------------------------------------- */

enum InterlaceArg : KtNat32 { kBuffer1, kBuffer2, kHalfResolution };

// Interlace registers no uniforms, so this function fills no slot and serves as the argument
// check. Missing colour and unequal field sizes are gathered in one status, so both can be
// reported in one run; a missing first buffer, an unreadable size or a wrong output size ends the
// check at once.
KtStatus ki_uniforms_function_interlace_postprocess(void *data) {
  KtShaderData *d = data_of(data);
  KtShaderGlobals *g = KiShaderGetGlobals();
  _KtScreenBuffer *b1 = buffer_of(d->args[kBuffer1]), *b2 = buffer_of(d->args[kBuffer2]);
  if (!b1) {
    ks_sp_set_exec_status(refused(kDiagNoFirst));
    return sp::kBad;
  }
  KtStatus s = 0;
  // Starting from 0 makes a buffer whose planes are not reported count as one without colour.
  KtScreenBufferVal c1 = 0, c2 = 0;
  KiScreenBufferCheckContents(b1, &c1);
  KiScreenBufferCheckContents(b2, &c2);
  if (!(c1 & c2 & KI_SCREEN_BUFFER_COLOUR)) s |= refused(kDiagFieldPlanes);
  KtNat32 w1 = 0, h1 = 0, w2 = 0, h2 = 0, w = 0, h = 0;
  // The single | matters: both sizes are read even if the first read fails.
  const KtStatus reads = sp::get_buffer_resolution(b1, &w1, &h1) | sp::get_buffer_resolution(b2, &w2, &h2);
  if (reads != 0) {
    ks_sp_set_exec_status(s | reads);
    return s | reads;
  }
  if (w1 != w2 || h1 != h2) s |= refused(kDiagFieldSizes);
  // Without globals there is no output buffer to measure, which counts as a failed read.
  const KtStatus own = g ? sp::get_buffer_resolution(static_cast<_KtScreenBuffer *>(g->Bi), &w, &h) : sp::kBad;
  if (own != 0) {
    ks_sp_set_exec_status(s | own);
    return s | own;
  }
  const bool half = d->args[kHalfResolution].value.boolean != 0;
  // Half resolution halves the rows only, never the width: a 640 by 480 output then needs fields
  // of 640 by 240, and otherwise fields of 640 by 480.
  if (w != w1 || (half ? h / 2 : h) != h1) {
    ks_sp_set_exec_status(refused(kDiagOutputSize));
    return sp::kBad;
  }
  ks_sp_set_exec_status(s);
  return s;
}

// Gives both field buffers the output's window, copies the rows alternately from the two, and puts
// their own windows back. The sizes are not checked again here; the uniforms function does that.
KtStatus ki_shader_function_interlace_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  KtShaderGlobals *g = globals_of(globals);
  auto *bi = g ? static_cast<_KtScreenBuffer *>(g->Bi) : nullptr;
  auto *bo = g ? static_cast<_KtScreenBuffer *>(g->Bo) : nullptr;
  _KtScreenBuffer *fields[2] = {buffer_of(d->args[kBuffer1]), buffer_of(d->args[kBuffer2])};
  const bool half = d->args[kHalfResolution].value.boolean != 0;
  _data order = ki::data_none();
  KiControlGet(KI_CONTROL_POSTPROCESS_FIELD_ORDER, &order);
  KtNat32 sub[4] = {0, 0, 0, 0}, saved[2][4] = {};
  KiScreenBufferGetSubImage(bi, sub);
  KiScreenBufferGetSubImage(fields[0], saved[0]);
  KiScreenBufferGetSubImage(fields[1], saved[1]);
  // The window is x-min, x-max, y-min, y-max with both ends included. In half resolution only the
  // rows shrink: output rows 100 to 199 become field rows 50 to 99.
  KtNat32 field_sub[4] = {sub[0], sub[1], half ? sub[2] / 2 : sub[2], half ? sub[3] / 2 : sub[3]};
  KiScreenBufferSetSubImage(fields[0], field_sub);
  KiScreenBufferSetSubImage(fields[1], field_sub);
  // Field order 0x440002 puts the first field on the even rows, 0x440001 the second;
  // any other order names no field, and the first read fails.
  _KtScreenBuffer *even = nullptr, *odd = nullptr;
  if (order.value.enumeration == KI_PROCESS_POSTPROCESS_FULL) {
    even = fields[0], odd = fields[1];
  } else if (order.value.enumeration == KI_PROCESS_POSTPROCESS_PREVIEW) {
    even = fields[1], odd = fields[0];
  }
  KtStatus s = 0;
  // The ends are inclusive, so 100 to 199 is 100 rows. The comparison keeps an inverted window
  // from wrapping round to a huge unsigned count.
  const KtNat32 rows = sub[3] >= sub[2] ? sub[3] - sub[2] + 1 : 0;
  // One row of three floats per pixel, reused for every row; x from 0 to 639 needs 640 pixels, or
  // 1920 floats.
  auto *line = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat) * (static_cast<size_t>(sub[1] - sub[0]) + 1)));
  if (line) {
    for (KtNat32 r = 0; r < rows; ++r) {
      _KtScreenBuffer *from = r % 2 == 0 ? even : odd;
      // In half resolution a pair of output rows shares one field row number: rows 0 and 1 read
      // row 0 of the even and the odd field, rows 2 and 3 read row 1. In full resolution output
      // row r reads row r, so the other rows of that field go unused.
      const KtStatus read = from ? KiScreenBufferGetScanRGBFloat(from, half ? r / 2 : r, line) : sp::kBad;
      // A row is written only after a good read, so stale contents of the line never reach the
      // output.
      const KtStatus wrote = read == 0 ? KiScreenBufferSetScanRGBFloat(bo, r, line) : 0;
      if (read != 0 || wrote != 0) {
        s = read | wrote;
        // Leaves the loop instead of returning, so that the line is freed and the field windows
        // are restored below.
        break;
      }
    }
    KiDeallocate(line);
  }
  // The field buffers belong to the caller, who must find their windows as they were, after a
  // failure as well.
  KiScreenBufferSetSubImage(fields[0], saved[0]);
  KiScreenBufferSetSubImage(fields[1], saved[1]);
  ks_sp_set_exec_status(s);
  return s;
}

/* ---- "archive" ------------------------------------------------------------------------------------------ */

enum ArchiveArg : KtNat32 { kDriverName, kFileName };
// These index the uniforms and must keep step with the three entries of kArchiveUniforms.
enum ArchiveSlot : KtNat32 { kArcWidth, kArcHeight, kArcOut };

// Reports the size and planes in the slots, then has ks_sp_write_image write the current screen
// buffer, which that function fetches itself. The write is tried even when the measuring failed,
// and both outcomes join the returned status.
KtStatus ki_shader_function_archive_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  KtShaderGlobals *g = globals_of(globals);
  KtScreenBufferVal out = 0;
  KtStatus s = size_into(g ? static_cast<_KtScreenBuffer *>(g->Bi) : nullptr, d, kArcWidth);
  s |= contents_into(g ? static_cast<_KtScreenBuffer *>(g->Bo) : nullptr, d, kArcOut, &out);
  // Recorded before the write, so the exec status already holds these failures while the driver
  // runs.
  ks_sp_set_exec_status(ks_sp_get_exec_status() | s);
  if (ks_sp_write_image(d->args[kDriverName].value.string, d->args[kFileName].value.string) != 0)
    s |= refused(KI_DIAG_POSTPROCESS_BUFFER_READ);
  ks_sp_set_exec_status(ks_sp_get_exec_status() | s);
  return s;
}

KtStatus ki_uniforms_function_archive_postprocess(void *) { return 0; }

/* ---- the descriptors ------------------------------------------------------------------------------------ */

constexpr Param own(const char *name, KtType type, Value def, KtNat32 version, KtNat32 uid, Limits range = {}) {
  return Param{.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = def, .version = version, .uid = uid,
               .range = range};
}
// Slots are reached by index through put_slot, so they can all share one name.
constexpr Param slot() {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_INT32, .flags = KI_PARAM_TYPE_UNIFORM};
}

// The order must follow AverageArg, because the shader function indexes its arguments by that
// enum. The default count of 1 weighs the old picture and the new frame equally.
const Param kAverageParams[] = {
    own("source buffer", KI_TYPE_SCREEN_BUFFER, none(), KI_VERSION_RAVD60, 49),
    own("accumulated", KI_TYPE_INT32, num(1), KI_VERSION_RAVD56, 50, between(0, kLargest)),
    own("dither", KI_TYPE_BOOLEAN, num(0), KI_VERSION_RAVD56, 51),
    own("update rgb", KI_TYPE_BOOLEAN, num(0), KI_VERSION_RAVD56, 52),
    own("feedback rate", KI_TYPE_INT32, num(16), KI_VERSION_RAVD56, 53, between(1, kLargest)),
    own("source_buffer", KI_TYPE_SCREEN_BUFFER, none(), KI_VERSION_RAVD56, 54),
};
// Pairs the newer "source buffer" with the older spelling "source_buffer"; the shader function
// reads only the first of the two.
const History kAverageHistories[] = {{kSourceBuffer, kOldSourceBuffer}};
const Param kAverageUniforms[] = {slot(), slot(), slot(), slot()};
// The order must follow InterlaceArg. The buffers are declared as plain pointers, unlike the one
// of "average frames", yet buffer_of reads both kinds through the same pointer member.
const Param kInterlaceParams[] = {
    own("buffer1", KI_TYPE_POINTER, none(), KI_VERSION_RAVD56, 49),
    own("buffer2", KI_TYPE_POINTER, none(), KI_VERSION_RAVD56, 50),
    own("half resolution", KI_TYPE_BOOLEAN, num(0), KI_VERSION_RAVD56, 51),
};
// The order must follow ArchiveArg. Neither has a default, and ks_sp_write_image refuses a null
// name: it then looks up no driver, or opens no file.
const Param kArchiveParams[] = {
    own("drivername", KI_TYPE_STRING, none(), KI_VERSION_RAVD56, 49),
    own("filename", KI_TYPE_STRING, none(), KI_VERSION_RAVD56, 50),
};
const Param kArchiveUniforms[] = {slot(), slot(), slot()};
constexpr const char *kGlobals[] = {"Bi", "Bo"};
constexpr KtNat32 kCapabilities[] = {kPostprocessKind};
constexpr Flags kFlags = {0, 0, 4, kInPlace, 0, 0, 0, 0, 0};

}  // namespace

// Preview and full rendering share one function, as in the two registrations below.
KtStatus kss_archive_postprocess(void) {
  return register_shader({.name = "archive", .class_id = KI_SHADER_CLASS_POSTPROCESS, .version = KI_VERSION_RAVD56,
                          .params = kArchiveParams, .uniforms = kArchiveUniforms, .globals = kGlobals,
                          .flags = kFlags, .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_archive_postprocess,
                                    .full = ki_shader_function_archive_postprocess,
                                    .uniforms = ki_uniforms_function_archive_postprocess},
                          .capabilities = kCapabilities});
}

KtStatus kss_average_frames_postprocess(void) {
  return register_shader({.name = "average frames", .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = KI_VERSION_RAVD56, .params = kAverageParams, .histories = kAverageHistories,
                          .uniforms = kAverageUniforms, .globals = kGlobals, .flags = kFlags, .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_average_frames_postprocess,
                                    .full = ki_shader_function_average_frames_postprocess,
                                    .uniforms = ki_uniforms_function_average_frames_postprocess},
                          .capabilities = kCapabilities});
}

// Has no uniforms list, unlike the other two; its uniforms function is there for the checks it
// makes.
KtStatus kss_interlace_postprocess(void) {
  return register_shader({.name = "interlace", .class_id = KI_SHADER_CLASS_POSTPROCESS, .version = KI_VERSION_RAVD56,
                          .params = kInterlaceParams, .globals = kGlobals, .flags = kFlags, .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_interlace_postprocess,
                                    .full = ki_shader_function_interlace_postprocess,
                                    .uniforms = ki_uniforms_function_interlace_postprocess},
                          .capabilities = kCapabilities});
}
