// Typed values in archives: the big-endian encoding of each type code (written
// without a type tag), reading values back with checked sizes, skipping them,
// and the growable memory buffer with its public functions.

#include "la_internal.h"

namespace {

using la::kNoEncoding;

// The byte layout of a type: a fixed run of 4-byte words or bytes, or a count
// followed by elements.
enum class Shape { none, word, byte8, dword, words, string, array4, array8, bytes, list };

struct Layout {
  Shape shape;
  KtNat32 n;  // words (floats) of a fixed run, bytes of a scalar
};

// Writing, reading and skipping all go through this table, so a type added here works in all
// three. Fixed runs must fit the 48-byte buffers of WriteData and ReadData; the longest now take
// 24 bytes, six words or three doubles. An unlisted type has no encoding.
Layout layout(KtNat32 type) {
  switch (type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_FLOAT: case KI_TYPE_ENUM: case KI_TYPE_BITFIELD:
      return {Shape::word, 1};
    case KI_TYPE_DOUBLE: return {Shape::dword, 1};
    case KI_TYPE_BOOLEAN: case KI_TYPE_NAT8: return {Shape::byte8, 1};
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: return {Shape::words, 3};
    case KI_TYPE_HPOINT: return {Shape::words, 4};
    case KI_TYPE_BOUNDS: return {Shape::words, 6};
    case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR: return {Shape::dword, 3};
    case KI_TYPE_STRING: return {Shape::string, 0};
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_ENUM_ARRAY:
    case KI_TYPE_BITFIELD_ARRAY:
      return {Shape::array4, 0};
    case KI_TYPE_DOUBLE_ARRAY: return {Shape::array8, 0};
    case KI_TYPE_NAT8_ARRAY: return {Shape::bytes, 0};
    case KI_TYPE_POINTER_ARRAY: return {Shape::list, 0};
    default: return {Shape::none, 0};
  }
}

// Converts `count` elements of `size` bytes (4 or 8) between host values and
// big-endian bytes, in place of a copy.
void to_be(const void *from, unsigned char *to, KtNat32 count, KtNat32 size) {
  // Values are moved with memcpy, so neither pointer needs to be aligned for its element type.
  const auto *s = static_cast<const unsigned char *>(from);
  for (KtNat32 i = 0; i < count; ++i) {
    if (size == 8) {
      KtDouble v;
      std::memcpy(&v, s + 8 * i, 8);
      KcDataSource::netFormatDouble(v, to + 8 * i);
    } else {
      KtNat32 v;
      std::memcpy(&v, s + 4 * i, 4);
      v = KcDataSource::netFormat(v);
      std::memcpy(to + 4 * i, &v, 4);
    }
  }
}

// Works in place: each element is copied to a local before its bytes are overwritten, so a block
// just read needs no second buffer.
void from_be(unsigned char *bytes, KtNat32 count, KtNat32 size) {
  for (KtNat32 i = 0; i < count; ++i) {
    if (size == 8) {
      const KtDouble v = KcDataSource::hostFormatDouble(bytes + 8 * i);
      std::memcpy(bytes + 8 * i, &v, 8);
    } else {
      KtNat32 v;
      std::memcpy(&v, bytes + 4 * i, 4);
      v = KcDataSource::hostFormat(v);
      std::memcpy(bytes + 4 * i, &v, 4);
    }
  }
}

// Puts an array's elements big-endian, a chunk at a time.
KtStatus put_elements(KcWriteBuffer *out, const void *elements, KtNat32 count, KtNat32 size) {
  unsigned char chunk[1024];
  // One chunk holds 256 elements of 4 bytes or 128 of 8. An array of 300 floats goes out as 256
  // and then 44 elements, 1024 and 176 bytes.
  const KtNat32 per = sizeof chunk / size;
  const auto *p = static_cast<const unsigned char *>(elements);
  KtStatus st = 0;
  for (KtNat32 done = 0; done < count && !st;) {
    const KtNat32 n = count - done < per ? count - done : per;
    to_be(p + uint64_t(done) * size, chunk, n, size);
    st = out->Put(chunk, n * size);
    done += n;
  }
  return st;
}

// Blocks up to this size are allocated in one piece even when the source cannot tell what is left;
// larger ones start at this size and grow.
constexpr KtNat32 kChunk = 0x10000;

}  // namespace

// Types with the same result have the same bytes in the archive. The shape stands above the low 8
// bits and the run length in them: a point gives 0x403, a homogeneous point 0x404, while INT32 and
// FLOAT both give 0x101. Since the shape's ordinal is part of the number, reordering the enum
// changes the results.
KtNat32 la_encoding_class(KtNat32 type) {
  Layout l = layout(type);
  if (l.shape == Shape::string) l.shape = Shape::bytes;  // a count and that many bytes, both
  return l.shape == Shape::none ? 0 : (KtNat32(l.shape) << 8 | l.n);
}

// For types with a count this is the least they can take, the count alone. A bounds value gives
// 24, a double point also 24, a string 4, and a type without encoding 0.
KtNat32 la_fixed_size(KtNat32 type) {
  const Layout l = layout(type);
  switch (l.shape) {
    case Shape::word: case Shape::words: return 4 * l.n;
    case Shape::dword: return 8 * l.n;
    case Shape::byte8: return 1;
    case Shape::none: return 0;
    default: return 4;  // the count
  }
}

/* ---- writing ------------------------------------------------------------------------------------------ */

KtStatus KcWriteBuffer::WriteData(const _data *value) {
  if (!value) return la::kBadArg;
  const Layout l = layout(value->type);
  unsigned char b[48];
  const KtDataValue &v = value->value;
  switch (l.shape) {
    case Shape::none: return kNoEncoding;
    case Shape::word: case Shape::words:
      to_be(v.bytes, b, l.n, 4);
      return Put(b, 4 * l.n);
    case Shape::dword:
      to_be(v.bytes, b, l.n, 8);
      return Put(b, 8 * l.n);
    case Shape::byte8:
      // A boolean is 1 for any value but 0.
      b[0] = value->type == KI_TYPE_BOOLEAN ? (v.boolean ? 1 : 0) : v.nat8;
      return Put(b, 1);
    case Shape::string: {
      // A null string is written as an empty one, and the closing zero is not stored: "abc"
      // becomes the count 3 and three bytes.
      const char *s = v.string ? v.string : "";
      const size_t n = std::strlen(s);
      if (n > UINT32_MAX) return la::kBadArg;
      KtStatus st = PutNat32(KtNat32(n));
      return st ? st : Put(s, KtNat32(n));
    }
    case Shape::array4: case Shape::array8: case Shape::bytes: {
      const KtNat32 count = v.array.count;
      // Checked before the count goes out, so a rejected array leaves nothing in the stream. An
      // array of 0 elements needs no pointer and is just its count.
      if (count && !v.array.elements) return la::kBadArg;
      KtStatus st = PutNat32(count);
      if (st || !count) return st;
      if (l.shape == Shape::bytes) return Put(v.array.elements, count);
      return put_elements(this, v.array.elements, count, l.shape == Shape::array8 ? 8 : 4);
    }
    // A list is its count followed by each string in the string encoding, so an empty string in it
    // still takes 4 bytes.
    case Shape::list: {
      const KtNat32 count = v.array.count;
      auto *const *strings = static_cast<char *const *>(v.array.elements);
      if (count && !strings) return la::kBadArg;
      KtStatus st = PutNat32(count);
      for (KtNat32 i = 0; i < count && !st; ++i) {
        _data s = ki::data_string(strings[i]);
        st = WriteData(&s);
      }
      return st;
    }
  }
  return kNoEncoding;
}

/* ---- reading -------------------------------------------------------------------------------------------- */

KtStatus KcReadBuffer::Take(void *destination, KtNat32 count) {
  // A Get may deliver fewer bytes than asked and still return 0, as KcGrowBuffer::Get does. Where
  // the buffer can tell what is left, this test turns such a short read into a failure before
  // anything is consumed.
  if (tells_left && count > Left()) return la::kFail;
  return Get(destination, count);
}

KtStatus KcReadBuffer::TakeNat32(KtNat32 *value) {
  unsigned char b[4];
  KtStatus st = Take(b, 4);
  // On failure `value` keeps what it held, which is why callers give it a starting value.
  if (!st) *value = la::be32(b);
  return st;
}

KtStatus KcReadBuffer::TakeNat8(KtNat8 *value) { return Take(value, 1); }

// Reads `bytes` bytes into a new block with room for `extra` more, which are left for the caller
// to fill. On success the caller owns the block and frees it with KiDeallocate; on failure the
// pointer is null.
KtStatus KcReadBuffer::TakeBlock(uint64_t bytes, KtNat32 extra, void **block) {
  *block = nullptr;
  // The extra bytes count towards the limit too. The narrowing casts below depend on this limit
  // fitting into 32 bits.
  if (bytes + extra > la::kMaxValueBytes) return la::kFail;
  const uint64_t left = Left();
  if (left != la::kUnknownLeft && bytes > left) return la::kFail;
  if (left != la::kUnknownLeft || bytes <= kChunk) {
    auto *b = static_cast<unsigned char *>(KiAllocate(KtNat32(bytes + extra ? bytes + extra : 1)));
    if (!b) return la::kNoMemory;
    if (KtStatus st = bytes ? Take(b, KtNat32(bytes)) : 0) {
      KiDeallocate(b);
      return st;
    }
    *block = b;
    return 0;
  }
  // The count is the file's word: the block grows only with bytes that arrive.
  uint64_t capacity = kChunk, got = 0;
  auto *b = static_cast<unsigned char *>(KiAllocate(KtNat32(capacity + extra)));
  if (!b) return la::kNoMemory;
  while (got < bytes) {
    if (got == capacity) {
      // For 0x30000 bytes from a source of unknown size the capacities are 0x10000, 0x20000 and
      // 0x30000, each allocated with `extra` on top. A stream that ends early has cost at most
      // about twice what arrived, or the first chunk.
      capacity = capacity * 2 < bytes ? capacity * 2 : bytes;
      auto *nb = static_cast<unsigned char *>(KiReallocate(b, KtNat32(capacity + extra)));
      if (!nb) {
        KiDeallocate(b);
        return la::kNoMemory;
      }
      b = nb;
    }
    const KtNat32 n = KtNat32(capacity - got);
    if (KtStatus st = Take(b + got, n)) {
      KiDeallocate(b);
      return st;
    }
    got += n;
  }
  *block = b;
  return 0;
}

KtStatus KcReadBuffer::read_string(char **text, bool skip) {
  KtNat32 n = 0;
  if (KtStatus st = TakeNat32(&n)) return st;
  if (skip) return Take(nullptr, n);
  void *block = nullptr;
  // The one extra byte holds the closing zero, so a count of 0 gives an empty string in its own
  // block, not null.
  if (KtStatus st = TakeBlock(n, 1, &block)) return st;
  char *s = static_cast<char *>(block);
  s[n] = 0;
  *text = s;
  return 0;
}

KtStatus KcReadBuffer::read_array(_data *value, KtNat32 element_size, bool skip) {
  KtNat32 count = 0;
  if (KtStatus st = TakeNat32(&count)) return st;
  // The product needs 64 bits: 0x20000000 doubles are 0x100000000 bytes, which would be 0 in 32
  // bits.
  const uint64_t bytes = uint64_t(count) * element_size;
  // `value` may be null when skipping, as SkipData passes it, so this branch has to return before
  // the fields are set.
  if (skip) {
    const uint64_t left = Left();
    if (left != la::kUnknownLeft && bytes > left) return la::kFail;
    for (uint64_t done = 0; done < bytes;) {
      // Get counts in 32 bits, so a long array is passed over in steps of at most 0x40000000
      // bytes; the 0x100000000 bytes of the example above take four.
      const KtNat32 n = bytes - done > 0x40000000u ? 0x40000000u : KtNat32(bytes - done);
      if (KtStatus st = Get(nullptr, n)) return st;
      done += n;
    }
    return 0;
  }
  void *block = nullptr;
  // An empty array gets a null element pointer and no block. Byte arrays come back as they are,
  // since there is no byte order to change.
  if (count) {
    if (KtStatus st = TakeBlock(bytes, 0, &block)) return st;
    if (element_size > 1) from_be(static_cast<unsigned char *>(block), count, element_size);
  }
  value->value.array.count = count;
  value->value.array.elements = block;
  return 0;
}

// The caller sets `value->type` beforehand, because the stream does not name it. Strings,
// non-empty arrays and lists come back in newly allocated blocks that the caller has to free; for
// a list that means each string and the pointer table.
KtStatus KcReadBuffer::ReadData(_data *value, int skip) {
  if (!value) return la::kBadArg;
  if (skip) return SkipData(value->type);
  const Layout l = layout(value->type);
  unsigned char b[48];
  KtDataValue &v = value->value;
  switch (l.shape) {
    case Shape::none: return kNoEncoding;
    case Shape::word: case Shape::words: {
      KtStatus st = Take(b, 4 * l.n);
      if (st) return st;
      from_be(b, l.n, 4);
      std::memcpy(v.bytes, b, 4 * l.n);
      return 0;
    }
    case Shape::dword: {
      KtStatus st = Take(b, 8 * l.n);
      if (st) return st;
      from_be(b, l.n, 8);
      std::memcpy(v.bytes, b, 8 * l.n);
      return 0;
    }
    case Shape::byte8: {
      KtStatus st = Take(b, 1);
      if (st) return st;
      if (value->type == KI_TYPE_BOOLEAN)
        v.boolean = b[0];
      else
        v.nat8 = b[0];
      return 0;
    }
    case Shape::string: return read_string(&v.string, false);
    case Shape::array4: return read_array(value, 4, false);
    case Shape::array8: return read_array(value, 8, false);
    case Shape::bytes: return read_array(value, 1, false);
    case Shape::list: {
      KtNat32 count = 0;
      if (KtStatus st = TakeNat32(&count)) return st;
      // Every string takes at least its 4-byte count.
      const uint64_t left = Left();
      if (left != la::kUnknownLeft && uint64_t(count) * 4 > left) return la::kFail;
      // The pointer table starts with at most 1024 entries and grows as strings arrive, so a large
      // count alone does not claim memory. A list of 3000 goes through 1024, 2048 and 3000
      // entries.
      KtNat32 capacity = count < 1024 ? count : 1024;
      char **strings = static_cast<char **>(KiAllocate((capacity ? capacity : 1) * KtNat32(sizeof(char *))));
      if (!strings) return la::kNoMemory;
      KtStatus st = 0;
      KtNat32 i = 0;
      for (; i < count; ++i) {
        if (i == capacity) {
          const uint64_t grown = uint64_t(capacity) * 2 < count ? uint64_t(capacity) * 2 : count;
          if (grown * sizeof(char *) > la::kMaxValueBytes) {
            st = la::kFail;
            break;
          }
          auto *g = static_cast<char **>(KiReallocate(strings, KtNat32(grown * sizeof(char *))));
          if (!g) {
            st = la::kNoMemory;
            break;
          }
          strings = g;
          capacity = KtNat32(grown);
        }
        if ((st = read_string(&strings[i], false))) break;
      }
      if (st) {
        // At every break `i` is the number of strings read completely. Entry `i` itself was never
        // set, so only those before it are freed.
        for (KtNat32 k = 0; k < i; ++k) KiDeallocate(strings[k]);
        KiDeallocate(strings);
        return st;
      }
      v.array.count = count;
      v.array.elements = strings;
      return 0;
    }
  }
  return kNoEncoding;
}

// Must consume exactly the bytes that ReadData would take for the same type, or whatever follows
// is misread. Strings share the byte-array path, as both are a count and that many bytes.
KtStatus KcReadBuffer::SkipData(KtNat32 type) {
  const Layout l = layout(type);
  switch (l.shape) {
    case Shape::none: return kNoEncoding;
    case Shape::word: case Shape::words: return Take(nullptr, 4 * l.n);
    case Shape::dword: return Take(nullptr, 8 * l.n);
    case Shape::byte8: return Take(nullptr, 1);
    case Shape::string: case Shape::bytes: return read_array(nullptr, 1, true);
    case Shape::array4: return read_array(nullptr, 4, true);
    case Shape::array8: return read_array(nullptr, 8, true);
    case Shape::list: {
      KtNat32 count = 0;
      if (KtStatus st = TakeNat32(&count)) return st;
      for (KtNat32 i = 0; i < count; ++i)
        if (KtStatus st = read_array(nullptr, 1, true)) return st;
      return 0;
    }
  }
  return kNoEncoding;
}

/* ---- the growable buffer ------------------------------------------------------------------------------------- */

KtStatus KcGrowBuffer::Put(const void *source, KtNat32 count) {
  // The first block is allocated by the first Put, so a new buffer can still take a block through
  // AttachBuffer. A null source appends zeros instead of copying.
  if (!data_) {
    data_ = static_cast<unsigned char *>(KiAllocate(block_size_));
    if (!data_) return la::kFatalMemory;
    length_ = pos_ = 0;
    capacity_ = block_size_;
  }
  // The headroom is kept free behind the data, and an exact fit grows as well. With a block size
  // and headroom of 512 each, a first Put of 4 bytes makes the buffer grow at once, from 512 to
  // 1028 bytes.
  if (uint64_t(length_) + headroom_ + count >= capacity_) {
    // Grows by at least the block size and the count, and at least doubles, so
    // that a buffer filled piece by piece is copied a bounded number of times.
    uint64_t grown = uint64_t(capacity_) + count + block_size_;
    if (grown < uint64_t(capacity_) * 2) grown = uint64_t(capacity_) * 2;
    // Sizes are held in 32 bits, so growth stops there. Near that end the headroom is given up
    // first, and the call fails only when the data itself no longer fits.
    if (grown > UINT32_MAX) grown = UINT32_MAX;
    if (grown < uint64_t(length_) + count) return la::kFatalMemory;
    auto *b = static_cast<unsigned char *>(KiReallocate(data_, KtNat32(grown)));
    if (!b) return la::kFatalMemory;
    data_ = b;
    capacity_ = KtNat32(grown);
  }
  if (count) {
    if (source)
      std::memcpy(data_ + length_, source, count);
    else
      std::memset(data_ + length_, 0, count);
  }
  length_ += count;
  return 0;
}

KtStatus KcGrowBuffer::Get(void *destination, KtNat32 count) {
  // With 10 bytes held and the position at 8, asking for 4 copies 2 and returns 0; only the next
  // request finds nothing and returns kWarning. A null destination moves the position without
  // copying.
  if (uint64_t(pos_) + count > length_) {
    if (pos_ >= length_) return la::kWarning;
    count = length_ - pos_;  // a short read
  }
  if (destination && count) std::memcpy(destination, data_ + pos_, count);
  pos_ += count;
  return 0;
}

// The block is taken over without a copy, and only by a buffer that has none yet. A later Put may
// pass it to KiReallocate, so it must come from the same allocator.
KtStatus KcGrowBuffer::AttachBuffer(void *block, KtNat32 length) {
  if (data_) return la::kBadArg;
  data_ = static_cast<unsigned char *>(block);
  length_ = capacity_ = length;
  pos_ = 0;
  return 0;
}

// Lets go of the block without freeing it, so whoever calls this must already hold the pointer.
// The buffer is then empty and the next Put allocates anew.
KtStatus KcGrowBuffer::OrphanBuffer() {
  if (!data_) return la::kFail;
  data_ = nullptr;
  length_ = capacity_ = pos_ = 0;
  return 0;
}

KtStatus KcGrowBuffer::ResetRead(KtNat32 position) {
  // A position behind the data is moved to its end and reported with a warning; the end itself is
  // a valid position.
  if (position > length_) {
    pos_ = length_;
    return la::kWarning;
  }
  pos_ = position;
  return 0;
}

KtStatus KcGrowBuffer::ResetWrite(KtNat32 position) {
  if (position > capacity_) {
    length_ = capacity_;
    return la::kWarning;
  }
  length_ = position;
  // The read position may not stand behind the data. With 100 bytes held and reading at 80, a
  // reset to 50 puts both at 50.
  if (pos_ > length_) pos_ = length_;
  return 0;
}

/* ---- the public functions of memory buffers -------------------------------------------------------------------- */

KI_API KcGrowBuffer *KiMemoryBufferCreate(KtNat32 block_size, KtNat32 headroom) {
  return new KcGrowBuffer(block_size, headroom);
}

KI_API KtStatus KiMemoryBufferDestroy(KcGrowBuffer *buffer) {
  if (!buffer) return la::kBadArg;
  delete buffer;
  return 0;
}

KI_API KtStatus KiMemoryBufferPut(KcGrowBuffer *buffer, const void *source, KtNat32 count) {
  return buffer ? buffer->Put(source, count) : la::kBadArg;
}

KI_API KtStatus KiMemoryBufferGet(KcGrowBuffer *buffer, void *destination, KtNat32 count) {
  return buffer ? buffer->Get(destination, count) : la::kBadArg;
}

KI_API KtStatus KiMemoryBufferAttachBuffer(KcGrowBuffer *buffer, void *block, KtNat32 length) {
  return buffer ? buffer->AttachBuffer(block, length) : la::kBadArg;
}

// Hands the block over to the caller. Pointer and length have to be fetched before OrphanBuffer,
// which clears both. A buffer that has no block yet returns kFail.
KI_API KtStatus KiMemoryBufferDetachBuffer(KcGrowBuffer *buffer, void **block, KtNat32 *length) {
  if (!buffer) return la::kBadArg;
  if (!buffer->data()) return la::kFail;
  if (block && length) {
    *block = buffer->data();
    *length = buffer->length();
  }
  return buffer->OrphanBuffer();
}

KI_API KtNat32 KiMemoryBufferTell(KcGrowBuffer *buffer) { return buffer ? buffer->GetReadPos() : la::kBadArg; }

KI_API KtStatus KiMemoryBufferResetRead(KcGrowBuffer *buffer, KtNat32 position) {
  return buffer ? buffer->ResetRead(position) : la::kBadArg;
}

KI_API KtStatus KiMemoryBufferResetWrite(KcGrowBuffer *buffer, KtNat32 position) {
  return buffer ? buffer->ResetWrite(position) : la::kBadArg;
}
