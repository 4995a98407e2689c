// The stored forms of B-spline patches on the real object streams and archives: a
// patch comes back whole, and input whose counts, orders, knots or points disagree
// is refused without leaving a record behind.

#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "pt_test.h"

namespace {

using namespace pttest;
using V = std::vector<double>;
using Bytes = std::vector<unsigned char>;

struct Stored : Running {};

KtBSplinePatch *sample() {
  // Counts and orders differ between u and v, so a mix-up of the two directions shows. The knots
  // number count plus order, 4 + 3 = 7 and 3 + 2 = 5, and the three weights repeat over the 12
  // points.
  return make_patch(true, 4, 3, {0, 0, 0, 0.4, 1, 1, 1}, 3, 2, {0, 0, 0.5, 1, 1}, grid(4, 3, {1, 2, 0.5}));
}

void expect_same(const KtBSplinePatch *a, const KtBSplinePatch *b) {
  EXPECT_EQ(a->header.kind, b->header.kind);
  EXPECT_EQ(a->header.flags, b->header.flags);
  EXPECT_EQ(a->header.nu, b->header.nu);
  EXPECT_EQ(a->header.nv, b->header.nv);
  EXPECT_EQ(a->order_u, b->order_u);
  EXPECT_EQ(a->order_v, b->order_v);
  EXPECT_EQ(V(a->knots_u, a->knots_u + a->header.nu + a->order_u), V(b->knots_u, b->knots_u + b->header.nu + b->order_u));
  EXPECT_EQ(V(a->knots_v, a->knots_v + a->header.nv + a->order_v), V(b->knots_v, b->knots_v + b->header.nv + b->order_v));
  // Four doubles a point, 4 * 4 * 3 = 48 for the sample. The helper is therefore for rational
  // patches; three-double points would be read past their end.
  const size_t n = 4u * a->header.nu * a->header.nv;
  EXPECT_EQ(V(a->header.mesh, a->header.mesh + n), V(b->header.mesh, b->header.mesh + n));
  // A patch that was just read has one owner, whatever count the written one had.
  EXPECT_EQ(b->header.references, 1);
}

// What a writer leaves: the header of a patch, the order word and two knot arrays.
struct Parts {
  // The defaults make a valid patch, so each case below spoils one thing.
  KtNat32 nu = 4, nv = 3, k = 3, l = 2;
  KtNat32 flags = KI_PATCH_FLAG_RATIONAL;
  V tu = {0, 0, 0, 0.4, 1, 1, 1}, tv = {0, 0, 0.5, 1, 1};
  // This counts doubles, not points: 4 * 3 points of 4 doubles make 48.
  KtNat32 points = 48;
};

Bytes stream_of(const Parts &p) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  // Each word packs two 16-bit values, with the v side or the kind in the upper half. The defaults
  // give 3 << 16 | 4 = 0x30004 for the counts and 2 << 16 | 3 = 0x20003 for the orders.
  KtNat32 words[3] = {KI_PATCH_KIND_BSPLINE << 16 | p.flags, p.nv << 16 | p.nu, p.l << 16 | p.k};
  // The parts are written by hand, without a patch, since a record with such faults could not be
  // counted on to exist. The knots are copied because p is const and the array records take plain
  // pointers.
  V points(p.points, 0.5), tu = p.tu, tv = p.tv;
  KtDataObjectArray mesh{p.points, KI_DATA_OBJECT_DOUBLE, points.data()};
  KtDataObjectArray u{KtNat32(tu.size()), KI_DATA_OBJECT_DOUBLE, tu.data()};
  KtDataObjectArray v{KtNat32(tv.size()), KI_DATA_OBJECT_DOUBLE, tv.data()};
  KtStatus st = KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &words[0], s);
  st |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &words[1], s);
  // With the shared flag set, the points are left out and the order word follows the counts
  // directly.
  if (!(p.flags & KI_PATCH_FLAG_SHARED_MESH)) st |= KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &mesh, s);
  st |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &words[2], s);
  st |= KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &u, s);
  st |= KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &v, s);
  EXPECT_EQ(st, 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes out(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return out;
}

void *read_stream(Bytes b) {
  // b is taken by value, which gives the stream a writable buffer that lives until the close.
  KtObjectStream *s = KiStreamOpenMemory(b.data(), KtNat32(b.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  void *p = funcs().read(s);
  KiStreamClose(s, 0);
  return p;
}

TEST_F(Stored, APatchRoundTripsThroughAStream) {
  KtBSplinePatch *p = sample();
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_EQ(funcs().write(p, s), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  const Bytes bytes(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  auto *back = static_cast<KtBSplinePatch *>(read_stream(bytes));
  ASSERT_NE(back, nullptr);
  expect_same(p, back);
  KsBSplinePatchDestroy(back);
  KsBSplinePatchDestroy(p);
}

TEST_F(Stored, StreamsThatDisagreeWithThemselvesGiveNothing) {
  // The untouched parts must be readable first; otherwise the refusals below could come from a
  // mistake in stream_of.
  auto *made = static_cast<KtBSplinePatch *>(read_stream(stream_of(Parts{})));
  ASSERT_NE(made, nullptr) << "the parts as they are make a patch";
  KsBSplinePatchDestroy(made);
  const std::uint64_t before = kitest::free_list_items_in_use();
  Parts one_knot_short, order_zero, order_above, falling, one_row, shared, few_points;
  one_knot_short.tu.pop_back();
  order_zero.k = 0;
  // Four knots are what 4 points and order 0 add up to, so the count agrees and the order is the
  // one thing wrong.
  order_zero.tu.resize(4);
  order_above.l = 4;
  // Likewise 3 points and order 4 ask for 7 knots, and 7 are given. The order exceeds the number
  // of points.
  order_above.tv = {0, 0, 0, 0, 1, 1, 1};
  // The number of knots stays 7; the fifth, 0.3, is below the fourth, 0.4.
  falling.tu = {0, 0, 0, 0.4, 0.3, 1, 1};
  one_row.nv = 1;
  one_row.l = 1;
  one_row.tv = {0, 1};
  // 4 * 1 points of 4 doubles make 16, and order 1 with 1 point takes two knots, so a single row
  // is all that can be refused.
  one_row.points = 16;
  shared.flags |= KI_PATCH_FLAG_SHARED_MESH;
  // One double fewer than the 48 that the counts call for.
  few_points.points = 47;
  const struct {
    const char *what;
    Parts parts;
  } rows[] = {{"one knot short", one_knot_short}, {"order 0", order_zero},   {"order above the count", order_above},
              {"falling knots", falling},         {"one row", one_row},        {"points held elsewhere", shared},
              {"a point short", few_points}};
  for (const auto &r : rows) EXPECT_EQ(read_stream(stream_of(r.parts)), nullptr) << r.what;
  // Cut short anywhere.
  const Bytes whole = stream_of(Parts{});
  // The cuts fall near the start, in the middle, and 4 bytes before the end, which is less than
  // one double.
  for (size_t cut : {size_t(4), size_t(12), whole.size() / 2, whole.size() - 4}) {
    Bytes part(whole.begin(), whole.begin() + long(cut));
    EXPECT_EQ(read_stream(part), nullptr) << cut;
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "no record is left behind";
}

/* ---- archives ------------------------------------------------------------------------------------- */

KtStatus archive_round_trip(KtNat32 id, void *object, _KtKSAObject *in) {
  // The argument is 0 here, where archive_text passes 1 to get text. The read takes from the same
  // source that was just written.
  KcDataSource *source = KsKSACreateDataSourceMemory(0);
  _KtKSAObject out{id, object, 0, 0};
  KtStatus s = KsKSAWrite(source, &out, 0);
  EXPECT_EQ(s, 0u);
  *in = {};
  s = KsKSARead(source, in);
  KsKSADestroyDataSource(source);
  return s;
}

TEST_F(Stored, APatchRoundTripsThroughAnArchive) {
  KtBSplinePatch *p = sample();
  _KtKSAObject in{};
  ASSERT_EQ(archive_round_trip(KI_BSPLINE_PATCH_TAG, p, &in), 0u);
  // The id is masked before the comparison, so bits outside the mask do not matter.
  EXPECT_EQ(in.id & KI_KSA_ID_MASK, KI_BSPLINE_PATCH_TAG);
  auto *back = static_cast<KtBSplinePatch *>(in.data);
  ASSERT_NE(back, nullptr);
  // The read has to build a record of its own, not hand back the pointer that was written.
  ASSERT_NE(back, p);
  expect_same(p, back);
  EXPECT_EQ(KiKSAObjectDestroy(&in), 0u);
  KsBSplinePatchDestroy(p);
}

// The text form of a patch.
std::string xml_of(KtBSplinePatch *p) { return archive_text(KI_BSPLINE_PATCH_TAG, p); }
KtStatus read_xml(const std::string &t, _KtKSAObject *in) { return read_archive_text(t, in); }

// The text without one attribute.
std::string without(const std::string &t, const std::string &name) {
  return without_attribute(t, name);
}

TEST_F(Stored, ArchiveElementsWithoutTheirAttributesGiveNothing) {
  KtBSplinePatch *p = sample();
  const std::string text = xml_of(p);
  {
    _KtKSAObject in{};
    ASSERT_EQ(read_xml(text, &in), 0u);
    ASSERT_NE(in.data, nullptr) << "the text as written makes a patch";
    expect_same(p, static_cast<KtBSplinePatch *>(in.data));
    KiKSAObjectDestroy(&in);
  }
  // p is still alive, so its record is part of both counts.
  const std::uint64_t before = kitest::free_list_items_in_use();
  for (const char *name : {"v_basis", "u_order", "nv", "type", "points"}) {
    const std::string cut = without(text, name);
    // If the attribute were not found, the text would still make a patch; the check stops the test
    // there.
    ASSERT_NE(cut, text) << name;
    _KtKSAObject in{};
    const KtStatus s = read_xml(cut, &in);
    EXPECT_EQ(in.data, nullptr) << name << " " << std::hex << s;
    KiKSAObjectDestroy(&in);
  }
  // Knots that disagree with the counts.
  const std::string short_knots = replaced(text, "v_basis=\"0 ", "v_basis=\"");
  _KtKSAObject in{};
  // The edit drops the first of the five v knots. The remaining four do not fit 3 points of order
  // 2.
  read_xml(short_knots, &in);
  EXPECT_EQ(in.data, nullptr);
  KiKSAObjectDestroy(&in);
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "no record is left behind";
  KsBSplinePatchDestroy(p);
}

TEST_F(Stored, TheDebugPrintShowsTheHeaderPointsAndKnots) {
  KtBSplinePatch *p = sample();
  // The capture begins after the patch is made, so what it holds comes from the debug print.
  kitest::DiagnosticCapture capture;
  ASSERT_EQ(funcs().debug(p), 0u);
  const auto header = capture.numbered(KI_DIAG_PATCH_HEADER);
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0].strings.at(0), "bspline_patch");
  EXPECT_EQ(capture.numbered(KI_DIAG_PATCH_FLAG).size(), 1u) << "rational";
  // One line for each of the 4 * 3 control points.
  EXPECT_EQ(capture.numbered(KI_DIAG_PATCH_HPOINT).size(), 12u);
  EXPECT_EQ(capture.numbered(KI_DIAG_PATCH_U_KNOTS).size(), 1u);
  // 7 u knots: two rows of three and one alone; 5 v knots: a row and a pair.
  EXPECT_EQ(capture.numbered(KI_DIAG_PATCH_KNOT_ROW).size(), 3u);
  EXPECT_EQ(capture.numbered(KI_DIAG_PATCH_KNOT_ONE).size(), 1u);
  EXPECT_EQ(capture.numbered(KI_DIAG_PATCH_KNOT_TWO).size(), 1u);
  // 24 is the module's number, so the diagnostics are reported under the patch module.
  for (const auto &d : capture.all()) EXPECT_EQ(d.module, 24u);
  KsBSplinePatchDestroy(p);
}

TEST_F(Stored, TheClassIsNamedAndCopiesShareTheRecord) {
  KtSurfaceClass *c = KsBSplinePatchClass();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(KsSurfaceClassGetName(c), "ks:bspline-patch");
  // Looking the name up gives the same pointer, so the class is registered under that name.
  EXPECT_EQ(KsEvalSurfaceLookup("ks:bspline-patch"), c);
  KtBSplinePatch *p = sample();
  // A copy is the same record with one more reference; no points or knots are duplicated.
  EXPECT_EQ(funcs().copy(p), p);
  EXPECT_EQ(p->header.references, 2);
  EXPECT_EQ(funcs().destroy(p), 0u);
  // The count can still be read because one reference is left. After the last destroy below, p
  // must not be touched again.
  EXPECT_EQ(p->header.references, 1);
  EXPECT_EQ(funcs().tag, KtInt32(KI_BSPLINE_PATCH_TAG));
  EXPECT_EQ(funcs().destroy(p), 0u);
}

}  // namespace
