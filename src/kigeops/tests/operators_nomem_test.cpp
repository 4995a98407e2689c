// The mesh operators with the standard library running out of memory: each call is
// made once per allocation it makes, with that allocation and every later one
// failing, as under a memory limit, and again with that one alone failing. The call
// interface may be reached from C, so a want of memory must come back as the
// no-memory answer, never as an exception, and the module must be left fit for the
// next call.

#include <cstdint>
#include <functional>

#include "go_prim_test.h"
#include "ki_new_fault.h"

namespace {

using namespace goprim;

using OperatorsWithoutMemory = KernelTest;

// The unit cube with its last face wound inwards, and with `two` a second such cube
// beside it (the consistency pass splits them); `shift` moves them all, so that two
// such meshes cross.
KtPrim *cubes(bool two, float shift = 0) {
  std::vector<P3> points = kCubeCorners;
  std::vector<std::vector<KtNat32>> faces = kCubeFaces;
  faces.back() = {0, 3, 7, 4};
  if (two) {
    for (const P3 &p : kCubeCorners) points.push_back({p[0] + 3, p[1], p[2]});
    for (size_t f = 0; f < kCubeFaces.size(); ++f) {
      faces.push_back(faces[f]);
      for (KtNat32 &i : faces.back()) i += 8;
    }
  }
  for (P3 &p : points) p[0] += shift, p[2] += shift / 2;
  return mesh(points, faces);
}

// Read without an allocation of its own, which would fail with the call's.
KtPolygon *first_polygon(KtPrim *p) {
  return static_cast<KtPolygon *>(ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_POLYS)));
}

// What one call answered: whether it did its work, and whether it answered no-memory.
struct Answer {
  bool done;
  bool no_memory;
};

Answer status_answer(KtStatus s) { return {!KI_FAILED(s), (s & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY}; }

// A call on a fresh mesh `p` (and, for the intersection, a second one crossing it),
// of two cubes or, where the call takes one connected part, of one.
struct Operator {
  const char *name;
  bool two;
  std::function<Answer(KtPrim *p, KtPrim *q)> run;
};

const Operator kOperators[] = {
    {"consistent parts", true,
     [](KtPrim *p, KtPrim *) {
       _pref *parts = KiPrimitiveConsistentParts(p);
       if (parts) KiPrimitiveReferenceDestroy(parts, 0);
       return Answer{parts != nullptr, parts == nullptr};
     }},
    {"consistent polygon", false,
     [](KtPrim *p, KtPrim *) { return status_answer(KiPrimitiveConsistentPolygon(p, first_polygon(p), 1)); }},
    {"simplify mesh", true,
     [](KtPrim *p, KtPrim *) {
       KtPrim *s = KiPrimitiveSimplifyMesh(p, 1);
       if (s && s != p) KiPrimitiveDestroy(s);
       return Answer{s != nullptr, s == nullptr};
     }},
    {"duplicate sides", true, [](KtPrim *p, KtPrim *) { return status_answer(KiPrimitiveDuplicateSides(p)); }},
    {"reference intersect", true,
     [](KtPrim *p, KtPrim *q) {
       _pref *a = KiPrimitiveReferenceCreate(p), *b = KiPrimitiveReferenceCreate(q);
       const Answer r = status_answer(KiPrimitiveReferenceIntersect(a, b));
       KiPrimitiveReferenceDestroy(a, 0);
       KiPrimitiveReferenceDestroy(b, 0);
       return r;
     }},
};

// Runs `op` on fresh meshes with the `nth` allocation failing (0: none), and with
// `on` every later one too; answers what the call said and how many allocations it
// asked for.
Answer run_once(const Operator &op, std::uint64_t nth, bool on, std::uint64_t *asked) {
  KtPrim *p = cubes(op.two), *q = cubes(op.two, 0.5f);
  EXPECT_TRUE(p && q);
  Answer a{false, false};
  if (!nth) kitest::fail_new_from(UINT64_MAX);  // armed, to count, though nothing fails
  else if (on) kitest::fail_new_from(nth);
  else kitest::fail_new_at(nth);
  bool escaped = false;
  try {
    a = op.run(p, q);
  } catch (const std::bad_alloc &) {
    escaped = true;
  }
  *asked = kitest::new_calls();
  kitest::fail_new_from(0);
  EXPECT_FALSE(escaped) << op.name << ": std::bad_alloc left the call at allocation " << nth;
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(q);
  return a;
}

TEST_F(OperatorsWithoutMemory, EveryFailingAllocationIsAnsweredAsNoMemoryAndTheNextCallWorks) {
  for (const Operator &op : kOperators) {
    std::uint64_t asked = 0;
    ASSERT_TRUE(run_once(op, 0, false, &asked).done) << op.name;
    ASSERT_GT(asked, 0u) << op.name << " makes no allocation of its own to fail";
    for (std::uint64_t n = 1;; ++n) {
      const Answer a = run_once(op, n, true, &asked);
      if (asked < n) {
        EXPECT_TRUE(a.done) << op.name << ": no allocation failed, yet the call failed";
        break;
      }
      EXPECT_TRUE(a.no_memory) << op.name << ": allocation " << n << " failed without a no-memory answer";
      std::uint64_t again = 0;
      ASSERT_TRUE(run_once(op, 0, false, &again).done) << op.name << " fails after running out at allocation " << n;
    }
  }
}

// One allocation failing while the rest succeed: the call answers either way (done,
// or no-memory), and leaves nothing behind that the next call trips over.
TEST_F(OperatorsWithoutMemory, OneFailingAllocationLeavesTheModuleFitForTheNextCall) {
  for (const Operator &op : kOperators) {
    std::uint64_t asked = 0;
    for (std::uint64_t n = 1;; ++n) {
      const Answer a = run_once(op, n, false, &asked);
      if (asked < n) break;
      EXPECT_TRUE(a.done || a.no_memory) << op.name << ": allocation " << n << " failed with another answer";
      std::uint64_t again = 0;
      ASSERT_TRUE(run_once(op, 0, false, &again).done) << op.name << " fails after allocation " << n << " failed";
    }
  }
}

}  // namespace
