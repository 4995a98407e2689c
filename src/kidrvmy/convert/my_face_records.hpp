// The corners of a level's faces made ahead, on the command's threads, while the walk
// makes the engine calls of the faces before them: each corner's point and normal
// under the level's transform and its texture coordinates, and whether each triangle
// passes the degenerate-area test in either order. The walk reads them in its order.
#ifndef KI_MY_FACE_RECORDS_HPP
#define KI_MY_FACE_RECORDS_HPP

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "my_convert.hpp"

// One corner as the engine is given it.
struct FaceCorner {
  float position[3], normal[3], reversed[3];  // reversed: the normal of the reversed side
  float front[2], back[2];                    // (u, v) from the front and back (u, v, q)
};

// A face's triangles: three corners each, in the mesh's order, and per triangle bit 0
// when its area passes the test in that order and bit 1 in the reversed order.
struct FaceRecord {
  const FaceCorner *corners = nullptr;
  const std::uint8_t *kept = nullptr;
  long triangles = 0;
};

// The records of one level's faces. Faces are made in blocks: the helpers take the
// blocks in order, a few ahead of the walk at most; the walk makes a block itself
// when no helper has taken it, so that it never waits on a thread that did not start.
// A block that could not be made (no memory) gives no records: the walk then reads
// those faces from the host, as without records.
class FaceRecords {
 public:
  // Starts up to `threads` - 1 helpers (0: the machine's processors).
  FaceRecords(CComPtr<ISkpPlainFaces> faces, const CTransform &transform, double tolerance, int threads);
  ~FaceRecords();
  FaceRecords(const FaceRecords &) = delete;
  FaceRecords &operator=(const FaceRecords &) = delete;

  // Face `face`'s record, null when it has none; faces are asked in increasing order.
  const FaceRecord *face(long face);
  const CTransform &transform() const { return transform_; }
  // The helpers started (for tests).
  std::size_t helpers() const { return pool_.size(); }

  static constexpr long kFacesPerBlock = 1024;

 private:
  struct Block {
    long index = -1;    // the block held, -1 none
    bool busy = false;  // being made
    bool made = false;
    std::vector<FaceCorner> corners;
    std::vector<std::uint8_t> kept;
    std::vector<FaceRecord> faces;
  };
  void make(long block, Block *into) const;
  // Makes block b into its slot outside the lock (held by `l` on entry and on return),
  // the slot marked busy meanwhile, and tells the waiting threads.
  void fill(long b, Block &s, std::unique_lock<std::mutex> &l);
  void fill(long first, long last, Block *into) const;
  void help();

  CComPtr<ISkpPlainFaces> faces_;
  const CTransform transform_;
  const double tolerance_;
  const long count_, blocks_;
  std::vector<Block> slots_;
  std::mutex lock_;
  std::condition_variable changed_;
  long next_ = 0;     // the next block to take
  long reading_ = 0;  // the block the walk reads; the slots of later blocks are free
  bool stop_ = false;
  long current_ = -1;             // the walk's own: the block it reads, without the lock
  const Block *block_ = nullptr;  // and its records, null when it has none
  std::vector<std::thread> pool_;
};

#endif /* KI_MY_FACE_RECORDS_HPP */
