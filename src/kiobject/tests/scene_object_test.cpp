// Scene objects in object streams: geometry through the raw codec with the
// placeholder cube that readers of version 1 see, codecs this system lacks, views in
// their three forms, transforms, images in their forms and limits, times and dates,
// sky types and emission sets.

#include <cmath>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_time.h"
#include "so_test.h"

// The sky types of the classic shader library (four floats), as the archive code
// declares them.
extern "C" {
void *KiSkyTypeCreate(void);
KtStatus KiSkyTypeDestroy(void *sky);
KtStatus KiSkyTypeGetArg(void *sky, KtNat32 argument, _data *value);
KtStatus KiSkyTypeSetArg(void *sky, KtNat32 argument, const _data *value);
}

namespace {

using namespace sotest;

struct SceneObjects : ::testing::Test {
  sotest::Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// Walks the vertices through raw offsets into the property storage, not through the getters for
// the list. The contents must hold both the vertex list and the next link, as the offsets go
// straight into the pointer arithmetic. An empty list gives an empty result.
std::vector<std::array<float, 3>> positions(KtPrim *p) {
  std::vector<std::array<float, 3>> out;
  const KtInt32 next = KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_NEXT);
  void *first = nullptr;
  std::memcpy(&first, static_cast<char *>(p->properties) + KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_VERTS),
              sizeof first);
  for (void *v = first; v;) {
    _data d = ki::data_none();
    KiVertexGetProperty(p, static_cast<KtVert *>(v), KI_VERT_PROPERTY_WORLD, &d);
    // The getter hands out a pointer to the stored coordinates, so they are copied before the walk
    // moves on.
    const auto *f = static_cast<const float *>(d.value.ptr);
    out.push_back({f[0], f[1], f[2]});
    std::memcpy(&v, static_cast<char *>(v) + next, sizeof v);
    if (v == first) break;
  }
  return out;
}

// The sides of 2 along x and 3 along y differ, so swapped axes would show, and z tells one
// triangle from another: triangle(2) has its third corner at (0, 3, 2).
KtPrim *triangle(float z) {
  const float points[3][3] = {{0, 0, z}, {2, 0, z}, {0, 3, z}};
  const KtNat32 size = 3, indices[3] = {0, 1, 2}, world = KI_VERT_PROPERTY_WORLD;
  const _data values[1] = {ki::data_ptr(points)};
  return KiPrimitiveCreateMesh(1, nullptr, &size, indices, 1, &world, values);
}

// The list pointer names the last node of a closed ring, so the walk begins at its next and ends
// after adding the list node itself. A null list gives no primitives.
std::vector<KtPrim *> prims(_pref *list) {
  std::vector<KtPrim *> out;
  if (list)
    for (_pref *n = list->next;; n = n->next) {
      out.push_back(static_cast<KtPrim *>(n->datum));
      if (n == list) break;
    }
  return out;
}

TEST_F(SceneObjects, GeometryComesBackWithItsTransformsAndMaterials) {
  KtPrim *a = triangle(1), *b = triangle(2);
  KtTransform t = KiTransformCreate();
  KtDoubleVector shift{1, 2, 3};
  ASSERT_EQ(KiTransformTranslate(t, &shift), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(a, t), 0u);
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiPrimitiveSetMaterial(a, m), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(b, m), 0u);
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  const Bytes bytes = write_one(KI_DATA_OBJECT_GEOMETRY | KI_DATA_OBJECT_REFERENCE, &list);
  // The list and the test's own holds on material and transform are released before reading, so
  // the result has to come from the bytes alone.
  KiPrimitiveReferenceDestroy(list, 1);
  KiMaterialDestroy(m);
  KiTransformDestroy(t);

  Reader r(bytes);
  _pref *read = nullptr;
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_GEOMETRY | KI_DATA_OBJECT_REFERENCE, &read, r.s), 0u);
  const auto got = prims(read);
  ASSERT_EQ(got.size(), 2u);
  // Points are stored as they are, with the transform kept beside them: the corner is (2, 0, 1)
  // and not (3, 2, 4), where the translation would put it.
  EXPECT_EQ(positions(got[0])[1], (std::array<float, 3>{2, 0, 1}));
  EXPECT_EQ(positions(got[1])[2], (std::array<float, 3>{0, 3, 2}));
  KtMatrix matrix{};
  ASSERT_NE(KiPrimitiveGetTransform(got[0]), nullptr);
  ASSERT_EQ(KiTransformGetMatrix(KiPrimitiveGetTransform(got[0]), matrix), 0u);
  // One of the two elements holds the x translation of 1 and the other is 0, so the sum is 1
  // whether translations are in the last row or the last column.
  EXPECT_DOUBLE_EQ(matrix[3][0] + matrix[0][3], 1.0);  // the translation, in either layout
  EXPECT_EQ(KiPrimitiveGetTransform(got[1]), nullptr);
  // One material, shared by both; not the default material.
  EXPECT_EQ(KiPrimitiveGetMaterial(got[0]), KiPrimitiveGetMaterial(got[1]));
  KiPrimitiveReferenceDestroy(read, 1);
}

TEST_F(SceneObjects, AReaderOfVersionOneSeesThePlaceholderCube) {
  KtPrim *a = triangle(1);
  _pref *list = KiPrimitiveReferenceCreate(a);
  Bytes bytes = write_one(KI_DATA_OBJECT_GEOMETRY | KI_DATA_OBJECT_REFERENCE, &list);
  KiPrimitiveReferenceDestroy(list, 1);
  // Only the version number in the finished stream is lowered; the bytes still hold everything the
  // current version writes, including what the reader then has to pass over.
  set_stored_version(bytes, KI_DATA_OBJECT_GEOMETRY, 1);
  Reader r(bytes);
  _pref *read = nullptr;
  // What a reader of version 1 does not know (the codec and the list) is passed over.
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_GEOMETRY | KI_DATA_OBJECT_REFERENCE, &read, r.s), 0u);
  // The call itself returns 0; that something was passed over is told just by this bit in the
  // stream's read status.
  EXPECT_TRUE(r.s->read_status & 0x20000000u);
  const auto got = prims(read);
  ASSERT_EQ(got.size(), 1u);
  const auto cube = positions(got[0]);
  ASSERT_EQ(cube.size(), 8u);
  // The two corners checked are diagonal opposites, which fixes the cube's side at 2 and its
  // centre at the origin. Nothing of triangle(1) is left in it.
  EXPECT_EQ(cube[0], (std::array<float, 3>{-1, -1, 1}));
  EXPECT_EQ(cube[6], (std::array<float, 3>{1, 1, -1}));
  _data polys = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(got[0], KI_PRIM_PROPERTY_NPOLYS, &polys), 0u);
  EXPECT_EQ(*static_cast<KtNat32 *>(polys.value.ptr), 6u);
  // The transforms and materials written for the cube: none.
  EXPECT_EQ(KiPrimitiveGetTransform(got[0]), nullptr);
  KiPrimitiveReferenceDestroy(read, 1);
}

// A codec body of one word, enough to give the reader a record it has to step over. The status of
// the write is passed on, so a failure would reach the caller.
KtStatus one_word_codec(void *, KtObjectStream *s) {
  KtNat32 w = 0x5EED;
  return KsDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &w, s);
}

TEST_F(SceneObjects, ACodecThisReaderLacksGivesNoListAndTheStreamGoesOn) {
  ASSERT_EQ(KiGeometryCodecSetCallBack(7, one_word_codec, nullptr), 0u);
  set_control(KI_CTL_OBJECT_GEOMETRY_CODEC, 7);
  KtPrim *a = triangle(1);
  _pref *list = KiPrimitiveReferenceCreate(a);
  Writer w;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_PRIM_LIST | KI_DATA_OBJECT_REFERENCE, &list, w.s), 0u);
  KtNat32 next = 42;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &next, w.s), 0u);
  const Bytes bytes = w.done();
  KiPrimitiveReferenceDestroy(list, 1);
  Reader r(bytes);
  // Starts as a pointer that is not null, so the check for null below shows that the read cleared
  // it.
  _pref *read = reinterpret_cast<_pref *>(1);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_PRIM_LIST | KI_DATA_OBJECT_REFERENCE, &read, r.s), 0x100u);
  EXPECT_EQ(read, nullptr);
  // Both bits must be set at once, which is why the masked value is compared with the mask and not
  // just tested for being nonzero.
  EXPECT_EQ(r.s->read_status & 0x20000100u, 0x20000100u);
  KtNat32 got = 0;
  // Reading 42 next shows that the stream stands exactly behind the skipped object, whatever its
  // codec wrote.
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &got, r.s), 0u);
  EXPECT_EQ(got, 42u);
}

TEST_F(SceneObjects, ViewsKeepTheFormTheirVersionNames) {
  KtView view = KiViewCreate();
  // Eye and target share x = 1 and y = 2 and differ in z. The checks on f.z and t.y would
  // therefore notice the two points being swapped or the target being lost.
  const KtPoint from{1, 2, 10}, to{1, 2, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, 2, 45.0), 0u);
  ASSERT_EQ(KiViewSetResolution(view, 320, 200, 1.25), 0u);
  for (KtNat32 version : {1u, 3u}) {
    set_version(KI_DATA_OBJECT_VIEW, version);
    const Bytes bytes = write_one(KI_DATA_OBJECT_VIEW | KI_DATA_OBJECT_REFERENCE, &view);
    EXPECT_EQ(entries_of(bytes).size() > 0, true);
    Reader r(bytes);
    KtView read = nullptr;
    ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_VIEW | KI_DATA_OBJECT_REFERENCE, &read, r.s), 0u) << version;
    KtPoint f{}, t{};
    KtVector u{};
    KtEnum projection = 0;
    KtDouble dimension = 0;
    ASSERT_EQ(KiViewGetPinhole(read, &f, &t, &u, &projection, &dimension), 0u);
    EXPECT_FLOAT_EQ(f.z, 10.0f) << version;
    EXPECT_FLOAT_EQ(t.y, 2.0f) << version;
    KtNat32 width = 0, height = 0;
    KtDouble aspect = 0;
    KiViewGetResolution(read, &width, &height, &aspect);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 200u);
    EXPECT_DOUBLE_EQ(aspect, 1.25);
    if (version == 1) {
      // The pinhole form: eye, target, up, projection, view angle, then the resolution.
      KtView probe = nullptr;
      Reader again(bytes);
      ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_VIEW | KI_DATA_OBJECT_REFERENCE, &probe, again.s), 0u);
      // The angle was taken from the first read; it is compared for version 1 alone, while eye,
      // target and resolution are checked for both versions.
      EXPECT_DOUBLE_EQ(dimension, 45.0);
      KiViewDestroy(probe);
    }
    KiViewDestroy(read);
  }
  set_version(KI_DATA_OBJECT_VIEW, 3);
  KiViewDestroy(view);
}

TEST_F(SceneObjects, TransformsKeepTheirMatrixAndAreShared) {
  KtTransform t = KiTransformCreate();
  // Three different factors, so that a swapped axis or a matrix read in the wrong order would not
  // compare equal.
  ASSERT_EQ(KiTransformScale(t, 2, 3, 4), 0u);
  Writer w;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_TRANSFORM | KI_DATA_OBJECT_REFERENCE, &t, w.s), 0u);
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_TRANSFORM | KI_DATA_OBJECT_REFERENCE, &t, w.s), 0u);
  const Bytes bytes = w.done();
  Reader r(bytes);
  KtTransform a = nullptr, b = nullptr;
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_TRANSFORM | KI_DATA_OBJECT_REFERENCE, &a, r.s), 0u);
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_TRANSFORM | KI_DATA_OBJECT_REFERENCE, &b, r.s), 0u);
  EXPECT_EQ(a, b);
  KtMatrix m{}, n{};
  KiTransformGetMatrix(t, m);
  KiTransformGetMatrix(a, n);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m[i][j], n[i][j]);
  // Each reference read is its reader's.
  KsDeallocateTransform(a);
  KsDeallocateTransform(b);
  KiTransformDestroy(t);
}

// Sides, depth and format must be set before KiImageAllocateData, which sizes the pixels from
// them. An image with a zero side gets no pixels, and its data is left as KiImageCreate made it.
KtImage *image(KtInt32 width, KtInt32 height, KtInt32 depth, KtInt32 format = KI_IMAGE_FORMAT_RGB) {
  KtImage *i = KiImageCreate();
  i->width = width;
  i->height = height;
  i->depth = depth;
  i->format = format;
  if (width && height) {
    EXPECT_EQ(KiImageAllocateData(i), 0u);
    auto *p = static_cast<unsigned char *>(i->data);
    // Byte k is 7k + 1 modulo 256: byte 36 is 253 and byte 37 is 4. The pattern repeats after 256
    // bytes, more than any image here holds, so a lost or moved byte shows up. The count takes
    // rows as unpadded: 5 x 3 pixels of 24 bits make 45 bytes.
    for (KtInt32 k = 0; k < width * height * ((depth + 7) / 8); ++k) p[k] = static_cast<unsigned char>(k * 7 + 1);
  }
  return i;
}

TEST_F(SceneObjects, ImagesOfEveryFormReadBackWithTheirPixels) {
  // zlib is lossless, so each of the three versions can be held to the same 45 bytes.
  set_control(KI_CTL_OBJECT_IMAGE_CODEC, KI_IMAGE_CODEC_ZLIB);
  for (KtNat32 version : {1u, 2u, 3u}) {
    set_version(KI_DATA_OBJECT_IMAGE, version);
    KtImage *i = image(5, 3, 24);
    const Bytes bytes = write_one(KI_DATA_OBJECT_IMAGE | KI_DATA_OBJECT_REFERENCE, &i);
    Reader r(bytes);
    KtImage *read = nullptr;
    ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_IMAGE | KI_DATA_OBJECT_REFERENCE, &read, r.s), 0u) << version;
    ASSERT_NE(read->data, nullptr);
    EXPECT_EQ(read->width, 5);
    EXPECT_EQ(read->height, 3);
    EXPECT_EQ(std::memcmp(read->data, i->data, 45), 0) << version;
    KiImageDestroy(read);
    KiImageDestroy(i);
  }
}

TEST_F(SceneObjects, AnEmptyImageWritesItsTwoSidesAndReadsBackWithoutPixels) {
  KtImage *i = image(0, 0, 24);
  // Without KI_DATA_OBJECT_REFERENCE the call takes the image itself and not the address of a
  // pointer to it. The read below likewise fills an image its caller has already made.
  const Bytes bytes = write_one(KI_DATA_OBJECT_IMAGE, i);
  // After the type word and the size word: width 0 and height 0 as records of data object 2.
  const auto w = words(bytes, preamble_size(bytes));
  ASSERT_GE(w.size(), 6u);
  EXPECT_EQ(w[0], KI_DATA_OBJECT_IMAGE);
  // The size counts the body alone: two records of two words, four bytes each, make 16.
  EXPECT_EQ(w[1], 16u);
  EXPECT_EQ((std::vector<KtNat32>{w[2], w[3], w[4], w[5]}), (std::vector<KtNat32>{2, 0, 2, 0}));
  Reader again(bytes);
  KtImage *read = KiImageCreate();
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_IMAGE, read, again.s), 0u);
  EXPECT_EQ(read->width, 0);
  EXPECT_EQ(read->height, 0);
  EXPECT_EQ(read->data, nullptr);
  KiImageDestroy(read);
  KiImageDestroy(i);
}

TEST_F(SceneObjects, AFloatImageAskedForJpegIsStoredLosslessly) {
  // Must exist before the image is written, because the diagnostic comes from the write; it is
  // checked before any reader is made.
  kitest::DiagnosticCapture diagnostics;
  set_control(KI_CTL_OBJECT_IMAGE_CODEC, KI_IMAGE_CODEC_JPEG);
  KtImage *i = image(4, 2, 96, KI_IMAGE_FORMAT_FLOAT);
  const Bytes bytes = write_one(KI_DATA_OBJECT_IMAGE | KI_DATA_OBJECT_REFERENCE, &i);
  ASSERT_EQ(diagnostics.numbered(1391).size(), 1u);
  EXPECT_EQ(diagnostics.numbered(1391)[0].status, 0x20000000u);
  Reader r(bytes);
  KtImage *read = nullptr;
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_IMAGE | KI_DATA_OBJECT_REFERENCE, &read, r.s), 0u);
  EXPECT_EQ(read->format, KI_IMAGE_FORMAT_FLOAT);
  // A pixel of 96 bits takes 12 bytes, so 4 x 2 of them make 96. Bytes are compared, not floats,
  // because the fill pattern was not chosen to give meaningful numbers.
  EXPECT_EQ(std::memcmp(read->data, i->data, 4 * 2 * 12), 0) << "bit for bit";
  KiImageDestroy(read);
  KiImageDestroy(i);
}

TEST_F(SceneObjects, ImagesBeyondTheLimitsOrTheirRecordAreRefused) {
  set_control(KI_CTL_OBJECT_IMAGE_CODEC, KI_IMAGE_CODEC_ZLIB);
  KtImage *i = image(2, 2, 24);
  const Bytes good = write_one(KI_DATA_OBJECT_IMAGE | KI_DATA_OBJECT_REFERENCE, &i);
  KiImageDestroy(i);
  // The body follows the type word, the size word and the reference word: the
  // placeholder's ten fields (records of two words), its compressed length and bytes,
  // then the image's ten fields, its codec and its encoded length.
  const size_t body = preamble_size(good) + 12;
  const size_t placeholder_bytes = be(good, body + 84);
  const size_t fields = body + 88 + placeholder_bytes;
  const struct Case {
    const char *what;
    size_t at;
    KtNat32 value;
  } cases[] = {{"a placeholder of 70000 pixels a side", body + 4, 70000},
               {"an image of 70000 pixels a side", fields + 4, 70000},
               {"an image of 65535 x 65535 pixels of 128 bits", fields + 20, 128},
               {"more encoded bytes than the record holds", fields + 80 + 8 + 4, 0x7FFFFFF0}};
  for (const Case &c : cases) {
    Bytes bad = good;
    ASSERT_LT(c.at + 4, bad.size());
    // Words in the stream have their high byte first: 70000 is 0x00011170 and is stored as 00 01
    // 11 70.
    for (int k = 0; k < 4; ++k) bad[c.at + k] = static_cast<unsigned char>(c.value >> (24 - 8 * k));
    // The value 128 marks the case that needs both sides changed as well as the depth. At 16 bytes
    // a pixel, 65535 x 65535 pixels come to 68717379600 bytes, which does not fit in 32 bits.
    if (c.value == 128)
      for (size_t at : {fields + 4, fields + 12})
        for (int k = 0; k < 4; ++k) bad[at + k] = static_cast<unsigned char>(65535u >> (24 - 8 * k));
    // Without a matching checksum the read could fail on that alone and say nothing about the
    // changed field.
    fix_checksum(bad);
    Reader r(bad);
    KtImage *read = nullptr;
    EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_IMAGE | KI_DATA_OBJECT_REFERENCE, &read, r.s))) << c.what;
    EXPECT_EQ(read, nullptr) << c.what;
  }
}

TEST_F(SceneObjects, TimesAndSkyTypesReadBackWhole) {
  KtTimeDate *t = KiTimeDateCreate();
  ASSERT_EQ(KiTimeDateSetDate(t, 2004, 12, 25), 0u);
  // The negative zone checks that the sign survives the stream.
  ASSERT_EQ(KiTimeDateSetTime(t, 23, 59, 58, -5), 0u);
  auto *sky = static_cast<KtFloat *>(KiSkyTypeCreate());
  sky[0] = 1013.0f, sky[1] = 0.5f, sky[2] = 1.5f, sky[3] = 0.25f;  // pressure, aod, alpha, cloudiness
  Writer w;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_TIME_DATE | KI_DATA_OBJECT_REFERENCE, &t, w.s), 0u);
  // Writing by reference takes the address of the pointer, and the sky type's handle is a void *,
  // so the float pointer is first copied into one.
  void *sky_value = sky;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_SKY_TYPE | KI_DATA_OBJECT_REFERENCE, &sky_value, w.s), 0u);
  const Bytes bytes = w.done();
  Reader r(bytes);
  KtTimeDate *rt = nullptr;
  void *rs = nullptr;
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_TIME_DATE | KI_DATA_OBJECT_REFERENCE, &rt, r.s), 0u);
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_SKY_TYPE | KI_DATA_OBJECT_REFERENCE, &rs, r.s), 0u);
  KtInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
  KiTimeDateGetDate(rt, &year, &month, &day);
  KiTimeDateGetTime(rt, &hour, &minute, &second, &zone);
  EXPECT_EQ((std::vector<KtInt32>{year, month, day, hour, minute, second, zone}),
            (std::vector<KtInt32>{2004, 12, 25, 23, 59, 58, -5}));
  EXPECT_EQ(std::memcmp(rs, sky, 16), 0);
  KiTimeDateDestroy(rt);
  KiTimeDateDestroy(t);
  KiSkyTypeDestroy(rs);
  KiSkyTypeDestroy(sky);
}

/* ---- emission sets through stand-ins of the photometry module's functions ----------------------------------- */

struct Emission {
  // The values form a table with an entry for each pair of a first and a second angle, so their
  // number is first.size() * second.size(), and 0 if either array is empty.
  std::vector<KtFloat> first, second, values;
  KtNat32 flags;
};

void *emission_create(KtNat32 n1, const KtFloat *a, KtNat32 n2, const KtFloat *b, const KtFloat *v, KtNat32 flags) {
  auto *e = new Emission;
  // With a single first angle the array a is not touched, because the stream carries none in that
  // case; the angle becomes 0. The product for the values is taken in size_t so that it cannot
  // wrap in 32 bits on a 64-bit build.
  if (n1 > 1) e->first.assign(a, a + n1);
  else e->first.resize(n1);
  e->second.assign(b, b + n2);
  e->values.assign(v, v + size_t(n1) * n2);
  e->flags = flags;
  return e;
}

// Hands out pointers into the set's own vectors. They stay good until the set is destroyed, and
// the caller must not free them.
KtStatus emission_enquire(void *set, KtNat32 *n1, KtFloat **a, KtNat32 *n2, KtFloat **b, KtFloat **v, KtNat32 *flags) {
  auto *e = static_cast<Emission *>(set);
  *n1 = KtNat32(e->first.size());
  *a = e->first.data();
  *n2 = KtNat32(e->second.size());
  *b = e->second.data();
  *v = e->values.data();
  *flags = e->flags;
  return 0;
}

KtStatus emission_destroy(void *set) {
  delete static_cast<Emission *>(set);
  return 0;
}

TEST_F(SceneObjects, EmissionSetsReadBackAsTheyWereWritten) {
  // The context calls these three functions for emission sets, so they must be in place before the
  // first write.
  LoContext *c = ks_lo_context();
  c->emission_create = emission_create;
  c->emission_enquire = emission_enquire;
  c->emission_destroy = emission_destroy;
  const Emission sets[] = {
      {{0, 30, 60}, {0, 90}, {1, 2, 3, 4, 5, 6}, 0x10001},
      {{0}, {0, 45, 90}, {7, 8, 9}, 0},  // one first angle: no first array
      {{0, 45}, {}, {}, 2},              // no second angle: neither second nor value array
  };
  for (const Emission &e : sets) {
    // A copy on the heap, since emission_destroy deletes what it is given.
    void *set = new Emission(e);
    Writer w;
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_EMISSION_SET | KI_DATA_OBJECT_REFERENCE, &set, w.s), 0u);
    KtNat32 next = 7;
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &next, w.s), 0u);
    const Bytes bytes = w.done();
    emission_destroy(set);
    Reader r(bytes);
    void *read = nullptr;
    ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_EMISSION_SET | KI_DATA_OBJECT_REFERENCE, &read, r.s), 0u);
    ASSERT_NE(read, nullptr);
    auto *got = static_cast<Emission *>(read);
    EXPECT_EQ(got->first.size(), e.first.size());
    // A single first angle is not stored, so for that set its count is compared but not its value.
    if (e.first.size() > 1) {
      EXPECT_EQ(got->first, e.first);
    }
    EXPECT_EQ(got->second, e.second);
    EXPECT_EQ(got->values, e.values);
    // Bit 0x10000 is not expected back: the first set is written with 0x10001 and must return with
    // 1.
    EXPECT_EQ(got->flags, e.flags & ~0x10000u);
    KtNat32 after = 0;
    EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &after, r.s), 0u);
    EXPECT_EQ(after, 7u);
    emission_destroy(read);
  }
}

TEST_F(SceneObjects, EmissionCountsThatDisagreeWithTheirArraysAreRefused) {
  LoContext *c = ks_lo_context();
  c->emission_create = emission_create;
  c->emission_enquire = emission_enquire;
  c->emission_destroy = emission_destroy;
  void *set = new Emission{{0, 30}, {0, 90}, {1, 2, 3, 4}, 0};
  Bytes bytes = write_one(KI_DATA_OBJECT_EMISSION_SET | KI_DATA_OBJECT_REFERENCE, &set);
  emission_destroy(set);
  // The body: n1 as a record of data object 2, the first array, n2 ...
  const size_t body = preamble_size(bytes) + 12;
  // The stream was written with two first and two second angles and four values. A count of 3
  // would call for six values, and the larger ones for far more than the record holds.
  for (KtNat32 n1 : {3u, 0x10000u, 0xFFFFFFFFu}) {
    Bytes bad = bytes;
    // Skips the first word of the record, so that the count changes and the record itself stays
    // well formed.
    for (int k = 0; k < 4; ++k) bad[body + 4 + k] = static_cast<unsigned char>(n1 >> (24 - 8 * k));
    fix_checksum(bad);
    Reader r(bad);
    void *read = nullptr;
    EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_EMISSION_SET | KI_DATA_OBJECT_REFERENCE, &read, r.s))) << n1;
    EXPECT_EQ(read, nullptr);
  }
}

TEST_F(SceneObjects, FailingAllocationsWhileGeometryIsReadLeaveNothingBehind) {
  KtPrim *a = triangle(1);
  KtMaterial *m = KiMaterialCreate();
  KiPrimitiveSetMaterial(a, m);
  KiMaterialDestroy(m);
  _pref *list = KiPrimitiveReferenceCreate(a);
  const Bytes bytes = write_one(KI_DATA_OBJECT_GEOMETRY | KI_DATA_OBJECT_REFERENCE, &list);
  KiPrimitiveReferenceDestroy(list, 1);
  // The bytes are made before the failures begin, so these fall on the reader and the read, not on
  // building or writing the triangle.
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    Reader r(bytes);
    _pref *read = nullptr;
    const KtStatus st = KiDataObjectRead(KI_DATA_OBJECT_GEOMETRY | KI_DATA_OBJECT_REFERENCE, &read, r.s);
    if (KI_FAILED(st)) {
      EXPECT_EQ(read, nullptr);
    }
    KiPrimitiveReferenceDestroy(read, 1);
  });
  // Guards against a run in which hardly any allocation was made to fail and the checks inside had
  // nothing to test.
  EXPECT_GT(runs, 5u);
}

}  // namespace
