// The facet output builder: the output primitive's contents, the tables of the
// properties it fills, the vertex, polygon and edge lists it links, the bounds,
// the parameter mapping of a uv window, and the failure word that stops it.
//
// Links and per-vertex values are written through the offsets read from the
// output contents once per face; the property tables grow with the contents, so
// no property the caller asked for is dropped.

#include <cmath>
#include <cstring>
#include <mutex>

#include "fa_internal.h"
#include "fa_output.h"
#include "ki_thread_own.hpp"

namespace {

using namespace fa;

// Codes of the geometry model the builder knows.
enum : KtNat32 {
  kPrimContents = 0x101, kPrimFlags = 0x102, kPrimNext = 0x105, kPrimPolys = 0x106, kPrimParent = 0x107,
  kPrimNpolys = 0x109, kPrimVerts = 0x10A, kPrimBounds = 0x10B, kPrimEdges = 0x10C, kPrimNverts = 0x10D,
  kPrimNedges = 0x10E, kPrimTopo = 0x12A,
  kPolyPrim = 0x201, kPolyVrefs = 0x202, kPolyNext = 0x204, kPolyNverts = 0x205, kPolyPlane = 0x206,
  kPolyPrev = 0x208, kPolyArea = 0x209, kPolyCentre = 0x20A, kPolyFlags = 0x20B, kPolyEdges = 0x211,
  kPolyTopo = 0x214,
  kEdgeNext = 0x301, kEdgeFlags = 0x302, kEdgeVrefs = 0x303, kEdgePolys = 0x304, kEdgeLength = 0x305,
  kEdgeCentre = 0x306, kEdgeEdges = 0x307,
  kVertWorld = 0x401, kVertNext = 0x402, kVertScreen = 0x403, kVertCovert = 0x405, kVertNormal = 0x406,
  kVertCoords = 0x407, kVertChange = 0x408, kVertDerivs = 0x409, kVertFlags = 0x40C, kVertTopo = 0x410,
  kVertDerivs2 = 0x413, kVertGaussian = 0x414, kVertMaximum = 0x418, kVertLastOwn = 0x41D,
};
static_assert(kPolyTopo == 532 && kPrimTopo == 298 && kVertTopo == 1040, "topology codes of the surfaces module");

// The covert code stands last on purpose: a count of 6 takes the first six codes and leaves it
// out, so one array serves outputs with and without it. A new required code must go before it, and
// the count below must grow with it.
constexpr KtNat32 kRequired[] = {kPrimPolys, kPrimVerts, kPolyNext, kPolyVrefs, kVertNext, kVertWorld, kVertCovert};
constexpr KtNat32 kRequiredWithoutCovert = 6;
constexpr KtNat32 kTableStart = 20;
// Includes the low four bits, where both types below lie. They are cleared before the new type is
// set, or a copied primitive of type 3 made into type 6 would end up as 7.
constexpr KtPrimFlag kClearedTypeBits = 0x360F;
constexpr KtNat32 kTypeMesh = 3, kTypeLines = 6;
constexpr KtNat32 kEdgeBoundary = 2;
constexpr KtStatus kDegeneratePlane = 2;

bool failed(const FaFacetData *fd) { return (fd->failure & kFailed) != 0; }

// A status folded into the failure word.
void fold(FaFacetData *fd, KtStatus s) {
  // A status that did not fail leaves the word as it was, and bits already set stay set, so the
  // word gathers the failures of the whole run.
  if (!KI_FAILED(s)) return;
  // Just the low sixteen bits are compared, so a no-memory status counts as one whatever its upper
  // bits hold. This test comes before the interrupt test, which looks at a flag such a status
  // might also carry.
  if ((s & 0xFFFF) == (KI_STATUS_NO_MEMORY & 0xFFFF))
    fd->failure |= kFailMemoryWord;
  else if (s & KI_STATUS_INTERRUPTED)
    fd->failure |= kFailInterruptWord;
  else
    fd->failure |= kFailOther;
}

/* ---- tables ------------------------------------------------------------------------------------------- */

bool add(FaPropertyTable &t, KtNat32 code, KtInt32 offset) {
  // A full table doubles: 20 slots, then 40, then 80. The new block is filled before the old one
  // is given back, so when the allocation fails the table keeps its entries and the caller gets
  // false.
  if (t.count == t.capacity) {
    const KtNat32 capacity = t.capacity ? 2 * t.capacity : kTableStart;
    auto *grown = static_cast<FaPropertySlot *>(ks_fa_allocate(capacity * sizeof(FaPropertySlot)));
    if (!grown) return false;
    if (t.count) std::memcpy(grown, t.slots, t.count * sizeof(FaPropertySlot));
    ks_fa_deallocate(t.slots);
    t.slots = grown;
    t.capacity = capacity;
  }
  t.slots[t.count++] = {code, offset};
  return true;
}

// The table goes back to its initial state, so a later add starts from an empty one and does not
// write into the block given back.
void release(FaPropertyTable &t) {
  ks_fa_deallocate(t.slots);
  t = FaPropertyTable{};
}

/* ---- blocks -------------------------------------------------------------------------------------------- */

template <typename T> T *slot(void *block, KtInt32 offset) {
  // The rule that the writers below rest on: a negative offset stands for a property that the
  // contents lack, and gives a null address. Callers can therefore write optional links without
  // testing for them first.
  return offset < 0 || !block ? nullptr : reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

// The width written is that of T, so a literal needs its type spelled out, as in
// put<KtNat32>(poly, offset, 0). The bytes are copied, which asks no alignment of the offset. An
// absent property makes this a no-op.
template <typename T> void put(void *block, KtInt32 offset, T value) {
  if (T *at = slot<T>(block, offset)) std::memcpy(at, &value, sizeof value);
}

// An absent property reads as a zero value, the same as a null link.
template <typename T> T get(void *block, KtInt32 offset) {
  T value{};
  if (T *at = slot<T>(block, offset)) std::memcpy(&value, at, sizeof value);
  return value;
}

void put_floats(void *block, KtInt32 offset, const double *values, int n) {
  if (auto *at = slot<KtFloat>(block, offset))
    for (int i = 0; i < n; ++i) at[i] = static_cast<KtFloat>(values[i]);
}

double length(const KtDouble *v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

/* ---- set-up -------------------------------------------------------------------------------------------- */

// One direction of the mapping from the surface's bound to the window.
void map_direction(double b0, double b1, double w0, double w1, KtDouble &offset, KtDouble &scale, KtDouble &sign) {
  // A bound 0..2 onto a window 1..0 gives scale -0.5, offset 1 and sign -1, so 2 maps to 1 - 0.5 *
  // 2 = 0. A bound of no width would divide by zero; it takes scale 1 and is just shifted to the
  // window's start.
  scale = b1 != b0 ? (w1 - w0) / (b1 - b0) : 1;
  offset = w0 - scale * b0;
  sign = scale < 0 ? -1 : 1;
}

void init_common(FaFacetData *fd, KtPrim *source, void *view, FaProjectFunc project, KtBoolean polygon_mode,
                 const KtDouble *uv_bound, const KtDouble *uv_window, const FaSurfaceRecord *surface,
                 FaVertexPropertyFunc property, void *topology, FaInterruptFunc interrupt) {
  *fd = FaFacetData{};
  fd->source = source;
  // Every offset starts as absent, so a link written before or without read_contents goes nowhere
  // instead of to offset 0 of the block.
  fd->at = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  fd->content_flags = polygon_mode ? kFdPolygonMode : 0;
  // The ranges start inside out, low end above high end, so that the first value widened into them
  // becomes both ends. A range still inside out at the end received no value.
  for (auto &r : fd->curvature_range) r[0] = 1e10, r[1] = -1e10;
  fd->mask = kFdPollMask;
  fd->interrupt = interrupt;
  fd->view = view;
  fd->project = project;
  fd->surface = surface;
  fd->property = property;
  fd->topology = topology;
  fd->u_scale = fd->v_scale = fd->u_sign = fd->v_sign = 1;
  if (FaMemoryCall *call = ks_fa_memory_current()) fd->status_word = call->status_word;
  // A window equal to the bound byte for byte needs no mapping. A window without a bound gives
  // nothing to map from, so the scales stay 1 and the mapping flag stays off.
  const bool window = uv_window && (!uv_bound || std::memcmp(uv_window, uv_bound, 4 * sizeof(KtDouble)) != 0);
  if (window && uv_bound) {
    map_direction(uv_bound[0], uv_bound[1], uv_window[0], uv_window[1], fd->u_offset, fd->u_scale, fd->u_sign);
    map_direction(uv_bound[2], uv_bound[3], uv_window[2], uv_window[3], fd->v_offset, fd->v_scale, fd->v_sign);
    fd->content_flags |= kFdMapping;
  }
}

KtPrim *build_output(FaFacetData *fd, KtContents *contents, bool covert, bool polygon_mode) {
  // Without covert the count stops one short of the array's end, which drops the covert code.
  const KtNat32 n = covert ? sizeof kRequired / sizeof kRequired[0] : kRequiredWithoutCovert;
  KtContents *out = contents ? KiContentsUnion(contents, n, kRequired) : KiContentsMatch(n, kRequired);
  // With data kept for edge sharing, each polygon needs its flags property, so it joins the
  // contents even when the caller did not list it.
  if (out && KsRetainDataForEdgeSharing()) {
    const KtNat32 flags = kPolyFlags;
    out = KiContentsUnion(out, 1, &flags);
  }
  // Line output carries no vertex normals: the property is taken out even when the caller's
  // contents name it. read_contents then does not see the code, and the normals flag is not raised
  // on its account.
  if (out && !polygon_mode) {
    const KtNat32 normal = kVertNormal;
    out = KiContentsSubtract(out, 1, &normal);
  }
  if (!out) return nullptr;
  const KtNat32 type = polygon_mode ? kTypeMesh : kTypeLines;
  // A source primitive is copied into the new contents, and its old type bits are replaced;
  // without a source a fresh primitive of the type is made. The result is null when either call
  // gives none.
  KtPrim *p = fd->source ? KiPrimitiveCopy(fd->source, out) : KiPrimitiveCreate(out, type);
  if (p) KiPrimitiveSetFlags(p, (KiPrimitiveGetFlags(p) & ~kClearedTypeBits) | type);
  return p;
}

bool required(KtNat32 code) {
  for (KtNat32 r : kRequired)
    if (r == code) return true;
  return false;
}

// Tells which evaluations a vertex property calls for. The return value is or-ed into the content
// flags, while the curvature bits gather in the second argument over all codes.
KtNat32 vertex_flags(KtNat32 code, KtNat32 &curvature) {
  switch (code) {
    case kVertNormal: return kFdNormals;
    case kVertCoords: return kFdParametric;
    case kVertChange: case kVertDerivs: return kFdDerivs;
    case kVertDerivs2: return kFdDerivs2;
    default: break;
  }
  // Bit i stands for code 0x414 + i, so 0x416 sets bit 2. curvature_into uses the same numbering
  // for its slots. Any curvature needs the normal and both orders of derivatives, hence the three
  // flags.
  if (code >= kVertGaussian && code <= kVertMaximum) {
    curvature |= 1u << (code - kVertGaussian);
    return kFdNormals | kFdDerivs | kFdDerivs2;
  }
  // Codes past the last one of this range are left to the property callback in fill_vertex.
  return code > kVertLastOwn ? kFdOtherModules : 0;
}

// Sorts the properties of the finished output: list links get an offset field of their own, while
// the rest go into one table for each kind of entity, which the fill functions walk. It must run
// after build_output, since the offsets are those of the output's contents.
KtStatus read_contents(FaFacetData *fd, bool covert) {
  KtContents *contents = KiPrimitiveGetContents(fd->output);
  KtNat32 count = 0, *codes = nullptr;
  KtStatus s = KiPropertiesMatch(contents, &count, &codes);
  if (KI_FAILED(s)) return s;
  auto offset = [contents](KtNat32 code) { return KiContentsFindOffset(contents, code); };
  auto &at = fd->at;
  at.poly_next = offset(kPolyNext);
  at.poly_vrefs = offset(kPolyVrefs);
  at.vert_next = offset(kVertNext);
  at.vert_world = offset(kVertWorld);
  at.poly_flags = offset(kPolyFlags);
  if (covert) {
    fd->content_flags |= kFdCovert;
    at.vert_covert = offset(kVertCovert);
  }
  fd->content_flags |= kFdContentsRead;
  bool edges_wanted = false, ok = true;
  for (KtNat32 i = 0; i < count && ok; ++i) {
    const KtNat32 code = codes[i];
    // The required properties have their offsets already. A covert property the caller listed
    // while covert is off is the exception: it goes into the vertex table, and fill_vertex has it
    // reset.
    if (required(code) && (code != kVertCovert || covert)) continue;
    switch (KI_PROPERTY_KIND(code)) {
      case KI_ENTITY_PRIMITIVE:
        if (code == kPrimContents || code == kPrimFlags) break;
        if (code == kPrimEdges) edges_wanted = true;
        if (code == kPrimBounds) fd->content_flags |= kFdBounds;
        ok = add(fd->prim, code, offset(code));
        break;
      case KI_ENTITY_POLYGON:
        // These two are links between entities, written when a polygon is ended and when the lists
        // are closed. They stay out of the table so that fill_polygon does not reset them.
        if (code == kPolyEdges) at.poly_edges = offset(code);
        else if (code == kPolyPrev) at.poly_prev = offset(code);
        else ok = add(fd->poly, code, offset(code));
        break;
      case KI_ENTITY_EDGE:
        if (code == kEdgeNext) at.edge_next = offset(code);
        else if (code == kEdgeVrefs) at.edge_vrefs = offset(code);
        else if (code == kEdgeEdges) at.edge_edges = offset(code);
        else ok = add(fd->edge, code, offset(code));
        break;
      case KI_ENTITY_VERTEX:
        fd->content_flags |= vertex_flags(code, fd->curvature_flags);
        ok = add(fd->vert, code, offset(code));
        break;
      default: break;
    }
  }
  if (!ok) return kNoMemory;
  // Edges are built for line output alone, and just when the primitive's edge list was asked for.
  // In polygon mode the request is met by resetting the edge properties at the end.
  if (!(fd->content_flags & kFdPolygonMode) && edges_wanted) {
    const bool links = at.poly_edges >= 0, back = at.edge_edges >= 0;
    // An edge list needs its next link and its vertex references. The polygon's edge handle and
    // the edge's link within the polygon make one ring between them, so having one without the
    // other is refused.
    if (at.edge_next < 0 || at.edge_vrefs < 0 || links != back) return kBad;
    fd->content_flags |= kFdEdges | (links ? kFdPolyEdges : 0);
  }
  return 0;
}

/* ---- lists ----------------------------------------------------------------------------------------------- */

void grow_bounds(FaFacetData *fd, const KtDouble *p) {
  if (!p || !(fd->content_flags & kFdBounds)) return;
  KtFloat *b = fd->bounds;
  if (!(fd->content_flags & kFdBoundsStarted)) {
    // The bounds are pairs of low and high for x, y and z. The first point fills both ends: with x
    // of 2 and then 5 the pair reads 2, 2 and then 2, 5. Starting from zeros would pull the origin
    // into the box.
    for (int i = 0; i < 3; ++i) b[2 * i] = b[2 * i + 1] = static_cast<KtFloat>(p[i]);
    fd->content_flags |= kFdBoundsStarted;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    const auto x = static_cast<KtFloat>(p[i]);
    if (x < b[2 * i]) b[2 * i] = x;
    if (x > b[2 * i + 1]) b[2 * i + 1] = x;
  }
}

// A vertex joins the list the first time a polygon or the primitive uses it.
void list_vertex(FaFacetData *fd, KtVert *v) {
  // A vertex with a next link is already listed. The last one has no next link yet, so it is
  // compared by address; without that test, using it twice in a row would link it to itself and
  // count it twice.
  if (!v || v == fd->last_vert || get<KtVert *>(v, fd->at.vert_next)) return;
  if (!fd->first_vert)
    fd->first_vert = v;
  else
    put(fd->last_vert, fd->at.vert_next, v);
  fd->last_vert = v;
  ++fd->nverts;
}

void set_vert(FaFacetData *fd, KtVert *v, KtNat32 code, const void *value) {
  _data d = ki::data_ptr(value);
  KiVertexSetProperty(fd->output, v, code, &d);
}

// The argument is the address of the value, also where the value is itself a pointer: the head of
// a list is passed as &fd->first_poly.
void set_prim(FaFacetData *fd, KtNat32 code, const void *value) {
  _data d = ki::data_ptr(value);
  KiPrimitiveSetProperty(fd->output, code, &d);
}

const KtDouble *world_of(FaFacetData *fd, KtVert *v, KtDouble out[3]) {
  // Reads the position back as stored, in KtFloat, so that an edge's length and centre agree with
  // the vertices in the output and not with the unrounded input.
  const auto *w = slot<KtFloat>(v, fd->at.vert_world);
  for (int i = 0; i < 3; ++i) out[i] = w ? w[i] : 0;
  return out;
}

// Builds the edge between the last two references of the polygon, so both must be set and linked
// first. A polygon of four vertices gets three edges; nothing joins the last vertex to the first.
void make_edge(FaFacetData *fd) {
  KtEdge *e = KiEdgeCreate(fd->output);
  if (!e) {
    fd->failure |= kFailMemoryWord;
    return;
  }
  // One reference is enough for both ends, because its next link already leads to the current one.
  put(e, fd->at.edge_vrefs, fd->prev_ref);
  KtDouble a[3], b[3];
  world_of(fd, static_cast<KtVert *>(fd->prev_ref->datum), a);
  world_of(fd, static_cast<KtVert *>(fd->cur_ref->datum), b);
  for (KtNat32 i = 0; i < fd->edge.count; ++i) {
    const FaPropertySlot &s = fd->edge.slots[i];
    switch (s.code) {
      case kEdgeFlags: put<KtNat32>(e, s.offset, kEdgeBoundary); break;
      // The property holds two pointers side by side, and both must be cleared.
      case kEdgePolys: put<void *>(e, s.offset, nullptr), put<void *>(e, s.offset + sizeof(void *), nullptr); break;
      case kEdgeLength: {
        const KtDouble d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        put<KtFloat>(e, s.offset, static_cast<KtFloat>(length(d)));
        break;
      }
      case kEdgeCentre: {
        const double c[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
        put_floats(e, s.offset, c, 3);
        break;
      }
      default: KiEdgeResetProperty(fd->output, e, s.code); break;
    }
  }
  // An edge joins up to two chains: that of the whole primitive, closed in
  // KsFacetDataSetPrimitiveProps, and that of its polygon, closed in KsFacetDataEndPoly.
  if (fd->last_edge) put(fd->last_edge, fd->at.edge_next, e);
  else fd->first_edge = e;
  fd->last_edge = e;
  ++fd->nedges;
  if (fd->content_flags & kFdPolyEdges) {
    if (fd->poly_last_edge) put(fd->poly_last_edge, fd->at.edge_edges, e);
    else fd->poly_first_edge = e;
    fd->poly_last_edge = e;
  }
}

void drop_refs(FaFacetData *fd) {
  if (!fd->first_ref) return;
  // While a polygon is being built its references form an open chain. Closing it first hands the
  // destroy call a ring, as with finished polygons; a lone reference ends up linked to itself.
  fd->cur_ref->next = fd->first_ref;
  KiVertexReferenceDestroy(fd->output, fd->cur_ref, 0);
  fd->first_ref = fd->prev_ref = fd->cur_ref = nullptr;
}

// The polygon's own values; false when its plane cannot be computed.
bool fill_polygon(FaFacetData *fd, KtPolygon *poly) {
  const bool mesh = fd->content_flags & kFdPolygonMode;
  for (KtNat32 i = 0; i < fd->poly.count; ++i) {
    const FaPropertySlot &s = fd->poly.slots[i];
    switch (s.code) {
      case kPolyPrim: put(poly, s.offset, fd->output); break;
      case kPolyNverts: put<KtNat32>(poly, s.offset, fd->nrefs); break;
      case kPolyFlags: put<KtNat32>(poly, s.offset, 0); break;
      case kPolyTopo: put(poly, s.offset, fd->topology); break;
      case kPolyPlane:
        // The plane is computed for meshes alone, since a line need not span one. A degenerate
        // result stops the filling, and the caller destroys the polygon.
        if (mesh && KiPolygonResetProperty(fd->output, poly, s.code) == kDegeneratePlane) return false;
        break;
      case kPolyArea: case kPolyCentre:
        if (mesh) KiPolygonResetProperty(fd->output, poly, s.code);
        break;
      default: KiPolygonResetProperty(fd->output, poly, s.code); break;
    }
  }
  return true;
}

void widen(KtDouble range[2], double value) {
  // Two separate tests, not an else: the first value, say 0.3 against 1e10 and -1e10, has to set
  // both ends.
  if (value < range[0]) range[0] = value;
  if (value > range[1]) range[1] = value;
}

void curvature_into(FaFacetData *fd, KtVert *v, const KtDouble uv[2], const KtDouble *normal, const KtDouble *pu,
                    const KtDouble *pv, const KtDouble second[9]) {
  const KtNat32 selection = fd->curvature_flags & kCurvAll;
  // Without the normal and both first derivatives there is nothing to compute from, and the
  // vertex's curvature values are left as they are.
  if (!selection || !normal || !pu || !pv) return;
  KtContents *contents = KiPrimitiveGetContents(fd->output);
  FaCurvatureOut out{};
  // Slots that are not selected stay null, and the range code below skips them.
  for (int i = 0; i < 5; ++i)
    if (selection & (1u << i)) out.slot[i] = slot<KtFloat>(v, KiContentsFindOffset(contents, kVertGaussian + i));
  if (KsFacetCalculateCurvature(fd->surface, uv, normal, pu, pv, second, second + 3, second + 6, selection, out) != 0)
    return;
  const KtNat32 ranges[4] = {kFdRangeGaussian, kFdRangeMean, kFdRangeAbsolute, kFdRangePrincipal};
  // The first three curvatures have a range each, while slots 3 and 4 share the fourth, which so
  // spans both values.
  for (int r = 0; r < 3; ++r)
    if ((fd->curvature_flags & ranges[r]) && out.slot[r]) widen(fd->curvature_range[r], *out.slot[r]);
  if (fd->curvature_flags & kFdRangePrincipal)
    for (int i = 3; i < 5; ++i)
      if (out.slot[i]) widen(fd->curvature_range[3], *out.slot[i]);
}

void fill_vertex(FaFacetData *fd, KtVert *v, KtDouble t, const KtDouble uv[2], const KtDouble *position,
                 const KtDouble *normal, const KtDouble *pu, const KtDouble *pv, const KtFloat *screen) {
  const bool mapped = fd->content_flags & kFdMapping;
  const double precision = ks_fa_get_precision_tols()[1];
  for (KtNat32 i = 0; i < fd->vert.count; ++i) {
    const FaPropertySlot &s = fd->vert.slots[i];
    switch (s.code) {
      case kVertScreen: {
        KtFloat p[4] = {};
        // When the caller supplies screen positions the projection is not run, not even for a
        // vertex that comes without one: that vertex gets zeros.
        if (fd->content_flags & kFdScreenGiven) {
          if (screen) std::memcpy(p, screen, sizeof p);
        } else if (fd->project) {
          fd->project(fd->view, position, p);
        }
        std::memcpy(slot<KtFloat>(v, s.offset), p, sizeof p);
        break;
      }
      case kVertNormal:
        if (normal) put_floats(v, s.offset, normal, 3);
        break;
      case kVertCoords: {
        // With u bound 0..2 and window 0..1 the scale is 0.5, so u = 1.5 is stored as 0.75. The
        // callbacks still get the unmapped uv.
        const double c[2] = {mapped ? fd->u_offset + fd->u_scale * uv[0] : uv[0],
                             mapped ? fd->v_offset + fd->v_scale * uv[1] : uv[1]};
        put_floats(v, s.offset, c, 2);
        break;
      }
      case kVertChange:
        if (pu && pv) {
          // A parameter stretched by a scale has its derivative divided by that scale: a length of
          // 4 with scale 0.5 becomes 8. The absolute value keeps the length positive when the
          // window runs backwards.
          const double c[2] = {length(pu) / (mapped ? std::fabs(fd->u_scale) : 1),
                               length(pv) / (mapped ? std::fabs(fd->v_scale) : 1)};
          put_floats(v, s.offset, c, 2);
        }
        break;
      case kVertDerivs: {
        const KtDouble *d[2] = {pu, pv};
        const double sign[2] = {fd->u_sign, fd->v_sign};
        for (int k = 0; k < 2; ++k) {
          const double len = d[k] ? length(d[k]) : 0;
          // A derivative that is missing or shorter than the precision has no usable direction.
          // Skipping it avoids a division by nearly zero and leaves its three floats unwritten.
          if (len < precision) continue;
          // A unit vector does not depend on the size of the scale, just on its sign, so a
          // reversed window turns the direction round.
          const double unit[3] = {d[k][0] / (len * sign[k]), d[k][1] / (len * sign[k]), d[k][2] / (len * sign[k])};
          put_floats(v, s.offset + 3 * k * static_cast<KtInt32>(sizeof(KtFloat)), unit, 3);
        }
        break;
      }
      case kVertFlags: break;
      case kVertTopo: put(v, s.offset, fd->topology); break;
      default:
        // The second derivatives and the curvatures come from a single evaluation, made once after
        // the loop however many of them are listed.
        if (s.code >= kVertDerivs2 && s.code <= kVertMaximum) break;
        if (s.code <= kVertLastOwn) {
          KiVertexResetProperty(fd->output, v, s.code);
        } else if (fd->property) {
          // The callback has room for sixteen doubles and must not write more. Its value reaches
          // the vertex just when it returns 0.
          KtDouble value[16] = {};
          if (fd->property(fd->surface, t, uv, s.code, value) == 0) set_vert(fd, v, s.code, value);
        }
        break;
    }
  }
  if (!(fd->content_flags & kFdDerivs2) && !(fd->curvature_flags & kCurvAll)) return;
  KtDouble second[9];
  if (!fd->property || fd->property(fd->surface, t, uv, kVertDerivs2, second) != 0) return;
  // The second derivatives may be evaluated for the curvatures alone. Their offset is then
  // negative, and nothing is stored here.
  const int at = KiContentsFindOffset(KiPrimitiveGetContents(fd->output), kVertDerivs2);
  if (at >= 0) {
    double scaled[9];
    // The nine numbers are three vectors: twice along u, mixed, and twice along v. With scales 0.5
    // and 2 they are divided by 0.25, 1 and 4. The curvature call below takes the unscaled ones,
    // which match the unscaled pu and pv.
    const double div[3] = {mapped ? fd->u_scale * fd->u_scale : 1, mapped ? fd->u_scale * fd->v_scale : 1,
                           mapped ? fd->v_scale * fd->v_scale : 1};
    for (int i = 0; i < 9; ++i) scaled[i] = second[i] / div[i / 3];
    put_floats(v, at, scaled, 9);
  }
  curvature_into(fd, v, uv, normal, pu, pv, second);
}

}  // namespace

/* ---- the threads' vertex-reference generators -------------------------------------------------------------- */

namespace {

// Each faceting thread draws its vertex references from a generator of its own (no
// lock); they go into output that outlives the thread. The generator is given back
// to the system's list, nodes and all, when the thread ends, or by the module's
// terminate for threads still alive then (the system's list would take it along).
// The record is kept by the thread's key: a thread-local object's first use would take
// the C library's memory, and end the process when there is none.
struct ThreadReferences {
  // Null until the thread first asks for a generator, and again after the module's terminate. A
  // record is in the list exactly while this is set.
  KtFreeList generator = nullptr;
  ThreadReferences *next = nullptr;
  ~ThreadReferences();
};

std::mutex g_references_lock;
ThreadReferences *g_references = nullptr;  // threads holding a generator, under the lock

ThreadReferences::~ThreadReferences() {
  // The lock is taken before the generator is tested, so a thread that ends while the module
  // terminates cannot destroy the same generator a second time.
  std::lock_guard<std::mutex> hold(g_references_lock);
  if (!generator) return;
  KiGenericReferenceGeneratorDestroy(generator);
  generator = nullptr;
  // Walking the links themselves, not the records, lets the head of the list be unlinked in the
  // same way as any other record.
  for (ThreadReferences **p = &g_references; *p; p = &(*p)->next)
    if (*p == this) {
      *p = next;
      break;
    }
}

}  // namespace

KtFreeList ks_fa_thread_references(void) {
  ThreadReferences *own = ki::ThreadOwn<ThreadReferences>::get();
  if (!own) return nullptr;  // the system's list serves
  ThreadReferences &mine = *own;
  if (mine.generator) [[likely]]
    return mine.generator;
  // The generator is made outside the lock, which then covers no more than the linking of the
  // record.
  KtFreeList generator = KiGenericReferenceGeneratorCreate();
  if (!generator) return nullptr;  // the system's list serves
  std::lock_guard<std::mutex> hold(g_references_lock);
  mine.generator = generator;
  mine.next = g_references;
  g_references = &mine;
  return generator;
}

KtStatus ks_fa_thread_references_terminate(void) {
  std::lock_guard<std::mutex> hold(g_references_lock);
  KtStatus s = 0;
  while (ThreadReferences *r = g_references) {
    // Statuses are or-ed together so that one failure does not keep the other generators from
    // being given back.
    s |= KiGenericReferenceGeneratorDestroy(r->generator);
    // Clearing the pointer tells the record's destructor that nothing is left to do, and lets a
    // thread that asks again make a new generator.
    r->generator = nullptr;
    g_references = r->next;
    r->next = nullptr;
  }
  return s;
}

/* ---- the part's steps ------------------------------------------------------------------------------------------ */

KtStatus KsInitialiseFacetData(void) {
  FaContext *c = KsFacetGetContext();
  // The required pointer doubles as the sign that the part is up, so a second initialisation is
  // refused. It is set after the free list was obtained; a failure there leaves the part down.
  if (!c || c->facet_data.required) return kBad;
  c->facet_data.system_references = KiGenericReferenceGetFreeList();
  if (!c->facet_data.system_references) return kNoMemory;
  c->facet_data.required = kRequired;
  c->facet_data.required_count = sizeof kRequired / sizeof kRequired[0];
  return 0;
}

KtStatus KsPurgeFacetData(void) {
  const FaContext *c = KsFacetGetContext();
  // Nothing is released here; the result just tells whether the part is up.
  return c && c->facet_data.required ? 0 : kBad;
}

// The threads' generators go back whether or not the part came up.
KtStatus KsTerminateFacetData(void) {
  FaContext *c = KsFacetGetContext();
  if (!c) return kBad;
  // Read before the record is cleared, since clearing it wipes the sign. The status of the
  // generators is reported just when the part was up.
  const bool up = c->facet_data.required != nullptr;
  c->facet_data = {};
  const KtStatus s = ks_fa_thread_references_terminate();
  return up ? s : kBad;
}

KtStatus KsThreadInitialiseFacetData(FaContext *copy) {
  if (!copy) return kBad;
  copy->facet_data.references = ks_fa_thread_references();
  // A missing generator is an error for a worker, although KsFacetDataCreateVref would fall back
  // on the system's list.
  return copy->facet_data.references ? 0 : kNoMemory;
}

KtStatus KsThreadTerminateFacetData(FaContext *copy) {
  if (!copy || !copy->facet_data.references) return kBad;
  // Just the context's pointer is dropped. The generator stays with the thread's record, ready for
  // the next faceting on the same thread.
  copy->facet_data.references = nullptr;
  return 0;
}

/* ---- interface ------------------------------------------------------------------------------------------------ */

KtStatus KsFacetDataInit(FaFacetData *fd, KtPrim *source, KtContents *contents, void *view, FaProjectFunc project,
                         KtBoolean covert, KtBoolean polygon_mode, const KtDouble *uv_bound, const KtDouble *uv_window,
                         const FaSurfaceRecord *surface, FaVertexPropertyFunc property, void *topology,
                         FaInterruptFunc interrupt, KtBoolean make_output) {
  if (!fd) return kBad;
  init_common(fd, source, view, project, polygon_mode, uv_bound, uv_window, surface, property, topology, interrupt);
  fd->sample_table = KsGetFacetSubdivisionSampling(0, &fd->surface_samples, &fd->surface_level);
  // The curve bytes as they are: a curve count of 0 samples no curve point (the
  // surface values stand for a count of 0 only where surfaces are sampled).
  if (const FaContext *c = KsFacetGetContext()) fd->curve_samples = c->sampling[2], fd->curve_level = c->sampling[3];
  // A worker draws from its thread's generator; the calling thread draws from the
  // system's list, into which the output's destruction gives every reference back (a
  // generator of its own, never ended, would take new pages for every faceting).
  const FaContext *c = KsFacetGetContext();
  fd->references = c ? c->facet_data.references : nullptr;
  // Without an output the tables stay empty and the offsets absent, and KsFacetDataCreateVertex
  // returns null.
  if (!make_output) return 0;
  fd->output = build_output(fd, contents, covert != 0, polygon_mode != 0);
  if (!fd->output) {
    fd->failure |= kFailMemoryWord;
    return kNoMemory;
  }
  const KtStatus s = read_contents(fd, covert != 0);
  // The failure goes both into the word, which stops the later steps, and to the caller. The
  // output and any tables already filled stay in the record; KsFacetDataClean gives the tables
  // back.
  fold(fd, s);
  return s;
}

// A worker's references come from its own generator, without the system list's lock.
KtVertexReference *KsFacetDataCreateVref(FaFacetData *fd, KtVert *vertex) {
  if (fd && fd->references) return KiGenericReferenceGeneratorAllocate(vertex, fd->references);
  return KiVertexReferenceCreate(vertex);
}

KtStatus KsFacetDataDestroyVref(FaFacetData *fd, KtVertexReference *reference) {
  if (!reference) return 0;
  // Linked to itself the reference is a ring of one, so the destroy call does not go on to its
  // former neighbours.
  reference->next = reference;
  return KiVertexReferenceDestroy(fd ? fd->output : nullptr, reference, 0);
}

KtPolygon *KsFacetDataBeginPoly(FaFacetData *fd, const KtDouble position[3], KtVert *vertex) {
  if (!fd || failed(fd)) return nullptr;
  grow_bounds(fd, position);
  fd->nrefs = 1;
  fd->first_ref = fd->cur_ref = KsFacetDataCreateVref(fd, vertex);
  fd->prev_ref = nullptr;
  fd->poly_first_edge = fd->poly_last_edge = nullptr;
  list_vertex(fd, vertex);
  // A polygon is not created when its first reference failed. Either failure ends in the branch
  // below, which drops the reference if there is one and sets the memory bit.
  fd->poly_building = fd->first_ref ? KiPolygonCreate(fd->output) : nullptr;
  if (!fd->poly_building) {
    drop_refs(fd);
    fd->failure |= kFailMemoryWord;
  }
  return fd->poly_building;
}

KtNat32 KsFacetDataAddVertex(FaFacetData *fd, const KtDouble *position, KtVert *vertex) {
  if (!fd) return kFailed;
  // The vertex is listed and the bounds grow before the failure test, so a vertex handed in after
  // a failure, or with no polygon begun, still belongs to the primitive's list.
  if (vertex) {
    list_vertex(fd, vertex);
    grow_bounds(fd, position);
  }
  if (failed(fd) || !fd->poly_building) return fd->failure;
  KtVertexReference *ref = KsFacetDataCreateVref(fd, vertex);
  if (!ref) {
    fd->failure |= kFailMemoryWord;
    return fd->failure;
  }
  ++fd->nrefs;
  fd->cur_ref->next = ref;
  // The order matters: the old last reference has to become prev_ref before cur_ref moves on,
  // because make_edge spans the two.
  fd->prev_ref = fd->cur_ref;
  fd->cur_ref = ref;
  if (fd->content_flags & kFdEdges) make_edge(fd);
  return fd->failure;
}

KtNat32 KsFacetDataEndPoly(FaFacetData *fd) {
  if (!fd) return kFailed;
  KtPolygon *poly = fd->poly_building;
  if (failed(fd) || !poly) {
    // A polygon cut short by a failure is not linked to anything yet, so its references and the
    // polygon are destroyed here. The vertices it listed stay in the primitive's list.
    if (poly) {
      drop_refs(fd);
      KiPolygonDestroy(fd->output, poly);
      fd->poly_building = nullptr;
    }
    return fd ? fd->failure : kFailed;
  }
  fd->poly_building = nullptr;
  const bool mesh = fd->content_flags & kFdPolygonMode;
  // A mesh polygon needs three vertices; line output may have fewer. The count tells which failure
  // bit is set.
  if (mesh && fd->nrefs < 3) {
    if (fd->nrefs == 2) fd->failure |= kFailTwoVertices;
    if (fd->nrefs == 1) fd->failure |= kFailOneVertex;
    drop_refs(fd);
    KiPolygonDestroy(fd->output, poly);
    return fd->failure;
  }
  fd->cur_ref->next = fd->first_ref;
  put(poly, fd->at.poly_vrefs, fd->cur_ref);  // the ring's handle is its last node
  // From here the ring belongs to the polygon. With the pointers cleared, drop_refs cannot touch
  // it, and destroying the polygon is what disposes of it.
  fd->first_ref = fd->prev_ref = fd->cur_ref = nullptr;
  if (!fill_polygon(fd, poly)) {
    fd->failure |= kFailNoPlane;
    KiPolygonDestroy(fd->output, poly);
    return fd->failure;
  }
  // Linking waits until the polygon has been filled, so one without a plane never enters the list
  // or the count.
  if (fd->last_poly) put(fd->last_poly, fd->at.poly_next, poly);
  else fd->first_poly = poly;
  // Null for the first polygon; its back link is set when the list is closed into a ring.
  put(poly, fd->at.poly_prev, fd->last_poly);
  fd->last_poly = poly;
  ++fd->npolys;
  if ((fd->content_flags & kFdPolyEdges) && fd->poly_first_edge) {
    put(poly, fd->at.poly_edges, fd->poly_first_edge);
    // Closes the polygon's own ring of edges; a single edge points to itself.
    put(fd->poly_last_edge, fd->at.edge_edges, fd->poly_first_edge);
  }
  return fd->failure;
}

KtVert *KsFacetDataCreateVertex(FaFacetData *fd, KtDouble t, const KtDouble uv[2], const KtDouble position[3],
                                const KtDouble *normal, const KtDouble *pu, const KtDouble *pv, const KtFloat *screen,
                                KtVert *source) {
  // The new vertex is filled but not listed. It joins the primitive when it is passed to one of
  // the calls that begin a polygon or add a vertex.
  if (!fd || failed(fd) || !fd->output || !position) return nullptr;
  KtVert *v = KiVertexCreate(fd->output);
  if (!v) {
    fd->failure |= kFailMemoryWord;
    return nullptr;
  }
  put_floats(v, fd->at.vert_world, position, 3);
  // Without a source the vertex names itself as its covert.
  if (fd->content_flags & kFdCovert) put(v, fd->at.vert_covert, source ? source : v);
  const KtDouble none[2] = {0, 0};
  fill_vertex(fd, v, t, uv ? uv : none, position, normal, pu, pv, screen);
  return v;
}

KtNat32 KsFacetDataAddVertexToPrimitive(FaFacetData *fd, const KtDouble *position, KtVert *vertex) {
  if (!fd) return kFailed;
  if (failed(fd)) return fd->failure;
  list_vertex(fd, vertex);
  grow_bounds(fd, position);
  return fd->failure;
}

KtNat32 KsFacetDataSetPrimitiveProps(FaFacetData *fd) {
  if (!fd) return kFailed;
  if (!fd->output) return fd->failure |= kFailed;
  // The list heads are set and the rings closed before the failure test, so that an output that
  // failed still holds what was built.
  set_prim(fd, kPrimPolys, &fd->first_poly);
  set_prim(fd, kPrimVerts, &fd->first_vert);
  if (fd->last_vert) put(fd->last_vert, fd->at.vert_next, fd->first_vert);
  if (fd->last_poly) {
    put(fd->last_poly, fd->at.poly_next, fd->first_poly);
    put(fd->first_poly, fd->at.poly_prev, fd->last_poly);
  }
  // An output with no vertex or no polygon counts as a failure.
  if (!fd->first_vert || !fd->first_poly) fd->failure |= kFailed;
  const bool edges = fd->content_flags & kFdEdges;
  if (edges && fd->last_edge) put(fd->last_edge, fd->at.edge_next, fd->first_edge);
  if (failed(fd)) return fd->failure;
  bool reset_edges = false;
  for (KtNat32 i = 0; i < fd->prim.count; ++i) {
    const KtNat32 code = fd->prim.slots[i].code;
    switch (code) {
      case kPrimNext: {
        KtPrim *none = nullptr;
        set_prim(fd, code, &none);
        break;
      }
      case kPrimParent: set_prim(fd, code, &fd->source); break;
      case kPrimNpolys: set_prim(fd, code, &fd->npolys); break;
      case kPrimNverts: set_prim(fd, code, &fd->nverts); break;
      case kPrimBounds: set_prim(fd, code, fd->bounds); break;
      case kPrimTopo: set_prim(fd, code, &fd->topology); break;
      case kPrimEdges:
        // When no edges were built the two edge properties are left to the library. The flag puts
        // this off until after the loop, so it happens once even when both are listed.
        if (edges) set_prim(fd, code, &fd->first_edge);
        else reset_edges = true;
        break;
      case kPrimNedges:
        if (edges) set_prim(fd, code, &fd->nedges);
        else reset_edges = true;
        break;
      default: break;
    }
  }
  if (reset_edges) {
    KiPrimitiveResetProperty(fd->output, kPrimEdges);
    KiPrimitiveResetProperty(fd->output, kPrimNedges);
  }
  return fd->failure;
}

KtStatus KsFacetDataClean(FaFacetData *fd) {
  if (!fd) return kBad;
  for (FaPropertyTable *t : {&fd->prim, &fd->poly, &fd->edge, &fd->vert}) release(*t);
  // A polygon still being built belongs to the builder and goes with it. The output primitive is
  // not destroyed here and stays with the caller.
  if (fd->poly_building) {
    drop_refs(fd);
    KiPolygonDestroy(fd->output, fd->poly_building);
    fd->poly_building = nullptr;
  }
  fd->view = nullptr;
  return 0;
}
