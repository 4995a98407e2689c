// The surface primitive's properties: their declarations and defaults, copying and
// destroying through the class, the shared prim-face, the discontinuities and the
// class in object streams and archives (also when what is read is bad), and the
// debug printers.

#include <map>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "pg_internal.h"
#include "sf_test.h"

namespace {

using namespace sftest;

constexpr KtNat32 kPrimType = 0x20001u;  // the geometry model's primitive on object streams
// Tags of the test's own two archive elements, one for the class data and one for the holder
// around the properties.
constexpr KtNat32 kDataTag = 0x7F0001u, kHolderTag = 0x7F0002u;

using Bytes = std::vector<unsigned char>;

// Starts the kernel and a bilinear class for each test. The call counters live outside the
// fixture, so they are zeroed here or counts would carry over from one test to the next.
struct Props : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    calls() = {};
    c = bilinear_class();
  }
  Kernel k{true};
  KtSurfaceClass *c = nullptr;
};

// Writes the primitive into a stream that keeps its own memory. The bytes are copied out before
// the stream is closed, because the buffer belongs to it.
KtStatus write_prim(KtPrim *p, Bytes &out) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  const KtStatus st = KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | kPrimType, &p, s);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  out.assign(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return st;
}

// The bytes are taken by value, so the stream reads from a buffer that stays alive until it is
// closed. A failed read gives null, and the status tells why.
KtPrim *read_prim(Bytes bytes, KtStatus *status = nullptr) {
  KtObjectStream *s = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  KtPrim *p = nullptr;
  const KtStatus st = KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | kPrimType, &p, s);
  if (status) *status = st;
  KiStreamClose(s, 0);
  return KI_FAILED(st) ? nullptr : p;
}

// Reads the u side unless told otherwise. A missing array gives an empty list whatever the count
// says, so tests that care about the count read it separately.
std::vector<double> discs(KtPrim *p, KtNat32 array = KI_SURF_PROPERTY_U_DISC, KtNat32 count = KI_SURF_PROPERTY_NUM_U_DISC) {
  auto *a = get_property<KtDouble *>(p, array);
  const KtNat32 n = get_property<KtNat32>(p, count);
  return a ? std::vector<double>(a, a + n) : std::vector<double>{};
}

// Replaces the primitive's array (setting a property by hand does not free the old one).
KtStatus set_discs(KtPrim *p, const std::vector<double> &d, KtNat32 count, bool with_array = true) {
  if (auto *old = get_property<KtDouble *>(p, KI_SURF_PROPERTY_U_DISC)) KiDeallocate(old);
  KtDouble *a = nullptr;
  // The count is stored as given even when no array is made, which lets a test set up a count that
  // has no values behind it.
  if (with_array && !d.empty()) {
    // Taken from the kernel's allocator, because the array is later released with KiDeallocate, as
    // the old one is above.
    a = static_cast<KtDouble *>(KiAllocate(KtNat32(d.size() * sizeof(double))));
    std::copy(d.begin(), d.end(), a);
  }
  return set_property<KtNat32>(p, KI_SURF_PROPERTY_NUM_U_DISC, count) |
         set_property<KtDouble *>(p, KI_SURF_PROPERTY_U_DISC, a);
}

TEST_F(Props, DeclarationsAndDefaults) {
  const struct {
    KtNat32 code;
    const char *name;
    KtType type;
    KtNat32 count;
  } rows[] = {{273, "kisurf:face_loop", KI_TYPE_POINTER, 1},   {274, "kisurf:num_u_disc", KI_TYPE_NAT32, 1},
              {275, "kisurf:num_v_disc", KI_TYPE_NAT32, 1},    {276, "kisurf:surf_bound", KI_TYPE_FLOAT, 6},
              {277, "kisurf:class", KI_TYPE_POINTER, 1},       {278, "kisurf:data", KI_TYPE_POINTER, 1},
              {279, "kisurf:flags", KI_TYPE_BITFIELD, 1},      {280, "kisurf:surf_uv_bound", KI_TYPE_DOUBLE, 4},
              {281, "kisurf:u_disc", KI_TYPE_DOUBLE_PTR, 1},   {282, "kisurf:u_period", KI_TYPE_DOUBLE, 1},
              {283, "kisurf:v_disc", KI_TYPE_DOUBLE_PTR, 1},   {284, "kisurf:v_period", KI_TYPE_DOUBLE, 1},
              {298, "kisurf:topo-data", KI_TYPE_POINTER, 1},   {303, "kisurf:surf_contents", KI_TYPE_POINTER, 1},
              {532, "kisurf:topo-data", KI_TYPE_POINTER, 1},   {1040, "kisurf:topo-data", KI_TYPE_POINTER, 1}};
  for (const auto &r : rows) {
    const char *name = nullptr;
    KtType type = 0;
    KtNat32 count = 0;
    ASSERT_EQ(KiPropertyEnquire(r.code, &name, &type, &count, nullptr), 0u) << r.code;
    EXPECT_STREQ(name, r.name) << r.code;
    EXPECT_EQ(type, r.type) << r.code;
    EXPECT_EQ(count, r.count) << r.code;
  }
  // A primitive without the properties reads the defaults, typed as pointers.
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_SURFACE);
  // The primitive has the polygon contents but the surface type, so the surface properties are
  // absent from it and each query falls back to a default.
  ASSERT_NE(p, nullptr);
  // A default is handed out by address, so a property declared as FLOAT answers as FLOAT_PTR, and
  // bit fields and counts answer as NAT32_PTR. The bounds 0, -1 have their low end above their
  // high end, which makes an empty box.
  const struct {
    KtNat32 code;
    KtType type;
    std::vector<double> values;
  } defaults[] = {{277, KI_TYPE_POINTER, {0}},         {278, KI_TYPE_POINTER, {0}},
                  {273, KI_TYPE_POINTER, {0}},         {303, KI_TYPE_POINTER, {0}},
                  {276, KI_TYPE_FLOAT_PTR, {0, -1, 0, -1, 0, -1}},
                  {280, KI_TYPE_DOUBLE_PTR, {0, -1, 0, -1}}, {282, KI_TYPE_DOUBLE_PTR, {0}},
                  {284, KI_TYPE_DOUBLE_PTR, {0}},      {279, KI_TYPE_NAT32_PTR, {0}},
                  {274, KI_TYPE_NAT32_PTR, {0}},       {281, KI_TYPE_DOUBLE_PTR, {0}}};
  for (const auto &d : defaults) {
    _data v = ki::data_none();
    ASSERT_EQ(KiPrimitiveGetProperty(p, d.code, &v), 0u) << d.code;
    EXPECT_EQ(v.type, d.type) << d.code;
    for (size_t i = 0; i < d.values.size(); ++i) {
      double got = 0;
      // Turns each kind of value into a double so that a single comparison serves the whole table.
      switch (d.type) {
        case KI_TYPE_FLOAT_PTR: got = static_cast<KtFloat *>(v.value.ptr)[i]; break;
        // Property 281 is declared as a pointer to doubles, so its default has the same type as
        // that of a plain double. Its value is an address, though, and is read as an integer of
        // pointer size.
        case KI_TYPE_DOUBLE_PTR: got = d.code == 281 ? double(*static_cast<uintptr_t *>(v.value.ptr))
                                                     : static_cast<KtDouble *>(v.value.ptr)[i]; break;
        case KI_TYPE_NAT32_PTR: got = *static_cast<KtNat32 *>(v.value.ptr); break;
        // The value points to the stored pointer, so one step of indirection is needed to see that
        // it is null.
        default: got = double(*static_cast<uintptr_t *>(v.value.ptr)); break;
      }
      EXPECT_EQ(got, d.values[i]) << d.code << " " << i;
    }
  }
  KiPrimitiveDestroy(p);
  // A surface primitive made holds the values after create.
  KtPrim *q = KiPrimitiveCreateSurface(c, square());
  EXPECT_EQ(get_property<KtFloat>(q, KI_SURF_PROPERTY_SURF_BOUND), 0.0f);
  // The helper above gives the first number only, so the second is read through the raw address of
  // the property.
  EXPECT_EQ(static_cast<KtFloat *>([&] {
              _data v = ki::data_none();
              KiPrimitiveGetProperty(q, KI_SURF_PROPERTY_SURF_BOUND, &v);
              return v.value.ptr;
            }())[1], -1.0f);
  KiPrimitiveDestroy(q);
}

TEST_F(Props, CopiesOwnTheirDataAndShareThePrimFace) {
  KtPrim *p = bilinear_primitive(c);
  ASSERT_EQ(set_discs(p, {0.25, 0.5}, 2), 0u);
  // Made with no argument and given its owner by hand, so its reference count can be set freely
  // below.
  KtPrimFace *face = KsPrimFaceCreate(nullptr);
  face->owner = p;
  face->refs = 0xFFFF;  // past what 16 bits hold
  ASSERT_EQ(set_property<KtPrimFace *>(p, KI_SURF_PROPERTY_FACE_LOOP, face), 0u);
  KtPrim *q = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(get_property<KtPrimFace *>(q, KI_SURF_PROPERTY_FACE_LOOP), face);
  // 0xFFFF and one more holder: a 16-bit count would have wrapped round to 0.
  EXPECT_EQ(face->refs, 0x10000u);
  auto *from = get_property<Bilinear *>(p, KI_SURF_PROPERTY_DATA);
  auto *to = get_property<Bilinear *>(q, KI_SURF_PROPERTY_DATA);
  ASSERT_NE(to, nullptr);
  EXPECT_NE(to, from);
  // The copy came from the class's own copy call-back, run once.
  EXPECT_EQ(to->copies, 1);
  EXPECT_EQ(discs(q), (std::vector<double>{0.25, 0.5}));
  // The values are equal but the arrays differ; with a shared one, destroying both primitives
  // would free it twice.
  EXPECT_NE(get_property<KtDouble *>(q, KI_SURF_PROPERTY_U_DISC), get_property<KtDouble *>(p, KI_SURF_PROPERTY_U_DISC));
  // The real number of holders, p and q. With the inflated count the prim-face would never reach
  // zero.
  face->refs = 2;
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(face->refs, 1u);
  EXPECT_EQ(calls().destroy, 1);
  // A class without copy leaves the copy without data, so nothing goes twice.
  KtSurfaceClass *plain = KiSurfaceClassCreate();
  // The class can destroy data but has no way to copy it.
  KiSurfaceClassSetCallBack(plain, KI_SURF_CLASS_DESTROY, ki::as_func(bl_destroy));
  KtPrim *r = KiPrimitiveCreateSurface(plain, square());
  KtPrim *s = KiPrimitiveCopy(r, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(get_property<void *>(s, KI_SURF_PROPERTY_DATA), nullptr);
  KiPrimitiveDestroy(s);
  KiPrimitiveDestroy(r);
  EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
  // One for p, none for s, which holds no data, one for r and one for q.
  EXPECT_EQ(calls().destroy, 3);
}

TEST_F(Props, ObjectStreamRoundTripIsBitExact) {
  Bilinear *b = square();
  b->p[3][2] = 0.1 + 0.2;  // not a round number
  KtPrim *p = bilinear_primitive(c, b);
  // One third has no finite binary form, so it comes back equal only if all its bits were kept.
  ASSERT_EQ(set_discs(p, {0.125, 1.0 / 3}, 2), 0u);
  KiPrimitiveSetSurfaceFlags(p, 0x3010, 0xFFFFFFFF);
  Bytes bytes;
  ASSERT_EQ(write_prim(p, bytes), 0u);
  KtPrim *q = read_prim(bytes);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(get_property<KtSurfaceClass *>(q, KI_SURF_PROPERTY_CLASS), c);
  // The original and the primitive just read each count as a user of the class.
  EXPECT_EQ(KsSurfaceClassGetUsers(c), 2u);
  auto *back = get_property<Bilinear *>(q, KI_SURF_PROPERTY_DATA);
  ASSERT_NE(back, nullptr);
  // Compares the bits and not the numbers, so even a different sign of zero would show.
  EXPECT_EQ(std::memcmp(back->p, b->p, sizeof b->p), 0);
  EXPECT_EQ(discs(q), (std::vector<double>{0.125, 1.0 / 3}));
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(q, 0xFFFFFFFF), 0x3010u);
  KiPrimitiveDestroy(q);
  // Cut short anywhere in the primitive, the stream reads as a failure, and class
  // data read before the cut goes again. (The record's closing checksum word is left
  // out: a primitive whose record fails there is not given back by the streams.)
  calls() = {};
  // The step of 5 is no multiple of 4, so the cuts fall at different places within the words. The
  // limit keeps the last four bytes out of the trial.
  for (size_t cut = 1; cut + 4 < bytes.size(); cut += 5) {
    KtStatus st = 0;
    EXPECT_EQ(read_prim(Bytes(bytes.begin(), bytes.begin() + cut), &st), nullptr) << cut;
    EXPECT_TRUE(KI_FAILED(st)) << cut;
    // Data made during a failed read must be destroyed by the same read, so the two counters stay
    // level after each cut.
    EXPECT_EQ(calls().destroy, calls().made) << cut << " of " << bytes.size();
    // Only the original still uses the class; a failed read must give back the user it may have
    // added.
    EXPECT_EQ(KsSurfaceClassGetUsers(c), 1u) << cut;
  }
  EXPECT_EQ(KsSurfaceClassGetUsers(c), 1u);
  // A count without an array is written as 0 and reads back as none.
  ASSERT_EQ(set_discs(p, {}, 3, false), 0u);
  ASSERT_EQ(write_prim(p, bytes), 0u);
  q = read_prim(bytes);
  ASSERT_NE(q, nullptr);
  // The count is checked by itself, since the list helper answers empty as soon as the array is
  // missing.
  EXPECT_EQ(get_property<KtNat32>(q, KI_SURF_PROPERTY_NUM_U_DISC), 0u);
  EXPECT_EQ(get_property<KtDouble *>(q, KI_SURF_PROPERTY_U_DISC), nullptr);
  KiPrimitiveDestroy(q);
  // An unregistered class name fails the whole read.
  KiSurfaceClassSetName(c, "renamed");
  KtStatus st = 0;
  EXPECT_EQ(read_prim(bytes, &st), nullptr);
  // Only these bits are compared, as the streams may add others of their own.
  EXPECT_EQ(st & 0x40000022u, 0x40000022u);
  KiPrimitiveDestroy(p);
}

// The discontinuities' own stream form on a primitive: count then values.
struct DiscReads : Props {
  void SetUp() override {
    Props::SetUp();
    p = bilinear_primitive(c);
    // Starts with one valid value, so that a failed read can be seen to remove the old array and
    // not merely to add nothing.
    ASSERT_EQ(set_discs(p, {0.5}, 1), 0u);
  }
  void TearDown() override { KiPrimitiveDestroy(p); }
  // With `fail`, that allocation of the property's read fails.
  KtStatus read(KtNat32 count, const std::vector<double> &values, std::uint64_t fail = 0) {
    // Builds the stream by hand, so the count may disagree with the number of values that follow
    // it.
    KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
    KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &count, w);
    for (double x : values) KiDataObjectWrite(KI_DATA_OBJECT_DOUBLE, &x, w);
    auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(w));
    Bytes bytes(b, b + KsStreamLength(w));
    KiStreamClose(w, 1);
    KtObjectStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    // Armed only after the stream is open, so that the number counts allocations made by the
    // property's read.
    if (fail) ki::fault::arm(ki::fault::Site::allocate, fail);
    // Calls the property's read function directly, with no primitive record around it.
    const KtStatus s = ks_pg_evaluate_property_read(pg::kPrim, KI_PROPERTY_INDEX(KI_SURF_PROPERTY_U_DISC), p,
                                                    p->properties, r);
    // Tells the caller whether the chosen allocation was reached at all; without it a passing
    // status could not be told from a fault that never fired.
    injected = fail && ki::fault::injected(ki::fault::Site::allocate) > 0;
    if (fail) ki::fault::disarm(ki::fault::Site::allocate);
    KiStreamClose(r, 0);
    return s;
  }
  KtPrim *p = nullptr;
  bool injected = false;
};

TEST_F(DiscReads, BadCountsAndValuesLeaveNone) {
  // The failures are a count larger than the values present, by far and by one, then descending
  // and equal values, values above and below the range, and NaN.
  const struct {
    KtNat32 count;
    std::vector<double> values;
    bool ok;
  } cases[] = {{2, {0.25, 0.75}, true},  {0, {}, true},           {1000000, {0.25, 0.5}, false},
               {3, {0.25, 0.5}, false},  {2, {0.5, 0.25}, false}, {2, {0.5, 0.5}, false},
               {1, {1.5}, false},         {1, {-0.25}, false},     {1, {std::nan("")}, false}};
  for (const auto &t : cases) {
    // Restored for each case, because the one before has replaced or removed the array.
    ASSERT_EQ(set_discs(p, {0.5}, 1), 0u);
    const KtStatus s = read(t.count, t.values);
    EXPECT_EQ(KI_FAILED(s), !t.ok) << t.count << " " << std::hex << s;
    EXPECT_EQ(discs(p), t.ok ? t.values : std::vector<double>{}) << t.count;
    if (!t.ok) {
      EXPECT_EQ(get_property<KtNat32>(p, KI_SURF_PROPERTY_NUM_U_DISC), 0u);
    }
  }
  // Values out of order have this exact status; the table only asks whether a read failed.
  ASSERT_EQ(read(2, {0.5, 0.25}), 0x40000012u);
  // No memory for the array: 0x40000006 and none.
  const KtStatus s = read(2, {0.25, 0.75}, 1);
  // The status below means nothing unless the allocation really failed.
  ASSERT_TRUE(injected);
  EXPECT_EQ(s, 0x40000006u);
  EXPECT_EQ(get_property<KtNat32>(p, KI_SURF_PROPERTY_NUM_U_DISC), 0u);
  EXPECT_EQ(get_property<KtDouble *>(p, KI_SURF_PROPERTY_U_DISC), nullptr);
}

/* ---- archives -------------------------------------------------------------------------------------------- */

// The test class's data as an element of its own, and a holder that writes and reads
// a primitive's class and u discontinuities through their archive call-backs.
KtStatus data_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *b = static_cast<Bilinear *>(object);
  // Four corners of three coordinates make the 12 numbers, stored as one array attribute.
  _data v = ki::data_array(KI_TYPE_DOUBLE_ARRAY, 12, &b->p[0][0]);
  return KsKSAAttributeAdd(attributes, 1, &v, 0) | KsKSAWriteStartElement(w, kDataTag, attributes) |
         KsKSAWriteEndElement(w, kDataTag);
}
KtStatus data_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *v = KsKSAReadStackGetAttribute(e, 1, 1);
  // The length is checked before the copy, which takes a fixed number of bytes whatever the
  // archive holds.
  if (!v || v->value.array.count != 12) return 2;
  auto *b = new Bilinear{};
  std::memcpy(b->p, v->value.array.elements, sizeof b->p);
  // The new object is handed to the archive's element; data_destroy is the function that deletes
  // it.
  return KsKSAReadStackReturn(e, b);
}
int g_data_destroyed = 0;
void data_destroy(_KtKSAObject *r) {
  // Counted so that a test can see that data nobody adopted was released through its element.
  ++g_data_destroyed;
  delete static_cast<Bilinear *>(r->data);
  r->data = nullptr;
}

// What the holder's reader took from its sub-elements. A value that was not in the archive stays
// null.
struct Held {
  void *surf_class = nullptr;
  void *u_disc = nullptr;
};
// The properties are written between the holder's start and end, so that they become its
// sub-elements, which holder_read then finds.
KtStatus holder_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPrim *>(object);
  KtStatus s = KsKSAWriteStartElement(w, kHolderTag, attributes);
  for (KtNat32 code : {KI_SURF_PROPERTY_CLASS, KI_SURF_PROPERTY_U_DISC})
    s |= ks_pg_evaluate_property_ksa_write(pg::kPrim, KI_PROPERTY_INDEX(code), p, p->properties, w);
  return s | KsKSAWriteEndElement(w, kHolderTag);
}
KtStatus holder_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  auto *h = new Held;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  // The list is a ring known by its last node: the walk starts at the node after it and stops once
  // that last node has been handled. An empty list is skipped.
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    const KtNat32 id = c ? c->id & KI_KSA_ID_MASK : 0;
    if (id == KI_SURF_CLASS_TAG) h->surf_class = c->data;
    if (id == 118) h->u_disc = c->data;
    // Clears the record of a value that was taken, so the archive does not release it along with
    // the sub-element; the test does that itself later.
    if (id == KI_SURF_CLASS_TAG || id == 118) c->id = KI_KSA_END, c->data = nullptr;
    if (n == ring) break;
  }
  return KsKSAReadStackReturn(e, h);
}

struct Archives : Props {
  void SetUp() override {
    Props::SetUp();
    KcTagIntBase *d = KsKSAInterpreterDeclare(kDataTag, "TestBilinear", 0x7040000u, nullptr, data_read, data_write,
                                              data_destroy, nullptr, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    // Number 1 is the attribute that data_write adds and data_read looks up.
    ASSERT_EQ(KsKSAInterpreterDeclareAttribute(d, 1, "corners", KI_TYPE_DOUBLE_ARRAY), 0u);
    ASSERT_NE(KsKSAInterpreterDeclare(kHolderTag, "TestSurfacePrim", 0x7040000u, nullptr, holder_read, holder_write,
                                      nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // Links the class to the data element, so that archiving the class also writes its data
    // through data_write.
    KsSurfaceClassSetKSATag(c, KtInt32(kDataTag));
  }
  // Writes the primitive's class and discontinuities, reads them onto a fresh surface primitive.
  KtPrim *round_trip(KtPrim *p, KtStatus *class_status = nullptr) {
    KcDataSource *source = KsKSACreateDataSourceMemory(0);
    _KtKSAObject out{kHolderTag, p, 0, 0};
    EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
    _KtKSAObject in{};
    EXPECT_EQ(KsKSARead(source, &in), 0u);
    // The source can go as soon as the read is done; the values read no longer depend on it.
    KsKSADestroyDataSource(source);
    auto *h = static_cast<Held *>(in.data);
    if (!h) return nullptr;
    KtPrim *q = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_SURFACE), KI_PRIM_TYPE_SURFACE);
    // Puts the class on the fresh primitive, together with its data. The status goes to the caller
    // and is not checked here.
    const KtStatus s = ks_pg_evaluate_property_ksa_read(pg::kPrim, KI_PROPERTY_INDEX(KI_SURF_PROPERTY_CLASS), q,
                                                        q->properties, h->surf_class);
    if (class_status) *class_status = s;
    EXPECT_EQ(ks_pg_evaluate_property_ksa_read(pg::kPrim, KI_PROPERTY_INDEX(KI_SURF_PROPERTY_U_DISC), q,
                                               q->properties, h->u_disc),
              0u);
    // The read values stay the archive's, as when the geometry model reads them.
    for (auto [tag, value] : {std::pair<KtNat32, void *>{KI_SURF_CLASS_TAG, h->surf_class}, {118u, h->u_disc}}) {
      // Releases each value through a record made for it, after the primitive has taken what it
      // needs from both.
      _KtKSAObject record{tag, value, 0, 0};
      KiKSAObjectDestroy(&record);
    }
    delete h;
    return q;
  }
};

TEST_F(Archives, ClassDataAndDiscontinuitiesRoundTripBitExact) {
  Bilinear *b = square();
  b->p[3][2] = 0.1 + 0.2;
  KtPrim *p = bilinear_primitive(c, b);
  ASSERT_EQ(set_discs(p, {0.125, 1.0 / 3}, 2), 0u);
  // The primitive read holds data of its own, as the value it came from has already been released
  // inside round_trip.
  KtPrim *q = round_trip(p);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(get_property<KtSurfaceClass *>(q, KI_SURF_PROPERTY_CLASS), c);
  auto *back = get_property<Bilinear *>(q, KI_SURF_PROPERTY_DATA);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back->p, b->p, sizeof b->p), 0);
  EXPECT_EQ(discs(q), (std::vector<double>{0.125, 1.0 / 3}));
  KiPrimitiveDestroy(q);
  // A count without an array stores an empty array and reads back none.
  ASSERT_EQ(set_discs(p, {}, 3, false), 0u);
  q = round_trip(p);
  EXPECT_EQ(get_property<KtNat32>(q, KI_SURF_PROPERTY_NUM_U_DISC), 0u);
  EXPECT_EQ(get_property<KtDouble *>(q, KI_SURF_PROPERTY_U_DISC), nullptr);
  KiPrimitiveDestroy(q);
  // A class name nobody registered: 0x40000022 and no class.
  KiSurfaceClassSetName(c, "elsewhere");
  KtStatus s = 0;
  KiSurfaceClassSetName(c, "bilinear");
  ASSERT_EQ(set_discs(p, {0.5}, 1), 0u);
  KcDataSource *source = KsKSACreateDataSourceMemory(0);
  _KtKSAObject out{kHolderTag, p, 0, 0};
  ASSERT_EQ(KsKSAWrite(source, &out, 0), 0u);
  // Renamed between writing and reading, so the name in the archive no longer matches a class.
  KiSurfaceClassSetName(c, "elsewhere");
  g_data_destroyed = 0;
  _KtKSAObject in{};
  // The archive itself still reads well; the unknown name only shows when the class property is
  // read onto a primitive.
  ASSERT_EQ(KsKSARead(source, &in), 0u);
  KsKSADestroyDataSource(source);
  auto *h = static_cast<Held *>(in.data);
  ASSERT_NE(h, nullptr);
  KtPrim *r = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_SURFACE), KI_PRIM_TYPE_SURFACE);
  s = ks_pg_evaluate_property_ksa_read(pg::kPrim, KI_PROPERTY_INDEX(KI_SURF_PROPERTY_CLASS), r, r->properties,
                                       h->surf_class);
  EXPECT_EQ(s, 0x40000022u);
  // A failed read leaves the primitive without a class and not with a partly filled one.
  EXPECT_EQ(get_property<KtSurfaceClass *>(r, KI_SURF_PROPERTY_CLASS), nullptr);
  _KtKSAObject record{KI_SURF_CLASS_TAG, h->surf_class, 0, 0};
  // No primitive took the data, so it has to be released here, which the counter checks next.
  KiKSAObjectDestroy(&record);
  EXPECT_EQ(g_data_destroyed, 1) << "the data read goes back through its element";
  _KtKSAObject unused{118, h->u_disc, 0, 0};
  KiKSAObjectDestroy(&unused);
  delete h;
  KiPrimitiveDestroy(r);
  KiSurfaceClassSetName(c, "bilinear");
  KiPrimitiveDestroy(p);
}

/* ---- debug output ------------------------------------------------------------------------------------------ */

struct Row {
  KtNat32 number;
  std::vector<double> numbers;
  bool operator==(const Row &o) const { return number == o.number && numbers == o.numbers; }
};
std::ostream &operator<<(std::ostream &o, const Row &r) {
  o << r.number << ":";
  for (double x : r.numbers) o << " " << x;
  return o;
}

// Keeps only messages of module 14 and, in each, the integer and double arguments in their order.
// Texts and arguments of other types are dropped.
std::vector<Row> rows(const kitest::DiagnosticCapture &d) {
  std::vector<Row> out;
  for (const auto &x : d.all()) {
    if (x.module != 14) continue;
    Row r{x.number, {}};
    for (const auto &a : x.args) {
      if (a.type == KI_TYPE_NAT32) r.numbers.push_back(a.value.nat32);
      if (a.type == KI_TYPE_INT32) r.numbers.push_back(a.value.int32);
      if (a.type == KI_TYPE_DOUBLE) r.numbers.push_back(a.value.dbl);
    }
    out.push_back(r);
  }
  return out;
}

TEST_F(Props, ArrayAndFlagPrinting) {
  kitest::DiagnosticCapture d;
  const double seven[7] = {10, 11, 12, 13, 14, 15, 16};
  // Values come three to a line, each line led by the index of its first and last value. Seven
  // values give 0 to 2, 3 to 5 and a rest of one, and each line length has a message number of its
  // own.
  KsDebugDoubleArray("U-Discs", 7, seven);
  EXPECT_EQ(rows(d), (std::vector<Row>{{405, {7}}, {408, {0, 2, 10, 11, 12}}, {408, {3, 5, 13, 14, 15}},
                                       {406, {6, 6, 16}}}));
  d.clear();
  const float five[5] = {1, 2, 3, 4, 5};
  // Five floats leave a rest of two, which uses the third message number.
  KsDebugFloatArray("F", 5, five);
  EXPECT_EQ(rows(d), (std::vector<Row>{{405, {5}}, {408, {0, 2, 1, 2, 3}}, {407, {3, 4, 4, 5}}}));
  d.clear();
  // A count of zero prints the heading alone, although the array holds values.
  KsDebugDoubleArray("none", 0, seven);
  EXPECT_EQ(rows(d), (std::vector<Row>{{405, {0}}}));
  d.clear();
  // The count and the indices are in points here, so two points use six numbers and each line
  // starts and ends at the same index.
  KsDebugDoublePointArray("P", 2, seven);
  EXPECT_EQ(rows(d), (std::vector<Row>{{405, {2}}, {408, {0, 0, 10, 11, 12}}, {408, {1, 1, 13, 14, 15}}}));

  KtPrim *p = bilinear_primitive(c);
  // The table keeps its debug functions under a general type, so each is cast to its real
  // signature before the call.
  auto debug = reinterpret_cast<KtPropertyCreateFunc>(ks_pg_def(pg::kPrim, KI_PROPERTY_INDEX(KI_SURF_PROPERTY_FLAGS)).debug);
  ASSERT_NE(debug, nullptr);
  // The facet mode is the field at 0x3000 moved down by 12 bits, so 0x3000 prints as 3. A set bit
  // without a name prints under its position, as 0x800000 does with 23. With no bits set there is
  // one line for the whole word.
  const struct {
    KtNat32 flags;
    std::vector<std::pair<std::string, double>> lines;
  } cases[] = {{0, {{"All-Flags:", 0}}},
               {0x3000, {{"Facet-Mode:", 3}}},
               {0x10F, {{"U-Min Pole:", 1}, {"U-Max Pole:", 1}, {"V-Min Pole:", 1}, {"V-Max Pole:", 1}, {"Planar:", 1}}},
               {0x800400, {{"Reversed:", 1}, {"Bit-23:", 1}}}};
  for (const auto &t : cases) {
    set_property<KtNat32>(p, KI_SURF_PROPERTY_FLAGS, t.flags);
    d.clear();
    debug(p, p->properties, 0, KI_PROPERTY_INDEX(KI_SURF_PROPERTY_FLAGS));
    std::vector<std::pair<std::string, double>> got;
    // Takes the messages that have both a label and a number; the last argument is the value
    // printed.
    for (const auto &x : d.all())
      if (x.number == 409 && !x.strings.empty() && !x.args.empty()) got.push_back({x.strings[0], double(x.args.back().value.nat32)});
    EXPECT_EQ(got, t.lines) << std::hex << t.flags;
  }
  // The class prints its call-backs, marked when set.
  auto class_debug =
      reinterpret_cast<KtPropertyCreateFunc>(ks_pg_def(pg::kPrim, KI_PROPERTY_INDEX(KI_SURF_PROPERTY_CLASS)).debug);
  d.clear();
  class_debug(p, p->properties, 0, KI_PROPERTY_INDEX(KI_SURF_PROPERTY_CLASS));
  const auto marks = d.numbered(403);
  // One line for each call-back slot of the class, set or not. A slot in use carries 3567 and an
  // empty one 0, as point and prop show.
  ASSERT_EQ(marks.size(), 11u);
  EXPECT_EQ(marks[1].strings[0], "point");
  EXPECT_EQ(marks[1].args.back().value.int32, 3567);
  EXPECT_EQ(marks[6].strings[0], "prop");
  EXPECT_EQ(marks[6].args.back().value.int32, 0);
  // The data through the class's printer; the discontinuities as an array.
  auto def_debug = [](KtNat32 code) {
    return reinterpret_cast<KtPropertyCreateFunc>(ks_pg_def(pg::kPrim, KI_PROPERTY_INDEX(code)).debug);
  };
  d.clear();
  // Zeroed so that the single debug call counted below is the one made by this printer.
  calls() = {};
  def_debug(KI_SURF_PROPERTY_DATA)(p, p->properties, 0, KI_PROPERTY_INDEX(KI_SURF_PROPERTY_DATA));
  EXPECT_EQ(d.numbered(404).size(), 1u);
  EXPECT_EQ(calls().debug, 1);
  ASSERT_EQ(set_discs(p, {0.25, 0.5}, 2), 0u);
  d.clear();
  def_debug(KI_SURF_PROPERTY_U_DISC)(p, p->properties, 0, KI_PROPERTY_INDEX(KI_SURF_PROPERTY_U_DISC));
  ASSERT_EQ(d.numbered(405).size(), 1u);
  EXPECT_EQ(d.numbered(405)[0].strings[0], "U-Discs");
  // Two values fit on one short line, which covers the indices 0 to 1.
  EXPECT_EQ(rows(d), (std::vector<Row>{{405, {2}}, {407, {0, 1, 0.25, 0.5}}}));
  KiPrimitiveDestroy(p);
}

}  // namespace
