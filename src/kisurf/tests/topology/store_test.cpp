// The trimming topology on object streams: a square loop linked to its neighbour
// reads back as it was written, with its vertices counted again; null entities;
// and input that ends early or names the wrong kind of record leaves nothing behind.

#include <vector>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "squares_test.h"

namespace {

using namespace sftest;
using Bytes = std::vector<unsigned char>;

// The four coordinates go out as a[0], a[1], b[0], b[1]. seg_read must take them in the same
// order, and the hand-written words of the closed curve test rely on it too. Statuses are or-ed,
// so one failing write marks the whole segment as failed.
KtStatus seg_write(void *d, void *stream) {
  auto *s = static_cast<Segment *>(d);
  KtStatus st = 0;
  for (double *x : {&s->a[0], &s->a[1], &s->b[0], &s->b[1]}) st |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, x, stream);
  return st;
}
// Counts a segment only once its four doubles are in. A partial one is deleted here and null is
// returned, so the caller has nothing to destroy and segments_read() stays comparable with
// segments_destroyed().
void *seg_read(void *stream) {
  auto *s = new Segment{};
  KtStatus st = 0;
  for (double *x : {&s->a[0], &s->a[1], &s->b[0], &s->b[1]}) st |= KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE, x, stream);
  if (KI_FAILED(st)) {
    delete s;
    return nullptr;
  }
  ++segments_read();
  return s;
}

Bytes written(KtSfEntity *e) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(ks_sf_entity_write(e, s), 0u);
  // The pointer leads into the stream's own memory, so the bytes are copied out while the stream
  // is still open.
  auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes b(p, p + KsStreamLength(s));
  KiStreamClose(s, 1);
  return b;
}

// Takes the bytes by value because opening a stream wants a non-const pointer; the copy outlives
// the stream, which is closed before returning. The failure tests pass 0 as the expected type,
// which lets a loop through without naming its kind.
KtStatus read_back(Bytes b, KtInt32 expected, KtSfEntity **out) {
  KtObjectStream *s = KiStreamOpenMemory(b.data(), static_cast<KtNat32>(b.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  const KtStatus st = ks_sf_entity_read(out, expected, s);
  KiStreamClose(s, 0);
  return st;
}

// Starts a kernel for each test and registers the segment class with its stream call-backs. Curves
// are stored under the class name, so "stored-segment" here must match the name in the
// hand-written streams below.
struct Store : Topo {
  Kernel k{true};
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    // The counters are statics that outlive a test, so they start from zero here; the exact counts
    // expected below depend on it.
    segments_destroyed() = 0;
    segments_read() = 0;
    seg = segment_class("stored-segment");
    KiSurfaceCurveClassSetCallBack(seg, KI_SURF_CURVE_WRITE, ki::as_func(seg_write));
    KiSurfaceCurveClassSetCallBack(seg, KI_SURF_CURVE_READ, ki::as_func(seg_read));
  }

  // The caller owns both loops and destroys each: destroying one does not take its linked
  // neighbour along.
  KtSfFaceLoop *build(KtSfFaceLoop **other) { return linked_squares(seg, other); }
};

TEST_F(Store, ALinkedSquareRoundTripsBitExactWithItsVertexCounts) {
  KtSfFaceLoop *b = nullptr;
  KtSfFaceLoop *a = build(&b);
  const Bytes first = written(&a->h);
  KtSfEntity *e = nullptr;
  ASSERT_EQ(read_back(first, KI_SF_PRIM_FACE_LOOP, &e), 0u);
  auto *copy = reinterpret_cast<KtSfFaceLoop *>(e);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, a);
  // Only the first loop is handed to the writer; the second is reached through the companion of
  // the linked side, giving 4 + 4 = 8 segments.
  EXPECT_EQ(segments_read(), 8) << "both squares come back through the link";
  // Writing the copy again compares the stored fields in one go, without naming them.
  EXPECT_EQ(written(&copy->h), first);
  // The second copy is reachable only through the first one's link, so it is fetched while that
  // link still stands.
  KtSfFaceLoop *copy_b = neighbour(copy);
  ASSERT_NE(copy_b, nullptr);
  // Each list holds eight counts, the start and finish of four Edges, with -1 for a missing end. A
  // vertex read back twice instead of shared would show up as a lower count.
  EXPECT_EQ(vertex_counts(copy), vertex_counts(a));
  EXPECT_EQ(vertex_counts(copy_b), vertex_counts(b));
  EXPECT_EQ(walk(copy).size(), 4u);
  EXPECT_TRUE(KsFaceLoopIsClosed(copy));
  // The copy owns its own records: the originals go first, then the copy.
  KiFaceLoopDestroy(a);
  KiFaceLoopDestroy(b);
  const int originals = segments_destroyed();
  KiFaceLoopDestroy(copy_b);
  KiFaceLoopDestroy(copy);
  // The eight further segments are the copy's own. Had the copy shared curves with the originals,
  // the count would differ here.
  EXPECT_EQ(segments_destroyed(), originals + 8);
}

TEST_F(Store, ANullEntityIsItsTypeWordAloneAndReadsAsNull) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  KtNat32 zero = 0;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &zero, s), 0u);
  auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  const Bytes word(p, p + KsStreamLength(s));
  KiStreamClose(s, 1);
  EXPECT_EQ(written(nullptr), word);
  // Starts as a non-null pointer that is not an entity, so the null seen afterwards must have been
  // stored by the reader.
  KtSfEntity *e = reinterpret_cast<KtSfEntity *>(&zero);
  EXPECT_EQ(read_back(word, KI_SF_PRIM_FACE_LOOP, &e), 0u);
  EXPECT_EQ(e, nullptr);
}

TEST_F(Store, AnotherKindThanExpectedIsRefusedAndStaysReadAhead) {
  KtSfFaceEdge *f = segment_edge(seg, 0, 0, 1, 0);
  const Bytes b = written(&f->h);
  KtObjectStream *s = KiStreamOpenMemory(const_cast<unsigned char *>(b.data()), static_cast<KtNat32>(b.size()),
                                         KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  KtSfEntity *e = nullptr;
  // The type word has been consumed by the time the kind is refused. It is remembered for this
  // stream, so a later read with the right kind can carry on from the fields.
  EXPECT_EQ(ks_sf_entity_read(&e, KI_SF_PRIM_FACE_LOOP, s), 0x40000012u);
  EXPECT_EQ(e, nullptr);
  // Another stream does not see the type read ahead from this one.
  Bytes none(written(nullptr));
  KtObjectStream *other = KiStreamOpenMemory(none.data(), KtNat32(none.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(ks_sf_entity_read(&e, KI_SF_PRIM_FACE_LOOP, other), 0u);
  EXPECT_EQ(e, nullptr);
  KiStreamClose(other, 0);
  EXPECT_EQ(ks_sf_entity_read(&e, KI_SF_PRIM_FACE_EDGE, s), 0u) << "the type word is not read twice";
  KiStreamClose(s, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ks_sf_type(e), KI_SF_PRIM_FACE_EDGE);
  EXPECT_EQ(ks_sf_finish(reinterpret_cast<KtSfFaceEdge *>(e)), 1.0);
  // A lone face edge has no loop to destroy it, so its curve and its record are given back
  // separately. The one read and the one written hold a segment each, hence 2.
  for (KtSfFaceEdge *x : {reinterpret_cast<KtSfFaceEdge *>(e), f}) {
    ks_sf_face_edge_curve_destroy(x->curve);
    KsEntityDelete(&x->h);
  }
  EXPECT_EQ(segments_destroyed(), 2);
}

// Every prefix of a stored pair of squares, and the stream with a type word
// naming no kind of entity, give a status and leave no record, curve or vertex.
TEST_F(Store, TruncatedOrCorruptInputGivesAStatusAndLeaksNothing) {
  KtSfFaceLoop *b = nullptr;
  KtSfFaceLoop *a = build(&b);
  const Bytes full = written(&a->h);
  KiFaceLoopDestroy(a);
  KiFaceLoopDestroy(b);
  std::vector<Bytes> bad;
  // Lengths go 1, 4, 7, 10 and so on. A step of three against four-byte words moves the cut
  // through each position in a word: remainders 1, 0, 3, 2.
  for (size_t n = 1; n < full.size(); n += 3) bad.emplace_back(full.begin(), full.begin() + n);
  // The scan advances by single bytes, not by words, so it does not depend on how the fields
  // before a type word are aligned. Writing the bound as at + 4 avoids wrapping below zero on an
  // unsigned size.
  for (size_t at = 0; at + 4 <= full.size(); ++at) {
    // Each place the loop's type word 0x8002 appears becomes type 0x77.
    if (full[at] == 0 && full[at + 1] == 0 && full[at + 2] == 0x80 && full[at + 3] == 0x02) {
      // Each match gets a fresh copy, so an input carries exactly one wrong type word and the
      // records before it are still read and must be given back.
      Bytes c = full;
      c[at + 2] = 0;
      c[at + 3] = 0x77;
      bad.push_back(c);
    }
  }
  ASSERT_GT(bad.size(), full.size() / 3);
  // Taken after the originals are destroyed, so the baseline holds none of their records.
  const std::uint64_t before = kitest::free_list_items_in_use();
  for (const Bytes &input : bad) {
    segments_read() = segments_destroyed() = 0;
    KtSfEntity *e = nullptr;
    const KtStatus st = read_back(input, 0, &e);
    EXPECT_TRUE(KI_FAILED(st)) << input.size() << " bytes";
    EXPECT_EQ(e, nullptr);
    // Segments completed before the failure must each have been destroyed; partial ones were never
    // counted.
    EXPECT_EQ(segments_destroyed(), segments_read()) << input.size() << " bytes";
    EXPECT_EQ(kitest::free_list_items_in_use(), before) << input.size() << " bytes";
  }
}

// Every record, table entry or block the read takes fails once in turn: the read
// answers a status and gives back all it made, or succeeds whole.
TEST_F(Store, AReadFailingAtAnyAllocationLeavesNothing) {
  KtSfFaceLoop *b = nullptr;
  KtSfFaceLoop *a = build(&b);
  Bytes full = written(&a->h);
  KiFaceLoopDestroy(a);
  KiFaceLoopDestroy(b);
  for (ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    const std::uint64_t before = kitest::free_list_items_in_use();
    int failures = 0;
    // The n-th allocation at the site fails. If a read takes 40 of them, passes 1 to 40 each lose
    // a different one, and pass 41 never reaches its fault and ends the loop. The upper limit only
    // stops a runaway.
    for (std::uint64_t n = 1; n < 100000; ++n) {
      segments_read() = segments_destroyed() = 0;
      // The stream is opened before the fault is armed, so the allocations counted are those of
      // the read alone.
      KtObjectStream *s = KiStreamOpenMemory(full.data(), static_cast<KtNat32>(full.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
      KtSfEntity *e = nullptr;
      ki::fault::arm(site, n);
      const KtStatus st = ks_sf_entity_read(&e, 0, s);
      // Asked before disarming, and kept for the end of the pass, where it decides whether there
      // are more allocations to try.
      const bool reached = ki::fault::injected(site) > 0;
      ki::fault::disarm(site);
      KiStreamClose(s, 0);
      if (KI_FAILED(st)) {
        ++failures;
        EXPECT_EQ(e, nullptr) << n;
        EXPECT_EQ(segments_destroyed(), segments_read()) << n;
      } else if (e) {
        auto *l = reinterpret_cast<KtSfFaceLoop *>(e);
        // The neighbour is looked up before the first loop is destroyed, since the way to it runs
        // through that loop's face edge.
        KtSfFaceLoop *other = neighbour(l);
        KiFaceLoopDestroy(l);
        KiFaceLoopDestroy(other);
      }
      EXPECT_EQ(kitest::free_list_items_in_use(), before) << n;
      if (!reached) break;
    }
    // Guards against the test passing without a single fault having made the read fail.
    EXPECT_GT(failures, 0);
  }
}

// A reference is written through the address of the pointer, hence &p. Each call uses a new
// stream, so nothing written earlier can be referred back to and two results can be compared byte
// for byte.
Bytes prim_bytes(KtPrim *p) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | 0x20001u, &p, s), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes out(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return out;
}

// A surface primitive keeps its trimmed face: the face comes back owned by the
// primitive read, with its loop, and writes the same bytes again.
TEST_F(Store, ASurfacePrimitiveKeepsItsTrimmingFace) {
  KtSurfaceClass *c = bilinear_class();
  KtPrim *p = bilinear_primitive(c);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, square_loop(seg)), 0u);
  const Bytes bytes = prim_bytes(p);
  KtObjectStream *s = KiStreamOpenMemory(const_cast<unsigned char *>(bytes.data()), KtNat32(bytes.size()),
                                         KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  KtPrim *q = nullptr;
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | 0x20001u, &q, s), 0u);
  KiStreamClose(s, 0);
  ASSERT_NE(q, nullptr);
  expect_own_square_face(q, p);
  EXPECT_EQ(prim_bytes(q), bytes);
  EXPECT_EQ(KiPrimitiveUpdateSurface(q), 0u) << "a surface read back is evaluated as the one written";
  EXPECT_NE(KiPrimitiveGetSurface(q), nullptr);
  KiPrimitiveDestroy(q);
  // A face shared by a copy is stored once; the copy read back holds it again.
  KtPrim *copy = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(copy, nullptr);
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  // Both primitives go into the same stream; only there can the second refer to the face stored
  // with the first.
  for (KtPrim *x : {p, copy}) EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | 0x20001u, &x, w), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(w));
  Bytes both(b, b + KsStreamLength(w));
  KiStreamClose(w, 1);
  s = KiStreamOpenMemory(both.data(), KtNat32(both.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  KtPrim *r[2] = {nullptr, nullptr};
  // Read in the order written: the first read brings the face in and the second finds it again.
  // Binding x by reference makes each read fill its slot in r.
  for (KtPrim *&x : r) EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | 0x20001u, &x, s), 0u);
  KiStreamClose(s, 0);
  ASSERT_NE(r[0], nullptr);
  ASSERT_NE(r[1], nullptr);
  expect_one_face_held_twice(r[0], r[1]);
  KiPrimitiveDestroy(copy);
  KiPrimitiveDestroy(p);
  // Three faces of four segments each: the one p shares with its copy, the one q read, and the one
  // r[0] and r[1] held together. A face freed twice or kept would break the 12.
  EXPECT_EQ(segments_destroyed(), 12);
}

// A class whose read takes its words and gives nothing (as when it runs out of
// memory): the primitive is not read, rather than left with the class and no data.
void *refusing_read(void *stream) {
  // Reading with the real call-back first moves the stream past the surface's words, so the
  // failure comes from the missing data and not from a misplaced position.
  if (void *b = bl_read(stream)) bl_destroy(b);
  return nullptr;
}

TEST_F(Store, ASurfaceWhoseClassGivesNoDataIsNotRead) {
  KtSurfaceClass *c = bilinear_class("refusing");
  KtPrim *p = bilinear_primitive(c);
  const Bytes bytes = prim_bytes(p);
  KiPrimitiveDestroy(p);
  // Replaced only after the primitive was written, so the bytes are well formed and the class's
  // read is the one thing that fails.
  KiSurfaceClassSetCallBack(c, KI_SURF_CLASS_READ, ki::as_func(refusing_read));
  KtObjectStream *s = KiStreamOpenMemory(const_cast<unsigned char *>(bytes.data()), KtNat32(bytes.size()),
                                         KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  KtPrim *q = nullptr;
  EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | 0x20001u, &q, s)));
  KiStreamClose(s, 0);
  EXPECT_EQ(q, nullptr);
  // The expectation above does not stop the test, so a primitive that did come back is still
  // destroyed.
  if (q) KiPrimitiveDestroy(q);
}

// A stream of the curve's words, written by hand.
struct Words {
  // Each Words opens its own stream and bytes() closes it, so bytes() comes last in the chain and
  // is called once.
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  Words &str(const char *x) {
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_STRING, const_cast<char *>(x), s), 0u);
    return *this;
  }
  Words &dbl(double x) {
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_DOUBLE, &x, s), 0u);
    return *this;
  }
  Words &nat(KtNat32 x) {
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &x, s), 0u);
    return *this;
  }
  Bytes bytes() {
    auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
    Bytes b(p, p + KsStreamLength(s));
    KiStreamClose(s, 1);
    return b;
  }
};

KtSurfCurve *curve_from(Bytes b, KtStatus *st) {
  KtObjectStream *s = KiStreamOpenMemory(b.data(), static_cast<KtNat32>(b.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  KtSurfCurve *c = KsSurfCurveRead(s, st);
  KiStreamClose(s, 0);
  return c;
}

TEST_F(Store, AClosedLinearCurveStoresItsFlagsBesideTheCount) {
  const KtDouble discs[2] = {0.25, 0.5};
  KtSurfCurve *c = KsSurfCurveCreate(seg, new Segment{{0, 0}, {1, 2}}, nullptr, 0, 1, 1, 1, 2, discs);
  ASSERT_NE(c, nullptr);
  // The two 1s passed after the range 0 to 1 each set a flag bit, giving 3.
  EXPECT_EQ(c->flags, 3u);
  EXPECT_EQ(c->base.table->closed(&c->base), 1);
  EXPECT_EQ(c->base.table->order(&c->base), 2);
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_EQ(KsSurfCurveWrite(c, s), 0u);
  auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  const Bytes stored(p, p + KsStreamLength(s));
  KiStreamClose(s, 1);
  // Name, range, count word, discontinuities, then the class's own data. The count word keeps the
  // count in its low 16 bits and the flags above: 2 + 3 * 65536 = 0x00030002.
  EXPECT_EQ(stored, Words{}.str("stored-segment").dbl(0).dbl(1).nat(2 + 3 * 65536).dbl(0.25).dbl(0.5).dbl(0).dbl(0).dbl(1).dbl(2).bytes());
  // Starts non-zero, so the 0 checked below must come from the reader.
  KtStatus st = 1;
  KtSurfCurve *back = curve_from(stored, &st);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(back->flags, 3u);
  ASSERT_EQ(back->count, 2u);
  EXPECT_EQ(back->discs[1], 0.5);
  EXPECT_EQ(static_cast<Segment *>(back->data)->b[1], 2.0);
  KsSurfCurveDestroy(back);
  KsSurfCurveDestroy(c);
  // One segment belongs to the curve created here and one to the curve read back; each goes with
  // its curve.
  EXPECT_EQ(segments_destroyed(), 2);
}

// A class that cannot write stores nothing; a stored curve of an unknown class, or
// one whose count promises more values than the stream holds, reads as null.
TEST_F(Store, CurvesThatCannotBeStoredOrReadGiveAStatus) {
  // No write call-back is set on this class, which is what makes the curve impossible to store.
  KtSurfaceCurveClass *mute = segment_class("mute");
  KtSurfCurve *c = KsSurfCurveCreate(mute, nullptr, nullptr, 0, 1, 0, 0, 0, nullptr);
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(KsSurfCurveWrite(c, s), 0x40000012u);
  // Compared with the length of an untouched stream: the refusal must come before even the class
  // name is written.
  EXPECT_EQ(KsStreamLength(s), Words{}.bytes().size());
  KiStreamClose(s, 1);
  KsSurfCurveDestroy(c);
  // The first two inputs fail on the class name. The last two name a registered class and get
  // further: one promises 65535 values but holds a single double, the other stops after the start
  // of the range.
  const struct {
    const char *what;
    Bytes input;
  } cases[] = {
      {"unknown class", Words{}.str("nobody").dbl(0).dbl(1).nat(0).bytes()},
      {"empty name", Words{}.str("").dbl(0).dbl(1).nat(0).bytes()},
      {"count beyond the stream", Words{}.str("stored-segment").dbl(0).dbl(1).nat(0xFFFF).dbl(0.5).bytes()},
      {"ends before the count", Words{}.str("stored-segment").dbl(0).bytes()},
  };
  const std::uint64_t before = kitest::free_list_items_in_use();
  for (const auto &k : cases) {
    // Starts as success, so a failure seen below was reported by the reader.
    KtStatus st = 0;
    EXPECT_EQ(curve_from(k.input, &st), nullptr) << k.what;
    EXPECT_TRUE(KI_FAILED(st)) << k.what;
    EXPECT_EQ(kitest::free_list_items_in_use(), before) << k.what;
  }
}

}  // namespace
