// Transforms in archives, binary and XML: the identity writes only its flags, a
// linear transform one matrix, a list its members in order; transforms shared by
// two parents come back shared; a foreign sub-element is no data; a primitive's
// transform goes through the property's archive call-backs; and the elements are
// declared for whoever looks them up.

#include <string>

#include "kigeom.h"
#include "kixform.h"
#include "la_test.h"
#include "pg_internal.h"
#include "xf_internal.h"

namespace {

constexpr KtNat32 kTagTransform = 0xF0001u, kTagLinear = 0xF0002u, kTagList = 0xF0003u;

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryKSAIO);
    start_status = KiSystemStart();
    KiSystemUpdate();
  }
  KtStatus start_status = 0;
};

struct TransformArchives : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
};

KtTransform translation(double x, double y, double z) {
  KtTransform t = KiTransformCreate();
  KtDoubleVector v{x, y, z};
  EXPECT_EQ(KiTransformTranslate(t, &v), 0u);
  return t;
}

void expect_same_map(KtTransform a, KtTransform b) {
  KtMatrix ma, mb;
  ASSERT_EQ(KiTransformGetMatrix(a, ma), 0u);
  ASSERT_EQ(KiTransformGetMatrix(b, mb), 0u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(ma[r][c], mb[r][c]) << r << c;
}

// An object written to a memory archive of the form, the archive's bytes, and the
// object read back (null when the read failed).
struct Trip {
  latest::Bytes bytes;
  _KtKSAObject back{};
  KtStatus read_status = 0;
};
Trip round_trip(KtNat32 tag, void *object, KtNat32 text) {
  Trip t;
  KcDataSource *source = KsKSACreateDataSourceMemory(text);
  _KtKSAObject out{tag, object, 0, 0};
  EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
  t.bytes = latest::contents(source);
  KsKSADestroyDataSource(source);
  KcDataSource *in = latest::source_of(t.bytes, text);
  t.read_status = KsKSARead(in, &t.back);
  KsKSADestroyDataSource(in);
  return t;
}
std::string text_of(const latest::Bytes &b) { return std::string(b.begin(), b.end()); }
size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

std::vector<KtTransform> members(KtTransform t) {
  std::vector<KtTransform> m;
  if (t->cls->kind == KI_TRANSFORM_KIND_LIST)
    for (auto *n = static_cast<KtXfNode *>(t->data); n; n = n->next) m.push_back(n->member);
  return m;
}

TEST_F(TransformArchives, TheElementsAreDeclaredAndMappedOntoTheObjectType) {
  for (KtNat32 tag : {kTagTransform, kTagLinear, kTagList}) EXPECT_NE(KsKSAInterpreterGet(tag), nullptr) << tag;
}

TEST_F(TransformArchives, EachKindComesBackInBothForms) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    // The identity: its flags and no sub-element.
    KtTransform id = KiTransformCreate();
    Trip a = round_trip(kTagTransform, id, text);
    ASSERT_EQ(a.read_status, 0u);
    auto back = static_cast<KtTransform>(a.back.data);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KiTransformGetType(back) & KI_TRANSFORM_FLAG_PROJECTIVE, 0u);
    if (text) {
      const std::string xml = text_of(a.bytes);
      EXPECT_NE(xml.find("<Transform"), std::string::npos) << xml;
      EXPECT_EQ(xml.find("TransformLinear"), std::string::npos) << xml;
    }
    KiKSAObjectDestroy(&a.back);
    // A linear one: one matrix, the inverse recomputed.
    KtTransform t = translation(1, -2, 3.5);
    Trip b = round_trip(kTagTransform, t, text);
    ASSERT_EQ(b.read_status, 0u);
    back = static_cast<KtTransform>(b.back.data);
    ASSERT_NE(back, nullptr);
    expect_same_map(back, t);
    KtDoublePoint p{0, 0, 0}, q{};
    ASSERT_EQ(KiTransformInverseDoublePoint(&q, &p, back), 0u);
    EXPECT_DOUBLE_EQ(q.x, -1);
    EXPECT_DOUBLE_EQ(q.z, -3.5);
    if (text) {
      EXPECT_EQ(count_of(text_of(b.bytes), "<Matrix"), 1u) << text_of(b.bytes);
    }
    KiKSAObjectDestroy(&b.back);
    // A list: its members in order, one of them twice and shared.
    KtTransform list = translation(0, 0, 1);
    KtTransform u = translation(0, 5, 0);
    for (KtTransform m : {t, u, t}) ASSERT_EQ(KsTransformListConcatenate(list, m), 0u);
    Trip c = round_trip(kTagTransform, list, text);
    ASSERT_EQ(c.read_status, 0u);
    back = static_cast<KtTransform>(c.back.data);
    ASSERT_NE(back, nullptr);
    const auto was = members(list), m = members(back);
    ASSERT_EQ(was.size(), 4u);
    ASSERT_EQ(m.size(), 4u);
    for (size_t i = 0; i < m.size(); ++i) expect_same_map(m[i], was[i]);
    EXPECT_EQ(m[1] == m[3], was[1] == was[3]);
    EXPECT_NE(m[1], m[2]);
    expect_same_map(back, list);
    KiKSAObjectDestroy(&c.back);
    for (KtTransform x : {id, t, u, list}) KiTransformDestroy(x);
  }
}

// Reads the XML text; the transform read, or null.
KtTransform read_xml(const std::string &xml, _KtKSAObject &back, KtStatus &st) {
  KcDataSource *in = latest::source_of(latest::Bytes(xml.begin(), xml.end()), 1);
  st = KsKSARead(in, &back);
  KsKSADestroyDataSource(in);
  return static_cast<KtTransform>(back.data);
}

TEST_F(TransformArchives, AnElementWithoutFlagsIsRefusedAndAForeignSubElementIsNoData) {
  KtTransform list = translation(1, 2, 3);
  ASSERT_EQ(KsTransformListConcatenate(list, translation(0, 1, 0)), 0u);
  Trip good = round_trip(kTagTransform, list, 1);
  ASSERT_EQ(good.read_status, 0u);
  KiKSAObjectDestroy(&good.back);
  const std::string xml = text_of(good.bytes);
  const std::string outer = "flags=\"35\"";
  const size_t at = xml.find(outer);
  ASSERT_NE(at, std::string::npos) << xml;
  {
    std::string without = xml;
    without.replace(at, 5, "fla_s");
    _KtKSAObject back{};
    KtStatus st = 0;
    KtTransform t = read_xml(without, back, st);
    EXPECT_TRUE(KI_FAILED(st)) << without;
    EXPECT_EQ(t, nullptr);
    KiKSAObjectDestroy(&back);
  }
  {
    // The flags say linear, the sub-element is a list's chain: never taken as a matrix.
    std::string linear = xml;
    linear.replace(at, outer.size(), "flags=\"33\"");
    _KtKSAObject back{};
    KtStatus st = 0;
    KtTransform t = read_xml(linear, back, st);
    ASSERT_NE(t, nullptr) << st;
    EXPECT_EQ(t->data, nullptr);
    EXPECT_NE(t->cls->kind, KI_TRANSFORM_KIND_LINEAR);
    KiKSAObjectDestroy(&back);
  }
  KiTransformDestroy(list);
}

TEST_F(TransformArchives, APrimitivesTransformGoesThroughThePropertysArchiveCallBacks) {
  const KtNat32 code = KI_PROP_XFORM_TRANSFORM;
  KtPrim *p = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), 1, &code),
                                KI_PRIM_TYPE_POLYGON);
  KtPrim *q = KiPrimitiveCreate(p->contents, KI_PRIM_TYPE_POLYGON);
  KtTransform t = translation(0, 0, 9);
  ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
  // The write call-back writes the transform into the element being written; a
  // transform written so reads back and is taken by the read call-back.
  KtFunc write = ks_pg_def(pg::kPrim, KI_PROPERTY_INDEX(code)).ksa_write;
  KtFunc read = ks_pg_def(pg::kPrim, KI_PROPERTY_INDEX(code)).ksa_read;
  ASSERT_NE(write, nullptr);
  ASSERT_NE(read, nullptr);
  Trip trip = round_trip(kTagTransform, KiPrimitiveGetTransform(p), 0);
  ASSERT_EQ(trip.read_status, 0u);
  const KtPrimFlag flags = KiPrimitiveGetFlags(q);
  auto taken = reinterpret_cast<KtStatus (*)(KtPrim *, void *)>(read)(q, trip.back.data);
  EXPECT_EQ(taken, 0u);
  ASSERT_NE(KiPrimitiveGetTransform(q), nullptr);
  expect_same_map(KiPrimitiveGetTransform(q), t);
  EXPECT_EQ(KiPrimitiveGetFlags(q), flags) << "the flags are the primitive element's own";
  KiKSAObjectDestroy(&trip.back);  // the primitive holds a reference of its own
  expect_same_map(KiPrimitiveGetTransform(q), t);
  for (KtPrim *x : {p, q}) KiPrimitiveDestroy(x);
  KiTransformDestroy(t);
}

}  // namespace

namespace {

// Holders of transforms. A "Dropper" copies out what it needs and lets go of its
// children at once through the public destroy, as a holder taking over their contents
// does; a "Seer" only looks at them. Each notes the x translation of what it saw.
constexpr KtNat32 kDropper = 0x0A0F00, kSeer = 0x0A0F01;
std::vector<double> g_seen_x;

KtStatus note_children(KcTagStackElement *e, KtNat32 status, bool drop) {
  if (KI_FAILED(status)) return status;
  if (KtGenericReference ring = KsKSAReadStackGetSubElements(e))
    for (KtGenericReference p = ring->next;; p = p->next) {
      auto *r = static_cast<_KtKSAObject *>(p->datum);
      KtMatrix m;
      if (r->data && KiTransformGetMatrix(static_cast<KtTransform>(r->data), m) == 0) g_seen_x.push_back(m[3][0]);
      if (drop) {
        KiKSAObjectDestroy(r);
        r->data = nullptr;
      }
      if (p == ring) break;
    }
  return 0;
}
KtStatus dropper_read(KcTagStackElement *e, KtNat32 status) { return note_children(e, status, true); }
KtStatus seer_read(KcTagStackElement *e, KtNat32 status) { return note_children(e, status, false); }
template <KtNat32 kTag> KtStatus holder_write(KcWriter *w, void *object, KcTagAttributes *a) {
  KtStatus st = KsKSAWriteStartElement(w, kTag, a);
  return st | KsKSAInterpreterWrite(kTagTransform | KI_KSA_WRITE_REFERENCE, w, 0, 0, object);
}

}  // namespace

// The archive keeps a reference of its own to every transform it shares: one let go
// by the holder that read it in full is still whole for a later reference to it, and
// goes when the archive does.
TEST_F(TransformArchives, ATransformLetGoByItsFirstHolderStaysForALaterReference) {
  KsKSAInterpreterDeclare(kDropper, "Dropper", 0, nullptr, dropper_read, holder_write<kDropper>, nullptr, nullptr,
                          nullptr, nullptr);
  KsKSAInterpreterDeclare(kSeer, "Seer", 0, nullptr, seer_read, holder_write<kSeer>, nullptr, nullptr, nullptr,
                          nullptr);
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text);
    KtTransform t = translation(7, 0, 0);
    KcDataSource *s = KsKSACreateDataSourceMemory(text);
    KcObjectWriter w;
    ASSERT_EQ(w.Open(s), 0u);
    ASSERT_EQ(w.WriteRootStart(), 0u);
    ASSERT_EQ(w.Write(t, kDropper, 0, nullptr), 0u);
    ASSERT_EQ(w.Write(t, kSeer, 0, nullptr), 0u);
    ASSERT_EQ(w.WriteRootEnd(), 0u);
    ASSERT_EQ(w.Close(), 0u);
    KiTransformDestroy(t);
    g_seen_x.clear();
    _KtKSAObject root{};
    EXPECT_EQ(KI_FAILED(KsKSARead(s, &root)), 0u);
    EXPECT_EQ(g_seen_x, (std::vector<double>{7, 7}));
    KiKSAObjectDestroy(&root);
    KsKSADestroyDataSource(s);
  }
}
