// Inside the full ray tracer: the per-thread context and what its parts share.
#ifndef KI_RF_INTERNAL_H
#define KI_RF_INTERNAL_H

#include "ki_kernel.h"
#include "kirayful.h"
#include "kishader.h"

struct _KtScreenBuffer;  // the screen buffer module's record

namespace rf {

constexpr KtNat32 kModule = KI_MODULE_RAY_TRACE_FULL;
constexpr KtNat32 kMultiThreadModule = 82, kScanLineModule = 12;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;

// The screen buffer's functions the image propagation calls, fetched by id.
struct ScreenBufferCalls {
  KtStatus (*check_contents)(_KtScreenBuffer *sb, KtBitfield *contents);
  _KtScreenBuffer *(*get)(void);
  KtStatus (*get_control)(_KtScreenBuffer *sb, KtNat32 id, _data *value);
  KtStatus (*get_pixel)(_KtScreenBuffer *sb, KtBitfield planes, KtNat32 x, KtNat32 y, _data *value);
  KtStatus (*set_pixel)(_KtScreenBuffer *sb, KtBitfield planes, KtNat32 x, KtNat32 y, const _data *value);
};

// The module context, one per thread.
struct Context {
  KtNat32 process;  // always KI_RTF_PROCESS_NUMBER
  // Controls.
  KtBoolean alpha_contrast;
  KtFloat threshold;
  KtNat32 first_check, check_every;
  KtBitfield propagate;
  // The row buffers of an execution, for a window W pixels wide (indexes from the
  // window's first column).
  KtFloat *corner_alpha;  // 2W + 1: the alpha of corner i at 2i, the top-edge alpha integral of pixel i at 2i + 1
  KtFloat *corner_colour; // W + 1 colours
  KtInt32 *top_count;     // W: unresolved end segments of each pixel's top edge
  KtFloat *top_position;  // W
  KtFloat *top_colour;    // W colours
  // Image propagation.
  ScreenBufferCalls sb_calls;
  _KtScreenBuffer *screen_buffer;
  KtBitfield enabled;      // the request ANDed with the screen buffer's planes
  // The thread's shader globals, and the status words.
  KtShaderGlobals *globals;
  KtStatus *system_status;
  KtNat32 *memory_failure;  // the scan-line renderer's error-policy word (negative: set aside)
  // Field rendering: unset (every row uses the threshold control).
  KtNat32 field;
  KtBoolean master;
};

// The calling thread's context, or null while the module is down.
inline Context *context() { return static_cast<Context *>(KiContext(kModule)); }

// Re-reads the shader globals and the status-word pointers of the calling thread.
KtStatus update_vars(Context &c);
void free_buffers(Context &c);

// The process body (rf_trace.cpp).
KtStatus execute_full(KtInt32 message, void *window, void *context);

}  // namespace rf

#endif
