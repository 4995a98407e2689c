// Scene elements: shaders written as the archive's version expects them, read back
// as real or unknown shaders, with the prototype's version put back; times and
// dates, sky types and emission sets.

#include <cstdarg>

#include "ki_ksa_objects.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_string.h"
#include "ki_time.h"
#include "ki_shader_frame.hpp"
#include "kinds_test.h"

// The sky types of the classic shader library (four floats), as the archive code
// declares them.
extern "C" {
void *KiSkyTypeCreate(void);
KtStatus KiSkyTypeDestroy(void *sky);
KtStatus KiSkyTypeGetArg(void *sky, KtNat32 argument, _data *value);
KtStatus KiSkyTypeSetArg(void *sky, KtNat32 argument, const _data *value);
}

namespace {

using namespace kindtest;

// The leading number of a version sits in the top byte and later parts in the bytes below, so
// versions compare as plain integers: 0x05060300 < 0x07000000 < 0x07050000.
constexpr KtNat32 kColour = 0x50001;
constexpr KtNat32 V5630 = 0x05060300, V700 = 0x07000000, V705 = 0x07050000;

// Builds a prototype's version history, one record for each name and version pair, in the order
// given. Record ids count up from 1. The records and their strings are handed to the history and
// not released here.
KtHistory *names(const std::vector<std::pair<const char *, KtNat32>> &records) {
  KtHistory *h = KiHistoryCreate();
  KtNat32 id = 1;
  for (const auto &[name, version] : records) {
    auto *r = static_cast<KtShaderNameRecord *>(KiAllocate(sizeof(KtShaderNameRecord)));
    KiHistoryElementInitialise(r, id++, KsStringNew(name), version);
    KiHistoryAddElement(h, r);
  }
  return h;
}

// A failed creation is reported by EXPECT and does not stop the caller, which then gets the null
// that d started with. The version defaults to V5630, older than the shaders defined at V700, so
// pass one where the parameter must match its shader.
KtParamDef *param(const char *name, KtType type, const _data *fallback, KtNat32 version = V5630) {
  KtParamDef *d = nullptr;
  EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, type, 0, name, fallback, version, 0, &d), 0u);
  return d;
}

// Commits a prototype and then looks it up again by name, so the pointer returned is the
// registered one. The lookup uses the first pair's name, so versions must not be empty. With no
// parameters the prototype gets a null collection instead of an empty one.
KtShaderProto *define(KtNat32 klass, const std::vector<std::pair<const char *, KtNat32>> &versions,
                      const std::vector<KtParamDef *> &params) {
  KtCollection *c = nullptr;
  if (!params.empty()) {
    c = KiCollectionCreate("parameters");
    for (KtParamDef *d : params) KiCollectionAddElement(c, d);
  }
  EXPECT_EQ(KiShaderPrototypeCommit(KiShaderPrototypeCreate(klass, names(versions), c, nullptr, nullptr)), 0u);
  return KiShaderPrototypeFindFromName(klass, versions.front().first);
}

KtNat32 version_of(KtShaderProto *p) {
  _data d = ki::data_none();
  KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_VERSION, nullptr, &d);
  return d.value.nat32;
}

const char *name_of(KtShader *s) {
  _data d = ki::data_none();
  KiShaderPrototypeEnquire(KiShaderGetShaderPrototype(s), KI_SHADER_PROTO_QUERY_NAME, nullptr, &d);
  return d.value.string;
}

// The attributes of a "Shader" element: class, prototype name and version.
void shader_attributes(KcTagAttributes &a, KtNat32 klass, const char *name, KtNat32 version) {
  // The class is retagged as an enum before it is added, while the version stays a plain number.
  // The attribute ids are 2 for the class, 3 for the name and 1 for the version. Callers may add
  // more to the same set, as the plug-in test does with id 4.
  _data c = ki::data_nat32(klass), n = ki::data_string(name), v = ki::data_nat32(version);
  c.type = KI_TYPE_ENUM;
  a.AddAttribute(2, &c, 1);
  a.AddAttribute(3, &n, 1);  // the name outlives the set
  a.AddAttribute(1, &v, 1);
}

// The kernel is a member, so each test starts its own and the prototypes are defined afresh in
// SetUp. It outlives TearDown, which still needs it to clear the probe's children and to set the
// control.
class SceneKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, so no test runs against a
    // kernel that did not start or with a null prototype.
    ASSERT_EQ(k.start_status, 0u);
    declare_probe();
    _data half = ki::data_none();
    half.type = KI_TYPE_FLOAT;
    half.value.flt = 0.5f;
    _data none = ki::data_none();
    none.type = KI_TYPE_STRING;
    // Two history records share the name, so the prototype's current version is the later one,
    // V705, which the tests expect to find again after each read. The parameters date from V700
    // and so exist at both versions. Their default of 0.5 is what mortar and glaze are compared
    // with.
    brick = define(kColour, {{"brick", V700}, {"brick", V705}},
                   {param("mortar", KI_TYPE_FLOAT, &half, V700), param("file", KI_TYPE_STRING, &none, V700),
                    param("glaze", KI_TYPE_FLOAT, &half, V700)});
    // The plain colour shader is the shading module's own (a colour shader of the
    // oldest version): it is what a newer shader falls back to.
    plain = KiShaderPrototypeFindFromName(kColour, "plain");
    unknown = define(kColour, {{"unknown", V5630}}, {param("shader data", KI_TYPE_POINTER, nullptr)});
    ASSERT_TRUE(brick && plain && unknown);
  }
  // Drops the shaders the probe still holds while the kernel is running, then sets the archive
  // version control to 0x07070000, so that a version chosen by one test is not left behind for the
  // next.
  void TearDown() override {
    clear_probe_children();
    _data v = ki::data_nat32(0x07070000);
    v.type = KI_TYPE_ENUM;
    KiControlSet(0x950002, &v);
  }
  // The assertion only leaves this helper. A test that calls it carries on after a failure, though
  // it is still marked as failed.
  static void set_archive_version(KtNat32 version) {
    _data v = ki::data_nat32(version);
    v.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(0x950002, &v), 0u);
  }
  Kernel k;
  KtShaderProto *brick = nullptr, *plain = nullptr, *unknown = nullptr;
};

// Covers three cases in one shader: mortar has a new value (0.125 against 0.5), file has a string
// where the default had none, and glaze keeps its default value but has flags of its own.
TEST_F(SceneKinds, AShaderKeepsTheArgumentsThatDifferFromTheirDefaults) {
  KtShader *s = KiShaderCreate(kColour, "brick");
  ASSERT_NE(s, nullptr);
  _data mortar = ki::data_none();
  mortar.type = KI_TYPE_FLOAT;
  mortar.value.flt = 0.125f;
  ASSERT_EQ(KiShaderSetArg(s, "mortar", &mortar), 0u);
  _data file = ki::data_string("C:\\textures\\brick.ksi");
  ASSERT_EQ(KiShaderSetArg(s, "file", &file), 0u);
  // An argument at its default is written only for its flags.
  ASSERT_EQ(KiShaderSetArgFlags(s, "glaze", 0x5), 0u);
  _KtKSAObject *r = round_trip(64, s);
  ASSERT_NE(r, nullptr);
  auto *back = static_cast<KtShader *>(r->data);
  EXPECT_STREQ(name_of(back), "brick");
  _data got = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(back, "mortar", &got), 0u);
  EXPECT_EQ(got.value.flt, 0.125f);
  ASSERT_EQ(KiShaderGetArg(back, "file", &got), 0u);
  // Backslashes in the file argument come back as forward slashes, so the string read is
  // deliberately not compared with the one that was set.
  EXPECT_STREQ(got.value.string, "C:/textures/brick.ksi");
  KtNat32 flags = 0;
  ASSERT_EQ(KiShaderGetArgFlags(back, "glaze", &flags), 0u);
  EXPECT_EQ(flags, 0x5u);
  // Writing glaze for its flags alone must not disturb its value, which still reads as the default
  // 0.5.
  ASSERT_EQ(KiShaderGetArg(back, "glaze", &got), 0u);
  EXPECT_EQ(got.value.flt, 0.5f);
  destroy_record(r);
  KiShaderDestroy(s);
}

TEST_F(SceneKinds, AShaderNewerThanTheArchiveIsWrittenAsThePlainShaderOfItsClass) {
  // The version is taken before anything is written, because plain is not defined by this fixture
  // and its number is not known here.
  const KtNat32 plain_version = version_of(plain);
  // 0x06000000 lies below V700, the oldest record in brick's history, so no version of brick fits
  // this archive and the writer has to fall back.
  set_archive_version(0x06000000);
  KtShader *s = KiShaderCreate(kColour, "brick");
  _KtKSAObject *r = round_trip(64, s);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(name_of(static_cast<KtShader *>(r->data)), "plain");
  destroy_record(r);
  KiShaderDestroy(s);
  EXPECT_EQ(version_of(plain), plain_version) << "put back after writing and reading";
  EXPECT_EQ(version_of(brick), V705);
}

TEST_F(SceneKinds, ReadingAShaderPutsItsPrototypesVersionBack) {
  // The stored versions cover a number above the newest record (0x07080000), one equal to a record
  // (V700) and one between two records (0x07000500). Whichever is used for reading, brick must end
  // at V705.
  for (KtNat32 stored : {0x07080000u, V700, 0x07000500u}) {
    probe_round_trip([&](KcWriter *w) {
      KcTagAttributes a;
      shader_attributes(a, kColour, "brick", stored);
      return raw_element(w, 64, &a);
    });
    ASSERT_EQ(probe_children().size(), 1u) << std::hex << stored;
    EXPECT_STREQ(name_of(static_cast<KtShader *>(probe_children()[0].data)), "brick");
    EXPECT_EQ(version_of(brick), V705) << std::hex << stored;
    // Each pass looks only at child 0, so the shader of this pass is let go before the next one is
    // read.
    clear_probe_children();
  }
  // A read that fails inside the shader (elements nested past the reader's limit)
  // still gives the version back and frees the shader.
  const KtStatus st = probe_round_trip([&](KcWriter *w) {
    KcTagAttributes a;
    shader_attributes(a, kColour, "brick", V700);
    // The lambda calls itself, so it needs a named std::function type. A depth of 0 passes an
    // empty function, which ends the nesting. Depth is captured by value, so each level keeps its
    // own number.
    std::function<KtStatus(KcWriter *, int)> nest = [&](KcWriter *w2, int depth) -> KtStatus {
      return raw_element(w2, kProbe, nullptr, 0,
                         depth ? std::function<KtStatus(KcWriter *)>([&, depth](KcWriter *w3) { return nest(w3, depth - 1); })
                               : std::function<KtStatus(KcWriter *)>());
    };
    // Counting from kMaxDepth + 4 down to 0 gives kMaxDepth + 5 probe elements inside the shader,
    // enough to pass the limit while the shader is still being read.
    return raw_element(w, 64, &a, 0, [&](KcWriter *w2) { return nest(w2, int(la::kMaxDepth) + 4); });
  });
  EXPECT_TRUE(KI_FAILED(st));
  EXPECT_EQ(version_of(brick), V705);
}

TEST_F(SceneKinds, AMissingPrototypeIsKeptAsAnUnknownShaderAndWrittenBackTheSame) {
  // Writes a shader element by hand, since no prototype called gone exists to create one from.
  // Each child element (67) is one argument, with its name under attribute 1 and its value under
  // 4. Nothing is captured, so both reads below get the same content.
  auto write_gone = [](KcWriter *w) {
    KcTagAttributes a;
    shader_attributes(a, kColour, "gone", 0x07050000);
    return raw_element(w, 64, &a, 0, [](KcWriter *w2) {
      KcTagAttributes x, y;
      _data xn = ki::data_string("weight"), xv = ki::data_none(), yn = ki::data_string("label"),
            yv = ki::data_string("kept");
      xv.type = KI_TYPE_FLOAT;
      xv.value.flt = 3.5f;
      x.AddAttribute(1, &xn, 1);
      x.AddAttribute(4, &xv, 1);
      y.AddAttribute(1, &yn, 1);
      y.AddAttribute(4, &yv, 1);
      return raw_element(w2, 67, &x) | raw_element(w2, 67, &y);
    });
  };
  // Without unknown shaders the read of that shader fails.
  ASSERT_EQ(latest::set_control(KI_CTL_KSA_UNKNOWN_SHADER, KI_TYPE_BOOLEAN, 0), 0u);
  probe_round_trip(write_gone);
  EXPECT_TRUE(probe_children().empty());
  // Bit 2 is the status bit the tests take as failure. It is masked out so that other bits do not
  // matter.
  EXPECT_EQ(probe_status() & 2u, 2u);

  ASSERT_EQ(latest::set_control(KI_CTL_KSA_UNKNOWN_SHADER, KI_TYPE_BOOLEAN, 1), 0u);
  probe_round_trip(write_gone);
  ASSERT_EQ(probe_children().size(), 1u);
  // The shader still belongs to the probe's children, which TearDown clears, so the test does not
  // destroy it.
  auto *shader = static_cast<KtShader *>(probe_children()[0].data);
  // Run on the shader first read and again on the one read from its copy, so both must give the
  // same class, version, name and arguments. The count is asserted before args is indexed.
  auto check = [](KtShader *s) {
    KtNat32 klass = 0, version = 0, count = 0;
    const char *name = nullptr;
    const char *const *args = nullptr;
    ASSERT_EQ(KsUnknownShaderEnquire(s, &klass, &version, &name, &count, &args), 0u);
    EXPECT_EQ(klass, kColour);
    EXPECT_EQ(version, 0x07050000u);
    EXPECT_STREQ(name, "gone");
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(args[0], "weight");
    EXPECT_STREQ(args[1], "label");
    _data v = ki::data_none();
    ASSERT_EQ(KsUnknownShaderGetArg(s, "weight", &v), 0u);
    EXPECT_EQ(v.value.flt, 3.5f);
    ASSERT_EQ(KsUnknownShaderGetArg(s, "label", &v), 0u);
    EXPECT_STREQ(v.value.string, "kept");
  };
  check(shader);
  // An unknown shader is written under the same element id, 64, as a known one. The second read
  // shows that nothing was lost when it was written from its kept form.
  _KtKSAObject *again = round_trip(64, shader);
  ASSERT_NE(again, nullptr);
  check(static_cast<KtShader *>(again->data));
  destroy_record(again);
}

TEST_F(SceneKinds, AMaterialLeavesOutItsNoneShaders) {
  // The material names its shaders by prototype, so one called none must exist in class 0x50003
  // before it can be set. It takes no parameters.
  ASSERT_NE(define(0x50003, {{"none", V5630}}, {}), nullptr);
  KtMaterial *m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, kColour, "brick"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, 0x50003, "none"), 0u);
  // Pages in the clear, so that the names written can be looked for.
  ASSERT_EQ(latest::set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 0), 0u);
  // The record here only points at the material. The test keeps m and destroys it at the end.
  const Bytes b = latest::write_records({_KtKSAObject{65, m, 0, 0}});
  // Searches the raw bytes, so a name is found wherever it stands in the archive. This works only
  // while the pager leaves the pages readable.
  auto has = [&](const std::string &text) {
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
  };
  EXPECT_TRUE(has("brick"));
  EXPECT_FALSE(has("none"));
  auto kids = latest::read_records(b);
  ASSERT_EQ(kids.size(), 1u);
  auto *back = static_cast<KtMaterial *>(kids[0]->data);
  KtShader *colour = KiMaterialGetShader(back, kColour);
  ASSERT_NE(colour, nullptr);
  EXPECT_STREQ(name_of(colour), "brick");
  latest::destroy_records(kids);
  KiMaterialDestroy(m);
}

// A shader or material written twice as a shared reference is read once and met
// again, in either form: the second record holds a reference of its own, so that
// destroying both records lets go of every reference the reading made.
TEST_F(SceneKinds, AShaderOrMaterialMetAgainHoldsAReferenceOfItsOwn) {
  KtShader *s = KiShaderCreate(kColour, "brick");
  ASSERT_NE(s, nullptr);
  KtMaterial *m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, kColour, "brick"), 0u);
  // Returns the present count without changing it. A shader's count is read from its field. For a
  // material the count is raised and lowered again: with 2 references the increment returns 3, and
  // n - 1 gives 2.
  auto references = [](KtNat32 id, void *object) -> KtInt32 {
    if (id == 64) return static_cast<KtInt32>(static_cast<KtShader *>(object)->reference_count);
    const KtInt32 n = KiMaterialIncrementReferenceCount(static_cast<KtMaterial *>(object));
    KiMaterialDecrementReferenceCount(static_cast<KtMaterial *>(object));
    return n - 1;
  };
  // Runs four passes: a shader and a material, each with the data source's text argument at 0 and
  // at 1. The same value must be given when reading back.
  for (KtNat32 text : {0u, 1u})
    for (const auto &[id, object] : {std::pair<KtNat32, void *>{64, s}, std::pair<KtNat32, void *>{65, m}}) {
      SCOPED_TRACE(testing::Message() << "text " << text << ", element " << id);
      KcDataSource *out = KsKSACreateDataSourceMemory(text);
      KcObjectWriter w;
      KtStatus st = w.Open(out);
      st |= w.WriteRootStart();
      // The flag is joined to the element id, and the same object is written both times. The
      // statuses are combined with |, so the one check after Close catches a failure in any step.
      for (int twice = 0; twice < 2; ++twice) st |= w.Write(object, id | KI_KSA_WRITE_REFERENCE, 0, nullptr);
      st |= w.WriteRootEnd();
      st |= w.Close();
      ASSERT_EQ(st, 0u);
      // The bytes are taken after Close and before the data source is destroyed, since they are
      // read from it.
      const Bytes b = latest::contents(out);
      KsKSADestroyDataSource(out);
      auto kids = latest::read_records(b, nullptr, text);
      ASSERT_EQ(kids.size(), 2u);
      void *back = kids[0]->data;
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(kids[1]->data, back);
      EXPECT_EQ(references(id, back), 2);
      // The test takes a reference first so that the object survives the records and its count can
      // still be read. The count goes from 2 to 3 here, and to 1 once both records are gone.
      if (id == 64) KiShaderIncrementReferenceCount(static_cast<KtShader *>(back));
      else KiMaterialIncrementReferenceCount(static_cast<KtMaterial *>(back));
      latest::destroy_records(kids);
      EXPECT_EQ(references(id, back), 1) << "only the test's own";
      if (id == 64) KiShaderDestroy(static_cast<KtShader *>(back));
      else KiMaterialDestroy(static_cast<KtMaterial *>(back));
    }
  KiMaterialDestroy(m);
  KiShaderDestroy(s);
}

TEST_F(SceneKinds, TimesAndDatesRoundTrip) {
  KtTimeDate *t = KiTimeDateCreate();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiTimeDateSetDate(t, 2007, 6, 21), 0u);
  // The last argument is negative so that losing its sign in the archive would show.
  ASSERT_EQ(KiTimeDateSetTime(t, 13, 45, 30, -5), 0u);
  _KtKSAObject *r = round_trip(68, t);
  ASSERT_NE(r, nullptr);
  KtInt32 y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, z = 0;
  KiTimeDateGetDate(static_cast<KtTimeDate *>(r->data), &y, &m, &d);
  KiTimeDateGetTime(static_cast<KtTimeDate *>(r->data), &h, &mi, &s, &z);
  // Comparing all seven numbers in one expectation makes a failure print the whole date and time.
  EXPECT_EQ(std::vector<KtInt32>({y, m, d, h, mi, s, z}), std::vector<KtInt32>({2007, 6, 21, 13, 45, 30, -5}));
  destroy_record(r);
  KiTimeDateDestroy(t);
}

TEST_F(SceneKinds, SkyTypesKeepTheirFourArguments) {
  void *sky = KiSkyTypeCreate();
  for (KtNat32 a = 1; a <= 4; ++a) {
    _data v = ki::data_none();
    v.type = KI_TYPE_FLOAT;
    // Gives 0.25, 0.5, 0.75 and 1.0. They all differ, so swapped arguments would show, and a float
    // holds each exactly, so the bytes can be compared below.
    v.value.flt = 0.25f * KtFloat(a);
    KiSkyTypeSetArg(sky, a, &v);
  }
  _KtKSAObject *r = round_trip(69, sky);
  ASSERT_NE(r, nullptr);
  // Depends on both objects beginning with their four floats in the same order.
  EXPECT_EQ(std::memcmp(r->data, sky, 4 * sizeof(KtFloat)), 0);
  destroy_record(r);
  KiSkyTypeDestroy(sky);
}

/* ---- emission sets through stand-in hooks ------------------------------------------------------------------------- */

struct Emission {
  std::vector<KtFloat> thetas, phis, values;
  KtNat32 extras = 0;
};
// Copies the angles and values, so the set does not depend on the caller's arrays. Null theta
// angles are allowed and become nt zeros; p and v are read without such a check. The values number
// nt * np, multiplied as size_t.
void *emission_create(KtNat32 nt, const KtFloat *t, KtNat32 np, const KtFloat *p, const KtFloat *v, KtNat32 x) {
  auto *e = new Emission;
  if (t) e->thetas.assign(t, t + nt);
  else e->thetas.assign(nt, 0.0f);
  e->phis.assign(p, p + np);
  e->values.assign(v, v + size_t(nt) * np);
  e->extras = x;
  return e;
}
// Hands out pointers into the set's own vectors without copying, so they last only as long as the
// set does.
KtStatus emission_enquire(void *o, KtNat32 *nt, KtFloat **t, KtNat32 *np, KtFloat **p, KtFloat **v, KtNat32 *x) {
  auto *e = static_cast<Emission *>(o);
  *nt = KtNat32(e->thetas.size());
  *t = e->thetas.data();
  *np = KtNat32(e->phis.size());
  *p = e->phis.data();
  *v = e->values.data();
  *x = e->extras;
  return 0;
}
KtStatus emission_destroy(void *o) {
  delete static_cast<Emission *>(o);
  return 0;
}

TEST_F(SceneKinds, EmissionSetsCheckTheirTableAgainstTheirAngles) {
  LaContext *c = ks_la_context();
  ASSERT_NE(c, nullptr);
  c->emission_create = ki::as_func(emission_create);
  c->emission_enquire = ki::as_func(emission_enquire);
  c->emission_destroy = ki::as_func(emission_destroy);
  // One theta angle and three phi angles call for 1 * 3 = 3 values. This set is a local and must
  // never reach emission_destroy, which deletes what it is given.
  Emission one{{0.0f}, {0.0f, 90.0f, 180.0f}, {1, 2, 3}, 0x10001};
  _KtKSAObject *r = round_trip(70, &one);
  ASSERT_NE(r, nullptr);
  auto *back = static_cast<Emission *>(r->data);
  EXPECT_EQ(back->thetas.size(), 1u);
  EXPECT_EQ(back->values, one.values);
  EXPECT_EQ(back->extras, 1u) << "bit 0x10000 is cleared";
  destroy_record(r);

  // A table whose size is not the product of the angle counts is refused.
  probe_round_trip([](KcWriter *w) {
    KtFloat f[4] = {1, 2, 3, 4};
    auto arr = [&](KtNat32 n) {
      _data d = ki::data_none();
      d.type = KI_TYPE_FLOAT_ARRAY;
      d.value.array.count = n;
      d.value.array.elements = f;
      return d;
    };
    // Two by two angles call for 4 values and the table has 3. All three arrays share f, which has
    // to last until the element is written.
    _data t = arr(2), p = arr(2), v = arr(3);
    KcTagAttributes a;
    a.AddAttribute(1, &t, 1);
    a.AddAttribute(2, &p, 1);
    a.AddAttribute(3, &v, 1);
    return raw_element(w, 70, &a);
  });
  EXPECT_EQ(probe_status() & 2u, 2u);
  EXPECT_TRUE(probe_children().empty());
}

}  // namespace

namespace {

// What the session manager's notification function was asked to tell the application.
struct Notice {
  KtNat32 kind = 0, message = 0;
  std::string name, url;
  int count = 0;
};
// Global because the notification hook is a plain function with no way to be given the test's own
// object.
Notice g_notice;

// The name and the address arrive as variable arguments after reply and must be fetched in that
// order. They are copied into strings, with null turned into an empty string, because a
// std::string cannot be made from null.
KtInt32 record_notice_arguments(void *, KtNat32 kind, KtNat32 message, _data *reply, ...) {
  va_list a;
  va_start(a, reply);
  const char *name = va_arg(a, const char *);
  const char *url = va_arg(a, const char *);
  va_end(a);
  g_notice.name = name ? name : "";
  g_notice.url = url ? url : "";
  g_notice.kind = kind;
  g_notice.message = message;
  ++g_notice.count;
  return 0;
}

// Starts its own kernel and not the fixture's, because the fake session manager has to be
// installed before the system starts.
TEST(SceneNotices, AShaderOfAPlugInThisSystemLacksIsToldToTheApplication) {
  kitest::FakeModule &sesman = kitest::make_fake(23, "kisesman");
  // The callback is in place before the start, so it is there whenever the reading calls for it.
  sesman.callbacks[0x170455] = ki::as_func(record_notice_arguments);
  {
    kitest::KernelUp up;
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    KiInstallModule(sesman.entry());
    ASSERT_EQ(KiSystemStart() & 2u, 0u);
    declare_probe();
    // Cleared after the start, so that only notices from the two reads are counted.
    g_notice = Notice{};
    // The empty address must bring no notice and the second must bring one, so the count ends at 1
    // and the recorded fields come from the second read.
    for (const char *url : {"", "http://plug-ins.example/rust.ksp"}) {
      probe_round_trip([url](KcWriter *w) {
        KcTagAttributes a;
        shader_attributes(a, kColour, "rust", V700);
        _data u = ki::data_string(url);
        a.AddAttribute(4, &u, 1);
        return raw_element(w, 64, &a);
      });
      clear_probe_children();
    }
    // Only the shader that names its plug-in's address is told of.
    EXPECT_EQ(g_notice.count, 1);
    EXPECT_EQ(g_notice.kind, 2u);
    EXPECT_EQ(g_notice.message, 131u);
    EXPECT_EQ(g_notice.name, "rust");
    EXPECT_EQ(g_notice.url, "http://plug-ins.example/rust.ksp");
  }
  // Comes after the inner block has ended and the kernel in it is gone, so the fake is not reset
  // while the kernel still uses it.
  kitest::reset_fakes();
}

}  // namespace

namespace {

// A shader argument read back holds the shader read for it; one the shader owns (made
// by its load, copied with it, destroyed by its unload) gives way to it. The parts
// alive are counted by their load and unload.
int g_parts = 0;

KtStatus part_load(void *) { return ++g_parts, 0; }
KtStatus part_unload(void *) { return --g_parts, 0; }
// Puts a new part in argument 1, the second parameter, called own part. The part prototype must
// therefore be registered before the first holder is created.
KtStatus holder_load(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  d->args[1].type = KI_TYPE_SHADER;
  d->args[1].value.ptr = KiShaderCreate(kColour, "part");
  return 0;
}
// Pairs with the load: it destroys whatever shader the argument holds now, which after a read is
// the one read. The pointer is then cleared so that it cannot be released again.
KtStatus holder_unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (auto *own = static_cast<KtShader *>(d->args[1].value.ptr)) KiShaderDestroy(own);
  d->args[1].value.ptr = nullptr;
  return 0;
}

TEST_F(SceneKinds, ShaderArgumentsComeBackHoldingTheShadersReadForThem) {
  using namespace ki::shframe;
  static constexpr Param kPart[] = {{.name = "mortar", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(0.5),
                                     .version = V5630, .uid = 49}};
  static constexpr Param kHolder[] = {
      {.name = "plain part", .type = KI_TYPE_SHADER, .flags = 0x1, .version = V5630, .uid = 49},
      {.name = "own part", .type = KI_TYPE_SHADER, .flags = 0x4001, .version = V5630, .uid = 50},
  };
  ASSERT_EQ(register_shader({.name = "part", .class_id = kColour, .version = V5630, .params = kPart,
                             .roles = {.load = part_load, .unload = part_unload}}),
            0u);
  ASSERT_EQ(register_shader({.name = "holder", .class_id = kColour, .version = V5630, .params = kHolder,
                             .roles = {.load = holder_load, .unload = holder_unload}}),
            0u);
  g_parts = 0;
  KtShader *h = KiShaderCreate(kColour, "holder");
  ASSERT_NE(h, nullptr);
  KtShader *plain_part = KiShaderCreate(kColour, "part");
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = plain_part;
  ASSERT_EQ(KiShaderSetArg(h, "plain part", &v), 0u);
  _data mortar = ki::data_float(0.25f);
  // Returns the shader the argument holds without taking a reference for the caller, so the result
  // is not to be destroyed on its own account.
  auto part_of = [](KtShader *s, const char *arg) {
    _data got = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, arg, &got), 0u);
    return static_cast<KtShader *>(got.value.ptr);
  };
  // Changes the part made by the holder's load, moving mortar from its default 0.5 to 0.25. A part
  // freshly made by a load would show 0.5, so the later check can tell it from the one read back.
  ASSERT_EQ(KiShaderSetArg(part_of(h, "own part"), "mortar", &mortar), 0u);
  // One part comes from the load of h and one is plain_part.
  ASSERT_EQ(g_parts, 2);

  _KtKSAObject *r = round_trip(64, h);
  ASSERT_NE(r, nullptr);
  auto *back = static_cast<KtShader *>(r->data);
  EXPECT_EQ(g_parts, 4) << "the two read, and the one the read holder's load made gone";
  for (const char *arg : {"plain part", "own part"}) {
    KtShader *part = part_of(back, arg);
    ASSERT_NE(part, nullptr) << arg;
    EXPECT_EQ(part->reference_count, 1u) << arg;  // the argument's, once the reading is over
    EXPECT_STREQ(name_of(part), "part") << arg;
  }
  _data read_mortar = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(part_of(back, "own part"), "mortar", &read_mortar), 0u);
  EXPECT_EQ(read_mortar.value.flt, 0.25f);
  // Fetched before the record goes, because the holder has no hand in freeing its plain part. The
  // test must release this one itself.
  KtShader *read_plain = part_of(back, "plain part");
  destroy_record(r);  // the read holder lets its own part go
  EXPECT_EQ(g_parts, 3);
  // The count falls from 3 to 2 here, to 1 when h unloads its own part, and to 0 with plain_part.
  // Any other end means a part was leaked or released twice.
  KiShaderDestroy(read_plain);
  KiShaderDestroy(h);
  KiShaderDestroy(plain_part);
  EXPECT_EQ(g_parts, 0);
}

}  // namespace
