// Facet refinements: the built-in record, criteria and user flags, destroying and
// copying, the default refinement and reference counts, the usable copy a faceting
// call works with, and the turning of failure words into diagnostics.

#include <cmath>

#include "fa_test.h"
#include "ki_diag_capture.h"

namespace {

using namespace fatest;

// Each test gets a kernel of its own. The start status must be exactly 0, so a warning fails the
// test as well.
struct Refinements : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// Makes the usable copy and checks that the call succeeds. The copy comes back by value, so later
// changes to the source do not reach it; the call does write to the source, whose criteria bits it
// rebuilds.
KtUsableFacetRefinement usable(KtFacetRefinement *r) {
  KtUsableFacetRefinement u{};
  EXPECT_EQ(KsGetUseableFacetRefinement(r, &u), 0u);
  return u;
}

TEST_F(Refinements, ANewRefinementCopiesTheBuiltInRecord) {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flatness, 0.5);
  EXPECT_EQ(r->aspect_ratio, 4.0);
  EXPECT_EQ(r->max_level, 10);
  // The word includes 0x1 for flatness and 0x400 for the maximum level, two of the criteria with a
  // value here.
  EXPECT_EQ(r->flags, 0x441u);
  EXPECT_EQ(r->refs, 1u);
  for (double v : {r->sil_tol, r->min_pixel_area, r->surf_dev, r->norm_dev, r->min_facet_size, r->uv_flatness,
                   r->arc_length, r->bdy_factor})
    EXPECT_EQ(v, 0);
  _data d = ki::data_none();
  ASSERT_EQ(KiFacetRefinementGetCriterion(r, KI_FACET_CRITERION_FLATNESS, &d), 0u);
  EXPECT_EQ(d.type, KtType{KI_TYPE_DOUBLE});
  EXPECT_EQ(d.value.dbl, 0.5);
  ASSERT_EQ(KiFacetRefinementGetCriterion(r, KI_FACET_CRITERION_MAX_LEVEL, &d), 0u);
  // The level is handed out as a 32-bit number although the record keeps it in 16 bits, so callers
  // must read the nat32 member.
  EXPECT_EQ(d.type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(d.value.nat32, 10u);
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
}

TEST_F(Refinements, CriteriaTakeTheirTypesAndRefuseTheRest) {
  kitest::DiagnosticCapture diags;
  KtFacetRefinement *r = KiFacetRefinementCreate();
  // A float is accepted for a double criterion and widened; 2.5 has an exact float form, so the
  // equality below holds.
  _data f = ki::data_float(2.5f);
  ASSERT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_SURF_DEV, &f), 0u);
  EXPECT_EQ(r->surf_dev, 2.5);
  EXPECT_TRUE(r->flags & kFrChanged);
  ASSERT_EQ(criterion(r, KI_FACET_CRITERION_ARC_LENGTH, 0.75), 0u);
  EXPECT_EQ(r->arc_length, 0.75);
  _data i = ki::data_int32(6);
  ASSERT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_MIN_LEVEL, &i), 0u);
  EXPECT_EQ(r->min_level, 6);
  // Taken after the accepted settings, so the changed mark is already in it and a refused call has
  // to leave every byte alone.
  const _KtFacetRefinement before = *r;
  // The refusals cover a negative level, values of the wrong type, the ids 11 and 19, and a user
  // flag bit that is not allowed. A signed 6 was accepted above, so it is the sign of -1 that is
  // refused, not its type.
  const struct {
    KtNat32 id;
    _data value;
  } refused[] = {{KI_FACET_CRITERION_MIN_LEVEL, ki::data_int32(-1)}, {KI_FACET_CRITERION_MAX_LEVEL, ki::data_double(3)},
                 {KI_FACET_CRITERION_FLATNESS, ki::data_nat32(1)},   {KI_FACET_CRITERION_USER_FLAGS, ki::data_nat32(1)},
                 {11, ki::data_double(1)},                           {19, ki::data_double(1)},
                 {KI_FACET_CRITERION_USER_FLAGS, ki::data_bits(2)}};
  // Each refusal raises one diagnostic carrying the id and the record, in that order.
  for (auto c : refused) {
    diags.clear();
    EXPECT_EQ(KiFacetRefinementSetCriterion(r, c.id, &c.value), 0x20000012u) << c.id;
    const auto raised = diags.numbered(634);
    ASSERT_EQ(raised.size(), 1u) << c.id;
    EXPECT_EQ(raised[0].module, 13u);
    ASSERT_EQ(raised[0].args.size(), 2u);
    EXPECT_EQ(raised[0].args[0].value.nat32, c.id);
    EXPECT_EQ(raised[0].args[1].value.ptr, r);
    EXPECT_EQ(std::memcmp(r, &before, sizeof before), 0) << "unchanged, " << c.id;
  }
  diags.clear();
  _data out = ki::data_none();
  EXPECT_EQ(KiFacetRefinementSetCriterion(nullptr, 0, &f), 0x20000012u);
  EXPECT_EQ(KiFacetRefinementSetCriterion(r, 0, nullptr), 0x20000012u);
  EXPECT_EQ(KiFacetRefinementGetCriterion(nullptr, 0, &out), 0x20000012u);
  EXPECT_EQ(KiFacetRefinementGetCriterion(r, 12, &out), 0x20000012u);
  EXPECT_EQ(KiFacetRefinementGetCriterion(r, 0, nullptr), 0x20000012u);
  // Setting reports under 634 and getting under 635, so the two failed sets and three failed gets
  // above are counted apart.
  EXPECT_EQ(diags.numbered(634).size(), 2u);
  EXPECT_EQ(diags.numbered(635).size(), 3u);
  // Levels are kept in 16 bits.
  ASSERT_EQ(level(r, KI_FACET_CRITERION_MAX_LEVEL, 70000), 0u);
  // The level is held at the largest 16-bit value; cutting 70000 down to 16 bits would have left
  // 4464.
  EXPECT_EQ(r->max_level, 0xFFFF);
  KiFacetRefinementDestroy(r);
}

TEST_F(Refinements, UserFlags) {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  // The steps run in order on one record, and the last column is the state after each. 0x40000000
  // adds the given bits, so adding none keeps 1; 0x80000000 takes them away; a plain value
  // replaces what was there. A refused value leaves the state as it was, as 0x10000 does with 1.
  const struct {
    KtBitfield value;
    KtStatus status;
    KtBitfield flags;
  } steps[] = {{0x40000001, 0, 1}, {0x40000000, 0, 1}, {0x80000001, 0, 0}, {2, 0x20000012, 0},
               {1, 0, 1},          {0x10000, 0x20000012, 1}, {0, 0, 0}};
  for (const auto &s : steps) {
    _data d = ki::data_bits(s.value);
    EXPECT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_USER_FLAGS, &d), s.status) << std::hex << s.value;
    EXPECT_EQ(KsFacetRefinementGetUserFlags(r), s.flags) << std::hex << s.value;
    _data got = ki::data_none();
    ASSERT_EQ(KiFacetRefinementGetCriterion(r, KI_FACET_CRITERION_USER_FLAGS, &got), 0u);
    EXPECT_EQ(got.type, KtType{KI_TYPE_BITFIELD});
    // The getter gives the bare flags, without the high bits that chose how to set them.
    EXPECT_EQ(got.value.bits, s.flags);
  }
  EXPECT_EQ(r->flags & 0xFFFFu, 0x441u) << "the criteria bits stay";
  KiFacetRefinementDestroy(r);
}

TEST_F(Refinements, TheDefaultCountsItsReferencesAndOutlivesItsDestroy) {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_EQ(criterion(r, KI_FACET_CRITERION_FLATNESS, 2), 0u);
  ASSERT_EQ(set(0xD0001, ki::data_ptr(r)), 0u);
  // One reference is the creator's and one belongs to the default setting.
  EXPECT_EQ(r->refs, 2u);
  EXPECT_EQ(get(0xD0001).value.ptr, r);
  ASSERT_EQ(set(0xD0001, ki::data_ptr(r)), 0u);
  EXPECT_EQ(r->refs, 2u) << "the same record again";
  // New records start as a copy of the default.
  KtFacetRefinement *fresh = KiFacetRefinementCreate();
  EXPECT_EQ(fresh->flatness, 2);
  EXPECT_EQ(fresh->refs, 1u);
  // Destroyed by its creator, it lives on as the default.
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
  // Destroying gave up the creator's reference and left the one of the default, which is why the
  // record can still be read here. It now counts as destroyed, so destroying, copying and setting
  // a criterion are refused below.
  EXPECT_EQ(r->refs, 1u);
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0x20000012u) << "a second destroy";
  EXPECT_EQ(KiFacetRefinementCopy(r), nullptr);
  _data d = ki::data_double(1);
  EXPECT_EQ(KiFacetRefinementSetCriterion(r, 0, &d), 0x20000012u);
  // A new record copies the default, flags included, so the destroyed mark has to be dropped on
  // the way. With it kept, the creator's own destroy would be refused.
  KtFacetRefinement *born = KiFacetRefinementCreate();
  EXPECT_EQ(born->flags & kFrDestroyed, 0u) << "a copy of a destroyed default is its creator's";
  EXPECT_EQ(KiFacetRefinementDestroy(born), 0u);
  KtFacetRefinement *copy = KiFacetRefinementCopy(fresh);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->flatness, 2);
  EXPECT_EQ(copy->refs, 1u);
  // Clearing the default releases the record, so r must not be used after this. The records copied
  // from it hold their own values and stay valid.
  ASSERT_EQ(set(0xD0001, ki::data_ptr(nullptr)), 0u);  // the last reference goes
  EXPECT_EQ(get(0xD0001).value.ptr, nullptr);
  EXPECT_EQ(KiFacetRefinementCreate()->flatness, 0.5) << "the built-in record again";
  EXPECT_EQ(KiFacetRefinementDestroy(nullptr), 0u);
  KiFacetRefinementDestroy(copy);
  KiFacetRefinementDestroy(fresh);
}

TEST_F(Refinements, ReferenceCountsDoNotWrapAt65536Holders) {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  // With the creator's reference this makes 70001. A 16-bit count would have wrapped to 4465, and
  // the deletes below would have freed the record long before the last of them.
  for (int i = 0; i < 70000; ++i) ks_fa_refinement_hold(r);
  EXPECT_EQ(r->refs, 70001u);
  for (int i = 0; i < 70000; ++i) ASSERT_EQ(KsFacetRefinementDelete(r), 0u);
  EXPECT_EQ(r->refs, 1u) << "still held by its creator";
  EXPECT_EQ(r->flatness, 0.5);
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
}

TEST_F(Refinements, TheUsableCopy) {
  kitest::DiagnosticCapture diags;
  // Each case: the criteria set on an empty refinement, and what the usable copy has.
  struct Given {
    KtNat32 id;
    double value;
  };
  // One row gives criteria by id and raw value, then the fields of the usable copy in their
  // converted form: lengths squared, angles as one minus their cosine.
  struct Case {
    const char *what;
    std::vector<Given> given;
    double flatness, sil_tol, norm_dev, bdy_flatness;
    KtNat32 bits;  // the criteria bits expected among 0x1, 0x2, 0x10, 0x200, 0x400, 0x800
    KtNat16 min_level, max_level;
    bool warned;
  };
  // Limits the comparison to the bits the rows speak of; bits of other criteria, such as the
  // minimum pixel area, are not checked.
  constexpr KtNat32 kMask = kFrFlatness | kFrSilTol | kFrNormDev | kFrMinLevel | kFrMaxLevel | kFrBdyFactor;
  // Despite their names these hold one minus the cosine, the form in which a normal deviation is
  // kept in the usable copy.
  const double cos10 = 1 - std::cos(10 * M_PI / 180), cos20 = 1 - std::cos(20 * M_PI / 180);
  // A silhouette tolerance of 2 alone becomes the flatness, squared to 4. Beside a flatness it is
  // kept only when finer: 3 against 1 is dropped, 1 against 2 stays. A boundary factor counts only
  // below 1: 0.5 times 2, squared, gives 1. A deviation of 120 degrees comes out as 1, the value
  // for 90, instead of 1.5. Levels stop at 255, and a minimum of 12 is lowered to the maximum of
  // 8. The last three rows lack a criterion that suffices, so defaults are filled in with a
  // warning.
  const Case cases[] = {
      {"sil_tol alone", {{1, 2}}, 4, 0, 0, 0, kFrFlatness | kFrMaxLevel, 0, 255, false},
      {"sil_tol above flatness", {{0, 1}, {1, 3}}, 1, 0, 0, 0, kFrFlatness | kFrMaxLevel, 0, 255, false},
      {"sil_tol below flatness", {{0, 2}, {1, 1}}, 4, 1, 0, 0, kFrFlatness | kFrSilTol | kFrMaxLevel, 0, 255, false},
      {"bdy 1.0", {{0, 2}, {9, 1.0}}, 4, 0, 0, 0, kFrFlatness | kFrMaxLevel, 0, 255, false},
      {"bdy 1.5", {{0, 2}, {9, 1.5}}, 4, 0, 0, 0, kFrFlatness | kFrMaxLevel, 0, 255, false},
      {"bdy 0.5", {{0, 2}, {9, 0.5}}, 4, 0, 0, 1, kFrFlatness | kFrMaxLevel | kFrBdyFactor, 0, 255, false},
      {"norm_dev 120", {{0, 1}, {4, 120}}, 1, 0, 1, 0, kFrFlatness | kFrNormDev | kFrMaxLevel, 0, 255, false},
      {"max_level 300", {{0, 1}, {8, 300}}, 1, 0, 0, 0, kFrFlatness | kFrMaxLevel, 0, 255, false},
      {"min 12, max 8", {{0, 1}, {7, 12}, {8, 8}}, 1, 0, 0, 0, kFrFlatness | kFrMinLevel | kFrMaxLevel, 8, 8, false},
      {"norm_dev 10 alone", {{4, 10}}, 0, 0, cos10, 0, kFrNormDev | kFrMaxLevel, 0, 10, true},
      {"nothing at all", {}, 0, 0, cos20, 0, kFrNormDev | kFrMaxLevel, 0, 10, true},
      {"min_pixel_area alone", {{2, 3}}, 0.25, 0, 0, 0, kFrFlatness | kFrMaxLevel, 0, 255, true},
  };
  for (const Case &c : cases) {
    // Starting empty matters: a record from the plain create would bring its own flatness and
    // maximum level into each row.
    KtFacetRefinement *r = empty_refinement();
    for (const Given &g : c.given) {
      // Ids 7 and 8 are the levels, which refuse a double, so they go through the helper for whole
      // numbers.
      if (g.id == 7 || g.id == 8)
        ASSERT_EQ(level(r, g.id, KtNat32(g.value)), 0u) << c.what;
      else
        ASSERT_EQ(criterion(r, g.id, g.value), 0u) << c.what;
    }
    // Cleared after the criteria are set, so the warnings counted below come from making the
    // usable copy.
    diags.clear();
    const KtUsableFacetRefinement u = usable(r);
    EXPECT_NEAR(u.r.flatness, c.flatness, 1e-12) << c.what;
    EXPECT_NEAR(u.r.sil_tol, c.sil_tol, 1e-12) << c.what;
    EXPECT_NEAR(u.r.norm_dev, c.norm_dev, 1e-12) << c.what;
    EXPECT_NEAR(u.bdy_flatness, c.bdy_flatness, 1e-12) << c.what;
    EXPECT_EQ(u.r.flags & kMask, c.bits) << c.what;
    EXPECT_EQ(u.r.min_level, c.min_level) << c.what;
    EXPECT_EQ(u.r.max_level, c.max_level) << c.what;
    EXPECT_FALSE(u.r.flags & kFrViewIndependent) << c.what;
    const auto warnings = diags.numbered(636);
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.what;
    if (c.warned && !warnings.empty()) {
      EXPECT_EQ(warnings[0].status, KI_STATUS_WARNING);
      // The warning names the caller's record, not the copy.
      EXPECT_EQ(warnings[0].args.at(0).value.ptr, r);
    }
    // Setting a criterion leaves the changed mark on the record, and making the usable copy clears
    // it. The refinement passed in is therefore written to, not just read.
    EXPECT_EQ(r->flags & kFrChanged, 0u) << "the source's bits were rebuilt";
    KiFacetRefinementDestroy(r);
  }
}

TEST_F(Refinements, WithoutARefinementAndWithTheAutomaticSwitch) {
  kitest::DiagnosticCapture diags;
  KtUsableFacetRefinement u = usable(nullptr);
  // The built-in flatness of 0.5, squared. Passing no refinement is a normal case and gives no
  // warning.
  EXPECT_EQ(u.r.flatness, 0.25);
  EXPECT_EQ(u.r.aspect_ratio, 2);
  EXPECT_EQ(u.r.max_level, 10);
  EXPECT_EQ(u.r.flags, 0x441u);
  // View-independent refinement: a normal deviation of 20 degrees where no surface
  // deviation ends the subdivision, and the mark.
  ASSERT_EQ(set(0xD0002, ki::data_bool(0)), 0u);
  u = usable(nullptr);
  EXPECT_NEAR(u.r.norm_dev, 1 - std::cos(20 * M_PI / 180), 1e-12);
  EXPECT_EQ(u.r.max_level, 10);
  EXPECT_TRUE(u.r.flags & kFrViewIndependent);
  KtFacetRefinement *r = empty_refinement();
  // A surface deviation is enough to end the subdivision: 0.1 is squared to 0.01, no normal
  // deviation is added, and the maximum level rises to 255 instead of stopping at 10.
  ASSERT_EQ(criterion(r, KI_FACET_CRITERION_SURF_DEV, 0.1), 0u);
  u = usable(r);
  EXPECT_NEAR(u.r.surf_dev, 0.01, 1e-15);
  EXPECT_EQ(u.r.norm_dev, 0);
  EXPECT_EQ(u.r.max_level, 255);
  EXPECT_TRUE(u.r.flags & kFrViewIndependent);
  EXPECT_TRUE(diags.numbered(636).empty());
  // Scaled for a region twice as large.
  ASSERT_EQ(criterion(r, KI_FACET_CRITERION_NORM_DEV, 30), 0u);
  // The earlier copy knows nothing of the criterion just set, so a new one is made before scaling.
  u = usable(r);
  // Scaling by 2 multiplies the squared deviation by 4, from 0.01 to 0.04, and doubles the angle
  // itself from 30 to 60 degrees, not its converted value. The last argument is added to the
  // maximum level: 255 - 3 = 252.
  EXPECT_EQ(KsFacetRefinementScale(&u, 2, -3), 0u);
  EXPECT_NEAR(u.r.surf_dev, 0.04, 1e-15);
  EXPECT_NEAR(u.r.norm_dev, 1 - std::cos(60 * M_PI / 180), 1e-12);
  EXPECT_EQ(u.r.max_level, 252);
  KiFacetRefinementDestroy(r);
}

TEST_F(Refinements, DebugRaisesItsInformation) {
  kitest::DiagnosticCapture diags;
  KtFacetRefinement *r = KiFacetRefinementCreate();
  EXPECT_EQ(KiFacetRefinementDebug(r), 0u);
  for (KtNat32 n : {387u, 388u, 389u, 390u, 391u}) {
    const auto raised = diags.numbered(n);
    ASSERT_EQ(raised.size(), 1u) << n;
    EXPECT_EQ(raised[0].status, KI_STATUS_DEBUG) << n;
  }
  // The first argument of 388 is the flatness, and the second of 391 is the flag word; the values
  // are those of the built-in record.
  EXPECT_EQ(diags.numbered(388)[0].args.at(0).value.dbl, 0.5);
  EXPECT_EQ(diags.numbered(391)[0].args.at(1).value.nat32, 0x441u);
  diags.clear();
  EXPECT_EQ(KiFacetRefinementDebug(nullptr), 0u);
  // Without a record there is a single diagnostic in place of the five, and the status is still 0.
  EXPECT_EQ(diags.all().size(), 1u);
  KiFacetRefinementDestroy(r);
}

TEST_F(Refinements, FailureWordsBecomeDiagnosticsUnderTheMask) {
  kitest::DiagnosticCapture diags;
  // Only the address of this integer matters: it has to come back as the diagnostic's argument.
  int primitive = 0;
  auto *p = reinterpret_cast<KtPrim *>(&primitive);
  EXPECT_EQ(KsFacetCheckForFailure(0x2, p), 0u) << "outside the view, not in the default mask";
  EXPECT_TRUE(diags.all().empty());
  EXPECT_EQ(KsFacetCheckForFailure(0x80, p), 0x20000042u) << "interrupted";
  EXPECT_EQ(KsFacetCheckForFailure(0x100, p), 0x20000006u) << "out of memory";
  // The mask now lets 0x1 and 0x100 through. The word below has both, and the call returns the
  // out-of-memory status even though the diagnostic for 0x1 has a status of its own.
  ASSERT_EQ(set(0xD000A, ki::data_bits(0x101)), 0u);
  diags.clear();
  EXPECT_EQ(KsFacetCheckForFailure(0x80000101u, p), 0x20000006u);
  ASSERT_EQ(diags.numbered(947).size(), 1u);
  EXPECT_EQ(diags.numbered(947)[0].status, 0x20000022u);
  EXPECT_EQ(diags.numbered(947)[0].args.at(0).value.ptr, p);
  // This mask includes 0x2, which was passed over under the default one. The word below sets 0x2
  // and 0x20, and two diagnostics come from the one call.
  ASSERT_EQ(set(0xD000A, ki::data_bits(0xFF)), 0u);
  diags.clear();
  EXPECT_EQ(KsFacetCheckForFailure(0x80000022u, p), 0x20000012u) << "the last diagnostic's status";
  EXPECT_TRUE(diags.has(855));
  EXPECT_TRUE(diags.has(951));
  // The same bit raised 947 above when the word also had its top bit set; without that bit the
  // call returns 0 although the mask includes 0x1.
  EXPECT_EQ(KsFacetCheckForFailure(0x1, p), 0u) << "a face failure from the interface raises nothing";
}

}  // namespace
