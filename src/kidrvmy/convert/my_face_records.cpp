// The corners of a level's faces made ahead of the walk, on the command's threads.
#include "convert/my_face_records.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "convert/my_convert_helpers.hpp"
#include "ki_fault.hpp"
#include "ki_kernel.h"

namespace {
// Blocks a helper may be ahead of the walk's, for each thread.
constexpr long kSlotsPerThread = 2;

// The test is a negated comparison, so a square equal to the tolerance is kept, and so is one that
// is NaN.
bool kept(double tolerance, float square) { return !(tolerance > static_cast<double>(0.0f + square)); }
}  // namespace

long command_threads(int threads) {
  return threads > 0 ? threads : static_cast<long>(std::max<KtNat32>(KiThreadProcessors(), 1));
}

FaceRecords::FaceRecords(CComPtr<ISkpPlainFaces> faces, const CTransform &transform, double tolerance, int threads)
    : faces_(std::move(faces)), transform_(transform), tolerance_(tolerance), count_(faces_->FaceCount()),
      blocks_((count_ + kFacesPerBlock - 1) / kFacesPerBlock) {
  // The walk counts as one of the threads, hence the - 1, and helpers beyond the number of blocks
  // would have nothing to do. With 3000 faces there are 3 blocks; 8 threads then give min(8, 3) -
  // 1 = 2 helpers and min(3, 2 * 3) = 3 slots. With no faces there are no helpers and no slots,
  // and face() returns before it divides by the slot count.
  const long helpers = std::max(0L, std::min(command_threads(threads), blocks_) - 1);
  slots_.resize(static_cast<std::size_t>(std::min(blocks_, kSlotsPerThread * (helpers + 1))));
  pool_.reserve(static_cast<std::size_t>(helpers));
  for (long t = 0; t < helpers; ++t) {
    if (ki::fault::should_fail(ki::fault::Site::thread_create)) break;
    try {
      pool_.emplace_back([this] { help(); });
    } catch (const std::system_error &) {
      break;  // the walk makes what no helper takes
    }
  }
}

FaceRecords::~FaceRecords() {
  {
    // The flag is set under the lock, so that a helper that has just tested it and is about to
    // sleep cannot miss the notification.
    const std::lock_guard<std::mutex> l(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  // A helper in the middle of a block finishes it before it sees stop_, so the slots and the faces
  // must live until every join is done.
  for (std::thread &t : pool_) t.join();
}

// The corners as the walk computes them from the host's mesh, one face after another.
void FaceRecords::make(long block, Block *into) const {
  // The slot may still hold an earlier block; cleared first, the flag stays false on each way out
  // but the last.
  into->made = false;
  const long first = block * kFacesPerBlock, last = std::min(count_, first + kFacesPerBlock);
  try {
    if (ki::fault::should_fail(ki::fault::Site::allocate)) throw std::bad_alloc();
    std::size_t triangles = 0;
    // Triangles are counted beforehand so that the vectors get their full size once: the records
    // point into them, and growing them later would leave those pointers dangling.
    for (long f = first; f < last; ++f) triangles += static_cast<std::size_t>(faces_->TriangleCount(f));
    into->corners.resize(3 * triangles);
    into->kept.resize(triangles);
    into->faces.resize(static_cast<std::size_t>(last - first));
    fill(first, last, into);
  } catch (...) {
    return;  // no room, or a host that cannot answer: the walk reads these faces itself
  }
  into->made = true;
}

void FaceRecords::fill(long first, long last, Block *into) const {
  const CTransform &c = transform_;
  const NormalTransform transform_normal(skToApp::GetLtTransform(c.m, false));
  FaceCorner *corner = into->corners.data();
  std::uint8_t *flags = into->kept.data();
  for (long f = first; f < last; ++f) {
    FaceRecord &r = into->faces[static_cast<std::size_t>(f - first)];
    r.corners = corner;
    r.kept = flags;
    r.triangles = faces_->TriangleCount(f);
    // The corners and flags of the block's faces lie end to end. After a face of 2 triangles, the
    // next face's corners start at index 6 and its flags at index 2.
    for (long t = 0; t < r.triangles; ++t, corner += 3) {
      for (int j = 0; j < 3; ++j) {
        double point[3], normal[3], front[3], back[3];
        faces_->Corner(f, t, j, point, normal, front, back);
        FaceCorner &k = corner[j];
        const CPoint3d w = c * CPoint3d(point[0], point[1], point[2]);
        k.position[0] = static_cast<float>(w.x), k.position[1] = static_cast<float>(w.y);
        k.position[2] = static_cast<float>(w.z);
        float local[3] = {static_cast<float>(normal[0]), static_cast<float>(normal[1]), static_cast<float>(normal[2])};
        transform_normal(local, k.normal);
        // The reversed normal comes from transforming the negated input, not from negating the
        // transformed normal.
        for (float &v : local) v = -v;
        transform_normal(local, k.reversed);
        // The sign of v is turned for both sides, and the third coordinate is dropped.
        k.front[0] = static_cast<float>(front[0]), k.front[1] = static_cast<float>(-front[1]);
        k.back[0] = static_cast<float>(back[0]), k.back[1] = static_cast<float>(-back[1]);
      }
      // The reversed order takes the corners 1, 3, 2.
      const float *a = corner[0].position, *b = corner[1].position, *d = corner[2].position;
      *flags++ = static_cast<std::uint8_t>((kept(tolerance_, cVertexList::GetTriangleSquare(a, b, d)) ? 1 : 0) |
                                           (kept(tolerance_, cVertexList::GetTriangleSquare(a, d, b)) ? 2 : 0));
    }
  }
}

void FaceRecords::help() {
  const long slots = static_cast<long>(slots_.size());
  std::unique_lock<std::mutex> l(lock_);
  for (;;) {
    // A block is taken only while its slot cannot be one the walk still needs. With 6 slots and
    // the walk reading block 4, blocks up to 9 may be taken; block 10 would land in slot 4, which
    // is being read.
    changed_.wait(l, [&] {
      return stop_ || next_ >= blocks_ || (next_ < reading_ + slots && !slots_[static_cast<std::size_t>(next_ % slots)].busy);
    });
    if (stop_ || next_ >= blocks_) return;
    // Taken under the lock, so no two threads make the same block.
    const long b = next_++;
    fill(b, slots_[static_cast<std::size_t>(b % slots)], l);
  }
}

void FaceRecords::fill(long b, Block &s, std::unique_lock<std::mutex> &l) {
  s.busy = true;
  l.unlock();
  make(b, &s);
  l.lock();
  // The index is set only once the block is complete; face() waits for both the index and the
  // cleared busy flag.
  s.index = b;
  s.busy = false;
  changed_.notify_all();
}

const FaceRecord *FaceRecords::face(long face) {
  if (face < 0 || face >= count_) return nullptr;
  const long b = face / kFacesPerBlock;
  if (b != current_) {
    const long slots = static_cast<long>(slots_.size());
    Block &s = slots_[static_cast<std::size_t>(b % slots)];
    std::unique_lock<std::mutex> l(lock_);
    // From here on the slots of earlier blocks may be refilled, so records returned for them must
    // no longer be used.
    reading_ = b;
    changed_.notify_all();  // the slots of the blocks before are free
    while (s.index != b || s.busy) {
      // The walk makes the block itself only if no helper has taken it and the slot is idle. If a
      // helper is still filling the slot, with this block or an earlier one, it waits and tests
      // again.
      if (next_ <= b && !s.busy) {
        next_ = b + 1;  // blocks skipped over are never read
        fill(b, s, l);
      } else {
        changed_.wait(l);
      }
    }
    current_ = b;
    block_ = s.made ? &s : nullptr;
  }
  return block_ ? &block_->faces[static_cast<std::size_t>(face - b * kFacesPerBlock)] : nullptr;
}
