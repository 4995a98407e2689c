// A model's faces meshed on many threads while allocations fail: what fails on any
// thread reaches the caller, and whatever does not fail is meshed whole.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "failing_new.hpp"
#include "host_model.hpp"
#include "ki_thread_exit_probe.h"

namespace {

using failing_new::caller;
using failing_new::countdown;
using failing_new::thrown_elsewhere;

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
  caller = std::this_thread::get_id();
  thrown_elsewhere = 0;
  for (long n = 1; n < 20000; n += n < 40 ? 1 : 97) {
    SCOPED_TRACE(n);
    each_face(*model, [](host::Face &f) { f.mesh = host::FaceMesh(); });
    bool failed = false;
    failing_new::thrown = 0;
    countdown = n;
    try {
      host::mesh_model_faces(model.get(), 4);
    } catch (const std::bad_alloc &) {
      failed = true;
    }
    countdown = 0;
    if (failing_new::thrown == 0) break;  // past the last allocation
    if (failed) {
      ++thrown;
      continue;
    }
    std::size_t i = 0;
    each_face(*model, [&](host::Face &f) { ASSERT_TRUE(f.mesh == meshes[i++]); });
  }
  EXPECT_GT(thrown, 10);
  EXPECT_GT(thrown_elsewhere, 0);  // some failed on a thread the meshing started
  // After the failures, the faces mesh as they did.
  host::mesh_model_faces(model.get(), 4);
  std::size_t i = 0;
  each_face(*model, [&](host::Face &f) { ASSERT_TRUE(f.mesh == meshes[i++]); });
}

// A reading thread keeps its buffers from face to face (the meshing's loops and rings,
// the document objects' blocks) by the thread's key: a thread-local object's first
// use would take memory of the C library's own and end the process, without a word,
// when there is none. Without memory for them the reading fails as at any allocation.
TEST(ReadingThreads, AThreadKeepsItsBuffersWithoutAThreadExitRegistration) {
  const std::string text = ringed_model();
  std::shared_ptr<host::Model> model;
  auto read = [&] {
    model = host::load_json_text(text, ".", 1);
    host::mesh_model_faces(model.get(), 1);
    if (ISkpDocument *doc = host::make_document(model)) doc->Release();
  };
  EXPECT_EQ(kitest::thread_exit_registrations(read), 0);
  ASSERT_TRUE(model);
  bool failed = false;
  std::thread([&] {
    failing_new::fail_from(1);
    try {
      host::mesh_model_faces(model.get(), 1);
    } catch (const std::bad_alloc &) {
      failed = true;
    }
    failing_new::disarm();
  }).join();
  EXPECT_TRUE(failed) << "a thread without memory for its buffers";
  EXPECT_EQ(kitest::thread_exit_registrations(read), 0) << "a reading after the failure";
}

}  // namespace
