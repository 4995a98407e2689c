// LZW decoding of TIFF strips: codes most significant bit first, 9 to 12 bits wide,
// Clear (256) and end of information (257); a code may name the entry about to be
// made (the previous string and its first byte), never one beyond it.

#include "tf_internal.h"

namespace tif {
namespace {

constexpr int kClear = 256, kEnd = 257, kFirstFree = 258, kLastEntry = 4094, kTableSize = 4096;

}  // namespace

LzwDecoder::LzwDecoder() {
  table_ = static_cast<Entry *>(KiAllocate(kTableSize * sizeof(Entry)));
  scratch_ = static_cast<unsigned char *>(KiAllocate(kTableSize));
  pending_ = static_cast<unsigned char *>(KiAllocate(kTableSize));
  if (!table_ || !scratch_ || !pending_) {
    KiDeallocate(table_);
    KiDeallocate(scratch_);
    KiDeallocate(pending_);
    table_ = nullptr;
    scratch_ = pending_ = nullptr;
    return;
  }
  for (int i = 0; i < 256; ++i) table_[i] = Entry{0, 1, static_cast<KtNat8>(i), static_cast<KtNat8>(i)};
}

LzwDecoder::~LzwDecoder() {
  KiDeallocate(table_);
  KiDeallocate(scratch_);
  KiDeallocate(pending_);
}

void LzwDecoder::reset() {
  width_ = 9;
  next_ = kFirstFree;
  previous_ = -1;
}

KtStatus LzwDecoder::start_strip(const unsigned char *data, size_t size) {
  // The old code order (least significant bit first) shows in a zero first byte
  // followed by an odd one.
  if (size >= 2 && data[0] == 0 && (data[1] & 1)) return kFail;
  data_ = data;
  size_ = size;
  bit_ = 0;
  pending_at_ = pending_end_ = 0;
  ended_ = false;
  reset();
  return 0;
}

// The next code, or -1 when fewer bits are left than a code takes.
int LzwDecoder::next_code() {
  if (bit_ + static_cast<size_t>(width_) > 8 * size_) return -1;
  KtNat32 code = 0;
  for (int taken = 0; taken < width_;) {
    const size_t byte = bit_ >> 3;
    const int offset = static_cast<int>(bit_ & 7), here = 8 - offset;
    const int take = here < width_ - taken ? here : width_ - taken;
    const KtNat32 bits = (data_[byte] >> (here - take)) & ((1u << take) - 1);
    code = code << take | bits;
    taken += take;
    bit_ += static_cast<size_t>(take);
  }
  return static_cast<int>(code);
}

void LzwDecoder::emit(int code, unsigned char *row, size_t *at, size_t n) {
  const int length = table_[code].length;
  unsigned char *end = scratch_ + length;
  unsigned char *p = end;
  for (int c = code; p > scratch_; c = table_[c].prefix) *--p = table_[c].suffix;
  const size_t room = n - *at, take = static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room;
  std::memcpy(row + *at, scratch_, take);
  *at += take;
  if (take < static_cast<size_t>(length)) {
    std::memcpy(pending_, scratch_ + take, static_cast<size_t>(length) - take);
    pending_at_ = 0;
    pending_end_ = static_cast<size_t>(length) - take;
  }
}

KtStatus LzwDecoder::read_row(unsigned char *row, size_t n) {
  size_t at = 0;
  // The rest of a string the previous row had no room for.
  if (pending_at_ < pending_end_) {
    size_t take = pending_end_ - pending_at_;
    if (take > n) take = n;
    std::memcpy(row, pending_ + pending_at_, take);
    pending_at_ += take;
    at = take;
  }
  while (at < n) {
    if (ended_) return kFail;  // the strip ends before the row is full
    const int code = next_code();
    if (code < 0 || code == kEnd) {
      ended_ = true;
      continue;
    }
    if (code == kClear) {
      reset();
      continue;
    }
    if (previous_ < 0) {
      if (code >= kClear) return kFail;  // only a byte can follow a Clear
      emit(code, row, &at, n);
      previous_ = code;
      continue;
    }
    if (code > next_) return kFail;  // beyond the next free entry
    int first;
    if (code < next_) {
      first = table_[code].first;
    } else {
      first = table_[previous_].first;  // the entry about to be made
    }
    if (next_ <= kLastEntry) {
      table_[next_] = Entry{static_cast<KtNat16>(previous_), static_cast<KtNat16>(table_[previous_].length + 1),
                            static_cast<KtNat8>(first), table_[previous_].first};
      ++next_;
    } else if (code == next_) {
      return kFail;  // a full table has no entry to be made
    }
    emit(code, row, &at, n);
    width_ = next_ > 2046 ? 12 : next_ > 1022 ? 11 : next_ > 510 ? 10 : 9;
    previous_ = code;
  }
  return 0;
}

}  // namespace tif
