// The module entry, its control, its call-back table, start-up and shut-down.

#include "ki_geom_entities.h"
#include "ki_geom_expand.h"
#include "view_test.h"

namespace {

using namespace viewtest;
using kitest::DiagnosticCapture;

// The one refusal status expected here, for values of the wrong type, unknown keys and call-back
// requests the table does not serve.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Asks the entry directly with no kernel brought up, so these answers must not depend on a started
// module.
TEST(ViewModule, EntryAnswers) {
  _data a = ki::data_none();
  struct Case {
    KtNat32 query;
    KtType type;
  };
  // The last rows, 7, 8 and 17, carry no value: the entry still returns 0 and marks the answer as
  // null, so a caller has to look at the type and not only at the status.
  const Case typed[] = {{1, KI_TYPE_FUNC}, {2, KI_TYPE_FUNC},   {3, KI_TYPE_INT32},   {4, KI_TYPE_NAT32},
                        {5, KI_TYPE_FUNC}, {6, KI_TYPE_STRING}, {9, KI_TYPE_FUNC},    {10, KI_TYPE_FUNC},
                        {11, KI_TYPE_STRING}, {12, KI_TYPE_FUNC}, {13, KI_TYPE_NAT32}, {14, KI_TYPE_STRING},
                        {15, KI_TYPE_NAT32}, {16, KI_TYPE_BOOLEAN}, {21, KI_TYPE_FUNC}, {7, KI_TYPE_NULL},
                        {8, KI_TYPE_NULL}, {17, KI_TYPE_NULL}};
  for (const Case &c : typed) {
    a = ki::data_none();
    // A type no row expects is planted first, so an entry that returns 0 without writing its
    // answer fails the check.
    a.type = 99;
    EXPECT_EQ(KiEntryView(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
  }
  KiEntryView(3, &a);
  EXPECT_EQ(a.value.int32, 4);
  KiEntryView(4, &a);
  EXPECT_EQ(a.value.nat32, 9u);
  KiEntryView(6, &a);
  EXPECT_STREQ(a.value.string, "kiview");
  KiEntryView(11, &a);
  // rfind from position 0 is a prefix test, so what follows "for " may differ between builds.
  EXPECT_EQ(std::string(a.value.string).rfind("RAVD 7.74.3 (release)   Built for ", 0), 0u);
  KiEntryView(13, &a);
  EXPECT_EQ(a.value.nat32, 0x07074303u);
  KiEntryView(15, &a);
  EXPECT_EQ(a.value.nat32, 0x47162FB0u);
  KiEntryView(16, &a);
  EXPECT_EQ(a.value.boolean, 1u);
}

// The camera controls and the matrix-view options: their types and values at start,
// what a set keeps (the fit margin as a fraction of at most 0.49, read back in
// percent; the mode bits as the masked bit), and the keys that are none.
TEST_F(ViewTest, TheControlsKeepTheCameraStateAndTheMatrixOptions) {
  // Puts another type on a plain word, so that a row can hold a boolean of 2 or an enum with
  // arbitrary bits.
  auto typed = [](KtType type, KtNat32 word) {
    _data d = ki::data_nat32(word);
    d.type = type;
    return d;
  };
  struct Case {
    KtNat32 key;
    _data at_start, set, read_back;
  };
  // A mode bit reads back as its mask: fixed-up is 2 when on, auto clipping is 1. Code that reads
  // these should compare with zero, not with 1. The margin of 60 is kept as 0.49 and so comes back
  // as 49.
  const Case cases[] = {
      {KI_CONTROL_VIEW_FIXED_UP, typed(KI_TYPE_BOOLEAN, 2), ki::data_bool(0), typed(KI_TYPE_BOOLEAN, 0)},
      {KI_CONTROL_VIEW_AUTO_CLIPPING, typed(KI_TYPE_BOOLEAN, 0), ki::data_bool(1), typed(KI_TYPE_BOOLEAN, 1)},
      {KI_CONTROL_VIEW_CAMERA_PROCESS, typed(KI_TYPE_ENUM, 0), typed(KI_TYPE_ENUM, 0x120003), typed(KI_TYPE_ENUM, 0x120003)},
      {KI_CONTROL_VIEW_FIT_MARGIN, ki::data_float(-100), ki::data_float(60), ki::data_float(49)},
      {KI_CONTROL_VIEW_MATRIX_OPTIONS, ki::data_bits(0), ki::data_bits(3), ki::data_bits(3)},
      {KI_CONTROL_VIEW_CAMERA_PRESERVE, typed(KI_TYPE_BOOLEAN, 0), ki::data_bool(1), typed(KI_TYPE_BOOLEAN, 1)},
  };
  for (const Case &c : cases) {
    _data v = ki::data_none();
    ASSERT_EQ(KiControlGet(c.key, &v), 0u) << std::hex << c.key;
    EXPECT_EQ(v.type, c.at_start.type) << std::hex << c.key;
    // The raw word is compared whatever the type, so the float rows must match bit for bit.
    EXPECT_EQ(v.value.nat32, c.at_start.value.nat32) << std::hex << c.key;
    _data set = c.set;
    ASSERT_EQ(KiControlSet(c.key, &set), 0u) << std::hex << c.key;
    ASSERT_EQ(KiControlGet(c.key, &v), 0u) << std::hex << c.key;
    EXPECT_EQ(v.value.nat32, c.read_back.value.nat32) << std::hex << c.key;
  }
  // Both mode bits live in one word: setting one leaves the other.
  _data on = ki::data_bool(1), v = ki::data_none();
  // Relies on what the loop left behind, fixed-up off and auto clipping on. Turning the first on
  // must not clear the second.
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_FIXED_UP, &on), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_AUTO_CLIPPING, &v), 0u);
  EXPECT_EQ(v.value.boolean, 1u);
  _data margin = ki::data_float(10);
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_FIT_MARGIN, &margin), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_FIT_MARGIN, &v), 0u);
  // 10 percent goes through a fraction of 0.1 and back, so it is compared with a float tolerance.
  EXPECT_FLOAT_EQ(v.value.flt, 10);

  // The module's own set takes only a boolean for a mode bit (the kernel's type check
  // aside), and answers no other key.
  _data entry = ki::data_none();
  // Fetches the module's own function through the entry, because a set through KiControlSet meets
  // the kernel's type check first.
  ASSERT_EQ(KiEntryView(KI_QUERY_CONTROL_SET, &entry), 0u);
  auto module_set = reinterpret_cast<KtModuleControlFunc>(entry.value.func);
  _data word = ki::data_nat32(1), number = ki::data_int32(1);
  // Both words hold 1, the same as true, so it is the type tag that gets them refused.
  EXPECT_EQ(module_set(KI_CONTROL_VIEW_AUTO_CLIPPING, &word), kBad);
  EXPECT_EQ(module_set(KI_CONTROL_VIEW_FIXED_UP, &number), kBad);
  _data set = ki::data_bits(3);
  // The value is one the matrix options accept, so the refusal can only come from the key.
  for (KtNat32 key : {0x90004u, 0x90008u, 0x90000u}) {
    EXPECT_EQ(KiControlSet(key, &set), kBad) << std::hex << key;
    EXPECT_EQ(KiControlGet(key, &v), kBad) << std::hex << key;
  }
}

TEST_F(ViewTest, CallBacksAnswerTheModulesFunctionsById) {
  struct Case {
    KtNat32 id;
    KtFunc function;
  };
  // The addresses are compared, so the table has to hold the public functions themselves; a
  // wrapper around one would fail. This is a selection of ids, not the full table.
  const Case cases[] = {
      {0x90400, ki::as_func(KiViewEvaluate)},
      {0x90401, ki::as_func(KiViewParamGet)},
      {0x90402, ki::as_func(KiViewGetParameter)},
      {0x90405, ki::as_func(KiPrimitiveProjectAndClip)},
      {0x90407, ki::as_func(KiPathPoint4)},
      {0x9040A, ki::as_func(KiPathBegin)},
      {0x9040C, ki::as_func(KiViewProjectBoundsToImage)},
      {0x9040B, ki::as_func(KiViewClassifyScreenPoints)},
      {0x9040E, ki::as_func(KiViewProjectScreenToWorld)},
      {0x90411, ki::as_func(KiViewProjectWorldToScreen)},
      {0x90417, ki::as_func(KiViewSetClipping)},
      {0x9041E, ki::as_func(KiViewSetResolution)},
      {0x90421, ki::as_func(KiViewSetProjection)},
      {0x90422, ki::as_func(KiViewFit)},
      {0x90427, ki::as_func(KiViewZoom)},
      {0x9042B, ki::as_func(KiViewOrbit)},
      {0x9042C, ki::as_func(KiViewGetGeneral)},
      {0x90435, ki::as_func(KiViewSetMatrices)},
      {0x90436, ki::as_func(KiViewSize)},
      {0x9043C, ki::as_func(KiViewDestroy)},
      {0x9043D, ki::as_func(KiViewDebug)},
      {0x9043E, ki::as_func(KiViewCopy)},
      {0x9043F, ki::as_func(KiViewCreate)},
  };
  for (const Case &c : cases) EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
  // These two are only required to exist; the test has no public function to compare them with.
  EXPECT_NE(KiCallBackGet(KI_CB_VIEW_CLIP_POLY_CREATE), nullptr);
  EXPECT_NE(KiCallBackGet(KI_CB_VIEW_CLIP_POLY_DESTROY), nullptr);
  // Outside the table, and a request to set.
  _data cb = ki::data_none();
  KiEntryView(KI_QUERY_CALLBACK, &cb);
  // The table is called directly to see its status, which KiCallBackGet does not return.
  auto table = reinterpret_cast<KtModuleCallBackFunc>(cb.value.func);
  KtFunc f = ki::as_func(KiViewCreate);
  EXPECT_EQ(table(KI_CALLBACK_GET, 0x90440, &f), kBad);
  // f held a real function before the call, so this shows that a refused get clears the output and
  // does not leave the old pointer in it.
  EXPECT_EQ(f, nullptr);
  f = ki::as_func(KiViewCreate);
  // A set is refused even for an id that is in the table, so callers cannot replace an entry.
  EXPECT_EQ(table(KI_CALLBACK_SET, 0x90400, &f), kBad);
  EXPECT_EQ(KiCallBackGet(0x90440), nullptr);
}

TEST_F(ViewTest, TheGeometryModuleWidensPolyLinesAgainstTheView) {
  // An orthographic view of the square (-5, 5) x (-5, 5) from above, 100 pixels wide.
  const KtPoint from = pt(0, 0, 10), to = pt(0, 0, 0);
  const KtVector up = vec(0, 1, 0);
  // 10 units across 100 pixels make one pixel 0.1 units, the scale the expected line width rests
  // on.
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 10), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 100, 100, 1), 0u);
  KiSystemUpdate();
  KtPrim *line = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLY_LINE), KI_PRIM_TYPE_POLY_LINE);
  // The property code carries the kind of its owner, which picks the setter; whatever is neither
  // primitive nor polygon goes to the vertex. Values go by address, so a property that is itself a
  // pointer needs the address of that pointer, as in &vb.
  auto set = [&](KtNat32 code, void *entity, const void *value) {
    _data d = ki::data_ptr(value);
    if (KI_PROPERTY_KIND(code) == KI_ENTITY_PRIMITIVE) KiPrimitiveSetProperty(line, code, &d);
    else if (KI_PROPERTY_KIND(code) == KI_ENTITY_POLYGON) KiPolygonSetProperty(line, static_cast<KtPolygon *>(entity), code, &d);
    else KiVertexSetProperty(line, static_cast<KtVert *>(entity), code, &d);
  };
  const float a[3] = {-1, 0, 0}, b[3] = {1, 0, 0};
  KtVert *va = KiVertexCreate(line), *vb = KiVertexCreate(line);
  set(KI_VERT_PROPERTY_WORLD, va, a);
  set(KI_VERT_PROPERTY_WORLD, vb, b);
  set(KI_VERT_PROPERTY_NEXT, va, &vb);
  set(KI_VERT_PROPERTY_NEXT, vb, &va);
  set(KI_PRIM_PROPERTY_VERTS, nullptr, &va);
  KtPolygon *poly = KiPolygonCreate(line);
  // The appended references form a ring whose result is used as its last member, so the next one
  // is the head given to the polygon.
  KtVertexReference *ring = KiVertexReferenceAppend(KiVertexReferenceCreate(va), KiVertexReferenceCreate(vb));
  KtVertexReference *head = ring->next;
  set(KI_POLY_PROPERTY_VREFS, poly, &head);
  set(KI_PRIM_PROPERTY_POLYS, nullptr, &poly);
  const KtNat32 width = 2;
  set(KI_PRIM_PROPERTY_LINE_WIDTH, nullptr, &width);
  // The two vertices point at each other. The flag marks the line as open, one segment from va to
  // vb, which widens to four corners.
  line->flags |= KI_PRIM_FLAG_OPEN;

  // The reference owns the expanded mesh. mesh and the vertices reached through it are borrowed,
  // so they may be used only until the contract call at the end.
  _pref *r = KiPrimitiveExpand(line, nullptr, KI_EXPAND_RENDER);
  ASSERT_NE(r, nullptr);
  auto *mesh = static_cast<KtPrim *>(r->datum);
  _data d = ki::data_none();
  KiPrimitiveGetProperty(mesh, KI_PRIM_PROPERTY_VERTS, &d);
  KtVert *first = *static_cast<KtVert **>(d.value.ptr);
  // Every corner lies the half width, 0.50005 x 2 pixels of 0.1, off its end.
  const double offset = 0.50005 * 2 * 10 / 100;
  int corners = 0;
  // Stops at a null link as well as on coming back to the first vertex, so it ends for a plain
  // list and for a ring.
  for (KtVert *v = first; v;) {
    KiVertexGetProperty(mesh, v, KI_VERT_PROPERTY_WORLD, &d);
    const auto *w = static_cast<const KtFloat *>(d.value.ptr);
    EXPECT_NEAR(std::fabs(w[1]), offset, 1e-5);
    // x stays at the ends, -1 and 1: the line is widened sideways but not lengthened.
    EXPECT_NEAR(std::fabs(w[0]), 1, 1e-5);
    ++corners;
    KiVertexGetProperty(mesh, v, KI_VERT_PROPERTY_NEXT, &d);
    v = *static_cast<KtVert **>(d.value.ptr);
    if (v == first) break;
  }
  EXPECT_EQ(corners, 4);
  KiPrimitiveReferenceContract(r);
  KiPrimitiveDestroy(line);
}

// Each allocation of the module's start fails in turn (the kernel and the shader
// database are up before): the start fails cleanly or the module works, and the
// kernel's shut-down finds nothing of it left.
TEST(ViewModule, StartUpThatRunsOutOfMemoryLeavesNothingBehind) {
  // n is the allocation that fails. It rises until a pass ends with no failure injected, which
  // means the start needs fewer than n allocations; that pass must succeed, and it ends the loop.
  std::uint64_t n = 1;
  for (; n < 10000; ++n) {
    // Built inside the loop, so each pass starts from a fresh kernel and shuts it down at the end,
    // after success and failure alike.
    kitest::KernelUp kernel;
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryShaderDatabase);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    KiInstallModule(KiEntryView);
    // Armed only after the first start, so the count begins with what the second start allocates
    // for the view module.
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = KiSystemStart();
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    // Disarmed before the checks, so that creating a view below cannot be the call that fails.
    ki::fault::disarm_all();
    if (!injected) {
      EXPECT_EQ(s & KI_STATUS_FAIL, 0u);
      break;
    }
    // 0 means initialised. A module that came up in spite of the failure must be able to make and
    // destroy a view; one that did not must leave no current view.
    if (KiModuleIsInitialised(KI_MODULE_VIEW, 0) == 0) {
      KtView v = KiViewCreate();
      ASSERT_NE(v, nullptr) << n;
      EXPECT_EQ(KiViewDestroy(v), 0u);
    } else {
      EXPECT_EQ(KiViewGet(), nullptr) << n;
    }
  }
  // Shows that at least one failure was really injected; otherwise the loop would have ended on
  // its first pass without testing anything.
  EXPECT_GT(n, 1u);
}

TEST(ViewModule, WithoutTheShaderDatabaseViewsHaveNoInterfaceButTheDefaultCamera) {
  kitest::KernelUp kernel;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryView);
  const KtStatus started = KiSystemStart();
  ASSERT_EQ(started & KI_STATUS_FAIL, 0u) << std::hex << started;
  EXPECT_EQ(KiViewGetInterface(nullptr), nullptr);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const auto s = screen_of(0, 0, 0);
  // The default camera looks at the origin, so the origin lands in the middle of the image.
  EXPECT_NEAR(s[0], 0.5, 1e-7);
  // The default resolution of 768 x 576 with square pixels gives 4/3.
  EXPECT_NEAR(vectors_of(nullptr)[KI_VIEW_VEC_ASPECT], 4.0 / 3, 1e-12);
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

}  // namespace
