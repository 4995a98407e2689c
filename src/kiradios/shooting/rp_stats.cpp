// Statistics of a solution for debugging: the average radiosity and average log
// radiosity over what is visible, and the module's counts of entities, patches,
// elements, edges, vertices, vertex references and visibility rays; the performance
// layer with its timers, which do no work.

#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtNat32 kDiagAverage = 370, kDiagAverageLog = 371, kDiagCounter = 368;
constexpr KtStatus kInformation = KI_STATUS_DEBUG;  // 0x10000000

KtColour g_average_log{0, 0, 0};

// The edges of an entity form a closed ring, so the walk counts the starting edge once and ends on
// coming back to it. The null test before it is needed because the do-while reads its first edge
// without looking.
KtNat32 edge_count() {
  KtNat32 n = 0;
  for (Entity *e = entity_list(); e; e = e->next) {
    if (!e->edges) continue;
    Edge *x = e->edges;
    do {
      ++n;
      x = x->next;
    } while (x != e->edges);
  }
  return n;
}

}  // namespace

const KtColour &ks_ra_average_log() { return g_average_log; }

// Adds up element area times the mean colour of the three vertices and divides by the module's
// element area at the end; the logarithms are weighted on the way instead.
void ks_ra_compute_average_rad(State &s) {
  Globals &g = ks_ra_globals();
  const double total_area = s.total_element_area;
  double sum[3] = {0, 0, 0}, logs[3] = {0, 0, 0};
  for (Entity *e = entity_list(); e; e = e->next) {
    if (!e->mesh || !e->first_element) continue;
    ks_ra_prim_get_offset(e->mesh);
    const Layout &l = ks_ra_model().layout;
    if (l.v_colour < 0 || l.p_area < 0) continue;
    KtPolygon *first = e->first_element;
    for (KtPolygon *p = first; p;) {
      KtVert *v[3];
      poly_vertices(p, v);
      // Without vertex flags in the layout an element counts as seen; with them, one marked vertex
      // is enough.
      bool seen = l.v_flags < 0;
      for (KtVert *x : v) seen |= l.v_flags >= 0 && (word<KtNat32>(x, l.v_flags) & 1u);
      if (seen) {
        const double a = word<KtFloat>(p, l.p_area);
        // A vertex carries a third of its element's share of the total: area 6 of 12 gives 6 / 36
        // = 1/6 per vertex, so the three add up to 1/2. A total of zero gives weight 0 and not a
        // division by zero.
        const double w = total_area > 0 ? a / (3.0 * total_area) : 0.0;
        double mean[3] = {0, 0, 0};
        for (KtVert *x : v) {
          const KtFloat *c = field<KtFloat>(x, l.v_colour);
          KtColour lg{0, 0, 0};
          // A vertex whose logarithm cannot be taken is left out of the log sum but still enters
          // the mean below.
          if (ks_ra_log10_spectrum(&lg, KtColour{c[0], c[1], c[2]}))
            logs[0] += w * lg.r, logs[1] += w * lg.g, logs[2] += w * lg.b;
          for (int k = 0; k < 3; ++k) mean[k] += c[k];
        }
        for (int k = 0; k < 3; ++k) sum[k] += mean[k] / 3.0 * a;
      }
      p = word<KtPolygon *>(p, l.p_next);
      if (p == first) break;
    }
  }
  // With a total area of zero the log average becomes black, while g.average keeps its former
  // value.
  g_average_log = KtColour{KtFloat(logs[0]), KtFloat(logs[1]), KtFloat(logs[2])};
  if (total_area > 0)
    g.average = KtColour{KtFloat(sum[0] / total_area), KtFloat(sum[1] / total_area), KtFloat(sum[2] / total_area)};
  if (g.debug) {
    ki::diagnostic(kInformation, kDiagAverage, kModule, double(g.average.r), double(g.average.g),
                   double(g.average.b));
    ki::diagnostic(kInformation, kDiagAverageLog, kModule, double(g_average_log.r), double(g_average_log.g),
                   double(g_average_log.b));
  }
}

void ks_ra_output_counter(State &s) {
  const Model &m = ks_ra_model();
  // The edge count is taken afresh by walking the entities; the other rows read counters kept in
  // the model and the state.
  const struct {
    const char *label;
    KtNat32 value;
  } rows[] = {{"Entity   : ", m.entity_count},     {"Patch      : ", s.patches},
              {"Element    : ", s.elements},        {"Edge       : ", edge_count()},
              {"Vert       : ", m.vertices},        {"Vref       : ", m.vertex_refs},
              {"Rays       : ", m.visibility_rays}};
  for (const auto &r : rows) ki::diagnostic(kInformation, kDiagCounter, kModule, r.label, r.value);
}

// The performance layer keeps nothing: starting, resetting and stopping it succeed.
KtStatus ks_ra_init_performance(State &) { return 0; }
KtStatus ks_ra_reset_performance(State &, KtNat32) { return 0; }
KtStatus ks_ra_term_performance(State &) { return 0; }

KtStatus ks_ra_init_timer() { return 0; }
KtStatus ks_ra_reset_timer() { return 0; }
void ks_ra_start_timer() {}
void ks_ra_stop_timer() {}

}  // namespace rp
