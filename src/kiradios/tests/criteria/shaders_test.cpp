// The "radiosity control" and "radiosity refinement" interface shaders: their
// prototypes, the uniforms that keep their arguments in order, the adaptor of old
// arguments, and the conversions between a refinement instance and criteria.

#include <string>
#include <vector>

#include "rp_test.h"

namespace {

using namespace rptest;

// Returns the ids in insertion order, so tests compare the exact sequence and not just the
// contents. A missing prototype, a missing collection or a failed count gives an empty list, which
// makes the comparison fail instead of crashing the test.
std::vector<KtNat32> capabilities(KtShaderProto *p) {
  std::vector<KtNat32> out;
  KtNat32 n = 0;
  if (!p || !p->capabilities || KiCollectionGetCount(p->capabilities, KI_COLLECTION_INDEX_INSERTION, &n)) return out;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    KiCollectionGetElement(p->capabilities, KI_COLLECTION_INDEX_INSERTION, i, &e);
    out.push_back(static_cast<KtShaderCapability *>(e)->header.id);
  }
  return out;
}

// A missing collection counts as 0, so a test can pass a member of the prototype without checking
// it first.
KtNat32 count(const KtCollection *c) {
  KtNat32 n = 0;
  if (c) KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n);
  return n;
}

// Shaders made through the fixture are destroyed in teardown, also when an ASSERT ends a test
// early. Refinement objects are not tracked here: a test that creates one has to destroy it.
class ShaderTest : public RadiosityTest {
 protected:
  // A failure is recorded but the null pointer is still returned, so a test that depends on the
  // shader asserts it. Null is kept out of the list that teardown destroys.
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  _data arg(KtShader *s, const char *name) {
    // Starting from an empty value gives the caller something defined to compare when the read
    // fails.
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  // Takes the value by copy so that helpers such as flt(30) can be passed directly. Tests that
  // look for corrected arguments call KiShaderReset between putting and reading them.
  void put(KtShader *s, const char *name, _data v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  std::vector<KtShader *> made;
};

/* ---- "radiosity control" ------------------------------------------------------------------------------- */

TEST_F(ShaderTest, TheControlShaderIsAnInterfaceWithItsEighteenArguments) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "radiosity control");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(capabilities(p), (std::vector<KtNat32>{16, 222}));
  EXPECT_EQ(count(p->parameters), 18u);
  const KtNat32 flags[9] = {0, 0, 4, 35, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(p->default_flags, flags, sizeof flags), 0);
  // Defaults are read through an instance, while the checks above look at the prototype that
  // instances are made from.
  KtShader *s = make("radiosity control");
  ASSERT_NE(s, nullptr);
  const _data highlight = arg(s, "highlight colour");
  EXPECT_EQ(highlight.value.colour.r, 1.0f);
  EXPECT_EQ(highlight.value.colour.g, 0.0f);
  EXPECT_EQ(highlight.value.colour.b, 1.0f);
  EXPECT_EQ(arg(s, "update interval").value.flt, 10.0f);
  EXPECT_EQ(arg(s, "third phase convergence").value.flt, 20.0f);
  EXPECT_EQ(arg(s, "max number of bounces").type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(arg(s, "bounds").type, KtType{KI_TYPE_BOUNDS});
}

TEST_F(ShaderTest, TheControlShaderKeepsItsPhasesAndHybridRenderingInOrder) {
  KtShader *s = make("radiosity control");
  ASSERT_NE(s, nullptr);
  // The phases are given in falling order on purpose. A later phase may not be below an earlier
  // one, so 10 and 5 are both lifted to the 30 of the first phase.
  put(s, "first phase convergence", flt(30));
  put(s, "second phase convergence", flt(10));
  put(s, "third phase convergence", flt(5));
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (const char *phase : {"first phase convergence", "second phase convergence", "third phase convergence"})
    EXPECT_EQ(arg(s, phase).value.flt, 30.0f) << phase;
  // Extended hybrid rendering survives the reset here because the point one has not been switched
  // off yet; it is allowed just together with it.
  put(s, "extended hybrid rendering", boolean(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(arg(s, "extended hybrid rendering").value.boolean, 1u);
  // The reset overwrites the stored argument itself and does not merely mask it. That is why
  // switching the point one on again below cannot bring the extended one back.
  put(s, "point hybrid rendering", boolean(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(arg(s, "extended hybrid rendering").value.boolean, 0u) << "switched off with the point one";
  put(s, "point hybrid rendering", boolean(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(arg(s, "extended hybrid rendering").value.boolean, 0u) << "not switched back on";
}

/* ---- "radiosity refinement" --------------------------------------------------------------------------- */

TEST_F(ShaderTest, TheRefinementShaderHasItsVersionsHistoriesAndAdaptor) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "radiosity refinement");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(capabilities(p), (std::vector<KtNat32>{16, 116}));
  EXPECT_EQ(count(p->parameters), 34u);
  EXPECT_EQ(count(p->histories), 4u);
  // "set criteria" changed twice: its history holds three definitions, the one of
  // each version.
  void *first = nullptr;
  ASSERT_EQ(KiCollectionGetElement(p->histories, KI_COLLECTION_INDEX_INSERTION, 0, &first), 0u);
  const auto *set_history = static_cast<KtParamHistory *>(first);
  EXPECT_EQ(count(&set_history->history), 3u);
  // Each lookup must return the definition made for exactly that version, so an instance stored by
  // an earlier version can be read with the definition it was written under.
  for (KtNat32 version : {0x07000300u, 0x07010300u, 0x07050300u}) {
    KtParamDef *d = nullptr;
    ASSERT_EQ(KiParameterHistoryGetDefAtVersion(set_history, version, &d), 0u) << std::hex << version;
    EXPECT_EQ(d->header.version, version);
  }
  EXPECT_EQ(p->header.version, 0x07050300u) << "the latest version the arguments name";
  void *e = nullptr;
  // The search is exact because the adaptor hangs on this one version entry; a neighbouring
  // version must not be accepted in its place.
  ASSERT_EQ(KiHistoryGetElementAtVersion(p->versions, 0x07050300u, KI_COLLECTION_SEARCH_EXACT, &e), 0u);
  auto *v = static_cast<KtShaderVersion *>(e);
  ASSERT_NE(v->adaptor, nullptr);
  // The current arguments are those of the latest version.
  KtShader *s = make("radiosity refinement");
  EXPECT_EQ(arg(s, "minimum area").value.flt, 0.01f);
  // This default and the criterion's default area agree: an equilateral triangle with an edge of
  // 2.71 has an area of about 3.18.
  EXPECT_EQ(arg(s, "maximum patch size").value.flt, 2.71f);
  EXPECT_EQ(arg(s, "mesh bits").value.bits, 5u);
  // The adaptor makes the sizes from the areas an earlier version stored.
  auto *d = static_cast<KtShaderData *>(KiShaderGetData(s));
  // The adaptor and the lines below address arguments by position, so the count is checked before
  // indexes up to 32 are used. Inserting an argument would shift these positions.
  ASSERT_EQ(d->arg_count, 34u);
  d->args[31].value.flt = 3.0f;   // old "maximum area"
  d->args[30].value.flt = 0.5f;   // old "minimum area"
  d->args[32].value.flt = 12.0f;  // old "maximum element area"
  // The version entry holds the adaptor under a general function type, so it is cast to the type
  // it really has before the call. The three areas differ, so a mix-up would show: argument 31
  // goes to 2, 30 to 3 and 32 to 4.
  ASSERT_EQ(reinterpret_cast<KtShaderDataMethod>(v->adaptor)(d), 0u);
  EXPECT_FLOAT_EQ(d->args[2].value.flt, static_cast<KtFloat>(edge_of(3.0)));
  EXPECT_FLOAT_EQ(d->args[3].value.flt, static_cast<KtFloat>(edge_of(0.5)));
  EXPECT_FLOAT_EQ(d->args[4].value.flt, static_cast<KtFloat>(edge_of(12.0)));
}

TEST_F(ShaderTest, ANewInstanceConvertsToNothingSet) {
  KtShader *s = make("radiosity refinement");
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  // One criterion is set beforehand to show that the conversion replaces the set bits with those
  // of the instance and does not add to them.
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_MIN_SAMPLES, nat(4)), 0u);
  EXPECT_EQ(KsRadiosityRefinementFromInterface(s, r), 0u);
  EXPECT_EQ(r->setbits, 0u);
  EXPECT_EQ(r->min_samples, 4u) << "the values stay";
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

// An instance whose minimum area is given directly (no element size to make it from).
KtShader *with_minimum_area(KtFloat area, bool absolute) {
  // This is a free function and does not register the shader with the fixture, so the caller has
  // to add it to the list that teardown destroys.
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "radiosity refinement");
  const _data set = bits(rp::kSetMinArea | rp::kSetAbsolute), on = boolean(absolute ? 1 : 0), a = flt(area),
              none = flt(0);
  KiShaderSetArg(s, "set criteria", &set);
  KiShaderSetArg(s, "absolute size settings", &on);
  // A minimum element size other than 0 would have the area made from it, and the area given below
  // would be lost.
  KiShaderSetArg(s, "minimum element size", &none);
  KiShaderSetArg(s, "minimum area", &a);
  return s;
}

// The conversion sets the area before it applies absolute size, so the mode the object is in
// beforehand decides whether 250 survives. Starting relative, it is cut to 100, and absolute size
// then derives 100 from that; starting absolute, it stays 250.
TEST_F(ShaderTest, AreasEndUpInTheModeTheInstanceAsksFor) {
  struct Case {
    KtFloat area;
    bool absolute, object_absolute;
    KtFloat stored, epsilon;
  } cases[] = {
      {50, true, false, 50, 50},     // set relative first, then applied again when absolute size comes on
      {250, true, false, 100, 100},  // limited while the object was still relative
      {250, true, true, 250, 250},   // the object was absolute already
      {250, false, false, 100, -1},  // relative: limited, no epsilon
  };
  for (const Case &c : cases) {
    KtShader *s = with_minimum_area(c.area, c.absolute);
    made.push_back(s);
    KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
    // Puts the object into absolute mode before the conversion, which is what sets the third row
    // apart from the second.
    if (c.object_absolute) {
      ASSERT_EQ(set_criterion(r, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
    }
    ASSERT_EQ(KsRadiosityRefinementFromInterface(s, r), 0u) << c.area;
    EXPECT_EQ(r->min_area, c.stored) << c.area;
    EXPECT_EQ(r->min_area_eps, c.epsilon) << c.area;
    // An expected epsilon of -1 stands for none, so its sign also tells whether the validity bit
    // should be on.
    EXPECT_EQ((r->bits & rp::kBitMinAreaValid) != 0, c.epsilon >= 0) << c.area;
    // Absolute size is marked as set in the last row too, although its value there is off.
    EXPECT_EQ(r->setbits, rp::kSetMinArea | rp::kSetAbsolute) << c.area;
    EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
  }
}

TEST_F(ShaderTest, TheUniformsMakeAreasFromSizesAndKeepThemInOrder) {
  KtShader *s = make("radiosity refinement");
  put(s, "set criteria", bits(rp::kSetMaxArea));
  put(s, "maximum patch size", flt(300));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(arg(s, "maximum patch size").value.flt, 100.0f) << "relative: at most 100";
  // The area is that of an equilateral triangle with an edge of 100: the square root of 3, divided
  // by 4, times 100 squared. An area made from a size may therefore exceed 100 in the instance
  // while sizes are relative.
  EXPECT_NEAR(arg(s, "maximum area").value.flt, 4330.127f, 1e-2) << "made from the limited size, not limited again";
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  ASSERT_EQ(KsRadiosityRefinementFromInterface(s, r), 0u);
  EXPECT_EQ(r->max_area, 100.0f) << "the criterion limits it";

  // The second instance covers pairs given in the wrong order, which are mended in two ways:
  // counts are raised to the larger partner, while the two areas change places.
  KtShader *t = make("radiosity refinement");
  put(t, "set criteria", bits(rp::kSetMinSamples | rp::kSetMaxSamples | rp::kSetMinArea | rp::kSetMaxArea |
                              rp::kSetMeshBits | rp::kSetNumPatches | rp::kSetInitElements));
  put(t, "minimum samples", nat(20));
  put(t, "maximum samples", nat(5));
  // With both sizes at 0 the areas are not made from them, so the 9 and 4 given below are what the
  // ordering works on.
  put(t, "minimum element size", flt(0));
  put(t, "maximum patch size", flt(0));
  put(t, "minimum area", flt(9));
  put(t, "maximum area", flt(4));
  put(t, "mesh bits", bits(0xA));
  put(t, "initial elements", nat(40));
  put(t, "num patches", nat(10));
  ASSERT_EQ(KiShaderReset(t), 0u);
  EXPECT_EQ(arg(t, "maximum samples").value.nat32, 20u);
  EXPECT_EQ(arg(t, "minimum area").value.flt, 4.0f) << "the pair is put in order";
  EXPECT_EQ(arg(t, "maximum area").value.flt, 9.0f);
  // The number of patches may not be below the number of initial elements, so 10 is raised to 40.
  EXPECT_EQ(arg(t, "num patches").value.nat32, 40u);
  ASSERT_EQ(KsRadiosityRefinementFromInterface(t, r), 0u);
  EXPECT_EQ(r->min_samples, 20u);
  EXPECT_EQ(r->max_samples, 20u);
  EXPECT_EQ(r->num_pats, 40u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

TEST_F(ShaderTest, QualityAloneConvertsToNoCriteriaSet) {
  KtShader *s = make("radiosity refinement");
  // A criterion is marked first so that the 0 expected below has to be written by the conversion
  // and cannot be the default.
  put(s, "set criteria", bits(rp::kSetKeepEdges));
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  // Quality as the only criterion set (as an object read back from a stream may be).
  r->quality = 5;
  // The fields are written directly because the setter would also mark the preset's other
  // criteria, and quality would no longer stand alone.
  r->setbits = rp::kSetQuality;
  ASSERT_EQ(KsInterfaceFromRadiosityRefinement(r, s), 0u);
  EXPECT_EQ(arg(s, "set criteria").value.bits, 0u);
  EXPECT_EQ(arg(s, "quality").value.nat32, 0u) << "quality is not converted";
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

// Sends twenty criteria from an object to an instance and on into a second object, then compares
// both ends. Quality is left out because it is not converted.
TEST_F(ShaderTest, CriteriaSurviveTheWayThroughAnInstance) {
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  // Must come first: otherwise the maximum area of 400 would be limited to 100 before the test has
  // begun.
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
  // The pairs are already in order, for instance 3 and 6 samples or 8 elements and 12 patches, so
  // the rules that mend pairs have no reason to alter them and a difference points to the
  // conversion.
  const struct {
    KtNat32 id;
    _data value;
  } given[] = {
      {KI_RP_CRIT_ADAP_MESHING, boolean(0)},      {KI_RP_CRIT_MESH_ACCURACY, flt(45)},
      {KI_RP_CRIT_MIN_AREA, flt(5)},              {KI_RP_CRIT_MAX_ELT_AREA, flt(20)},
      {KI_RP_CRIT_MIN_PAT_AREA, flt(1)},          {KI_RP_CRIT_MAX_AREA, flt(400)},
      {KI_RP_CRIT_MESH_BITS, bits(0x3)},          {KI_RP_CRIT_INIT_ELEMENTS, nat(8)},
      {KI_RP_CRIT_NUM_PATCHES, nat(12)},          {KI_RP_CRIT_MAX_ELEMENTS, nat(900)},
      {KI_RP_CRIT_MIN_SAMPLES, nat(3)},           {KI_RP_CRIT_MAX_SAMPLES, nat(6)},
      {KI_RP_CRIT_FF_ACCURACY, enumeration(1)},   {KI_RP_CRIT_RECEIVE_RADIOSITY, boolean(0)},
      {KI_RP_CRIT_BOUNCE_RADIOSITY, boolean(0)},  {KI_RP_CRIT_DOUBLE_SIDED, boolean(1)},
      {KI_RP_CRIT_REMOVE_AREA_DIRECT, boolean(1)}, {KI_RP_CRIT_DIRECT_OCCLUDER, boolean(0)},
      {KI_RP_CRIT_INDIRECT_OCCLUDER, boolean(0)}, {KI_RP_CRIT_KEEP_EDGES, boolean(1)},
  };
  for (const auto &g : given) ASSERT_EQ(set_criterion(r, g.id, g.value), 0u) << g.id;
  KtShader *s = make("radiosity refinement");
  ASSERT_EQ(KsInterfaceFromRadiosityRefinement(r, s), 0u);
  EXPECT_EQ(arg(s, "set criteria").value.bits, r->setbits);
  // Into an object that is absolute already (into a relative one the areas above 100
  // would be limited before absolute size comes on).
  KtRadiosityRefinement *back = KiRadiosityRefinementCreate();
  ASSERT_EQ(set_criterion(back, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
  ASSERT_EQ(KsRadiosityRefinementFromInterface(s, back), 0u);
  EXPECT_EQ(back->setbits, r->setbits);
  for (const auto &g : given) {
    const _data a = criterion(r, g.id), b = criterion(back, g.id);
    if (a.type == KI_TYPE_FLOAT) {
      // Floats may lose a little on the way between area and edge length or percentage and
      // fraction, so the tolerance grows with the value: 0.004 for an area of 400. The other types
      // must match exactly.
      EXPECT_NEAR(b.value.flt, a.value.flt, 1e-5 * a.value.flt) << "criterion " << g.id;
    } else {
      EXPECT_EQ(b.value.nat32, a.value.nat32) << "criterion " << g.id;
    }
  }
  EXPECT_EQ(KiRadiosityRefinementDestroy(back), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

TEST_F(ShaderTest, ConversionsRefuseNullArguments) {
  KtShader *s = make("radiosity refinement");
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  // One argument at a time is null while the other is valid, so each of the four checks is reached
  // on its own.
  EXPECT_EQ(KsRadiosityRefinementFromInterface(nullptr, r), kBad);
  EXPECT_EQ(KsRadiosityRefinementFromInterface(s, nullptr), kBad);
  EXPECT_EQ(KsInterfaceFromRadiosityRefinement(nullptr, s), kBad);
  EXPECT_EQ(KsInterfaceFromRadiosityRefinement(r, nullptr), kBad);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

}  // namespace
