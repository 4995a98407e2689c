// Criteria objects through the real object streams and archives: what each form
// keeps and loses, records of the first stream version, archive elements of older
// writers, shared references, and records whose values are out of range.

#include <cstring>
#include <string>
#include <vector>

#include "kiiomgr.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "rp_store.h"
#include "rp_test.h"

namespace {

using rptest::boolean;
using rptest::flt;
using rptest::nat;
using R = KtRadiosityRefinement;

// The type number that streams, archives and the object registry all use for criteria objects.
// With plain kType the value handed to a write or read is the object itself; with kReference it is
// the address of a pointer to the object.
constexpr KtNat32 kType = 0x60001;
constexpr KtNat32 kReference = KI_DATA_OBJECT_REFERENCE | kType;

class CriteriaFormsTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so each one gets its own kernel, with the archive,
  // object and stream modules installed by this callback.
  rptest::Kernel kernel{[] {
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
  }};
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }

  // Criteria with every field of their own.
  static R *distinct() {
    // The numbers differ from field to field, so a reader or writer that swaps two fields shows up
    // in expect_same. The derived sizes are assigned directly and last, because setting a
    // criterion can write them too, as the minimum area does with min_area_eps. The caller
    // destroys the object.
    R *r = KiRadiosityRefinementCreate();
    rptest::set_criterion(r, KI_RP_CRIT_MESH_ACCURACY, flt(45));
    rptest::set_criterion(r, KI_RP_CRIT_MIN_AREA, flt(0.25f));
    rptest::set_criterion(r, KI_RP_CRIT_MAX_AREA, flt(4.5f));
    rptest::set_criterion(r, KI_RP_CRIT_MAX_ELT_AREA, flt(2.5f));
    rptest::set_criterion(r, KI_RP_CRIT_MIN_PAT_AREA, flt(0.125f));
    rptest::set_criterion(r, KI_RP_CRIT_NUM_PATCHES, nat(7));
    rptest::set_criterion(r, KI_RP_CRIT_INIT_ELEMENTS, nat(9));
    rptest::set_criterion(r, KI_RP_CRIT_MAX_ELEMENTS, nat(900));
    rptest::set_criterion(r, KI_RP_CRIT_MIN_SAMPLES, nat(6));
    rptest::set_criterion(r, KI_RP_CRIT_MAX_SAMPLES, nat(12));
    rptest::set_criterion(r, KI_RP_CRIT_FF_ACCURACY, rptest::enumeration(2));
    rptest::set_criterion(r, KI_RP_CRIT_KEEP_EDGES, boolean(1));
    rptest::set_criterion(r, KI_RP_CRIT_MESH_BITS, rptest::bits(0xA));
    // Derived sizes as a scene gives them.
    r->min_area_eps = 0.003f;
    r->max_edge_len = 1.75f;
    r->max_elt_edge_len = 0.875f;
    r->min_pat_area_eps = 0.0625f;
    r->quality = 7;
    return r;
  }

  using Bytes = std::vector<unsigned char>;
  // Writes one object to a fresh memory stream and returns its bytes. They are copied out before
  // the close, since the pointer leads into the stream's own memory. A failed write is recorded
  // with EXPECT, as ASSERT cannot be used in a function that returns a value.
  static Bytes written(KtNat32 type, void *value) {
    KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
    EXPECT_EQ(KiDataObjectWrite(type, value, s), 0u);
    auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
    Bytes b(p, p + KsStreamLength(s));
    KiStreamClose(s, 1);
    return b;
  }
  // The bytes come in by value, which gives the stream a writable buffer that outlives it. The
  // byte order must be the one written() uses. The status is returned rather than checked, so that
  // a test can also expect a refusal.
  static KtStatus read_back(Bytes b, KtNat32 type, void *value) {
    KtObjectStream *s = KiStreamOpenMemory(b.data(), static_cast<KtNat32>(b.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    const KtStatus st = KiDataObjectRead(type, value, s);
    KiStreamClose(s, 0);
    return st;
  }

  // The archive of the object as XML text, and the object an archive text reads as.
  static std::string xml_of(R *r) {
    // The argument 1 asks for the text form. The string is built with the length the source
    // reports, and before the source is destroyed, because the block belongs to the source.
    KcDataSource *source = KsKSACreateDataSourceMemory(1);
    _KtKSAObject out{kType, r, 0, 0};
    EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
    void *block = nullptr;
    const KtNat32 n = KsKSADataSourceMemoryGetBuffer(source, &block);
    std::string text(static_cast<const char *>(block), n);
    KsKSADestroyDataSource(source);
    return text;
  }
  // The text is copied into a block from KiAllocate, which is handed to the source and not freed
  // here. The object description starts out zeroed, so a read that makes nothing returns null. An
  // object that does come back is the caller's to destroy.
  static R *read_xml(const std::string &text, KtStatus *status) {
    KcDataSource *source = KsKSACreateDataSourceMemory(1);
    void *block = KiAllocate(static_cast<KtNat32>(text.size()));
    std::memcpy(block, text.data(), text.size());
    KsKSADataSourceMemorySetBuffer(source, block, static_cast<KtNat32>(text.size()));
    _KtKSAObject in{};
    *status = KsKSARead(source, &in);
    KsKSADestroyDataSource(source);
    return static_cast<R *>(in.data);
  }
  // The text without the attribute, or with its value replaced.
  static std::string edited(std::string text, const std::string &name, const char *value = nullptr) {
    // The leading space and the trailing equals sign and quote make the match exact: min_area
    // finds neither min_area_usr nor a longer name that ends the same way. For min_area="0.5" the
    // key has 11 characters, so the value starts at offset 11 and its closing quote is at 14;
    // erasing takes 15 characters, from the space through that quote.
    const std::string key = " " + name + "=\"";
    const size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << name;
    // The offsets below mean nothing without a match, so the text goes back unchanged after the
    // failure is recorded.
    if (at == std::string::npos) return text;
    const size_t end = text.find('"', at + key.size());
    if (value)
      text.replace(at + key.size(), end - at - key.size(), value);
    else
      text.erase(at, end + 1 - at);
    return text;
  }
};

// Floats are compared exactly, so an expected value must be computed with the same roundings as
// the reader's. The reference count is left out, because it belongs to each object in memory and
// not to its criteria.
void expect_same(const R &a, const R &b) {
  EXPECT_EQ(a.bits, b.bits);
  EXPECT_EQ(a.setbits, b.setbits);
  EXPECT_EQ(a.mesh_accu, b.mesh_accu);
  EXPECT_EQ(a.min_area, b.min_area);
  EXPECT_EQ(a.min_area_eps, b.min_area_eps);
  EXPECT_EQ(a.min_pat_area, b.min_pat_area);
  EXPECT_EQ(a.min_pat_area_eps, b.min_pat_area_eps);
  EXPECT_EQ(a.max_area, b.max_area);
  EXPECT_EQ(a.max_edge_len, b.max_edge_len);
  EXPECT_EQ(a.max_elt_area, b.max_elt_area);
  EXPECT_EQ(a.max_elt_edge_len, b.max_elt_edge_len);
  EXPECT_EQ(a.num_pats, b.num_pats);
  EXPECT_EQ(a.init_elts, b.init_elts);
  EXPECT_EQ(a.max_elts, b.max_elts);
  EXPECT_EQ(a.min_samples, b.min_samples);
  EXPECT_EQ(a.max_samples, b.max_samples);
  EXPECT_EQ(a.quality, b.quality);
  EXPECT_EQ(a.min_samples_index, b.min_samples_index);
  EXPECT_EQ(a.ff_accu, b.ff_accu);
}

TEST_F(CriteriaFormsTest, TheTypeAndTheElementAreDeclaredOnce) {
  EXPECT_NE(KiObjectGetFunc(kType, KI_OBJECT_FUNC_WRITER), nullptr);
  EXPECT_NE(KiObjectGetFunc(kType, KI_OBJECT_FUNC_REF_GENERATOR), nullptr);
  KcTagIntBase *element = KsKSAInterpreterGet(kType);
  ASSERT_NE(element, nullptr);
  // Another system update must not replace the registered element, so the same pointer has to come
  // back.
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(KsKSAInterpreterGet(kType), element);
}

// The stream keeps areas as fractions capped at 1 and no minimum patch area.
TEST_F(CriteriaFormsTest, AStreamKeepsAreasUpToTheSceneAndLosesThePatchArea) {
  R *r = distinct();
  ASSERT_EQ(rptest::set_criterion(r, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
  ASSERT_EQ(rptest::set_criterion(r, KI_RP_CRIT_MIN_AREA, flt(250)), 0u);
  const KtFloat eps = r->min_area_eps;
  EXPECT_FLOAT_EQ(eps, 250.0f) << "absolute: the area itself";
  R *back = KiRadiosityRefinementCreate();
  ASSERT_EQ(read_back(written(kType, r), kType, back), 0u);
  // 250 percent is the fraction 2.5, which is capped at 1 and read back as 100. The derived size
  // beside it passes uncapped, so it still holds 250.
  EXPECT_EQ(back->min_area, 100.0f);
  EXPECT_EQ(back->min_area_eps, eps);
  EXPECT_EQ(back->min_pat_area, 0.0f);
  EXPECT_EQ(back->min_pat_area_eps, 0.0f);
  R expected = *r;
  expected.min_area = 100.0f;
  // These areas, 4.5 and 2.5 percent, lie below the cap. They go through the same two
  // multiplications as in the stream, since the result may differ from the original in the last
  // bit.
  expected.max_area = r->max_area * 0.01f * 100.0f;
  expected.max_elt_area = r->max_elt_area * 0.01f * 100.0f;
  expected.min_pat_area = expected.min_pat_area_eps = 0.0f;
  expect_same(expected, *back);
  EXPECT_EQ(back->ref_count, 1u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(back), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

TEST_F(CriteriaFormsTest, ReferencesToOneObjectReadBackShared) {
  R *r = distinct();
  R *refs[2] = {r, r};
  // Both references have to go into one stream to be recognised as the same object, so written(),
  // which opens a stream for each value, cannot be used here.
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_EQ(KiDataObjectWrite(kReference, &refs[0], s), 0u);
  ASSERT_EQ(KiDataObjectWrite(kReference, &refs[1], s), 0u);
  auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes b(p, p + KsStreamLength(s));
  KiStreamClose(s, 1);
  KtObjectStream *in = KiStreamOpenMemory(b.data(), static_cast<KtNat32>(b.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  R *got[2] = {};
  ASSERT_EQ(KiDataObjectRead(kReference, &got[0], in), 0u);
  ASSERT_EQ(KiDataObjectRead(kReference, &got[1], in), 0u);
  KiStreamClose(in, 0);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0]->ref_count, 2u);
  // The two reads left two references: the release gives up one, and the destroy below gives up
  // the last.
  EXPECT_EQ(rp::ks_rp_ref_release(got[0]), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(got[1]), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

// Version 1 mixed values and set bits in one word; the rest of the value bits are
// the template's.
TEST_F(CriteriaFormsTest, AFirstVersionWordReadsAsValueAndSetBits) {
  // The version is a setting of the type, so it is lowered only for the write and put back before
  // the read. The reader therefore has to go by the version in the record.
  ASSERT_EQ(KiObjectSetVersion(kType, 1), 0u);
  R old = *rp::ks_ra_state()->default_criteria;
  old.bits = 0x2 | 0x1;
  const Bytes one = written(kType, &old);
  ASSERT_EQ(KiObjectSetVersion(kType, 2), 0u);
  R *back = KiRadiosityRefinementCreate();
  ASSERT_EQ(read_back(one, kType, back), 0u);
  // Only the adaptive bit is set, whatever set bits the copied default criteria had: in version 1
  // they come from the mixed word alone.
  EXPECT_EQ(back->setbits, rp::kSetAdaptive);
  EXPECT_EQ(back->bits, rp::kTemplate.bits | rp::kBitAdaptive);
  EXPECT_EQ(KiRadiosityRefinementCriterionState(back, KI_RP_CRIT_ADAP_MESHING), KI_RP_CRIT_STATE_SET);
  EXPECT_EQ(rptest::criterion(back, KI_RP_CRIT_ADAP_MESHING).value.boolean, 1u);
  KtNat32 bits = 0, set = 0;
  // The conversion called directly. Five old bits give two set bits and three value bits on top of
  // the template's; removing direct area light is expected among the values but has no set bit.
  rp::ks_rp_ref_newbits(0x4 | 0x8 | 0x10000000 | 0x2000000 | 0x400000, &bits, &set);
  EXPECT_EQ(set, rp::kSetKeepEdges | rp::kSetMeshBits);
  EXPECT_EQ(bits, rp::kTemplate.bits | rp::kBitKeepEdges | 0x8 | rp::kBitRemoveAreaDirect);
  EXPECT_EQ(KiRadiosityRefinementDestroy(back), 0u);
}

// Sample counts beyond 1 to 64 and qualities beyond 9 are brought back in range with
// the pattern row of the count kept; an unknown form-factor method is refused.
TEST_F(CriteriaFormsTest, RecordsOutOfRangeAreMendedOrRefused) {
  // A plain copy whose fields are written directly, so the bad values reach the record without
  // passing through the setters.
  R raw = *rp::ks_ra_state()->default_criteria;
  raw.min_samples = 200;
  raw.max_samples = 0;
  raw.min_samples_index = 0;
  raw.quality = 40;
  R *back = KiRadiosityRefinementCreate();
  ASSERT_EQ(read_back(written(kType, &raw), kType, back), 0u);
  EXPECT_EQ(back->min_samples, 64u);
  // The maximum of 0 ends at 64 and not at 1, the low end of the range, so it does not fall below
  // the mended minimum.
  EXPECT_EQ(back->max_samples, 64u);
  EXPECT_EQ(back->min_samples_index, rp::ks_rp_sort_sampling(64));
  EXPECT_EQ(back->quality, 9u);
  // Starting again from the defaults leaves the form-factor method as the only bad value, so the
  // refusal can have no other cause.
  raw = *rp::ks_ra_state()->default_criteria;
  raw.ff_accu = 5;
  const R before = *back;
  EXPECT_EQ(read_back(written(kType, &raw), kType, back), rptest::kBad);
  EXPECT_EQ(std::memcmp(&before, back, sizeof before), 0) << "nothing of the record taken";
  EXPECT_EQ(KiRadiosityRefinementDestroy(back), 0u);
}

TEST_F(CriteriaFormsTest, AnElementRoundTripsButForTheReferenceCount) {
  R *r = distinct();
  ASSERT_EQ(rptest::set_criterion(r, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
  ASSERT_EQ(rptest::set_criterion(r, KI_RP_CRIT_MAX_AREA, flt(320)), 0u);
  // A second reference on the original makes its count 2, so the count of 1 expected on the copy
  // shows that the archive does not carry it over.
  rp::ks_rp_ref_hold(r);
  // Both forms of the archive are tried; 1 is the text that xml_of produces. The comparison is
  // exact, so the text must hold enough digits to give each float back unchanged.
  for (KtNat32 text : {0u, 1u}) {
    KcDataSource *source = KsKSACreateDataSourceMemory(text);
    _KtKSAObject out{kType, r, 0, 0};
    ASSERT_EQ(KsKSAWrite(source, &out, 0), 0u) << text;
    _KtKSAObject in{};
    ASSERT_EQ(KsKSARead(source, &in), 0u) << text;
    auto *back = static_cast<R *>(in.data);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, r);
    expect_same(*r, *back);
    EXPECT_EQ(back->max_area, 320.0f) << "whole areas beside the fractions";
    EXPECT_EQ(back->ref_count, 1u);
    // This destroys the object that back points to, so back must not be used after it.
    EXPECT_EQ(KiKSAObjectDestroy(&in), 0u);
    KsKSADestroyDataSource(source);
  }
  EXPECT_EQ(rp::ks_rp_ref_release(r), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

// Elements of writers without the whole areas or the patch area.
TEST_F(CriteriaFormsTest, OlderElementsTakeFractionsAndGoWithoutThePatchArea) {
  R *r = distinct();
  const std::string text = xml_of(r);
  ASSERT_NE(text.find("min_area_usr"), std::string::npos) << text;
  KtStatus st = 0;
  // With the whole area gone, the reader falls back on the fraction: 0.5 times 100 gives 50. The
  // original had 0.25 percent, so 50 can only come from the edited attribute.
  R *back = read_xml(edited(edited(text, "min_area_usr"), "min_area", "0.5"), &st);
  ASSERT_EQ(st, 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_FLOAT_EQ(back->min_area, 50.0f);
  KiRadiosityRefinementDestroy(back);

  back = read_xml(edited(edited(text, "min_pat_area"), "min_pat_area_eps"), &st);
  ASSERT_EQ(st, 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->min_pat_area, 0.0f);
  // A missing derived patch size reads as -1 from an element, whereas a stream record gives 0.
  EXPECT_EQ(back->min_pat_area_eps, -1.0f);
  KiRadiosityRefinementDestroy(back);

  // Without a required attribute nothing is made (and nothing is left behind).
  back = read_xml(edited(text, "setbits"), &st);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

}  // namespace
