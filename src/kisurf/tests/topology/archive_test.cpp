// The trimming topology in archives, binary and XML: two linked squares read back
// as they were written, shared Edges and vertices shared again with their counts;
// a surface primitive keeps its face, a face held by two primitives comes back
// held by both; and archives cut short, changed or read out of memory fail and
// leave no record, curve or vertex behind.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_ksa_client.hpp"
#include "sf_archive.h"
#include "squares_test.h"

namespace {

using namespace sftest;
using Bytes = std::vector<unsigned char>;

// The segment, holder and corners tags are declared as elements by declare_test_elements below;
// kTagEntity and kTagPrim are only used here to name what is written or looked for.
constexpr KtNat32 kTagEntity = 0xE0005u, kTagSegment = 0xEFF01u, kTagHolder = 0xEFF02u, kTagCorners = 0xEFF03u,
                  kTagPrim = 0x20001u;
constexpr KtNat32 kShared = KI_KSA_WRITE_REFERENCE;
// Attribute ids of one segment. They must stay consecutive and in this order, because writing,
// reading and declaring all reach them as kUa + i: i = 2 is kUb, the third value and the name
// "ub".
enum : KtNat32 { kUa = 1, kVa, kUb, kVb };

// The segment's data as an element of its own, as a curve class's archive form.
KtStatus segment_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  // Only the four end point numbers are archived, and round is not among them, so this form serves
  // straight segments: one read back has round false.
  auto *s = static_cast<Segment *>(object);
  const double values[4] = {s->a[0], s->a[1], s->b[0], s->b[1]};
  KtStatus st = 0;
  // The attributes are gathered first, since the start element is written from the finished list.
  // Statuses are or-ed together, so a failure on one attribute still shows in the result after
  // later ones succeed.
  for (KtNat32 i = 0; i < 4; ++i) {
    _data d = ki::data_double(values[i]);
    st |= KsKSAAttributeAdd(attributes, kUa + i, &d, 0);
  }
  return st | KsKSAWriteStartElement(w, kTagSegment, attributes);
}
KtStatus segment_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  double values[4];
  for (KtNat32 i = 0; i < 4; ++i) {
    const _data *d = KsKSAReadStackGetAttribute(e, kUa + i, 1);
    if (!d || d->type != KI_TYPE_DOUBLE) return KI_STATUS_FAIL;
    values[i] = d->value.dbl;
  }
  auto *s = new Segment{{values[0], values[1]}, {values[2], values[3]}};
  // Until the read stack accepts the segment it belongs to this function. A refused one is deleted
  // directly and not through seg_destroy, so it counts neither as read nor as destroyed, and the
  // two counters stay comparable.
  if (KsKSAReadStackReturn(e, s) != 0) {
    delete s;
    return KI_STATUS_NO_MEMORY;
  }
  ++segments_read();
  return 0;
}
// Goes through seg_destroy so that a record dropped by the reader is counted like a segment
// dropped by its curve. Clearing data makes a second call on the same record do nothing.
void segment_destroy(_KtKSAObject *r) {
  if (r->data) seg_destroy(r->data);
  r->data = nullptr;
}

// What holds a topology as a property holds it: inside an element of its own, so
// that references back to the outermost entity find it.
KtStatus holder_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  const KtStatus st = KsKSAWriteStartElement(w, kTagHolder, attributes);
  return st | KsKSAInterpreterWrite(kTagEntity | KI_KSA_WRITE_REFERENCE, w, 0, 0, object);
}
// Hands on the entity itself as the holder's result; there is no holder object of its own. The
// first sub-record with data and the entity tag is taken, its id masked before the comparison.
// When there is none the status is 0 and nothing is returned, which is how a null entity reads
// back as null.
KtStatus holder_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  void *held = nullptr;
  ki::ksa::each_record(KsKSAReadStackGetSubElements(e), [&](_KtKSAObject *r) {
    if (!held && r->data && (r->id & KI_KSA_ID_MASK) == kTagEntity) {
      held = r->data;
      ki::ksa::claim(r);
    }
  });
  return held ? KsKSAReadStackReturn(e, held) : 0;
}
void holder_destroy(_KtKSAObject *r) {
  // The record's data is the entity, so it is wrapped again under the entity tag and its
  // destruction is left to that element.
  _KtKSAObject entity{kTagEntity, r->data, 0, 0};
  KiKSAObjectDestroy(&entity);
  r->data = nullptr;
}

// The bilinear surface's corners, as its class's archive form.
KtStatus corners_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  _data v = ki::data_array(KI_TYPE_DOUBLE_ARRAY, 12, static_cast<Bilinear *>(object)->p);
  const KtStatus st = KsKSAAttributeAdd(attributes, 1, &v, 0);
  return st | KsKSAWriteStartElement(w, kTagCorners, attributes);
}
KtStatus corners_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *v = KsKSAReadStackGetAttribute(e, 1, 1);
  // The count has to be checked before the copy below, which takes sizeof b->p bytes however many
  // elements the archive gave.
  if (!v || v->type != KI_TYPE_DOUBLE_ARRAY || v->value.array.count != 12) return KI_STATUS_FAIL;
  auto *b = new Bilinear{};
  std::memcpy(b->p, v->value.array.elements, sizeof b->p);
  return KsKSAReadStackReturn(e, b);
}
void corners_destroy(_KtKSAObject *r) {
  delete static_cast<Bilinear *>(r->data);
  r->data = nullptr;
}

// Runs in the SetUp of each test, so each element is looked up first and declared only if it is
// not there yet. It returns void because the ASSERT macros need that; a failed one leaves this
// function but not the caller.
void declare_test_elements() {
  if (!KsKSAInterpreterGet(kTagCorners)) {
    KcTagIntBase *e = KsKSAInterpreterDeclare(kTagCorners, "TestCorners", KI_SURF_ARCHIVE_VERSION, nullptr,
                                              corners_read, corners_write, corners_destroy, nullptr, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(KsKSAInterpreterDeclareAttribute(e, 1, "corners", KI_TYPE_DOUBLE_ARRAY), 0u);
  }
  if (!KsKSAInterpreterGet(kTagHolder)) {
    ASSERT_NE(KsKSAInterpreterDeclare(kTagHolder, "TestHolder", KI_SURF_ARCHIVE_VERSION, nullptr, holder_read,
                                      holder_write, holder_destroy, nullptr, nullptr, nullptr),
              nullptr);
  }
  // The segment comes last because this check leaves the function: an element declared further
  // down would be skipped whenever the segment is already known.
  if (KsKSAInterpreterGet(kTagSegment)) return;
  KcTagIntBase *e = KsKSAInterpreterDeclare(kTagSegment, "TestSegment", KI_SURF_ARCHIVE_VERSION, nullptr, segment_read,
                                            segment_write, segment_destroy, nullptr, nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  const char *names[4] = {"ua", "va", "ub", "vb"};
  for (KtNat32 i = 0; i < 4; ++i) ASSERT_EQ(KsKSAInterpreterDeclareAttribute(e, kUa + i, names[i], KI_TYPE_DOUBLE), 0u);
}

Bytes archive_of(KtNat32 tag, void *object, KtNat32 text) {
  KcDataSource *source = KsKSACreateDataSourceMemory(text);
  _KtKSAObject out{tag, object, 0, 0};
  EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
  void *block = nullptr;
  const KtNat32 n = KsKSADataSourceMemoryGetBuffer(source, &block);
  // The bytes are copied out before the source is destroyed. With no block both ends of the range
  // are null and the result is empty.
  Bytes b(static_cast<unsigned char *>(block), static_cast<unsigned char *>(block) + (block ? n : 0));
  KsKSADestroyDataSource(source);
  return b;
}

KcDataSource *source_of(const Bytes &b, KtNat32 text) {
  KcDataSource *source = KsKSACreateDataSourceMemory(text);
  // An empty input still gets a block of one byte, while the size handed over below stays 0. The
  // block is not freed here, as it is passed to the source.
  void *block = KiAllocate(KtNat32(b.empty() ? 1 : b.size()));
  if (!b.empty()) std::memcpy(block, b.data(), b.size());
  KsKSADataSourceMemorySetBuffer(source, block, KtNat32(b.size()));
  return source;
}

// The result is cleared before the read, so a caller may reuse one record for several reads
// without mistaking an earlier object for a new one.
KtStatus archive_read(const Bytes &b, KtNat32 text, _KtKSAObject *back) {
  KcDataSource *source = source_of(b, text);
  *back = _KtKSAObject{};
  const KtStatus st = KsKSARead(source, back);
  KsKSADestroyDataSource(source);
  return st;
}

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }
Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The loop a holder read back holds, or null (anything else read is given back).
KtSfFaceLoop *loop_of(_KtKSAObject &back, KtStatus st) {
  // All three must hold: an object, the holder's tag and a status that did not fail. An object
  // that came with a failed status goes to the destroy call below, as does an entity that is not a
  // loop.
  if (back.data && (back.id & KI_KSA_ID_MASK) == kTagHolder && !KI_FAILED(st)) {
    auto *e = static_cast<KtSfEntity *>(back.data);
    if (ks_sf_type(e) == KI_SF_PRIM_FACE_LOOP) return reinterpret_cast<KtSfFaceLoop *>(e);
  }
  KiKSAObjectDestroy(&back);
  return nullptr;
}

KtSfFaceLoop *loop_read(const Bytes &b, KtNat32 text, KtStatus *st) {
  _KtKSAObject back{};
  *st = archive_read(b, text, &back);
  return loop_of(back, *st);
}

void destroy_pair(KtSfFaceLoop *l) {
  // The neighbour is reached through the link, so it has to be fetched before the first loop is
  // destroyed.
  KtSfFaceLoop *other = neighbour(l);
  KiFaceLoopDestroy(l);
  KiFaceLoopDestroy(other);
}

// The k declared here hides the one in Topo, and this SetUp replaces the base one without calling
// it, so whatever a test needs reset must be reset here as well.
struct TopoArchives : Topo {
  Kernel k{true};
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    segments_destroyed() = 0;
    segments_read() = 0;
    declare_test_elements();
    seg = segment_class("archived-segment");
    // Ties the curve class to the TestSegment element, which has just been declared, so that curve
    // data is archived by segment_write and segment_read.
    ASSERT_EQ(KsSurfaceCurveClassSetKSATag(seg, KtInt32(kTagSegment)), 0u);
  }
  // The archive of two linked squares (the pair itself is given back).
  Bytes stored_pair(KtNat32 text) {
    KtSfFaceLoop *b = nullptr;
    KtSfFaceLoop *a = linked_squares(seg, &b);
    // Only the first square is handed to the writer; the second gets into the archive through the
    // link. Destroying the originals afterwards raises segments_destroyed, so a test that compares
    // counters resets them after this call.
    const Bytes bytes = archive_of(kTagHolder, a, text);
    KiFaceLoopDestroy(a);
    KiFaceLoopDestroy(b);
    return bytes;
  }
};

TEST_F(TopoArchives, TheElementsAreDeclared) {
  for (KtNat32 tag : {0xE0002u, 0xE0005u, 0xE0006u, 0xE000Au, 0xE000Bu, 0xE000Cu, 0xE000Du, 0xE000Eu, 0xE000Fu, 0xE0010u})
    EXPECT_NE(KsKSAInterpreterGet(tag), nullptr) << std::hex << tag;
}

TEST_F(TopoArchives, ALinkedSquareRoundTripsInBothFormsWithItsVertexCounts) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    segments_read() = segments_destroyed() = 0;
    KtSfFaceLoop *b = nullptr;
    KtSfFaceLoop *a = linked_squares(seg, &b);
    const Bytes first = archive_of(kTagHolder, a, text);
    if (text) {
      const std::string xml = text_of(first);
      for (const char *name : {"<SfEntity", "<PrimFaceLoopEntity", "<FaceLoopEntity", "<PrimFaceEdgeEntity",
                               "<FaceEdgeEntity", "<EdgeEntity", "<SfVertex", "<SurfCurve", "<TestSegment"})
        EXPECT_NE(xml.find(name), std::string::npos) << name;
    }
    KtStatus st = 0;
    KtSfFaceLoop *copy = loop_read(first, text, &st);
    ASSERT_EQ(st & KI_STATUS_FAIL, 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    EXPECT_EQ(segments_read(), 8) << "both squares come back through the link";
    // Writing the copy again and comparing bytes covers all that the archive records; the checks
    // that follow look at the pointers, counts and ranges in memory.
    EXPECT_EQ(archive_of(kTagHolder, copy, text), first);
    KtSfFaceLoop *copy_b = neighbour(copy);
    ASSERT_NE(copy_b, nullptr);
    EXPECT_NE(copy_b, b);
    EXPECT_EQ(vertex_counts(copy), vertex_counts(a));
    EXPECT_EQ(vertex_counts(copy_b), vertex_counts(b));
    const std::vector<KtSfFaceEdge *> sides = walk(copy);
    ASSERT_EQ(sides.size(), 4u);
    EXPECT_TRUE(KsFaceLoopIsClosed(copy));
    EXPECT_EQ(ring(sides[1]).size(), 2u);
    EXPECT_EQ(ks_sf_sense(ring(sides[1])[1]), ks_sf_sense(ring(walk(a)[1])[1]));
    for (size_t i = 0; i < sides.size(); ++i) {
      EXPECT_EQ(sides[i]->loop, &copy->h);
      EXPECT_EQ(sides[i]->start, walk(a)[i]->start);
      EXPECT_EQ(ks_sf_finish(sides[i]), ks_sf_finish(walk(a)[i]));
      EXPECT_EQ(static_cast<Segment *>(ks_sf_surf_curve(sides[i]->curve)->data)->b[0], static_cast<Segment *>(ks_sf_surf_curve(walk(a)[i]->curve)->data)->b[0]);
    }
    destroy_pair(a);
    // Originals and copies share one counter, so its value is noted between the two: the copy must
    // add exactly 8, four segments for each square.
    const int originals = segments_destroyed();
    destroy_pair(copy);
    EXPECT_EQ(segments_destroyed(), originals + 8);
  }
}

TEST_F(TopoArchives, ANullEntityComesBackNull) {
  for (KtNat32 text : {0u, 1u}) {
    _KtKSAObject back{};
    EXPECT_EQ(archive_read(archive_of(kTagHolder, nullptr, text), text, &back) & KI_STATUS_FAIL, 0u) << text;
    EXPECT_EQ(back.data, nullptr) << text;
  }
}

// What a read that failed leaves: nothing it made.
struct Leftovers {
  // Taken when the object is constructed, so it has to be created after the input archive is built
  // and its originals are destroyed.
  std::uint64_t before = kitest::free_list_items_in_use();
  void check(const Bytes &input, KtNat32 text, const std::string &what) {
    segments_read() = segments_destroyed() = 0;
    KtStatus st = 0;
    // A damaged input may still read as a whole pair. That is accepted: the pair is destroyed, and
    // the same two balances must hold as after a failure.
    if (KtSfFaceLoop *l = loop_read(input, text, &st)) destroy_pair(l);
    EXPECT_EQ(segments_destroyed(), segments_read()) << what;
    EXPECT_EQ(kitest::free_list_items_in_use(), before) << what;
  }
};

TEST_F(TopoArchives, ArchivesCutShortFailCleanly) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    const Bytes full = stored_pair(text);
    Leftovers left;
    // Keeps the work to roughly 150 positions whatever the size: 6000 bytes give a step of 40 and
    // the lengths 0, 40, up to 5960. Below 300 bytes the step is 1. The full length is never
    // tried, and the first input is empty.
    const size_t step = std::max<size_t>(1, full.size() / 150);
    for (size_t n = 0; n < full.size(); n += step) left.check(Bytes(full.begin(), full.begin() + long(n)), text, std::to_string(n));
    for (size_t at = 0; !text && at < full.size(); at += step) {
      Bytes changed = full;
      // Exclusive or with a non-zero value changes the byte whatever it was, so no input here
      // equals the original.
      changed[at] ^= 0x5A;
      left.check(changed, text, "changed at " + std::to_string(at));
    }
  }
}

// Each change makes a record of no kind or of the wrong kind for its place, or a
// record without its fields: nothing comes back, and what the read made is given back.
TEST_F(TopoArchives, ChangedRecordsAreRefusedAndLeaveNothing) {
  const std::string xml = text_of(stored_pair(1));
  // A pattern that is not found fails the test; otherwise the case would run on an unchanged
  // archive and say nothing about the change it names.
  auto replaced = [&](const std::string &what, const std::string &with) {
    std::string s = xml;
    const size_t at = s.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
  };
  // The second face edge element met, so that its loop is already read.
  auto replaced_second = [&](const std::string &what, const std::string &with) {
    std::string s = xml;
    size_t at = s.find(what);
    if (at != std::string::npos) at = s.find(what, at + 1);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
  };
  const struct {
    const char *what;
    std::string input;
  } cases[] = {
      {"a type naming no entity", replaced("type=\"32770\"", "type=\"119\"")},
      {"no type", replaced("type=\"32770\"", "")},
      {"a loop where a face edge belongs", replaced_second("type=\"32772\"", "type=\"32770\"")},
      {"an Edge where a face edge belongs", replaced_second("type=\"32772\"", "type=\"8\"")},
      {"a face edge without its start", replaced("start_param=", "x_param=")},
      {"a prim-face edge without its finish", replaced("finish_param=", "x_param=")},
      {"a curve of an unknown class", replaced("name=\"archived-segment\"", "name=\"nobody\"")},
      {"a curve without its range", replaced(" finish=", " x=")},
  };
  Leftovers left;
  for (const auto &c : cases) {
    KtStatus st = 0;
    // Each input is read twice: here for its status and null result, then in check for the
    // counters. The free list figure was taken before both reads, so it covers what either leaves.
    KtSfFaceLoop *l = loop_read(bytes_of(c.input), 1, &st);
    EXPECT_EQ(l, nullptr) << c.what;
    EXPECT_TRUE(KI_FAILED(st)) << c.what << ": the read says it gave nothing";
    if (l) destroy_pair(l);
    left.check(bytes_of(c.input), 1, c.what);
  }
}

// Every record, table entry or block the read takes fails once in turn: the read
// answers a status and gives back all it made, or succeeds whole.
TEST_F(TopoArchives, AReadFailingAtAnyAllocationLeavesNothing) {
  const Bytes full = stored_pair(0);
  for (ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    const std::uint64_t before = kitest::free_list_items_in_use();
    int failures = 0;
    // The n-th request at the site fails. If a read makes 40 requests, n = 1 to 40 each break one
    // of them, and at n = 41 nothing is injected, the read runs undisturbed and the loop ends. The
    // upper limit only bounds the loop.
    for (std::uint64_t n = 1; n < 100000; ++n) {
      segments_read() = segments_destroyed() = 0;
      // The source is built before arming and destroyed after disarming, so only requests made
      // during KsKSARead are counted or failed.
      KcDataSource *source = source_of(full, 0);
      _KtKSAObject back{};
      ki::fault::arm(site, n);
      const KtStatus st = KsKSARead(source, &back);
      const bool reached = ki::fault::injected(site) > 0;
      ki::fault::disarm(site);
      KsKSADestroyDataSource(source);
      KtSfFaceLoop *l = loop_of(back, st);
      if (l) {
        destroy_pair(l);
      } else {
        // Not each injected failure has to end here, since a read may still succeed whole. The
        // check after the loop only asks that at least one did, which shows that the injection had
        // an effect.
        ++failures;
        EXPECT_EQ(segments_destroyed(), segments_read()) << n;
      }
      EXPECT_EQ(kitest::free_list_items_in_use(), before) << n;
      if (!reached) break;
    }
    EXPECT_GT(failures, 0);
  }
}

// A prim-face first met through one of its loops belongs to the topology read:
// nobody holds it yet, and destroying it gives back all it owns.
TEST_F(TopoArchives, AFaceMetThroughItsLoopIsHeldByNoPrimitive) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KtPrimFace *face = KsPrimFaceCreate(nullptr);
    face->flags = 0x8000;
    KtSfFaceLoop *l = square_loop(seg);
    KsFaceAttachFaceLoop(&face->f, l);
    const Bytes bytes = archive_of(kTagHolder, l, text);
    // The original face goes, with the loop attached to it, before the free list figure is taken
    // and the counters are cleared, so what follows measures the read copy alone.
    KsPrimFaceDestroy(face);
    const std::uint64_t before = kitest::free_list_items_in_use();
    segments_read() = segments_destroyed() = 0;
    _KtKSAObject back{};
    ASSERT_EQ(archive_read(bytes, text, &back) & KI_STATUS_FAIL, 0u);
    auto *copy = static_cast<KtSfFaceLoop *>(back.data);
    ASSERT_NE(copy, nullptr);
    // Must come before the cast below, which is valid only if the loop's face is a prim-face.
    ASSERT_TRUE(ks_sf_is_prim_face(copy->face));
    auto *read = reinterpret_cast<KtPrimFace *>(copy->face);
    EXPECT_EQ(read->f.first, copy);
    EXPECT_EQ(read->refs, 0u);
    EXPECT_EQ(read->flags, 0x8000u);
    EXPECT_EQ(read->owner, nullptr);
    EXPECT_EQ(KsPrimFaceDestroy(read), 0u);
    EXPECT_EQ(segments_destroyed(), segments_read());
    EXPECT_EQ(segments_read(), 4);
    EXPECT_EQ(kitest::free_list_items_in_use(), before);
  }
}

// A group of the primitives (the group holds them, as a scene would), and the
// members of a group read back.
KtPrim *group_of(std::initializer_list<KtPrim *> prims) {
  _pref *list = nullptr;
  for (KtPrim *p : prims) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  KtPrim *g = KiPrimitiveCreateGroup(list);
  KiPrimitiveReferenceDestroy(list, 0);
  return g;
}
std::vector<KtPrim *> members_of(KtPrim *g) {
  std::vector<KtPrim *> out;
  auto *list = g ? get_property<_pref *>(g, KI_PRIM_PROPERTY_PREFS) : nullptr;
  // The list is circular and its handle is the last node, so the walk starts at list->next and
  // stops after the handle. With A and B the handle is B: A is visited, then B, then the end. A
  // single node is its own next and is visited once.
  for (_pref *n = list ? list->next : nullptr; n; n = n == list ? nullptr : n->next) out.push_back(static_cast<KtPrim *>(n->datum));
  return out;
}
void destroy_group(KtPrim *g) {
  // members_of returns a vector of its own, so the loop does not follow the list's links while the
  // primitives are being destroyed.
  for (KtPrim *q : members_of(g)) KiPrimitiveDestroy(q);
  KiPrimitiveDestroy(g);
}

// A surface primitive keeps its trimmed face; a face shared by a copy is written
// once and both primitives read back hold it.
TEST_F(TopoArchives, ASurfacePrimitiveKeepsItsTrimmingFace) {
  for (KtNat32 text : {0u, 1u}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    segments_destroyed() = 0;
    KtSurfaceClass *c = bilinear_class();
    KsSurfaceClassSetKSATag(c, KtInt32(kTagCorners));
    KtPrim *p = bilinear_primitive(c);
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, square_loop(seg)), 0u);
    KtPrim *alone = group_of({p});
    const Bytes bytes = archive_of(kTagPrim, alone, text);
    _KtKSAObject back{};
    ASSERT_EQ(archive_read(bytes, text, &back) & KI_STATUS_FAIL, 0u);
    auto *g = static_cast<KtPrim *>(back.data);
    ASSERT_EQ(members_of(g).size(), 1u);
    KtPrim *q = members_of(g)[0];
    expect_own_square_face(q, p);
    EXPECT_EQ(archive_of(kTagPrim, g, text), bytes);
    EXPECT_EQ(KiPrimitiveUpdateSurface(q), 0u) << "a surface read back is evaluated as the one written";
    // Only a prim-face is taken for the face: another record read in its place is refused.
    Segment other{};
    // The face is noted before the refused read so that the check after it can show the primitive
    // still holds the same one.
    auto *face = get_property<KtPrimFace *>(q, KI_SURF_PROPERTY_FACE_LOOP);
    EXPECT_EQ(ks_sf_face_loop_ksa_read(q, &other), 0x40000012u);
    EXPECT_EQ(get_property<KtPrimFace *>(q, KI_SURF_PROPERTY_FACE_LOOP), face);
    destroy_group(g);
    // The original primitive is still alive here, so the 4 are the segments of the copy read back.
    EXPECT_EQ(segments_destroyed(), 4);

    KtPrim *copy = KiPrimitiveCopy(p, nullptr);
    ASSERT_NE(copy, nullptr);
    KtPrim *both = group_of({p, copy});
    ASSERT_EQ(archive_read(archive_of(kTagPrim, both, text), text, &back) & KI_STATUS_FAIL, 0u);
    g = static_cast<KtPrim *>(back.data);
    const std::vector<KtPrim *> r = members_of(g);
    ASSERT_EQ(r.size(), 2u);
    expect_one_face_held_twice(r[0], r[1]);
    KiPrimitiveDestroy(g);
    for (KtPrim *x : {both, alone, copy, p}) KiPrimitiveDestroy(x);
    // Three squares of 4 segments. The shared face has two holders but its segments are destroyed
    // once; a face read separately for each primitive would bring the total to 16.
    EXPECT_EQ(segments_destroyed(), 12) << "the first copy's, the shared copy's and the original's";
  }
}

}  // namespace
