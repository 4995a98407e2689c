// Field rendering: the two fields of an interlaced picture are rendered into two
// buffers (at full or half height), post-processed and filtered each, and composed
// into the current screen buffer. Also the module's default field filter and
// composer, made at initialise.
//
// Like the other composite runs it puts back only the module fields it sets (the
// post-process list and the batch mode), not a copy of the whole context: a pass
// inside the run may replace what the context owns.

#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "sp_internal.h"

namespace sp {
namespace {

constexpr KtNat32 kFieldIndex = 6;
constexpr KtStatus kDisplayRefused = 0x2;  // a result with this bit is not displayed
const void *const kNoFilter = reinterpret_cast<void *>(static_cast<uintptr_t>(0xFFFFFFFFu));
// The scan-line renderer's field control and its two values.
constexpr KtNat32 kScanLineField = 0xC0012;
constexpr KtEnum kFirstField = 0xC0001, kSecondField = 0xC0002;
constexpr KtInt32 kHalfMatrixSize = 3;
// Each field of a half-height picture is blurred a little across its rows, so that
// the composed frame does not flicker between them.
constexpr KtFloat kHalfMatrix[kHalfMatrixSize * kHalfMatrixSize] = {
    1.0f, 9.5f, 1.0f, 13.0f, 43.0f, 13.0f, 1.0f, 9.5f, 1.0f,
};

struct FieldSize {
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1;
  KtNat32 sub[4] = {0, 0, 0, 0};
  bool operator==(const FieldSize &o) const {
    return width == o.width && height == o.height && sub[0] == o.sub[0] && sub[1] == o.sub[1] &&
           sub[2] == o.sub[2] && sub[3] == o.sub[3];
  }
};

KtStatus field_size(SpContext *c, int i, FieldSize *out) {
  if (c->render_process != KI_PROCESS_POSTPROCESS_NONE) {
    auto view = static_cast<KtView>(c->field_view[i]);
    return KiViewGetResolution(view, &out->width, &out->height, &out->aspect) | KiViewGetSubImage(view, out->sub);
  }
  auto *sb = static_cast<_KtScreenBuffer *>(c->field_buffer[i]);
  return get_buffer_resolution(sb, &out->width, &out->height) | KiScreenBufferGetSubImage(sb, out->sub);
}

KtShaderReference one_shader_list(KtShader *shader) { return KiShaderListCreate(1, &shader); }

KtShader *half_matrix() {
  KtShader *m = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "matrix");
  if (!m) return nullptr;
  const _data rows = ki::data_int32(kHalfMatrixSize), matrix = ki::data_ptr(kHalfMatrix);
  KiShaderSetArg(m, "rows", &rows);
  KiShaderSetArg(m, "columns", &rows);
  KiShaderSetArg(m, "matrix", &matrix);
  return m;
}

// What the run made or changed, for the clean-up.
struct FieldRun {
  _KtScreenBuffer *caller_buffer = nullptr;
  KtView caller_view = nullptr;
  KtView view[2] = {nullptr, nullptr};
  bool view_made[2] = {false, false};
  _KtScreenBuffer *buffer[2] = {nullptr, nullptr}, *output = nullptr;
  bool buffer_made[2] = {false, false}, output_made = false;
  void *list = nullptr;
  KtBoolean batch = 0;
  bool batch_switched = false;
};

void clean_up(SpContext *c, FieldRun &r) {
  c->list = r.list;
  if (r.batch_switched) ks_sp_switch_batch_mode(r.batch, nullptr);
  KiScreenBufferSet(r.caller_buffer);
  for (int i = 0; i < 2; ++i)
    if (r.buffer_made[i]) KiScreenBufferDestroy(r.buffer[i]);
  if (r.output_made) KiScreenBufferDestroy(r.output);
  KiViewSet(r.caller_view);
  for (int i = 0; i < 2; ++i)
    if (r.view_made[i]) KiViewDestroy(r.view[i]);
}

// The copies a half-height run renders through: half the height (rounded up), half
// the pixel aspect and half the sub-image's rows, when there is a render to make.
KtStatus half_views(SpContext *c, FieldRun &r, FieldSize &size) {
  const bool rendering = c->render_process != KI_PROCESS_POSTPROCESS_NONE;
  if (rendering) {
    size.sub[2] /= 2;
    size.sub[3] /= 2;
    size.height = (size.height + 1) / 2;
    size.aspect /= 2;
  }
  for (int i = 0; i < 2; ++i) {
    auto given = static_cast<KtView>(c->field_view[i]);
    r.view[i] = given ? KiViewCopy(given) : KiViewCreate();
    if (!r.view[i]) return kNoMemory;
    r.view_made[i] = true;
    if (rendering && KI_FAILED(KiViewSetResolution(r.view[i], size.width, size.height, size.aspect) |
                               KiViewSetSubImage(r.view[i], size.sub)))
      return kBad;
  }
  return 0;
}

KtStatus render_fields(SpContext *c, FieldRun &r, const FieldSize &size) {
  const KtView before = KiViewGet();
  const bool split = c->field_mode == KI_FIELD_MODE_SPLIT;
  _data kept = ki::data_none();
  const bool have_control = split && KiControlGet(kScanLineField, &kept) == 0;
  KtStatus s = 0;
  for (int i = 0; i < 2 && !KI_FAILED(s); ++i) {
    s |= set_buffer_resolution(r.buffer[i], size.width, size.height);
    KiScreenBufferSet(r.buffer[i]);
    KiViewSet(r.view[i]);
    if (have_control) {
      _data field = ki::data_none();
      field.type = KI_TYPE_ENUM;
      field.value.enumeration = i == 0 ? kFirstField : kSecondField;
      KiControlSet(kScanLineField, &field);
    }
    if (!KI_FAILED(s)) s |= KiExecute(c->render_process);
    if (have_control) KiControlSet(kScanLineField, &kept);
  }
  KiViewSet(before);
  return s;
}

KtStatus postprocess_fields(SpContext *c, FieldRun &r) {
  KtStatus s = 0;
  for (int i = 0; i < 2 && !KI_FAILED(s); ++i) {
    KiScreenBufferSet(r.buffer[i]);
    KiViewSet(r.view[i]);
    s |= KiExecute(c->postprocess_process);
  }
  KiViewSet(r.caller_view);
  return s;
}

// The filter over each field (its status is not the run's).
void filter_fields(SpContext *c, FieldRun &r, bool half) {
  if (c->field_filter == kNoFilter) return;
  KtShader *made = nullptr;
  auto *filter = static_cast<KtShader *>(c->field_filter);
  if (!filter) filter = half ? (made = half_matrix()) : c->default_filter;
  if (!filter) return;
  if (KtShaderReference list = one_shader_list(filter)) {
    c->list = list;
    for (_KtScreenBuffer *field : r.buffer) {
      KiScreenBufferSet(field);
      KiExecute(KI_PROCESS_POSTPROCESS_FULL);
    }
    c->list = nullptr;
    KiShaderReferenceDestroy(list, 0);
  }
  if (made) KiShaderDestroy(made);
}

void compose_fields(SpContext *c, FieldRun &r, bool half) {
  if (!c->default_composer) return;
  KtShaderReference list = one_shader_list(c->default_composer);
  if (!list) return;
  c->list = list;
  KiScreenBufferSet(r.output);
  const _data first = ki::data_ptr(r.buffer[0]), second = ki::data_ptr(r.buffer[1]);
  const _data halved = ki::data_bool(half);
  KiShaderSetArg(c->default_composer, "buffer1", &first);
  KiShaderSetArg(c->default_composer, "buffer2", &second);
  KiShaderSetArg(c->default_composer, "half resolution", &halved);
  KiExecute(KI_PROCESS_POSTPROCESS_FULL);
  c->list = nullptr;
  KiShaderReferenceDestroy(list, 0);
}

KtStatus make_buffers(SpContext *c, FieldRun &r, const FieldSize &size, bool half) {
  KtStatus s = 0;
  for (int i = 0; i < 2 && !KI_FAILED(s); ++i) {
    r.buffer[i] = static_cast<_KtScreenBuffer *>(c->field_buffer[i]);
    s |= create_buffer_if_needed(&r.buffer[i], size.width, size.height, &r.buffer_made[i]);
  }
  if (KI_FAILED(s)) return s;
  r.output = r.caller_buffer;
  const KtNat32 rows = half ? 2 * size.height : size.height;
  s |= create_buffer_if_needed(&r.output, size.width, rows, &r.output_made);
  if (!KI_FAILED(s)) s |= set_buffer_resolution(r.output, size.width, rows);
  return s;
}

// A default shader: the preferred prototype, else "none"; null when it cannot be made.
KtShader *default_shader(const char *preferred) {
  return KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS,
                        KsShaderExists(KI_SHADER_CLASS_POSTPROCESS, preferred) ? preferred : "none");
}

KtStatus report(SpContext *c, KtNat32 event) {
  c->process_index = kFieldIndex;
  return progress(kFieldIndex, event, ki::data_none());
}

}  // namespace
}  // namespace sp

using namespace sp;

KtStatus ks_sp_exec_field(void) {
  SpContext *c = context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  const bool half = c->field_mode == KI_FIELD_MODE_HALF;
  FieldSize sizes[2];
  if (const KtStatus s = field_size(c, 0, &sizes[0]) | field_size(c, 1, &sizes[1]); KI_FAILED(s)) return s;
  if (!(sizes[0] == sizes[1])) return kBad;
  FieldSize size = sizes[0];
  FieldRun r;
  r.caller_buffer = KiScreenBufferGet();
  r.caller_view = KiViewGet();
  r.list = c->list;
  for (int i = 0; i < 2; ++i) r.view[i] = static_cast<KtView>(c->field_view[i]);
  KtStatus s = half ? half_views(c, r, size) : 0;
  // From its begin event on the run is process 6, and it stays so when the run ends.
  const bool begun = !KI_FAILED(s);
  if (begun) {
    report(c, KI_POSTPROCESS_EVENT_BEGIN);
    s = ks_sp_switch_batch_mode(c->batch_mode, &r.batch);
    r.batch_switched = !KI_FAILED(s);
  }
  if (!KI_FAILED(s)) s = make_buffers(c, r, size, half);
  if (!KI_FAILED(s) && c->render_process != KI_PROCESS_POSTPROCESS_NONE) s = render_fields(c, r, size);
  if (!KI_FAILED(s) && c->list && c->postprocess_process != KI_PROCESS_POSTPROCESS_NONE)
    s = postprocess_fields(c, r);
  if (KI_FAILED(s)) {
    clean_up(c, r);
    if (begun) c->process_index = kFieldIndex;
    return s;
  }
  filter_fields(c, r, half);
  compose_fields(c, r, half);
  r.batch_switched = false;
  const KtStatus result = ks_sp_switch_batch_mode(r.batch, nullptr);
  if (!(result & kDisplayRefused)) KiScreenBufferDisplay(r.output);
  clean_up(c, r);
  report(c, KI_POSTPROCESS_EVENT_END);
  return result;
}

KtStatus ks_sp_ren_init(void) {
  SpContext *c = context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  c->field_filter = nullptr;
  c->default_filter = default_shader("matrix");
  c->default_composer = default_shader("interlace");
  if (c->default_filter && c->default_composer) return 0;
  ks_sp_ren_term();
  return kNoMemory;
}

KtStatus ks_sp_ren_term(void) {
  SpContext *c = context();
  if (!c) return 0;
  c->field_filter = nullptr;
  if (c->default_filter) KiShaderDestroy(c->default_filter);
  if (c->default_composer) KiShaderDestroy(c->default_composer);
  c->default_filter = c->default_composer = nullptr;
  return 0;
}
