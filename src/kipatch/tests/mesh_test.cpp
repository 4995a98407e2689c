// Patch meshes: locating a parameter pair in its sub-patch and rescaling derivatives,
// bases set on every sub-patch, and stored forms that come back evaluable or not at all.

#include <string>

#include "ki_diag_capture.h"
#include "pt_test.h"

namespace {

using namespace pttest;
using V = std::vector<double>;

struct Mesh : Running {};

const KtPatchFuncs &mesh() { return *KsPatchMeshFuncs(); }

// A 3 x 2 grid: two bilinear sub-patches side by side, heights varying.
V strip() { return {0, 0, 0, 1, 0, 1, 2, 0, 0, 0, 1, 0.5, 1, 1, 2, 2, 1, 0}; }

// nu and nv count grid points, not sub-patches: with a step of 1 both ways, a 3 x 2 grid gives 2 x
// 1 sub-patches. The builder is handed a fresh allocation by copy_of, so the caller's vector can
// go at once.
KtPatchMesh *bilinear_mesh(const V &grid, KtNat32 nu, KtNat32 nv, bool u_wrap = false) {
  return ks_pt_build_mesh(false, false, nu, 1, u_wrap, nv, 1, false, copy_of(grid));
}

TEST_F(Mesh, AParameterPairFindsItsSubPatchAndScalesItsDerivatives) {
  KtPatchMesh *m = bilinear_mesh(strip(), 3, 2);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->header.nu, 2);
  ASSERT_EQ(m->header.nv, 1);
  const KtPatchFuncs &lin = *KsBiLinearPatchFuncs();
  // (mesh u, sub-patch, local u)
  const struct {
    // Mesh u is multiplied by the 2 sub-patches and the sub-patch number taken off: 0.75 * 2 - 1 =
    // 0.5. The seam at 0.5 belongs to the right-hand sub-patch, while 1 stays in the last one, at
    // its far end. Values outside 0 to 1 go to the nearest end sub-patch and are not clamped: -0.5
    // becomes local -1, and 1.5 becomes local 2.
    double u;
    int sub;
    double local;
  } rows[] = {{0.25, 0, 0.5}, {0.5, 1, 0}, {1, 1, 1}, {0.75, 1, 0.5}, {0.1, 0, 0.2}, {-0.5, 0, -1}, {1.5, 1, 2}};
  for (const auto &r : rows) {
    const double uv[2] = {r.u, 0.3}, local[2] = {r.local, 0.3};
    double p[3], du[3], dv[3], q[3], qu[3], qv[3];
    ASSERT_EQ(mesh().derivs(m, uv, p, du, dv), 0u) << r.u;
    ASSERT_EQ(lin.derivs(m->patches[r.sub], local, q, qu, qv), 0u);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(p[c], q[c], 1e-14) << r.u;
      // Chain rule: local u runs twice as fast as mesh u, so the sub-patch's u derivative is
      // doubled. There is one row of sub-patches, so the v derivative needs no factor.
      EXPECT_NEAR(du[c], 2 * qu[c], 1e-14) << "su = 2 at " << r.u;
      EXPECT_NEAR(dv[c], qv[c], 1e-14) << "sv = 1 at " << r.u;
    }
  }
  KsPatchMeshDestroy(m);
}

TEST_F(Mesh, SecondDerivativesScaleBySquares) {
  // A bicubic mesh of 2 x 1 sub-patches (step 3) on a curved grid.
  const KtNat32 nu = 7, nv = 4;
  V g;
  // Points go in row by row with u running fastest, and x and y equal the column and row. The
  // height is curved both ways so that second derivatives have something to show.
  for (KtNat32 j = 0; j < nv; ++j)
    for (KtNat32 i = 0; i < nu; ++i) g.insert(g.end(), {double(i), double(j), std::sin(0.9 * i) * std::cos(0.5 * j)});
  KtPatchMesh *m = ks_pt_build_mesh(true, false, nu, 3, false, nv, 1, false, copy_of(g));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->header.nu, 2);
  // 0.7 * 2 = 1.4, hence sub-patch 1 at local u 0.4. With a single row, v is the same in the mesh
  // and in the sub-patch.
  const double uv[2] = {0.7, 0.4}, local[2] = {0.4, 0.4};
  Eval a{}, b{};
  ASSERT_EQ(mesh().derivs2(m, uv, a.p, a.du, a.dv, a.duu, a.duv, a.dvv), 0u);
  ASSERT_EQ(KsBiCubicPatchFuncs()->derivs2(m->patches[1], local, b.p, b.du, b.dv, b.duu, b.duv, b.dvv), 0u);
  for (int c = 0; c < 3; ++c) {
    // Each differentiation in u brings one factor 2: two of them give 4, the mixed derivative has
    // one, and two in v leave the value alone.
    EXPECT_NEAR(a.duu[c], 4 * b.duu[c], 1e-12);
    EXPECT_NEAR(a.duv[c], 2 * b.duv[c], 1e-12);
    EXPECT_NEAR(a.dvv[c], b.dvv[c], 1e-12);
  }
  // Sub-patch 1 starts at column 3: its G(0, 0) is grid point (3, 0).
  const double corner[2] = {0.5, 0};
  double p[3];
  ASSERT_EQ(mesh().point(m, corner, p), 0u);
  // x is the column number, so 3 shows that the two sub-patches share column 3: they cover columns
  // 0 to 3 and 3 to 6.
  EXPECT_NEAR(p[0], 3, 1e-14);
  KsPatchMeshDestroy(m);
}

TEST_F(Mesh, BasesSetOnTheMeshReachEverySubPatch) {
  V g;
  for (KtNat32 j = 0; j < 4; ++j)
    for (KtNat32 i = 0; i < 5; ++i) g.insert(g.end(), {double(i), double(j), 0.1 * i * j});
  KtPatchMesh *m = ks_pt_build_mesh(true, false, 5, 1, false, 4, 1, false, copy_of(g));
  ASSERT_NE(m, nullptr);
  // A bicubic sub-patch spans 4 columns. With step 1 they start at columns 0 and 1, so 5 columns
  // hold (5 - 4) / 1 + 1 = 2.
  ASSERT_EQ(m->header.nu, 2);
  const KtDouble *b = nullptr;
  KsGetCubicBasis(KI_CUBIC_BASIS_BSPLINE, &b);
  ASSERT_EQ(KsPatchMeshSetBases(m, b, b), 0u);
  // Pointers are compared, not values: the sub-patches refer to the very array that was set on the
  // mesh.
  for (KtNat32 n = 0; n < 2; ++n) EXPECT_EQ(static_cast<KtBiCubicPatch *>(m->patches[n])->v_basis, b);
  const KtDouble *u = nullptr, *v = nullptr;
  ASSERT_EQ(KsPatchMeshGetBases(m, &u, &v), 0u);
  EXPECT_EQ(u, b);
  KsPatchMeshDestroy(m);
  KtPatchMesh *flat = bilinear_mesh(strip(), 3, 2);
  EXPECT_EQ(KsPatchMeshSetBases(flat, b, b), 0x40000012u) << "bilinear sub-patches have no bases";
  KsPatchMeshDestroy(flat);
}

/* ---- stored forms ------------------------------------------------------------------------------------------ */


void expect_same_surface(KtPatchMesh *a, KtPatchMesh *b) {
  // Fifteen pairs cover the ends, the seam at u = 0.5 and both sub-patches. Points must match
  // exactly, since stored doubles are expected back without rounding. A failing ASSERT leaves this
  // helper alone; the calling test goes on.
  for (double u : {0.0, 0.3, 0.5, 0.9, 1.0})
    for (double v : {0.0, 0.6, 1.0}) {
      const double uv[2] = {u, v};
      double p[3], q[3];
      ASSERT_EQ(mesh().point(a, uv, p), 0u);
      ASSERT_EQ(mesh().point(b, uv, q), 0u);
      EXPECT_EQ(V(p, p + 3), V(q, q + 3)) << u << " " << v;
    }
}

TEST_F(Mesh, AStreamAndAnArchiveGiveBackTheSameSurface) {
  KtPatchMesh *m = bilinear_mesh(strip(), 3, 2);
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_EQ(mesh().write(m, s), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  // The bytes are copied out before the stream closes, and nothing reads through b afterwards.
  std::vector<unsigned char> bytes(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  KtObjectStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  auto *back = static_cast<KtPatchMesh *>(mesh().read(r));
  KiStreamClose(r, 0);
  ASSERT_NE(back, nullptr);
  expect_same_surface(m, back);
  KsPatchMeshDestroy(back);
  // Cut anywhere, nothing.
  const std::uint64_t before = kitest::free_list_items_in_use();
  // The cuts leave the first 8 bytes, half of the stream, and all but the last 8 bytes. The mesh m
  // is still alive here, so its records are in the count taken before and in the one taken after.
  for (size_t cut : {size_t(8), bytes.size() / 2, bytes.size() - 8}) {
    std::vector<unsigned char> part(bytes.begin(), bytes.begin() + long(cut));
    KtObjectStream *c = KiStreamOpenMemory(part.data(), KtNat32(part.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    EXPECT_EQ(mesh().read(c), nullptr) << cut;
    KiStreamClose(c, 0);
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
  const std::string text = archive_text(KI_PATCH_MESH_TAG, m);
  _KtKSAObject in{};
  ASSERT_EQ(read_archive_text(text, &in), 0u);
  ASSERT_NE(in.data, nullptr);
  expect_same_surface(m, static_cast<KtPatchMesh *>(in.data));
  // This releases the mesh that was read, which is separate from m; m has its own destroy.
  KiKSAObjectDestroy(&in);
  KsPatchMeshDestroy(m);
}

// The text with its sub-patches as a mesh of references writes them: flagged, and
// without points.
std::string as_references(std::string t) {
  const std::string open = "<BiLinearPatch>";
  for (size_t at = t.find(open); at != std::string::npos; at = t.find(open, at + open.size())) {
    // The search stops at the bracket that ends the start tag, so the edits touch the attributes
    // of that one header and nothing nested after it.
    const size_t patch = t.find("<Patch", at), end = patch == std::string::npos ? patch : t.find('>', patch);
    if (end == std::string::npos) break;
    const std::string flagged = replaced(t.substr(patch, end - patch), "flags=\"0\"", "flags=\"1\"");
    // The replacement may change the length of the text, but it lies behind the position from
    // which the loop searches on, so that position stays valid.
    t.replace(patch, end - patch, without_attribute(flagged, "points"));
  }
  return t;
}

// The text with the first element of that name written twice.
std::string with_first_element_twice(const std::string &t, const std::string &name) {
  // The name is searched without a closing bracket, so an element with attributes is found too,
  // and so would be a longer name that begins the same way. If either end is missing the text
  // comes back unchanged, which the caller notices.
  const size_t at = t.find("<" + name);
  const std::string close = "</" + name + ">";
  const size_t end = t.find(close, at);
  if (at == std::string::npos || end == std::string::npos) return t;
  const size_t after = end + close.size();
  return t.substr(0, after) + t.substr(at, after - at) + t.substr(after);
}

TEST_F(Mesh, ArchiveElementsThatCannotMakeTheMeshGiveNothing) {
  KtPatchMesh *m = bilinear_mesh(strip(), 3, 2);
  const std::string text = archive_text(KI_PATCH_MESH_TAG, m);
  KsPatchMeshDestroy(m);
  const std::uint64_t before = kitest::free_list_items_in_use();
  // One sub-element fewer or more than the counts, a header of kind 0x13, no range,
  // and sub-patches that hold no points (as a mesh of references would be written).
  const std::string one_fewer = without_first_element(text, "BiLinearPatch");
  const std::string one_more = with_first_element_twice(text, "BiLinearPatch");
  // The text holds the kind in decimal: 19 is 0x13, and 17 is 0x11.
  const std::string kind_13 = replaced(text, "type=\"17\"", "type=\"19\"");
  const std::string no_range = without_attribute(text, "u_max");
  const std::string no_points = as_references(text);
  for (const std::string *t : {&one_fewer, &one_more, &kind_13, &no_range, &no_points}) {
    // An edit that found nothing would leave a valid mesh, and the refusal below would then be
    // tested on the wrong text.
    ASSERT_NE(*t, text);
    _KtKSAObject in{};
    read_archive_text(*t, &in);
    EXPECT_EQ(in.data, nullptr) << *t;
    KiKSAObjectDestroy(&in);
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "the mesh and the sub-patches it took are released";
}

}  // namespace
