// Shader auto-setup: the record a shader's auto-setup method reads, the call of that
// method with a record current, the reduced screen buffer the view can be rendered
// into for it and the post-processing run over that buffer. Every piece of global
// state a call changes (current record, background, renderer control, tone list,
// post-process list, screen-buffer control, view resolution and sub-image) is put
// back before it returns, whatever failed.
//
// The view, screen buffer, interfaces and post-process modules are reached by
// call-back id; the shading module's calls directly.

#include <optional>

#include "db_internal.h"
#include "db_journal.hpp"
#include "ki_control_override.hpp"

using db::Journal;

// The shading module's calls; weak, so that the database links without it.
extern "C" KtStatus KiBackgroundSet(struct _KtShader *shader) __attribute__((weak));
// Each use tests the function's address before the call: when the shading module is not linked, a
// weak function has a null address and calling it would crash.
extern "C" struct _KtShader *KiBackgroundGet(void) __attribute__((weak));
extern "C" KtStatus KiToneListSet(KtShaderReference list) __attribute__((weak));
extern "C" KtShaderReference KiToneListGet(void) __attribute__((weak));
extern "C" KtShaderReference KiShaderReferenceCreate(struct _KtShader *shader) __attribute__((weak));
extern "C" KtStatus KiShaderReferenceDestroy(KtShaderReference list, KtBoolean destroy_shaders) __attribute__((weak));

namespace {

constexpr const char *kSource = "kishaddb/db_autosetup";
// Statuses are bit words joined with |=, so a failed step leaves its bits in the result while the
// later steps, which put state back, still run. Joining both of these loses nothing: 0x40000012 |
// 2 is 0x40000012.
constexpr KtStatus kFail = KI_STATUS_FAIL;                                 // 2
constexpr KtStatus kRefused = KI_STATUS_ERROR | KI_COND_BAD_ARG;           // 0x40000012

// Controls and processes of other modules.
constexpr KtNat32 kToneIgnoresSubImages = 0x50025u;
constexpr KtNat32 kScanLineMethod = 0xC000Fu;
constexpr KtEnum kScanLineMethodAutoSetup = 0xC0002u;
constexpr KtNat32 kNoOutput = 0x450064u;
constexpr KtNat32 kBufferSize = 0x450013u;
constexpr KtNat32 kRenderProcess = 0x200002u;
constexpr KtNat32 kPostprocessProcess = 0x440001u;
constexpr KtBitfield kBufferPlanes = 5;  // colour and depth
constexpr KtNat32 kRenderStyleClass = 117;

// Call-back ids.
constexpr KtNat32 kViewGet = 0x9043Au;
constexpr KtNat32 kViewGetResolution = 0x9041Du;
constexpr KtNat32 kViewSetResolution = 0x9041Eu;
constexpr KtNat32 kViewGetSubImage = 0x9041Bu;
constexpr KtNat32 kViewSetSubImage = 0x9041Cu;
constexpr KtNat32 kBufferGet = 0x450001u;
constexpr KtNat32 kBufferSetControl = 0x450002u;
constexpr KtNat32 kBufferSet = 0x450421u;
constexpr KtNat32 kBufferSetSubImage = 0x450430u;
constexpr KtNat32 kBufferAllocate = 0x450435u;
constexpr KtNat32 kBufferDestroy = 0x45043Bu;
constexpr KtNat32 kBufferCreate = 0x45043Cu;
constexpr KtNat32 kRenderStyleExecute = 0x8C0400u;
constexpr KtNat32 kInterfaceGetClass = 0x8C0401u;

using ViewGetFunc = void *(*)(void);
using ViewResolutionGetFunc = KtStatus (*)(void *, KtNat32 *, KtNat32 *, KtDouble *);
using ViewResolutionSetFunc = KtStatus (*)(void *, KtNat32, KtNat32, KtDouble);
using ViewRectFunc = KtStatus (*)(void *, KtNat32 *);
using ViewRectSetFunc = KtStatus (*)(void *, const KtNat32 *);
using BufferGetFunc = void *(*)(void);
using BufferSetFunc = KtStatus (*)(void *);
using BufferControlFunc = KtStatus (*)(void *, KtNat32, _data *);
using BufferRectFunc = KtStatus (*)(void *, const KtNat32 *);
using BufferAllocateFunc = KtStatus (*)(void *, KtBitfield);
using BufferCreateFunc = void *(*)(void);
using ShaderFunc = KtStatus (*)(struct _KtShader *);
using ClassFunc = KtNat32 (*)(struct _KtShader *);
using ListSetFunc = KtStatus (*)(void *);
using ListGetFunc = void *(*)(void);

// A null buffer counts as done, so a record that never got a buffer can be released the same way.
// Without a destroy call-back the buffer stays and the result is kFail.
KtStatus destroy_buffer(void *buffer) {
  if (!buffer) return 0;
  auto destroy = ki::callback<BufferSetFunc>(kBufferDestroy);
  return destroy ? destroy(buffer) : kFail;
}

// Null is handed on as it is; __ShaderAutoSetupResetBuffer passes it when no buffer was current
// before.
KtStatus make_current(void *buffer) {
  auto set = ki::callback<BufferSetFunc>(kBufferSet);
  return set ? set(buffer) : kFail;
}

// Cuts towards zero: 101 at scale 0.5 gives 50.5 and so 50. A zero, negative or NaN product gives
// 0, which keeps the conversion to an unsigned type away from negative values. The value passes
// through a float first, so one above 2^24 may already be rounded.
KtNat32 scaled(KtNat32 value, KtDouble scale) {
  const KtDouble v = static_cast<KtDouble>(static_cast<KtFloat>(value)) * scale;
  return v > 0 ? static_cast<KtNat32>(v) : 0u;
}

// The render of the view into the current screen buffer, with the scan-line renderer
// set for it and no tone list; both are back afterwards.
KtStatus render_into_buffer(KtShaderDatabaseContext *c, const KtShaderAutoSetup *record) {
  _data method = ki::data_none();
  method.type = KI_TYPE_ENUM;
  method.value.enumeration = kScanLineMethodAutoSetup;
  KtStatus s = 0;
  {
    // The override lasts until the end of this block, so the renderer control is put back after
    // the tone list and before the status word is read.
    ki::ControlOverride renderer(kScanLineMethod, method);
    KtShaderReference tones = KiToneListGet ? KiToneListGet() : nullptr;
    // The list is touched only when there is one, and the same test decides whether it is put
    // back, so the two calls stay paired.
    if (tones && KiToneListSet) s |= KiToneListSet(nullptr);
    // A render style takes the place of the standard render process; it does not run in addition
    // to it.
    if (record->render_style) {
      auto execute = ki::callback<ShaderFunc>(kRenderStyleExecute);
      s |= execute ? execute(record->render_style) : kFail;
    } else {
      s |= KiExecute(kRenderProcess);
    }
    if (tones && KiToneListSet) s |= KiToneListSet(tones);
  }
  // Adds whatever status the context's shared word holds after the render, so that a condition
  // noted there but not returned by the call still reaches the caller.
  if (c->status_word) s |= __atomic_load_n(c->status_word, __ATOMIC_ACQUIRE);
  return s;
}

// The prototype's own method is enough; otherwise the plug-in table must exist, know the entry (a
// slot of 0 or more) and have a function in it.
bool has_autosetup(const KtShaderProto *p) {
  if (p->methods.autosetup) return true;
  const KtShaderExternalMethods *e = ks_db_runtime_table(p);
  const KtInt32 slot = ks_db_external_slot(KI_SHADER_ENTRY_AUTOSETUP);
  return e && slot >= 0 && e->slots[slot];
}

}  // namespace

/* ---- records ------------------------------------------------------------------------------------------ */

KI_INNER KtShaderAutoSetup *__ShaderAutoSetupCreate(void) {
  auto *r = static_cast<KtShaderAutoSetup *>(KiAllocate(sizeof(KtShaderAutoSetup)));
  if (r) *r = kDbAutoSetupDefault;
  return r;
}

// The record owns its buffer at this point: it is destroyed even when keep_buffer is set, as that
// flag only matters to __ShaderAutoSetupResetBuffer. The context's pointer is cleared first so
// that it does not outlive the record. The render style and the previous buffer are left alone.
KI_INNER KtStatus __ShaderAutoSetupDestroy(KtShaderAutoSetup *record) {
  if (!record) return 0;
  KtShaderDatabaseContext *c = ks_db_context();
  if (c && c->auto_setup == record) c->auto_setup = nullptr;
  const KtStatus s = destroy_buffer(record->buffer);
  KiDeallocate(record);
  return s;
}

// The kind alone decides which member of the value is read, so the caller has to fill in the one
// that fits it. An unknown kind changes nothing and gives kFail.
KI_INNER KtStatus __ShaderAutoSetupSetArg(KtShaderAutoSetup *record, KtNat32 kind, const _data *value) {
  if (!record || !value) return kFail;
  const KtDataValue &v = value->value;
  switch (kind) {
    // Replaces the pointer without destroying a buffer held before. A buffer set here is used by
    // __ShaderAutoSetupSetBuffer instead of a new one.
    case KI_AUTO_SETUP_BUFFER: record->buffer = v.ptr; return 0;
    case KI_AUTO_SETUP_RENDER: record->render = v.enumeration; return 0;
    case KI_AUTO_SETUP_SCALE: record->scale = v.dbl; return 0;
    case KI_AUTO_SETUP_KEEP_BUFFER: record->keep_buffer = v.boolean; return 0;
    case KI_AUTO_SETUP_RENDER_STYLE: {
      auto *style = static_cast<struct _KtShader *>(v.ptr);
      // Null clears the style and needs no check. Any other shader must be of the render style
      // class, and without the call-back that tells the class it is refused, leaving the old style
      // in place.
      if (style) {
        auto class_of = ki::callback<ClassFunc>(kInterfaceGetClass);
        if (!class_of || class_of(style) != kRenderStyleClass) return kRefused;
      }
      record->render_style = style;
      return 0;
    }
    default: return kFail;
  }
}

KI_INNER KtStatus __ShaderAutoSetupGetArg(KtShaderAutoSetup *record, KtNat32 kind, _data *value) {
  if (!record || !value) return kFail;
  // The answer is built in a local first, so an unknown kind leaves the caller's value untouched.
  _data d = ki::data_none();
  switch (kind) {
    case KI_AUTO_SETUP_BUFFER: d = ki::data_ptr(record->buffer); break;
    case KI_AUTO_SETUP_RENDER:
      d.type = KI_TYPE_ENUM;
      d.value.enumeration = record->render;
      break;
    case KI_AUTO_SETUP_SCALE: d = ki::data_double(record->scale); break;
    case KI_AUTO_SETUP_KEEP_BUFFER: d = ki::data_bool(record->keep_buffer); break;
    case KI_AUTO_SETUP_RENDER_STYLE: d = ki::data_ptr(record->render_style); break;
    default: return kFail;
  }
  *value = d;
  return 0;
}

KI_INNER KtShaderAutoSetup *__ShaderAutoSetupGet(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  return c ? c->auto_setup : nullptr;
}

// The context keeps only the pointer and does not take over the record. Null is accepted and makes
// the next __ShaderAutoSetup call fall back to the context's default record.
KI_INNER void __ShaderAutoSetupSet(KtShaderAutoSetup *record) {
  if (KtShaderDatabaseContext *c = ks_db_context()) c->auto_setup = record;
}

/* ---- the method call ------------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderAutoSetup(struct _KtShader *shader, KtShaderAutoSetup *record) {
  if (!shader)
    return ki::diagnostic(db::kBad, KI_DIAG_AUTO_SETUP_NULL, db::kModule, static_cast<const void *>(nullptr));
  KtShaderProto *p = shader->prototype;
  if (!ks_db_is_proto(p)) {
    ks_db_assert(kSource, __LINE__);
    return db::kBad;
  }
  if (!shader->data) ks_db_assert(kSource, __LINE__);
  // A shader without the method is a success, decided before any state is changed, so its change
  // time does not move either.
  if (!has_autosetup(p)) return 0;
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return db::kBad;
  _data hide = ki::data_none();
  // A failed read leaves the background where it is, but its status starts off the result of the
  // whole call.
  const KtStatus read = KiControlGet(KI_CONTROL_SHADER_AUTO_SETUP, &hide);
  const bool hide_background = read == 0 && hide.value.boolean;

  // The record given wins; without one, a record already current stays so, and only when there is
  // neither does the default serve. Keeping the old pointer lets a method call this function again
  // for another shader and find its own record current afterwards.
  KtShaderAutoSetup *before = c->auto_setup;
  if (record) c->auto_setup = record;
  else if (!before) c->auto_setup = &c->auto_setup_default;

  // The background is taken away for the call; its owner keeps it alive meanwhile.
  struct _KtShader *background = nullptr;
  KtStatus s = read;
  if (hide_background && KiBackgroundGet && KiBackgroundSet) {
    struct _KtShader *b = KiBackgroundGet();
    KtNat32 word = 0;
    // The background stays in place when its flags cannot be read or have bit 0x4 set. The
    // variable background is set only when it was really taken away, and that alone decides
    // whether it is put back.
    if (b && KiShaderGetFlags(b, 0, &word) == 0 && !(word & 0x4u)) {
      s |= KiBackgroundSet(nullptr);
      background = b;
    }
  }
  // The result is only collected here; returning on failure would skip putting back the background
  // and the record.
  s |= ks_db_call_autosetup_func(&p->methods, ks_db_runtime_table(p), shader->data);
  if (background) s |= KiBackgroundSet(background);
  c->auto_setup = before;
  // Done even when the method failed, since it may have changed arguments before that. The new
  // change time is later than the last reset, so the shader no longer counts as up to date.
  ks_db_shader_record_change(shader, c);
  // An interrupt may show in the direct check or in the shared status word; either one is reported
  // with the same bit.
  const bool interrupted = ks_db_check_interrupt() != 0 ||
                           (c->status_word && (__atomic_load_n(c->status_word, __ATOMIC_ACQUIRE) & KI_STATUS_INTERRUPTED));
  if (interrupted) s |= KI_STATUS_INTERRUPTED;
  return s;
}

/* ---- the buffer -------------------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderAutoSetupSetBuffer(KtShaderAutoSetup *record) {
  if (!record) return kRefused;
  auto get_buffer = ki::callback<BufferGetFunc>(kBufferGet);
  // Kept before anything can fail, for __ShaderAutoSetupResetBuffer to make current again. The two
  // calls belong in pairs: a second call here before the reset overwrites the buffer remembered by
  // the first.
  record->previous_buffer = get_buffer ? get_buffer() : nullptr;
  // A buffer the record already has is only made current: the view is not resized, the scale is
  // not used and nothing is rendered.
  if (record->buffer) return make_current(record->buffer);

  auto view_get = ki::callback<ViewGetFunc>(kViewGet);
  auto get_resolution = ki::callback<ViewResolutionGetFunc>(kViewGetResolution);
  auto set_resolution = ki::callback<ViewResolutionSetFunc>(kViewSetResolution);
  auto get_sub_image = ki::callback<ViewRectFunc>(kViewGetSubImage);
  auto set_sub_image = ki::callback<ViewRectSetFunc>(kViewSetSubImage);
  auto create = ki::callback<BufferCreateFunc>(kBufferCreate);
  auto set_control = ki::callback<BufferControlFunc>(kBufferSetControl);
  auto buffer_sub_image = ki::callback<BufferRectFunc>(kBufferSetSubImage);
  auto allocate = ki::callback<BufferAllocateFunc>(kBufferAllocate);
  // All call-backs are looked up before the first change, so a missing one cannot leave the view
  // half changed.
  if (!view_get || !get_resolution || !set_resolution || !get_sub_image || !set_sub_image || !create ||
      !set_control || !buffer_sub_image || !allocate)
    return kFail;
  void *view = view_get();
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1.0;
  KtNat32 sub_image[4] = {0, 0, 0, 0};
  // These values are what the view is put back to at the end, so the function stops here if they
  // cannot be read, while nothing needs undoing yet.
  KtStatus s = get_resolution(view, &width, &height, &aspect);
  s |= get_sub_image(view, sub_image);
  if (KI_FAILED(s)) return s;
  void *buffer = create();
  if (!buffer) return db::kNoMemory;

  KtNat32 size[2] = {scaled(width, record->scale), scaled(height, record->scale)};
  _data size_value = ki::data_none();
  size_value.type = KI_TYPE_NAT32_PTR;
  size_value.value.ptr = size;
  _data ignore = ki::data_none();
  // When tones ignore sub-images the whole reduced image is used and no bounds are set. A failed
  // read counts as off.
  const bool whole = KiControlGet(kToneIgnoresSubImages, &ignore) == 0 && ignore.value.boolean;
  s |= set_resolution(view, size[0], size[1], aspect);
  s |= set_control(buffer, kBufferSize, &size_value);
  if (!whole) {
    KtNat32 bounds[4];
    // The bounds are first and last column, then first and last row, with the last ones included.
    // They are scaled like the size so that the buffer covers the same part of the picture.
    for (int k = 0; k < 4; ++k) bounds[k] = scaled(sub_image[k], record->scale);
    // Scaling the last column can land one past the edge: a width of 5 at 0.5 gives 2 columns, and
    // last column 4 also gives 2, so it becomes 1. A size of 0 is left out because 0 - 1 would
    // wrap to a huge number.
    if (size[0] > 0 && bounds[1] >= size[0]) bounds[1] = size[0] - 1;
    if (size[1] > 0 && bounds[3] >= size[1]) bounds[3] = size[1] - 1;
    s |= set_sub_image(view, bounds);
    s |= buffer_sub_image(buffer, bounds);
  }
  const KtStatus allocated = allocate(buffer, kBufferPlanes);
  s |= allocated;
  // Only the allocation decides whether the buffer is kept; other failures just add to the status.
  // A buffer without planes is destroyed and the record stays without one, but the view is still
  // put back below.
  if (KI_FAILED(allocated)) {
    s |= destroy_buffer(buffer);
  } else {
    s |= make_current(buffer);
    // Stored before the render, so that a failed render still leaves the buffer with the record,
    // to be released by the reset or with the record.
    record->buffer = buffer;
    if (record->render == 1) s |= render_into_buffer(ks_db_context(), record);
  }
  // The view as it was: its resolution, and its sub-image (which the resolution
  // resets to the whole image) when that was a part of it.
  s |= set_resolution(view, width, height, aspect);
  // The last column and row are included, so 0 to 99 of a width of 100 is the whole image (99 + 1
  // == 100) and needs no call.
  if (sub_image[0] != 0 || sub_image[2] != 0 || sub_image[1] + 1 != width || sub_image[3] + 1 != height)
    s |= set_sub_image(view, sub_image);
  return s;
}

KI_INNER KtStatus __ShaderAutoSetupResetBuffer(KtShaderAutoSetup *record) {
  if (!record) return db::kBadArg;
  KtStatus s = 0;
  // With keep_buffer set the buffer stays in the record, and the next __ShaderAutoSetupSetBuffer
  // makes it current again without a new render. Otherwise the pointer is cleared, so that
  // destroying the record does not release the buffer twice.
  if (!record->keep_buffer && record->buffer) {
    s |= destroy_buffer(record->buffer);
    record->buffer = nullptr;
  }
  return s | make_current(record->previous_buffer);
}

// Puts a list holding only this shader in place of the post-process list, runs the process over
// the current buffer and puts the old list back. No shader means nothing to do and gives 0.
KI_INNER KtStatus __ShaderAutoSetupPostProcess(struct _KtShader *shader) {
  if (!shader) return 0;
  KtShaderDatabaseContext *c = ks_db_context();
  // The list calls come from the context's cached slots, 1 to set and 2 to get; without a context
  // both are null and the call fails before anything is changed.
  auto set_list = c ? reinterpret_cast<ListSetFunc>(c->cached[1]) : nullptr;
  auto get_list = c ? reinterpret_cast<ListGetFunc>(c->cached[2]) : nullptr;
  if (!set_list || !get_list || !KiShaderReferenceCreate || !KiShaderReferenceDestroy) return kFail;
  KtShaderReference one = KiShaderReferenceCreate(shader);
  if (!one) return db::kNoMemory;
  void *kept = get_list();
  KtStatus s = set_list(one);
  {
    _data off = ki::data_none();
    const bool was_off = KiControlGet(kNoOutput, &off) == 0 && off.value.boolean;
    std::optional<ki::ControlOverride> quiet;
    // Output is switched off only when it was on. The optional ends with the block, so the control
    // is back before the list is.
    if (!was_off) quiet.emplace(kNoOutput, ki::data_bool(1));
    s |= KiExecute(kPostprocessProcess);
  }
  // The old list goes back before the temporary one is destroyed, so the module is not left
  // holding a destroyed list. The 0 keeps the shader itself alive, as it belongs to the caller.
  s |= set_list(kept);
  return s | KiShaderReferenceDestroy(one, 0);
}

/* ---- the journalled forms ---------------------------------------------------------------------------------- */

KI_API KtShaderAutoSetup *KiShaderAutoSetupCreate(void) {
  Journal j("KiShaderAutoSetupCreate");
  return j.returns_pointer(__ShaderAutoSetupCreate());
}

KI_API KtStatus KiShaderAutoSetupDestroy(KtShaderAutoSetup *record) {
  Journal j("KiShaderAutoSetupDestroy");
  // Arguments are written only when the journal object tests true; the call itself runs either
  // way.
  if (j) j.pointer(record);
  return j.returns_status(__ShaderAutoSetupDestroy(record));
}

KI_API KtStatus KiShaderAutoSetupSetArg(KtShaderAutoSetup *record, KtNat32 kind, const _data *value) {
  Journal j("KiShaderAutoSetupSetArg");
  if (j) j.pointer(record).nat32(kind).data(value);
  return j.returns_status(__ShaderAutoSetupSetArg(record, kind, value));
}

KI_API KtStatus KiShaderAutoSetupGetArg(KtShaderAutoSetup *record, KtNat32 kind, _data *value) {
  Journal j("KiShaderAutoSetupGetArg");
  // The value is an output not yet filled in at this point, so a placeholder is written in its
  // place.
  if (j) j.pointer(record).nat32(kind).placeholder();
  return j.returns_status(__ShaderAutoSetupGetArg(record, kind, value));
}

KI_API KtShaderAutoSetup *KiShaderAutoSetupGet(void) {
  Journal j("KiShaderAutoSetupGet");
  return j.returns_pointer(__ShaderAutoSetupGet());
}

KI_API void KiShaderAutoSetupSet(KtShaderAutoSetup *record) {
  { Journal j("KiShaderAutoSetupSet"); }
  __ShaderAutoSetupSet(record);
}

KI_API KtStatus KiShaderAutoSetup(struct _KtShader *shader, KtShaderAutoSetup *record) {
  Journal j("KiShaderAutoSetup");
  if (j) j.shader(shader).pointer(record);
  return j.returns_status(__ShaderAutoSetup(shader, record));
}

KI_API KtStatus KiShaderAutoSetupSetBuffer(KtShaderAutoSetup *record) {
  Journal j("KiShaderAutoSetupSetBuffer");
  if (j) j.pointer(record);
  return j.returns_status(__ShaderAutoSetupSetBuffer(record));
}

KI_API KtStatus KiShaderAutoSetupResetBuffer(KtShaderAutoSetup *record) {
  Journal j("KiShaderAutoSetupResetBuffer");
  if (j) j.pointer(record);
  return j.returns_status(__ShaderAutoSetupResetBuffer(record));
}

KI_API KtStatus KiShaderAutoSetupPostProcess(struct _KtShader *shader) {
  Journal j("KiShaderAutoSetupPostProcess");
  if (j) j.shader(shader);
  return j.returns_status(__ShaderAutoSetupPostProcess(shader));
}
