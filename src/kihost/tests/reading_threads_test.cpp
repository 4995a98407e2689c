// A model's faces meshed on many threads while allocations fail: what fails on any
// thread reaches the caller, and whatever does not fail is meshed whole.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host_model.hpp"

namespace {

// The nth use of operator new from the time it is armed throws (0: never).
std::atomic<long> g_new_countdown{0};
std::atomic<long> g_new_thrown{0};
std::atomic<long> g_new_thrown_elsewhere{0};  // on another thread than g_caller
std::thread::id g_caller;

// The allocator this replacement stands in front of (the sanitizer's, or the C++
// library's), so that every block still goes back to the one that made it.
using NewFunc = void *(*)(std::size_t);
NewFunc next_new(const char *name) { return reinterpret_cast<NewFunc>(dlsym(RTLD_NEXT, name)); }

void *checked_new(std::size_t n, NewFunc next) {
  const long left = g_new_countdown.load(std::memory_order_relaxed);
  if (left > 0 && g_new_countdown.fetch_sub(1, std::memory_order_relaxed) == 1) {
    g_new_thrown.fetch_add(1, std::memory_order_relaxed);
    if (std::this_thread::get_id() != g_caller) g_new_thrown_elsewhere.fetch_add(1, std::memory_order_relaxed);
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

// Faces whose meshes take room of their own (more than two triangles), in three runs
// of faces and a group.
std::string ringed_model() {
  std::string faces;
  for (int f = 0; f < 2300; ++f) {
    const std::string z = std::to_string(f % 37) + ".5";
    auto p = [&](int x, int y) { return "[" + std::to_string(x + f % 11) + "," + std::to_string(y) + "," + z + "]"; };
    faces += (f ? "," : "");
    if (f % 2)
      faces += R"({"outer": [)" + p(0, 0) + "," + p(3, 0) + "," + p(3, 1) + "," + p(1, 1) + "," + p(1, 3) + "," + p(0, 3) + "]}";
    else
      faces += R"({"outer": [)" + p(0, 0) + "," + p(4, 0) + "," + p(4, 4) + "," + p(0, 4) + R"(], "holes": [[)" + p(1, 1) +
               "," + p(1, 2) + "," + p(2, 2) + "," + p(2, 1) + "]]}";
  }
  return R"({"entities": {"faces": [)" + faces + R"(], "groups": [{"entities": {"faces": [)" + faces + "]}}]}}";
}

void each_face(host::Model &m, const std::function<void(host::Face &)> &visit) {
  std::function<void(host::Entities &)> walk = [&](host::Entities &e) {
    for (host::Face &f : e.faces) visit(f);
    for (host::Group &g : e.groups) walk(*g.entities);
  };
  walk(m.entities);
}

// Each allocation in turn fails (the first ones, then one in every few), while four
// threads mesh the faces: the failure is thrown to the caller, or (where it only kept
// a thread from starting) every face is meshed as on one thread.
TEST(ReadingThreads, AFailingAllocationOnAnyThreadReachesTheCaller) {
  const std::string text = ringed_model();
  auto reference = host::load_json_text(text, ".", 1);
  std::vector<host::FaceMesh> meshes;
  each_face(*reference, [&](host::Face &f) { meshes.push_back(f.mesh); });
  auto model = host::load_json_text(text, ".", 1);
  long thrown = 0;
  g_caller = std::this_thread::get_id();
  g_new_thrown_elsewhere = 0;
  for (long n = 1; n < 20000; n += n < 40 ? 1 : 97) {
    SCOPED_TRACE(n);
    each_face(*model, [](host::Face &f) { f.mesh = host::FaceMesh(); });
    bool failed = false;
    g_new_thrown = 0;
    g_new_countdown = n;
    try {
      host::mesh_model_faces(model.get(), 4);
    } catch (const std::bad_alloc &) {
      failed = true;
    }
    g_new_countdown = 0;
    if (g_new_thrown == 0) break;  // past the last allocation
    if (failed) {
      ++thrown;
      continue;
    }
    std::size_t i = 0;
    each_face(*model, [&](host::Face &f) { ASSERT_TRUE(f.mesh == meshes[i++]); });
  }
  EXPECT_GT(thrown, 10);
  EXPECT_GT(g_new_thrown_elsewhere, 0);  // some failed on a thread the meshing started
  // After the failures, the faces mesh as they did.
  host::mesh_model_faces(model.get(), 4);
  std::size_t i = 0;
  each_face(*model, [&](host::Face &f) { ASSERT_TRUE(f.mesh == meshes[i++]); });
}

}  // namespace
