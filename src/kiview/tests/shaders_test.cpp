// The four view interface shaders: their prototypes and what their functions do.

#include "view_test.h"

// Declared here because the last test of this file runs the pinhole descriptor directly, after the
// kernel has already been started with the interfaces module.
KtStatus kss_pinhole_view_interface(void);

namespace {

using namespace viewtest;
using kitest::DiagnosticCapture;

// Reads the list through the "KSD:capabilities" argument and turns each element's id into text, in
// insertion order. A query that fails or gives a null pointer returns an empty list, which the
// comparison with "16" and "123" below then rejects.
std::vector<std::string> capabilities_of(KtShaderProto *p) {
  std::vector<std::string> out;
  _data d = ki::data_none();
  if (KiShaderPrototypeGetArg(p, "KSD:capabilities", nullptr, &d) != 0 || !d.value.ptr) return out;
  auto *c = static_cast<KtCollection *>(d.value.ptr);
  KtNat32 n = 0;
  KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    KiCollectionGetElement(c, KI_COLLECTION_INDEX_INSERTION, i, &e);
    out.push_back(std::to_string(static_cast<KtCollectable *>(e)->id));
  }
  return out;
}

// Each prototype is looked up by name and held against a table. Row i of the table is compared
// with the element at insertion index i, so the order of the arguments counts as much as their
// names, types and ids.
TEST_F(ViewTest, TheFourPrototypesAreRegisteredWithTheirArguments) {
  struct Arg {
    const char *name;
    KtType type;
    KtNat32 id;
  };
  struct Kind {
    const char *name;
    std::vector<Arg> args;
  };
  // Within each kind the ids run upwards from 49 in declaration order. The exception is "interface
  // data", which comes last and has id 13 in all four.
  const Kind kinds[] = {
      {KI_VIEW_KIND_PINHOLE,
       {{"from", KI_TYPE_POINT, 49}, {"to", KI_TYPE_POINT, 50}, {"up", KI_TYPE_VECTOR, 51},
        {"projection", KI_TYPE_ENUM, 52}, {"view dimension", KI_TYPE_DOUBLE, 53}, {"interface data", KI_TYPE_POINTER, 13}}},
      {KI_VIEW_KIND_GENERAL,
       {{"from", KI_TYPE_DOUBLE_POINT, 49}, {"to", KI_TYPE_DOUBLE_POINT, 50}, {"up", KI_TYPE_DOUBLE_VECTOR, 51},
        {"projection", KI_TYPE_ENUM, 52}, {"screen size", KI_TYPE_DOUBLE, 53}, {"vpn", KI_TYPE_DOUBLE_VECTOR, 54},
        {"vpr", KI_TYPE_DOUBLE_VECTOR, 55}, {"interface data", KI_TYPE_POINTER, 13}}},
      {KI_VIEW_KIND_MATRIX,
       {{"world to screen", KI_TYPE_POINTER, 49}, {"screen to world", KI_TYPE_POINTER, 50},
        {"interface data", KI_TYPE_POINTER, 13}}},
      {KI_VIEW_KIND_OPENGL,
       {{"model matrix", KI_TYPE_POINTER, 49}, {"projection matrix", KI_TYPE_POINTER, 50}, {"left", KI_TYPE_DOUBLE, 51},
        {"right", KI_TYPE_DOUBLE, 52}, {"bottom", KI_TYPE_DOUBLE, 53}, {"top", KI_TYPE_DOUBLE, 54},
        {"near distance", KI_TYPE_DOUBLE, 55}, {"far distance", KI_TYPE_DOUBLE, 56}, {"projection", KI_TYPE_ENUM, 57},
        {"flags", KI_TYPE_BITFIELD, 58}, {"interface data", KI_TYPE_POINTER, 13}}},
  };
  for (const Kind &k : kinds) {
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, k.name);
    ASSERT_NE(p, nullptr) << k.name;
    EXPECT_EQ(capabilities_of(p), (std::vector<std::string>{"16", "123"})) << k.name;
    const std::vector<KtNat32> flags(p->default_flags, p->default_flags + 9);
    EXPECT_EQ(flags, (std::vector<KtNat32>{0, 0, 4, 35, 0, 0, 0, 0, 0})) << k.name;
    KtNat32 n = 0;
    KiCollectionGetCount(p->parameters, KI_COLLECTION_INDEX_INSERTION, &n);
    // Must stop the test on a mismatch: the loop indexes k.args by the prototype's own count and
    // would read past the table if that were larger.
    ASSERT_EQ(n, k.args.size()) << k.name;
    for (KtNat32 i = 0; i < n; ++i) {
      void *e = nullptr;
      KiCollectionGetElement(p->parameters, KI_COLLECTION_INDEX_INSERTION, i, &e);
      const auto *d = static_cast<const KtParamDef *>(e);
      EXPECT_STREQ(d->header.name, k.args[i].name) << k.name;
      EXPECT_EQ(d->type, k.args[i].type) << k.args[i].name;
      EXPECT_EQ(d->header.id, k.args[i].id) << k.args[i].name;
      EXPECT_EQ(d->header.version, 0x07030300u);
      // The predefined flag has to be set for id 13 and clear for the ids from 49 up.
      EXPECT_EQ((d->flags & KI_PARAM_TYPE_PREDEF) != 0, k.args[i].id == 13) << k.args[i].name;
    }
    KtShader *instance = KiInterfaceCreate(k.name);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(KiInterfaceGetClass(instance), KI_INTERFACE_CLASS_VIEW);
    KiShaderDestroy(instance);
  }
}

// The three cases run on one interface, so each sets both arguments anew. Under projection 2 a
// value of 180 comes back as 179 with a warning, while 120 is kept; under projection 1 the same
// 180 is kept in silence.
TEST_F(ViewTest, AngleArgumentsAboveAHalfTurnAreCutAtTheNextReset) {
  KtShader *s = static_cast<KtShader *>(KiViewGetInterface(nullptr));
  struct Case {
    KtEnum projection;
    double value, kept;
    bool warned;
  };
  for (const Case &c : {Case{2, 180, 179, true}, Case{1, 180, 180, false}, Case{2, 120, 120, false}}) {
    // One capture per case, so that the warning of the first case is not counted for the two after
    // it.
    DiagnosticCapture diagnostics;
    _data p = ki::data_nat32(c.projection);
    // The helper makes a plain natural number, but "projection" is declared as an enum, so the
    // type is set by hand.
    p.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiShaderSetArg(s, "projection", &p), 0u);
    _data v = ki::data_double(c.value);
    ASSERT_EQ(KiShaderSetArg(s, "view dimension", &v), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(diagnostics.has(KI_DIAG_VIEW_DIMENSION), c.warned) << c.value;
    EXPECT_TRUE(flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED) << "a reset after a change marks the view";
    _data got = ki::data_none();
    KiShaderGetArg(s, "view dimension", &got);
    EXPECT_DOUBLE_EQ(got.value.dbl, c.kept);
  }
}

// Follows the flags through three states: 7 with the stored matrix, 5 once a viewing-volume
// argument is set and 7 again after evaluation, then 3 once a matrix is given. Setting "near
// distance" therefore takes away 2, and giving a matrix takes away 4.
TEST_F(ViewTest, OpenGLFlagsChooseTheProjectionMatrix) {
  ASSERT_EQ(KiViewSetType(nullptr, KI_VIEW_KIND_OPENGL), 0u);
  KtShader *s = static_cast<KtShader *>(KiViewGetInterface(nullptr));
  auto flags = [&] {
    _data d = ki::data_none();
    KiShaderGetArg(s, "flags", &d);
    return d.value.bits;
  };
  // Fetches the argument on every call and copies the matrix out, so an earlier result such as
  // `stored` stays as it was when the view later changes its matrix.
  auto projection_arg = [&] {
    _data d = ki::data_none();
    KiShaderGetArg(s, "projection matrix", &d);
    return rows_of(*static_cast<const KtMatrix *>(d.value.ptr));
  };
  EXPECT_EQ(flags(), 7u);
  const Rows stored = projection_arg();
  EXPECT_DOUBLE_EQ(stored[0][0], 0.75);
  EXPECT_DOUBLE_EQ(stored[3][2], -2.002);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_EQ(projection_arg(), stored) << "the stored matrix is used";

  // A viewing-volume argument regenerates it at the next evaluation.
  _data n = ki::data_double(2);
  ASSERT_EQ(KiShaderSetArg(s, "near distance", &n), 0u);
  EXPECT_EQ(flags(), 5u);
  KiShaderReset(s);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_EQ(flags(), 7u);
  const Rows regenerated = projection_arg();
  // Twice the near distance over the width of the volume: 4 / 2.66666 is about 1.50000375. The
  // tolerance of 1e-12 is tight enough to tell this from 1.5, twice the stored 0.75, so the value
  // has to come from the volume's own numbers.
  EXPECT_NEAR(regenerated[0][0], 2 * 2 / (1.33333 * 2), 1e-12);
  EXPECT_NEAR(vectors_of(nullptr)[KI_VIEW_VEC_NEAR], 2, 1e-6);

  // A given matrix wins again.
  KtMatrix given;
  ASSERT_EQ(KiViewGetOpenGLMatrices(nullptr, nullptr, given), 0u);
  given[0][0] *= 2;
  ASSERT_EQ(KiViewSetOpenGLMatrices(nullptr, nullptr, given), 0u);
  EXPECT_EQ(flags(), 3u);
  KiShaderReset(s);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_DOUBLE_EQ(projection_arg()[0][0], given[0][0]);
  // Doubling the horizontal scale halves the aspect ratio, from 4/3 to 2/3. The tolerance is wider
  // here because the volume was built with 1.33333 and not with an exact 4/3.
  EXPECT_NEAR(vectors_of(nullptr)[KI_VIEW_VEC_ASPECT], 4.0 / 3 / 2, 1e-5);
}

TEST_F(ViewTest, CopiesOfMatrixViewsHoldMatricesOfTheirOwn) {
  KtView v = KiViewCreate();
  KtMatrix m;
  ASSERT_EQ(KiViewGetMatrices(v, m, nullptr), 0u);
  ASSERT_EQ(KiViewSetMatrices(v, m, nullptr), 0u);
  KtView copy = KiViewCopy(v);
  ASSERT_NE(copy, nullptr);
  _data a = ki::data_none(), b = ki::data_none();
  KiShaderGetArg(static_cast<KtShader *>(KiViewGetInterface(v)), "world to screen", &a);
  KiShaderGetArg(static_cast<KtShader *>(KiViewGetInterface(copy)), "world to screen", &b);
  // Stops the test if both views share one matrix, since the write below would then change the
  // original as well.
  ASSERT_NE(a.value.ptr, b.value.ptr);
  EXPECT_EQ(rows_of(*static_cast<const KtMatrix *>(a.value.ptr)), rows_of(*static_cast<const KtMatrix *>(b.value.ptr)));
  // The first index picks the matrix behind the pointer, the other two its row and column.
  static_cast<KtMatrix *>(b.value.ptr)[0][0][0] = 42;
  EXPECT_NE((*static_cast<const KtMatrix *>(a.value.ptr))[0][0], 42);
  _data owner = ki::data_none();
  KiShaderGetArg(static_cast<KtShader *>(KiViewGetInterface(copy)), "interface data", &owner);
  // The copied interface must name the copy as its view; were the pointer merely carried over, it
  // would still refer to `v`.
  EXPECT_EQ(owner.value.ptr, copy);
  KiViewDestroy(copy);
  KiViewDestroy(v);
}

// A descriptor that cannot make its pieces still commits, with its failure: the
// shader database reports the prototype it could not make, and the one registered
// before stays.
TEST_F(ViewTest, ADescriptorShortOfMemoryCommitsItsFailure) {
  constexpr KtNat32 kCommitFailed = 1251;  // the shader database's report of a failed commit
  DiagnosticCapture diagnostics;
  KtStatus s = 0;
  {
    // The braces confine the fault to the descriptor call, so the checks and the KiInterfaceCreate
    // below run with allocation working again.
    ki::fault::Scope first(ki::fault::Site::allocate, 1);
    s = kss_pinhole_view_interface();
  }
  EXPECT_TRUE(KI_FAILED(s)) << std::hex << s;
  // Asserted before the next line takes element 0 of the matching reports, which needs at least
  // one.
  ASSERT_TRUE(diagnostics.has(kCommitFailed));
  EXPECT_TRUE(KI_FAILED(diagnostics.numbered(kCommitFailed)[0].status));
  KtShader *instance = KiInterfaceCreate(KI_VIEW_KIND_PINHOLE);
  ASSERT_NE(instance, nullptr);
  KiShaderDestroy(instance);
}

}  // namespace
