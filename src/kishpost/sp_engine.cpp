// The post-process engine: runs each shader of the list over the current screen
// buffer as a filter matrix (mode 1), a variable filter (mode 2, on worker threads)
// or one call over the whole buffer (mode 3), in place or into a separate output.

#include <cmath>
#include <cstring>
#include <limits>

#include "kimemman.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "sp_internal.h"

namespace sp {
namespace {

// Compared with the high four bits of a shader's mode; any other value there makes the shader work
// in place. A mode of 0x22 splits into 0x20, a separate output, and 2, the variable filter.
constexpr KtNat32 kSeparateOutput = 0x20u;
constexpr KtFloat kBlack = 1e-6f;

_data none() { return ki::data_none(); }

KtStatus note(KtNat32 number, const char *name = nullptr) {
  return name ? ki::diagnostic(kNote, number, kNoteModule, name) : ki::diagnostic(kNote, number, kNoteModule);
}

// The test is on magnitude, channel by channel, so a pixel of (0, 0, -0.5) is not black and still
// takes part in the filters.
bool black(const KtFloat *p) { return std::fabs(p[0]) < kBlack && std::fabs(p[1]) < kBlack && std::fabs(p[2]) < kBlack; }

// Both queries run even when the first fails, since the bitwise or does not short-circuit. Width
// and height are assigned in either case, so a caller has to check the status before relying on
// them.
KtStatus size_of(_KtScreenBuffer *sb, KtNat32 *width, KtNat32 *height) {
  _data w = none(), h = none();
  const KtStatus s = KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w) |
                     KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  *width = w.value.nat32;
  *height = h.value.nat32;
  return s;
}

// The window of a pixel: the neighbours inside the image, and where the window's top
// left lies in the kernel. Clipped when any side was cut (or just reaches an edge).
struct Window {
  KtNat32 rect[4];  // x-min, x-max, y-min, y-max
  // How many kernel columns and rows are skipped at the left and top; cuts at the right and bottom
  // only shorten rect and leave these at 0.
  KtInt32 column_offset = 0, row_offset = 0;
  bool clipped = false;
};

// Example with x = 1, hw = 2 and width = 10: x - hw is -1, so the window starts at pixel 0 with
// column_offset 1 and ends at pixel 3. Pixel 0 then meets kernel column 1, and pixel 1 itself
// meets column 2, the kernel's centre. The arguments are signed because x - hw goes below zero
// near the left and top edges.
Window place_filter_matrix(KtInt32 x, KtInt32 y, KtInt32 hw, KtInt32 hh, KtInt32 width, KtInt32 height) {
  Window w;
  KtInt32 v[4];
  if (x - hw > 0) v[0] = x - hw;
  else v[0] = 0, w.column_offset = hw - x, w.clipped = true;
  if (x + hw < width - 1) v[1] = x + hw;
  else v[1] = width - 1, w.clipped = true;
  if (y - hh > 0) v[2] = y - hh;
  else v[2] = 0, w.row_offset = hh - y, w.clipped = true;
  if (y + hh < height - 1) v[3] = y + hh;
  else v[3] = height - 1, w.clipped = true;
  for (int i = 0; i < 4; ++i) w.rect[i] = static_cast<KtNat32>(v[i]);
  return w;
}

KtStatus out_of_memory() { return ki::diagnostic(kNoMemory, KI_DIAG_POSTPROCESS_NO_MEMORY, kModule); }

// One output row of a filter (three channels a pixel), released on every exit.
struct OutputRow {
  // Allocation can give null, so users test values before writing to the row. Each instance owns
  // its block and must not be copied. Sums are kept in double here and narrowed to float when the
  // row is stored.
  explicit OutputRow(KtNat32 columns)
      : values(static_cast<double *>(KiAllocate(static_cast<KtNat32>(3 * sizeof(double) * columns)))) {}
  ~OutputRow() { KiDeallocate(values); }
  double *values;
};

// Pixels are read and written at their own coordinates: a screen buffer's sub-image
// cannot hold every window and strip (a last row or column 0 means the whole image,
// and one-row sub-images are not kept while threads run), and the input's own
// sub-image stays as the run set it.
KtStatus read_pixel(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtNat32 channels, KtFloat *out) {
  _data v = ki::data_none();
  KtStatus s = KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v);
  out[0] = v.value.colour.r, out[1] = v.value.colour.g, out[2] = v.value.colour.b;
  if (channels > 3) {
    s |= KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_ALPHA, x, y, &v);
    out[3] = v.value.flt;
  }
  if (channels > 4) {
    s |= KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_DEPTH, x, y, &v);
    out[4] = v.value.flt;
  }
  return s;
}

KtStatus write_colour(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, const double *c) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = KtColour{static_cast<KtFloat>(c[0]), static_cast<KtFloat>(c[1]), static_cast<KtFloat>(c[2])};
  return KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v);
}

/* ---- mode 1: the filter matrix ---------------------------------------------------------------------- */

KtStatus execute_matrix_filter(KtShader *shader, KtNat32 entry, KtShaderGlobals *g) {
  const KtInt32 W = g->Fwidth, H = g->Fheight;
  if (W <= 0 || H <= 0) return kBad;
  const size_t cells = static_cast<size_t>(W) * static_cast<size_t>(H);
  // The allocator takes a 32-bit size: a window whose kernel would not fit in one is
  // refused before anything is allocated, not truncated to a smaller block.
  if (cells * 3 * sizeof(KtFloat) > std::numeric_limits<KtNat32>::max()) return out_of_memory();
  auto *kernel = static_cast<KtFloat *>(KiAllocate(static_cast<KtNat32>(cells * 3 * sizeof(KtFloat))));
  if (!kernel) return out_of_memory();
  std::memset(kernel, 0, cells * 3 * sizeof(KtFloat));
  // Releases the kernel on each return below, including the early ones.
  struct Free {
    KtFloat *p;
    ~Free() { KiDeallocate(p); }
  } hold{kernel};
  const KtInt32 hw = W / 2, hh = H / 2;
  KtStatus s = 0;
  double sums[3] = {0, 0, 0};
  for (KtInt32 i = 0; i < H; ++i) {
    // Offsets are relative to the kernel's centre: with H = 5, hh is 2 and yf runs from -2 to 2.
    g->yf = i - hh;
    for (KtInt32 j = 0; j < W; ++j) {
      g->xf = j - hw;
      s |= KiShaderExecuteEntry(shader, entry, nullptr);
      KtFloat *cell = kernel + 3 * (static_cast<size_t>(i) * W + j);
      cell[0] = g->Co.r, cell[1] = g->Co.g, cell[2] = g->Co.b;
      for (int ch = 0; ch < 3; ++ch) sums[ch] += cell[ch];
    }
  }
  // Each channel is scaled to sum to 1, so nine equal cells become 1/9 each and a flat area keeps
  // its colour. A channel whose sum is zero or negative, as in a difference kernel, stays as the
  // shader gave it, which also avoids a division by zero.
  for (int ch = 0; ch < 3; ++ch)
    if (sums[ch] > 0)
      for (size_t k = 0; k < cells; ++k) kernel[3 * k + ch] = static_cast<KtFloat>(kernel[3 * k + ch] / sums[ch]);

  auto *bi = static_cast<_KtScreenBuffer *>(g->Bi);
  auto *bo = static_cast<_KtScreenBuffer *>(g->Bo);
  KtNat32 width = 0, height = 0, sub[4] = {0, 0, 0, 0};
  KtStatus r = size_of(bi, &width, &height) | KiScreenBufferGetSubImage(bi, sub);
  if (r != 0) return s | r;
  // A separate output gets the input's sub-image, so that both describe the same region.
  if (bo != bi) KiScreenBufferSetSubImage(bo, sub);
  // An inverted range is an empty region. Leaving here also keeps the unsigned subtractions below
  // from wrapping to huge counts.
  if (sub[1] < sub[0] || sub[3] < sub[2]) return s;
  const KtNat32 rows_total = sub[3] - sub[2] + 1;
  const KtNat32 columns = sub[1] - sub[0] + 1;
  OutputRow row(columns);
  if (!row.values) return s | out_of_memory();
  ks_sp_progress(0.0);
  double percent = 0;
  double *out = row.values;
  KtFloat px[3];
  for (KtNat32 y = sub[2]; y <= sub[3]; ++y) {
    // Interrupts are checked between rows, so an output row is either stored whole or not touched.
    if (ks_sp_check_interrupt()) {
      s |= kInterrupted;
      break;
    }
    for (KtNat32 x = sub[0]; x <= sub[1]; ++x) {
      const Window w = place_filter_matrix(static_cast<KtInt32>(x), static_cast<KtInt32>(y), hw, hh,
                                           static_cast<KtInt32>(width), static_cast<KtInt32>(height));
      double weight[3] = {0, 0, 0}, value[3] = {0, 0, 0};
      for (KtNat32 m = 0; m <= w.rect[3] - w.rect[2]; ++m) {
        const KtFloat *krow = kernel + 3 * (static_cast<size_t>(w.row_offset + m) * W + w.column_offset);
        for (KtNat32 k = 0; k <= w.rect[1] - w.rect[0]; ++k) {
          const KtFloat *cell = krow + 3 * k;
          s |= read_pixel(bi, w.rect[0] + k, w.rect[2] + m, 3, px);
          // The weight is added before the black test: a black neighbour contributes no colour but
          // still counts in the average. Otherwise, clipped windows next to black areas would come
          // out too bright.
          for (int ch = 0; ch < 3; ++ch) weight[ch] += cell[ch];
          if (!black(px))
            for (int ch = 0; ch < 3; ++ch) value[ch] += cell[ch] * px[ch];
        }
      }
      // Makes up for kernel cells that fell outside the image. With nine cells of 1/9, a corner
      // pixel sees four, so weight is 4/9, and dividing by it brings a flat area back to its own
      // colour.
      if (w.clipped)
        for (int ch = 0; ch < 3; ++ch)
          if (weight[ch] > 0) value[ch] /= weight[ch];
      std::memcpy(&out[3 * (x - sub[0])], value, sizeof value);
    }
    // The row is stored after all its pixels are computed, so an in-place run reads its own row
    // unfiltered. Windows of later rows do reach into rows already replaced; a separate output
    // avoids that.
    for (KtNat32 k = 0; k < columns; ++k) s |= write_colour(bo, sub[0] + k, y, &out[3 * k]);
    percent += 100.0 / rows_total;
    ks_sp_progress(percent);
  }
  return s;
}

}  // namespace

/* ---- mode 2: the variable filter ------------------------------------------------------------------------ */

KtStatus execute_variable_filter(KtShader *shader, KtNat32 entry) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  SpContext *c = context();
  if (!g || !c) return kBad;
  auto *bi = static_cast<_KtScreenBuffer *>(g->Bi);
  auto *bo = static_cast<_KtScreenBuffer *>(g->Bo);
  const KtNat32 fw = static_cast<KtNat32>(g->Fwidth), fh = static_cast<KtNat32>(g->Fheight);
  const KtInt32 hw = static_cast<KtInt32>(fw / 2), hh = static_cast<KtInt32>(fh / 2);
  KtNat32 width = 0, height = 0, sub[4] = {0, 0, 0, 0};
  KtStatus s = size_of(bi, &width, &height) | KiScreenBufferGetSubImage(bi, sub);
  if (s != 0) return s;
  // A farm's packet is this thread's strip.
  if (c->strip_set) std::memcpy(sub, c->strip, sizeof sub);
  if (bo != bi) KiScreenBufferSetSubImage(bo, sub);
  if (sub[1] < sub[0] || sub[3] < sub[2]) return 0;

  KtShaderProto *p = KsShaderPrototypeFromShader(shader);
  // Depths are read with alpha (five floats a pixel); each global is set only for a
  // shader that reads it.
  const bool depth = KiShaderGetGlobalUse(p, "modI"), alpha = KiShaderGetGlobalUse(p, "alpha");
  const KtNat32 channels = depth ? 5 : alpha ? 4 : 3;
  // The neighbour's colour is written through this pointer, so it must point at storage before the
  // loop starts.
  if (!g->Ci) g->Ci = &g->Ci_storage;
  const KtNat32 columns = sub[1] - sub[0] + 1;
  OutputRow row(columns);
  if (!row.values) return out_of_memory();
  double *out = row.values;
  KtFloat px[5] = {0, 0, 0, 0, 0};

  g->yp = static_cast<KtInt32>(sub[2]);
  for (KtNat32 y = sub[2]; y <= sub[3]; ++y) {
    if (ks_sp_check_interrupt()) {
      s |= kInterrupted;
      break;
    }
    g->xp = static_cast<KtInt32>(sub[0]);
    for (KtNat32 x = sub[0]; x <= sub[1]; ++x) {
      const Window w = place_filter_matrix(static_cast<KtInt32>(x), static_cast<KtInt32>(y), hw, hh,
                                           static_cast<KtInt32>(width), static_cast<KtInt32>(height));
      // Starts yf at the first row inside the image, so that it is 0 at the pixel being filtered.
      // With hh = 2, a full window starts at -2, while at y = 0 row_offset is 2 and yf starts at
      // 0.
      g->yf = w.row_offset - hh;
      double sum[3] = {0, 0, 0};
      for (KtNat32 m = 0; m <= w.rect[3] - w.rect[2]; ++m) {
        g->xf = w.column_offset - hw;
        // xf advances in the loop header so that it also moves on when a black neighbour is
        // skipped by the continue below; otherwise later neighbours would get the wrong offset.
        for (KtNat32 k = 0; k <= w.rect[1] - w.rect[0]; ++k, ++g->xf) {
          s |= read_pixel(bi, w.rect[0] + k, w.rect[2] + m, channels, px);
          // A black neighbour adds nothing and the shader is not run for it, so a shader cannot
          // produce light from black input in this mode.
          if (black(px)) continue;
          *g->Ci = KtColour{px[0], px[1], px[2]};
          if (alpha) g->alpha = px[3];
          if (depth) g->modI = px[4];
          s |= KiShaderExecuteEntry(shader, entry, nullptr);
          sum[0] += g->Co.r, sum[1] += g->Co.g, sum[2] += g->Co.b;
        }
        ++g->yf;
      }
      std::memcpy(&out[3 * (x - sub[0])], sum, sizeof sum);
      ++g->xp;
    }
    for (KtNat32 k = 0; k < columns; ++k) s |= write_colour(bo, sub[0] + k, y, &out[3 * k]);
    ++g->yp;
  }
  return s;
}

/* ---- binding "Bi" and "Bo" ---------------------------------------------------------------------------- */

KtStatus ks_sp_exec_init_shader_globals(_KtScreenBuffer *buffer, SpContext *c) {
  c->bi_address = static_cast<void **>(KiShaderFindGlobalAddress("Bi"));
  c->bo_address = static_cast<void **>(KiShaderFindGlobalAddress("Bo"));
  if (!c->bi_address || !c->bo_address || !buffer) return kBad;
  *c->bi_address = buffer;
  c->output_mode = static_cast<KtNat32>(KsShaderDataGetMode(static_cast<KtShaderData *>(KiShaderGetData(c->current)))) & 0xF0u;
  if (c->output_mode != kSeparateOutput) {
    *c->bo_address = buffer;
    return 0;
  }
  if (!c->copy) {
    c->bo_buffer = KiScreenBufferCopy(buffer);
    *c->bo_address = c->bo_buffer;
    return c->bo_buffer ? 0 : kNoMemory;
  }
  // A worker writes its strips into the render thread's one copy through a view of
  // its own, so that the workers' sub-images never meet on one record.
  c->bo_view = c->bo_buffer ? KsScreenBufferView(c->bo_buffer) : nullptr;
  *c->bo_address = c->bo_view;
  return c->bo_view ? 0 : kNoMemory;
}

// Undoes the binding. A separate output is copied back into the input buffer before it is
// destroyed, which is how the next shader of the list gets to see this one's result. The copy is
// made whatever the filter's status was, so an interrupted run leaves the rows it finished.
KtStatus ks_sp_exec_term_shader_globals(SpContext *c) {
  KtStatus s = 0;
  if (c->output_mode == kSeparateOutput) {
    if (!c->copy && c->bo_buffer) {
      if (c->bi_address && *c->bi_address)
        s |= KiScreenBufferCopyContents(static_cast<_KtScreenBuffer *>(*c->bi_address), c->bo_buffer);
      s |= KiScreenBufferDestroy(c->bo_buffer);
      c->bo_buffer = nullptr;
    } else if (c->copy && c->bo_view) {
      s |= KsScreenBufferViewDestroy(c->bo_view);
      c->bo_view = nullptr;
    }
  }
  // Cleared so that the shader globals do not keep pointing at a buffer or view that was just
  // destroyed.
  if (c->bi_address) *c->bi_address = nullptr;
  if (c->bo_address) *c->bo_address = nullptr;
  // The next initialisation can fail before it reads a mode; with 0 here, the cleanup after it
  // will not act on the previous shader's mode.
  c->output_mode = 0;
  return s;
}

}  // namespace sp

using namespace sp;

KtStatus ks_sp_exec_postprocess(KtNat32 process) {
  SpContext *c = context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  // The status word is merged into each shader's result below, so leftovers from earlier work
  // would make this run fail.
  status_word_clear();
  if (!c->list) return ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_NO_LIST, kModule);
  _KtScreenBuffer *buffer = KiScreenBufferGet();
  if (!buffer) return ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_NO_BUFFER, kModule);
  const KtNat32 entry = process == KI_PROCESS_POSTPROCESS_FULL ? KI_SHADER_ENTRY_FULL : KI_SHADER_ENTRY_PREVIEW;
  c->process_index = entry;
  // From here on errors leave the loop by break rather than return, so that the end event, the
  // batch mode restore and the display are still reached.
  progress(entry, KI_POSTPROCESS_EVENT_BEGIN, none());
  c->exec_status = 0;
  KtBoolean old_batch = 0;
  ks_sp_switch_batch_mode(c->batch_mode, &old_batch);
  note(KI_DIAG_POSTPROCESS_RUN_BEGIN);

  KtStatus result = 0;
  // The list is circular and its handle points at the last node: for A, B, C it points at C, whose
  // next is A. The loop therefore starts at last->next and stops after last; a single node is its
  // own next and runs once.
  auto *last = static_cast<KtShaderReference>(c->list);
  for (KtShaderReference node = last->next;; node = node->next) {
    auto *shader = static_cast<KtShader *>(node->datum);
    c->current = shader;
    KtNat32 class_id = 0;
    const char *name = nullptr;
    if (KiShaderEnquire(shader, &class_id, &name, nullptr, nullptr) != 0) {
      ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_ENQUIRE, kModule);
      result = KI_STATUS_FAIL;
      break;
    }
    if (class_id != KI_SHADER_CLASS_POSTPROCESS) {
      ki::diagnostic(kBad, KI_DIAG_POSTPROCESS_BAD_CLASS, kModule, name ? name : "");
      result = KI_STATUS_FAIL;
      break;
    }
    note(KI_DIAG_POSTPROCESS_SHADER, name ? name : "");
    KtShaderGlobals *g = KiShaderGetGlobals();
    KtNat32 width = 0, height = 0;
    KtStatus s = size_of(buffer, &width, &height);
    if (g) {
      // Default filter size, set before the uniforms entry runs so that the shader can replace it.
      // With width 4 it is 9, giving a half width of 4, so the window of any pixel covers the
      // whole image.
      g->Fwidth = static_cast<KtInt32>(2 * width + 1);
      g->Fheight = static_cast<KtInt32>(2 * height + 1);
    }
    s |= ks_sp_exec_init_shader_globals(buffer, c);
    if (s == 0) {
      c->width = width;
      c->height = height;
      // Kept in the context as the region of this shader's run.
      const KtStatus reads = KiScreenBufferGetSubImage(buffer, c->sub_image);
      s |= reads;
      // Runs after Bi and Bo are bound and before the mode is carried out, because the filters
      // read Fwidth and Fheight afterwards.
      if (reads == 0) s |= KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_UNIFORMS, nullptr);
      if (reads == 0 && c->exec_status == 0) {
        s |= KiShaderEnquire(shader, nullptr, nullptr, nullptr, nullptr);
        progress(KI_POSTPROCESS_INDEX_SHADER, KI_POSTPROCESS_EVENT_SHADER_BEGIN, ki::data_string(name));
        // The low four bits choose the kind of filter; 0 and values above 3 are refused. In mode 3
        // the shader gets no per-pixel setup and is called just once.
        switch (KsShaderDataGetMode(static_cast<KtShaderData *>(KiShaderGetData(shader))) & 0xF) {
          case 1: s |= g ? execute_matrix_filter(shader, entry, g) : kBad; break;
          case 2: s |= ks_sp_mt_exec(execute_variable_filter, shader, entry); break;
          case 3: s |= KiShaderExecuteEntry(shader, entry, nullptr); break;
          default: s |= kBad; break;
        }
        progress(KI_POSTPROCESS_INDEX_SHADER, KI_POSTPROCESS_EVENT_SHADER_END, none());
      }
    }
    result = s | c->exec_status | status_word();
    // Cleanup comes before the test that ends the loop, so bindings and copies are released for a
    // failing shader too. Its own status counts: a failed copy back stops the list.
    result |= ks_sp_exec_term_shader_globals(c);
    if (result != 0 || node == last) break;
  }
  c->current = nullptr;
  note(result == 0 ? KI_DIAG_POSTPROCESS_RUN_END : KI_DIAG_POSTPROCESS_RUN_FAILED);
  ks_sp_switch_batch_mode(old_batch, nullptr);
  // The buffer is displayed after a failure as well, showing whatever was completed. The closing
  // note has been chosen by then, so a display error changes just the returned status.
  result |= KiScreenBufferDisplay(buffer);
  progress(entry, KI_POSTPROCESS_EVENT_END, none());
  return result;
}
