// Output of the continuous drawing: polylines, circles and arcs for the driver, with
// their point, parameter and client edge arrays, and the output phase's progress.

#include <cmath>
#include <cstring>

#include "hl_store.h"
#include "kimemman.h"
#include "kiview.h"

namespace kirenhid {
namespace {

// The kind bit is joined in send_one by 0x8 for world or 0x4 for screen coordinates, so a world
// circle goes out as 0x2008 and a screen arc as 0x8004, before any parametric bit.
constexpr KtBitfield kTypeCircle = 0x2000, kTypeArc = 0x8000;

// An edge passes when it shares at least one bit with the output control. Flags of 0 share none,
// so such an edge is dropped unless all edges are asked for.
bool masked_out(KtNat32 flags) {
  return !(flags & ctl_bits(KI_CTL_HL_OUTPUT_EDGES)) && !ctl_bool(KI_CTL_HL_ALL_EDGES);
}

// Runs before prim_begin for every output that is not masked out. Callers test the mask on their
// own flags first, so the flags taken over from the chain record here are not tested again.
void preamble(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge) {
  HlState &s = state();
  // In all-edges mode the chain's own record tells the driver what is drawn: the
  // output may carry another member's primitive, edge and flags.
  const bool chained = chain_edge && ctl_bool(KI_CTL_HL_ALL_EDGES);
  if (chained) prim = chain_edge->primitive, edge = chain_edge->edge, flags = chain_edge->flags;
  if (ctl_bool(KI_CTL_HL_PRIM_GEOMETRY) && s.prim_geometry) s.prim_geometry(prim);
  if (ctl_bool(KI_CTL_HL_EDGE_GEOMETRY) && s.edge_geometry) s.edge_geometry(prim, edge);
  if (chained)
    if (auto geometry = hl_hook<KtHlGeometryHook>(KI_CB_HL_GEOMETRY)) geometry(chain_edge);
  // The driver hears of flags only when they differ from the last ones sent. The remembered value
  // is updated even without a callback, and the run sets it to 0 at its start, so a first output
  // with flags 0 announces nothing.
  if (flags != s.last_flags) {
    s.last_flags = flags;
    if (s.edge_flag) s.edge_flag(flags);
  }
}

// Closes what the caller opened with prim_begin: prim_end is called even when the driver refuses
// the primitive, and the driver's status is kept across it. Without an image_primitive callback
// the result is 0.
KtStatus send(KtBitfield type, KtInt32 count, KtHlImagePrimitive &record) {
  HlState &s = state();
  const KtStatus r = s.image_primitive ? s.image_primitive(type, count, &record.points) : 0;
  if (s.prim_end) s.prim_end();
  return r;
}

KtStatus send_one(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge, KtBitfield kind, void *screen,
                  void *params, void *world) {
  if (masked_out(flags)) return 0;
  preamble(prim, edge, flags, chain_edge);
  HlState &s = state();
  if (s.prim_begin) s.prim_begin(0);
  // These one-element arrays give a single circle or arc the same pointer-to-array form as a
  // polyline. They live in this frame, so the driver can use them only during the call.
  KtHPoint *screen_ptr[1] = {static_cast<KtHPoint *>(screen)};
  KtFloat *world_ptr[1] = {static_cast<KtFloat *>(world)};
  KtFloat *param_ptr[1] = {static_cast<KtFloat *>(params)};
  KtHlImagePrimitive record{};
  KtBitfield type;
  // A world record takes precedence; the screen pointer is used only when world is null.
  if (world) {
    record.world = world_ptr;
    type = kind | 0x8;
  } else {
    record.points.screen = screen_ptr;
    type = kind | 0x4;
  }
  record.parametric = param_ptr;
  if (params) type |= KI_HL_PRIM_PARAMETRIC;
  return send(type, 1, record);
}

// A buffer of need elements of size bytes, reallocated when it is smaller.
bool grow(void **buf, KtNat32 *cap, KtNat32 need, size_t size) {
  // Capacity counts elements, not bytes, so each buffer must be asked for with the same element
  // size every time.
  if (*cap >= need && *buf) return true;
  // The old contents are not carried over, and pointers into the old block end here. If the
  // allocation then fails, the buffer is null with capacity 0, so a later call tries again.
  if (*buf) KiDeallocate(*buf);
  *buf = KiAllocate(size_t(need) * size);
  *cap = *buf ? need : 0;
  return *buf != nullptr;
}

// Reads four floats and writes three. Under continuous world output the stored points are world
// points already and are copied. Otherwise the divided screen point is multiplied by its w first:
// (0.5, 0.25, 0.5, 4) is projected back as (2, 1, 2, 4).
void to_world(const KtFloat *p, KtFloat *out) {
  if (ctl_bool(KI_CTL_HL_CONT_WORLD_OUTPUT)) {
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    return;
  }
  const KtHPoint h{p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]};
  KtPoint w{};
  KiViewProjectScreenToWorld(&h, &w);
  out[0] = w.x, out[1] = w.y, out[2] = w.z;
}

double distance3(const KtFloat *a, const KtFloat *b) {
  const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Both ends must have parameters, or none are sent. The result points into the caller's pair, so
// the pair must outlive the output call.
const KtFloat *pick_params(const KtFloat *param0, const KtFloat *param1, KtHlParamPair *pair) {
  if (!ctl_bool(KI_CTL_HL_PARAMETRIC) || !param0 || !param1) return nullptr;
  pair->first[0] = param0[0], pair->first[1] = param0[1];
  pair->second[0] = param1[0], pair->second[1] = param1[1];
  return pair->first;
}

// Fills the arrays of one polyline. Either the screen or the world pair of pointers is set, never
// both. Nothing here checks the capacity: the caller must make room for one point more than it has
// vectors.
struct Writer {
  KtPrim *chain_prim;
  KtNat32 n;  // capacity in points
  KtHlDrvEdge *records;
  KtHPoint **screen_ptrs;
  KtHPoint *screen_pts;
  KtFloat **world_ptrs;
  KtFloat *world_pts;  // four floats a point, the fourth 1
  KtFloat **params;
  KtInt32 count = 0, edges = 0;

  // One point: end e of v (or of its first alternative when that one belongs to
  // the chain's primitive), with an edge record when asked.
  void write(const KtHlVector *v, int e, bool with_record) {
    const KtHlVector *src = v;
    if (v->primitive != chain_prim && v->alternative && v->alternative->primitive == chain_prim) src = v->alternative;
    const KtFloat *p = e ? src->end : src->start;
    if (with_record && records) {
      KtHlDrvEdge &r = records[edges++];
      r.primitive = src->primitive;
      r.edge = src->edge;
      r.flags = src->flags & kVecWorkingMask;
      // The record runs from the opposite end to the point being written, so its direction follows
      // the walk and not the way the vector is stored.
      std::memcpy(r.start, e ? src->start : src->end, sizeof r.start);
      std::memcpy(r.end, p, sizeof r.end);
      if (ctl_bool(KI_CTL_HL_PARAMETRIC)) {
        // The other end's parameters come first, matching start and end above. For e = 0, o is 1
        // and the order is parameters 2, 3, 0, 1; for e = 1 it is 0, 1, 2, 3.
        const int o = 1 - e;
        r.parameters[0] = src->parameters[2 * o], r.parameters[1] = src->parameters[2 * o + 1];
        r.parameters[2] = src->parameters[2 * e], r.parameters[3] = src->parameters[2 * e + 1];
      } else {
        // The record buffer is reused between polylines, so the values are set here too rather
        // than left from an earlier one.
        r.parameters[0] = r.parameters[1] = r.parameters[2] = r.parameters[3] = -1.0f;
      }
      r.id = KtNat32(src->id);
      r.next = nullptr;
    }
    // Points into the vector itself, without a copy: the chain must stay alive until the polyline
    // has been sent.
    if (params) params[count] = const_cast<KtFloat *>(src->parameters + 2 * e);
    if (world_ptrs) {
      KtFloat *w = world_pts + 4 * count;
      to_world(p, w);
      // to_world leaves the fourth float alone, so it is set here.
      w[3] = 1.0f;
      world_ptrs[count] = w;
    } else {
      // The driver gets a homogeneous copy; the stored point stays divided.
      KtHPoint &h = screen_pts[count];
      h = KtHPoint{p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]};
      screen_ptrs[count] = &h;
    }
    ++count;
  }
};

KtStatus update_chain_progress(KtNat32 n, KtStatus status) {
  HlState &s = state();
  // Each vector counts as two units of the total. With a total of 7 and a count that reaches 6,
  // the share is 85.7 and is reported as 85; a total of 0 reports 0.
  s.count += 2 * n;
  const double share = s.total ? std::trunc(100.0 * s.count / s.total) : 0.0;
  return progress(6, share, status);
}

}  // namespace

KtStatus ks_hl_output_polyline(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge,
                               KtHlDrvEdge *records, KtFloat **screen, KtFloat **params, KtFloat **world,
                               KtInt32 count) {
  if (masked_out(flags)) return 0;
  preamble(prim, edge, flags, chain_edge);
  HlState &s = state();
  if (s.prim_begin) s.prim_begin(0);
  // A polyline of five points announces four edges. The empty one from ks_hl_reset_output_list
  // comes through here as well, with -1 and null records.
  if (auto hook = hl_hook<KtHlPolylineEdgesHook>(KI_CB_HL_POLYLINE_EDGES)) hook(count - 1, records);
  if (count == 0) {
    if (s.prim_end) s.prim_end();
    return 0;
  }
  KtHlImagePrimitive record{};
  KtBitfield type;
  if (world) {
    record.world = world;
    type = KI_HL_PRIM_LINE_WORLD;
  } else {
    record.points.screen = reinterpret_cast<KtHPoint **>(screen);
    type = KI_HL_PRIM_LINE_SCREEN;
  }
  if (params) {
    record.parametric = params;
    type |= KI_HL_PRIM_PARAMETRIC;
  }
  return send(type, count, record);
}

KtStatus ks_hl_output_circle(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge, void *screen,
                             void *params, void *world) {
  return send_one(prim, edge, flags, chain_edge, kTypeCircle, screen, params, world);
}

KtStatus ks_hl_output_arc(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge, void *screen,
                          void *params, void *world) {
  return send_one(prim, edge, flags, chain_edge, kTypeArc, screen, params, world);
}

// Pointers and capacities are cleared together, because grow trusts the pair; a second call finds
// nulls and frees nothing.
void hl_free_output_buffers() {
  HlStore &s = store();
  for (void *b : {static_cast<void *>(s.edge_buf), s.screen_buf, static_cast<void *>(s.param_buf), s.world_buf})
    if (b) KiDeallocate(b);
  s.edge_buf = nullptr, s.screen_buf = nullptr, s.param_buf = nullptr, s.world_buf = nullptr;
  s.edge_cap = s.screen_cap = s.param_cap = s.world_cap = 0;
}

// Turns n linked vectors into one polyline, leaving out joints where the line runs straight on.
// With n = 0 it returns before any callback or progress.
KtStatus ks_hl_flush_output_list(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge,
                                 KtHlVector *first, void *, KtNat32 n) {
  if (n == 0) return 0;
  HlStore &s = store();
  const bool with_edges = hl_hook<KtHlPolylineEdgesHook>(KI_CB_HL_POLYLINE_EDGES) != nullptr;
  const bool world = ctl_bool(KI_CTL_HL_WORLD_OUTPUT), with_params = ctl_bool(KI_CTL_HL_PARAMETRIC);
  // A chain of n vectors has at most n + 1 points: the near end of the first, then one far end for
  // each vector.
  const KtNat32 need = n + 1;
  bool ok = true;
  if (with_edges) ok &= grow(reinterpret_cast<void **>(&s.edge_buf), &s.edge_cap, need, sizeof(KtHlDrvEdge));
  // One block holds the pointer table followed by the points, hence the summed element size.
  if (world) ok &= grow(&s.world_buf, &s.world_cap, need, sizeof(KtFloat *) + 4 * sizeof(KtFloat));
  else ok &= grow(&s.screen_buf, &s.screen_cap, need, sizeof(KtHPoint *) + sizeof(KtHPoint));
  if (with_params) ok &= grow(reinterpret_cast<void **>(&s.param_buf), &s.param_cap, need, sizeof(KtFloat *));
  if (!ok) {
    // The vectors are counted even though they were not drawn, so the share still advances past
    // them.
    update_chain_progress(n, KI_STATUS_NO_MEMORY);
    return KI_STATUS_NO_MEMORY;
  }
  Writer w{prim, need, with_edges ? s.edge_buf : nullptr, nullptr, nullptr, nullptr, nullptr,
           with_params ? s.param_buf : nullptr};
  if (world) {
    w.world_ptrs = static_cast<KtFloat **>(s.world_buf);
    // The points begin after the full capacity of pointers, not after need. A block grown to 10
    // and reused for 4 has its points behind 10 pointers, which the size it was allocated with
    // allows for.
    w.world_pts = reinterpret_cast<KtFloat *>(w.world_ptrs + s.world_cap);
  } else {
    w.screen_ptrs = static_cast<KtHPoint **>(s.screen_buf);
    w.screen_pts = reinterpret_cast<KtHPoint *>(w.screen_ptrs + s.screen_cap);
  }
  // A vector carrying kVecReversed is left at its end, any other at its start; the value is the
  // index that write takes.
  auto far_end = [](const KtHlVector *v) { return (v->flags & kVecReversed) ? 1 : 0; };
  // The opening point closes no edge, so it gets no record. From here on each written point brings
  // one, which keeps the records one fewer than the points.
  w.write(first, 1 - far_end(first), false);
  const KtFloat joint = 0.1f * hl_tolerance();
  KtNat32 walked = 0;
  // The count bounds the walk even where the chain goes on beyond n vectors.
  for (KtHlVector *v = first; v && walked < n; v = v->next, ++walked) {
    // The last vector has no successor to compare with, so its far end is always written.
    KtHlVector *next = walked + 1 < n ? v->next : nullptr;
    const int fe = far_end(v);
    if (next) {
      // The joint is judged on the stored (divided) points.
      const KtFloat *N = fe ? v->start : v->end, *F = fe ? v->end : v->start;
      const KtFloat *P = far_end(next) ? next->end : next->start;
      double t, miss;
      // The line from N to F is followed along its longer axis, which keeps the divisor away from
      // zero, and miss is how far P, the next vector's far end, lies off it on the other axis. For
      // N (0, 0), F (1, 0) and P (3, 0.5), t is 3 and miss is -0.5.
      if (std::fabs(F[1] - N[1]) > std::fabs(F[0] - N[0])) {
        t = std::fabs(F[1] - N[1]) <= 1e-6f ? 0.0 : (double(P[1]) - N[1]) / (double(F[1]) - N[1]);
        miss = N[0] * (1 - t) + F[0] * t - P[0];
      } else {
        // When even the longer extent is within 1e-6 the vector is a point; t = 0 then measures
        // the miss from N.
        t = std::fabs(F[0] - N[0]) <= 1e-6f ? 0.0 : (double(P[0]) - N[0]) / (double(F[0]) - N[0]);
        miss = N[1] * (1 - t) + F[1] * t - P[1];
      }
      // The comparison is strict, so a tolerance of 0 keeps every joint. A dropped joint writes
      // neither point nor edge record.
      if (std::fabs(miss) < joint) continue;
    }
    w.write(v, fe, with_edges);
  }
  const KtStatus status =
      ks_hl_output_polyline(prim, edge, flags, chain_edge, w.records, world ? nullptr : reinterpret_cast<KtFloat **>(w.screen_ptrs),
                            w.params, world ? w.world_ptrs : nullptr, w.count);
  update_chain_progress(n, status);
  return status;
}

// Sends an empty polyline, so the driver still gets its begin and end calls, and counts the n
// vectors as done. Unlike the flush, it returns what the progress update answers.
KtStatus ks_hl_reset_output_list(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge, KtNat32 n) {
  const KtStatus status = ks_hl_output_polyline(prim, edge, flags, chain_edge, nullptr, nullptr, nullptr, nullptr, 0);
  return update_chain_progress(n, status);
}

KtStatus ks_hl_flush_output_circle(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge,
                                   const KtFloat *param0, const KtFloat *param1, const KtFloat *centre,
                                   double radius) {
  // The rim point lies one radius from the centre along x, at the same depth and w: centre x 0.5
  // and radius 0.25 give 0.75.
  const KtFloat rim[4] = {KtFloat(centre[0] + radius), centre[1], centre[2], centre[3]};
  KtHlParamPair pair{};
  const KtFloat *params = pick_params(param0, param1, &pair);
  void *pp = params ? &pair : nullptr;
  if (!ctl_bool(KI_CTL_HL_WORLD_OUTPUT)) {
    KtHlScreenCircle c{};
    std::memcpy(c.centre, centre, sizeof c.centre);
    std::memcpy(c.rim, rim, sizeof c.rim);
    c.radius = KtFloat(radius);
    return ks_hl_output_circle(prim, edge, flags, chain_edge, &c, pp, nullptr);
  }
  KtHlWorldCircle c{};
  to_world(centre, c.centre);
  to_world(rim, c.rim);
  // Under continuous world output the radius is in world units already. Otherwise it was a screen
  // length, so it is measured again between the two converted points, which must therefore be set
  // first.
  c.radius = ctl_bool(KI_CTL_HL_CONT_WORLD_OUTPUT) ? KtFloat(radius) : KtFloat(distance3(c.centre, c.rim));
  return ks_hl_output_circle(prim, edge, flags, chain_edge, nullptr, pp, &c);
}

KtStatus ks_hl_flush_output_arc(KtPrim *prim, void *edge, KtNat32 flags, KtHlDrvEdge *chain_edge,
                                const KtFloat *param0, const KtFloat *param1, const KtFloat *centre, double start,
                                double end, double radius) {
  // Angles are in radians. Around (0, 0) with radius 2, a start of 0 gives (2, 0) and an end of a
  // quarter turn gives (0, 2), up to rounding; both ends take the centre's depth and w.
  const KtFloat a[4] = {KtFloat(centre[0] + radius * std::cos(start)), KtFloat(centre[1] + radius * std::sin(start)),
                        centre[2], centre[3]};
  const KtFloat b[4] = {KtFloat(centre[0] + radius * std::cos(end)), KtFloat(centre[1] + radius * std::sin(end)),
                        centre[2], centre[3]};
  KtHlParamPair pair{};
  void *pp = pick_params(param0, param1, &pair) ? &pair : nullptr;
  if (!ctl_bool(KI_CTL_HL_WORLD_OUTPUT)) {
    KtHlScreenArc c{};
    std::memcpy(c.centre, centre, sizeof c.centre);
    std::memcpy(c.start, a, sizeof a);
    std::memcpy(c.end, b, sizeof b);
    c.radius = KtFloat(radius);
    return ks_hl_output_arc(prim, edge, flags, chain_edge, &c, pp, nullptr);
  }
  KtHlWorldArc c{};
  to_world(centre, c.centre);
  to_world(a, c.start);
  to_world(b, c.end);
  // As for the circle, a screen radius is replaced by the world distance, here from the centre to
  // the arc's start.
  c.radius = ctl_bool(KI_CTL_HL_CONT_WORLD_OUTPUT) ? KtFloat(radius) : KtFloat(distance3(c.start, c.centre));
  return ks_hl_output_arc(prim, edge, flags, chain_edge, nullptr, pp, &c);
}

// With free_flag 0 the chain is left untouched and stays the caller's to destroy.
KtStatus ks_hl_clean_output_list(KtHlVector *first, void *, int free_flag) {
  if (free_flag) ks_hl_destroy_vector_chain(first);
  return 0;
}

}  // namespace kirenhid
