/*
 * ki_freelist_ahead.hpp - heap blocks of the free lists made ahead on a helper thread.
 * A list that grows takes a new heap block every so many pages, and the first write
 * to each page of a new block faults it in: a thread that grows its lists fast
 * spends a good part of its time in those faults. While a BlocksAhead lives, one
 * helper thread keeps a few blocks of the heap block size on the spare chain, their
 * pages written once, so that the growing thread takes blocks already mapped. The
 * helper allocates without the memory reserve or the exhaustion report (a block it
 * cannot have is left to the list that needs it) and stops when the last BlocksAhead
 * ends. Not part of the call interface (module code links it statically).
 */
#ifndef KI_FREELIST_AHEAD_HPP
#define KI_FREELIST_AHEAD_HPP

#include "ki_types.h"

namespace ki::freelist {

/* Blocks the helper keeps on the spare chain at most. */
inline constexpr KtNat32 kBlocksAhead = 8;

class BlocksAhead {
 public:
  /* Starts the helper when no other BlocksAhead has; a helper that cannot start
   * leaves the lists to grow as without (running() false). */
  BlocksAhead();
  ~BlocksAhead();
  BlocksAhead(const BlocksAhead &) = delete;
  BlocksAhead &operator=(const BlocksAhead &) = delete;
  bool running() const { return held_; }

 private:
  bool held_ = false;
};

}  // namespace ki::freelist

#endif /* KI_FREELIST_AHEAD_HPP */
