// A face as the model keeps it: its loops in one block, and its mesh lean, the points
// and texture coordinates read from the loops where they are those, so that each
// point is held once.
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "host_files.hpp"
#include "host_model.hpp"
#include "ki_fault.hpp"
#include "ki_kernel.h"
#include "ki_thread_own.hpp"

namespace host {
namespace {

// Whether the points' normals say no more than the face's normal: each within a
// rounding of it, as the normals a file gives a flat face are.
bool flat_normals(const std::vector<Vec3> &normals, const Vec3 &face) {
  constexpr double kRounding = 1e-6;
  for (const Vec3 &n : normals)
    for (int a = 0; a < 3; ++a)
      if (std::fabs(n[a] - face[a]) > kRounding) return false;
  return true;
}

std::uint32_t count32(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw ModelError("model file: a face with too many points");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// ---- loops ------------------------------------------------------------------------------

bool operator==(const FaceLoops::Loop &a, const std::vector<Vec3> &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void FaceLoops::make(std::size_t points, std::size_t loops) {
  const std::size_t bytes = points * sizeof(Vec3) + (loops > 1 ? loops * sizeof(std::uint32_t) : 0);
  points_ = count32(points);
  loops_ = count32(loops);
  block_ = bytes ? std::make_unique_for_overwrite<std::byte[]>(bytes) : nullptr;
}

void FaceLoops::assign(const std::vector<std::vector<Vec3>> &loops) {
  std::size_t points = 0;
  for (const auto &loop : loops) points += loop.size();
  make(points, loops.size());
  std::byte *at = block_.get();
  std::uint32_t end = 0;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    if (!loops[i].empty()) std::memcpy(at + end * sizeof(Vec3), loops[i].data(), loops[i].size() * sizeof(Vec3));
    end += static_cast<std::uint32_t>(loops[i].size());
    if (loops_ > 1) std::memcpy(at + points_ * sizeof(Vec3) + i * sizeof end, &end, sizeof end);
  }
}

void FaceLoops::push_back(const std::vector<Vec3> &loop) {
  std::vector<std::vector<Vec3>> all = vectors();
  all.push_back(loop);
  assign(all);
}

void FaceLoops::copy(const FaceLoops &o) {
  make(o.points_, o.loops_);
  if (block_) std::memcpy(block_.get(), o.block_.get(), points_ * sizeof(Vec3) + (loops_ > 1 ? loops_ * sizeof(std::uint32_t) : 0));
}

FaceLoops::Loop FaceLoops::operator[](std::size_t i) const {
  if (loops_ <= 1) return {data(), points_};
  const std::uint32_t begin = i ? ends()[i - 1] : 0;
  return {data() + begin, ends()[i] - begin};
}

std::vector<std::vector<Vec3>> FaceLoops::vectors() const {
  std::vector<std::vector<Vec3>> out;
  out.reserve(loops_);
  for (const Loop &loop : *this) out.push_back(loop.vector());
  return out;
}

bool operator==(const FaceLoops &a, const FaceLoops &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i].vector())) return false;
  return true;
}

bool operator==(const FaceLoops &a, const std::vector<std::vector<Vec3>> &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// ---- mesh -------------------------------------------------------------------------------

void FaceMesh::clear_triangles() {
  if (count_ > kInPlace) delete[] many_;
  count_ = 0;
}

void FaceMesh::set_triangles(const std::vector<std::array<int, 3>> &triangles) {
  clear_triangles();
  const std::uint32_t n = count32(triangles.size());
  if (n > kInPlace) {
    many_ = new std::array<int, 3>[n];
    std::copy(triangles.begin(), triangles.end(), many_);
  } else {
    std::copy(triangles.begin(), triangles.end(), few_);
  }
  count_ = n;
}

std::vector<std::array<int, 3>> FaceMesh::triangles() const {
  std::vector<std::array<int, 3>> out;
  out.reserve(count_);
  for (std::size_t t = 0; t < count_; ++t) out.push_back(triangle(t));
  return out;
}

FaceMesh &FaceMesh::operator=(const FaceMesh &o) {
  if (this == &o) return *this;
  normal = o.normal;
  set_triangles(o.triangles());
  own_ = o.own_ ? std::make_unique<Mesh>(*o.own_) : nullptr;
  return *this;
}

FaceMesh &FaceMesh::operator=(FaceMesh &&o) noexcept {
  if (this == &o) return *this;
  clear_triangles();
  normal = o.normal;
  if (o.count_ > kInPlace) {
    many_ = o.many_;
  } else {
    std::copy(o.few_, o.few_ + o.count_, few_);
  }
  count_ = o.count_;
  o.count_ = 0;
  own_ = std::move(o.own_);
  return *this;
}

bool operator==(const FaceMesh &a, const FaceMesh &b) {
  if (a.normal != b.normal || a.count_ != b.count_ || (a.own_ == nullptr) != (b.own_ == nullptr)) return false;
  for (std::size_t t = 0; t < a.count_; ++t)
    if (a.triangle(t) != b.triangle(t)) return false;
  return !a.own_ ||
         (a.own_->points == b.own_->points && a.own_->uvq == b.own_->uvq && a.own_->normals == b.own_->normals);
}

void keep_mesh_lean(Face *face, const Mesh &mesh) {
  FaceMesh &m = face->mesh;
  m.normal = mesh.normal;
  m.set_triangles(mesh.triangles);
  const FaceLoops &loops = face->loops;
  const std::size_t n = loops.points();
  bool points = mesh.points.size() == n, uvq = mesh.uvq.size() == n;
  for (std::size_t i = 0; points && i < n; ++i) points = mesh.points[i] == loops.point(i);
  // Points that are not the loops' are kept, and so are their (u, v, q); the points
  // of a mesh that has none (its loops gave no triangle) are read from the loops.
  points = points || mesh.points.empty();
  if (points && !mesh.points.empty()) {
    int au = 0, av = 0;
    texture_axes(m.normal, &au, &av);
    for (std::size_t i = 0; uvq && i < n; ++i) uvq = mesh.uvq[i] == Vec3{loops.point(i)[au], loops.point(i)[av], 1};
  } else {
    uvq = mesh.uvq.empty();
  }
  // A point's normal stands beside its point, wherever that is read from.
  const bool normals = mesh.normals.size() == (mesh.points.empty() ? n : mesh.points.size()) &&
                       !flat_normals(mesh.normals, m.normal);
  if (points && uvq && !normals) {
    m.set_own(nullptr);
    return;
  }
  auto own = std::make_unique<Mesh>();
  if (!points) own->points = mesh.points;
  if (!uvq) own->uvq = mesh.uvq;
  if (normals) own->normals = mesh.normals;
  m.set_own(std::move(own));
}

void set_face_loops(Face *face, const std::vector<std::vector<Vec3>> &loops, Mesh *work) {
  Mesh local;
  Mesh &mesh = work ? *work : local;
  mesh.normal = {0, 0, 1};
  mesh_face(loops, &mesh);
  face->loops.assign(loops);
  keep_mesh_lean(face, mesh);
}

namespace {

// The buffers a meshing thread keeps from face to face, by the thread's key: a
// thread-local object's first use would take the C library's memory, and end the
// process when there is none, where these fail as any allocation does.
struct HeldLoops {
  std::vector<std::vector<Vec3>> loops;
  Mesh work;
};

// A face's mesh made from the loops it holds, in buffers the thread keeps from face
// to face; whether all its coordinates are held (coordinate_held).
bool mesh_held_loops(Face *face) {
  HeldLoops *held_loops = ki::ThreadOwn<HeldLoops>::get();
  if (!held_loops) throw std::bad_alloc();
  auto &[loops, work] = *held_loops;
  loops.resize(face->loops.size());
  for (std::size_t i = 0; i < loops.size(); ++i) {
    const FaceLoops::Loop loop = face->loops[i];
    loops[i].assign(loop.begin(), loop.end());
  }
  work.normal = {0, 0, 1};
  mesh_face(loops, &work);
  keep_mesh_lean(face, work);
  bool held = true;
  for (std::size_t i = 0; i < face->loops.points(); ++i)
    for (double c : face->loops.point(i)) held &= coordinate_held(c);
  return held;
}

// The faces a thread takes at a time, and the least a thread is started for.
constexpr std::size_t kFacesPerRun = 1024;

using FaceRun = std::pair<Face *, std::size_t>;  // faces side by side in a list

void face_runs(Entities &e, std::vector<FaceRun> *runs) {
  for (std::size_t at = 0; at < e.faces.size(); at += kFacesPerRun)
    runs->emplace_back(e.faces.data() + at, std::min(kFacesPerRun, e.faces.size() - at));
  for (Group &g : e.groups) face_runs(*g.entities, runs);
}

}  // namespace

int reading_threads(int threads) {
  return threads > 0 ? threads : static_cast<int>(std::max<KtNat32>(KiThreadProcessors(), 1));
}

void on_reading_threads(std::size_t helpers, const std::function<void()> &work) {
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    if (ki::fault::should_fail(ki::fault::Site::thread_create)) break;
    try {
      pool.emplace_back(work);
    } catch (const std::exception &) {
      break;  // the threads there do the rest
    }
  }
  work();
  for (std::thread &t : pool) t.join();
}

bool mesh_model_faces(Model *model, int threads) {
  // The runs in the model's order: the definitions' faces, then the model's own.
  std::vector<FaceRun> runs;
  for (Definition &d : model->definitions) face_runs(d.entities, &runs);
  face_runs(model->entities, &runs);
  if (runs.empty()) return true;
  const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(reading_threads(threads)), runs.size()) - 1;
  // Runs are taken in their order, so every run before the first that threw has been
  // meshed when the threads end: the run that threw first in that order is known.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{runs.size()};
  std::atomic<bool> held{true};
  std::mutex lock;
  std::exception_ptr error;
  // The host's stop is asked on the calling thread only (its question is not made for
  // other threads), before each run it takes; the others see its answer.
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> stopped{false};
  auto mesh_runs = [&] {
    for (std::size_t r; (r = next.fetch_add(1, std::memory_order_relaxed)) < runs.size();) {
      if (r > failed.load(std::memory_order_relaxed)) return;
      if (std::this_thread::get_id() == caller && model_reading_stopped && model_reading_stopped())
        stopped.store(true, std::memory_order_relaxed);
      if (stopped.load(std::memory_order_relaxed)) return;
      try {
        bool all = true;
        for (std::size_t i = 0; i < runs[r].second; ++i) all &= mesh_held_loops(runs[r].first + i);
        if (!all) held.store(false, std::memory_order_relaxed);
      } catch (...) {
        std::lock_guard<std::mutex> l(lock);
        if (r < failed.load(std::memory_order_relaxed)) {
          failed.store(r, std::memory_order_relaxed);
          error = std::current_exception();
        }
      }
    }
  };
  on_reading_threads(helpers, mesh_runs);
  if (stopped.load(std::memory_order_relaxed)) stop_reading_if_asked(model->path);
  if (error) std::rethrow_exception(error);
  return held.load(std::memory_order_relaxed);
}

std::size_t mesh_point_count(const Face &face) {
  const Mesh *own = face.mesh.own();
  return own && !own->points.empty() ? own->points.size() : face.loops.points();
}

Vec3 mesh_point(const Face &face, std::size_t i) {
  const Mesh *own = face.mesh.own();
  return own && !own->points.empty() ? own->points[i] : face.loops.point(i);
}

Vec3 mesh_uvq(const Face &face, std::size_t i) {
  const Mesh *own = face.mesh.own();
  if (own && !own->uvq.empty()) return own->uvq[i];
  const Vec3 p = mesh_point(face, i);
  int au = 0, av = 0;
  texture_axes(face.mesh.normal, &au, &av);
  return {p[au], p[av], 1};
}

Vec3 mesh_normal(const Face &face, std::size_t i) {
  const Mesh *own = face.mesh.own();
  return own && !own->normals.empty() ? own->normals[i] : face.mesh.normal;
}

Mesh face_mesh(const Face &face) {
  Mesh m;
  m.normal = face.mesh.normal;
  m.triangles = face.mesh.triangles();
  const std::size_t n = mesh_point_count(face);
  for (std::size_t i = 0; i < n; ++i) {
    m.points.push_back(mesh_point(face, i));
    m.uvq.push_back(mesh_uvq(face, i));
  }
  if (const Mesh *own = face.mesh.own()) m.normals = own->normals;
  return m;
}

namespace {
void release_entities_faces(Entities *e) {
  std::vector<Face>().swap(e->faces);
  for (Group &g : e->groups) release_entities_faces(g.entities.get());
}
}  // namespace

void release_faces(Model *model) {
  release_entities_faces(&model->entities);
  for (Definition &d : model->definitions) release_entities_faces(&d.entities);
}

}  // namespace host
