// The polygons of a face: generators that drop coincident points, make each output
// vertex on first use and pass the polygon to the output builder, in normal or
// reflected order, and, where edges are shared between faces, record which
// polygons lie on the face's boundary; and the driver that picks them.

#include <cmath>
#include <optional>

#include "fa_converge.h"
#include "fa_polygons.h"
#include "fa_sample.h"
#include "fa_silhouette.h"
#include "fa_trim.h"
#include "kimemman.h"

namespace {

using namespace fa;

KtSurfaceData *data_of(FaContext *c) { return static_cast<KtSurfaceData *>(c->tessellate.data); }
FaFacetData *builder_of(FaContext *c) { return static_cast<FaFacetData *>(c->tessellate.builder); }

// The tolerance grows with the values: at t = 0.001, 100 and 100.1 agree, as 0.1 < 0.001 * 201.1.
// The second test takes pairs round zero such as 0.0009 and -0.0009, whose gap of 0.0018 fails the
// first. With t = 0 nothing agrees, not even equal values.
bool agree(KtDouble a, KtDouble b, KtDouble t) {
  return std::fabs(a - b) < t * (1 + std::fabs(a) + std::fabs(b)) || (std::fabs(a) < t && std::fabs(b) < t);
}
// Only positions count, so vertices with different uv or normals at one place coincide.
bool coincide(const KtSurfaceVertex *a, const KtSurfaceVertex *b, KtDouble t) {
  for (int i = 0; i < 3; ++i)
    if (!agree(a->position[i], b->position[i], t)) return false;
  return true;
}

KtVert *make_output(FaFacetData *fd, KtSurfaceVertex *v, KtVert *companion) {
  return KsFacetDataCreateVertex(fd, 0, v->uv, v->position, v->normal, v->du, v->dv, v->projected, companion);
}

KtVert *output_of(FaFacetData *fd, KtSurfaceVertex *v) {
  // Polygons meeting at v name the same output; a failed creation leaves it null and is tried
  // again on the next use.
  if (v->output) return static_cast<KtVert *>(v->output);
  // The last vertex of the share chain has a null link or links to itself; a longer loop would
  // keep this from ending.
  KtSurfaceVertex *link = v->share;
  while (link && link->share && link->share != link) link = link->share;
  // The last vertex's output comes first because it is the companion of v's; if creating it fails,
  // v is made without one.
  if (link && link != v && !link->output) {
    link->output = make_output(fd, link, nullptr);
    if (link->output) KsFacetDataAddVertexToPrimitive(fd, link->position, static_cast<KtVert *>(link->output));
  }
  v->output = make_output(fd, v, link && link != v ? static_cast<KtVert *>(link->output) : nullptr);
  return static_cast<KtVert *>(v->output);
}

// Emits the polygon through the builder as the walk visits its vertices; the
// indices of vertices on a trimming curve go to `boundary` when it is given.
struct Emitter {
  FaFacetData *fd;
  KtSurfaceVertex **v;
  KtInt32 *boundary;
  KtInt32 *b;
  bool begun = false, ok = true;

  void operator()(KtInt32 i) {
    if (!ok) return;
    KtSurfaceVertex *x = v[i];
    if (!begun) {
      begun = true;
      ok = KsFacetDataBeginPoly(fd, x->position, output_of(fd, x)) != nullptr;
      if (!ok) return;
    } else {
      KsFacetDataAddVertex(fd, x->position, output_of(fd, x));
    }
    // A walk visits an index at most once, so room for n entries is enough; b must be given along
    // with boundary.
    if (boundary && (x->flags & kSvOnTrimCurve)) boundary[(*b)++] = i;
  }
  bool end() {
    if (begun && ok) KsFacetDataEndPoly(fd);
    return begun && ok;
  }
};

// The walks visit the indices a generator emits, in its order.
template <typename Visit> void walk_normal(KtInt32 n, KtSurfaceVertex **v, KtDouble t, Visit &visit) {
  // Starts at the first vertex that differs from the last one, so that the closing edge has
  // length. With n = 4 and v[0], v[3] coincident this is 1, and the walk emits 1, 2, 3. If all
  // coincide, the last vertex alone is emitted.
  KtInt32 s = 0;
  if (n > 1) {
    s = n - 1;
    for (KtInt32 i = 0; i < n - 1; ++i)
      if (!coincide(v[i], v[n - 1], t)) {
        s = i;
        break;
      }
  }
  visit(s);
  if (s == n - 1) return;
  // The comparison is with the neighbour in v, not with the last vertex emitted, so a run of tiny
  // steps collapses to its first point even when its ends lie farther apart than the tolerance.
  for (KtInt32 i = s + 1; i < n; ++i)
    if (!coincide(v[i], v[i - 1], t)) visit(i);
}

// The same walk downwards, measured against v[0]. An inner coincident pair keeps its higher index
// here and its lower one in walk_normal: with n = 4 and v[1], v[2] coincident, this emits 3, 2, 0
// and the other 0, 1, 3.
template <typename Visit> void walk_reflected(KtInt32 n, KtSurfaceVertex **v, KtDouble t, Visit &visit) {
  KtInt32 k = 0;
  for (KtInt32 i = n - 1; i >= 1; --i)
    if (!coincide(v[i], v[0], t)) {
      k = i;
      break;
    }
  visit(k);
  for (KtInt32 j = k - 1; j >= 0; --j)
    if (!coincide(v[j], v[j + 1], t)) visit(j);
}

// The polygon in the generator's order; true when the builder took it.
bool emit(FaContext *c, KtInt32 n, KtSurfaceVertex **v, bool reflected, KtInt32 *boundary, KtInt32 *b) {
  FaFacetData *fd = builder_of(c);
  if (!fd) return false;
  Emitter e{fd, v, boundary, b};
  if (reflected)
    walk_reflected(n, v, c->tessellate.tolerance, e);
  else
    walk_normal(n, v, c->tessellate.tolerance, e);
  return e.end();
}

void generate(KtInt32 n, KtSurfaceVertex **v, FaContext *c, bool reflected) {
  KtSurfaceData *data = c ? data_of(c) : nullptr;
  if (!data || n <= 0 || ks_fa_surface_stopped(data->root)) return;
  emit(c, n, v, reflected, nullptr, nullptr);
}

KtNat32 *flags_of(FaFacetData *fd, KtPolygon *poly) {
  // poly_flags is a byte offset into the polygon; when it is negative the flag bits are left out.
  if (!poly || fd->at.poly_flags < 0) return nullptr;
  return reinterpret_cast<KtNat32 *>(reinterpret_cast<char *>(poly) + fd->at.poly_flags);
}

void generate_ret(KtInt32 n, KtSurfaceVertex **v, FaContext *c, bool reflected) {
  KtSurfaceData *data = c ? data_of(c) : nullptr;
  if (!data || n <= 0 || ks_fa_surface_stopped(data->root)) return;
  KtSurfaceDataRoot *root = data->root;
  // Any of the n vertices may lie on a trimming curve, so the buffer must hold n indices before
  // the walk. Pointer and capacity change only after the reallocation succeeded, so on failure the
  // context keeps its old pair.
  if (c->tessellate.capacity < static_cast<KtNat32>(n)) {
    const KtNat32 want = static_cast<KtNat32>(n) + 1;
    auto *grown = static_cast<KtInt32 *>(KiReallocate(c->tessellate.index, want * sizeof(KtInt32)));
    if (!grown) {
      root->output.failure |= kSdFailMemory;
      return;
    }
    c->tessellate.index = grown;
    c->tessellate.capacity = want;
  }
  FaFacetData *fd = builder_of(c);
  KtInt32 b = 0;
  KtInt32 *index = c->tessellate.index;
  if (!emit(c, n, v, reflected, index, &b) || ks_fa_surface_stopped(root)) return;
  const KtNat32 count = fd->nrefs;
  KtPolygon *poly = fd->last_poly;
  KtNat32 *flags = flags_of(fd, poly);
  auto set = [&](KtNat32 bits) {
    if (flags) *flags |= bits;
  };
  // The vertex stands for the edge that leaves it in index order. It keeps the first polygon
  // recorded unless replace is set.
  auto store = [&](KtInt32 i, bool replace) {
    if (replace || !v[i]->polygon) v[i]->polygon = poly;
  };
  if (count > 3) set(kPolyMoreThanThree);
  if (count <= 2 || !poly) return;
  if (b == 2) {
    // The reflected walk writes falling indices, so they are sorted first. Neighbours 1 and 2 give
    // edge 1-2, held by vertex 1; in a quad, 0 and 3 give the closing edge 3-0, held by vertex 3.
    const KtInt32 lo = index[0] < index[1] ? index[0] : index[1], hi = index[0] < index[1] ? index[1] : index[0];
    store(hi - lo == 1 ? lo : hi, false);
    set(kPolyOnBoundary);
  } else if (b == 3 && n == 3) {
    bool shared = false;
    for (KtInt32 k = 0; k < 3; ++k) {
      const KtInt32 i = index[k];
      if (!(v[i]->flags & kSvOnSharedEdge)) continue;
      shared = true;
      store(i, true);
      // Both edges at a shared-edge vertex get this polygon, replacing an earlier one: for i = 0
      // these are 0-1, held by 0, and 2-0, held by (0 + 2) % 3 = 2.
      store((i + 2) % 3, true);
      // In reflected order the indices arrive as 2, 1, 0, and the first one on a shared edge ends
      // the search.
      if (reflected) break;
    }
    if (!shared) {
      set(kPolyBoundaryTriangle);
      for (KtInt32 k = 0; k < 3; ++k) store(index[k], false);
    }
    set(kPolyOnBoundary);
  } else if (b >= 3) {
    for (KtInt32 k = 0; k < b; ++k) store(index[k], false);
    set(kPolyOnBoundary);
  } else if (b == 1) {
    set(kPolyOnBoundary | kPolyOneBoundaryVertex);
  }
}

}  // namespace

void generate_normal_polygon(KtInt32 n, KtSurfaceVertex **v, FaContext *c) { generate(n, v, c, false); }
void generate_reflected_polygon(KtInt32 n, KtSurfaceVertex **v, FaContext *c) { generate(n, v, c, true); }
void generate_normal_polygon_ret(KtInt32 n, KtSurfaceVertex **v, FaContext *c) { generate_ret(n, v, c, false); }
void generate_reflected_polygon_ret(KtInt32 n, KtSurfaceVertex **v, FaContext *c) { generate_ret(n, v, c, true); }

void tesselate_trimmed_quad(KtInt32 n, KtSurfaceVertex **v, KtBoolean as_is) {
  FaContext *c = KsFacetGetContext();
  if (!c || !c->tessellate.generator) return;
  auto generator = reinterpret_cast<KtPolygonGenerator>(c->tessellate.generator);
  KtSurfaceData *data = data_of(c);
  if (as_is || !data || !(data->flags & kSdMode3) || n != 4) {
    generator(n, v, c);
    return;
  }
  // The cut runs from v[0] to v[2], and both triangles keep the quad's winding.
  KtSurfaceVertex *first[3] = {v[0], v[1], v[2]}, *second[3] = {v[0], v[2], v[3]};
  generator(3, first, c);
  generator(3, second, c);
}

// Must run before a generator is called, since generators read the data, builder and tolerance set
// here. A null result leaves the context as it was.
KtPolygonGenerator ks_fa_tesselate_begin(KtSurfaceData *data) {
  FaContext *c = KsFacetGetContext();
  if (!c || !data || !data->root) return nullptr;
  KtSurfaceDataRoot *root = data->root;
  c->tessellate.data = data;
  c->tessellate.builder = &root->facet;
  c->tessellate.tolerance = KsGetFacetTolerance(0);
  c->tessellate.collapsed = static_cast<KtNat8>((data->flags >> 16) & 0xF);
  for (int k = 0; k < 4; ++k) c->tessellate.edge_bits[k] = static_cast<KtNat8>(1u << k);
  // The cove measures its segments in the surface's own lengths under the best quality.
  KtDouble su = 1, sv = 1;
  if (KsFacetGetQuality() == 1) {
    FaSampleFace face;
    ks_fa_sample_face(data, &face);
    KtDouble u = 0, v = 0;
    // A surface that cannot measure itself answers no scale: its segments keep theirs.
    if (KsCalcSamplePointsUVScales(&face, &u, &v) == 0 && u > 0 && v > 0) su = u, sv = v;
  }
  // Set even when both scales are 1, so that one measured for an earlier face does not carry over.
  KsCoveSetSegmentScale(su, sv);
  // Reversal and mirroring each turn the winding, so with both or neither the normal order holds.
  const bool normal = ((root->sharing & kSdReversed) != 0) == ((root->sharing & kSdMirrored) != 0);
  const bool retain = KsRetainDataForEdgeSharing();
  KtPolygonGenerator g = normal ? (retain ? generate_normal_polygon_ret : generate_normal_polygon)
                                : (retain ? generate_reflected_polygon_ret : generate_reflected_polygon);
  c->tessellate.generator = reinterpret_cast<void *>(g);
  return g;
}

namespace {
// The leaf tessellation hands over the quad tree's client vertices, which are the
// face's surface vertices, and the faceter context.
KtStatus leaf_polygon(KtInt32 n, void **v, void *context) {
  auto *c = static_cast<FaContext *>(context);
  auto generator = c ? reinterpret_cast<KtPolygonGenerator>(c->tessellate.generator) : nullptr;
  if (generator) generator(n, reinterpret_cast<KtSurfaceVertex **>(v), c);
  return 0;
}
KtInt32 at_silhouette(KtSurfaceVertex *vertex) { return KsSurfaceVertexIsAtSilhouette(vertex); }
}  // namespace

KtStatus ks_fa_tesselate(KtSurfaceData *data) {
  KtPolygonGenerator g = ks_fa_tesselate_begin(data);
  if (!g || !data->quad) return 0;
  const KtNat32 shape = (data->flags & kSdMode3) ? kShapeTriangles : (data->flags & kSdMode4) ? kShapeQuads : 0;
  auto *root = static_cast<KsQuad *>(data->quad);
  const bool silhouettes = ks_fa_refines_silhouettes(data);
  if (data->loops) {
    // Declared outside the test so that the scope lives until the tiling has returned.
    std::optional<FaSilhouetteScope> scope;
    if (silhouettes) scope.emplace(data);
    return KsTileAndCoveSurface(root, static_cast<KtInt32>(shape), KsSegmentVertexInterpolate, nullptr,
                                tesselate_trimmed_quad, silhouettes ? at_silhouette : nullptr);
  }
  if (silhouettes) {
    // Leaves holding silhouette points are triangulated so that the silhouette runs
    // along facet edges.
    FaSilhouetteScope scope(data);
    KsTesselateSilhouetteQuadRoot(root, shape, leaf_polygon);
  } else {
    KsTesselateQuad(root, shape, leaf_polygon);
  }
  return 0;
}

KtStatus KsSurfaceDataTesselate(KtSurfaceData *data) {
  ks_fa_tesselate(data);
  return 0;
}

KtStatus KsInitialiseTesselate(void) {
  FaContext *c = KsFacetGetContext();
  // A buffer already present is refused, since overwriting the pointer would lose it;
  // KsTerminateTesselate clears it for a new start.
  if (!c || c->tessellate.index) return 0x20000012u;
  c->tessellate.index = static_cast<KtInt32 *>(KiAllocate(kIndexBufferStart * sizeof(KtInt32)));
  if (!c->tessellate.index) return 0x20000006u;
  c->tessellate.capacity = kIndexBufferStart;
  return 0;
}

KtStatus KsTerminateTesselate(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !c->tessellate.index) return 0x20000012u;
  KiDeallocate(c->tessellate.index);
  c->tessellate.index = nullptr;
  c->tessellate.capacity = 0;
  return 0;
}

KtStatus KsThreadInitialiseTesselate(FaContext *copy) {
  if (!copy) return 0x20000012u;
  // The pointer already in the copy is overwritten without being freed, so it must belong to
  // another context. A failure leaves capacity at 0.
  copy->tessellate.index = static_cast<KtInt32 *>(KiAllocate(kIndexBufferStart * sizeof(KtInt32)));
  copy->tessellate.capacity = copy->tessellate.index ? kIndexBufferStart : 0;
  return copy->tessellate.index ? 0 : 0x20000006u;
}

KtStatus KsThreadTerminateTesselate(FaContext *copy) {
  if (!copy || !copy->tessellate.index) return 0;
  KiDeallocate(copy->tessellate.index);
  copy->tessellate.index = nullptr;
  copy->tessellate.capacity = 0;
  return 0;
}
