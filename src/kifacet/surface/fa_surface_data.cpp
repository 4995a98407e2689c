// The surface data of one face: its set-up from the face and the faceting
// options, the grid of child records of a face split into sub-faces, the
// subdivision driver that builds the quad tree, the cleaning that releases the
// vertices, and the repair of normals and derivatives at degenerate points.

#include <cmath>
#include <cstring>

#include "fa_converge.h"
#include "fa_facet.h"
#include "fa_trim.h"
#include "kimemman.h"

namespace {

using namespace fa;

// Prepares the record of a face, grows its quad tree, releases it again, and repairs normals and
// derivatives that vanish. KsSurfaceDataInit fills the root and evaluates corner vertices, for the
// face itself or for the cells of its grid; KsSurfaceDataSubdivide then builds a tree from the
// corners or the trimming loops, and KsSurfaceDataClean comes last. A root and its children share
// one output, where failures collect as bits. Vertex releases find their primitive through
// current_surface_data in the context, so cleaning sets that before it lets a vertex go.
constexpr KtNat32 kNoEvaluation = 0x40000022u;
// Widening by a hundredth of the rectangle on every side covers it from any point
// inside within this many steps.
constexpr int kMaxWidening = 101;

KtDouble length(const KtDouble *a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

KtDouble absolute_tolerance() { return ks_fa_get_precision_tols()[1]; }

// The sampling box of the repairs: it grows by one step on every side, clamped to
// the parameter rectangle, and reports when it covers the whole rectangle.
struct Box {
  const KtDouble *range;
  KtDouble su, sv;
  // In the order u low, u high, v low, v high, the same as the range.
  KtDouble b[4];
  // The box begins as the single point uv, so widen has to run before the corners differ from it.
  Box(const KtDouble *r, const KtDouble *uv) : range(r), su(0.01 * (r[1] - r[0])), sv(0.01 * (r[3] - r[2])) {
    b[0] = b[1] = uv[0];
    b[2] = b[3] = uv[1];
  }
  void widen() {
    // Clamping makes a box at the border grow inwards only: in a range of 0 to 1, a start at 0.995
    // becomes 0.985 to 1 after one step.
    b[0] = std::fmax(range[0], b[0] - su);
    b[1] = std::fmin(range[1], b[1] + su);
    b[2] = std::fmax(range[2], b[2] - sv);
    b[3] = std::fmin(range[3], b[3] + sv);
  }
  bool covers() const { return b[0] <= range[0] && b[1] >= range[1] && b[2] <= range[2] && b[3] >= range[3]; }
  // Corner k in the order (u low, v low), (u high, v low), (u high, v high), (u low, v high).
  void corner(int k, KtDouble *uv) const {
    uv[0] = (k == 1 || k == 2) ? b[1] : b[0];
    uv[1] = k >= 2 ? b[3] : b[2];
  }
};

// Tiny components become 0, then the vector is made unit.
void clean_and_normalise(KtDouble *n, KtDouble tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(n[i]) < tolerance) n[i] = 0;
  const KtDouble l = length(n);
  // The components may all have been set to 0 above, so the length is tested before dividing.
  if (l > 0)
    for (int i = 0; i < 3; ++i) n[i] /= l;
}

// Leaves a unit vector in place of a normal that could not be found; the repairs pair it with
// kNoEvaluation so that the caller can tell it from a real one.
void give_up_normal(KtDouble *normal) {
  normal[0] = normal[1] = 0;
  normal[2] = 1;
}

// The output belongs to the root, so a failure recorded through one child is seen by its siblings
// too.
KtFacetOutputWords &output_of(KtSurfaceData *data) { return data->root->output; }

FaContext *context() { return KsFacetGetContext(); }

// The vertex releases of the cleaning, with the output of the record being cleaned.
KtStatus release_vertex(KtSurfaceVertex *vertex) {
  FaContext *c = context();
  auto *current = c ? static_cast<KtSurfaceData *>(c->current_surface_data) : nullptr;
  // Without a context or a current record the vertex is released with no primitive and an offset
  // of 0.
  KtPrim *primitive = current && current->root ? current->root->output.primitive : nullptr;
  const KtNat32 offset = current && current->root ? current->root->output.usage_offset : 0;
  return KsSurfaceVertexDestroy(vertex, primitive, offset);
}

void release_segment_vertex(void *vertex) { destroy_segment_surface_vertex(vertex); }
void release_quad_vertex(void *vertex) { destroy_quad_surface_vertex(vertex); }

// The output builder's views of the face: projection by the facet view and the
// surface's own properties.
KtBoolean project_with_view(void *view, const KtDouble point[3], KtFloat out[4]) {
  // Starting from zeros gives the caller defined values even when the projection writes nothing.
  KtHPoint h{};
  const KtInt32 ok = KsFacetViewProjectPoint(static_cast<const KtFacetView *>(view), point, &h);
  out[0] = h.x;
  out[1] = h.y;
  out[2] = h.z;
  out[3] = h.w;
  return ok != 0;
}
KtStatus builder_property(const FaSurfaceRecord *surface, KtDouble, const KtDouble uv[2], KtNat32 code, void *value) {
  // The parameters are copied because surface_data_prop takes a pointer to non-const.
  KtDouble point[2] = {uv[0], uv[1]};
  return surface_data_prop(surface->surface, point, static_cast<KtInt32>(code), static_cast<KtDouble *>(value));
}

// The output builder polls without arguments; the face's poll is asked about the
// primitive of the face being faceted on this thread.
KtBoolean poll_interrupt(void) {
  FaContext *c = context();
  const auto *root = c ? static_cast<const KtSurfaceDataRoot *>(c->facet.in_use) : nullptr;
  // A missing context, face or call-back answers 0, which lets the faceting go on.
  return root && root->output.interrupt && root->output.interrupt(root->output.primitive) ? 1 : 0;
}

void *split_midpoint(void *a, void *b) {
  return KsSurfaceVertexInterpolate(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
}

// The quad tree's share protocol answers the vertex both corners are to use; these
// link the samples instead and leave both corners as they are.
void *share_vertices(void *a, void *b) {
  KsSurfaceVertexShare(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
  return nullptr;
}
void *test_share_vertices(void *a, void *b) {
  KsSurfaceVertexTestShare(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
  return nullptr;
}

void *share_segment_vertices(void *a, void *b) {
  KsSegmentVertexShare(static_cast<KtSegment *>(a), static_cast<KtSegment *>(b));
  return nullptr;
}
void *test_share_segment_vertices(void *a, void *b) {
  KsSegmentVertexTestShare(static_cast<KtSegment *>(a), static_cast<KtSegment *>(b));
  return nullptr;
}

// The vertices a subdivision makes are evaluated on the record being subdivided.
struct VertexScope {
  bool open;
  // The scope ends only what it managed to begin, so the early returns of the subdivision need no
  // clean-up of their own.
  explicit VertexScope(KtSurfaceData *data) : open(KsSurfaceVerticesBegin(data) == 0) {}
  ~VertexScope() {
    if (open) KsSurfaceVerticesEnd();
  }
};

// A trimmed face: its tree is built from its trimming loops.
void subdivide_trimmed(KtSurfaceData *data) {
  KtFacetOutputWords &out = output_of(data);
  const bool subdivide = data->flags & kSdSubdivide;
  const KtNat32 sf = data->surface->flags;
  VertexScope scope(data);
  // The mirrored loops must join the others before the root is made, since the tree is built from
  // the whole list. Being in data->loops, they are also released with the rest.
  if (subdivide && (data->flags & (kSdSeamU | kSdSeamV))) {
    KtSegmentLoop *mirrored = nullptr;
    KsGenerateMirrorSegmentLoops(data->range, (sf & KI_SURF_FLAG_U_CLOSED) != 0, (sf & KI_SURF_FLAG_V_CLOSED) != 0,
                                 data->loops, KsSegmentVertexMirror, &mirrored);
    data->loops = join_segment_loops(mirrored, data->loops);
  }
  const KtTrimmedRoot made = KsCreateTrimmedSurfaceRoot(data->range, data->corners, &data->loops, 0,
                                                        KsSegmentVertexInterpolate);
  // An empty result and a lack of memory both come without a tree, so this case is told apart
  // first and gets its own failure bit.
  if (made.nothing_to_facet) {
    out.failure |= kSdFailNothing;
    return;
  }
  if (!made.root) {
    out.failure |= kSdFailMemory;
    return;
  }
  KsQuad *root = made.root;
  // Stored before any further step, so that cleaning finds the tree even when the subdivision
  // stops early.
  data->quad = root;
  if (!subdivide) return;
  KsSetQuadPeriod(root, ((sf & KI_SURF_FLAG_U_CLOSED) ? 0x1u : 0u) | ((sf & KI_SURF_FLAG_V_CLOSED) ? 0x2u : 0u));
  // Bits 16 to 19 of the flags name the collapsed edges, one bit each: flags of 0x50000 give 0x5,
  // two edges. KsSurfaceDataChildInit put them there.
  const KtNat32 collapsed = (data->flags >> 16) & 0xFu;
  KsSetQuadCollapsedEdges(root, collapsed);
  KsSubdivideTrimmedSurface(root, converged_trimmed_surface, KsSegmentVertexInterpolate, nullptr);
  KsApplyToQuad(root, merge_trimcurve_vertices, 0);
  if (ks_fa_refines_silhouettes(data)) KsRefineTrimmedSurfaceAtSilho(data);
  // The steps above hand back no status here, so a shortage of memory is read from the output. It
  // is tested before the sharing, which would otherwise link vertices across an incomplete tree.
  if (out.memory_status & 0x4u) {
    out.failure |= kSdFailMemory;
    return;
  }
  if (data->flags & (kSdSeamU | kSdSeamV)) KsShareQuadEdges(root, share_segment_vertices);
  if (collapsed)
    KsCollapseQuadEdges(root, collapsed,
                        (data->flags & kSdTestShare) ? test_share_segment_vertices : share_segment_vertices);
  if (data->flags & kSdSharing) KsShareOpenSegmentVertexData(data, collapsed);
}

bool has_sub_faces(const KtSfFace *face) {
  // The type is checked before the cast, because only a face of this type has the grid fields read
  // below.
  if (ks_sf_type(&face->h) != KI_SF_PRIM_FACE) return false;
  const auto *pf = reinterpret_cast<const KtPrimFace *>(face);
  return pf->grid && pf->nu > 0 && pf->nv > 0;
}

// Gives back what a set-up that failed part way made: children and corners.
void release_partial(KtSurfaceDataRoot *root) {
  FaContext *c = context();
  if (c) c->current_surface_data = root;
  if (root->children) {
    const KtNat32 count = (root->child_u + 1) * (root->child_v + 1);
    // Cells that were skipped or not yet reached still have a null root from the zeroed
    // allocation.
    for (KtNat32 i = 0; i < count; ++i)
      if (root->children[i].root) KsSurfaceDataChildClean(&root->children[i]);
    KiDeallocate(root->children);
    root->children = nullptr;
  }
  KsSurfaceDataChildClean(&root->data);
}

// The builder's working tables go; an output the caller has not taken goes with them.
KtStatus release_output(KtSurfaceDataRoot *root) {
  // The builder is cleaned while its output still exists, and its status is the one returned.
  const KtStatus s = KsFacetDataClean(&root->facet);
  if (root->facet.output) KiPrimitiveDestroy(root->facet.output);
  root->facet.output = nullptr;
  return s;
}

// A face refused after the output was set up gives the output back.
KtInt32 refuse(KtSurfaceDataRoot *root) {
  release_output(root);
  return 0;
}

}  // namespace

/* ---- set-up ---------------------------------------------------------------------------------------------- */

void KsSurfaceDataChildInit(KtSurfaceData *data, KtSurfaceDataRoot *root, KtSfFace *face, KtNat32 sharing) {
  // Fills a record for the root or for one cell. Children copy the root's flags, so the root's
  // must be complete before the first child is set up.
  KtSurfaceObject *surface = face->surface;
  data->surface = surface;
  data->face = face;
  data->loops = nullptr;
  data->quad = nullptr;
  for (auto &corner : data->corners) corner = nullptr;
  data->root = root;
  // The range stays 0 in a direction for which the surface has no range function.
  data->range[0] = data->range[1] = data->range[2] = data->range[3] = 0;
  if (surface && surface->table) {
    if (surface->table->u_param_range) surface->table->u_param_range(surface, &data->range[0], &data->range[1]);
    if (surface->table->v_param_range) surface->table->v_param_range(surface, &data->range[2], &data->range[3]);
  }
  // Only edge bits that are both requested and set on the surface survive. Surface bits 0x05 with
  // a request covering 0xFF0000 give 0x050000.
  const KtNat32 own = sharing & ((surface ? surface->flags & 0x3Fu : 0u) << 16);
  // A child takes its modes from the root but not bits 16 to 23, which describe the edges of its
  // own surface.
  data->flags = data == &root->data ? own : (root->data.flags & ~0xFF0000u) | own;
}

// Reads the minimum level from root->criteria, so the criteria must be stored first; without them
// the minimum is 0.
void KsSurfaceDataInitSubdivLevels(KtSurfaceDataRoot *root) {
  const KtInt16 min_level = root->criteria ? static_cast<KtInt16>(root->criteria->r.min_level) : 0;
  root->level_u = root->level_v = 0;
  root->min_level_u = root->min_level_v = min_level;
  root->max_level_u = root->max_level_v = -1;
}

// Evaluates the four corners of the record's range and returns nonzero if one could not be made.
// Corners that failed stay null, which the cleaning passes over.
KtStatus init_corner_vertices(KtSurfaceData *data) {
  if (const KtStatus s = KsSurfaceVerticesBegin(data)) return s;
  const KtDouble *r = data->range;
  // Round the rectangle, in the same order as Box::corner.
  const KtDouble uv[4][2] = {{r[0], r[2]}, {r[1], r[2]}, {r[1], r[3]}, {r[0], r[3]}};
  KtStatus status = 0;
  for (int k = 0; k < 4; ++k) {
    // The count added below is the record's own hold on the corner, given back at the end of
    // KsSurfaceDataChildClean.
    data->corners[k] = KsSurfaceVertexCreate(data, uv[k]);
    if (data->corners[k])
      ++data->corners[k]->refs;
    else
      status = kNoMemory;
  }
  // Reached after a failed corner too, so a successful begin is matched by an end.
  return status | KsSurfaceVerticesEnd();
}

// Returns 1 when the face is ready and 0 when it is refused. A refusal after the output exists
// gives back what was made, and the reason, where one is recorded, stays in the output's failure
// bits.
KtInt32 KsSurfaceDataInit(KtSurfaceDataRoot *root, KtSfFace *face, KtPrim *primitive, KtContents *contents,
                          KtFacetView *view, KtTransform transform, KtUsableFacetRefinement *criteria,
                          const KtDouble *bound, KtNat32 options, KtNat32 sharing, KtNat32 visibility,
                          void *face_property, KtFacetInterruptFunc interrupt) {
  if (!root || !face || !face->surface || !face->surface->table) return 0;
  // Whatever the root held before is lost. The releases depend on the zeros, since null pointers
  // mark what has not been made.
  std::memset(static_cast<void *>(root), 0, sizeof *root);
  // The root points at itself, which KsSurfaceDataClean uses to recognise it, so it must not be
  // moved or copied once set up.
  root->data.root = root;
  root->criteria = criteria;
  root->transform = transform;

  const KtNat32 request = sharing | KsGetFacetShareMode();
  KsSurfaceDataChildInit(&root->data, root, face, request);
  KtSurfaceObject *surface = face->surface;
  const KtNat32 sf = surface->flags;

  if (transform && (KiTransformGetType(transform) & KI_TRANSFORM_FLAG_MIRRORED)) root->sharing |= kSdMirrored;
  // Two reversals cancel: a surface that is both reversed and left-handed is not marked, while one
  // with just one of these flags is.
  if (((sf & KI_SURF_FLAG_REVERSED) != 0) != ((sf & KI_SURF_FLAG_LEFT_HANDED) != 0)) root->sharing |= kSdReversed;
  root->data.flags |= (visibility & 3u) << kSdVisibilityShift;
  KsSurfaceDataInitSubdivLevels(root);

  options &= KI_SURF_FLAG_FACET_MODE;
  if (!options) {
    root->data.flags |= (sf & KI_SURF_FLAG_PLANAR) ? kSdSubdivide : (sf & KI_SURF_FLAG_UV_PLANAR) ? 0x6000u : 0x5000u;
  } else {
    // With an explicit mode, subdivision is on unless the option word carries the kSdSubdivide
    // bit.
    const KtNat32 mode = options & ~kSdSubdivide;
    if (mode == 0x1000u) root->data.flags |= kSdMode3;
    if (mode == 0x2000u) root->data.flags |= kSdMode4;
    if (!(options & kSdSubdivide)) root->data.flags |= kSdSubdivide;
  }

  const bool u_linear = sf & KI_SURF_FLAG_U_LINEAR, v_linear = sf & KI_SURF_FLAG_V_LINEAR;
  // The first two codes need a surface linear in exactly one direction. One linear in both but not
  // planar falls through to 0x1f.
  root->default_code = (v_linear && !u_linear) ? 0x15 : (u_linear && !v_linear) ? 0x1a : (sf & KI_SURF_FLAG_PLANAR) ? 0x10 : 0x1f;

  if (KsRetainDataForEdgeSharing()) root->sharing |= kSdRetained;

  const bool sub_faces = has_sub_faces(face);
  KtFacetOutputWords &out = root->output;
  out.primitive = primitive;
  out.contents = contents;
  out.view = view;
  out.bound = bound;
  out.face_property = face_property;
  out.interrupt = interrupt;
  // Set from three independent reasons, and passed to the builder below, so it has to be settled
  // before that call.
  out.keep_boundary = (root->data.flags & kSdSharing) || sub_faces || (root->sharing & kSdRetained);
  root->record.surface = surface;
  std::memcpy(root->record.range, root->data.range, sizeof root->record.range);
  // The view and the poll are optional: a null view gives the builder no projection, and a null
  // interrupt gives it no polling.
  KsFacetDataInit(&root->facet, primitive, contents, view, view ? project_with_view : nullptr, out.keep_boundary, 1,
                  root->data.range, bound, &root->record, builder_property, face_property,
                  interrupt ? poll_interrupt : nullptr, 1);
  // Read as signed, a failure is negative when its top bit is set, so 0x80000001 refuses the face
  // and 0x1 does not.
  if (static_cast<KtInt32>(root->facet.failure) < 0) out.failure |= root->facet.failure;
  if (static_cast<KtInt32>(out.failure) < 0) return refuse(root);

  KtNat32 want = kSdReqInitialised;
  KtNat32 cf = criteria ? criteria->r.flags : 0;
  if (cf & kFrViewDependent) want |= kSdReqViewDependent;
  constexpr KtNat32 kSilhouettes = KI_FACET_USER_FLAG_SILHOUETTES << kFrUserShift;
  if (sf & KI_SURF_FLAG_PLANAR) {
    cf &= ~(kFrSilTol | kSilhouettes);
    // The silhouette bits are cleared in the caller's own refinement, so later code reading the
    // criteria sees them off for this planar face.
    if (criteria) criteria->r.flags = cf;
    if (cf & kFrNormDev) want |= kSdReqDerivs;
  } else {
    if (cf & (kFrSilTol | kFrNormDev | kSilhouettes)) want |= kSdReqNormals;
    // Flatness asks for normals when the surface is linear in both directions or in neither, but
    // not when it is linear in just one.
    if ((cf & kFrFlatness) && u_linear == v_linear) want |= kSdReqNormals;
  }
  out.requirements |= want;
  const KtNat32 need = out.requirements;

  // Each requirement is matched with what the surface can evaluate, before any vertex is made.
  // Normals may also come from first derivatives, so either ability is enough for them.
  if (!(sf & (kSfCanPoint | kSfCanDerivs))) return refuse(root);
  if ((need & kSdReqNormals) && !(sf & (kSfCanNormal | kSfCanDerivs))) return refuse(root);
  if ((need & kSdReqDerivs) && !(sf & kSfCanDerivs)) return refuse(root);
  if ((need & kSdReqDerivs2) && !(sf & kSfCanDerivs2)) return refuse(root);
  if ((need & kSdReqProperty) && !(sf & kSfCanProperty)) return refuse(root);

  if (!sub_faces) {
    if (init_corner_vertices(&root->data) != 0) {
      out.failure |= kSdFailMemory;
      // The vertices go before the output, because their release reads the primitive and usage
      // offset from it.
      release_partial(root);
      return refuse(root);
    }
    return 1;
  }
  auto *pf = reinterpret_cast<KtPrimFace *>(face);
  const KtNat32 count = KtNat32{pf->nu} * pf->nv;
  // The last index is stored, not the count: a grid of 3 by 2 gives 2 and 1, and the cleaning gets
  // its 6 cells back as (2 + 1) * (1 + 1).
  root->child_u = pf->nu - 1u;
  root->child_v = pf->nv - 1u;
  root->children = static_cast<KtSurfaceData *>(KiAllocate(count * sizeof(KtSurfaceData)));
  if (!root->children) {
    out.failure |= kSdFailMemory;
    return refuse(root);
  }
  // A zeroed record has a null root, which is how the cleaning recognises a cell the loop below
  // skipped.
  std::memset(static_cast<void *>(root->children), 0, count * sizeof(KtSurfaceData));
  for (KtNat32 i = 0; i < count; ++i) {
    KtSfFace *cell = pf->grid[i];
    if (!cell || !cell->surface) continue;
    KsSurfaceDataChildInit(&root->children[i], root, cell, request);
    if (init_corner_vertices(&root->children[i]) != 0) {
      out.failure |= kSdFailMemory;
      release_partial(root);
      return refuse(root);
    }
  }
  return 1;
}

/* ---- subdivision ------------------------------------------------------------------------------------------ */

void KsSurfaceDataSubdivide(KtSurfaceData *data) {
  if (!data || !data->root) return;
  KtFacetOutputWords &out = output_of(data);
  // The output is shared, so a stopping failure in one cell also keeps the remaining cells from
  // being subdivided.
  if (out.failure & kSdFailStop) return;
  ks_fa_convergence_begin(data);
  if (data->loops) {
    subdivide_trimmed(data);
    return;
  }
  KtSurfaceVertex **c = data->corners;
  void *corners[4] = {c[0], c[1], c[2], c[3]};
  KsQuad *root = KsRootQuadCreate(corners);
  if (!root) {
    out.failure |= kSdFailMemory;
    return;
  }
  data->quad = root;
  // Without the flag the tree stays a single quad over the whole range.
  if (!(data->flags & kSdSubdivide)) return;
  VertexScope scope(data);
  const KtNat32 sf = data->surface->flags;
  KsSetQuadPeriod(root, ((sf & KI_SURF_FLAG_U_CLOSED) ? 0x1u : 0u) | ((sf & KI_SURF_FLAG_V_CLOSED) ? 0x2u : 0u));
  const KtNat32 collapsed = (data->flags >> 16) & 0xFu;
  KsSetQuadCollapsedEdges(root, collapsed);
  // New vertices come from split_midpoint, which is why the vertex scope is opened first.
  KsSubdivideQuad(root, 1, 0, converged_surface, split_midpoint, nullptr);
  if (ks_fa_refines_silhouettes(data)) KsRefineSurfaceAtSilhouettes(data);
  if (out.memory_status & 0x4u) {
    out.failure |= kSdFailMemory;
    return;
  }
  if (data->flags & (kSdSeamU | kSdSeamV)) KsShareQuadEdges(root, share_vertices);
  if (collapsed)
    KsCollapseQuadEdges(root, collapsed, (data->flags & kSdTestShare) ? test_share_vertices : share_vertices);
}

/* ---- silhouettes ------------------------------------------------------------------------------------------ */

namespace {

KtSurfaceVertex *sv(void *vertex) { return static_cast<KtSurfaceVertex *>(vertex); }
KtFacetView *view_of(void *data) { return static_cast<KtSurfaceData *>(data)->root->output.view; }

// The table is constant and shared; FaSilhouetteScope installs a copy that carries the record
// being refined.
const FaSilhouetteProcs kSurfaceVertexProcs = {
    nullptr,
    [](void *data, const KtDouble uv[2]) -> void * {
      return KsSurfaceVertexAllocate(static_cast<KtSurfaceData *>(data), uv);
    },
    [](void *vertex, void *data) -> KtStatus {
      KsSurfaceVertexEvaluate(sv(vertex), static_cast<KtSurfaceData *>(data), 0);
      return 0;
    },
    [](void *vertex) { release_vertex(sv(vertex)); },
    [](void *data, void *vertex) -> KtNat32 {
      KtSurfaceVertex *v = sv(vertex);
      // A vertex that already knows which way it faces is not computed again.
      const KtNat32 known = v->flags & (kSvFacesAway | kSvFacesEye);
      return known ? known : static_cast<KtNat32>(KsSurfaceVertexCalcVisibility(view_of(data), v));
    },
    [](void *data, void *vertex, KtDouble *value) -> KtNat32 {
      KtSurfaceVertex *v = sv(vertex);
      return static_cast<KtNat32>(KsVisibilityComponent(view_of(data), v->position, v->normal, value));
    },
    [](void *a, void *b) -> void * { return KsSurfaceVertexInterpolate(sv(a), sv(b)); },
    [](KtSegment *a, KtSegment *b, KtDouble t, KtInt32 linear) -> void * {
      return KsSegmentVertexInterpolate(a, b, t, linear);
    },
    [](void *vertex) { return sv(vertex)->uv; },
    [](void *vertex) { return sv(vertex)->position; },
    [](void *vertex) { return &sv(vertex)->flags; },
};

}  // namespace

// Silhouettes need both the user's flag and a view, since visibility is judged from the view.
bool ks_fa_refines_silhouettes(const KtSurfaceData *data) {
  const KtUsableFacetRefinement *criteria = data && data->root ? data->root->criteria : nullptr;
  return criteria && (criteria->r.flags & (KI_FACET_USER_FLAG_SILHOUETTES << kFrUserShift)) &&
         data->root->output.view;
}

FaSilhouetteScope::FaSilhouetteScope(KtSurfaceData *data) {
  FaContext *c = context();
  // If procedures are already installed, they are left in place and installed_ is not set here, so
  // the end of an inner scope does not remove those of an outer one.
  if (!c || c->silhouette.procs.visibility || !ks_fa_refines_silhouettes(data)) return;
  FaSilhouetteProcs procs = kSurfaceVertexProcs;
  procs.surface_data = data;
  installed_ = KsSilhouetteSetProcs(&procs) == 0;
}

FaSilhouetteScope::~FaSilhouetteScope() {
  if (installed_) KsSilhouetteSetProcs(nullptr);
}

/* ---- cleaning --------------------------------------------------------------------------------------------- */

KtStatus destroy_quad_surface_vertex(void *vertex) {
  auto *v = static_cast<KtSurfaceVertex *>(vertex);
  // A count left is no failure: the tree's caller only wants to know of those.
  const bool last = !v || v->refs <= 1;
  // Whether this was the last count is worked out before the release, because the vertex may no
  // longer exist afterwards.
  const KtStatus s = release_vertex(v);
  return last ? s : 0;
}

KtStatus destroy_segment_surface_vertex(void *vertex) {
  release_vertex(static_cast<KtSurfaceVertex *>(vertex));
  return 0;
}

void KsSurfaceDataChildClean(KtSurfaceData *data) {
  FaContext *c = context();
  if (!data || !data->root) return;
  // release_vertex reads the primitive and usage offset through this pointer, so it is set ahead
  // of the first release.
  if (c) c->current_surface_data = data;
  if (data->quad) {
    if (data->loops)
      KsDeallocateTiledSurface(static_cast<KsQuad *>(data->quad), release_segment_vertex);
    else
      KsQuadDestroy(static_cast<KsQuad *>(data->quad), release_quad_vertex, nullptr);
    data->quad = nullptr;
  } else {
    // Without a tree a corner is released twice in this method: here for the count the tree would
    // have given back, and below for the one added in init_corner_vertices.
    for (KtSurfaceVertex *corner : data->corners)
      if (corner) release_vertex(corner);
  }
  // The loops' segments and records may be pieces of the call's reserve, which only
  // the faceter's own frees pass over.
  if (!(data->root->sharing & kSdRetained)) KsDeallocateSegmentLoop(&data->loops, 1, destroy_segment_surface_vertex);
  for (KtSurfaceVertex *&corner : data->corners) {
    if (corner) release_vertex(corner);
    // Cleared so that a second cleaning finds nothing to release.
    corner = nullptr;
  }
  // Lets KsSurfaceDataClean pass over a record that was already cleaned on its own.
  data->flags |= kSdCleaned;
}

// Releases what the root holds but not the root itself. The order matters: children and vertices
// go first because their release uses the root's output, which goes last together with the view.
KtStatus KsSurfaceDataClean(KtSurfaceDataRoot *root) {
  if (!root || root->data.root != root) return kBad;
  FaContext *c = context();
  // The root is stored where release_vertex reads a KtSurfaceData, so data has to stay at the
  // start of the root record.
  if (c) c->current_surface_data = root;
  if (root->children) {
    const KtNat32 count = (root->child_u + 1) * (root->child_v + 1);
    for (KtNat32 i = 0; i < count; ++i) {
      KtSurfaceData &child = root->children[i];
      if (child.root && !(child.flags & kSdCleaned)) KsSurfaceDataChildClean(&child);
    }
    KiDeallocate(root->children);
    root->children = nullptr;
  }
  // The face edges' lists serve only this faceting, unless edge sharing keeps a face
  // edge's list for the faces across its Edge.
  if (KtSfFace *face = root->data.face; face && face->first)
    ks_fa_face_edges_forget(face, (root->sharing & kSdRetained) != 0);
  if (!(root->data.flags & kSdCleaned)) KsSurfaceDataChildClean(&root->data);
  // Keeps later releases on this thread from reading a record that is finished with.
  if (c) c->current_surface_data = nullptr;
  return release_output(root) | (root->output.view ? KsFacetViewClean(root->output.view) : 0);
}

/* ---- the output's property call-back ----------------------------------------------------------------------- */

KtStatus surface_data_prop(KtSurfaceObject *surface, KtDouble *point, KtInt32 property, KtDouble *value) {
  if (!surface || !surface->table || !value) return kBad;
  // Second derivatives are answered before the property check, so a surface needs no property
  // support for them. The caller's buffer must hold nine doubles: uu at 0, uv at 3 and vv at 6.
  if (property == kSdPropDerivs2) {
    KtDouble p[3], du[3], dv[3];
    if (surface->table->derivs2) surface->table->derivs2(surface, point, p, du, dv, value, value + 3, value + 6);
    return 0;
  }
  if (!(surface->flags & kSfCanProperty)) return kBad;
  if (!surface->table->prop) return 2;
  return surface->table->prop(surface, point, value, property);
}

/* ---- repairs at degenerate points --------------------------------------------------------------------------- */

KtStatus KsSurfaceDataRecalcNormal(KtSurfaceData *data, const KtDouble *uv, KtDouble *normal) {
  if (!data || !data->surface || !uv || !normal) return kBad;
  KtSurfaceObject *s = data->surface;
  const KtDouble tolerance = absolute_tolerance();
  Box box(data->range, uv);
  for (int step = 0;; ++step) {
    // Widening comes first because the box still is the point whose normal is being repaired.
    box.widen();
    KtDouble sum[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      KtDouble at[2], n[3] = {0, 0, 0};
      box.corner(k, at);
      s->table->normal(s, at, n);
      // The sum is not divided by a count, since the result is made unit at the end.
      for (int i = 0; i < 3; ++i) sum[i] += n[i];
    }
    // Opposed normals cancel, as (0, 0, 1) and (0, 0, -1) do, and then a larger box is tried.
    if (length(sum) >= tolerance) {
      std::memcpy(normal, sum, sizeof sum);
      break;
    }
    // The step limit also ends the loop when covers() cannot become true, for instance with a
    // range that is not a number.
    if (box.covers() || step >= kMaxWidening) {
      give_up_normal(normal);
      return kNoEvaluation;
    }
  }
  clean_and_normalise(normal, tolerance);
  return 0;
}

KtStatus KsSurfaceDataRecalcDerivs(KtSurfaceData *data, const KtDouble *uv, KtDouble *du, KtDouble *dv) {
  if (!data || !data->surface || !uv || !du || !dv) return kBad;
  KtSurfaceObject *s = data->surface;
  const KtDouble tolerance = absolute_tolerance();
  // Only a derivative that is too short is replaced. When both are long enough the loop does not
  // run and the call succeeds without changes.
  bool need_u = length(du) < tolerance, need_v = length(dv) < tolerance;
  Box box(data->range, uv);
  for (int step = 0; need_u || need_v; ++step) {
    box.widen();
    KtDouble sum_u[3] = {0, 0, 0}, sum_v[3] = {0, 0, 0};
    int count_u = 0, count_v = 0;
    for (int k = 0; k < 4; ++k) {
      KtDouble at[2], p[3], a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
      box.corner(k, at);
      s->table->derivs1(s, at, p, a, b);
      // Vanishing corners are left out of the mean: three corners of length 2 in one direction and
      // one of 0 give 2, not 1.5. The length counts here, as the result is not made unit.
      if (need_u && length(a) >= tolerance) {
        for (int i = 0; i < 3; ++i) sum_u[i] += a[i];
        ++count_u;
      }
      if (need_v && length(b) >= tolerance) {
        for (int i = 0; i < 3; ++i) sum_v[i] += b[i];
        ++count_v;
      }
    }
    // The count in the loop condition prevents a division by 0 when no corner contributed.
    for (int i = 0; i < 3 && count_u; ++i) sum_u[i] /= count_u;
    for (int i = 0; i < 3 && count_v; ++i) sum_v[i] /= count_v;
    if (need_u && count_u && length(sum_u) >= tolerance) {
      std::memcpy(du, sum_u, sizeof sum_u);
      // Once found, du is fixed, and further widening for dv does not overwrite it.
      need_u = false;
    }
    if (need_v && count_v && length(sum_v) >= tolerance) {
      std::memcpy(dv, sum_v, sizeof sum_v);
      need_v = false;
    }
    // One derivative may have been repaired by now even though the call reports a failure; the
    // other keeps its old value.
    if ((need_u || need_v) && (box.covers() || step >= kMaxWidening)) return kNoEvaluation;
  }
  return 0;
}

KtStatus KsSurfaceDataRecalcDerivNormal(KtSurfaceData *data, const KtDouble *uv, KtDouble *normal) {
  if (!data || !data->surface || !uv || !normal) return kBad;
  KtSurfaceObject *s = data->surface;
  const KtDouble tolerance = absolute_tolerance();
  Box box(data->range, uv);
  KtDouble sum[3] = {0, 0, 0};
  bool found = false;
  // Five steps at most, so the box reaches no further than five hundredths of the range from the
  // point.
  for (int step = 0; step < 5 && !found; ++step) {
    box.widen();
    // Each step starts afresh, so only the corners of the latest box count.
    sum[0] = sum[1] = sum[2] = 0;
    for (int k = 0; k < 4; ++k) {
      KtDouble at[2], p[3], a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
      box.corner(k, at);
      s->table->derivs1(s, at, p, a, b);
      const KtDouble n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      const KtDouble l = length(n);
      // Corners with parallel or vanishing derivatives give no direction and are skipped; the
      // others are made unit, so they weigh the same however long their derivatives are.
      if (l < tolerance) continue;
      for (int i = 0; i < 3; ++i) sum[i] += n[i] / l;
    }
    found = length(sum) >= tolerance;
  }
  if (!found) {
    give_up_normal(normal);
    return kNoEvaluation;
  }
  std::memcpy(normal, sum, sizeof sum);
  clean_and_normalise(normal, tolerance);
  return 0;
}
