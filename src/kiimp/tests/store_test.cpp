// The stored forms: every class through an object stream and through an archive,
// bit for bit but W, which a read rebuilds from U and V, the reversed torus included; reads that fail or lack a part are
// refused and give their record back; and the debug output of a record.

#include <cctype>
#include <string>

#include "im_test.h"

namespace {

using namespace imtest;

using Bytes = std::vector<unsigned char>;

struct Store : ::testing::Test {
  Kernel k{true};
  std::vector<KtPrim *> made;
  void SetUp() override {
    ASSERT_FALSE(KI_FAILED(k.start_status));
    ASSERT_EQ(KiSystemUpdate() & 2u, 0u);
  }
  void TearDown() override {
    for (KtPrim *p : made) KiPrimitiveDestroy(p);
  }
};

// The members with a section applied to some, so that turned frames are stored too.
std::vector<std::pair<std::string, KtPrim *>> samples() {
  std::vector<std::pair<std::string, KtPrim *>> out;
  for (const Member &m : members()) out.emplace_back(m.name, m.make());
  const KtDoublePoint o = pt(0, 0, 0), ref = pt(0.3, 0.9, -0.4);
  const KtDoubleVector z = vec(0, 0, 1), tilt = vec(0.2, 0.5, -1);
  out.emplace_back("torus -0.2, 0.8", KiPrimitiveCreateTorus(&o, &z, -0.2, 0.8));
  KtPrim *s = KiPrimitiveCreateSphere(&o, 2);
  KiPrimitiveSectionSphere(s, &tilt, -1, 1.5, &ref, 200);
  out.emplace_back("sectioned sphere", s);
  return out;
}

std::string bytes_of(const KtImpSurf *r, im::Class c) {
  return std::string(reinterpret_cast<const char *>(r), im::surface_size(im::kInfo[c].fields));
}

// The bytes a read of `r` gives: everything as stored, W rebuilt as U x V (turned
// for a reversed axis), since W itself is not stored.
std::string read_bytes_of(const KtImpSurf *r, im::Class c) {
  std::string b = bytes_of(r, c);
  auto *w = reinterpret_cast<KtImpSurf *>(b.data());
  const KtDouble *u = r->u_axis, *v = r->v_axis, sign = (r->flags & im::kAxisReversed) ? -1 : 1;
  w->w_axis[0] = sign * (u[1] * v[2] - u[2] * v[1]);
  w->w_axis[1] = sign * (u[2] * v[0] - u[0] * v[2]);
  w->w_axis[2] = sign * (u[0] * v[1] - u[1] * v[0]);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(w->w_axis[k], r->w_axis[k], 1e-15) << "W is U x V up to rounding";
  return b;
}

Bytes written(KtPrim *p) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(slot<KtSurfWriteFunc>(p, KI_SURF_CLASS_WRITE)(record(p), s), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes out(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return out;
}

KtImpSurf *read_back(KtPrim *p, Bytes b) {
  KtObjectStream *s = KiStreamOpenMemory(b.data(), KtNat32(b.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  auto *r = static_cast<KtImpSurf *>(slot<KtSurfReadFunc>(p, KI_SURF_CLASS_READ)(s));
  KiStreamClose(s, 0);
  return r;
}

TEST_F(Store, EveryClassRoundTripsThroughAnObjectStreamWithItsAxisRebuilt) {
  for (auto [name, p] : samples()) {
    SCOPED_TRACE(name);
    made.push_back(p);
    ASSERT_NE(p, nullptr);
    const im::Class c = im::Class(im::class_of(class_of(p)));
    const KtNat32 held = records_in_use(c);
    KtImpSurf *r = read_back(p, written(p));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bytes_of(r, c), read_bytes_of(record(p), c));
    EXPECT_EQ(r->refs, 1u);
    slot<KtSurfDestroyFunc>(p, KI_SURF_CLASS_DESTROY)(r);
    EXPECT_EQ(records_in_use(c), held);
  }
}

// The layout of the stream: origin (type 15), U and V (type 14), one word of flags
// and kind (type 2), then the fields (type 5).
TEST_F(Store, TheBinaryFormIsTheFrameAWordAndTheFields) {
  const KtDoublePoint o = pt(0, 0, 0);
  const KtDoubleVector z = vec(0, 0, 1);
  KtPrim *t = KiPrimitiveCreateTorus(&o, &z, -0.2, 0.8);
  made.push_back(t);
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  KtImpSurf *r = record(t);
  KtNat32 word = 2 + 256 * 4;
  double minor = -0.2, major = 0.8;
  KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE_POINT, r->origin, s);
  KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE_VECTOR, r->u_axis, s);
  KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE_VECTOR, r->v_axis, s);
  KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &word, s);
  KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &minor, s);
  KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &major, s);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  const Bytes expected(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  EXPECT_EQ(written(t), expected);
  // Read back, the reversed axis is W = -(U x V): -Z for this frame.
  KtImpSurf *back = read_back(t, expected);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(v3(back->w_axis), (V3{0, 0, -1}));
  EXPECT_EQ(back->flags, im::kAxisReversed);
  slot<KtSurfDestroyFunc>(t, KI_SURF_CLASS_DESTROY)(back);
}

TEST_F(Store, ATruncatedStreamIsRefusedAndItsRecordGoesBack) {
  const KtDoublePoint o = pt(0, 0, 0);
  const KtDoubleVector rise = vec(0, 0, 1);
  KtPrim *h = KiPrimitiveCreateHelix(&o, &rise, 0.1, 1, 2);
  made.push_back(h);
  const Bytes full = written(h);
  // From one byte: an empty memory stream is one the stream module makes a block for.
  for (size_t n = 1; n < full.size(); n += 3) {
    EXPECT_EQ(read_back(h, Bytes(full.begin(), full.begin() + n)), nullptr) << n << " bytes";
    EXPECT_EQ(records_in_use(im::kHelix), 1u) << n << " bytes";
  }
  // A primitive left without its data by a refused read evaluates to nothing.
  const KtDouble uv[2] = {0.5, 0.5};
  KtDouble out[3];
  EXPECT_EQ(slot<KtSurfPointFunc>(h, KI_SURF_CLASS_POINT)(nullptr, uv, out), 0x40000012u);
}

Bytes prim_bytes(KtPrim *p) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | 0x20001u, &p, s), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes out(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return out;
}

// Whole primitives through the geometry model's stream: the surfaces module finds
// the class by name and hands the record's form to it.
TEST_F(Store, WholePrimitivesComeBackWithTheirClassRecordAndShape) {
  for (auto [name, p] : samples()) {
    SCOPED_TRACE(name);
    made.push_back(p);
    const Bytes bytes = prim_bytes(p);
    KtObjectStream *s = KiStreamOpenMemory(const_cast<unsigned char *>(bytes.data()), KtNat32(bytes.size()),
                                           KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    KtPrim *q = nullptr;
    ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | 0x20001u, &q, s), 0u);
    KiStreamClose(s, 0);
    ASSERT_NE(q, nullptr);
    made.push_back(q);
    ASSERT_EQ(class_of(q), class_of(p));
    const im::Class c = im::Class(im::class_of(class_of(p)));
    EXPECT_NE(record(q), record(p));
    EXPECT_EQ(bytes_of(record(q), c), read_bytes_of(record(p), c));
    EXPECT_EQ(range(q), range(p));
    EXPECT_EQ(flags(q), flags(p));
    EXPECT_EQ(prim_bytes(q), bytes);
  }
}

/* ---- archives ------------------------------------------------------------------------------------------- */

KtImpSurf *archive_round_trip(im::Class c, KtImpSurf *r, KtStatus *status = nullptr) {
  KcDataSource *source = KsKSACreateDataSourceMemory(0);
  _KtKSAObject out{im::kInfo[c].tag, r, 0, 0};
  EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
  _KtKSAObject in{};
  const KtStatus s = KsKSARead(source, &in);
  if (status) *status = s;
  KsKSADestroyDataSource(source);
  return static_cast<KtImpSurf *>(in.data);
}

TEST_F(Store, EveryClassRoundTripsThroughAnArchiveWithItsAxisRebuilt) {
  for (auto [name, p] : samples()) {
    SCOPED_TRACE(name);
    made.push_back(p);
    ASSERT_NE(p, nullptr);
    const im::Class c = im::Class(im::class_of(class_of(p)));
    const KtNat32 held = records_in_use(c);
    KtImpSurf *r = archive_round_trip(c, record(p));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bytes_of(r, c), read_bytes_of(record(p), c));
    slot<KtSurfDestroyFunc>(p, KI_SURF_CLASS_DESTROY)(r);
    EXPECT_EQ(records_in_use(c), held);
  }
}

// The text form of a torus with one part cut out (from `from` to the end of `to`,
// with the white space before it), read back.
struct Edited {
  KtStatus status;
  KtImpSurf *record;
};
std::string cut(std::string text, const std::string &from, const std::string &to) {
  const size_t at = from.empty() ? std::string::npos : text.find(from);
  if (at == std::string::npos) return text;
  size_t begin = at;
  while (begin > 0 && std::isspace(static_cast<unsigned char>(text[begin - 1]))) --begin;
  const size_t end = text.find(to, at + from.size());
  return text.erase(begin, end + to.size() - begin);
}
Edited read_edited(KtImpSurf *r, const std::string &from, const std::string &to) {
  KcDataSource *source = KsKSACreateDataSourceMemory(1);
  _KtKSAObject out{KI_IMP_TAG_TORUS, r, 0, 0};
  EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
  void *block = nullptr;
  const KtNat32 n = KsKSADataSourceMemoryGetBuffer(source, &block);
  const std::string text(static_cast<const char *>(block), n);
  KsKSADestroyDataSource(source);
  const std::string edited = cut(text, from, to);
  EXPECT_EQ(edited != text, !from.empty()) << text;
  KcDataSource *in = KsKSACreateDataSourceMemory(1);
  void *copy = KiAllocate(KtNat32(edited.size()));
  std::memcpy(copy, edited.data(), edited.size());
  KsKSADataSourceMemorySetBuffer(in, copy, KtNat32(edited.size()));
  _KtKSAObject got{};
  const KtStatus s = KsKSARead(in, &got);
  KsKSADestroyDataSource(in);
  return {s, static_cast<KtImpSurf *>(got.data)};
}

TEST_F(Store, AnArchivedSurfaceMissingAPartIsRefusedAndLeaksNoRecord) {
  const KtDoublePoint o = pt(0, 0, 0);
  const KtDoubleVector z = vec(0, 0, 1);
  KtPrim *t = KiPrimitiveCreateTorus(&o, &z, 0.2, 0.8);
  made.push_back(t);
  struct Cut {
    const char *what, *from, *to;
  };
  const Cut cuts[] = {
      {"no major_radius", "major_radius=\"", "\""},
      {"no frame", "<ImplicitSurf", "</ImplicitSurf>"},
      {"no origin", "origin=\"", "\""},
      {"no flags", "flags=\"", "\""},
  };
  for (const Cut &c : cuts) {
    SCOPED_TRACE(c.what);
    const Edited e = read_edited(record(t), c.from, c.to);
    EXPECT_EQ(e.record, nullptr);
    EXPECT_EQ(records_in_use(im::kTorus), 1u) << "only the primitive's own";
  }
  // The text as written reads back whole.
  const Edited same = read_edited(record(t), "", "");
  ASSERT_NE(same.record, nullptr);
  EXPECT_EQ(bytes_of(same.record, im::kTorus), read_bytes_of(record(t), im::kTorus));
  slot<KtSurfDestroyFunc>(t, KI_SURF_CLASS_DESTROY)(same.record);
}

/* ---- debug output --------------------------------------------------------------------------------------- */

TEST_F(Store, TheDebugOutputShowsTheFrameAndTheFields) {
  const KtDoublePoint o = pt(1, 2, 3);
  const KtDoubleVector z = vec(0, 0, 1);
  KtPrim *d = KiPrimitiveCreateDisk(&o, &z, 0.5, 2);
  made.push_back(d);
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(slot<KtSurfDebugFunc>(d, KI_SURF_CLASS_DEBUG)(record(d)), 0u);
  std::vector<KtNat32> numbers;
  for (const auto &x : capture.all())
    if (x.module == KI_MODULE_IMPLICIT) numbers.push_back(x.number);
  EXPECT_EQ(numbers, (std::vector<KtNat32>{395, 396, 396, 396, 396, 400}));
  const auto axes = capture.numbered(396);
  ASSERT_EQ(axes.size(), 4u);
  EXPECT_EQ(axes[0].strings, (std::vector<std::string>{"Ref"}));
  EXPECT_NE(axes[0].text.find("1 2 3"), std::string::npos) << axes[0].text;
  EXPECT_NE(capture.numbered(400)[0].text.find("0.5"), std::string::npos);
}

}  // namespace
