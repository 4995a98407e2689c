// The scene script: the geometry section for a small scene compared line by line,
// the layout of mesh arrays and list names, polygons and poly-lines, analytic
// surfaces answered by a stand-in query, and duplicate suppression within a run.

#include <cmath>

#include "ge_test.h"

namespace {

using namespace getest;

// Corners in order round the unit square, so {0, 1, 2} and {0, 2, 3} split it along the diagonal
// from corner 0 to corner 2, and {0, 1, 2, 3} is the whole square.
const std::vector<P3> kSquare = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}};

// The vertex block of a primitive whose vertices hold only positions.
std::string world_block(const std::vector<std::string> &rows) {
  // Rows arrive already formatted, such as "0   0.5   1" with three spaces between numbers. The
  // closing bracket still carries a backslash, so the text a caller appends has to start with its
  // own newline.
  std::string s = "   1 [ KI_PROP_VERT_WORLD ] \\\n   [ \\\n";
  for (const auto &r : rows) s += "      " + r + " \\\n";
  return s + "   ] \\\n";
}

// Compares the whole script, so the order counts as much as the wording: a variable is created
// before a later line uses it. The mesh comes before its transform, the triangle before the member
// list, that list before the group, and the top-level list last.
TEST(GeooutScript, SmallSceneWithTransformAndGroup) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *m = mesh(kSquare, {{0, 1, 2}, {0, 2, 3}});
  KtPrim *tri = polygon({{{0, 0, 1}}, {{2, 0, 1}}, {{0, 0.5f, 1}}});
  ASSERT_TRUE(m && tri);
  // The last row holds the translation 3 4 5 and the second row scales y by 2, so swapped rows and
  // columns would show in the output.
  KtMatrix matrix = {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, {3, 4, 5, 1}};
  KtTransform t = KiTransformDefine(matrix);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiPrimitiveSetTransform(m, t), 0u);
  _pref *members = list_of({tri});
  KtPrim *g = KiPrimitiveCreateGroup(members);
  ASSERT_NE(g, nullptr);
  _data prefs = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(g, KI_PRIM_PROPERTY_PREFS, &prefs) & 2u, 0u);
  // The property answer points at the slot that holds the list, hence the extra dereference. The
  // script names the list the group itself holds, so the name is taken from there and not from the
  // handle passed in.
  _pref *group_list = *static_cast<_pref **>(prefs.value.ptr);
  _pref *input = list_of({m, g});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);

  Capture c;
  EXPECT_EQ(run(), 0u);
  // The top-level list is named after the node that follows the handle, not after the handle.
  // These names end with a space, which is why the expected text has two spaces before each "=".
  const std::string M = name(m), T = name(t), G = name(g), Q = name(tri), L = name(group_list),
                    F = name(input->next);
  // The three mesh arrays follow the polygon count 2: "1 1" has one entry for each polygon, though
  // mesh() passes null for that array; "3 3" are the vertex counts; then come the indices, one row
  // to a polygon. Matrix entries are printed with six decimals, while point coordinates are
  // printed short, as in 0.5.
  const std::string want =
      "adv = KiDataCreate\n"
      "\n\n#\n# Create Geometry\n#\n\n\n"
      "\n" + M + " = KiPrimitiveCreateMesh 2 \\\n"
      "   [ \\\n    1 1 \\\n   ] \\\n"
      "   [ \\\n     3  3 \\\n   ] \\\n"
      "   [ \\\n     0  1  2 \\\n     0  2  3 \\\n   ] \\\n" +
      world_block({"0   0   0", "1   0   0", "1   1   0", "0   1   0"}) +
      "\n\n" + T + " = KiTransformDefine [ \\\n"
      "   1.000000 0.000000 0.000000 0.000000 \\\n"
      "   0.000000 2.000000 0.000000 0.000000 \\\n"
      "   0.000000 0.000000 1.000000 0.000000 \\\n"
      "   3.000000 4.000000 5.000000 1.000000 ]\n"
      "KiPrimitiveSetTransform " + M + " " + T + "\n\n"
      "# begin group " + G + "\n"
      "\n" + Q + " = KiPrimitiveCreatePolygon 3 \\\n" +
      world_block({"0   0   1", "2   0   1", "0   0.5   1"}) +
      "\n" + L + " = KiPrimitiveListCreate 1 \\\n   [ \\\n      " + Q + " \\\n   ] \\\n"
      "\n" + G + " = KiPrimitiveCreateGroup " + L + "\n"
      "# end group " + G + "\n"
      "\n" + F + " = KiPrimitiveListCreate 2 \\\n   [ \\\n      " + M + G + " \\\n   ] \\\n"
      "\nKiPrimitiveListSet " + F + " \n";
  expect_lines(c.text(), want);

  // The scene lets go of the list before its nodes are destroyed. The flag 0 goes with primitives
  // that are destroyed one by one below; where a test passes 1, it does not destroy the listed
  // primitives itself.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 0);
  KiPrimitiveReferenceDestroy(members, 0);
  KiPrimitiveDestroy(g);
  KiPrimitiveDestroy(tri);
  KiPrimitiveDestroy(m);
  KiTransformDestroy(t);
}

// Items of a mesh's arrays go sixteen to a line; a polygon's indices continue on a
// line of six spaces; list names go four to a line.
TEST(GeooutScript, LongRunsSplitIntoLines) {
  // Both sizes are one past a limit: 17 indices give a full row of sixteen and a row of one, and
  // five primitives give a row of four names and a row of one.
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  std::vector<P3> ring;
  std::vector<KtNat32> all;
  for (KtNat32 i = 0; i < 17; ++i) {
    const float a = float(i) * 6.2831853f / 17;
    ring.push_back({{std::cos(a), std::sin(a), 0}});
    all.push_back(i);
  }
  KtPrim *big = mesh(ring, {all});
  ASSERT_NE(big, nullptr);
  std::vector<KtPrim *> five;
  for (int i = 0; i < 5; ++i) five.push_back(polygon({{{0, 0, float(i)}}, {{1, 0, float(i)}}, {{0, 1, float(i)}}}));
  _pref *input = list_of(five);
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  {
    // The two captures must not overlap. Closing one sets the file control to null, which would
    // take the stream away from the other.
    Capture c;
    EXPECT_EQ(KiPrimitiveOutput(big), 0u);
    const auto got = lines(c.text());
    ASSERT_GE(got.size(), 12u);
    EXPECT_EQ(got[1], name(big) + " = KiPrimitiveCreateMesh 1 \\\n");
    EXPECT_EQ(got[3], "    1 \\\n");
    EXPECT_EQ(got[6], "     17 \\\n");
    EXPECT_EQ(got[9], "     0  1  2  3  4  5  6  7  8  9  10  11  12  13  14  15 \\\n");
    // Eight spaces: the six of a continued line, then the two that come before an item. The first
    // row starts with three spaces plus the same two.
    EXPECT_EQ(got[10], "        16 \\\n");
    EXPECT_EQ(got[11], "   ] \\\n");
  }
  Capture c;
  EXPECT_EQ(run(), 0u);
  const std::string text = c.text();
  const std::string names = "\n" + name(input->next) + " = KiPrimitiveListCreate 5 \\\n   [ \\\n      " + name(five[0]) +
                            name(five[1]) + name(five[2]) + name(five[3]) + " \\\n      " + name(five[4]) +
                            " \\\n   ] \\\n";
  EXPECT_NE(text.find(names), std::string::npos) << text;

  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 1);
  KiPrimitiveDestroy(big);
}

// Without a run no primitive is suppressed; within a run a primitive of two lists
// is written, with its transform, once.
TEST(GeooutScript, SharedPrimitiveWrittenOncePerRun) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *m = mesh(kSquare, {{0, 1, 2, 3}});
  KtMatrix matrix = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}};
  KtTransform t = KiTransformDefine(matrix);
  ASSERT_EQ(KiPrimitiveSetTransform(m, t), 0u);
  // Two separate lists refer to the same mesh, so a run reaches it once through each group. Both
  // groups must still be written, but the mesh and its transform only the first time.
  _pref *a = list_of({m}), *b = list_of({m});
  KtPrim *ga = KiPrimitiveCreateGroup(a), *gb = KiPrimitiveCreateGroup(b);
  _pref *input = list_of({ga, gb});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  auto count = [](const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  {
    Capture c;
    EXPECT_EQ(run(), 0u);
    const std::string text = c.text();
    EXPECT_EQ(count(text, "KiPrimitiveCreateMesh"), 1) << text;
    EXPECT_EQ(count(text, "KiTransformDefine"), 1) << text;
    EXPECT_EQ(count(text, "KiPrimitiveCreateGroup"), 2) << text;
  }
  // These calls are made outside a run, so the second call for the same mesh writes it again and
  // the count is 2.
  Capture c;
  EXPECT_EQ(KiPrimitiveOutput(m), 0u);
  EXPECT_EQ(KiPrimitiveOutput(m), 0u);
  EXPECT_EQ(KiPrimitiveOutput(ga), 0u);
  // Single primitives carry no transform lines; a group writes nothing.
  const std::string text = c.text();
  EXPECT_EQ(count(text, "KiPrimitiveCreateMesh"), 2) << text;
  EXPECT_EQ(count(text, "KiTransformDefine"), 0) << text;
  EXPECT_EQ(count(text, "group"), 0) << text;

  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 1);
  KiPrimitiveReferenceDestroy(a, 0);
  KiPrimitiveReferenceDestroy(b, 0);
  KiPrimitiveDestroy(m);
  KiTransformDestroy(t);
}

// Checks the direct call for a poly-line: the count 2 is followed at once by the vertex block,
// with no index arrays, and the sidedness set to 1 becomes a separate command with TRUE after the
// creation.
TEST(GeooutScript, PolyLineAndSidedness) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  const std::vector<P3> points = {{{0, 0, 0}}, {{1.5f, 0, 0}}};
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points.data());
  KtPrim *line = KiPrimitiveCreatePolyLine(2, 1, &code, &value);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(KiPrimitiveSetSidedness(line, 1), 0u);
  Capture c;
  EXPECT_EQ(KiPrimitiveOutput(line), 0u);
  expect_lines(c.text(), "\n" + name(line) + " = KiPrimitiveCreatePolyLine 2 \\\n" +
                             world_block({"0   0   0", "1.5   0   0"}) + "\nKiPrimitiveSetSidedness " + name(line) +
                             " TRUE\n");
  KiPrimitiveDestroy(line);
}

// KiPolygonOutput names each polygon by itself and needs screen points on the
// vertices; neither call changes the screen points (a mesh's vertex numbers are kept
// aside).
TEST(GeooutScript, PolygonOutputNeedsScreenPoints) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *m = mesh(kSquare, {{0, 1, 2}, {0, 2, 3}});
  ASSERT_NE(m, nullptr);
  KtNat32 count = 0, *codes = nullptr;
  ASSERT_EQ(KiPropertiesMatch(m->contents, &count, &codes), 0u);
  // The codes are copied so that the screen code can be erased without changing the array that the
  // kernel handed out.
  std::vector<KtNat32> without(codes, codes + count);
  std::erase(without, KI_VERT_PROPERTY_SCREEN);
  ASSERT_EQ(KiPrimitiveSetContents(m, KiContentsMatch(KtNat32(without.size()), without.data())), 0u);
  // A negative offset means the property is absent. Checking it here ties the answer 2 below to
  // the missing screen points.
  ASSERT_LT(KiContentsFindOffset(m->contents, KI_VERT_PROPERTY_SCREEN), 0);
  {
    Capture c;
    EXPECT_EQ(KiPolygonOutput(m, nullptr), 2u);
    EXPECT_EQ(c.text(), "");
  }
  const KtNat32 screen = KI_VERT_PROPERTY_SCREEN;
  ASSERT_EQ(KiPrimitiveSetContents(m, KiContentsUnion(m->contents, 1, &screen)), 0u);
  // Offsets depend on the contents in force, so they are read only after the screen point has been
  // put back. Offsets taken before the change could address other data.
  const KtInt32 at = KiContentsFindOffset(m->contents, KI_VERT_PROPERTY_SCREEN);
  const KtInt32 verts = KiContentsFindOffset(m->contents, KI_PRIM_PROPERTY_VERTS);
  const KtInt32 next = KiContentsFindOffset(m->contents, KI_VERT_PROPERTY_NEXT);
  // Walks the vertices from the one the primitive points to, following the next pointers until it
  // meets the first again or a null. The bound of ten keeps a broken chain from looping for ever;
  // the square needs four steps. With set it stores test values first, and in both cases it
  // returns what the memory holds.
  auto screens = [&](bool set) {
    std::vector<float> out;
    char *first = nullptr;
    std::memcpy(&first, static_cast<char *>(m->properties) + verts, sizeof first);
    char *v = first;
    for (int i = 0; v && i < 10; ++i) {
      float *p = reinterpret_cast<float *>(v + at);
      // Above 2^24 a float holds only even integers, so the x values actually stored are 16777216,
      // 16777216, 16777218 and 16777220. The result is read back from memory, so the later
      // comparison is with the stored values, not the computed ones. None of them could be
      // mistaken for a vertex number from 0 to 3.
      if (set) p[0] = 16777217.0f + float(i), p[1] = 0.5f, p[2] = -3;
      out.insert(out.end(), p, p + 3);
      std::memcpy(&v, v + next, sizeof v);
      if (v == first) break;
    }
    return out;
  };
  const std::vector<float> before = screens(true);
  Capture c;
  EXPECT_EQ(KiPolygonOutput(m, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveOutput(m), 0u);
  EXPECT_EQ(screens(false), before);
  const std::string text = c.text();
  const KtInt32 polys = KiContentsFindOffset(m->contents, KI_PRIM_PROPERTY_POLYS);
  KtPolygon *first = nullptr;
  std::memcpy(&first, static_cast<char *>(m->properties) + polys, sizeof first);
  EXPECT_EQ(lines(text)[1], name(first) + " = KiPrimitiveCreatePolygon 3 \\\n");
  size_t n = 0;
  for (size_t p = text.find("KiPrimitiveCreatePolygon 3"); p != std::string::npos;
       p = text.find("KiPrimitiveCreatePolygon 3", p + 1))
    ++n;
  EXPECT_EQ(n, 2u);
  // These rows come from the KiPrimitiveOutput call, which writes the same mesh with shared
  // vertices, numbered from 0 in list order.
  EXPECT_NE(text.find("     0  1  2 \\\n     0  2  3 \\\n"), std::string::npos) << text;
  KiPrimitiveDestroy(m);
}

// Analytic surfaces, described by a stand-in for the analytic surface query.
struct Surface {
  KtInt32 kind = 2;
  double centre[3] = {1, 2, 3}, axis[3] = {0, 0, 1}, pole[3] = {0, 0, 1};
  double radius = 2;
  // The query is a plain function pointer with no argument for test data, so the answers come from
  // this one shared object. A test sets the kind before each run that depends on it.
  static Surface &current() {
    static Surface s;
    return s;
  }
};

KtStatus answer_surface(KtPrim *, KtNat32 parameter, _data *value) {
  const Surface &s = Surface::current();
  *value = ki::data_none();
  auto vec = [&](const double *v) {
    value->type = KI_TYPE_DOUBLE_VECTOR;
    for (int i = 0; i < 3; ++i) value->value.doubles[i] = v[i];
  };
  // The value was set to none above, so a parameter not listed here gives the status 2 together
  // with an empty value.
  switch (parameter) {
    case 12: *value = ki::data_int32(s.kind); return 0;
    case 0: vec(s.centre); return 0;
    case 1: vec(s.pole); return 0;
    case 3: vec(s.axis); return 0;
    case 10: *value = ki::data_double(s.radius); return 0;
    default: return 2;
  }
}

KtStatus fake_surface_entry(KtNat32 q, _data *a) {
  // The kernel calls an entry many times with different queries. The fake is made and given its
  // call-back on the first call, and later calls reuse it.
  static kitest::FakeModule *fake = nullptr;
  if (!fake) {
    // The module number must match the upper part of the call-back id: 0x130400 shifted right by
    // 16 bits is 0x13.
    fake = &kitest::make_fake(0x13, "kiimpgeo");
    fake->callbacks[KI_CB_GEOOUT_SURFACE_QUERY] = reinterpret_cast<KtFunc>(answer_surface);
  }
  return fake->entry()(q, a);
}

TEST(GeooutScript, SpheresAndUnsupportedSurfaces) {
  Kernel k({fake_surface_entry});
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *sphere = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_SURFACE);
  ASSERT_NE(sphere, nullptr);
  // Stores two ranges, 0 to f and a to b. With 1, 0, 1 both run from 0 to 1 and the sphere is
  // whole; with 1, 0.25, 1 the second starts a quarter of the way along.
  auto set_range = [&](double f, double a, double b) {
    std::array<double, 4> r{0, f, a, b};
    _data v = ki::data_ptr(r.data());
    ASSERT_EQ(KiPrimitiveSetProperty(sphere, KI_SURF_PROPERTY_UV_BOUND, &v), 0u);
  };
  const std::string S = name(sphere);
  const std::string create = "\n" + S + " = KiPrimitiveCreateSphere [ 1.000000 2.000000 3.000000 ] 2.000000\n\n";
  Surface::current().kind = 2;
  {
    set_range(1, 0, 1);
    Capture c;
    _pref *input = list_of({sphere});
    KiPrimitiveListSet(input);
    EXPECT_EQ(run(), 0u);
    const std::string text = c.text();
    // The list command must follow the creation directly, which shows that a full range writes no
    // section command.
    EXPECT_NE(text.find(create + "\n" + name(input->next) + " = KiPrimitiveListCreate 1"), std::string::npos) << text;
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(input, 0);
  }
  {
    set_range(1, 0.25, 1);
    Capture c;
    _pref *input = list_of({sphere});
    KiPrimitiveListSet(input);
    EXPECT_EQ(run(), 0u);
    char section[256];
    std::snprintf(section, sizeof section,
                  "KiPrimitiveSectionSphere %s [%lf %lf %lf] \\\n   %lf %lf\\\n [%lf %lf %lf] \\\n   %lf\n\n", S.c_str(),
                  0.0, 0.0, 1.0, -2 * std::cos(M_PI / 4), 2.0, 1.0, 2.0, 4.0, 360.0);
    const std::string text = c.text();
    EXPECT_NE(text.find(create + section), std::string::npos) << text;
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(input, 0);
  }
  {
    Surface::current().kind = 3;
    Capture c;
    _pref *input = list_of({sphere});
    KiPrimitiveListSet(input);
    EXPECT_EQ(run(), 0u);
    const std::string text = c.text();
    EXPECT_NE(text.find("\n# " + S + " - unsupported prim type\n"), std::string::npos) << text;
    // The only primitive was not created, so no list may be written: it would name a variable that
    // the script never sets.
    EXPECT_EQ(text.find("KiPrimitiveListCreate"), std::string::npos) << text;
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(input, 0);
  }
  KiPrimitiveDestroy(sphere);
}

}  // namespace

namespace {

using namespace getest;

// With expansion before output a group is written as its expanded members and the
// run leaves the scene as it found it.
TEST(GeooutScript, ExpansionBeforeOutput) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *tri = polygon({{{0, 0, 1}}, {{2, 0, 1}}, {{0, 0.5f, 1}}});
  _pref *members = list_of({tri});
  KtPrim *g = KiPrimitiveCreateGroup(members);
  KtPrim *plain = polygon({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}});
  _pref *input = list_of({g, plain});
  ASSERT_EQ(KiPrimitiveListSet(input), 0u);
  _data on = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOOUT_EXPAND, &on), 0u);
  // The second pass shows that the first one left the input list and the module fit for another
  // run with the same result.
  for (int pass = 0; pass < 2; ++pass) {
    Capture c;
    EXPECT_EQ(run(), 0u);
    const std::string text = c.text();
    EXPECT_EQ(text.find("# begin group"), std::string::npos) << text;
    EXPECT_NE(text.find(name(plain) + " = KiPrimitiveCreatePolygon 3"), std::string::npos) << text;
    EXPECT_NE(text.find("KiPrimitiveListCreate 2"), std::string::npos) << text;
    // The triangle is looked for by its coordinates, because the expanded member need not have the
    // address, and so the name, of the original.
    EXPECT_NE(text.find("0   0.5   1 \\\n"), std::string::npos) << text;
    EXPECT_EQ(KiPrimitiveListGet(), input);
  }
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(input, 0);
  KiPrimitiveDestroy(g);
  KiPrimitiveDestroy(plain);
  KiPrimitiveReferenceDestroy(members, 1);
}

}  // namespace

namespace {

using namespace getest;

// With the scene selected the run ends with the current view.
TEST(GeooutScript, SceneSelectionWritesTheView) {
  // The view module is not part of the usual test kernel, so it is added here together with the
  // shader database, ahead of the output module.
  Kernel k({KiEntryShaderDatabase, KiEntryView});
  ASSERT_EQ(k.start_status, 0u);
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  const KtDoublePoint from{0, 0, 10}, to{0, 0, 0};
  const KtDoubleVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetGeneral(view, &from, &to, &up, 1, 2.5, nullptr, nullptr), 0u);
  ASSERT_EQ(KiViewSetResolution(view, 320, 240, 1), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  KtDoublePoint f{}, t{};
  KtDoubleVector u{}, vpn{}, vpr{};
  KtEnum projection = 0;
  KtDouble size = 0;
  // The last two vectors were passed as null, so the values in force are read back and used in the
  // expected text instead of being assumed.
  ASSERT_EQ(KiViewGetGeneral(view, &f, &t, &u, &projection, &size, &vpn, &vpr), 0u);
  _data scene = ki::data_bits(KI_GEOOUT_SELECT_SCENE);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOOUT_SELECTION, &scene), 0u);
  Capture c;
  EXPECT_EQ(run(), 0u);
  char general[512];
  const std::string V = name(view);
  std::snprintf(general, sizeof general,
                "KiViewSetGeneral %s\\\n   [ %lf %lf %lf ]\\\n   [ %lf %lf %lf ]\\\n   [ %lf %lf %lf ]\\\n   %d\\\n   "
                "%lf\\\n   [ %lf %lf %lf ]\\\n   [ %lf %lf %lf ]\n",
                V.c_str(), 0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, int(projection), 2.5, vpn.x, vpn.y, vpn.z,
                vpr.x, vpr.y, vpr.z);
  // No primitive list is set, so the view commands are the whole script, without even the line
  // that creates adv. KiViewSet comes last, once the view has been filled in.
  expect_lines(c.text(), V + " = KiViewCreate\n" + general + "KiViewSetResolution " + V +
                             " 320 240 1.000000\n\nKiViewSet " + V + "\n\n");
  EXPECT_EQ(projection, 1u);
  // The view is taken out of use before it is destroyed, so the kernel is not left with a current
  // view that no longer exists.
  KiViewSet(nullptr);
  KiViewDestroy(view);
}

}  // namespace
