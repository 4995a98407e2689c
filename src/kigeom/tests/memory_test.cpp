// Out of memory at every allocation in turn: edge building, copying and mesh
// expansion either finish or fail cleanly (the no-memory status, nothing half
// made, nothing lost, the source as it was), and no C++ exception leaves the call
// interface. The memory module's allocations fail through its fault injection;
// the C++ allocator of this program fails through the replacement below.

#include <atomic>
#include <cmath>
#include <dlfcn.h>

#include <cstdlib>
#include <new>

#include "expand_test.h"
#include "ki_fault.hpp"

namespace {

// The nth use of operator new from the time it is armed throws (0: never).
std::atomic<long> g_new_countdown{0};
std::atomic<long> g_new_thrown{0};

// The allocator this replacement stands in front of (the sanitizer's, or the C++
// library's), so that every block still goes back to the one that made it.
using NewFunc = void *(*)(std::size_t);
NewFunc next_new(const char *name) { return reinterpret_cast<NewFunc>(dlsym(RTLD_NEXT, name)); }

void *checked_new(std::size_t n, NewFunc next) {
  const long left = g_new_countdown.load(std::memory_order_relaxed);
  if (left > 0 && g_new_countdown.fetch_sub(1, std::memory_order_relaxed) == 1) {
    g_new_thrown.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  return next(n);
}

}  // namespace

void *operator new(std::size_t n) {
  static const NewFunc next = next_new("_Znwm");
  return checked_new(n, next);
}
void *operator new[](std::size_t n) {
  static const NewFunc next = next_new("_Znam");
  return checked_new(n, next);
}

namespace {

using namespace expandtest;
using meshtest::Mesh;
using ki::fault::Site;

// A kernel whose free lists take every page with an allocation of its own (no
// heap blocks), so that failing allocations reach the records of entities.
class MemoryTest : public ::testing::Test {
 protected:
  Kernel kernel{true};
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// The ways an allocation fails: the memory module's KiAllocate, the C++ allocator
// of this program, and a record of a free list (even where its page has room).
enum class Failing { memory, cxx, records };

// `sticky`: every later allocation of the kind fails too, as when memory stays short.
void arm(Failing f, std::uint64_t n, bool sticky) {
  if (f == Failing::memory) {
    ki::fault::arm(Site::allocate, n, sticky);
  } else if (f == Failing::records) {
    ki::fault::arm(Site::free_list, n, sticky);
  } else {
    g_new_thrown.store(0);
    g_new_countdown.store(static_cast<long>(n));
  }
}
// Disarms and answers whether a failure was injected.
bool disarm(Failing f) {
  if (f == Failing::memory) {
    ki::fault::disarm(Site::allocate);
    return ki::fault::injected(Site::allocate) != 0;
  }
  if (f == Failing::records) {
    ki::fault::disarm(Site::free_list);
    return ki::fault::injected(Site::free_list) != 0;
  }
  g_new_countdown.store(0);
  return g_new_thrown.load() != 0;
}

// The failure of one run: armed right before the call under test and stopped
// right after it, so that the checks allocate freely.
class Trigger {
 public:
  Trigger(Failing f, std::uint64_t n, bool sticky = false) : f_(f), n_(n), sticky_(sticky) {}
  void arm() {
    ::arm(f_, n_, sticky_);
    armed_ = true;
  }
  void stop() {
    if (armed_ && !stopped_) hit_ = disarm(f_);
    stopped_ = true;
  }
  bool hit() const { return hit_; }

 private:
  Failing f_;
  std::uint64_t n_;
  bool sticky_;
  bool armed_ = false, stopped_ = false, hit_ = false;
};

// Runs `once` with the first, second, ... allocation of its call failing (with
// `sticky`, every one from there on), until a run makes fewer allocations; for each
// way of failing given. Every run starts with the pages of lists not in use given
// back. Answers the number of runs that had a failure.
template <typename Once>
std::uint64_t at_every_failure(Once &&once, std::initializer_list<Failing> ways = {Failing::memory, Failing::cxx},
                               bool sticky = false) {
  static const char *const kNames[] = {"KiAllocate ", "operator new ", "free-list record "};
  std::uint64_t runs = 0;
  for (Failing f : ways) {
    for (std::uint64_t n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << kNames[static_cast<int>(f)] << n << (sticky ? " and on" : ""));
      Trigger trigger(f, n, sticky);
      KiSystemPurge();
      once(trigger);
      trigger.stop();
      if (!trigger.hit()) break;
      ++runs;
    }
  }
  return runs;
}

KtContents *edge_contents() {
  const KtNat32 codes[] = {KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_EDGES,
                           KI_POLY_PROPERTY_EDGES};
  return KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), 4, codes);
}

// A fan of eight triangles round a centre, and a square beside it: the centre has
// more open edges than the slots of its table.
Mesh fan(KtContents *c) {
  Mesh m(c);
  m.vertex(0, 0, 0);
  for (int i = 0; i < 8; ++i) {
    const double a = i * 0.7853981633974483;
    m.vertex(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0);
  }
  for (size_t i = 1; i <= 8; ++i) m.face({0, i, i % 8 + 1});
  return m;
}

size_t edge_count(KtPrim *p) { return meshtest::edges(p).size(); }

// A whole cube with its edges: eight vertices, six faces, twelve edges.
void expect_whole_cube(KtPrim *p) {
  EXPECT_EQ(meshtest::vertices(p).size(), 8u);
  EXPECT_EQ(meshtest::polygons(p).size(), 6u);
  EXPECT_EQ(edge_count(p), 12u);
}

// Every allocation of an edge build fails in turn: the build gives its edges or
// the no-memory status with none, and nothing it took is left in use.
TEST_F(MemoryTest, EdgeBuildingFailsCleanlyAtEveryAllocation) {
  Mesh whole = fan(edge_contents());
  ASSERT_EQ(whole.build_edges(), 0u);
  const size_t edges = edge_count(whole.p);
  ASSERT_EQ(edges, 16u);
  KiPrimitiveDestroy(whole.p);
  const std::uint64_t runs = at_every_failure([&](Trigger &failure) {
    const uint64_t before = kitest::free_list_items_in_use();
    Mesh m = fan(edge_contents());
    KtStatus s = 0;
    failure.arm();
    EXPECT_NO_THROW(s = m.build_edges());
    failure.stop();
    if (s == 0) {
      EXPECT_EQ(edge_count(m.p), edges);
    } else {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(geomtest::get<KtEdge *>(m.p, KI_PRIM_PROPERTY_EDGES), nullptr);
      EXPECT_FALSE(m.p->flags & KI_PRIM_FLAG_EDGES);
      for (KtPolygon *f : m.f) EXPECT_EQ(meshtest::poly_get<KtEdge *>(m.p, f, KI_POLY_PROPERTY_EDGES), nullptr);
    }
    EXPECT_EQ(meshtest::vertices(m.p), m.v);
    KiPrimitiveDestroy(m.p);
    EXPECT_EQ(kitest::free_list_items_in_use(), before);
  });
  EXPECT_GT(runs, 0u);
}

// What a source must still be after a failed (or successful) copy of it.
struct Snapshot {
  std::vector<KtVert *> vertices;
  std::vector<KtPolygon *> polygons;
  std::vector<KtEdge *> edges;
  std::vector<std::vector<F3>> corners;
  explicit Snapshot(KtPrim *p)
      : vertices(meshtest::vertices(p)), polygons(meshtest::polygons(p)), edges(meshtest::edges(p)) {
    for (KtPolygon *f : polygons) corners.push_back(expandtest::corners(p, f));
  }
  bool operator==(const Snapshot &o) const {
    return vertices == o.vertices && polygons == o.polygons && edges == o.edges && corners == o.corners;
  }
};

TEST_F(MemoryTest, CopyingFailsCleanlyAtEveryAllocation) {
  Mesh src = meshtest::cube(edge_contents());
  ASSERT_EQ(src.build_edges(), 0u);
  const Snapshot was(src.p);
  ASSERT_EQ(was.edges.size(), 12u);
  const std::uint64_t runs = at_every_failure([&](Trigger &failure) {
    const uint64_t before = kitest::free_list_items_in_use();
    KtPrim *copy = nullptr;
    failure.arm();
    EXPECT_NO_THROW(copy = KiPrimitiveCopy(src.p, nullptr));
    failure.stop();
    if (copy) {
      expect_whole_cube(copy);
      KiPrimitiveDestroy(copy);
    }
    EXPECT_TRUE(Snapshot(src.p) == was);
    EXPECT_EQ(kitest::free_list_items_in_use(), before);
  });
  EXPECT_GT(runs, 0u);
  KiPrimitiveDestroy(src.p);
}

// A mirrored mesh with its polygons turned round: the copy, the transform and the
// rebuilt edges each fail in turn.
TEST_F(MemoryTest, MeshExpansionFailsCleanlyAtEveryAllocation) {
  ASSERT_EQ(set_control_bool(KI_CONTROL_REVERSE_MIRRORED, 1), 0u);
  Mesh src = meshtest::cube(edge_contents());
  ASSERT_EQ(src.build_edges(), 0u);
  KtTransform t = mirror_x();
  ASSERT_EQ(KiPrimitiveSetTransform(src.p, t), 0u);
  const Snapshot was(src.p);
  const std::uint64_t runs = at_every_failure([&](Trigger &failure) {
    const uint64_t before = kitest::free_list_items_in_use();
    _pref *r = nullptr;
    failure.arm();
    EXPECT_NO_THROW(r = KiPrimitiveExpand(src.p, nullptr, 0));
    failure.stop();
    for (KtPrim *q : prims(r))
      if (q) expect_whole_cube(q);
    release(r);
    EXPECT_TRUE(Snapshot(src.p) == was);
    EXPECT_EQ(kitest::free_list_items_in_use(), before);
  });
  EXPECT_GT(runs, 0u);
  KiPrimitiveDestroy(src.p);
  KiTransformDestroy(t);
}

// A flat grid of n by n squares: more polygons and vertices than the first stretch
// of any list a copy of it keeps.
Mesh grid(KtContents *c, size_t n = 6) {
  Mesh m(c);
  for (size_t y = 0; y <= n; ++y)
    for (size_t x = 0; x <= n; ++x) m.vertex(static_cast<float>(x), static_cast<float>(y), 0);
  for (size_t y = 0; y < n; ++y)
    for (size_t x = 0; x < n; ++x) {
      const size_t a = y * (n + 1) + x;
      m.face({a, a + 1, a + n + 2, a + n + 1});
    }
  return m;
}
constexpr size_t kGridEdges = 2 * 6 * 7;

// A primitive moved to other contents, with each allocation failing in turn and, as
// when memory stays short, every one from there on: the call either gives the whole
// primitive in the new contents, with the edges those contents hold built, or answers
// no-memory and leaves the primitive as it was; nothing it took is left in use.
TEST_F(MemoryTest, ContentsChangesFailCleanlyAtEveryAllocation) {
  const KtNat32 prim_edges = KI_PRIM_PROPERTY_EDGES, normal = KI_VERT_PROPERTY_NORMAL;
  KtContents *plain = KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), *with_edges = edge_contents();
  KtContents *edge_layouts = KiContentsSubtract(with_edges, 1, &prim_edges);
  KtContents *with_normals = KiContentsUnion(with_edges, 1, &normal);
  KtContents *wide_line = meshtest::mesh_contents({KI_PRIM_PROPERTY_LINE_WIDTH});
  ASSERT_TRUE(plain && with_edges && edge_layouts && with_normals && wide_line);
  static constexpr KtNat32 kWidth = 3;
  struct Change {
    const char *what;
    KtContents *from, *to;
    bool built;  // the mesh has its edges before the call
    KtStatus (*call)(KtPrim *, KtContents *to);
  } changes[] = {
      {"every layout changes, edges built", plain, with_edges, false, KiPrimitiveSetContents},
      {"only the primitive gains edges", edge_layouts, with_edges, false, KiPrimitiveSetContents},
      {"a mesh with edges gains normals", with_edges, with_normals, true, KiPrimitiveSetContents},
      {"a property the contents lack is set", plain, wide_line, false,
       [](KtPrim *p, KtContents *) {
         _data v = meshtest::ref(kWidth);
         return KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_LINE_WIDTH, &v);
       }},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    const bool edges_wanted = KiContentsFindOffset(c.to, KI_PRIM_PROPERTY_EDGES) >= 0;
    for (const bool sticky : {false, true}) {
      const std::uint64_t runs = at_every_failure(
          [&](Trigger &failure) {
            const uint64_t before = kitest::free_list_items_in_use();
            Mesh m = grid(c.from);
            if (c.built) {
              ASSERT_EQ(m.build_edges(), 0u);
            }
            const Snapshot was(m.p);
            KtStatus s = 0;
            failure.arm();
            EXPECT_NO_THROW(s = c.call(m.p, c.to));
            failure.stop();
            const Snapshot now(m.p);
            if (s == 0) {
              EXPECT_EQ(m.p->contents, c.to);
              EXPECT_EQ(now.vertices.size(), was.vertices.size());
              EXPECT_EQ(now.corners, was.corners);
              if (edges_wanted) {
                EXPECT_EQ(now.edges.size(), kGridEdges);
                EXPECT_TRUE(m.p->flags & KI_PRIM_FLAG_EDGES);
              }
              if (c.to == wide_line) {
                EXPECT_EQ(geomtest::get<KtNat32>(m.p, KI_PRIM_PROPERTY_LINE_WIDTH), kWidth);
              }
            } else {
              EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
              EXPECT_EQ(m.p->contents, c.from);
              EXPECT_TRUE(now == was);
              EXPECT_EQ((m.p->flags & KI_PRIM_FLAG_EDGES) != 0, c.built);
            }
            KiPrimitiveDestroy(m.p);
            EXPECT_EQ(kitest::free_list_items_in_use(), before);
          },
          sticky ? std::initializer_list<Failing>{Failing::memory, Failing::records}
                 : std::initializer_list<Failing>{Failing::memory, Failing::cxx, Failing::records},
          sticky);
      EXPECT_GT(runs, 0u);
    }
  }
}

// A cube moved along z by its own transform, expanded alone or as the member of a
// group (the group itself moved along y or not).
enum class Held { alone, grouped, grouped_moved };
const char *held_name(Held h) {
  static const char *const kNames[] = {"mesh", "group", "moved group"};
  return kNames[static_cast<int>(h)];
}

// The primitive expanded: the cube, or the group destroyed before its member.
struct Source {
  KtPrim *mesh = nullptr, *p = nullptr;
  Source() = default;
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  ~Source() {
    if (p && p != mesh) KiPrimitiveDestroy(p);
    if (mesh) KiPrimitiveDestroy(mesh);
  }
};

class MovedCube {
 public:
  explicit MovedCube(Held held) : held_(held), placed_(placed(held)) {}
  MovedCube(const MovedCube &) = delete;
  MovedCube &operator=(const MovedCube &) = delete;
  ~MovedCube() {
    KiTransformDestroy(own_);
    KiTransformDestroy(lift_);
  }

  void make(Source &s) const {
    Mesh m = meshtest::cube(edge_contents());
    s.mesh = s.p = m.p;
    ASSERT_EQ(m.build_edges(), 0u);
    ASSERT_EQ(KiPrimitiveSetTransform(m.p, own_), 0u);
    if (held_ == Held::alone) return;
    _pref *members = list_of({m.p});
    s.p = KiPrimitiveCreateGroup(members);
    KiPrimitiveReferenceDestroy(members, 0);
    ASSERT_NE(s.p, nullptr);
    if (held_ == Held::grouped_moved) {
      // The group itself holds the transform, on top of its member's own.
      ASSERT_EQ(set_control_bool(KI_CTL_XFORM_GROUP_MEMBERS, 1), 0u);
      const KtStatus moved = KiPrimitiveSetTransform(s.p, lift_);
      ASSERT_EQ(set_control_bool(KI_CTL_XFORM_GROUP_MEMBERS, 0), 0u);
      ASSERT_EQ(moved, 0u);
      ASSERT_TRUE(s.p->flags & KI_PRIM_FLAG_TRANSFORMED);
    }
  }

  // One copy of the whole cube, its corners where both transforms put them.
  void expect_placed(_pref *r) const {
    const std::vector<KtPrim *> q = prims(r);
    ASSERT_EQ(q.size(), 1u);
    expect_whole_cube(q[0]);
    EXPECT_EQ(Snapshot(q[0]).corners, placed_);
  }

  // Runs `once` (source, failure) on a source of its own at each allocation and
  // record failing in turn; nothing taken is left in use once the source is gone.
  template <typename Once>
  void at_every_failure_of(Once &&once) const {
    const std::uint64_t runs = at_every_failure(
        [&](Trigger &failure) {
          const uint64_t before = kitest::free_list_items_in_use();
          {
            Source s;
            make(s);
            once(s, failure);
          }
          EXPECT_EQ(kitest::free_list_items_in_use(), before);
        },
        {Failing::memory, Failing::cxx, Failing::records});
    EXPECT_GT(runs, 0u);
  }

 private:
  static std::vector<std::vector<F3>> placed(Held held) {
    Mesh m = meshtest::cube(edge_contents());
    std::vector<std::vector<F3>> at = Snapshot(m.p).corners;
    KiPrimitiveDestroy(m.p);
    for (auto &polygon : at)
      for (F3 &corner : polygon) {
        corner[2] += 5;
        if (held == Held::grouped_moved) corner[1] += 2;
      }
    return at;
  }

  Held held_;
  std::vector<std::vector<F3>> placed_;
  KtTransform own_ = translation(0, 0, 5), lift_ = translation(0, 2, 0);
};

// A retaining expansion of a transformed mesh, and a full one of a group holding
// it (the group itself moved or not), each allocation and record failing in turn
// (the copy, the group's members, the work list, and the source's contents growing
// to hold the list): the source keeps the whole copy it handed out, which a second
// retaining expansion shares, or it hands out nothing and keeps nothing incomplete,
// so that the second expansion gives the whole copy, in its place; its last
// contraction leaves nothing in use.
TEST_F(MemoryTest, RetainingExpansionFailsCleanlyAtEveryAllocation) {
  for (const Held held : {Held::alone, Held::grouped, Held::grouped_moved}) {
    SCOPED_TRACE(held_name(held));
    const MovedCube cube(held);
    const KtNat32 flags = held != Held::alone ? KI_EXPAND_RETAIN | KI_EXPAND_FULL : KI_EXPAND_RETAIN;
    {
      // The contents that hold a retained list are made once, by the first.
      Source s;
      cube.make(s);
      KiPrimitiveReferenceDestroy(KiPrimitiveExpand(s.p, nullptr, flags), 0);
      KiPrimitiveContractRetained(s.p);
    }
    cube.at_every_failure_of([&](Source &s, Trigger &failure) {
      _pref *a = nullptr;
      failure.arm();
      EXPECT_NO_THROW(a = KiPrimitiveExpand(s.p, nullptr, flags));
      failure.stop();
      _pref *b = KiPrimitiveExpand(s.p, nullptr, flags);
      if (a) {
        cube.expect_placed(a);
        EXPECT_EQ(prims(b), prims(a)) << "the copy handed out is the one the source keeps";
      }
      cube.expect_placed(b);
      KiPrimitiveReferenceDestroy(a, 0);
      KiPrimitiveReferenceDestroy(b, 0);
      for (int i = 0; i < 4 && (s.p->flags & KI_PRIM_FLAG_RETAINED); ++i)
        EXPECT_EQ(KiPrimitiveContractRetained(s.p), 0u);
      EXPECT_FALSE(s.p->flags & KI_PRIM_FLAG_RETAINED);
    });
  }
}

// A full expansion of a group holding the moved cube, each allocation and record
// failing in turn: it gives the whole cube in its place, or says that it failed (a
// null list, or the no-memory status in the system status word when a member was
// given up), and what it gave goes with the list.
TEST_F(MemoryTest, GroupExpansionReportsAMemberItGaveUp) {
  _data word = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &word), 0u);
  auto *status = static_cast<KtStatus *>(word.value.ptr);
  ASSERT_NE(status, nullptr);
  for (const Held held : {Held::grouped, Held::grouped_moved}) {
    SCOPED_TRACE(held_name(held));
    const MovedCube cube(held);
    {
      // The contents the copy is laid out in are made once, by the first.
      Source s;
      cube.make(s);
      release(KiPrimitiveExpand(s.p, nullptr, KI_EXPAND_FULL));
    }
    cube.at_every_failure_of([&](Source &s, Trigger &failure) {
      *status = 0;
      _pref *r = nullptr;
      failure.arm();
      EXPECT_NO_THROW(r = KiPrimitiveExpand(s.p, nullptr, KI_EXPAND_FULL));
      failure.stop();
      const bool reported = (*status & KI_STATUS_NO_MEMORY) == KI_STATUS_NO_MEMORY;
      *status = 0;
      if (r && !reported) cube.expect_placed(r);
      release(r);
    });
  }
}

// An instance of a mesh expanded again and again, as a renderer does frame after
// frame, moved by its own transform or not, one level or fully: every expansion
// hands the copy the same tag, and the records the first one takes are all it
// takes; the remembered tags go with a tag reset once the instance has gone.
TEST_F(MemoryTest, RepeatedInstanceExpansionTakesNoMoreRecords) {
  struct Case {
    const char *name;
    bool moved;
    KtNat32 flags;
  } const cases[] = {
      {"one level", false, 0},
      {"one level, moved", true, 0},
      {"full", false, KI_EXPAND_FULL},
      {"full, moved", true, KI_EXPAND_FULL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtTransform t = translation(1, 0, 0);
    auto run = [&](int expansions) {
      Mesh m = two_triangles();
      _pref *l = list_of({m.p});
      KtPrim *inst = KiPrimitiveCreateInstance(l);
      KiPrimitiveReferenceDestroy(l, 0);
      ASSERT_NE(inst, nullptr);
      if (c.moved) {
        ASSERT_EQ(KiPrimitiveSetTransform(inst, t), 0u);
      }
      KtNat32 tag = 0;
      uint64_t after_first = 0;
      for (int i = 0; i < expansions; ++i) {
        _pref *r = KiPrimitiveExpand(inst, nullptr, c.flags);
        ASSERT_EQ(prims(r).size(), 1u);
        const KtNat32 copy_tag = KiPrimitiveGetTag(prims(r)[0]);
        release(r);
        if (i == 0) {
          tag = copy_tag;
          after_first = kitest::free_list_items_in_use();
        } else {
          EXPECT_EQ(copy_tag, tag) << "expansion " << i;
          EXPECT_EQ(kitest::free_list_items_in_use(), after_first) << "expansion " << i;
        }
      }
      KiPrimitiveDestroy(inst);
      KiPrimitiveDestroy(m.p);
    };
    // The contents the copy is laid out in are made once, by the first.
    run(1);
    ASSERT_EQ(KiPrimitiveTagReset(), 0u);
    const uint64_t before = kitest::free_list_items_in_use();
    run(8);
    EXPECT_EQ(KiPrimitiveTagReset(), 0u);
    EXPECT_EQ(kitest::free_list_items_in_use(), before);
    KiTransformDestroy(t);
  }
}

}  // namespace
