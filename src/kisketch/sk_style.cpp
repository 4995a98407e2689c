// The style base class: progress events, the interrupt check, replacing every
// render primitive's material by a copy with chosen shaders and putting the
// originals back, the model size and the background pass.

#include <cmath>
#include <cstring>

#include "ki_material.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpost.h"
#include "kiview.h"
#include "sk_style.h"

namespace kisketch {

// Looks the number up before it looks at the pointer, so an unknown number answers kFail even with
// a null value. Any type other than colour or float is read as a KtBoolean, so a table may hold
// only those three types.
KtStatus param_get(std::span<const ParamField> fields, KtNat32 number, _data *value) {
  if (number >= fields.size()) return kFail;
  if (!value) return kBadArg;
  const ParamField &f = fields[number];
  *value = ki::data_none();
  value->type = f.type;
  if (f.type == KI_TYPE_COLOUR) value->value.colour = *static_cast<const KtColour *>(f.value);
  else if (f.type == KI_TYPE_FLOAT) value->value.flt = *static_cast<const KtFloat *>(f.value);
  else value->value.boolean = *static_cast<const KtBoolean *>(f.value);
  return 0;
}

// Writes straight through the pointer in the table, into the style object itself. Types must match
// exactly and nothing is converted: an int32 sent to a float field answers kBadArg and the field
// keeps its value.
KtStatus param_set(std::span<const ParamField> fields, KtNat32 number, const _data *value) {
  if (number >= fields.size()) return kFail;
  // A value of another type would be read as the wrong words: refused, nothing stored.
  if (!value || value->type != fields[number].type) return kBadArg;
  const ParamField &f = fields[number];
  if (f.type == KI_TYPE_COLOUR) *static_cast<KtColour *>(f.value) = value->value.colour;
  else if (f.type == KI_TYPE_FLOAT) *static_cast<KtFloat *>(f.value) = value->value.flt;
  else *static_cast<KtBoolean *>(f.value) = value->value.boolean;
  return 0;
}

// Without a host callback the status goes nowhere from here, so a caller must also return it, as
// RenderBackground does.
void report_status(KtStatus s) {
  using SetGlobalStatus = void (*)(KtStatus);
  if (auto report = ki::callback<SetGlobalStatus>(KI_CB_INTERFACE_SET_GLOBAL_STATUS)) report(s);
}

KtStatus set_control(KtNat32 id, _data v) { return KiControlSet(id, &v); }

// Fills rect with inclusive limits: a view covering 400 x 300 pixels from the origin gives {0,
// 399, 0, 299}. The evaluation comes first because the rectangle is asked of the evaluated view.
// On failure rect is left unwritten.
bool view_sub_image(KtNat32 rect[4]) {
  if (KiViewEvaluate(nullptr) != 0) return false;
  _data v = ki::data_none();
  if (KiViewParamGet(KI_VIEW_PARAM_IMAGE_RECT, &v) != 0 || !v.value.ptr) return false;
  std::memcpy(rect, v.value.ptr, 4 * sizeof(KtNat32));
  return true;
}

}  // namespace kisketch

using namespace kisketch;

// A style destroyed between ReplaceMaterials and RestoreMaterials still gives the primitives their
// own materials back. After a restore this does nothing.
KcPluginStyle::~KcPluginStyle() { release_saved(); }

// Because it is noexcept, a new expression checks the result for null and skips the constructor
// when the allocation fails.
void *KcPluginStyle::operator new(std::size_t size) noexcept { return KiAllocate(KtNat32(size)); }
void KcPluginStyle::operator delete(void *block) noexcept {
  if (block) KiDeallocate(block);
}

void KcPluginStyle::SetBGColour(const KtFloat *colour) {
  if (colour) std::memcpy(background_colour, colour, sizeof background_colour);
}

// Caches the host's callbacks for the render. Until this has run both pointers are null: events
// are dropped and CheckInterrupt answers 0. A callback installed later is seen only after the next
// call.
void KcPluginStyle::InitialiseRender() {
  interrupt = reinterpret_cast<KtInt32 (*)(void)>(KiCallBackGet(KI_CALLBACK_DRIVER_CHECK_INTERRUPT));
  progress = reinterpret_cast<KtProgressFunc>(KiCallBackGet(KI_CB_PROGRESS));
}

void KcPluginStyle::send(KtNat32 event, _data *value) {
  if (progress) progress(event, value);
}

void KcPluginStyle::BeginPhase(KtNat32 phase) {
  _data empty = ki::data_none();
  // The phase sits in the second byte: phase 2 gives 0x820000 | 0x200 = 0x820200, with the event
  // code ORed into it.
  send(kEventBase | phase << 8 | KI_SKETCH_EVENT_BEGIN, &empty);
}

void KcPluginStyle::EndPhase(KtNat32 phase) {
  _data empty = ki::data_none();
  send(kEventBase | phase << 8 | KI_SKETCH_EVENT_END, &empty);
}

void KcPluginStyle::ProgressPercent(KtNat32 phase, KtDouble percent) {
  _data v = ki::data_double(percent);
  send(kEventBase | phase << 8 | KI_SKETCH_EVENT_PERCENT, &v);
}

// Turns one percentage into the phase's events: 0 opens the phase, 100 sends the last percentage
// and then closes it, anything between is a percentage alone. The comparisons are exact, so a
// caller must pass exactly 0 and 100 for the phase to open and close.
void KcPluginStyle::Progress(KtFloat percent, KtNat32 phase) {
  if (!progress) return;
  if (percent == 0.0f) {
    BeginPhase(phase);
  } else if (percent == 100.0f) {
    ProgressPercent(phase, 100.0);
    EndPhase(phase);
  } else {
    ProgressPercent(phase, percent);
  }
}

KtInt32 KcPluginStyle::CheckInterrupt() { return interrupt ? interrupt() : 0; }

KtFloat KcPluginStyle::ToPixels(KtFloat points) const {
  if (pixel_width == 0.0f && pixel_height == 0.0f) return points;
  return KtFloat(points / 72.0 / ((double(pixel_width) + pixel_height) * 0.5 / 25.4));
}

namespace {

// The order must match given[] and own[] in ReplaceMaterials, which share the index; entry 0 has
// to stay the colour class because the picture test reads own[0].
constexpr KtNat32 kClasses[4] = {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY,
                                 KI_SHADER_CLASS_DISPLACEMENT};

}  // namespace

// The list must not be null, since the first node is counted before anything is compared. A single
// node that points to itself counts as 1.
KtNat32 kisketch::count_nodes(_pref *list) {
  KtNat32 n = 0;
  _pref *node = list;
  do {
    ++n;
    node = node->next;
  } while (node && node != list);
  return n;
}

bool kisketch::shows_image(KtShader *colour) {
  KtNat32 class_id = 0;
  const char *name = nullptr;
  if (KiShaderEnquire(colour, &class_id, &name, nullptr, nullptr) != 0 || !name) return false;
  // A whole-name comparison: a shorter name must not be read past its end.
  if (std::strcmp(name, "tamsu wrapped image") != 0) return false;
  _data region = ki::data_none();
  if (KiShaderGetArg(colour, "image region", &region) != 0) return false;
  KtNat32 first = 0;
  std::memcpy(&first, &region.value, sizeof first);
  return first != 0;
}

// Gives each primitive a working material: its own shaders, overridden by every non-null shader
// passed in. With keep_images zero, a primitive whose colour shader shows a picture keeps its own
// shaders; otherwise it is treated like the rest. Answers 1 on success, an empty scene included,
// and 0 on failure. There is one record, so RestoreMaterials must come before the next call.
KtInt32 KcPluginStyle::ReplaceMaterials(KtShader *colour, KtShader *reflectance, KtShader *transparency,
                                        KtShader *displacement, KtInt32 keep_images, KtInt32 single_sided) {
  // A list that could not be made is a failure, not an empty scene.
  if (KI_FAILED(KiRenderPrimitiveListFetch(&primitive_list))) {
    primitive_list = nullptr;
    return 0;
  }
  if (!primitive_list) return 1;
  const KtNat32 n = count_nodes(primitive_list);
  // Entry i belongs to the i-th node, so the list stays fetched until release_saved has walked it
  // in the same order.
  saved_materials = static_cast<KtMaterial **>(KiAllocate(KtNat32(n * sizeof(KtMaterial *))));
  if (!saved_materials) {
    KiRenderPrimitiveListRelease();
    primitive_list = nullptr;
    return 0;
  }
  if (single_sided) {
    saved_sidedness = static_cast<KtInt32 *>(KiAllocate(KtNat32(n * sizeof(KtInt32))));
    if (!saved_sidedness) {
      KiDeallocate(saved_materials);
      // release_saved takes a non-null pointer as a record to undo, so it must not outlive the
      // block.
      saved_materials = nullptr;
      KiRenderPrimitiveListRelease();
      primitive_list = nullptr;
      return 0;
    }
  }
  KtShader *given[4] = {colour, reflectance, transparency, displacement};
  _pref *node = primitive_list;
  for (KtNat32 i = 0; i < n; ++i, node = node->next) {
    auto *prim = static_cast<KtPrim *>(node->datum);
    KtMaterial *m = KiPrimitiveGetMaterial(prim);
    saved_materials[i] = m;
    KtMaterial *w = m ? KiMaterialCopy(m) : KiMaterialCreate();
    if (!w) {
      // Put back what was replaced so far; nothing is left half done.
      saved_count = i;
      release_saved();
      return 0;
    }
    KtShader *own[4] = {nullptr, nullptr, nullptr, nullptr};
    if (m)
      for (int k = 0; k < 4; ++k) own[k] = KiMaterialGetShader(m, kClasses[k]);
    const bool keep = !keep_images && own[0] && shows_image(own[0]);
    if (!keep)
      for (int k = 0; k < 4; ++k)
        if (KtShader *s = given[k] ? given[k] : own[k]) KiMaterialSetShader(w, s);
    // The primitive's own material stays alive while the working copy stands in.
    if (m) KiMaterialIncrementReferenceCount(m);
    KiPrimitiveSetMaterial(prim, w);
    if (saved_sidedness) {
      saved_sidedness[i] = KiPrimitiveGetSidedness(prim);
      KiPrimitiveSetSidedness(prim, 1);
    }
  }
  saved_count = n;
  return 1;
}

// Puts back the first saved_count materials (and sidedness) and frees the record.
void KcPluginStyle::release_saved() {
  // Also covers the empty scene and a second call, which have nothing to undo.
  if (!saved_materials || !primitive_list) return;
  _pref *node = primitive_list;
  for (KtNat32 i = 0; i < saved_count; ++i, node = node->next) {
    auto *prim = static_cast<KtPrim *>(node->datum);
    // Fetched before the original goes back, because the primitive is the only place that still
    // knows the working copy.
    KtMaterial *w = KiPrimitiveGetMaterial(prim);
    KtMaterial *m = saved_materials[i];
    if (m) {
      // The primitive takes the original first; only then is the reference from ReplaceMaterials
      // given up, so the material cannot die in between.
      KiPrimitiveSetMaterial(prim, m);
      KiMaterialDecrementReferenceCount(m);
    } else {
      // A primitive that had no material has none again (no reference was taken).
      KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_MATERIAL);
    }
    if (w && w != m) KiMaterialDestroy(w);
    if (saved_sidedness) KiPrimitiveSetSidedness(prim, KtBoolean(saved_sidedness[i]));
  }
  KiDeallocate(saved_materials);
  if (saved_sidedness) KiDeallocate(saved_sidedness);
  saved_materials = nullptr;
  saved_sidedness = nullptr;
  saved_count = 0;
  KiRenderPrimitiveListRelease();
  primitive_list = nullptr;
}

void KcPluginStyle::RestoreMaterials() { release_saved(); }

// Widens to double before subtracting. Bounds of -1 to 1 on each axis give sqrt(4 + 4 + 4), about
// 3.46.
double kisketch::bounds_diagonal(const KtFloat b[6]) {
  const double dx = double(b[1]) - b[0], dy = double(b[3]) - b[2], dz = double(b[5]) - b[4];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

KtFloat KcPluginStyle::GetModelSize(_pref *) {
  KtFloat b[6] = {0, 0, 0, 0, 0, 0};
  if (KiBoundsGet(b) != 0) return 0.0f;
  return KtFloat(bounds_diagonal(b));
}

// The size arguments are ignored; the current view decides. The buffer reaches from pixel 0 to the
// last one of the sub-image, so columns 10 to 29 need a width of 30. The caller owns the result.
_KtScreenBuffer *KcPluginStyle::CreateBackgroundBuffer(KtNat32, KtNat32) {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  if (!sb) return nullptr;
  KtNat32 rect[4];
  bool ok = view_sub_image(rect);
  if (ok) {
    const KtNat32 size[2] = {rect[1] + 1, rect[3] + 1};
    _data v = ki::data_ptr(size);
    ok = KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) == 0 &&
         KiScreenBufferSetSubImage(sb, rect) == 0 && KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR) == 0;
  }
  if (!ok) {
    KiScreenBufferDestroy(sb);
    return nullptr;
  }
  return sb;
}

// Runs a pass over an empty geometry state with lights, foreground and post-processes taken away,
// then puts everything back. The shader argument is not read.
KtStatus KcPluginStyle::RenderBackground(KtShader *, _KtScreenBuffer *buffer) {
  KtGeometryState *old_state = KiGeometryStateGet();
  KtGeometryState *state = KiGeometryStateCreate();
  if (!state) return 6;
  KtStatus gs = KiGeometryStateSet(state);
  if (gs != 0) {
    KiGeometryStateSet(old_state);
    KiGeometryStateDestroy(state);
    return gs;
  }
  // Comes after the switch to the new state; the caller's primitives return with old_state, as
  // nothing else here puts them back.
  KiPrimitiveListSet(nullptr);
  KtShaderReference lights = KiLightListGet();
  KtShader *foreground = KiForegroundGet();
  // Keeps the shader alive while it is not the current foreground; the matching destroy follows
  // once it is set again.
  if (foreground) KiShaderIncrementReferenceCount(foreground);
  void *postprocess = KiPostprocessListGet();
  KiLightListSet(nullptr);
  KiForegroundSet(nullptr);
  KiPostprocessListSet(nullptr);
  _data quantisation = ki::data_none();
  KiControlGet(KI_CONTROL_SR_PIXEL_FORMAT, &quantisation);
  set_control(KI_CONTROL_SR_PIXEL_FORMAT, ki::data_word(KI_TYPE_ENUM, 0xC0003u));
  _KtScreenBuffer *current = KiScreenBufferGet();
  KiScreenBufferSet(buffer);
  const KtStatus r = KiExecute(0x200002u);
  // A failed pass is reported but does not return here, because the steps below must still restore
  // the caller's state.
  if (r != 0) report_status(r);
  KiScreenBufferSet(current);
  KiPostprocessListSet(postprocess);
  KiForegroundSet(foreground);
  if (foreground) KiShaderDestroy(foreground);
  KiLightListSet(lights);
  KiControlSet(KI_CONTROL_SR_PIXEL_FORMAT, &quantisation);
  gs = KiGeometryStateSet(old_state);
  gs |= KiGeometryStateDestroy(state);
  // Statuses are ORed together, so test the result for zero rather than against one particular
  // code.
  return r | gs;
}

KtStatus KcPluginStyle::DestroyBackgroundBuffer(_KtScreenBuffer *buffer) {
  if (!buffer) return kFail;
  return KiScreenBufferDestroy(buffer);
}
