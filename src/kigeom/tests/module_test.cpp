// The module frame: entry answers, controls, the call-back table and hooks.

#include "geom_test.h"

namespace {

using geomtest::GeomTest;

// The status is optional, so most callers look only at the returned value. The record starts as
// data_none, so a lookup that fails and writes nothing still returns defined contents.
_data get_control(KtNat32 id, KtStatus *status = nullptr) {
  _data d = ki::data_none();
  KtStatus s = KiControlGet(id, &d);
  if (status) *status = s;
  return d;
}

TEST_F(GeomTest, EntryAnswersTheModuleQueries) {
  // One record is reused for all the queries, so each expectation reads what the call just before
  // it stored. The type decides which member of the value may be read.
  _data a = ki::data_none();
  EXPECT_EQ(KiEntryGeometry(KI_QUERY_MODULE_NUMBER, &a), 0u);
  EXPECT_EQ(a.type, (KtType)KI_TYPE_NAT32);
  EXPECT_EQ(a.value.nat32, 2u);
  KiEntryGeometry(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.string, "kigeom");
  KiEntryGeometry(KI_QUERY_INTERFACE_VERSION, &a);
  EXPECT_EQ(a.value.int32, 4);
  KiEntryGeometry(KI_QUERY_VERSION, &a);
  EXPECT_EQ(a.value.nat32, 0x07074303u);
  KiEntryGeometry(KI_QUERY_BUILD_TIME, &a);
  EXPECT_EQ(a.value.nat32, 0x47162C77u);
  KiEntryGeometry(KI_QUERY_BANNER, &a);
  EXPECT_STREQ(a.value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  KiEntryGeometry(KI_QUERY_MULTITHREADED, &a);
  EXPECT_EQ(a.type, (KtType)KI_TYPE_BOOLEAN);
  EXPECT_EQ(a.value.boolean, 1u);
  const KtNat32 unanswered[] = {KI_QUERY_PURGE, KI_QUERY_EXECUTE, KI_QUERY_BUILD_MACHINE, KI_QUERY_PROCESS_NAME,
                                KI_QUERY_PRE_TERMINATE, 99u};
  for (KtNat32 q : unanswered) {
    // The type is spoiled before each query, so a null type afterwards can only have been written
    // by the call. The status is 0 here as it is for answered queries, which leaves the type as
    // the only sign that there was no answer.
    a.type = 77;
    EXPECT_EQ(KiEntryGeometry(q, &a), 0u);
    EXPECT_EQ(a.type, (KtType)KI_TYPE_NULL) << q;
  }
  EXPECT_EQ(KiModuleIsInitialised(2, 0), 0u);
}

TEST_F(GeomTest, ControlsAnswerTheirDefaults) {
  struct Row {
    KtNat32 id;
    KtType type;
  };
  // The doubles are compared exactly, because a default must come back bit for bit. 1e-15 and 1e-4
  // have no exact float form, so a default that passed through a float on the way would fail here.
  EXPECT_EQ(get_control(KI_CONTROL_PLANE_TOLERANCE).value.dbl, 1e-15);
  EXPECT_EQ(get_control(KI_CONTROL_NORMAL_TOLERANCE).value.dbl, 1e-4);
  EXPECT_EQ(get_control(KI_CONTROL_CREASE_ANGLE).value.dbl, 80.0);
  EXPECT_EQ(get_control(KI_CONTROL_NORMAL_RESET_MODE).value.bits, 1u);
  EXPECT_EQ(get_control(KI_CONTROL_REVERSE_MIRRORED).value.boolean, 0u);
  EXPECT_EQ(get_control(KI_CONTROL_EXPANSION_FLAGS).value.bits, 0x1400u);
  EXPECT_EQ(get_control(KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE).value.boolean, 0u);
  EXPECT_EQ(get_control(KI_CONTROL_CONTRACT_GEOMETRY).value.boolean, 1u);
  EXPECT_EQ(get_control(KI_CONTROL_WRITE_CONTENTS).value.ptr, nullptr);
  EXPECT_EQ(get_control(KI_CONTROL_EXPANSION_CONTENTS).value.ptr, nullptr);
  EXPECT_EQ(get_control(KI_CONTROL_GEOMETRY_SPARE).value.bits, 0u);
  EXPECT_EQ(get_control(KI_CONTROL_PREF_WRITE_MODE).value.bits, 2u);
  EXPECT_EQ(get_control(KI_CONTROL_UNITS).value.enumeration, 6u);
  EXPECT_EQ(get_control(KI_CONTROL_UNITS_SCALE).value.flt, 1.0f);
  EXPECT_EQ(get_control(KI_CONTROL_DISPLAY_UNITS).value.enumeration, 9u);
  // The types are checked apart from the values, because reading a zero or a null through the
  // wrong member of the value could still compare equal.
  const Row types[] = {{KI_CONTROL_EXPANSION_CONTENTS, KI_TYPE_POINTER}, {KI_CONTROL_PLANE_TOLERANCE, KI_TYPE_DOUBLE},
                       {KI_CONTROL_UNITS_SCALE, KI_TYPE_FLOAT},          {KI_CONTROL_UNITS, KI_TYPE_ENUM},
                       {KI_CONTROL_CREASE_ANGLE, KI_TYPE_DOUBLE},        {KI_CONTROL_NORMAL_RESET_MODE, KI_TYPE_BITFIELD},
                       {KI_CONTROL_REVERSE_MIRRORED, KI_TYPE_BOOLEAN},   {KI_CONTROL_DISPLAY_UNITS, KI_TYPE_ENUM}};
  for (const Row &r : types) EXPECT_EQ(get_control(r.id).type, r.type) << std::hex << r.id;
  KtStatus s = 0;
  // An id that is no control is refused with 0x12. The set below must refuse an unknown id with
  // the same status.
  get_control(0x2000F, &s);
  EXPECT_EQ(s, 0x12u);
  _data v = ki::data_nat32(1);
  EXPECT_EQ(KiControlSet(0x20041, &v), 0x12u);
}

TEST_F(GeomTest, CreaseAngleIsKeptBetweenZeroAnd180) {
  // Each row holds the value set and the value expected back. Values out of range are clamped and
  // not refused: setting 200 answers 0 and reads back as 180, and -5 reads back as 0. The upper
  // limit itself is kept as it is.
  const double cases[][2] = {{200.0, 180.0}, {-5.0, 0.0}, {45.5, 45.5}, {180.0, 180.0}};
  for (auto &c : cases) {
    _data v = ki::data_double(c[0]);
    EXPECT_EQ(KiControlSet(KI_CONTROL_CREASE_ANGLE, &v), 0u);
    EXPECT_EQ(get_control(KI_CONTROL_CREASE_ANGLE).value.dbl, c[1]) << c[0];
  }
}

// Nothing is put back at the end, so a test that expects the defaults needs a module started
// afresh.
TEST_F(GeomTest, ControlsKeepWhatIsSet) {
  _data v = ki::data_bits(0xBEEF);
  EXPECT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_SPARE, &v), 0u);
  EXPECT_EQ(get_control(KI_CONTROL_GEOMETRY_SPARE).value.bits, 0xBEEFu);
  v = ki::data_double(1e-9);
  KiControlSet(KI_CONTROL_PLANE_TOLERANCE, &v);
  EXPECT_EQ(get_control(KI_CONTROL_PLANE_TOLERANCE).value.dbl, 1e-9);
  KtContents *c = KiContentsGetDefault();
  v = ki::data_ptr(c);
  KiControlSet(KI_CONTROL_WRITE_CONTENTS, &v);
  EXPECT_EQ(get_control(KI_CONTROL_WRITE_CONTENTS).value.ptr, c);
  v = ki::data_bool(1);
  KiControlSet(KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE, &v);
  EXPECT_EQ(get_control(KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE).value.boolean, 1u);
}

TEST_F(GeomTest, CallBackIdsAnswerTheirFunctions) {
  struct Row {
    KtNat32 id;
    KtFunc function;
  };
  using ki::as_func;
  // The ids are spelled as numbers, so this table pins each function to its numeric id and would
  // notice a renumbering of the constants. The casts bring functions of different signatures to
  // one type that can be compared.
  const Row rows[] = {
      {0x20001, as_func(KiPropertyEnquire)},        {0x2043C, as_func(KiUnitsInverseSquareScale)},
      {0x2043F, as_func(KiUnitsLinearScale)},       {0x2044A, as_func(KiPrimTypeGetDefaultContents)},
      {0x2044F, as_func(KiPrimitiveGetShadowCast)}, {0x20450, as_func(KiPrimitiveSetShadowCast)},
      {0x20453, as_func(KiPrimitiveTagGenerate)},   {0x20456, as_func(KiPrimitiveGetFlags)},
      {0x20459, as_func(KiPrimitiveSetContents)},   {0x2045B, as_func(KiPrimitiveSetSidedness)},
      {0x2046A, as_func(KiPrimitiveReferenceRemove)}, {0x2046E, as_func(KiPrimitiveReferenceCreate)},
      {0x2047A, as_func(KiVertexInterpolate)},      {0x20498, as_func(KiPrimitiveReferenceDebug)},
      {0x2049B, as_func(KiPrimitiveGetProperty)},   {0x2049F, as_func(KiPrimitiveCreate)},
      {0x204A0, as_func(KiContentsThreadMerge)},    {0x204AB, as_func(KiContentsMatch)},
      {0x204AD, as_func(KiContentsGetId)},          {0x204BF, as_func(KiPropertySetCallBack)},
      {0x204C0, as_func(KiVertexDeclareProperty)},  {0x204C3, as_func(KiPrimitiveDeclareProperty)},
      {0x204C6, as_func(KiUnitsGetArg)},
  };
  for (const Row &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  // Every answered id answers a distinct function.
  std::vector<KtFunc> seen;
  // The walk includes both ends of the range and skips ids that answer null, such as 0x204BE.
  // Comparing each function with those seen before catches one function entered under two ids,
  // even for ids that the rows above leave out.
  for (KtNat32 id = KI_CB_GEOMETRY_API_FIRST; id <= KI_CB_GEOMETRY_API_LAST; ++id)
    if (KtFunc f = KiCallBackGet(id)) {
      for (KtFunc g : seen) EXPECT_NE(f, g) << std::hex << id;
      seen.push_back(f);
    }
}

TEST_F(GeomTest, UnknownIdsAndTheGapAnswerNull) {
  // The word starts as a real function, so finding null in it after the refused lookup proves that
  // the call cleared it.
  KtFunc word = ki::as_func(KiPrimitiveCreate);
  _data cb = ki::data_none();
  KiEntryGeometry(KI_QUERY_CALLBACK, &cb);
  // The entry hands out the call-back function as a generic function pointer, which has to be cast
  // back to its real type before it may be called.
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(cb.value.func);
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x204BE, &word), 0x20000012u);
  EXPECT_EQ(word, nullptr);
  EXPECT_EQ(KiCallBackGet(0x204BE), nullptr);
  EXPECT_EQ(KiCallBackGet(0x204C8), nullptr);
  EXPECT_EQ(KiCallBackGet(0x20003), nullptr);
  // The refused lookup above left the word null, so it is filled again to offer the sets a real
  // function.
  word = ki::as_func(KiPrimitiveCreate);
  // Both sets are refused with the status an unknown lookup gets, although 0x2049F is an id that a
  // lookup does answer. Being readable does not make an entry replaceable.
  EXPECT_EQ(callback(KI_CALLBACK_SET, 0x20400, &word), 0x20000012u);
  EXPECT_EQ(callback(KI_CALLBACK_SET, 0x2049F, &word), 0x20000012u);
  EXPECT_EQ(KiCallBackGet(0x2049F), ki::as_func(KiPrimitiveCreate));
}

// The test below only stores and compares the addresses of these two functions, so their results
// play no part in it.
KtStatus veto(KtPrim *) { return 1; }
KtStatus procedural_update(KtPrim *, KtPrim *) { return 0; }

TEST_F(GeomTest, TheTwoHooksCanBeSet) {
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_EXPANSION_VETO), nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_PROCEDURAL_UPDATE), nullptr);
  EXPECT_EQ(KiCallBackSet(KI_CB_GEOMETRY_EXPANSION_VETO, ki::as_func(veto)), 0u);
  EXPECT_EQ(KiCallBackSet(KI_CB_GEOMETRY_PROCEDURAL_UPDATE, ki::as_func(procedural_update)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_EXPANSION_VETO), ki::as_func(veto));
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_PROCEDURAL_UPDATE), ki::as_func(procedural_update));
  // Null is a valid value for a hook: the set succeeds and the hook reads as unset again.
  EXPECT_EQ(KiCallBackSet(KI_CB_GEOMETRY_EXPANSION_VETO, nullptr), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_GEOMETRY_EXPANSION_VETO), nullptr);
}

TEST_F(GeomTest, WithoutTransformsModuleTheFallbacksLeaveGeometryAlone) {
  const PgServices &s = g_pg->services;
  ASSERT_NE(s.transform_point, nullptr);
  // The output starts out different from the input, so the comparison of all 12 bytes passes only
  // if the fallback copied the point. The null matrix shows that the fallback has no need of one.
  float in[3] = {1, 2, 3}, out[3] = {0, 0, 0};
  EXPECT_EQ(s.transform_point(out, in, nullptr), 0u);
  EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
  float b[6] = {0, 1, 2, 3, 4, 5}, bo[6] = {};
  EXPECT_EQ(s.transform_bounds(bo, b, nullptr), 0u);
  EXPECT_EQ(std::memcmp(b, bo, sizeof b), 0);
  EXPECT_EQ(s.transform_copy(nullptr), nullptr);
  EXPECT_EQ(s.transform_concatenate(nullptr, nullptr), 0u);
  // The transform services have fallbacks, but this pointer stays null, so a caller has to test it
  // before calling through it.
  EXPECT_EQ(s.is_farming, nullptr);
}

// This is a plain test without the fixture, because it starts and ends the kernel itself.
TEST(GeomModule, TerminatesAndStartsAgain) {
  for (int round = 0; round < 2; ++round) {
    // The kernel lives in the loop body, so its destructor has run before the second round builds
    // the next one.
    geomtest::Kernel k;
    ASSERT_EQ(k.start_status, 0u);
    KtPrim *p = KiPrimitiveCreate(nullptr, 3);
    ASSERT_NE(p, nullptr);
    // The default contents must have id 1 in the second round too, so the numbering has to begin
    // again with each start.
    EXPECT_EQ(KiContentsGetId(KiContentsGetDefault()), 1u);
    // The primitive is destroyed while its kernel is still running, before the end of the round
    // takes the kernel down.
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  }
}

}  // namespace
