// The area goniometric light: an area light's render data whose samples emit a
// goniometric light's distribution. The prerender mirrors the distribution's frame
// for this light, integrates it over every polygon's hemisphere, drops the polygons
// it sends nothing from and scales it so that the area emits what the plain area
// light of the same render data would.
//
// The goniometric record is shared by every light built on one goniometric shader
// and is only read here: the mirrored frame and the normalisation live in each
// light's type data.

#include <cstring>

#include "ki_area_gonio.h"
#include "ki_freelist.h"
#include "ki_light.h"
#include "kimemman.h"
#include "kishader.h"
#include "po_area_internal.h"
#include "po_gonio.h"
#include "po_internal.h"

namespace po {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtStatus kNoMemory = 0x20000006u;
constexpr KtFloat kInvPi = 0.31830987f;
constexpr KtFloat kPi = 3.1415927f;

using area::element_of;
using area::Node;

KtAreaGonioTypeData *gonio_type_data(const KtAreaRenderData *rd) {
  KtAreaTypeData *t = rd ? rd->type_data : nullptr;
  return t && t->kind == KI_AREA_TYPE_GONIOMETRIC ? reinterpret_cast<KtAreaGonioTypeData *>(t) : nullptr;
}

// The polygons collected for removal, in array order, as a generic reference list
// (its handle is its last node).
KtNat32 count_of(KtGenericReference list) {
  if (!list) return 0;
  KtNat32 n = 1;
  for (KtGenericReference r = list->next; r != list; r = r->next) ++n;
  return n;
}

// Releases the trees of the collected polygons and keeps the others in order; the
// area they held leaves the total. The list itself goes, its polygons stay.
KtStatus drop_dark_polygons(KtAreaRenderData *rd, KtGenericReference dark) {
  const KtNat32 kept = rd->root_count - count_of(dark);
  auto **roots = static_cast<Node **>(KiAllocate(sizeof(Node *) * kept));
  if (!roots) {
    KiGenericReferenceDestroy(dark, nullptr);
    return kNoMemory;
  }
  KtFloat removed_area = 0;
  KtStatus s = 0;
  KtGenericReference next = dark->next;  // the first collected polygon
  for (KtNat32 i = 0, j = 0; i < rd->root_count; ++i) {
    Node *root = rd->roots[i];
    if (!next || next->datum != root) {
      roots[j++] = root;
      continue;
    }
    next = next == dark ? nullptr : next->next;
    removed_area += element_of(root)->area;
    s |= ks_po_qtree_destroy(area::utilities(), root);
  }
  KiDeallocate(rd->roots);
  rd->roots = roots;
  rd->root_count = kept;
  rd->worst_root = nullptr;
  rd->total_area -= removed_area;
  return s | KiGenericReferenceDestroy(dark, nullptr);
}

// The area-weighted sum of what every polygon's hemisphere receives from the
// distribution (pi for the cosine emitter), and the polygons that receive nothing,
// collected in order. A polygon that cannot be collected stops the weighing.
KtStatus weigh_polygons(const KtAreaRenderData *rd, const KtAreaGonioTypeData *t, KtFloat *sum,
                        KtGenericReference *dark) {
  *sum = 0;
  *dark = nullptr;
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    const area::Element *e = element_of(rd->roots[i]);
    KtFloat g = kPi;
    if (rd->gonio_mode == area::kGonioShaped) {
      if (const KtStatus s = ks_po_gonio_hemisphere(t->gonio, &t->axes, e->plane, &g)) return s;
    }
    *sum += g * e->area;
    if (g > 0) continue;
    KtGenericReference node = KiGenericReferenceCreate(rd->roots[i]);
    if (!node) return kNoMemory;
    *dark = KiGenericReferenceAppend(*dark, node);
  }
  return 0;
}

}  // namespace

KtFloat area::gonio_weight(const KtAreaRenderData *rd, const KtLightSample *sample, KtFloat emission_cosine) {
  const KtAreaGonioTypeData *t = gonio_type_data(rd);
  if (rd->gonio_mode != kGonioShaped || !t || !t->gonio) return emission_cosine * kInvPi;
  KtDouble phi = 0, theta = 0;
  if (ks_po_extgon_angles_from_direction(&t->axes, &sample->direction, &phi, &theta) != 0) return 0;
  return t->gonio->emission(t->gonio->emission_data, phi, theta) * t->factor;
}

KtFloat ks_po_gonio_scale(const KtAreaRenderData *rd, const void *, const KtLightSample *sample,
                          const KtFloat normal[3]) {
  const KtVector &L = sample->direction;
  return area::gonio_weight(rd, sample, -(L.x * normal[0] + L.y * normal[1] + L.z * normal[2]));
}

}  // namespace po

using namespace po;

KI_API KtAreaGonioTypeData *KiLightAreaGonioTypeDataCreate(void *, void *gonio_shader) {
  auto *t = static_cast<KtAreaGonioTypeData *>(KiAllocate(sizeof(KtAreaGonioTypeData)));
  if (!t) return nullptr;
  std::memset(static_cast<void *>(t), 0, sizeof *t);
  t->kind = KI_AREA_TYPE_GONIOMETRIC;
  const KtGenericLight *g = gonio_shader ? KiLightAliasGetLight(static_cast<struct _KtShader *>(gonio_shader)) : nullptr;
  t->gonio = g ? static_cast<KtGonioLight *>(g->render_data) : nullptr;
  return t;
}

KI_API void KiLightAreaGonioTypeDataDestroy(KtAreaGonioTypeData *type_data) {
  if (!type_data) return;
  KtGenericLight *borrower = type_data->borrower;
  if (borrower && type_data->area && borrower->render_data == type_data->area) borrower->render_data = nullptr;
  KiDeallocate(type_data);
}

KI_API KtStatus KiLightAreaGonioRenderDataPrerender(void *light) {
  const auto *l = static_cast<KtGenericLight *>(light);
  auto *rd = l ? static_cast<KtAreaRenderData *>(l->render_data) : nullptr;
  if (!rd) return kBad;
  KtAreaGonioTypeData *t = gonio_type_data(rd);
  if (!t || !t->gonio) {
    rd->gonio_mode = area::kGonioPlain;
    return 0;
  }
  if (gonio_usable(t->gonio)) {
    rd->gonio_mode = area::kGonioShaped;
    t->axes = gonio_axes(t->gonio);
    ks_po_extgon_mirror_orientation(&t->axes);
  } else {
    rd->gonio_mode = area::kGonioPlain;
  }
  KtFloat sum = 0;
  KtGenericReference dark = nullptr;
  if (const KtStatus s = weigh_polygons(rd, t, &sum, &dark)) {
    KiGenericReferenceDestroy(dark, nullptr);
    return s;
  }
  if (rd->root_count == 0 || !(sum > 0)) {
    KiGenericReferenceDestroy(dark, nullptr);
    t->factor = 0;
    rd->gonio_mode = area::kGonioDark;
    return 0;
  }
  if (dark)
    if (const KtStatus s = drop_dark_polygons(rd, dark)) return s;
  t->factor = rd->total_area / sum;
  return 0;
}

KI_API KtStatus KiLightAreaGonioSamplesInitialise(KtLightContext *context, KtLightContext **out, KtAreaRenderData *rd) {
  if (!rd) return kBad;
  if (rd->gonio_mode == area::kGonioShaped || rd->gonio_mode == area::kGonioPlain)
    return KiLightAreaSamplesInitialise(context, out, rd);
  if (out) *out = nullptr;
  return 0;
}

KI_API void *KiLightAreaGonioGetPrimitive(void *light) { return borrowed_area_primitive(light); }

KI_API KtStatus KiLightAreaGonioCreateShadow(void *light, void *area_shader) {
  return borrow_area_shadow(light, area_shader);
}

KI_API KtStatus KiLightAreaGonioDestroyShadow(void *light, void *area_shader) {
  return drop_borrowed_shadow(light, area_shader);
}
