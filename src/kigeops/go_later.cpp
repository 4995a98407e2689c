// Steps of the module's start, update and stop whose parts (the polygon mesher and
// its meshing call-backs and refinements, the consistency pass, interpenetration
// with its edge loops and intersections, the triangle-mesh records) are not built
// yet. Each keeps its place in the order and answers as the part does while it has
// nothing to do; a part that is built replaces its entries here.

#include "go_internal.h"

KtStatus ks_go_declare_d0_property(void) { return 0; }
KtStatus ks_go_init_edge_loops(void) { return 0; }
KtStatus ks_go_init_intersections(void) { return 0; }
KtStatus ks_go_init_tri_mesh(void) { return 0; }
KtStatus ks_go_init_meshing_callbacks(void) { return 0; }
KtStatus ks_go_init_meshing_refinements(void) { return 0; }

// The mesher keeps no mesh between passes yet; its mode is the one at rest.
KtStatus ks_go_init_mesher(void) {
  if (GoVars *v = ks_go_vars()) v->mesh_mode.store(go::kMeshModeRest, std::memory_order_relaxed);
  return 0;
}

KtStatus ks_go_init_consistency(void) { return 0; }
KtStatus ks_go_term_consistency(void) { return 0; }
KtStatus ks_go_term_mesher(void) { return 0; }
KtStatus ks_go_term_meshing_refinements(void) { return 0; }
KtStatus ks_go_term_meshing_callbacks(void) { return 0; }
KtStatus ks_go_term_tri_mesh(void) { return 0; }
KtStatus ks_go_term_edge_loops(void) { return 0; }
KtStatus ks_go_term_intersections(void) { return 0; }

// No triangle-mesh object type or archive interpreters to declare yet: the once-only
// flags stay clear, so the declarations are made at the first update after they exist.
KtStatus ks_go_register_tri_mesh_type(void) { return 0; }
KtStatus ks_go_declare_tri_mesh_interpreters(void) { return 0; }
