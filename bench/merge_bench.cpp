// Facet merging: 100 flat faces in a row, each faceted into 1,024 quads, merged with
// every pair of neighbours stitched along their common edge, against concatenating
// the same facets into one primitive (copies of every vertex and polygon, no
// stitching), in the same program. Merging should stay near the concatenation: the
// stitching looks at the boundaries only, so a ratio that grows with the faces'
// size points at a walk over whole polygon rings.
//
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true and read
// the "_median" lines.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "ki_bench_faceter.h"
#include "ki_geom_entities.h"

// The faceter's merge with the neighbouring faces named (src/kifacet/fa_facet.h).
KtPrim *ks_fa_merge_facets(_pref *ring, KtBoolean retain, KtPrim *const *pairs, size_t npairs);

namespace {

constexpr int kFaces = 100, kLevel = 5;  // 2^5 x 2^5 = 1,024 facets a face

struct Scene {
  std::vector<KtPrim *> surfaces, pairs;
  _pref *ring = nullptr;
  size_t facets = 0;
};

void start() { kibench::start_faceter(); }

template <typename T> T prim_value(KtPrim *p, KtNat32 code) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(p, code, &v) != 0 || !v.value.ptr) return T{};
  return *static_cast<T *>(v.value.ptr);
}
Scene &scene() {
  static Scene s = [] {
    start();
    Scene out;
    KtFacetRefinement *r = KiFacetRefinementCreate();
    _data d = ki::data_double(0);
    KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_FLATNESS, &d);
    KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_ASPECT_RATIO, &d);
    d = ki::data_double(0.01);
    KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_SURF_DEV, &d);
    d = ki::data_nat32(kLevel);
    KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_MIN_LEVEL, &d);
    KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_MAX_LEVEL, &d);
    const KtNat32 codes[] = {KI_VERT_PROPERTY_COVERT};
    KtContents *contents = KiContentsUnion(KiContentsGetDefault(), 1, codes);
    for (int i = 0; i < kFaces; ++i) {
      const KtDouble x = i;
      const KtDouble p[12] = {x, 0, 0, x + 1, 0, 0, x, 1, 0, x + 1, 1, 0};
      KtPrim *s = KiPrimitiveCreateBiLinearPatch(0, p);
      KiPrimitiveSetFacetRefinement(s, r);
      KiPrimitiveCreateFacets(s, contents);
      out.surfaces.push_back(s);
      _pref *ref = KiPrimitiveReferenceCreate(s);
      out.ring = out.ring ? KiPrimitiveReferenceAppend(out.ring, ref) : ref;
      if (i > 0) out.pairs.insert(out.pairs.end(), {out.surfaces[i - 1], s});
    }
    KiFacetRefinementDestroy(r);
    for (KtPrim *surface : out.surfaces) {
      KtPrim *f = prim_value<KtPrim *>(surface, KI_FACET_PROPERTY_FACETS);
      out.facets += f ? prim_value<KtNat32>(f, KI_PRIM_PROPERTY_NPOLYS) : 0;
    }
    return out;
  }();
  return s;
}

template <typename T> T *slot(void *block, KtInt32 offset) {
  return reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

// Copies of every vertex and polygon of the faces' facets, in one primitive.
KtPrim *concatenate(const Scene &s) {
  KtPrim *first = prim_value<KtPrim *>(s.surfaces[0], KI_FACET_PROPERTY_FACETS);
  KtContents *contents = KiPrimitiveGetContents(first);
  const KtInt32 vnext = KiContentsFindOffset(contents, KI_VERT_PROPERTY_NEXT),
                pnext = KiContentsFindOffset(contents, KI_POLY_PROPERTY_NEXT),
                vrefs = KiContentsFindOffset(contents, KI_POLY_PROPERTY_VREFS);
  KtPrim *out = KiPrimitiveCreate(contents, KiPrimitiveGetFlags(first) & ~KtPrimFlag{0x3600});
  std::unordered_map<KtVert *, KtVert *> copies;
  std::vector<KtVert *> verts;
  std::vector<KtPolygon *> polys;
  for (KtPrim *surface : s.surfaces) {
    KtPrim *f = prim_value<KtPrim *>(surface, KI_FACET_PROPERTY_FACETS);
    auto *v0 = prim_value<KtVert *>(f, KI_PRIM_PROPERTY_VERTS);
    for (KtVert *v = v0; v;) {
      KtVert *c = KiVertexCopy(out, v);
      copies[v] = c;
      verts.push_back(c);
      v = *slot<KtVert *>(v, vnext);
      if (v == v0) break;
    }
    auto *p0 = prim_value<KtPolygon *>(f, KI_PRIM_PROPERTY_POLYS);
    for (KtPolygon *p = p0; p;) {
      KtPolygon *c = KiPolygonCopy(out, p);
      KtVertexReference *h = *slot<KtVertexReference *>(c, vrefs);
      for (KtVertexReference *n = h ? h->next : nullptr; n; n = n->next) {
        KiVertexReferenceSetVert(n, copies[KiVertexReferenceGetVert(n)]);
        if (n == h) break;
      }
      polys.push_back(c);
      p = *slot<KtPolygon *>(p, pnext);
      if (p == p0) break;
    }
  }
  for (size_t i = 0; i < verts.size(); ++i) *slot<KtVert *>(verts[i], vnext) = verts[(i + 1) % verts.size()];
  for (size_t i = 0; i < polys.size(); ++i) *slot<KtPolygon *>(polys[i], pnext) = polys[(i + 1) % polys.size()];
  _data d = ki::data_ptr(&verts[0]);
  KiPrimitiveSetProperty(out, KI_PRIM_PROPERTY_VERTS, &d);
  d = ki::data_ptr(&polys[0]);
  KiPrimitiveSetProperty(out, KI_PRIM_PROPERTY_POLYS, &d);
  return out;
}

void BM_Merge(benchmark::State &state) {
  Scene &s = scene();
  for (auto _ : state) {
    KtPrim *m = ks_fa_merge_facets(s.ring, 1, s.pairs.data(), s.pairs.size() / 2);
    if (!m) {
      state.SkipWithError("merge failed");
      break;
    }
    state.PauseTiming();
    KiPrimitiveDestroy(m);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.facets));
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

void BM_Concatenate(benchmark::State &state) {
  Scene &s = scene();
  for (auto _ : state) {
    KtPrim *m = concatenate(s);
    state.PauseTiming();
    KiPrimitiveDestroy(m);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.facets));
}
BENCHMARK(BM_Concatenate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
