// The render data of an area light: made at the light's prerender from its arguments,
// it holds a copy of the emitting primitive expanded into triangles and near-
// rectangular quadrilaterals, one sampling tree per emitting polygon, the exitance in
// radiometric units and the total flux. Every shaded point asks it for samples.
//
// While any render data lives, bit 0x8000 of the geometry's expansion flags is set;
// the count of living render data and the value before the first are kept under the
// area render lock of the module context.

#include <cmath>
#include <cstring>
#include <new>

#include "ki_geom_entities.h"
#include "ki_geom_expand.h"
#include "ki_lighting.h"
#include "ki_support.hpp"
#include "kigeops.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishaddb.h"
#include "ki_area_gonio.h"
#include "ki_area_sky.h"
#include "po_area_internal.h"

namespace po::area {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtStatus kNoMemory = 0x40000006u;
constexpr KtStatus kUnknownUnits = 0x102u;
constexpr KtNat32 kDiagNoMemory = 910, kDiagPrerender = 912, kDiagUnits = 943, kDiagUnitsType = 944,
                  kDiagDegenerate = 1430;
constexpr KtNat32 kFaceterModule = 13u, kFaceterViewDependent = 0xD0002u, kFaceterFlags = 0xD0004u;
constexpr KtBitfield kFaceterAreaFlags = 0x3F0000u;
constexpr KtBitfield kExpandAreaLight = 0x8000u;
constexpr KtNat32 kExpandFlags = 0x46u;
constexpr KtNat32 kIrradianceCacheContext = 4u;
constexpr KtNat32 kInstance = 10u;

// Count of living render data and the expansion flags before the first.
KtNat32 g_expmode_changes = 0;
// This and the count above are read and written under the area lock. The saved flags have a
// meaning only while the count is above zero: the first render data stores them and the last one
// writes them back.
KtBitfield g_orig_expand_mode = 0;

// These are the codes that exitance() has a case for, so a code added here needs a case there too.
// Other codes, such as 1, 2 or 7, are replaced by 0 with a warning when the argument is set.
bool valid_units(KtInt32 u) { return u == 0 || u == 3 || u == 4 || u == 5 || u == 6 || u == 8; }

// Null when the module has no context; the two counting functions below then answer kBad and leave
// the count alone.
KtThreadLock area_lock() {
  Context *c = context();
  return c ? c->area_lock : nullptr;
}

// Counts one more render data; the first sets the area-light bit of the expansion flags.
KtStatus count_expand_mode(KtAreaRenderData *rd) {
  KtThreadLock lock = area_lock();
  if (!lock) return kBad;
  KtStatus s = 0;
  KiThreadDebugLock(lock, &s);
  if (s & KI_STATUS_FAIL) return s;
  // Only the step from 0 to 1 touches the control. With flags 0x1, the first render data saves 0x1
  // and sets 0x8001, a second one only raises the count to 2, and 0x1 returns when both are gone.
  if (g_expmode_changes == 0) {
    _data v = ki::data_none();
    s = KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &v);
    if (!(s & KI_STATUS_FAIL)) {
      g_orig_expand_mode = v.value.bits;
      _data set = ki::data_bits(v.value.bits | kExpandAreaLight);
      s = KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &set);
    }
  }
  // A failed get or set leaves the count at 0, so the next render data tries again. The mark in
  // the render data makes sure that its destruction takes back only what was really counted.
  if (!(s & KI_STATUS_FAIL)) {
    ++g_expmode_changes;
    rd->counted = 1;
  }
  KtStatus u = 0;
  KiThreadDebugUnlock(lock, &u);
  return s | u;
}

KtStatus uncount_expand_mode(KtAreaRenderData *rd) {
  // Destruction calls this for render data in any state. One whose prerender never reached the
  // counting has no mark and must not lower the count that others hold.
  if (!rd->counted) return 0;
  KtThreadLock lock = area_lock();
  if (!lock) return kBad;
  KtStatus s = 0;
  KiThreadDebugLock(lock, &s);
  if (s & KI_STATUS_FAIL) return s;
  rd->counted = 0;
  // The whole saved word goes back, not just the one bit, and only when the last counted render
  // data leaves.
  if (g_expmode_changes > 0 && --g_expmode_changes == 0) {
    _data set = ki::data_bits(g_orig_expand_mode);
    s |= KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &set);
  }
  KtStatus u = 0;
  KiThreadDebugUnlock(lock, &u);
  return s | u;
}

// The faceter's view-dependent and flags controls, set for the expansion and put back.
struct FaceterControls {
  // Each control has its own mark, because set() can fail between the two. If reading the flags
  // control fails, only the view-dependent control has been changed and restore() puts back just
  // that one.
  bool saved_view = false, saved_flags = false;
  _data view = ki::data_none(), flags = ki::data_none();
  KtStatus set() {
    // A nonzero answer leaves both controls untouched and counts as success; restore() then finds
    // no marks and does nothing.
    if (KiModuleIsInitialised(kFaceterModule, 0) != 0) return 0;
    KtStatus s = KiControlGet(kFaceterViewDependent, &view);
    if (s & KI_STATUS_FAIL) return s;
    _data off = ki::data_bool(0);
    s = KiControlSet(kFaceterViewDependent, &off);
    if (s & KI_STATUS_FAIL) return s;
    saved_view = true;
    s = KiControlGet(kFaceterFlags, &flags);
    if (s & KI_STATUS_FAIL) return s;
    _data area = ki::data_bits(kFaceterAreaFlags);
    s = KiControlSet(kFaceterFlags, &area);
    if (s & KI_STATUS_FAIL) return s;
    saved_flags = true;
    return 0;
  }
  KtStatus restore() {
    KtStatus s = 0;
    if (saved_flags) s |= KiControlSet(kFaceterFlags, &flags);
    if (saved_view) s |= KiControlSet(kFaceterViewDependent, &view);
    // Clearing the marks makes a second restore() harmless, so saved values are written back once
    // at most.
    saved_flags = saved_view = false;
    return s;
  }
};


// The emitting primitive as the copy's ancestors: its own ancestors, then itself.
KtStatus set_ancestors(KtPrim *copy, KtPrim *emitter) {
  // The emitter is appended after its own ancestors, or stands alone if it has none.
  // part_of_emitter() later searches a receiver's ancestor list for exactly this primitive. The
  // list is freed here only if the copy did not accept it.
  _pref *self = KiPrimitiveReferenceCreate(emitter);
  if (!self) return kNoMemory;
  _pref *list = KiPrimitiveGetAncestors(emitter, 1);
  list = list ? KiPrimitiveReferenceAppend(list, self) : self;
  _data v = ki::data_ptr(list);
  const KtStatus s = KiPrimitiveSetAncestors(copy, &v, 1);
  if (s & KI_STATUS_FAIL) KiPrimitiveReferenceDestroy(list, 0);
  return s;
}

// Makes the primitive nodes and the roots of the expanded primitives.
KtStatus build_roots(KtAreaRenderData *rd, KtNat32 polygons) {
  // The polygon count is an upper limit for the roots, held by the check on root_count below. At
  // least one slot is allocated, so a null result means lack of memory and not an empty primitive.
  rd->roots = static_cast<Node **>(KiAllocate(sizeof(Node *) * (polygons ? polygons : 1)));
  if (!rd->roots) return kNoMemory;
  rd->root_count = 0;
  rd->total_area = 0;
  KtStatus s = 0;
  KtNat32 considered = 0;
  _pref *n = rd->expanded;
  do {
    // The list is a ring entered at its last item: stepping before reading starts with the first
    // item, and the loop ends after the entry item itself has been handled.
    n = n->next;
    auto *prim = static_cast<KtPrim *>(n->datum);
    if (!prim) continue;
    auto *pn = static_cast<PrimNode *>(KiFreeListAllocate(utilities()->lists[2]));
    if (!pn) return s | kNoMemory;
    pn->prim = prim;
    pn->contents = KiPrimitiveGetContents(prim);
    pn->flags = KiContentsFindOffset(pn->contents, KI_VERT_PROPERTY_COLOUR) >= 0 ? kPrimVertexColours : 0;
    // The primitive nodes form a ring too, with prim_nodes pointing at the newest. The node is
    // linked before its polygons are read, so a later failure leaves it where the destruction will
    // find it.
    if (rd->prim_nodes) {
      pn->next = rd->prim_nodes->next;
      rd->prim_nodes->next = pn;
    } else {
      pn->next = pn;
    }
    rd->prim_nodes = pn;
    KtPolygon **polys = property<KtPolygon *>(prim, KI_PRIM_PROPERTY_POLYS);
    KtPolygon *first = polys ? *polys : nullptr, *poly = first;
    while (poly) {
      ++considered;
      const KtFloat *area = polygon_property<KtFloat>(prim, poly, KI_POLY_PROPERTY_AREA);
      const KtFloat *plane = polygon_property<KtFloat>(prim, poly, KI_POLY_PROPERTY_PLANE);
      auto **refs = polygon_property<KtVertexReference *>(prim, poly, KI_POLY_PROPERTY_VREFS);
      // Polygons with an area of 1e-6 or less, or without a plane or vertex references, get no
      // root and add nothing to the total area. The last test keeps the writes inside the
      // allocated array.
      if (area && *area > 1e-6f && plane && refs && *refs && rd->root_count < polygons) {
        VertexSample *corners[4];
        KtNat32 count = 0;
        bool ok = true;
        KtVertexReference *r = *refs;
        do {
          KtVert *vert = KiVertexReferenceGetVert(r);
          // Only three or four corners can be sampled. A quadrilateral leaves the loop when the
          // references come round again; a fifth corner arrives with count at 4 and rules the
          // polygon out.
          if (count == 4 || !vert) {
            ok = false;
            break;
          }
          VertexSample *v = nullptr;
          // Polygons that share a vertex share its sample, so it is evaluated once per receiver.
          // Two triangles with a common edge need four samples, not six.
          if (auto it = rd->vertex_index->find(vert); it != rd->vertex_index->end()) {
            v = it->second;
          } else {
            v = po_avs_from_KtVert(rd, prim, vert);
            if (!v) return s | kNoMemory;
            try {
              rd->vertex_index->emplace(vert, v);
            } catch (...) {
              return s | kNoMemory;
            }
          }
          corners[count++] = v;
          r = KiVertexReferenceGetNext(r);
        } while (r && r != *refs);
        if (ok && count >= 3) {
          KtStatus made = 0;
          // A null root without the failure bit just leaves this polygon out. With the failure bit
          // the whole build stops; any other status bits are carried along in the result.
          if (Node *root = make_root(rd, pn, poly, corners, count, plane, *area, &made)) {
            rd->total_area += element_of(root)->area;
            rd->roots[rd->root_count++] = root;
          } else if (made & KI_STATUS_FAIL) {
            return s | made;
          }
          s |= made & ~KI_STATUS_FAIL;
        }
      }
      KtPolygon **next = polygon_property<KtPolygon *>(prim, poly, KI_POLY_PROPERTY_NEXT);
      poly = next ? *next : nullptr;
      // A polygon list may end in null or lead back to its first polygon; both end the walk.
      if (poly == first) break;
    }
  } while (n != rd->expanded);
  (void)considered;
  // An emitter without a usable polygon is reported here. The roots pointer is cleared as well,
  // because the prerender takes kBad with null roots as the sign that this failure has already
  // been reported.
  if (rd->root_count == 0) {
    KiDeallocate(rd->roots);
    rd->roots = nullptr;
    ki::diagnostic(kBad, kDiagDegenerate, KI_MODULE_PRO_SHADERS);
    return kBad;
  }
  return s;
}

// Needs total_area, so it runs after build_roots(). Units 3 and 4 give an amount for the whole
// surface and are divided by the area, while 5, 6 and 8 are already per unit area; 4 and 6 count
// in thousands. An intensity of 2 in unit 4 over an area of 4 becomes 2 * 1000 / 4 = 500 before
// conversion. Unit 0 scales the hue directly, without photometric conversion.
KtStatus exitance(KtAreaRenderData *rd) {
  KtColour *handle = KiPhotoColourHandle(rd->colour_temperature, &rd->colour);
  // Without a handle from the colour temperature call, the light's own colour serves as the hue.
  const KtColour hue = handle ? *handle : rd->colour;
  KtStatus s = 0;
  const KtDouble area = rd->total_area > 0 ? rd->total_area : 1.0;
  switch (rd->intensity_units) {
    case 0: rd->exitance = {hue.r * rd->intensity, hue.g * rd->intensity, hue.b * rd->intensity}; break;
    case 3: s = KiPhotoConvertToRadio(rd->intensity / area, &hue, &rd->exitance); break;
    case 4: s = KiPhotoConvertToRadio(rd->intensity * 1000.0 / area, &hue, &rd->exitance); break;
    case 5: s = KiPhotoConvertToRadio(rd->intensity, &hue, &rd->exitance); break;
    case 6: s = KiPhotoConvertToRadio(rd->intensity * 1000.0, &hue, &rd->exitance); break;
    case 8: s = KiPhotoConvertToRadio(10.76391 * rd->intensity, &hue, &rd->exitance); break;
    default: s = kUnknownUnits;
  }
  if (handle) KiPhotoFreeColourHandle(handle);
  rd->total_flux = rd->total_area * KiPhotoConvertToPhoto(&rd->exitance);
  return s;
}

// Whether the receiver's primitive is the emitter or one of its expansions.
bool part_of_emitter(KtAreaRenderData *rd, KtPrim *prim) {
  if (!prim) return false;
  if (prim == rd->primitive) return true;
  // The answer for the last receiver is remembered, so a run of points on one primitive walks the
  // ancestor list once. The memory holds a single primitive and is replaced by the next different
  // one.
  if (prim == rd->last_receiver) return rd->last_receiver_descends;
  bool descends = false;
  if (_pref *list = KiPrimitiveGetAncestors(prim, 0)) {
    _pref *n = list;
    do {
      n = n->next;
      if (n->datum == rd->primitive) descends = true;
    } while (!descends && n != list);
  }
  rd->last_receiver = prim;
  rd->last_receiver_descends = descends;
  return descends;
}

// Takes the visible samples as the final answer and marks the context complete. If no sample is
// visible, the caller's context pointer becomes null, which is how the initialisation reports that
// no light arrives.
KtStatus finish(KtAreaRenderData *rd, KtLightContext *ctx, KtLightContext **out) {
  KtLightSample *list = po_area_visible_samples(rd);
  ctx->samples = list;
  ctx->complete = 1;
  if (!list) *out = nullptr;
  return 0;
}

}  // namespace
}  // namespace po::area

using namespace po::area;

KI_API KtAreaTypeData *KiLightAreaTypeDataCreate(void) {
  auto *t = static_cast<KtAreaTypeData *>(KiAllocate(sizeof(KtAreaTypeData)));
  if (t) *t = {KI_AREA_TYPE_PLAIN, 0};
  return t;
}

// The kind decides who frees the data. Sky and goniometric data are reached by a cast from the
// plain type, so their kind must be readable through that type. Null is accepted and does nothing.
KI_API KtStatus KiLightAreaTypeDataDestroy(KtAreaTypeData *type_data) {
  if (!type_data) return 0;
  // A sky type data has a shared table and a borrowing light to let go of, a
  // goniometric one a borrowing light.
  if (type_data->kind == KI_AREA_TYPE_SKY) {
    KiLightAreaSkyTypeDataDestroy(reinterpret_cast<KtAreaSkyTypeData *>(type_data));
    return 0;
  }
  if (type_data->kind == KI_AREA_TYPE_GONIOMETRIC) {
    KiLightAreaGonioTypeDataDestroy(reinterpret_cast<KtAreaGonioTypeData *>(type_data));
    return 0;
  }
  return KiDeallocate(type_data);
}

KI_API KtAreaRenderData *KiLightAreaRenderDataCreate(void) {
  auto *rd = static_cast<KtAreaRenderData *>(KiAllocate(sizeof(KtAreaRenderData)));
  // The zeros matter: null pointers, no roots and no count mark let the render data be destroyed
  // at any stage, even if it was never prerendered.
  if (rd) std::memset(static_cast<void *>(rd), 0, sizeof *rd);
  return rd;
}

// Out-of-range values are clamped rather than refused, and an unknown key is ignored with status
// 0. The expanded list has a key for reading but none here, since only the prerender makes it.
KI_API KtStatus KiLightAreaRenderDataSetArg(KtAreaRenderData *rd, KtNat32 key, const _data *value) {
  if (!rd || !value) return kBad;
  // The value is read as the key requires; only the units check their type code.
  const auto &v = value->value;
  switch (key) {
    case KI_AREA_ARG_MIN_LOD: rd->min_lod = v.flt > 0 ? v.flt : 0.0f; break;
    case KI_AREA_ARG_MAX_LOD: rd->max_lod = v.flt > 0 ? v.flt : 0.0f; break;
    // Clamped to 0 to 1: 0.4 stays, 1.7 becomes 1, and a negative value or NaN becomes 0.
    case KI_AREA_ARG_NOISE_FACTOR: rd->noise_factor = v.flt > 0 ? (v.flt < 1 ? v.flt : 1.0f) : 0.0f; break;
    case KI_AREA_ARG_PRIMITIVE: rd->primitive = static_cast<KtPrim *>(v.ptr); break;
    case KI_AREA_ARG_INTENSITY_UNITS:
      if (value->type != KI_TYPE_ENUM) {
        ki::diagnostic(KI_STATUS_WARNING, kDiagUnitsType, KI_MODULE_PRO_SHADERS);
        rd->intensity_units = 0;
      } else if (!valid_units(static_cast<KtInt32>(v.enumeration))) {
        ki::diagnostic(KI_STATUS_WARNING, kDiagUnits, KI_MODULE_PRO_SHADERS, static_cast<KtNat32>(v.enumeration),
                       "area");
        rd->intensity_units = 0;
      } else {
        rd->intensity_units = static_cast<KtInt32>(v.enumeration);
      }
      break;
    case KI_AREA_ARG_INTENSITY: rd->intensity = v.flt; break;
    case KI_AREA_ARG_COLOUR_TEMPERATURE: rd->colour_temperature = v.flt; break;
    case KI_AREA_ARG_COLOUR: rd->colour = v.colour; break;
    case KI_AREA_ARG_ERROR_BOUND: rd->error_bound = v.flt > 0.001f ? v.flt : 0.001f; break;
    case KI_AREA_ARG_COLOUR_FILTERING: rd->colour_filtering = v.boolean; break;
    // Only the pointer is replaced. Whoever sets new type data must first take out and destroy the
    // old one, because neither this call nor the destruction of the render data frees it.
    case KI_AREA_ARG_TYPE_DATA: rd->type_data = static_cast<KtAreaTypeData *>(v.ptr); break;
    default: break;
  }
  return 0;
}

// An unknown key leaves the value untouched and still answers 0, so callers should preset it.
// Pointers handed out, such as the expanded list, still belong to the render data.
KI_API KtStatus KiLightAreaRenderDataGetArg(KtAreaRenderData *rd, KtNat32 key, _data *value) {
  if (!rd || !value) return kBad;
  switch (key) {
    case KI_AREA_ARG_MIN_LOD: *value = ki::data_float(rd->min_lod); break;
    case KI_AREA_ARG_MAX_LOD: *value = ki::data_float(rd->max_lod); break;
    case KI_AREA_ARG_NOISE_FACTOR: *value = ki::data_float(rd->noise_factor); break;
    case KI_AREA_ARG_PRIMITIVE: *value = ki::data_ptr(rd->primitive); break;
    case KI_AREA_ARG_INTENSITY_UNITS:
      *value = ki::data_none();
      value->type = KI_TYPE_ENUM;
      value->value.enumeration = static_cast<KtEnum>(rd->intensity_units);
      break;
    case KI_AREA_ARG_INTENSITY: *value = ki::data_float(rd->intensity); break;
    case KI_AREA_ARG_COLOUR_TEMPERATURE: *value = ki::data_float(rd->colour_temperature); break;
    case KI_AREA_ARG_COLOUR:
      *value = ki::data_none();
      value->type = KI_TYPE_COLOUR;
      value->value.colour = rd->colour;
      break;
    case KI_AREA_ARG_EXPANDED_LIST: *value = ki::data_ptr(rd->expanded); break;
    case KI_AREA_ARG_ERROR_BOUND: *value = ki::data_float(rd->error_bound); break;
    case KI_AREA_ARG_COLOUR_FILTERING: *value = ki::data_bool(rd->colour_filtering); break;
    case KI_AREA_ARG_TYPE_DATA: *value = ki::data_ptr(rd->type_data); break;
    default: break;
  }
  return 0;
}

// Copies the emitter, expands the copy under temporary faceter settings, prepares normals and
// triangles, then builds the roots and the exitance. All arguments must be set before. It runs
// once per render data, and after a failure the caller still has to destroy the render data, which
// may already be counted and partly filled.
KI_API KtStatus KiLightAreaRenderDataPrerender(KtAreaRenderData *rd, void *light_record) {
  if (!rd) return kBad;
  auto *light = static_cast<KtGenericLight *>(light_record);
  if (!utilities() || !utilities()->ready) return kBad;
  if (rd->copied) return kBad;  // prerendered already
  if (rd->min_lod > rd->max_lod) std::swap(rd->min_lod, rd->max_lod);
  const KtDouble lo = rd->min_lod, hi = rd->max_lod;
  // The difference is compared relative to the size of the two values. Levels 0 and 1 differ by 1
  // against a limit of 0.0002, so refinement is on; equal levels switch it off and the initial
  // sampling stands.
  rd->refinement = std::fabs(lo - hi) >= 1e-4 * (std::fabs(lo) + 1.0 + std::fabs(hi));
  // The light record carries no colour-filter flags: vertex colours filter alone.
  rd->filter_flags = 0;
  rd->initial_threshold = lambda(rd->min_lod);
  rd->refinement_limit = lambda(rd->max_lod);
  // Points into the render data itself, so the structure must stay at its address. Null means no
  // noise, for factors below 1e-4.
  rd->noise = rd->noise_factor >= 1e-4f ? &rd->noise_factor : nullptr;
  const void *shader_data = light ? light->shader_data : nullptr;

  // Nothing to expand: an instance without members is only empty, anything else ran
  // out of memory.
  auto failure_tail = [&]() -> KtStatus {
    if (rd->primitive && (KiPrimitiveGetFlags(rd->primitive) & KI_PRIM_TYPE_MASK) == kInstance) {
      _data prefs = ki::data_none();
      const bool members = KiPrimitiveGetProperty(rd->primitive, KI_PRIM_PROPERTY_PREFS, &prefs) == 0 &&
                           prefs.value.ptr && *static_cast<void **>(prefs.value.ptr);
      if (!members) {
        ki::diagnostic(2, kDiagPrerender, KI_MODULE_PRO_SHADERS, shader_data);
        // The value 2 lacks the out-of-memory bit 0x4, so the area light's prerender treats it as
        // a failure without adding a memory message.
        return 2;
      }
    }
    ki::diagnostic(kNoMemory, kDiagNoMemory, KI_MODULE_PRO_SHADERS);
    return kNoMemory;
  };

  if (!rd->primitive) return failure_tail();
  KtPrim *copy = KiPrimitiveCopy(rd->primitive, nullptr);
  if (!copy) return failure_tail();
  FaceterControls faceter;
  KtStatus s = faceter.set();
  if (s & KI_STATUS_FAIL) {
    faceter.restore();
    KiPrimitiveDestroy(copy);
    return failure_tail();
  }
  if (KtStatus a = set_ancestors(copy, rd->primitive); a & KI_STATUS_FAIL) {
    faceter.restore();
    KiPrimitiveDestroy(copy);
    ki::diagnostic(kNoMemory, kDiagNoMemory, KI_MODULE_PRO_SHADERS);
    return kNoMemory;
  }
  if (KtStatus c = count_expand_mode(rd); c & KI_STATUS_FAIL) {
    faceter.restore();
    KiPrimitiveDestroy(copy);
    return failure_tail();
  }
  // Changes the flag on the copy alone; the scene's own primitive keeps it.
  KiPrimitiveSetFlags(copy, KiPrimitiveGetFlags(copy) & ~KI_PRIM_FLAG_RETAINED);
  KtNat32 codes[4] = {KI_VERT_PROPERTY_NORMAL, KI_PRIM_PROPERTY_MATERIAL, KI_PRIM_PROPERTY_TEXSPACE,
                      KI_PRIM_PROPERTY_TRANSFORM};
  // Without colour filtering only the first code is used, so the normal has to stay at the front
  // of the array.
  KtContents *wanted = KiContentsMatch(rd->colour_filtering ? 4 : 1, codes);
  _pref *expanded = KiPrimitiveExpand(copy, wanted, kExpandFlags);
  bool own_list = false;
  // With no expansion result the copy serves as its own list of one item. How the list was made
  // decides how it must be released, hence the mark.
  if (!expanded) {
    expanded = KiPrimitiveReferenceCreate(copy);
    own_list = true;
  }
  s |= faceter.restore();
  if (!expanded || !expanded->next->datum) {
    if (expanded) own_list ? KiPrimitiveReferenceDestroy(expanded, 0) : KiPrimitiveReferenceContract(expanded);
    KiPrimitiveDestroy(copy);
    return failure_tail();
  }
  // From here on the render data owns the copy and the list. Earlier failures free them on the
  // spot; later ones just return and leave them to the destruction.
  rd->copied = copy;
  rd->expanded = expanded;
  rd->inside_prerender = own_list;  // a list of our own is freed, not contracted
  rd->vertex_index = new (std::nothrow) std::unordered_map<KtVert *, VertexSample *>();
  rd->midpoints = new (std::nothrow) MidpointMap();
  if (!rd->vertex_index || !rd->midpoints) {
    ki::diagnostic(kNoMemory, kDiagNoMemory, KI_MODULE_PRO_SHADERS);
    return kNoMemory;
  }

  // Normals, triangulation and the count of polygons.
  KtNat32 polygons = 0;
  _pref *n = expanded;
  do {
    n = n->next;
    auto *prim = static_cast<KtPrim *>(n->datum);
    if (!prim) continue;
    KtContents *contents = KiPrimitiveGetContents(prim);
    if (KiContentsFindOffset(contents, KI_VERT_PROPERTY_NORMAL) < 0) {
      KtNat32 normal = KI_VERT_PROPERTY_NORMAL;
      KtContents *with = KiContentsUnion(contents, 1, &normal);
      if (!with) {
        s |= 0x20000006u;
        continue;
      }
      KiPrimitiveSetContents(prim, with);
    }
    KiVertexResetProperty(prim, nullptr, KI_VERT_PROPERTY_NORMAL);
    const KtInt32 *count = property<KtInt32>(prim, KI_PRIM_PROPERTY_NPOLYS);
    const bool rectangular = po_poly_is_near_rectangular(prim);
    // A single near-rectangular quadrilateral stays whole and gives one root. A mesh with several
    // polygons is triangulated even if they are rectangular.
    const bool one_quad = rectangular && ((KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_POLYGON || (count && *count == 1));
    if (!(KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_TRIANGULATED) && !one_quad)
      s |= KiPrimitiveTriangulate(prim, 0) & ~KI_STATUS_FAIL;
    // Read again because triangulation changes the number: a pentagon counts as 1 before and 3
    // after. The sum sizes the array of roots.
    count = property<KtInt32>(prim, KI_PRIM_PROPERTY_NPOLYS);
    if (count && *count > 0) polygons += static_cast<KtNat32>(*count);
  } while (n != expanded);

  KtStatus built = build_roots(rd, polygons);
  if (!(built & KI_STATUS_FAIL)) {
    // Marks the last sample that belongs to the primitive's own vertices. Each new receiver
    // evaluates the list up to this mark and no further.
    rd->last_own = rd->vertices_tail;
    built |= exitance(rd);
  }
  // The vertex index serves only while roots are being built; the midpoint map lives on until
  // destruction.
  delete rd->vertex_index;
  rd->vertex_index = nullptr;
  s |= built;
  if (built & (KI_STATUS_FAIL | kUnknownUnits)) {
    if ((built & kBad) != kBad || rd->roots) ki::diagnostic(built | KI_STATUS_FAIL, kDiagPrerender, KI_MODULE_PRO_SHADERS, shader_data);
    return built | KI_STATUS_FAIL;
  }
  // A primitive that could not take normals fails the prerender like the rest.
  if (!(s & KI_STATUS_FAIL)) return 0;
  ki::diagnostic(s, kDiagPrerender, KI_MODULE_PRO_SHADERS, shader_data);
  return s;
}

// Accepts render data in any state and gathers the statuses of all steps. Trees go before the
// vertex samples their elements refer to, and the list goes before the copy it came from. Type
// data is not freed here, so its owner must do that first.
KI_API KtStatus KiLightAreaRenderDataDestroy(KtAreaRenderData *rd) {
  if (!rd) return 0;
  KtStatus s = uncount_expand_mode(rd);
  for (KtNat32 i = 0; i < rd->root_count; ++i) s |= destroy_tree(rd->roots[i]);
  if (rd->roots) KiDeallocate(rd->roots);
  for (VertexSample *v = rd->vertices; v;) {
    VertexSample *next = v->link;
    s |= po_avs_destroy(v);
    v = next;
  }
  if (rd->prim_nodes) {
    PrimNode *p = rd->prim_nodes->next;
    // Cuts the ring behind the newest node so that the walk ends. With nodes a, b, c and the
    // pointer at c, it starts at a, and c now leads to null.
    rd->prim_nodes->next = nullptr;
    while (p) {
      PrimNode *next = p->next;
      KiFreeListDeallocate(utilities()->lists[2], p);
      p = next;
    }
  }
  if (rd->expanded)
    s |= rd->inside_prerender ? KiPrimitiveReferenceDestroy(rd->expanded, 0) : KiPrimitiveReferenceContract(rd->expanded);
  if (rd->copied) s |= KiPrimitiveDestroy(rd->copied);
  delete rd->vertex_index;
  delete rd->midpoints;
  if (po::Utilities<4> *u = utilities())
    for (KtFreeList l : u->lists)
      if (l) KiFreeListPurge(l);
  KiDeallocate(rd);
  return s;
}

// Prepares the samples for one receiver. A null context pointer on return means no light; a
// context with complete at 0 asks for KiLightAreaRefineSolution(); otherwise the samples are
// final. The per-receiver state sits in the render data, so each call overwrites that of the
// previous point.
KI_API KtStatus KiLightAreaSamplesInitialise(KtLightContext *ctx, KtLightContext **out, KtAreaRenderData *rd) {
  if (!ctx || !out || !rd) return kBad;
  *out = ctx;
  rd->context = ctx;
  rd->light = ctx->light;
  if (!rd->roots || rd->root_count == 0) {
    *out = nullptr;
    return 0;
  }
  // A receiver on the emitter itself is lit by the exitance alone, except while the
  // irradiance cache gathers its light.
  if (part_of_emitter(rd, static_cast<KtPrim *>(ctx->primitive))) {
    if (KsLightSourceContextGet() == kIrradianceCacheContext) {
      *out = nullptr;
      return 0;
    }
    // The centre of the first root is borrowed as the only sample, a ring of one. Cosine,
    // distances and transmission are all 1, so nothing weakens the exitance.
    KtLightSample *s = &rd->roots[0]->centre;
    s->colour = rd->exitance;
    s->direction = ctx->normal;
    s->cosine = s->distance = s->distance2 = s->inverse_distance = 1.0f;
    s->transmission = 1.0f;
    s->context = ctx;
    s->next = s;
    ctx->samples = s;
    ctx->complete = 1;
    return 0;
  }
  ++rd->stamp;
  // Each receiver gets a new stamp; when the counter wraps, 0 is passed over and becomes 1.
  if (rd->stamp == 0) rd->stamp = 1;
  rd->P = ctx->point;
  rd->has_normal = !ctx->no_normal;
  rd->N = ctx->normal;
  for (VertexSample *v = rd->vertices; v; v = v->link) {
    eval_vertex(rd, v);
    if (v == rd->last_own) break;
  }
  // Roots facing the receiver, with a corner that sees it.
  bool any = false;
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    Node *r = rd->roots[i];
    // Every root starts again as an active leaf, so splits made for an earlier receiver do not
    // carry over.
    r->flags = (r->flags & ~(kInactive | kWorstMask)) | kLeaf;
    eval_centre(rd, r);
    Element *e = element_of(r);
    bool corner = false;
    for (KtNat32 k = 0; k < e->count; ++k) corner = corner || e->ring[k]->sample.cosine > kFacing;
    if (e->emission_cosine > kFacing && corner) {
      any = true;
    } else {
      // An inactive root is skipped by all later loops here, and it is left black with no error so
      // that it adds nothing.
      r->flags |= kInactive;
      r->centre.transmission = 0;
      r->centre.colour = {0, 0, 0};
      e->error = 0;
    }
  }
  if (!any) {
    *out = nullptr;
    return 0;
  }
  KtStatus s = 0;
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    Node *r = rd->roots[i];
    if (r->flags & kInactive) continue;
    Element *e = element_of(r);
    // Distance measured in element sizes: a centre 10 away from an element of extent 2 gives 5. It
    // is set before the initial sampling starts from this root.
    e->relative_distance = r->centre.distance / e->extent;
    s |= po_area_init_sampling(rd, r, rd->initial_threshold);
    if (s & KI_STATUS_FAIL) return s;
  }
  int results = 0;
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    Node *r = rd->roots[i];
    if (r->flags & kInactive) continue;
    for (Node *leaf = po_area_first_leaf(r); leaf; leaf = po_area_next_leaf(leaf)) {
      Element *e = element_of(leaf);
      for (KtNat32 k = 0; k < e->count; ++k) vertex_visibility(rd, e->ring[k]);
      eval_centre(rd, leaf);
      // Computed again for each leaf, since the initial sampling may have split the root into
      // smaller elements with other centres.
      e->relative_distance = leaf->centre.distance / e->extent;
      results |= centre_visibility(rd, leaf);
    }
  }
  if (results == kNothing) {
    *out = nullptr;
    return 0;
  }
  // A light of shadow-map type takes its initial sampling as the answer.
  const bool shadow_map = ctx->shadow_kind == KI_LIGHT_SHADOW_MAP;
  // Fully visible everywhere: the elements' estimates are the answer.
  if (results != kFullyVisible && rd->refinement && !shadow_map && !ctx->shadow_cached) {
    for (KtNat32 i = 0; i < rd->root_count; ++i) {
      Node *r = rd->roots[i];
      if (r->flags & kInactive) continue;
      KtColour c;
      KtFloat v, e;
      KtNat32 w;
      po_all_up_from_leaves(r, &c, &v, &e, &w);
    }
    if (!po_area_good_enough(rd, false)) {
      // The context pointer stays set while complete is 0, which tells the caller to go on with
      // the refinement. The sample list is filled in only by finish().
      ctx->complete = 0;
      return s & ~KI_STATUS_FAIL;
    }
  }
  finish(rd, ctx, out);
  return s & ~KI_STATUS_FAIL;
}

// Does the whole refinement in one call, so more is always 0, and it judges by the settings in the
// render data instead of the numbers passed in. It continues from the trees left by the
// initialisation for the same receiver.
KI_API KtStatus KiLightAreaRefineSolution(KtLightContext *ctx, KtFloat, KtFloat, KtFloat, KtInt32, KtBoolean *more) {
  if (more) *more = 0;
  if (!ctx || !ctx->light) return kBad;
  auto *rd = static_cast<KtAreaRenderData *>(ctx->light->render_data);
  if (!rd) return kBad;
  rd->context = ctx;
  rd->light = ctx->light;
  while (Node *leaf = po_area_worst_leaf(rd)) {
    bool split = false;
    const KtStatus s = po_area_refine_qtree(rd, leaf, true, &split);
    if (s & KI_STATUS_FAIL) return s;
    // A leaf that cannot be split is retired; otherwise it would be picked as the worst again and
    // the loop would not end.
    if (!split) po_area_defunct_qtree(rd, leaf);
    if (po_area_good_enough(rd, true)) break;
  }
  KtLightContext *out = ctx;
  return finish(rd, ctx, &out);
}

// Answers the exitance per unit area. Before the prerender there is no render data, and the result
// is black with status 0.
KI_API KtStatus KiLightAreaEvaluatePower(void *light_record, KtColour *power) {
  if (!power) return kBad;
  *power = {0, 0, 0};
  auto *light = static_cast<KtGenericLight *>(light_record);
  if (!light) return kBad;
  if (auto *rd = static_cast<KtAreaRenderData *>(light->render_data)) *power = rd->exitance;
  return 0;
}
