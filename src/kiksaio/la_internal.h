// Inside the archive module: buffers and the typed-value encoding, the pager,
// data sources, the element model (declarations, attribute sets, interpreters,
// the tag table and the per-archive overlays of what a file defines), readers,
// writers, the read stack and the module context.
#ifndef KI_LA_INTERNAL_H
#define KI_LA_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "ki_file.h"
#include "ki_hash.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kiksaio.h"
#include "kimemman.h"

namespace la {

constexpr KtNat32 kModule = KI_MODULE_KSAIO;

constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtStatus kBadArg = KI_STATUS_BAD_ARG;         // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;     // 0x20000006
constexpr KtStatus kFatalMemory = KI_STATUS_FATAL_MEMORY;  // 0x40000006
constexpr KtStatus kWarning = KI_STATUS_WARNING;        // 0x20000000
constexpr KtStatus kNotAvailable = 0x100u;
constexpr KtStatus kNoEncoding = 0x20000102u;
constexpr KtStatus kUnknownForm = 0x102u;
constexpr KtStatus kNoObject = 0x40000012u;

constexpr KtNat32 kIdMask = KI_KSA_ID_MASK;
constexpr KtNat32 kEnd = KI_KSA_END;
constexpr KtNat32 kHasIndex = 0x01000000u;
constexpr KtNat32 kHasExtra = 0x02000000u;
constexpr KtNat32 kNullIndex = 1;

constexpr KtNat32 kVersionWord = 0x07070000u;
constexpr KtNat32 kLegacyVersionLast = 0x07030300u;  // archive versions up to here write the legacy header
constexpr KtNat32 kIoVersionControl = 0x950002u;     // the object I/O manager's archive version

// Diagnostics of the module.
constexpr KtNat32 kDiagParser = 1338;
constexpr KtNat32 kDiagUnknownDropped = 1341;
constexpr KtNat32 kDiagPreRead = 1360;
constexpr KtNat32 kDiagUndeclared = 1361;
constexpr KtNat32 kDiagUnknownWritten = 1362;
constexpr KtNat32 kDiagPrimEntities = 1449;

// Reading limits: nesting of elements, nesting of definitions read at other
// addresses, and the largest single value a reader allocates.
constexpr KtNat32 kMaxDepth = 1024;
constexpr KtNat32 kMaxAddressDepth = 16;
constexpr uint64_t kMaxValueBytes = 0x80000000u;
constexpr uint64_t kUnknownLeft = UINT64_MAX;

inline KtNat32 be32(const unsigned char *p) {
  return KtNat32(p[0]) << 24 | KtNat32(p[1]) << 16 | KtNat32(p[2]) << 8 | p[3];
}
inline void put_be32(unsigned char *p, KtNat32 v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Pooled objects: every class with a free-list index takes its memory from the
// module's free list of that index (created on first use with id 0x960001 + index).
enum Pool : KtNat32 { kPoolArg = 0, kPoolArgEx = 1, kPoolStack = 2, kPoolChild = 3, kPoolValue = 4, kPoolAttributes = 5,
                      kPoolPage = 7, kPools = 8 };
void *pool_allocate(Pool pool, std::size_t size) noexcept;
void pool_release(Pool pool, void *item) noexcept;
KtStatus pools_destroy();

}  // namespace la

#define LA_POOLED(pool)                                                                         \
  static void *operator new(std::size_t n) noexcept { return la::pool_allocate(pool, n); }     \
  static void operator delete(void *p) noexcept { la::pool_release(pool, p); }                 \
  KtNat32 VGetFreeListId() const override { return pool; }

/* ---- the root of the module's classes ---------------------------------------------------------- */

struct KcKSObject {
  virtual ~KcKSObject() = default;
  static void *operator new(std::size_t n) noexcept { return n > UINT32_MAX ? nullptr : KiAllocate(KtNat32(n)); }
  static void operator delete(void *p) noexcept { KiDeallocate(p); }
};

struct KcKSObjectFreeList : KcKSObject {
  virtual KtNat32 VGetFreeListId() const = 0;
};

/* ---- chained tables: buckets by id modulo N, newest first in a bucket --------------------------------
 * T has `KtNat32 id` and `T *chain`. The order of a walk is the tables' "table order". */
template <typename T, unsigned N> struct LaChains {
  T *head[N] = {};
  KtNat32 count = 0;
  T *find(KtNat32 id) const {
    for (T *e = head[id % N]; e; e = e->chain)
      if (e->id == id) return e;
    return nullptr;
  }
  bool add(T *e) {
    if (find(e->id)) return false;
    T *&h = head[e->id % N];
    e->chain = h;
    h = e;
    ++count;
    return true;
  }
  bool remove(T *e) {
    for (T **p = &head[e->id % N]; *p; p = &(*p)->chain)
      if (*p == e) {
        *p = e->chain;
        e->chain = nullptr;
        --count;
        return true;
      }
    return false;
  }
  template <typename F> void each(F &&f) const {
    for (unsigned b = 0; b < N; ++b)
      for (T *e = head[b], *next; e; e = next) {
        next = e->chain;
        f(e);
      }
  }
};

// The same for tables that are read while others may add to them: an entry is
// made whole before it is published at the head of its bucket; entries are never
// removed while the table is in use.
template <typename T, unsigned N> struct LaPublished {
  std::atomic<T *> head[N] = {};
  std::atomic<KtNat32> count{0};
  T *find(KtNat32 id) const {
    for (T *e = head[id % N].load(std::memory_order_acquire); e; e = e->chain)
      if (e->id == id) return e;
    return nullptr;
  }
  // The caller serialises adders.
  bool add(T *e) {
    if (find(e->id)) return false;
    std::atomic<T *> &h = head[e->id % N];
    e->chain = h.load(std::memory_order_relaxed);
    h.store(e, std::memory_order_release);
    count.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  template <typename F> void each(F &&f) const {
    for (unsigned b = 0; b < N; ++b)
      for (T *e = head[b].load(std::memory_order_acquire); e; e = e->chain) f(e);
  }
  template <typename F> void destroy_all(F &&f) {
    for (unsigned b = 0; b < N; ++b) {
      T *e = head[b].exchange(nullptr, std::memory_order_acq_rel);
      while (e) {
        T *next = e->chain;
        f(e);
        e = next;
      }
    }
    count.store(0, std::memory_order_relaxed);
  }
};

/* ---- buffers and the typed-value encoding ------------------------------------------------------------ */

struct KcReadBuffer {
  virtual ~KcReadBuffer() = default;
  // A null destination skips.
  virtual KtStatus Get(void *destination, KtNat32 count) = 0;
  virtual int EndOfBuffer() = 0;
  virtual KtNat32 GetReadPos() = 0;
  // The bytes known to be left, kUnknownLeft when the buffer cannot tell.
  virtual uint64_t Left() { return la::kUnknownLeft; }
  // Whether Left() can tell (a buffer that cannot is asked nothing before each read).
  bool tells_left = false;

  // Reads a value of the type already in `value` (or skips one with skip set).
  KtStatus ReadData(_data *value, int skip = 0);
  KtStatus SkipData(KtNat32 type);
  // Exactly `count` bytes, or 2.
  KtStatus Take(void *destination, KtNat32 count);
  KtStatus TakeNat32(KtNat32 *value);
  KtStatus TakeNat8(KtNat8 *value);
  // A block of `bytes` read whole into memory from KiAllocate (with `extra`
  // bytes more allocated); where the buffer cannot tell what is left the
  // block grows with what arrives, so a count read from a file costs no more
  // memory than the bytes that really follow.
  KtStatus TakeBlock(uint64_t bytes, KtNat32 extra, void **block);

 private:
  KtStatus read_array(_data *value, KtNat32 element_size, bool skip);
  KtStatus read_string(char **text, bool skip);
};

struct KcWriteBuffer {
  virtual ~KcWriteBuffer() = default;
  virtual KtStatus Put(const void *source, KtNat32 count) = 0;
  KtStatus WriteData(const _data *value);
  KtStatus PutNat32(KtNat32 value) {
    unsigned char b[4];
    la::put_be32(b, value);
    return Put(b, 4);
  }
  KtStatus PutNat8(KtNat8 value) { return Put(&value, 1); }
};

struct KcGrowBuffer : KcReadBuffer, KcWriteBuffer, KcKSObject {
  KcGrowBuffer(KtNat32 block_size, KtNat32 headroom)
      : block_size_(block_size ? block_size : 4096), headroom_(headroom ? headroom : 2048) {
    tells_left = true;
  }
  ~KcGrowBuffer() override { Release(); }

  KtStatus Get(void *destination, KtNat32 count) override;
  int EndOfBuffer() override { return pos_ >= length_; }
  KtNat32 GetReadPos() override { return pos_; }
  uint64_t Left() override { return pos_ < length_ ? length_ - pos_ : 0; }
  KtStatus Put(const void *source, KtNat32 count) override;
  virtual KtNat32 GetBuffer(void **block) {
    if (block) *block = data_;
    return length_;
  }
  KtStatus AttachBuffer(void *block, KtNat32 length);
  KtStatus OrphanBuffer();
  void Release() {
    KiDeallocate(data_);
    data_ = nullptr;
  }
  KtStatus ResetRead(KtNat32 position);
  KtStatus ResetWrite(KtNat32 position);
  KtNat32 length() const { return length_; }
  KtNat32 capacity() const { return capacity_; }
  unsigned char *data() const { return data_; }

 private:
  unsigned char *data_ = nullptr;
  KtNat32 length_ = 0;
  KtNat32 capacity_ = 0;
  KtNat32 pos_ = 0;
  KtNat32 block_size_;
  KtNat32 headroom_;
};

// The bytes of a value as WriteData writes them, 0 for a type without an encoding
// (the fixed part only for strings and arrays).
KtNat32 la_fixed_size(KtNat32 type);
// Types of one class are written with the same bytes; 0 for a type without an encoding.
KtNat32 la_encoding_class(KtNat32 type);

/* ---- the text form of typed values (XML) ------------------------------------------------------------------- */

char *ks_la_write_data(const _data *value);
KtStatus ks_la_parse_data(char *text, KtNat32 type, _data *value);
char *ks_la_string_copy(const char *text);
KtNat32 la_get_tokens_count(const char *text, const char *separators);

/* ---- the pager -------------------------------------------------------------------------------------------------- */

struct KcDataSource;

struct la_pager_hdr : KcKSObject {
  KtNat32 version = 0;
  KtNat32 form = 0;
  KtNat8 exponent = 0;
  KtNat8 flags = 0;
  KtNat32 method = 0;
  KtNat32 reserved = 0;
  KtNat32 length = 0;
};

struct la_page : KcKSObjectFreeList {
  LA_POOLED(la::kPoolPage)
  KtNat32 index = 0;
  KtNat32 next = la::kEnd;
  KtNat32 fill = 0;
  unsigned char *data = nullptr;
  KtNat32 dirty = 0;
  KtNat32 pos = 0;
  la_page *newer = nullptr;
  la_page *older = nullptr;
  ~la_page() override { KiDeallocate(data); }
};

struct KcPager : KcReadBuffer, KcWriteBuffer, KcKSObject {
  explicit KcPager(KcDataSource *source) : source_(source) {}
  ~KcPager() override { Reset(); }

  KtStatus InitHeader(KtNat32 flags, KtNat8 exponent);
  KtStatus WriteHeader();
  KtStatus ReadHeader();
  KtNat32 GetHeaderSize() const { return header_.length + 4; }
  KtStatus InitCompression();
  KtStatus SetBaseOffset(uint64_t offset, int seek);
  KtStatus SeekPage(KtNat32 index, int reading);
  la_page *FetchPage(KtNat32 index, int create);
  KtStatus FlushPage(la_page *page);
  KtStatus FlushAll();
  KtStatus GotoPage(KtNat32 index);
  KtNat32 GetCurrentPage() const { return newest_ ? newest_->index : 0; }
  KtNat32 GetCurrentPos() const { return newest_ ? newest_->pos : 0; }
  KtStatus Reset();

  KtStatus Get(void *destination, KtNat32 count) override;
  int EndOfBuffer() override { return eob_ != 0; }
  KtNat32 GetReadPos() override { return newest_ ? newest_->pos : 0; }
  KtStatus Put(const void *source, KtNat32 count) override;

  const la_pager_hdr &header() const { return header_; }
  KtNat32 page_size() const { return page_size_; }
  bool compressed() const { return compressed_ != 0; }
  KtNat32 cached() const { return cached_; }
  void forget_position() { page_pos_ = la::kEnd; }
  KtNat32 cache_limit() const { return 0x500000u / page_size_ + 1; }

 private:
  KtStatus SeekPageCompressed(KtNat32 index, int reading);
  KtStatus EnlargePageAddressTable(KtNat32 index);
  KtStatus Compress(const void *source, KtNat32 size, unsigned char **out, KtNat32 *out_size);
  KtStatus Decompress(const void *source, KtNat32 size, void *destination, KtNat32 capacity);
  KtStatus read_length(KtNat32 index, KtNat32 *length);
  uint64_t start_of(KtNat32 index) const { return index ? ends_[index - 1] : 0; }
  KtStatus check_next(const la_page *page) const;
  void link_newest(la_page *page);
  void unlink(la_page *page);
  la_page *new_page(KtNat32 index);

  KcDataSource *source_;
  uint64_t base_ = 0;
  KtNat32 page_size_ = 0;
  KtNat32 compressed_ = 0;
  la_pager_hdr header_;
  la_page *newest_ = nullptr;
  la_page *oldest_ = nullptr;
  KtNat32 cached_ = 0;
  KtNat32 page_pos_ = 0;
  KtNat32 eob_ = 0;
  uint64_t *ends_ = nullptr;  // with compression: end of page i's record, from the base
  KtNat32 ends_capacity_ = 0;
  KtNat32 ends_count_ = 0;
};

/* ---- element model ---------------------------------------------------------------------------------------------- */

struct KcTagStackElement;
struct KcWriter;
struct KcTagOverlay;

// An attribute declaration.
struct KcTagArg : KcKSObjectFreeList {
  LA_POOLED(la::kPoolArg)
  KcTagArg(KtNat32 attribute, const char *text, KtNat32 declared);
  ~KcTagArg() override { KiDeallocate(name); }
  virtual int IsExtended() const { return 0; }
  bool ok() const { return made; }
  KtNat32 id;
  char *name = nullptr;
  KtNat32 type;
  KtNat32 unknown = 0;
  KcTagArg *chain = nullptr;
  bool made = true;
};

struct KcTagArgEx : KcTagArg {
  LA_POOLED(la::kPoolArgEx)
  KcTagArgEx(KtNat32 attribute, const char *text, KtNat32 declared, KtNat32 must, const _data *value);
  ~KcTagArgEx() override;
  int IsExtended() const override { return 1; }
  KtNat32 GetEnumerationValuesCount() const;
  const KtNameValue *GetEnumerationValue(KtNat32 i) const;
  const char *GetEnumerationName(KtNat32 value) const;
  _data def;
  KtNat32 required;
  const KtNameValue *enums = nullptr;
};

struct KcTagArgUnknown : KcTagArg {
  LA_POOLED(la::kPoolArg)
  using KcTagArg::KcTagArg;
};

struct KcTagChildrenList : KcKSObjectFreeList {
  LA_POOLED(la::kPoolChild)
  KtNat32 child = 0;
  KcTagChildrenList *next = nullptr;
};

// One attribute value of an element.
struct KcTagAttrValue : KcKSObjectFreeList {
  LA_POOLED(la::kPoolValue)
  KcTagAttrValue(KtNat32 attribute, const _data &v, KtNat32 own) : id(attribute), value(v), owned(own) {}
  ~KcTagAttrValue() override;
  KtNat32 id;
  _data value;
  KtNat32 owned;
  KcTagAttrValue *chain = nullptr;
};

// Frees what a typed value points to (strings, element arrays, string lists).
void la_data_free_deep(_data *value);
// Copies what it points to; false when out of memory (the value is then left shallow).
bool la_data_copy_deep(_data *value);

struct TagScope;

// The attributes of one element instance. The first few values live in the set
// itself, so that an element's attributes cost no allocation of their own.
struct KcTagAttributes : KcKSObjectFreeList {
  LA_POOLED(la::kPoolAttributes)
  KcTagAttributes() = default;
  KcTagAttributes(const KcTagAttributes &) = delete;
  KcTagAttributes &operator=(const KcTagAttributes &) = delete;
  ~KcTagAttributes() override;
  KtStatus AddAttribute(KtNat32 attribute, const _data *value, int keep);
  _data *GetValue(KtNat32 attribute, int take);
  KcTagAttrValue *Find(KtNat32 attribute) const { return values.find(attribute & 0xFFu); }
  KtStatus Remove(KcTagAttrValue *value);
  KtStatus Transfer(KcTagAttributes *other);
  KtStatus MoveUnknown(const TagScope &scope, KcTagAttributes *source, KtNat32 options);
  KtStatus writeAttr(const TagScope &scope, KcWriteBuffer *buffer, KtNat32 options) const;
  KtStatus readAttr(const TagScope &scope, KcReadBuffer *buffer, KtNat32 options);
  static KtStatus skipAttr(const TagScope &scope, KcReadBuffer *buffer, KtNat32 options);
  // Adds a value read from an archive (it owns what it points to; freed when refused).
  KtStatus AddRead(KtNat32 id, _data &value);
  KtNat32 count() const { return values.count; }
  LaChains<KcTagAttrValue, 7> values;

 private:
  static constexpr unsigned kInline = 4;
  KcTagAttrValue *make_value(KtNat32 attribute, const _data &value, KtNat32 owned);
  void free_value(KcTagAttrValue *value);
  bool is_inline(const KcTagAttrValue *value) const {
    const auto *p = reinterpret_cast<const unsigned char *>(value);
    return p >= &slots_[0][0] && p < &slots_[0][0] + sizeof slots_;
  }
  // Moves a value of another set into this one (false when the id is here already or out of memory).
  bool adopt(KcTagAttributes *from, KcTagAttrValue *value);
  alignas(KcTagAttrValue) unsigned char slots_[kInline][sizeof(KcTagAttrValue)];
  KtNat32 used_ = 0;  // a bit per inline slot
};

// Data kept for an element the program does not know, or for the unknown parts
// of one it knows. It keeps the definitions it was read with.
struct KcUnknownElement : KcKSObject {
  static KcUnknownElement *Create(KcTagOverlay *overlay);
  void IncRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  KtStatus DecRef();
  KtStatus AddSubElem(_KtKSAObject *record);
  KtStatus WriteAllSubElements(KcWriter *writer);
  ~KcUnknownElement() override;
  KtNat32 id = la::kEnd;
  KcTagAttributes *attributes = nullptr;
  std::atomic<KtNat32> refs{1};
  _KtKSAObject **subs = nullptr;
  KtNat32 sub_count = 0;
  KtNat32 sub_capacity = 0;
  KcTagOverlay *overlay = nullptr;
};

// The interpreter base.
struct KcTagIntBase : KcKSObject {
  KcTagIntBase(KtNat32 element, const char *text, KtNat32 since);
  ~KcTagIntBase() override;
  bool ok() const { return made; }

  virtual KtStatus ReadPush(KcTagStackElement *element) = 0;
  virtual KtStatus ReadPop(KcTagStackElement *element, KtNat32 status) = 0;
  virtual KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) = 0;
  virtual void Destroy(_KtKSAObject *record);
  virtual void *RefGenerator(_KtKSAObject *record) { return record ? record->data : nullptr; }
  virtual KtStatus HandleUnknown(_KtKSAObject *, int, KcUnknownElement **) { return la::kNotAvailable; }
  virtual KtStatus IndexChild(_KtKSAObject *, _KtKSAObject *, KtNat32) { return 0; }
  virtual KtNat32 GetClass() const { return 0; }
  // Whether RefGenerator makes a reference of its own (a counted one), rather
  // than handing out the same data again.
  virtual bool CountsReferences() const { return false; }
  // Whether a data source may ask RefGenerator for a reference of its own when
  // the object is first read under an index. Only kinds whose generator does
  // nothing but count may be asked: another module's generator is called only
  // for an object met again, since it may do more than count (an entity item's
  // links the entity being read).
  virtual bool SourceHoldsReference() const { return CountsReferences(); }
  // An element whose read ends without its ReadPop (the read failed): what its
  // ReadPush prepared is given back.
  virtual void ReadAbandon(KcTagStackElement *) {}

  bool HasContents() const { return decls.find(0) != nullptr; }
  KtNat32 GetContentsType() const;
  KcTagArg *Declaration(KtNat32 attribute) const { return decls.find(attribute & 0xFFu); }
  // Adds a declaration (false when the id is declared already; the caller destroys it).
  bool AddElementCheck(KcTagArg *declaration);
  KtStatus AddChild(KtNat32 child);
  KtNat32 GetFirstChildElemenet();
  KtNat32 GetNextChildElemenet();
  KtNat32 GetChildElementId() const { return child_iter ? child_iter->child : 0; }
  void SetUnknown(KtNat32 flag);
  // The generic write of an object as one element.
  KtStatus Write(KtNat32 request, KcWriter *writer, void *object, KtNat8 group, KtNat32 key);

  KtNat32 id;
  char *name = nullptr;
  KtNat32 unknown = 0;
  KtNat32 has_unknown = 0;
  KtNat32 version;
  KcTagChildrenList *children = nullptr;
  KcTagChildrenList *child_iter = nullptr;
  KtNat32 described = 0;
  KtNat32 ref_class = 0;
  LaPublished<KcTagArg, 11> decls;
  KcTagIntBase *chain = nullptr;
  bool made = true;
};

// An interpreter declared by another module.
struct KcTagIntUser : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *element) override { return pre_read ? pre_read(element) : 0; }
  KtStatus ReadPop(KcTagStackElement *element, KtNat32 status) override { return read ? read(element, status) : 0; }
  // A read stopped part way still lets the interpreter release what its pre-read made:
  // its read runs with a failed status.
  void ReadAbandon(KcTagStackElement *element) override {
    if (read && pre_read && KsKSAReadStackGetData(element)) read(element, la::kFail);
  }
  KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) override {
    return write ? write(writer, object, attributes) : la::kFail;
  }
  void Destroy(_KtKSAObject *record) override;
  void *RefGenerator(_KtKSAObject *record) override {
    return ref_generator ? ref_generator(record) : KcTagIntBase::RefGenerator(record);
  }
  KtStatus HandleUnknown(_KtKSAObject *record, int mode, KcUnknownElement **data) override {
    return handle_unknown ? handle_unknown(record, mode, data) : la::kNotAvailable;
  }
  KtStatus IndexChild(_KtKSAObject *parent, _KtKSAObject *child, KtNat32 index) override {
    return index_child ? index_child(parent, child, index) : la::kWarning;
  }
  KtNat32 GetClass() const override { return 1; }
  bool CountsReferences() const override { return ref_generator != nullptr; }
  // Only when the declaring module says its generator does nothing but count.
  bool SourceHoldsReference() const override { return share_counted && ref_generator; }
  bool share_counted = false;
  KtKSAPreReadFunc pre_read = nullptr;
  KtKSAReadFunc read = nullptr;
  KtKSAWriteFunc write = nullptr;
  KtKSADestroyFunc destroy = nullptr;
  KtKSARefGeneratorFunc ref_generator = nullptr;
  KtKSAHandleUnknownFunc handle_unknown = nullptr;
  KtKSAIndexChildFunc index_child = nullptr;
};

// The archive's root element.
struct KcTagIntRoot : KcTagIntBase {
  KcTagIntRoot();
  KtStatus ReadPush(KcTagStackElement *) override { return 0; }
  KtStatus ReadPop(KcTagStackElement *element, KtNat32 status) override;
  KtStatus Atomise(KcWriter *, void *, KcTagAttributes *) override { return la::kBadArg; }
  void Destroy(_KtKSAObject *record) override;
};

// "Null": a null object where an element of some kind was expected.
struct KcTagIntNull : KcTagIntBase {
  KcTagIntNull();
  KtStatus ReadPush(KcTagStackElement *element) override { return element ? 0 : la::kBadArg; }
  KtStatus ReadPop(KcTagStackElement *element, KtNat32 status) override;
  KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) override;
};

// A built-in element kind whose reading and writing come with the element-kind code:
// until then it reads as "not available" and cannot be written.
struct KcTagIntPending : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *) override { return 0; }
  KtStatus ReadPop(KcTagStackElement *, KtNat32) override { return la::kUnknownForm; }
  KtStatus Atomise(KcWriter *, void *, KcTagAttributes *) override { return la::kUnknownForm; }
};

// An element kind met in a file that the program has not declared, or (`extends`
// set) the declarations a file adds to a kind the program has.
struct KcTagIntUnknown : KcTagIntBase {
  KcTagIntUnknown(KtNat32 element, const char *text, KtNat32 since, bool extension);
  KtStatus ReadPush(KcTagStackElement *) override { return la::kBadArg; }
  KtStatus ReadPop(KcTagStackElement *, KtNat32) override { return la::kBadArg; }
  KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) override;
  void Destroy(_KtKSAObject *record) override;
  void *RefGenerator(_KtKSAObject *record) override;
  bool CountsReferences() const override { return true; }
  bool extends;
};

// A table of interpreters by element id (101 buckets).
struct KcTagTable : KcKSObject {
  ~KcTagTable() override;
  KcTagIntBase *Get(KtNat32 element) const { return ints.find(element & la::kIdMask); }
  bool Add(KcTagIntBase *interpreter) { return ints.add(interpreter); }
  LaPublished<KcTagIntBase, 101> ints;
};

// The program's tag table: one per process.
struct KcTagManager : KcTagTable {
  static KcTagManager *Instance();
  static KcTagManager *Peek();
  static KtStatus Terminate();
};

// What one archive's definitions add to the program's table: interpreters of the
// kinds the program lacks and the extra declarations of kinds it has. Made by the
// reader of that archive, kept by its data source and by the unknown data read
// from it; while alive, writers define what it defines.
struct KcTagOverlay : KcTagTable {
  static KcTagOverlay *Create(bool registered);
  void IncRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void DecRef();
  // The overlay's interpreter of a kind the program lacks, or its extension of a
  // kind the program has; made when missing (null when out of memory).
  KcTagIntUnknown *Entry(KtNat32 element, const char *text, KtNat32 version, bool extension);
  // Adds what every live registered overlay defines (for a writer's definitions).
  KtStatus MergeLive();
  std::atomic<KtNat32> refs{1};
  bool registered = false;
  KcTagOverlay *prev = nullptr;
  KcTagOverlay *next = nullptr;
};

// Where an element kind's declarations are found: its interpreter (the program's,
// or an overlay's for a kind the program lacks) and an overlay's extension of it.
struct TagScope {
  KcTagIntBase *interp = nullptr;
  KcTagIntBase *ext = nullptr;
  KcTagArg *Declaration(KtNat32 attribute) const {
    if (!interp) return nullptr;
    KcTagArg *d = interp->Declaration(attribute);
    return d || !ext ? d : ext->Declaration(attribute);
  }
  bool HasUnknown() const { return (interp && interp->has_unknown) || (ext && ext->decls.count.load() != 0); }
};
TagScope la_scope(KtNat32 element, const KcTagOverlay *overlay);

// The interpreter that destroys, writes or shares a record's data.
KcTagIntBase *la_record_interpreter(const _KtKSAObject *record);
// Destroys a record's data and the record.
void la_record_destroy(_KtKSAObject *record);
_KtKSAObject *la_record_create(KtNat32 id, void *data, KtNat8 group, KtNat32 flags);

// The root's result: the records of the archive's top-level elements.
struct KcRootElement : KcKSObject {
  explicit KcRootElement(KtGenericReference ring) : ring_(ring), at_(ring ? ring->next : nullptr) {}
  ~KcRootElement() override;
  _KtKSAObject *PeekNextChild() const;
  _KtKSAObject *ExtractNextChild();
  KtNat32 GetChildrenCount() const;
  bool finished() const { return finished_; }

 private:
  KtGenericReference ring_;  // held by its last node
  KtGenericReference at_;
  bool finished_ = false;
};

/* ---- the element-to-object map ----------------------------------------------------------------------------------- */
KtInt32 ks_la_get_tag_from_lob(KtNat32 type);
KtNat32 ks_la_get_lob_from_tag(KtNat32 element);
KtInt32 ks_la_type_get_tag(KtNat32 type);
void la_map_destroy();

/* ---- data sources ------------------------------------------------------------------------------------------------- */

// Where an element starts. Only the binary form has addresses: a page and a position
// in it (a memory source's position is its buffer's, in page 0).
struct KcDataSourceAddress : KcKSObject {
  KtNat32 valid = 0;
};
struct KcDataSourceAddressBin : KcDataSourceAddress {
  KcDataSourceAddressBin(KtNat32 at_page, KtNat32 at_pos) : page(at_page), pos(at_pos) { valid = 1; }
  KtNat32 page;
  KtNat32 pos;
};
KtStatus la_address_destructor(KcDataSourceAddress *address);

/* Byte swaps between the host's order and the archives' big-endian one. */
static inline KtNat32 ki_htonl(KtNat32 v) { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? __builtin_bswap32(v) : v; }
static inline KtNat32 ki_ntohl(KtNat32 v) { return ki_htonl(v); }
static inline KtNat16 ki_htons(KtNat16 v) { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? __builtin_bswap16(v) : v; }
static inline KtNat16 ki_ntohs(KtNat16 v) { return ki_htons(v); }

struct KcDataSource : KcKSObject {
  /* The big-endian bytes of a value (in a host word) and the host value of such
   * bytes; with m_convert clear (a big-endian host) the bytes pass unchanged. A double
   * is its high word big-endian, then its low word. */
  static constexpr bool m_convert = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  static KtNat32 netFormat(KtNat32 v) { return m_convert ? ki_htonl(v) : v; }
  static KtNat32 netFormat(KtInt32 v) { return netFormat(KtNat32(v)); }
  static KtNat32 netFormat(KtFloat v) { return netFormatSingle(v); }
  static KtNat32 netFormatSingle(KtFloat v) {
    KtNat32 w;
    std::memcpy(&w, &v, 4);
    return netFormat(w);
  }
  static void netFormatDouble(KtDouble v, unsigned char out[8]) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    const KtNat32 high = netFormat(KtNat32(bits >> 32)), low = netFormat(KtNat32(bits));
    std::memcpy(out, &high, 4);
    std::memcpy(out + 4, &low, 4);
  }
  static KtNat32 hostFormat(KtNat32 v) { return m_convert ? ki_ntohl(v) : v; }
  static KtInt32 hostFormat(KtInt32 v) { return KtInt32(hostFormat(KtNat32(v))); }
  static KtFloat hostFormat(const void *four) { return hostFormatSingle(four); }
  static KtFloat hostFormatSingle(const void *four) {
    KtNat32 w;
    std::memcpy(&w, four, 4);
    w = hostFormat(w);
    KtFloat v;
    std::memcpy(&v, &w, 4);
    return v;
  }
  static KtDouble hostFormatDouble(const void *eight) {
    KtNat32 high, low;
    std::memcpy(&high, eight, 4);
    std::memcpy(&low, static_cast<const unsigned char *>(eight) + 4, 4);
    const uint64_t bits = uint64_t(hostFormat(high)) << 32 | hostFormat(low);
    KtDouble v;
    std::memcpy(&v, &bits, 8);
    return v;
  }

  explicit KcDataSource(KtNat32 text_flag);
  ~KcDataSource() override;
  bool ok() const { return made; }
  KcDataSource *Release();

  virtual KtStatus Reset();
  virtual KcDataSourceAddress *GetCurrentAddress();
  virtual KtStatus SetCurrentAddress(KcDataSourceAddress *address);
  virtual int CurrentAddressEqual(const KcDataSourceAddress *address) const;
  virtual void StartElement();
  virtual int Recognize();
  virtual KtStatus ReadRaw(void *, KtNat32) { return la::kNoEncoding; }
  virtual KtStatus WriteRaw(const void *, KtNat32) { return la::kNoEncoding; }
  virtual KtStatus Seek(uint64_t) { return la::kNoEncoding; }
  virtual KtNat32 GetType() const { return 0; }
  virtual KtNat32 GetCaps() const { return 0; }
  virtual KtStatus OpenRead();
  virtual KtStatus OpenWrite();
  virtual KtStatus CloseRead();
  virtual KtStatus CloseWrite();
  virtual KtStatus TakeOverStream();
  // The size of the stream in bytes and the position in it, kUnknownLeft when unknown.
  virtual uint64_t Size() { return la::kUnknownLeft; }
  virtual uint64_t Tell() { return la::kUnknownLeft; }

  // Length-prefixed texts (binary form) or raw characters (text form).
  KtStatus ReadText(char **text);
  KtStatus WriteText(const char *text);
  // Skips bytes of the stream.
  KtStatus Skip(uint64_t count);

  KcDataSourceAddress *GetAddressFromIndex(KtNat32 index) const;
  KcDataSourceAddress *GetReadAddressFromIndex(KtNat32 index) const;
  void AddAddress(KtNat32 index);
  void RemoveAddress(KtNat32 index);
  // The pointer map of a reference class (made when missing; null when out of memory):
  // objects to indexes while writing, indexes seen while converting.
  KtBinaryTree Map(KtNat32 reference_class);
  KtStatus ResetMap(KtNat32 reference_class);
  // The objects read under pointer indexes. The table keeps a reference of its own
  // to objects whose interpreter lets it (SourceHoldsReference); others it only
  // points to, and forgets when the record that holds them lets them go.
  KtStatus SharedPut(KtNat32 index, KtNat32 element, void *object, KcTagIntBase *interp, KtNat32 klass);
  bool SharedGet(KtNat32 index, void **object, KtNat32 *element = nullptr) const;
  void SharedForget(void *object);
  // How many objects the table only points to have been read so far: an element
  // notes it when it starts. When its read fails, what it took may have been
  // destroyed with it, so every such object read since is forgotten (SharedLose);
  // a later reference to one reads as an object not kept.
  KtNat32 SharedMark() const { return shared_log_count; }
  void SharedLose(KtNat32 mark);
  // The position where an element starts, as recorded by StartElement.
  uint64_t here() const { return (uint64_t(element_page) << 32) | element_pos; }
  // Where the definition of a pointer index was met and of which element kind it
  // is (false when not known).
  bool DefinitionOf(KtNat32 index, uint64_t *where, KtNat32 *element) const;
  void RecordDefinition(KtNat32 index, KtNat32 element);

  KtNat32 text;
  KcPager *pager = nullptr;
  KtNat32 flags = 0;
  KtNat32 mode = 0;
  KtNat32 recognised = 0;
  KtNat32 header_read = 0;
  KtBinaryTree *maps = nullptr;
  KtNat32 map_count = 0;
  KtBinaryTree pending = nullptr;
  KtBinaryTree read_addresses = nullptr;
  KtBinaryTree definitions = nullptr;
  KtBinaryTree kinds = nullptr;
  KtBinaryTree shared = nullptr;  // index -> LaShared
  KtBinaryTree owners = nullptr;  // object -> index, for objects the table only points to
  KtNat32 *shared_log = nullptr;  // their indexes, in the order they were read
  KtNat32 shared_log_count = 0;
  KtNat32 shared_log_capacity = 0;
  KtNat32 counter = 0;
  KtNat32 highest = 0;
  KtNat32 refs = 1;
  KtNat32 element_page = 0;
  KtNat32 element_pos = 0;
  KcTagOverlay *overlay = nullptr;  // what the archive being read defines
  // Definitions being read at other addresses, innermost last.
  KtNat32 address_reads[la::kMaxAddressDepth] = {};
  KtNat32 address_depth = 0;

 protected:
  KtStatus ResetBase();
  bool made = true;

 private:
  KtStatus make_tables();
  void drop_tables();
};

struct KcDataSourceFile : KcDataSource {
  KcDataSourceFile(const char *file_name, KtNat32 text_flag) : KcDataSource(text_flag), name(file_name) {}
  KcDataSourceFile(FILE *file, KtNat32 file_mode, KtNat32 text_flag)
      : KcDataSource(text_flag), stream(file), file_mode(file_mode) {}
  ~KcDataSourceFile() override;
  KtStatus Reset() override;
  KtStatus ReadRaw(void *buffer, KtNat32 count) override;
  KtStatus WriteRaw(const void *buffer, KtNat32 count) override;
  KtStatus Seek(uint64_t position) override;
  KtNat32 GetType() const override { return 2; }
  KtNat32 GetCaps() const override { return KI_KSA_CAPS_SEEK; }
  KtStatus OpenRead() override { return la::kNotAvailable; }
  KtStatus OpenWrite() override { return la::kNotAvailable; }
  KtStatus CloseRead() override { return la::kNotAvailable; }
  KtStatus CloseWrite() override { return la::kNotAvailable; }
  uint64_t Size() override;
  uint64_t Tell() override;
  const char *name = nullptr;
  FILE *stream = nullptr;
  KtNat32 file_mode = 0;
};

struct KcDataSourceMemory : KcDataSource {
  explicit KcDataSourceMemory(KtNat32 text_flag);
  KcDataSourceMemory(KcGrowBuffer *taken, KtNat32 text_flag);
  ~KcDataSourceMemory() override;
  KtStatus Reset() override;
  KtStatus ReadRaw(void *buffer, KtNat32 count) override;
  KtStatus WriteRaw(const void *buffer, KtNat32 count) override;
  KtStatus Seek(uint64_t position) override;
  KtNat32 GetType() const override { return 3; }
  KtNat32 GetCaps() const override { return KI_KSA_CAPS_SEEK | KI_KSA_CAPS_OPEN | KI_KSA_CAPS_CLOSE; }
  KtStatus OpenRead() override;
  KtStatus OpenWrite() override;
  KtStatus CloseRead() override;
  KtStatus CloseWrite() override;
  uint64_t Size() override { return buffer ? buffer->length() : 0; }
  uint64_t Tell() override { return buffer ? buffer->GetReadPos() : 0; }
  KcGrowBuffer *buffer = nullptr;
};

struct KcDataSourceUser : KcDataSource {
  explicit KcDataSourceUser(KtNat32 text_flag) : KcDataSource(text_flag) {}
  ~KcDataSourceUser() override;
  KtStatus Reset() override;
  KtStatus ReadRaw(void *buffer, KtNat32 count) override;
  KtStatus WriteRaw(const void *buffer, KtNat32 count) override;
  KtStatus Seek(uint64_t position) override;
  KtNat32 GetType() const override { return 1; }
  KtNat32 GetCaps() const override;
  KtStatus OpenRead() override;
  KtStatus OpenWrite() override;
  KtStatus CloseRead() override;
  KtStatus CloseWrite() override;
  KtStatus TakeOverStream() override;
  KtStatus SetCallBack(KtNat32 kind, KtFunc function);
  KtFunc GetCallBack(KtNat32 kind) const;
  KtKSAStreamReadFunc read = nullptr;
  KtKSAStreamWriteFunc write = nullptr;
  KtKSAStreamSeekFunc seek = nullptr;
  KtKSAStreamOpenFunc open = nullptr;
  KtKSAStreamCloseFunc close = nullptr;
  void *handle = nullptr;
  void *descriptor = nullptr;  // owned (KiDeallocate)
};

// A user data source on the given functions and handle (the back end's maker).
KcDataSource *ks_la_create_data_source_user(KtNat32 text, KtKSAStreamReadFunc read, KtKSAStreamWriteFunc write,
                                            KtKSAStreamSeekFunc seek, KtKSAStreamOpenFunc open,
                                            KtKSAStreamCloseFunc close, void *handle, void *descriptor);

// The settings writers and readers use, with the defaults when the module is down.
struct LaSettings {
  KtNat32 pager_flags = 0x02;
  KtNat8 exponent = 16;
  KtNat32 format_flags = 0x2E;
  KtNat32 keep_unknown = 1;
  KtNat32 write_unknown = 1;
  KtNat32 no_references = 0;
};
LaSettings ks_la_settings();

/* ---- element events, readers and writers ----------------------------------------------------------------------- */

struct KsSystemAttributes {
  KtNat8 group = 0;
  KtNat32 key = 0;
  KtNat32 reference_key = 0;
  KtNat32 element_id = 0;
};

struct KcElementHandler {
  virtual ~KcElementHandler() = default;
  // The handler takes the attribute set over (writers only read it: whoever
  // hands a set to a writer keeps it).
  virtual KtStatus SAX2StartElement(KtNat32 header, KcTagAttributes *attributes) = 0;
  virtual KtStatus SAX2EndElement(KtNat32 element) = 0;
  virtual KtStatus SAX2ElementContents(_data *) { return 0; }
  virtual KtStatus SAX2EndOfFile() { return 0; }
  virtual KtStatus SAX2SystemAttributes(KsSystemAttributes &) { return 0; }
  // A shared object for the current element; `again` when it is an object read
  // before, handed out once more.
  virtual KtStatus AddChild(void *, KtNat32, KsSystemAttributes &, int again = 1) { (void)again; return la::kNotAvailable; }
  virtual KtStatus AddIdxToPointerMap(void *, KtNat32, KtNat32, KcDataSource *) { return la::kNotAvailable; }
  virtual KcDataSource *DataSource() const { return nullptr; }
  // An empty attribute set for the next start event (a reader fills it).
  virtual KcTagAttributes *NewAttributes() { return new KcTagAttributes; }
};

struct KcReader : KcKSObject {
  KcReader(KcElementHandler *element_handler, KcDataSource *source, KcWriter *converting)
      : valid(element_handler && source ? 1 : 0), handler(element_handler), convert(converting ? 1 : 0),
        writer(converting), ds(source) {}
  virtual KtStatus InitRead(KcDataSourceAddress *address) = 0;
  virtual KtStatus Read(KcDataSourceAddress *address, int single) = 0;
  KtNat32 GetLastReadAddress() const { return 0; }
  KtNat32 valid;
  KcElementHandler *handler;
  KtNat32 convert;
  KcWriter *writer;  // the handler, when converting
  KcDataSource *ds;
  KtNat32 flags = 0;  // bit 0 stop, bit 1 skip the current element's body
};

struct KcBinReader : KcReader {
  using KcReader::KcReader;
  KtStatus InitRead(KcDataSourceAddress *address) override;
  KtStatus Read(KcDataSourceAddress *address, int single) override;
  KtStatus ReadTagDefinitions(KcReadBuffer *buffer, KtNat32 format);
  KcPager *pager = nullptr;

 private:
  KtStatus read_elsewhere(KtNat32 index, KtNat32 klass, KtNat32 element, KsSystemAttributes &system);
};

struct KcWriter : KcElementHandler, KcKSObject {
  explicit KcWriter(KcDataSource *source);
  ~KcWriter() override;
  KtStatus SAX2StartElement(KtNat32 header, KcTagAttributes *) override {
    current = header & la::kIdMask;
    return 0;
  }
  KtStatus SAX2EndElement(KtNat32) override {
    current = la::kEnd;
    return 0;
  }
  KtStatus SAX2SystemAttributes(KsSystemAttributes &s) override {
    system = s;
    return 0;
  }
  virtual KtStatus InitWrite(KcDataSourceAddress *address) = 0;
  virtual KtStatus FinalizeWrite() { return 0; }
  virtual KtStatus WriteReference(KtNat32, void *) { return la::kNotAvailable; }
  virtual KtStatus WriteComment(const char *) { return 0; }
  KcDataSource *DataSource() const override { return ds; }
  // The interpreter and declarations of a kind, as this archive defines them.
  TagScope Scope(KtNat32 element) const { return la_scope(element, defs); }
  LaSettings settings;
  KtNat32 valid;
  KcDataSource *ds;
  KcTagManager *tags;
  KsSystemAttributes system;
  KtNat32 current = la::kEnd;
  KtNat32 write_flags = 0;
  KcTagOverlay *defs = nullptr;  // what live overlays add to the program's definitions
};

struct KcBinWriter : KcWriter {
  using KcWriter::KcWriter;
  KtStatus SAX2StartElement(KtNat32 header, KcTagAttributes *attributes) override;
  KtStatus SAX2EndElement(KtNat32 element) override;
  KtStatus AddChild(void *object, KtNat32 element, KsSystemAttributes &system, int again = 1) override;
  KtStatus AddIdxToPointerMap(void *object, KtNat32 index, KtNat32 klass, KcDataSource *source) override;
  KtStatus InitWrite(KcDataSourceAddress *address) override;
  KtStatus FinalizeWrite() override;
  KtStatus WriteReference(KtNat32 header, void *object) override;
  KtStatus WriteTagHeader(KtNat32 header);
  KtStatus WriteTagDefinitions(KcWriteBuffer *buffer, KtNat32 format);
  KcPager *pager = nullptr;
  KtNat32 depth = 0;
  KtNat32 pending = 0;
};

/* ---- the XML form ------------------------------------------------------------------------------------------------------- */

// Text gathered for a data source's raw writes (or a file, or a buffer), handed on
// in large pieces.
struct LaText {
  explicit LaText(KcDataSource *source) : ds(source) {}
  explicit LaText(FILE *stream) : file(stream) {}
  explicit LaText(KcGrowBuffer *into) : grow(into) {}
  ~LaText();
  LaText(const LaText &) = delete;
  LaText &operator=(const LaText &) = delete;
  void put(const char *bytes, size_t count);
  void put(const char *text) { put(text, std::strlen(text)); }
  void put(char c) { put(&c, 1); }
  void put_number(KtNat32 value);
  KtStatus flush();
  KcDataSource *ds = nullptr;
  FILE *file = nullptr;
  KcGrowBuffer *grow = nullptr;
  char *buffer = nullptr;
  size_t used = 0;
  KtStatus status = 0;
};

// Writes XML text: one element per archive element, one attribute per value.
struct KcTxtWriter : KcWriter {
  explicit KcTxtWriter(KcDataSource *source) : KcWriter(source), out(source) {}
  ~KcTxtWriter() override;
  KtStatus SAX2StartElement(KtNat32 header, KcTagAttributes *attributes) override;
  KtStatus SAX2EndElement(KtNat32 element) override;
  KtStatus AddChild(void *object, KtNat32 element, KsSystemAttributes &system, int again = 1) override;
  KtStatus AddIdxToPointerMap(void *object, KtNat32 key, KtNat32 klass, KcDataSource *source) override;
  KtStatus InitWrite(KcDataSourceAddress *address) override;
  KtStatus FinalizeWrite() override;
  KtStatus WriteReference(KtNat32 header, void *object) override;
  KtStatus WriteComment(const char *text) override;

  struct Open {
    KtNat32 id;
    KtNat32 override_type;
  };
  Open *open = nullptr;  // the open elements, innermost last
  KtNat32 open_count = 0;
  KtNat32 open_capacity = 0;
  KtNat32 pending_key = 0;
  KtNat32 indent = 0;
  KtNat32 indent_before_end = 1;
  LaText out;

 private:
  void put_indent();
  KtStatus write_tag_header(KtNat32 element, KtNat32 override_type);
  KtStatus push(KtNat32 element, KtNat32 override_type);
};

// Reads XML text through the plugged-in parser, which reports the document's events
// through the entry points (KsSAX2StartElement and the others).
struct KcTxtReader : KcReader, KcElementHandler {
  KcTxtReader(KcElementHandler *element_handler, KcDataSource *source, KcWriter *converting);
  ~KcTxtReader() override;
  KtStatus InitRead(KcDataSourceAddress *address) override;
  KtStatus Read(KcDataSourceAddress *address, int single) override;
  KtStatus SAX2StartElement(KtNat32 header, KcTagAttributes *attributes) override;
  KtStatus SAX2EndElement(KtNat32 element) override;
  KtStatus SAX2SystemAttributes(KsSystemAttributes &s) override {
    pending_system = s;
    system_pending = 1;
    return 0;
  }
  KcDataSource *DataSource() const override { return ds; }

  // The parser's events.
  KtStatus StartNamed(const char *name, const _data *attributes);
  KtStatus Contents(const char *text);
  KtStatus EndNamed(const char *name);

  // What the parse hook is given: the data source's file name, or its bytes.
  KtNat32 source_is_name = 0;
  KtNat32 usable = 0;  // the parser's start hook accepted the reader

 private:
  struct Open {
    KtNat32 id;
    KtNat32 prefix_type;  // the type the element name's prefix gave
    KtNat32 reference;    // a reference element: its start and end are not passed on
  };
  KtStatus pass_pending();
  KtStatus push(KtNat32 element, KtNat32 prefix_type, KtNat32 reference);
  KtNat32 element_of(const char *name) const;
  Open *open_ = nullptr;
  KtNat32 open_count_ = 0;
  KtNat32 open_capacity_ = 0;
  KcTagAttributes *pending_ = nullptr;  // the start not yet passed on
  KtNat32 pending_id_ = la::kEnd;
  void *found_ = nullptr;               // the shared object a reference element names
  KtNat32 last_type_ = 0;               // the type of the prefix of the name started last
  KsSystemAttributes current_system_;
  KsSystemAttributes pending_system;
  KtNat32 system_pending = 0;
  // Element names to ids.
  struct Name {
    const char *name;
    KtNat32 id;
  };
  Name *names_ = nullptr;
  KtNat32 name_slots_ = 0;
};

// The type code a name's prefix gives ("KtFloat_value": KtFloat) and the rest of the name.
KtNat32 la_determine_arg_type(const char *name, const char **rest);
// The name a type takes in XML names and schema types (KtFloat [] is KtFloatList).
const char *la_xml_type_name(KtNat32 type);
// A new copy of a string read from XML, with each escaped byte (0xFF, or U+00FF in
// UTF-8, and two hexadecimal digits) turned back into that byte.
char *la_read_xml_string(const char *text);
// Appends the text escaped for XML: in an attribute value or in contents.
void la_write_xml_string(LaText &out, const char *text, bool attribute);
// The DTD of the program's tag table (entity declarations).
KtStatus la_dtd_text(LaText &out);
// The file names: "ksa", the newest element version and ".dtd" or ".xsd".
const char *la_dtd_name();
const char *la_schema_name();
// The namespace name of XML Schema instances.
const char *la_schema_instance_namespace();
// The libexpat parser behind the three hooks.
KtStatus ks_la_expat_start(const char *schema_location);
KtStatus ks_la_expat_end(void);
KtStatus ks_la_expat_parse(void *reader, KtNat32 zero, void *source);

/* ---- the read stack and the object reader and writer --------------------------------------------------------------- */

struct KcTagStackElement : KcKSObjectFreeList {
  LA_POOLED(la::kPoolStack)
  ~KcTagStackElement() override;
  // `borrowed`: the record points to an object another record holds.
  KtStatus AddChild(void *object, KtNat32 element, KtNat8 group_byte, int reference, int borrowed = 0);
  void AddResultToPointerMap(KtNat32 key, KtNat32 klass) {
    pending_key = key;
    pending_class = klass;
  }
  KtNat32 AddSubStatus(KtNat32 status) { return sub_status |= status; }
  KtStatus Return(void *object) { return ReturnSpecial(object, interp ? interp->id : la::kEnd); }
  KtStatus ReturnSpecial(void *object, KtNat32 element, KtNat32 record_flags = 0);
  _data *GetAttrValue(KtNat32 attribute, int take) { return attributes ? attributes->GetValue(attribute, take) : nullptr; }
  void DestructChildren();
  void DestructAddedChildren();
  void DestructResult();
  // Destroys a record's data (read from this element's data source).
  void Clear(_KtKSAObject *record);
  KtNat32 GetChildrenCount() const;
  KtNat32 GetUnusedChildrenCount() const;
  KtNat32 GetDepth() const;

  KcTagIntBase *interp = nullptr;
  TagScope scope;
  KcTagAttributes *attributes = nullptr;
  KcTagStackElement *parent = nullptr;
  KtGenericReference children = nullptr;  // ring held by its last node
  KtGenericReference mark = nullptr;
  void *user_data = nullptr;
  KtNat32 flags = 0;
  KtNat8 group = 0;
  KtNat32 sub_status = 0;
  _KtKSAObject result{la::kEnd, nullptr, 0, 0};
  KcDataSource *ds = nullptr;
  KtNat32 pending_key = 0;
  KtNat32 pending_class = 0;
  KtNat32 taken_key = 0;  // the parent's pending key when this element started
  KtNat32 shared_mark = 0;  // the data source's SharedMark when this element started
  KtGenericReference result_position = nullptr;
};

struct KcTagStack : KcKSObject {
  ~KcTagStack() override;
  void Push(KcTagStackElement *element) {
    element->parent = top;
    top = element;
  }
  KcTagStackElement *Pop() {
    KcTagStackElement *e = top;
    if (e) top = e->parent;
    return e;
  }
  KcTagStackElement *Top() const { return top; }
  bool IsEmpty() const { return top == nullptr; }
  KtNat32 GetDepth() const {
    KtNat32 n = 0;
    for (KcTagStackElement *e = top; e; e = e->parent) ++n;
    return n;
  }
  KcTagStackElement *top = nullptr;
};

struct KcObjectReader : KcElementHandler, KcKSObject {
  ~KcObjectReader() override { Close(); }
  KtStatus Open(KcDataSource *source);
  KtStatus OpenRedirect(KcDataSource *source, KcDataSource *target);
  KtStatus Read(KcDataSourceAddress *address, int whole);
  KtStatus Close();
  void DestroyReadStack();
  _KtKSAObject GetResult() const { return result; }
  // The result list (a ring of records held by its last node); the caller takes it.
  KtGenericReference GetResultList() {
    KtGenericReference r = results;
    results = nullptr;
    return r;
  }
  static KcReader *CreateReader(KcElementHandler *handler, KcDataSource *source, KcWriter *converting);
  static KcWriter *CreateWriter(KcDataSource *source);

  KtStatus SAX2StartElement(KtNat32 header, KcTagAttributes *attributes) override;
  KtStatus SAX2EndElement(KtNat32 element) override;
  KtStatus SAX2ElementContents(_data *value) override;
  KtStatus SAX2SystemAttributes(KsSystemAttributes &s) override {
    system = s;
    return 0;
  }
  KtStatus AddChild(void *object, KtNat32 element, KsSystemAttributes &s, int again = 1) override;
  KtStatus AddIdxToPointerMap(void *object, KtNat32 key, KtNat32 klass, KcDataSource *source) override;
  KcDataSource *DataSource() const override { return ds; }
  KcTagAttributes *NewAttributes() override;

  KcReader *reader = nullptr;
  KcWriter *redirect = nullptr;
  KcTagStack *stack = nullptr;
  KcDataSource *ds = nullptr;
  _KtKSAObject result{la::kEnd, nullptr, 0, 0};
  KtGenericReference results = nullptr;
  KsSystemAttributes system;
  KtNat32 started = 0;
  KtNat32 stopped = 0;
  KtNat32 keep = 1;  // control 0x960002 when the reader was opened
  // Open elements inside a skipped one: a form reader that does not pass over a
  // skipped body (the XML one) still reports them, and they stay off the stack.
  KtNat32 ignored = 0;

 private:
  KtStatus end_top(KtNat32 element);
  bool inside_skipped() const;
  void keep_unknown(KcTagStackElement *e, KcTagStackElement *parent);
  // Elements that ended are kept for the next ones (linked through their parent).
  KcTagStackElement *make_element();
  void recycle(KcTagStackElement *e);
  KcTagStackElement *spare_ = nullptr;
  // And their attribute sets, emptied.
  static constexpr unsigned kSpareSets = 16;
  KcTagAttributes *spare_sets_[kSpareSets] = {};
  unsigned spare_set_count_ = 0;
};

struct KcObjectWriter : KcKSObject {
  ~KcObjectWriter() override { Close(); }
  KtStatus Open(KcDataSource *source);
  KtStatus WriteRootStart();
  KtStatus Write(void *object, KtNat32 element, KtNat32 value, KcDataSourceAddress *address,
                 KtNat32 record_flags = 0, KtNat8 group = 0);
  KtStatus WriteRootEnd();
  KtStatus Close();
  KcWriter *writer = nullptr;
  KtNat32 started = 0;

 private:
  KtStatus start(KcDataSourceAddress *address);
};

/* ---- the module context -------------------------------------------------------------------------------------------- */

struct LaContext {
  KtNat32 form;
  KtHashTable streams;  // shared by every copy: stream -> back-end record
  const char *schema_location;
  KtKSAParserStartFunc parser_start;
  KtKSAParserEndFunc parser_end;
  KtKSAParserParseFunc parser_parse;
  KtNat32 image_codec;
  KtKSAStreamReadFunc stream_read;
  KtKSAStreamWriteFunc stream_write;
  KtKSAStreamSeekFunc stream_seek;
  KtKSAStreamOpenFunc stream_open;
  KtKSAStreamCloseFunc stream_close;
  KtNat32 pager_flags;
  KtNat8 exponent;
  KtNat32 format_flags;
  KtNat32 keep_unknown;
  KtNat32 write_unknown;
  KtFunc emission_create;
  KtFunc emission_enquire;
  KtFunc emission_destroy;
  KtNat32 unknown_shader;
  KtNat32 shader_version;
  KtNat32 no_references;
  KtNat32 last_type;
  KtNat32 master;
};

// The calling thread's context (null while the module is down).
LaContext *ks_la_context();

// The next reference class (1, 2, 3 ... in declaration order).
KtNat32 ks_la_next_reference_class();
KtNat32 ks_la_reference_classes();
void ks_la_reset_reference_classes();

// Serialises changes of the program's tag table and of the element-to-object map.
void ks_la_declare_lock();
void ks_la_declare_unlock();
struct LaDeclareHold {
  LaDeclareHold() { ks_la_declare_lock(); }
  ~LaDeclareHold() { ks_la_declare_unlock(); }
  LaDeclareHold(const LaDeclareHold &) = delete;
  LaDeclareHold &operator=(const LaDeclareHold &) = delete;
};

// The default hooks.
void *ks_la_default_open(void *descriptor, KtNat32 mode);
KtStatus ks_la_default_close(void *handle);
KtStatus ks_la_file_seek(uint64_t position, void *handle);
KtStatus ks_la_parser_init(const char *schema_location);
KtStatus ks_la_parser_terminate(void);
KtStatus ks_la_parser_parse(void *reader, KtNat32 zero, void *source);

// Builds the built-in rows of the tag table into the manager (under the declare lock).
KtStatus ks_la_tag_table_build(KcTagManager *manager);

#endif /* KI_LA_INTERNAL_H */
