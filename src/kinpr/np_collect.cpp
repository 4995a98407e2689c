// Stroke collection: the hidden-line process draws the current scene with three of
// the current driver's call-backs replaced by the module's hooks, and every line it
// sends becomes a stroke that remembers its scene primitive (through property 318,
// which the hidden-line copies carry) and its edge flag. The hooks are only in place
// for the run; outside one they pass nothing on.

#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kirenhid.h"
#include "np_internal.h"

namespace kinpr {
namespace {

constexpr KtNat32 kGeometryExtraContents = 0x20001u;
constexpr KtNat32 kChildren = KI_PRIM_PROPERTY_PREFS;
constexpr KtNat32 kScreenPoints = 0x4u;

KtStatus edge_callback(void *primitive, void *) {
  NpState *s = state();
  if (s && s->collecting) s->source = source_of(static_cast<KtPrim *>(primitive));
  return 0;
}

KtStatus edge_flag_callback(KtNat32 flags) {
  NpState *s = state();
  if (s && s->collecting) s->edge_flag = flags;
  return 0;
}

KtStatus image_prim_callback(KtBitfield kind, KtInt32 count, const KtImagePrimitivePoints *record) {
  NpState *s = state();
  // Circles and arcs come with one point, world output without the screen bit.
  if (!s || !s->collecting || !(kind & kScreenPoints) || count < 2 || !record || !record->screen) return 0;
  if (!KiPrimitiveGetNPREdgeEnabled(s->source)) return 0;
  _KtNPREdge *e = KiNPREdgeCreateFromHPoints(record->screen, static_cast<KtNat32>(count), s->source, s->edge_flag);
  if (!e) return 0;
  _KtNPREdgeRef *node = KiNPREdgeReferenceCreate(e);
  if (!node) {
    KiNPREdgeDestroy(e);
    return 0;
  }
  s->building = KiNPREdgeReferenceAppend(s->building, node);
  return 0;
}

// Every scene primitive, also inside groups and instances, becomes its own source.
void mark(_pref *list, int depth) {
  // A reference cycle through instances would never end; no scene is that deep.
  if (depth > 64) return;
  visit(list, [&](_pref *node) {
    auto *prim = static_cast<KtPrim *>(node->datum);
    if (!prim) return;
    mark_source(prim);
    const KtNat32 type = KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK;
    if (type != KI_PRIM_TYPE_GROUP && type != KI_PRIM_TYPE_INSTANCE) return;
    _data v = ki::data_none();
    if (KiPrimitiveGetProperty(prim, kChildren, &v) != 0 || !v.value.ptr) return;
    if (_pref *children = *static_cast<_pref **>(v.value.ptr)) mark(children, depth + 1);
  });
}

struct SavedHooks {
  _KtDriver *driver;
  KtFunc geometry, primitive, flag;
};

SavedHooks install_hooks() {
  SavedHooks h{KiDriverGet(), nullptr, nullptr, nullptr};
  h.geometry = KiDriverGetCallBack(h.driver, KI_CALLBACK_DRIVER_EDGE_GEOMETRY);
  h.flag = KiDriverGetCallBack(h.driver, KI_CALLBACK_DRIVER_EDGE_FLAG);
  h.primitive = KiDriverGetCallBack(h.driver, KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE);
  KiDriverSetCallBack(h.driver, KI_CALLBACK_DRIVER_EDGE_GEOMETRY, ki::as_func(edge_callback));
  KiDriverSetCallBack(h.driver, KI_CALLBACK_DRIVER_EDGE_FLAG, ki::as_func(edge_flag_callback));
  KiDriverSetCallBack(h.driver, KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE, ki::as_func(image_prim_callback));
  return h;
}

// A driver slot cannot be emptied again: where the driver had none, the hook stays
// and, outside a collection, does nothing (as the empty slot did).
void restore_hooks(const SavedHooks &h) {
  if (h.geometry) KiDriverSetCallBack(h.driver, KI_CALLBACK_DRIVER_EDGE_GEOMETRY, h.geometry);
  if (h.flag) KiDriverSetCallBack(h.driver, KI_CALLBACK_DRIVER_EDGE_FLAG, h.flag);
  if (h.primitive) KiDriverSetCallBack(h.driver, KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE, h.primitive);
}

KtStatus run_hidden_line(NpState &s) {
  _data extra = ki::data_none();
  KiControlGet(kGeometryExtraContents, &extra);
  const KtNat32 code = s.prim_property;
  s.contents = KiContentsUnion(static_cast<KtContents *>(extra.value.ptr), 1, &code);
  _data with = ki::data_ptr(s.contents);
  KiControlSet(kGeometryExtraContents, &with);
  // The hidden-line copies carry property 318 only when its extra contents name it.
  _data hl_extra = ki::data_none();
  KiControlGet(KI_CTL_HL_EXTRA_CONTENTS, &hl_extra);
  auto *hl_had = static_cast<KtContents *>(hl_extra.value.ptr);
  _data hl_with = ki::data_ptr(hl_had ? KiContentsUnion(hl_had, 1, &code) : KiContentsMatch(1, &code));
  KiControlSet(KI_CTL_HL_EXTRA_CONTENTS, &hl_with);
  _data clear = ki::data_none();
  const bool had_clear = KiControlGet(KI_CONTROL_DRIVER_CLEAR, &clear) == 0;
  _data off = ki::data_bool(0);
  if (had_clear) KiControlSet(KI_CONTROL_DRIVER_CLEAR, &off);
  _data on = ki::data_bool(1);
  KiControlSet(KI_CTL_HL_EDGE_GEOMETRY, &on);
  s.collecting = true;
  const KtStatus st = KiExecute(s.continuous ? KI_PROCESS_HIDDEN_LINE_CONTINUOUS : KI_PROCESS_HIDDEN_LINE);
  s.collecting = false;
  _data none = ki::data_ptr(nullptr);
  KiControlSet(kGeometryExtraContents, &none);
  if (had_clear) KiControlSet(KI_CONTROL_DRIVER_CLEAR, &clear);
  hl_extra.type = KI_TYPE_POINTER;
  KiControlSet(KI_CTL_HL_EXTRA_CONTENTS, &hl_extra);
  return st;
}

}  // namespace

KtStatus collect_edges() {
  NpState &s = *state();
  refresh_view();
  s.building = nullptr;
  s.edge_flag = 0;
  s.source = nullptr;
  _pref *scene = KiPrimitiveListGet();
  if (!scene) return 0;
  mark(scene, 0);
  const SavedHooks hooks = install_hooks();
  const KtStatus st = run_hidden_line(s);
  restore_hooks(hooks);
  destroy_edges(s.edges);
  s.edges = s.building;
  s.building = nullptr;
  return st;
}

}  // namespace kinpr
