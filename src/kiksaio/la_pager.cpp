// The pager: the body of a binary archive as a chain of fixed-size pages, plain
// or zlib-compressed, seen as one byte stream; its cache of pages, the records of
// the pages in the stream and the pager header block.
//
// A file's words are checked before they are used: header lengths and page-size
// exponents the writer can make, compressed records no longer than zlib can make
// of a page and inflating to exactly one page, fills within the page, and
// next-page indexes that move forward and stay inside the file.

#include <zlib.h>

#include "la_internal.h"

namespace {

constexpr KtNat32 kRecordHead = 8;      // next page, fill
constexpr KtNat32 kCompressedHead = 12;  // record length, next page, fill

// The largest record length a compressed page of this size can have.
uint64_t max_record(KtNat32 page_size) { return uint64_t(compressBound(page_size)) + kCompressedHead; }

}  // namespace

/* ---- the header block ------------------------------------------------------------------------------------------ */

KtStatus KcPager::InitHeader(KtNat32 flags, KtNat8 exponent) {
  KtStatus result = 0;
  header_.version = la::kVersionWord;
  _data asked = ki::data_none();
  const KtStatus st = KiControlGet(la::kIoVersionControl, &asked);
  if (KI_FAILED(st) || asked.value.nat32 > la::kLegacyVersionLast) {
    header_.form = 1;
  } else {
    header_.form = 0;
    result |= st;
  }
  if (exponent > 31) return la::kBadArg;
  header_.exponent = exponent;
  page_size_ = 1u << exponent;
  if (page_size_ < 128) {
    page_size_ = 128;
    result |= la::kWarning;
  }
  header_.flags = KtNat8(flags);
  compressed_ = (flags & KI_KSA_PAGER_COMPRESS) ? 1 : 0;
  header_.method = compressed_ ? 1 : 0;
  header_.reserved = la::kEnd;
  return result | InitCompression();
}

KtStatus KcPager::WriteHeader() {
  KcGrowBuffer b(256, 256);
  KtStatus st = 0;
  if (header_.form) {
    st |= b.PutNat32(0);
    st |= b.PutNat32(header_.version);
    st |= b.PutNat32(header_.form);
  } else {
    st |= b.PutNat32(header_.version);
  }
  st |= b.PutNat8(header_.exponent);
  st |= b.PutNat8(header_.flags);
  if (compressed_) st |= b.PutNat32(header_.method);
  st |= b.PutNat32(header_.reserved);
  header_.length = b.length();
  unsigned char len[4];
  la::put_be32(len, header_.length);
  st |= source_->WriteRaw(len, 4);
  st |= source_->WriteRaw(b.data(), b.length());
  return st;
}

KtStatus KcPager::ReadHeader() {
  unsigned char word[4];
  if (KtStatus st = source_->ReadRaw(word, 4)) return KI_FAILED(st) ? la::kFail : st;
  const KtNat32 length = la::be32(word);
  // The writer makes 10 or 14 bytes (legacy form) and 18 or 22 (current form).
  if (length != 10 && length != 14 && length != 18 && length != 22) return la::kFail;
  unsigned char block[22];
  if (KtStatus st = source_->ReadRaw(block, length)) return KI_FAILED(st) ? la::kFail : st;
  KcGrowBuffer b(256, 256);
  b.AttachBuffer(block, length);
  KtNat32 first = 0, version = 0, form = header_.form;
  KtStatus st = b.TakeNat32(&first);
  if (!st && first) {
    version = first;  // a legacy header: the version word alone
  } else if (!st) {
    st |= b.TakeNat32(&version);
    st |= b.TakeNat32(&form);
    if (st) {
      b.OrphanBuffer();
      return la::kFail;
    }
    if (form > 1) {
      b.OrphanBuffer();
      return la::kUnknownForm;
    }
  }
  KtNat8 exponent = 0, flags = 0;
  KtNat32 method = 0, reserved = 0;
  st |= b.TakeNat8(&exponent);
  st |= b.TakeNat8(&flags);
  if (flags & KI_KSA_PAGER_COMPRESS) st |= b.TakeNat32(&method);
  st |= b.TakeNat32(&reserved);
  const bool whole = b.EndOfBuffer();
  b.OrphanBuffer();
  if (st || !whole || exponent < KI_KSA_PAGE_EXPONENT_MIN || exponent > KI_KSA_PAGE_EXPONENT_MAX) return la::kFail;
  header_.version = version;
  header_.form = form;
  header_.exponent = exponent;
  header_.flags = flags;
  header_.method = method;
  header_.reserved = reserved;
  header_.length = length;
  page_size_ = 1u << exponent;
  compressed_ = (flags & KI_KSA_PAGER_COMPRESS) ? 1 : 0;
  return InitCompression();
}

// zlib's one-call compression of a page at its default level into a new block of
// at least page size x 1.02 + 12 bytes (never less than zlib's bound); 2 when it fails.
KtStatus KcPager::Compress(const void *source, KtNat32 size, unsigned char **out, KtNat32 *out_size) {
  uLongf n = uLongf(uint64_t(size) * 102 / 100 + 12);
  if (n < compressBound(size)) n = compressBound(size);
  auto *block = static_cast<unsigned char *>(KiAllocate(KtNat32(n)));
  if (!block || compress2(block, &n, static_cast<const Bytef *>(source), size, Z_DEFAULT_COMPRESSION) != Z_OK) {
    KiDeallocate(block);
    return la::kFail;
  }
  *out = block;
  *out_size = KtNat32(n);
  return 0;
}

// zlib's one-call decompression; a stream that does not fill the whole destination
// with all of its bytes is a failure (2).
KtStatus KcPager::Decompress(const void *source, KtNat32 size, void *destination, KtNat32 capacity) {
  uLongf out = capacity;
  uLong in = size;
  const int z = uncompress2(static_cast<Bytef *>(destination), &out, static_cast<const Bytef *>(source), &in);
  return z == Z_OK && out == capacity && in == size ? 0 : la::kFail;
}

KtStatus KcPager::InitCompression() {
  ends_count_ = 0;
  return compressed_ ? EnlargePageAddressTable(63) : 0;
}

// Room in the table for the end of page `index`; the capacity doubles, so that the
// table of a long archive is not copied once every 64 pages.
KtStatus KcPager::EnlargePageAddressTable(KtNat32 index) {
  if (index < ends_capacity_) return 0;
  uint64_t capacity = ends_capacity_ ? uint64_t(ends_capacity_) * 2 : 64;
  while (capacity <= index) capacity *= 2;
  if (capacity * sizeof(uint64_t) > UINT32_MAX) return la::kNoMemory;
  auto *t = static_cast<uint64_t *>(KiReallocate(ends_, KtNat32(capacity * sizeof(uint64_t))));
  if (!t) return la::kNoMemory;
  ends_ = t;
  ends_capacity_ = KtNat32(capacity);
  return 0;
}

KtStatus KcPager::SetBaseOffset(uint64_t offset, int seek) {
  base_ = offset;
  // Both callers are at the base: the stream position is page 0's record.
  page_pos_ = 0;
  return seek ? source_->Seek(offset) : 0;
}

/* ---- positioning ------------------------------------------------------------------------------------------------- */

KtStatus KcPager::SeekPage(KtNat32 index, int reading) {
  if (compressed_) return SeekPageCompressed(index, reading);
  const uint64_t record = uint64_t(page_size_) + kRecordHead;
  if (index == page_pos_) return 0;
  KtStatus st;
  if (page_pos_ != la::kEnd && index > page_pos_)
    st = source_->Skip((uint64_t(index) - page_pos_) * record);
  else
    st = source_->Seek(base_ + uint64_t(index) * record);
  page_pos_ = KI_FAILED(st) ? la::kEnd : index;
  return st;
}

// Reads the length word of the record at the stream position (page `index`, the
// next unknown one) and enters its end in the table.
KtStatus KcPager::read_length(KtNat32 index, KtNat32 *length) {
  unsigned char word[4];
  if (KtStatus st = source_->ReadRaw(word, 4)) return KI_FAILED(st) ? la::kFail : st;
  const KtNat32 l = la::be32(word);
  if (l <= kCompressedHead || l > max_record(page_size_)) return la::kFail;
  if (KtStatus st = EnlargePageAddressTable(index)) return st;
  ends_[index] = start_of(index) + l;
  ends_count_ = index + 1;
  if (length) *length = l;
  return 0;
}

KtStatus KcPager::SeekPageCompressed(KtNat32 index, int reading) {
  KtStatus st = 0;
  const KtNat32 count = ends_count_;
  if (reading && index == count) {
    if (page_pos_ != index) st = source_->Seek(base_ + start_of(index));
    if (!KI_FAILED(st)) st |= read_length(index, nullptr);
  } else if (index == page_pos_) {
    if (reading) st = source_->Skip(4);
  } else if (index > count) {
    if (!reading) return la::kBadArg;
    // Walks forward over the records between, reading only their length words.
    if (page_pos_ != la::kEnd && page_pos_ <= count)
      st = source_->Skip(start_of(count) - start_of(page_pos_));
    else
      st = source_->Seek(base_ + start_of(count));
    for (KtNat32 p = count; p < index && !KI_FAILED(st); ++p) {
      KtNat32 l = 0;
      st |= read_length(p, &l);
      if (!KI_FAILED(st)) st |= source_->Skip(l - 4);
    }
    if (!KI_FAILED(st)) st |= read_length(index, nullptr);
  } else if (!(index == count && !reading)) {
    st = source_->Seek(base_ + start_of(index) + 4);
  }
  page_pos_ = KI_FAILED(st) ? la::kEnd : index;
  return st;
}

/* ---- the cache ------------------------------------------------------------------------------------------------------- */

void KcPager::link_newest(la_page *page) {
  page->older = newest_;
  page->newer = nullptr;
  if (newest_) newest_->newer = page;
  newest_ = page;
  if (!oldest_) oldest_ = page;
}

void KcPager::unlink(la_page *page) {
  if (page->newer) page->newer->older = page->older;
  else newest_ = page->older;
  if (page->older) page->older->newer = page->newer;
  else oldest_ = page->newer;
  page->newer = page->older = nullptr;
}

la_page *KcPager::new_page(KtNat32 index) {
  la_page *page = new la_page;
  if (page) page->index = index;
  return page;
}

// The next index of a page read from the file: the end, or a later page whose
// record lies inside the file.
KtStatus KcPager::check_next(const la_page *page) const {
  if (page->fill > page_size_) return la::kFail;
  if (page->next == la::kEnd) return 0;
  if (page->next <= page->index) return la::kFail;
  const uint64_t size = source_->Size();
  if (size == la::kUnknownLeft) return 0;
  uint64_t end;
  if (compressed_) {
    const uint64_t minimum = kCompressedHead + 1;
    end = base_ + ends_[page->index] + (uint64_t(page->next) - page->index) * minimum;
  } else {
    end = base_ + (uint64_t(page->next) + 1) * (uint64_t(page_size_) + kRecordHead);
  }
  return end <= size ? 0 : la::kFail;
}

la_page *KcPager::FetchPage(KtNat32 index, int create) {
  for (la_page *p = newest_; p; p = p->older)
    if (p->index == index) {
      if (p != newest_) {
        unlink(p);
        link_newest(p);
      }
      return p;
    }
  if (page_size_ == 0) return nullptr;
  if (cached_ >= cache_limit() && oldest_ && KI_FAILED(FlushPage(oldest_))) return nullptr;
  if (KI_FAILED(SeekPage(index, !create))) return nullptr;
  la_page *page = new_page(index);
  if (!page) return nullptr;
  if (create) {
    // Fresh pages are zeros, so that what lies beyond a page's fill is the same
    // every time an archive is written.
    page->data = static_cast<unsigned char *>(KiAllocate(page_size_));
    if (!page->data) {
      delete page;
      return nullptr;
    }
    std::memset(page->data, 0, page_size_);
    link_newest(page);
    ++cached_;
    return page;
  }
  unsigned char head[kRecordHead];
  KtStatus st = source_->ReadRaw(head, kRecordHead);
  unsigned char *stored = nullptr;
  KtNat32 stored_size = page_size_;
  if (!KI_FAILED(st)) {
    page->next = la::be32(head);
    page->fill = la::be32(head + 4);
    if (compressed_) stored_size = KtNat32(ends_[index] - start_of(index) - kCompressedHead);
    st = check_next(page);
  }
  if (!KI_FAILED(st)) {
    stored = static_cast<unsigned char *>(KiAllocate(stored_size ? stored_size : 1));
    st = stored ? source_->ReadRaw(stored, stored_size) : la::kNoMemory;
  }
  if (KI_FAILED(st)) {
    KiDeallocate(stored);
    page_pos_ = la::kEnd;
    delete page;
    return nullptr;
  }
  ++page_pos_;
  if (compressed_) {
    page->data = static_cast<unsigned char *>(KiAllocate(page_size_));
    const KtStatus z = page->data ? Decompress(stored, stored_size, page->data, page_size_) : la::kNoMemory;
    KiDeallocate(stored);
    if (z != 0) {
      if (z != la::kNoMemory) ki::diagnostic(KI_STATUS_ERROR, la::kDiagUndeclared, la::kModule);
      delete page;
      return nullptr;
    }
  } else {
    page->data = stored;
  }
  link_newest(page);
  ++cached_;
  return page;
}

KtStatus KcPager::FlushPage(la_page *page) {
  if (!page) return la::kBadArg;
  KtStatus st = 0;
  if (page->dirty) {
    if (KtStatus s = SeekPage(page->index, 0); KI_FAILED(s)) return s;
    unsigned char head[kCompressedHead];
    const unsigned char *data = page->data;
    KtNat32 size = page_size_;
    unsigned char *packed = nullptr;
    if (compressed_) {
      KtNat32 n = 0;
      if (Compress(page->data, page_size_, &packed, &n)) return la::kFail;
      const KtNat32 record = KtNat32(n) + kCompressedHead;
      la::put_be32(head, record);
      if (page->index == ends_count_) {
        if (KtStatus s = EnlargePageAddressTable(page->index)) {
          KiDeallocate(packed);
          return s;
        }
        ends_[page->index] = start_of(page->index) + record;
        ends_count_ = page->index + 1;
      }
      data = packed;
      size = n;
    }
    unsigned char *h = compressed_ ? head + 4 : head;
    la::put_be32(h, page->next);
    la::put_be32(h + 4, page->fill);
    st |= source_->WriteRaw(head, compressed_ ? kCompressedHead : kRecordHead);
    st |= source_->WriteRaw(data, size);
    KiDeallocate(packed);
    if (!KI_FAILED(st)) ++page_pos_;
    else page_pos_ = la::kEnd;
  }
  unlink(page);
  delete page;
  --cached_;
  return st;
}

KtStatus KcPager::FlushAll() {
  KtStatus st = 0;
  while (la_page *p = newest_) {
    const KtStatus s = FlushPage(p);
    st |= s;
    if (newest_ == p) {  // it could not be positioned: dropped all the same
      unlink(p);
      delete p;
      --cached_;
    }
  }
  return st;
}

KtStatus KcPager::Reset() {
  FlushAll();
  KiDeallocate(ends_);
  ends_ = nullptr;
  ends_capacity_ = ends_count_ = 0;
  return 0;
}

KtStatus KcPager::GotoPage(KtNat32 index) {
  la_page *page = FetchPage(index, 0);
  if (!page) {
    eob_ = 1;
    return la::kFail;
  }
  eob_ = 0;
  page->pos = 0;
  return 0;
}

/* ---- the byte stream ------------------------------------------------------------------------------------------------- */

KtStatus KcPager::Put(const void *source, KtNat32 count) {
  la_page *page = newest_;
  if (!page) page = FetchPage(0, 1);
  if (!page) return la::kFail;
  const auto *s = static_cast<const unsigned char *>(source);
  for (;;) {
    const KtNat32 room = page_size_ - page->fill;
    const KtNat32 n = count < room ? count : room;
    if (n) {
      if (s) {
        std::memcpy(page->data + page->fill, s, n);
        s += n;
      }
      page->dirty = 1;
      page->fill += n;
      count -= n;
    }
    if (!count) return 0;
    const KtNat32 index = page->index;
    page->next = index + 1;
    page->dirty = 1;
    if (KI_FAILED(FlushPage(page))) return la::kFail;
    page = FetchPage(index + 1, 1);
    if (!page) return la::kFail;
  }
}

KtStatus KcPager::Get(void *destination, KtNat32 count) {
  la_page *page = newest_;
  if (!page) return la::kFail;
  // The words and bytes of element headers and values: within the page, copied in place.
  if (count <= 8 && page->fill >= page->pos && count <= page->fill - page->pos) {
    if (destination) {
      auto *d = static_cast<unsigned char *>(destination);
      const unsigned char *s = page->data + page->pos;
      for (KtNat32 i = 0; i < count; ++i) d[i] = s[i];
    }
    page->pos += count;
    return 0;
  }
  auto *d = static_cast<unsigned char *>(destination);
  for (;;) {
    const KtNat32 available = page->fill > page->pos ? page->fill - page->pos : 0;
    const KtNat32 n = count < available ? count : available;
    if (n) {
      if (d) {
        std::memcpy(d, page->data + page->pos, n);
        d += n;
      }
      page->pos += n;
      count -= n;
    }
    if (!count) return 0;
    if (page->next == la::kEnd) {
      eob_ = 1;
      return la::kFail;
    }
    page = FetchPage(page->next, 0);
    if (!page) return la::kFail;
    page->pos = 0;
  }
}
