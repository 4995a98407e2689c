// Saving and loading meshes: both forms give the same primitives back, the file
// layout of both forms, files of the other byte order, codes that moved between
// systems, the radiosity save state, pointer-valued properties, edge values, and
// what a save without meshes or codes does.

#include <cmath>

#include "ki_diag_capture.h"
#include "mi_test.h"

namespace {

using namespace mitest;

const std::vector<P3> kPoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 2, 0.25f}};
const std::vector<P3> kNormals = {{0, 0, 1}, {0, 0, 1}, {0, 0.6f, 0.8f}, {0, 0, 1}, {0.6f, 0, 0.8f}};
const std::vector<P2> kUvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.1f, 0.3f}};
const std::vector<std::vector<KtNat32>> kFaces = {{0, 1, 2, 3}, {3, 2, 4}};

struct Meshes {
  KtPrim *a = mesh(kPoints, kFaces, kNormals, kUvs);
  KtPrim *b = mesh({{0, 0, 5}, {2, 0, 5}, {0, 3, 5}}, {{0, 1, 2}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {{0, 0}, {1, 0}, {0, 1}});
  _pref *list = nullptr;
  Meshes() {
    KiPrimitiveSetFlags(a, KiPrimitiveGetFlags(a) | KI_PRIM_FLAG_SIDEDNESS);
    list = list_of({a, b});
  }
  ~Meshes() { KiPrimitiveReferenceDestroy(list, 1); }
};

TEST_F(MeshTest, BothFormsLoadTheSavedMeshesBackEqual) {
  Meshes m;
  const Snapshot a = snapshot(m.a), b = snapshot(m.b);
  for (KtNat32 form : {KI_MESH_FORM_BINARY, KI_MESH_FORM_TEXT}) {
    KtStatus st = 1;
    const std::string bytes = save(m.list, kCodes, form, &st);
    ASSERT_EQ(st, 0u) << form;
    EXPECT_EQ(bytes.substr(0, 4), form == KI_MESH_FORM_TEXT ? "KSMA" : "KSMB");
    _pref *loaded = load(bytes);
    const auto prims = prims_of(loaded);
    ASSERT_EQ(prims.size(), 2u) << form;
    EXPECT_TRUE(snapshot(prims[0]) == a) << form;
    EXPECT_TRUE(snapshot(prims[1]) == b) << form;
    // The bounds and the polygons' planes are made anew.
    _data bounds = ki::data_none();
    ASSERT_EQ(KiPrimitiveGetProperty(prims[0], KI_PRIM_PROPERTY_BOUNDS, &bounds), 0u);
    const auto *box = static_cast<const float *>(bounds.value.ptr);
    EXPECT_FLOAT_EQ(box[1], 1.0f);
    EXPECT_FLOAT_EQ(box[3], 2.0f);
    KiPrimitiveReferenceDestroy(loaded, 1);
  }
}

TEST_F(MeshTest, TheTextFormWritesDecimalNumbersAndHexadecimalBytes) {
  KtPrim *p = mesh({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}});
  _pref *list = list_of({p});
  const std::string text = save(list, {0x401}, KI_MESH_FORM_TEXT);
  // Magic, version, value size, the further word, one property, one mesh, the
  // description size (16 + "kigeom:world" and its end), reserved; the description
  // goes on on the same line.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "KSMA 2 4 4 1 1 29 0 1025 kigeom:world  3 3 12\n");
  // The mesh header, the vertices' positions (1.0f is 0000803f on this machine) and
  // the polygon's corners.
  EXPECT_NE(text.find(" 0 3 0 1 1 1025\n0000803f0000000000000000"), std::string::npos) << text;
  EXPECT_NE(text.find(" 0 1 2 -1\n"), std::string::npos);
  KiPrimitiveReferenceDestroy(list, 1);
}

// Text files written before the header and the descriptions shared a line still load.
TEST_F(MeshTest, ATextFileWithALineEndAfterItsHeaderStillLoads) {
  KtPrim *p = mesh({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}});
  _pref *list = list_of({p});
  std::string text = save(list, {0x401}, KI_MESH_FORM_TEXT);
  _pref *now = load(text);
  ASSERT_EQ(prims_of(now).size(), 1u);
  const Snapshot want = snapshot(prims_of(now)[0], {0x401});
  KiPrimitiveReferenceDestroy(now, 1);
  const std::string header = "KSMA 2 4 4 1 1 29 0";
  ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
  for (const std::string &old : {header + "\n", header + "\n\n"}) {
    const std::string bytes = old + text.substr(header.size());
    _pref *loaded = load(bytes);
    const auto prims = prims_of(loaded);
    ASSERT_EQ(prims.size(), 1u) << old.size();
    EXPECT_TRUE(snapshot(prims[0], {0x401}) == want);
    KiPrimitiveReferenceDestroy(loaded, 1);
  }
  KiPrimitiveReferenceDestroy(list, 1);
}

TEST_F(MeshTest, AFileOfTheOtherByteOrderLoadsWithSwappedValues) {
  for (bool swapped : {false, true}) {
    FileBuilder f;
    f.swapped = swapped;
    f.header({kWorldProperty}, 1);
    triangle(f, 7.5f);
    if (swapped) {
      KtNat32 version = 0;
      std::memcpy(&version, f.bytes.data() + 4, 4);
      EXPECT_EQ(version, 0x02000000u);  // how this machine reads the version word
    }
    _pref *loaded = load(f.bytes);
    const auto prims = prims_of(loaded);
    ASSERT_EQ(prims.size(), 1u) << swapped;
    const Snapshot s = snapshot(prims[0], {0x401});
    ASSERT_EQ(s.vertices.size(), 3u);
    EXPECT_EQ(s.vertices[1], (std::vector<float>{1, 0, 7.5f})) << swapped;
    EXPECT_EQ(s.polygons, (std::vector<std::vector<int>>{{0, 1, 2}}));
    KiPrimitiveReferenceDestroy(loaded, 1);
  }
}

TEST_F(MeshTest, ACodeThatMovedByFiftyIsFoundUnderTheNewCode) {
  const KtNat32 moved = KiVertexDeclareProperty("kimeshio:shade:120", KI_TYPE_FLOAT, 1);
  ASSERT_EQ(moved, 0x478u);
  FileBuilder f;
  f.header({kWorldProperty, {moved - 50, "kimeshio:shade", KI_TYPE_FLOAT, 1, 4}}, 1);
  f.mesh_header(3, 0, 1, {0x401, moved - 50});
  f.floats({0, 0, 0, 0.25f}).floats({1, 0, 0, 0.5f}).floats({0, 1, 0, 0.75f});
  f.polygon({0, 1, 2});
  _pref *loaded = load(f.bytes);
  const auto prims = prims_of(loaded);
  ASSERT_EQ(prims.size(), 1u);
  const Snapshot s = snapshot(prims[0], {moved});
  EXPECT_EQ(s.vertices, (std::vector<std::vector<float>>{{0.25f}, {0.5f}, {0.75f}}));
  KiPrimitiveReferenceDestroy(loaded, 1);
  // A code that is declared under neither number makes the file unreadable.
  FileBuilder g;
  g.header({kWorldProperty, {0x433, "kimeshio:none", KI_TYPE_FLOAT, 1, 4}}, 1);
  triangle(g, 0);
  EXPECT_EQ(load(g.bytes), nullptr);
}

TEST_F(MeshTest, TheRadiositySaveStateIsReadUnderItsOwnCodeBlockByBlock) {
  const KtNat32 state = KiPrimitiveDeclareProperty("kiradios:save_state:315", KI_TYPE_NAT32, 69);
  ASSERT_EQ(state, 315u);
  std::vector<KtNat32> words(69);
  for (KtNat32 i = 0; i < 69; ++i) words[i] = 0x01020300u + i;
  for (bool swapped : {false, true}) {
    FileBuilder f;
    f.swapped = swapped;
    // Written by a system that kept the state under another code.
    f.header({kWorldProperty, {300, "kiradios:save_state", KI_TYPE_NAT32, 69, 276}}, 1);
    f.mesh_header(3, 0, 1, {300, 0x401});
    f.raw(words.data(), 276, 4);
    f.floats({0, 0, 0}).floats({1, 0, 0}).floats({0, 1, 0});
    f.polygon({0, 1, 2});
    _pref *loaded = load(f.bytes);
    const auto prims = prims_of(loaded);
    ASSERT_EQ(prims.size(), 1u) << swapped;
    _data v = ki::data_none();
    ASSERT_EQ(KiPrimitiveGetProperty(prims[0], state, &v), 0u);
    const auto *got = static_cast<const KtNat32 *>(v.value.ptr);
    EXPECT_EQ(std::vector<KtNat32>(got, got + 69), words) << swapped;
    KiPrimitiveReferenceDestroy(loaded, 1);
  }
}

TEST_F(MeshTest, PointerValuedPropertiesNeitherLeaveNorEnterThroughAFile) {
  // The vertices' co-vertex is a pointer: written as zero words, never read back.
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  _pref *list = list_of({p});
  const std::string bytes = save(list, {0x401, KI_VERT_PROPERTY_COVERT}, KI_MESH_FORM_BINARY);
  KiPrimitiveReferenceDestroy(list, 1);
  ASSERT_FALSE(bytes.empty());
  // The first vertex's values follow the mesh header: 12 bytes of position, then
  // the co-vertex as one 32-bit word.
  const size_t header = 4 + 7 * 4 + (2 * 16 + 13 + 14), mesh_header = 4 * 7;
  ASSERT_GT(bytes.size(), header + mesh_header + 16);
  EXPECT_EQ(bytes.substr(header + mesh_header + 12, 4), std::string(4, '\0'));

  FileBuilder f;
  f.header({kWorldProperty, {KI_VERT_PROPERTY_COVERT, "kigeom:covert", KI_TYPE_POINTER, 1, 4}}, 1);
  f.mesh_header(3, 0, 1, {0x401, KI_VERT_PROPERTY_COVERT});
  const KtNat32 address = 0xDEADBEEFu;
  for (int i = 0; i < 3; ++i) f.floats({float(i), 0, 0}).number(KtInt32(address));
  f.polygon({0, 1, 2});
  _pref *loaded = load(f.bytes);
  const auto prims = prims_of(loaded);
  ASSERT_EQ(prims.size(), 1u);
  KtPrim *q = prims[0];
  for (void *v = ptr_at(q->properties, offset(q, KI_PRIM_PROPERTY_VERTS)), *first = v; v;) {
    _data d = ki::data_none();
    ASSERT_EQ(KiVertexGetProperty(q, static_cast<KtVert *>(v), KI_VERT_PROPERTY_COVERT, &d), 0u);
    // What making the vertex gave it: the vertex itself.
    EXPECT_EQ(*static_cast<void **>(d.value.ptr), v);
    v = ptr_at(v, offset(q, KI_VERT_PROPERTY_NEXT));
    if (v == first) break;
  }
  KiPrimitiveReferenceDestroy(loaded, 1);
}

TEST_F(MeshTest, EdgeValuesAreWrittenAndReadPast) {
  const KtNat32 weight = KiEdgeDeclareProperty("kimeshio:weight:40", KI_TYPE_FLOAT, 1);
  ASSERT_NE(weight, 0u);
  FileBuilder f;
  f.header({kWorldProperty, {weight, "kimeshio:weight", KI_TYPE_FLOAT, 1, 4}}, 2);
  f.mesh_header(3, 3, 1, {0x401, weight});
  f.floats({0, 0, 0}).floats({1, 0, 0}).floats({0, 1, 0});
  f.floats({9}).floats({9}).floats({9});
  f.polygon({2, 1, 0});
  triangle(f, 3);
  _pref *loaded = load(f.bytes);
  const auto prims = prims_of(loaded);
  ASSERT_EQ(prims.size(), 2u);
  EXPECT_EQ(snapshot(prims[0], {0x401}).polygons, (std::vector<std::vector<int>>{{2, 1, 0}}));
  EXPECT_EQ(snapshot(prims[1], {0x401}).vertices[2], (std::vector<float>{0, 1, 3}));
  KiPrimitiveReferenceDestroy(loaded, 1);
}

TEST_F(MeshTest, SavesWithoutMeshesOrCodes) {
  kitest::DiagnosticCapture diagnostics;
  KtPrim *line = nullptr;
  {
    const std::vector<P3> points = {{0, 0, 0}, {1, 1, 1}};
    const _data values[] = {ki::data_ptr(points.data())};
    const KtNat32 world = KI_VERT_PROPERTY_WORLD;
    line = KiPrimitiveCreatePolyLine(2, 1, &world, values);
  }
  ASSERT_NE(line, nullptr);
  _pref *lines = list_of({line});
  KtStatus st = 1;
  EXPECT_EQ(save(lines, kCodes, KI_MESH_FORM_BINARY, &st), "");
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(save(nullptr, kCodes, KI_MESH_FORM_BINARY, &st), "");
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(KiMeshSave(lines, 0, kCodes.data()), 0x20000012u);
  EXPECT_EQ(KiMeshSave(lines, 1, nullptr), 0x20000012u);
  EXPECT_EQ(diagnostics.numbered(649).size(), 2u);
  // An undeclared code is refused before anything is written.
  Meshes m;
  EXPECT_EQ(save(m.list, {0x401, 0x47F}, KI_MESH_FORM_BINARY, &st), "");
  EXPECT_EQ(st, KtStatus(KI_STATUS_FAIL));
  KiPrimitiveReferenceDestroy(lines, 1);
}

// The write function fails at its n-th call: every failure reaches the result.
int g_write_calls = 0, g_fail_at = 0;
KtStatus failing_write(KtNat32, const void *) { return ++g_write_calls == g_fail_at ? KtStatus(KI_STATUS_FAIL) : 0; }

TEST_F(MeshTest, AFailedWriteIsPartOfTheResult) {
  Meshes m;
  KtFunc saved = KiCallBackGet(KI_CB_MESH_WRITE);
  ASSERT_EQ(KiCallBackSet(KI_CB_MESH_WRITE, ki::as_func(failing_write)), 0u);
  // The header, the descriptions, the first mesh and the second one are written by
  // one call each.
  for (int n = 1; n <= 4; ++n) {
    g_write_calls = 0;
    g_fail_at = n;
    EXPECT_EQ(KiMeshSave(m.list, KtNat32(kCodes.size()), kCodes.data()), KtStatus(KI_STATUS_FAIL)) << n;
  }
  g_write_calls = 0;
  g_fail_at = 5;
  EXPECT_EQ(KiMeshSave(m.list, KtNat32(kCodes.size()), kCodes.data()), 0u);
  EXPECT_EQ(g_write_calls, 4);
  KiCallBackSet(KI_CB_MESH_WRITE, saved);
  // The default writer reports a file that takes nothing.
  if (FILE *full = std::fopen("/dev/full", "wb")) {
    std::setvbuf(full, nullptr, _IONBF, 0);
    set_file(full);
    EXPECT_EQ(KiMeshSave(m.list, KtNat32(kCodes.size()), kCodes.data()), KtStatus(KI_STATUS_FAIL));
    set_file(nullptr);
    std::fclose(full);
  }
}

}  // namespace
