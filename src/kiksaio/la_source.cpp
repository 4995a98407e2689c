// Data sources: where an archive is read from or written to (an open C stream, a
// named file, a block of memory, or the caller's functions), with the pager of
// the binary form, the pointer maps of shared objects, element addresses, the
// overlay of what the archive being read defines, and the public functions.

#include <sys/stat.h>

#include <climits>

#include "la_internal.h"

namespace {

constexpr char kMagic[5] = {'K', 'i', 'K', 'S', 'A'};

void destroy_address(void *data) { la_address_destructor(static_cast<KcDataSourceAddress *>(data)); }

// An object read under a pointer index.
struct LaShared {
  // Borrowed from whoever made it unless counted is set. May be null, and such an entry still
  // counts as found in SharedGet.
  void *object;
  // Kept so that destroy_shared can give back the reference through the same interpreter that made
  // it.
  KcTagIntBase *interp;
  KtNat32 element;
  KtNat32 klass;
  bool counted;  // the table holds a reference of its own
};

// Data destructor of the shared tree. Objects that were merely borrowed are left alone: a
// reference is given back through Destroy for counted entries, and then the entry itself is freed.
void destroy_shared(void *data) {
  auto *e = static_cast<LaShared *>(data);
  if (!e) return;
  if (e->counted && e->object && e->interp) {
    _KtKSAObject r{e->element, e->object, 0, 0};
    e->interp->Destroy(&r);
  }
  KiDeallocate(e);
}

// The trees take pointers as keys, so an index is widened into a pointer value. Such a key is a
// number and must not be dereferenced. SharedForget gets the same form back from owners as data
// and passes it on as a key of shared.
inline void *key_of(KtNat32 index) { return reinterpret_cast<void *>(uintptr_t(index)); }

}  // namespace

KtStatus la_address_destructor(KcDataSourceAddress *address) {
  delete address;
  return 0;
}

/* ---- the base class ------------------------------------------------------------------------------------------------- */

KcDataSource::KcDataSource(KtNat32 text_flag) : text(text_flag) {
  // A constructor can't return a status, so a failure here is kept in made, and the creating
  // functions ask ok() before they hand the source out.
  pager = new KcPager(this);
  if (!pager || make_tables()) made = false;
}

KcDataSource::~KcDataSource() {
  // The derived destructors below delete the pager themselves and leave null here, which makes
  // this delete a no-op for them. They can't leave it to this point, because virtual calls made
  // from the base destructor no longer reach their ReadRaw and WriteRaw.
  delete pager;
  pager = nullptr;
  drop_tables();
  if (overlay) overlay->DecRef();
}

KtStatus KcDataSource::make_tables() {
  // One slot more than the number of classes, so that the class number itself is a valid
  // subscript: with 4 classes there are 5 maps, 0 to 4.
  map_count = ks_la_reference_classes() + 1;
  maps = static_cast<KtBinaryTree *>(KiAllocate(map_count * KtNat32(sizeof(KtBinaryTree))));
  if (!maps) {
    map_count = 0;
    return la::kNoMemory;
  }
  // Cleared before the trees are made, so that drop_tables can tell a map that was created from
  // one that was not if creation stops short.
  std::memset(maps, 0, map_count * sizeof(KtBinaryTree));
  KtStatus st = 0;
  for (KtNat32 i = 0; i < map_count; ++i)
    if (!(maps[i] = KiBinaryTreeCreate(nullptr))) st = la::kNoMemory;
  // The null object takes index 1, so that no object is ever given it.
  ++counter;
  // The argument is the destructor for a tree's data. pending and read_addresses own their
  // addresses and shared owns its entries, while definitions, kinds and owners hold plain numbers
  // and pass null.
  pending = KiBinaryTreeCreate(destroy_address);
  read_addresses = KiBinaryTreeCreate(destroy_address);
  definitions = KiBinaryTreeCreate(nullptr);
  kinds = KiBinaryTreeCreate(nullptr);
  shared = KiBinaryTreeCreate(destroy_shared);
  owners = KiBinaryTreeCreate(nullptr);
  if (!pending || !read_addresses || !definitions || !kinds || !shared || !owners) st = la::kNoMemory;
  highest = 0;
  address_depth = 0;
  return st;
}

// Leaves null pointers and zero counts behind, so it can run again on an emptied source, as
// happens when make_tables fails after ResetBase and the destructor follows.
void KcDataSource::drop_tables() {
  for (KtNat32 i = 0; i < map_count; ++i)
    if (maps[i]) KiBinaryTreeDestroy(maps[i]);
  KiDeallocate(maps);
  maps = nullptr;
  map_count = 0;
  for (KtBinaryTree *t : {&shared, &owners, &pending, &read_addresses, &definitions, &kinds}) {
    if (*t) KiBinaryTreeDestroy(*t);
    *t = nullptr;
  }
  KiDeallocate(shared_log);
  shared_log = nullptr;
  shared_log_count = shared_log_capacity = 0;
}

// Returns the source while other references remain and null once it is gone, so a caller can store
// the result over its pointer. The closing is done here and not in the destructor because
// CloseRead and CloseWrite are virtual and must reach the derived class.
KcDataSource *KcDataSource::Release() {
  if (--refs) return this;
  if (mode & KI_KSA_OPEN_READ) CloseRead();
  if (mode & KI_KSA_OPEN_WRITE) CloseWrite();
  delete this;
  return nullptr;
}

// Brings back the state of a new source, apart from the stream position, which the derived Reset
// methods rewind. The pointer maps, shared objects and addresses of the previous archive are lost,
// and the reference to the overlay is dropped.
KtStatus KcDataSource::ResetBase() {
  recognised = 0;
  header_read = 0;
  KtStatus st = pager ? pager->Reset() : la::kNoMemory;
  drop_tables();
  if (make_tables()) st |= la::kNoMemory;
  if (overlay) overlay->DecRef();
  overlay = nullptr;
  return st;
}

KtStatus KcDataSource::Reset() { return ResetBase(); }

// Gives the pointer map of a class and creates it on first use; null means out of memory. With
// map_count 5 and class 7 the array grows to 8, slots 5 to 7 start as null, and a tree is made for
// slot 7 alone.
KtBinaryTree KcDataSource::Map(KtNat32 reference_class) {
  if (reference_class >= map_count) {
    // A kind declared after this source was made.
    const KtNat32 n = reference_class + 1;
    auto *grown = static_cast<KtBinaryTree *>(KiReallocate(maps, n * KtNat32(sizeof(KtBinaryTree))));
    if (!grown) return nullptr;
    for (KtNat32 i = map_count; i < n; ++i) grown[i] = nullptr;
    // Stored only after the allocation succeeded, so a failed growth leaves maps and map_count
    // agreeing with each other.
    maps = grown;
    map_count = n;
  }
  if (!maps[reference_class]) maps[reference_class] = KiBinaryTreeCreate(nullptr);
  return maps[reference_class];
}

KtStatus KcDataSource::ResetMap(KtNat32 reference_class) {
  if (reference_class >= map_count || !maps[reference_class]) return Map(reference_class) ? 0 : la::kNoMemory;
  const KtStatus st = KiBinaryTreeDestroy(maps[reference_class]);
  // Cleared before the status is looked at, so that a tree whose destruction reported an error
  // isn't destroyed a second time by drop_tables.
  maps[reference_class] = nullptr;
  if (st) return st;
  return Map(reference_class) ? 0 : la::kNoMemory;
}

// Files an object under its index in one of two ways. If the interpreter lets the source hold a
// reference, the entry keeps its own and is done. Otherwise the object is borrowed, and it is also
// entered in owners, for SharedForget, and in shared_log, for SharedLose. When a step fails, the
// new entry is taken out of shared again, so that no borrowed object stays there without its way
// back.
KtStatus KcDataSource::SharedPut(KtNat32 index, KtNat32 element, void *object, KcTagIntBase *interp, KtNat32 klass) {
  if (!shared || !owners) return la::kNoMemory;
  void *old = nullptr;
  if (KiBinaryTreeGetData(shared, key_of(index), &old) == 0 && old) {
    // The reverse entry goes first, while the old entry can still be read for its object.
    if (void *o = static_cast<LaShared *>(old)->object) KiBinaryTreeRemove(owners, o);
    KiBinaryTreeRemove(shared, key_of(index));
  }
  auto *e = static_cast<LaShared *>(KiAllocate(sizeof(LaShared)));
  if (!e) return la::kNoMemory;
  *e = LaShared{object, interp, element & la::kIdMask, klass, false};
  if (object && interp && interp->SourceHoldsReference()) {
    _KtKSAObject r{e->element, object, 0, 0};
    // The generator's result is stored in place of the object passed in, since that is what
    // Destroy must later be given.
    e->object = interp->RefGenerator(&r);
    e->counted = true;
  }
  if (KiBinaryTreeInsert(shared, key_of(index), e)) {
    destroy_shared(e);
    return la::kNoMemory;
  }
  // Null objects and counted entries need no owners or log record: there is no borrowed pointer
  // that could go stale.
  if (!object || e->counted) return 0;
  if (shared_log_count == shared_log_capacity) {
    const KtNat32 n = shared_log_capacity ? 2 * shared_log_capacity : 64;
    // The log doubles from 64: 128, 256 and so on. The first test catches a doubling that wrapped
    // around, and the limit of 2^30 entries keeps the byte count, four times as large, within 32
    // bits.
    auto *grown = n > shared_log_capacity && n < (1u << 30) ? static_cast<KtNat32 *>(KiReallocate(shared_log, n * KtNat32(sizeof(KtNat32))))
                                          : nullptr;
    if (!grown) {
      KiBinaryTreeRemove(shared, key_of(index));
      return la::kNoMemory;
    }
    shared_log = grown;
    shared_log_capacity = n;
  }
  if (KiBinaryTreeInsert(owners, object, key_of(index))) {
    KiBinaryTreeRemove(shared, key_of(index));
    return la::kNoMemory;
  }
  // The count moves last, when shared and owners both hold the object. Room was secured above, so
  // this step can't fail.
  shared_log[shared_log_count++] = index;
  return 0;
}

// True means the index is known, not that the object is non-null. The object remains the property
// of the table or its owner; element may be null if the caller doesn't need it.
bool KcDataSource::SharedGet(KtNat32 index, void **object, KtNat32 *element) const {
  void *e = nullptr;
  if (!shared || KiBinaryTreeGetData(shared, key_of(index), &e) || !e) return false;
  *object = static_cast<LaShared *>(e)->object;
  if (element) *element = static_cast<LaShared *>(e)->element;
  return true;
}

// To be used when a borrowed object goes away, so that its index no longer leads to a dead
// pointer. Objects not in owners, counted ones among them, are left as they are. The index stays
// in shared_log, where SharedLose passes over it.
void KcDataSource::SharedForget(void *object) {
  void *index = nullptr;
  if (!object || !owners || KiBinaryTreeGetData(owners, object, &index) || !index) return;
  KiBinaryTreeRemove(owners, object);
  KiBinaryTreeRemove(shared, index);
}

// Rolls back the borrowed objects recorded since mark, an earlier value of shared_log_count. With
// mark 3 and a count of 5, the log slots 4 and 3 are undone, newest first, and the count ends at
// 3.
void KcDataSource::SharedLose(KtNat32 mark) {
  if (!shared || !owners) return;
  // An index logged since the mark names an object read since then (a later read
  // under the same index is logged again), or one forgotten already.
  while (shared_log_count > mark) {
    const KtNat32 index = shared_log[--shared_log_count];
    void *e = nullptr;
    if (KiBinaryTreeGetData(shared, key_of(index), &e) || !e) continue;
    const auto *entry = static_cast<const LaShared *>(e);
    // An index logged for a borrowed object may since have been filed again with a counted one.
    // That entry has its own reference and stays valid.
    if (entry->counted) continue;
    if (entry->object) KiBinaryTreeRemove(owners, entry->object);
    KiBinaryTreeRemove(shared, key_of(index));
  }
}

int KcDataSource::Recognize() {
  if (recognised) return 1;
  // The status isn't looked at: a user source without a seek function reports failure here, yet
  // its tables are cleared and the test goes on from where its stream stands. Reset also clears
  // recognised, so the flag has to be set after it.
  Reset();
  char b[5];
  if (ReadRaw(b, 1)) return 0;
  // One byte decides for the text form, and the other four are read only if it isn't 'A'. On
  // success the stream therefore stands after 1 byte for text and after 5 for binary, and the
  // reader must go on from there.
  if (b[0] == 'A') {
    recognised = 1;
    return 1;
  }
  if (ReadRaw(b + 1, 4) || std::memcmp(b, kMagic, 5) != 0) return 0;
  recognised = 1;
  return 1;
}

KtStatus KcDataSource::Skip(uint64_t count) {
  while (count) {
    // ReadRaw takes a 32-bit count, so a long skip goes in pieces of at most 2^30 bytes. Skipping
    // 2.5 * 2^30 takes three calls: two full ones and one of 2^29. The null buffer asks ReadRaw to
    // pass over the bytes.
    const KtNat32 n = count > 0x40000000u ? 0x40000000u : KtNat32(count);
    if (KtStatus st = ReadRaw(nullptr, n)) return st;
    count -= n;
  }
  return 0;
}

KtStatus KcDataSource::OpenRead() {
  mode |= KI_KSA_OPEN_READ;
  return 0;
}
KtStatus KcDataSource::OpenWrite() {
  mode |= KI_KSA_OPEN_WRITE;
  return 0;
}
KtStatus KcDataSource::CloseRead() {
  mode &= ~KI_KSA_OPEN_READ;
  // The stream may be elsewhere when it is opened again, so the pager must not rely on the
  // position it remembers.
  if (pager) pager->forget_position();
  return 0;
}
KtStatus KcDataSource::CloseWrite() {
  mode &= ~KI_KSA_OPEN_WRITE;
  if (pager) pager->forget_position();
  return 0;
}
KtStatus KcDataSource::TakeOverStream() {
  // Clearing the open flags too means that Release won't try to close a stream that belongs to the
  // caller.
  if (mode & KI_KSA_OPEN_FOREIGN) mode = 0;
  return 0;
}

// The text form gets the bare characters, with neither count nor terminator, and refuses null. The
// binary form puts a 4-byte count in front, so "abc" takes 7 bytes, and null is written like an
// empty string, as a count of 0.
KtStatus KcDataSource::WriteText(const char *s) {
  if (text) return s ? WriteRaw(s, KtNat32(std::strlen(s))) : la::kBadArg;
  const KtNat32 n = s ? KtNat32(std::strlen(s)) : 0;
  KtStatus st = WriteRaw(&n, 4);  // the count in host order
  return st || !n ? st : WriteRaw(s, n);
}

// Reads back what WriteText wrote in binary form. The caller owns the result and frees it with
// KiDeallocate; *s is set on success only. A null string comes back as an empty one.
KtStatus KcDataSource::ReadText(char **s) {
  if (text || !s) return la::kBadArg;
  KtNat32 n = 0;
  if (ReadRaw(&n, 4)) return la::kFail;
  const uint64_t size = Size(), at = Tell();
  // A damaged count is refused before memory is taken for it: with size 20 and position 14, a
  // count of 7 exceeds the 6 bytes left. Testing at > size first keeps the subtraction from
  // wrapping. Where size or position is unknown, the limit below is the only check.
  if (size != la::kUnknownLeft && at != la::kUnknownLeft && (at > size || n > size - at)) return la::kFail;
  // Added in 64 bits, since a count of 0xFFFFFFFF plus the terminator would be 0 in 32 bits.
  if (uint64_t(n) + 1 > la::kMaxValueBytes) return la::kFail;
  char *b = static_cast<char *>(KiAllocate(n + 1));
  if (!b) return la::kNoMemory;
  if (n && ReadRaw(b, n)) {
    KiDeallocate(b);
    return la::kFail;
  }
  b[n] = 0;
  *s = b;
  return 0;
}

/* ---- element addresses ---------------------------------------------------------------------------------------------- */

void KcDataSource::StartElement() {
  // Must be called before an element is read or written, since GetCurrentAddress and
  // CurrentAddressEqual work from the page and position noted here, not from where the pager has
  // moved to since.
  if (text || !pager) return;
  element_page = pager->GetCurrentPage();
  element_pos = pager->GetCurrentPos();
}

KcDataSourceAddress *KcDataSource::GetCurrentAddress() {
  if (text) return nullptr;
  // A new object for the caller, who must destroy it or pass it on, as AddAddress does to the
  // pending tree.
  return new KcDataSourceAddressBin(element_page, element_pos);
}

KtStatus KcDataSource::SetCurrentAddress(KcDataSourceAddress *address) {
  if (!address || !address->valid || !pager || text) return la::kBadArg;
  const auto *at = static_cast<const KcDataSourceAddressBin *>(address);
  KtStatus st = pager->GotoPage(at->page);
  // GotoPage leads to the start of the page, and the offset is reached by reading pos bytes into
  // nowhere. The noted element changes only if both steps worked.
  if (!st && at->pos) st = pager->Get(nullptr, at->pos);
  if (!st) {
    element_page = at->page;
    element_pos = at->pos;
  }
  return st;
}

int KcDataSource::CurrentAddressEqual(const KcDataSourceAddress *address) const {
  const auto *at = static_cast<const KcDataSourceAddressBin *>(address);
  return at && at->valid && at->page == element_page && at->pos == element_pos;
}

KcDataSourceAddress *KcDataSource::GetAddressFromIndex(KtNat32 index) const {
  void *a = nullptr;
  // kEnd is reserved and is refused as an index here, as in AddAddress. The address returned still
  // belongs to the tree. An entry emptied by RemoveAddress gives null, just like an index that was
  // not added.
  if (index == la::kEnd || !pending) return nullptr;
  KiBinaryTreeGetData(pending, key_of(index), &a);
  return static_cast<KcDataSourceAddress *>(a);
}

KcDataSourceAddress *KcDataSource::GetReadAddressFromIndex(KtNat32 index) const {
  void *a = nullptr;
  if (index == la::kEnd || !read_addresses) return nullptr;
  KiBinaryTreeGetData(read_addresses, key_of(index), &a);
  return static_cast<KcDataSourceAddress *>(a);
}

void KcDataSource::AddAddress(KtNat32 index) {
  if (index == la::kEnd || !pending) return;
  KcDataSourceAddress *a = GetCurrentAddress();
  if (!a) return;
  if (GetAddressFromIndex(index)) KiBinaryTreeRemove(pending, key_of(index));
  // On success the tree owns the address; on failure it is still ours to delete.
  if (KiBinaryTreeInsert(pending, key_of(index), a)) delete a;
}

// Moves an address from pending to read_addresses once its object is dealt with, after which
// GetReadAddressFromIndex finds it and GetAddressFromIndex gives null. Both trees destroy their
// data, so the pending one must let go before the other takes over.
void KcDataSource::RemoveAddress(KtNat32 index) {
  KcDataSourceAddress *a = GetAddressFromIndex(index);
  if (!a) return;
  KiBinaryTreeInsert(pending, key_of(index), nullptr);  // the pending entry becomes empty
  if (GetReadAddressFromIndex(index)) KiBinaryTreeRemove(read_addresses, key_of(index));
  if (KiBinaryTreeInsert(read_addresses, key_of(index), a)) delete a;
}

// Both halves must be present, the place and the element, or the index counts as undefined and the
// outputs stay untouched.
bool KcDataSource::DefinitionOf(KtNat32 index, uint64_t *where, KtNat32 *element) const {
  void *d = nullptr, *k = nullptr;
  if (!definitions || KiBinaryTreeGetData(definitions, key_of(index), &d) || !d) return false;
  if (!kinds || KiBinaryTreeGetData(kinds, key_of(index), &k) || !k) return false;
  *where = uint64_t(uintptr_t(d)) - 1;
  *element = KtNat32(uintptr_t(k) - 1);
  return true;
}

void KcDataSource::RecordDefinition(KtNat32 index, KtNat32 element) {
  // Place and element are stored as pointer values plus one, because null is what DefinitionOf
  // takes for absent. A definition at place 0 is stored as 1 and read back as 1 - 1 = 0.
  if (definitions) KiBinaryTreeInsert(definitions, key_of(index), reinterpret_cast<void *>(uintptr_t(here() + 1)));
  if (kinds) KiBinaryTreeInsert(kinds, key_of(index), reinterpret_cast<void *>(uintptr_t(element) + 1));
}

/* ---- file sources --------------------------------------------------------------------------------------------------- */

KcDataSourceFile::~KcDataSourceFile() {
  delete pager;  // writes the pages still cached while the stream is there
  pager = nullptr;
  name = nullptr;
  stream = nullptr;
}

KtStatus KcDataSourceFile::Reset() {
  KtStatus st = ResetBase();
  if (!stream) return st | la::kBadArg;
  return KiFileSeek(stream, 0, KI_FILE_SEEK_START) ? st | la::kFail : st;
}

KtStatus KcDataSourceFile::ReadRaw(void *buffer, KtNat32 count) {
  if (!stream) return la::kFail;
  // A null buffer means skip: the stream moves forward and nothing is read.
  if (!buffer) return KiFileSeek(stream, long(count), KI_FILE_SEEK_CURRENT) ? la::kFail : 0;
  // A count of 0 succeeds without touching the stream.
  return count && KiFileRead(stream, buffer, 1, count) ? la::kFail : 0;
}

KtStatus KcDataSourceFile::WriteRaw(const void *buffer, KtNat32 count) {
  if (!stream) return la::kFail;
  return count && KiFileWrite(stream, buffer, 1, count) ? la::kFail : 0;
}

KtStatus KcDataSourceFile::Seek(uint64_t position) {
  // The position is narrowed to long for the seek. Where long has 32 bits, a larger value would
  // otherwise land at a wrong place instead of failing.
  if (!stream || position > uint64_t(LONG_MAX)) return la::kFail;
  return KiFileSeek(stream, long(position), KI_FILE_SEEK_START) ? la::kFail : 0;
}

uint64_t KcDataSourceFile::Size() {
  struct stat s;
  // Pipes and devices have no meaningful size, so anything but a regular file answers unknown, and
  // ReadText then leaves out its check against the bytes left.
  if (!stream || fstat(fileno(stream), &s) != 0 || !S_ISREG(s.st_mode)) return la::kUnknownLeft;
  return uint64_t(s.st_size);
}

uint64_t KcDataSourceFile::Tell() {
  const long at = stream ? KiFileTell(stream) : -1;
  return at < 0 ? la::kUnknownLeft : uint64_t(at);
}

/* ---- memory sources ------------------------------------------------------------------------------------------------- */

KcDataSourceMemory::KcDataSourceMemory(KtNat32 text_flag) : KcDataSource(text_flag) {
  buffer = new KcGrowBuffer(1024, 1024);
  if (!buffer) made = false;
}

// Takes over the buffer: the destructor deletes it, so the caller must not.
KcDataSourceMemory::KcDataSourceMemory(KcGrowBuffer *taken, KtNat32 text_flag) : KcDataSource(text_flag), buffer(taken) {
  if (!buffer) made = false;
}

KcDataSourceMemory::~KcDataSourceMemory() {
  // The pager goes before the buffer, because it may still write cached pages into it.
  delete pager;
  pager = nullptr;
  delete buffer;
}

KtStatus KcDataSourceMemory::Reset() {
  KtStatus st = ResetBase();
  if (buffer) buffer->ResetRead(0);
  return st;
}

// Reads exactly `count` bytes: a buffer that holds fewer fails.
KtStatus KcDataSourceMemory::ReadRaw(void *destination, KtNat32 count) {
  if (!buffer || count > buffer->Left()) return la::kFail;
  return buffer->Get(destination, count);
}

KtStatus KcDataSourceMemory::WriteRaw(const void *source, KtNat32 count) {
  return buffer ? buffer->Put(source, count) : la::kFail;
}

KtStatus KcDataSourceMemory::Seek(uint64_t position) {
  if (!buffer) return la::kFail;
  // A position past the end is passed on as length + 1 and not cut to 32 bits. With 100 bytes in
  // the buffer, position 2^32 + 5 would be cut to 5, a valid place; 101 is outside the buffer.
  return buffer->ResetRead(position > buffer->length() ? buffer->length() + 1 : KtNat32(position));
}

KtStatus KcDataSourceMemory::OpenRead() {
  // One direction at a time: a source already open either way is refused, and Reset then rewinds
  // the buffer and clears the tables for the new pass.
  if (mode & (KI_KSA_OPEN_READ | KI_KSA_OPEN_WRITE)) return la::kBadArg;
  const KtStatus st = Reset();
  mode |= KI_KSA_OPEN_READ;
  return st;
}

KtStatus KcDataSourceMemory::OpenWrite() {
  if (mode & (KI_KSA_OPEN_READ | KI_KSA_OPEN_WRITE)) return la::kBadArg;
  const KtStatus st = Reset();
  mode |= KI_KSA_OPEN_WRITE;
  return st;
}

KtStatus KcDataSourceMemory::CloseRead() { return KcDataSource::CloseRead(); }
KtStatus KcDataSourceMemory::CloseWrite() { return KcDataSource::CloseWrite(); }

/* ---- user sources ---------------------------------------------------------------------------------------------------- */

KcDataSourceUser::~KcDataSourceUser() {
  // Must come first, since pages still cached go out through the user's write function.
  delete pager;
  pager = nullptr;
  // The source owns the descriptor, so it has to come from the library's allocator. The handle
  // isn't closed here; Release does that for a source whose open flags are set.
  KiDeallocate(descriptor);
}

KtStatus KcDataSourceUser::Reset() {
  KtStatus st = ResetBase();
  // The tables are cleared even without a seek function; the failure only says that the stream was
  // not rewound.
  if (!seek) return st | la::kFail;
  return st | (seek(0, handle) ? la::kFail : 0);
}

KtStatus KcDataSourceUser::ReadRaw(void *buffer, KtNat32 count) {
  // The user's function returns nonzero for failure. It is also given the null buffers of Skip,
  // with the count to pass over, and has to handle them.
  return read ? (read(buffer, count, handle) ? la::kFail : 0) : la::kFail;
}

KtStatus KcDataSourceUser::WriteRaw(const void *buffer, KtNat32 count) {
  return write ? (write(buffer, count, handle) ? la::kFail : 0) : la::kFail;
}

KtStatus KcDataSourceUser::Seek(uint64_t position) {
  return seek ? (seek(position, handle) ? la::kFail : 0) : la::kFail;
}

KtNat32 KcDataSourceUser::GetCaps() const {
  KtNat32 caps = seek ? KI_KSA_CAPS_SEEK : 0;
  // Opening and closing are reported only with a descriptor, since OpenRead, OpenWrite and the two
  // close methods refuse to work without one.
  if (descriptor) {
    if (open) caps |= KI_KSA_CAPS_OPEN;
    if (close) caps |= KI_KSA_CAPS_CLOSE;
  }
  return caps;
}

KtStatus KcDataSourceUser::OpenRead() {
  // The test of handle makes reading and writing exclude each other: there is one handle, and a
  // source open for writing already holds it.
  if ((mode & (KI_KSA_OPEN_READ | KI_KSA_OPEN_FOREIGN)) || !open || !descriptor || handle) return la::kBadArg;
  // The second argument tells the user's function the direction: 1 for reading here, 2 for writing
  // in OpenWrite.
  handle = open(descriptor, 1);
  if (!handle) return la::kFail;
  mode |= KI_KSA_OPEN_READ;
  return 0;
}

KtStatus KcDataSourceUser::OpenWrite() {
  if ((mode & (KI_KSA_OPEN_WRITE | KI_KSA_OPEN_FOREIGN)) || !open || !descriptor || handle) return la::kBadArg;
  handle = open(descriptor, 2);
  if (!handle) return la::kFail;
  mode |= KI_KSA_OPEN_WRITE;
  return 0;
}

KtStatus KcDataSourceUser::CloseRead() {
  if (!handle || !close || !descriptor || (mode & KI_KSA_OPEN_FOREIGN)) return la::kBadArg;
  // If the user's function fails, handle and open flag stay as they were, so that closing can be
  // tried again.
  if (close(handle)) return la::kFail;
  handle = nullptr;
  return KcDataSource::CloseRead();
}

KtStatus KcDataSourceUser::CloseWrite() {
  if (!handle || !close || !descriptor || (mode & KI_KSA_OPEN_FOREIGN)) return la::kBadArg;
  if (close(handle)) return la::kFail;
  handle = nullptr;
  return KcDataSource::CloseWrite();
}

KtStatus KcDataSourceUser::TakeOverStream() {
  if (mode & KI_KSA_OPEN_FOREIGN) {
    // The foreign handle is let go without being closed. With handle and mode both cleared,
    // OpenRead or OpenWrite can then open a stream of the source's own, if it has a descriptor and
    // an open function.
    handle = nullptr;
    mode = 0;
  }
  return 0;
}

// Null is accepted and removes a function; the methods that use it then fail, and GetCaps no
// longer reports it. The kinds must stay the same as in GetCallBack.
KtStatus KcDataSourceUser::SetCallBack(KtNat32 kind, KtFunc function) {
  switch (kind) {
    case 0x950001: read = reinterpret_cast<KtKSAStreamReadFunc>(function); return 0;
    case 0x950002: write = reinterpret_cast<KtKSAStreamWriteFunc>(function); return 0;
    case 0x950003: seek = reinterpret_cast<KtKSAStreamSeekFunc>(function); return 0;
    case 0x950004: open = reinterpret_cast<KtKSAStreamOpenFunc>(function); return 0;
    case 0x950005: close = reinterpret_cast<KtKSAStreamCloseFunc>(function); return 0;
    default: return la::kBadArg;
  }
}

KtFunc KcDataSourceUser::GetCallBack(KtNat32 kind) const {
  switch (kind) {
    case 0x950001: return ki::as_func(read);
    case 0x950002: return ki::as_func(write);
    case 0x950003: return ki::as_func(seek);
    case 0x950004: return ki::as_func(open);
    case 0x950005: return ki::as_func(close);
    default: return nullptr;
  }
}

namespace {

// Turns a source whose construction failed part way into null, so that callers of the public
// functions have one thing to test. The destructors cope with tables and buffers that were not
// made.
template <typename T> KcDataSource *made_or_null(T *source) {
  if (source && !source->ok()) {
    delete source;
    return nullptr;
  }
  return source;
}

KcDataSourceMemory *memory_of(KcDataSource *source) {
  // The type number is what makes the downcast valid; other sources and null give null, which the
  // public functions report as a bad argument.
  return source && source->GetType() == 3 ? static_cast<KcDataSourceMemory *>(source) : nullptr;
}

KcDataSourceUser *user_of(KcDataSource *source) {
  return source && source->GetType() == 1 ? static_cast<KcDataSourceUser *>(source) : nullptr;
}

}  // namespace

KcDataSource *ks_la_create_data_source_user(KtNat32 text, KtKSAStreamReadFunc read, KtKSAStreamWriteFunc write,
                                            KtKSAStreamSeekFunc seek, KtKSAStreamOpenFunc open,
                                            KtKSAStreamCloseFunc close, void *handle, void *descriptor) {
  auto *s = new KcDataSourceUser(text);
  // On failure the handle and descriptor have not been stored yet, so they remain the caller's to
  // free. Once the function succeeds, the descriptor belongs to the source.
  if (!s || !s->ok()) {
    delete s;
    return nullptr;
  }
  s->read = read;
  s->write = write;
  s->seek = seek;
  s->open = open;
  s->close = close;
  s->handle = handle;
  s->descriptor = descriptor;
  return s;
}

/* ---- the public functions ---------------------------------------------------------------------------------------------- */

KI_API KcDataSource *KsKSACreateDataSourceFileName(const char *name, KtNat32 text) {
  return made_or_null(new KcDataSourceFile(name, text));
}

KI_API KcDataSource *KsKSACreateDataSourceFilePtr(FILE *stream, KtNat32 mode, KtNat32 text) {
  return made_or_null(new KcDataSourceFile(stream, mode, text));
}

KI_API KcDataSource *KsKSACreateDataSourceMemory(KtNat32 text) { return made_or_null(new KcDataSourceMemory(text)); }

KI_API KtStatus KsKSADataSourceMemorySetBuffer(KcDataSource *source, void *block, KtNat32 length) {
  KcDataSourceMemory *m = memory_of(source);
  if (!m || !m->buffer) return la::kBadArg;
  return m->buffer->AttachBuffer(block, length);
}

KI_API KtNat32 KsKSADataSourceMemoryGetBuffer(KcDataSource *source, void **block) {
  KcDataSourceMemory *m = memory_of(source);
  if (!m || !m->buffer) return la::kBadArg;
  return m->buffer->GetBuffer(block);
}

KI_API KtStatus KsKSADestroyDataSource(KcDataSource *source) {
  // Gives up one reference. A source that others still hold stays open and usable to them.
  if (source) source->Release();
  return 0;
}

KI_API KcDataSource *KsKSADataSourceRelease(KcDataSource *source) { return source ? source->Release() : nullptr; }

KI_API KcDataSource *KsKSADataSourceIncRef(KcDataSource *source) {
  // Each call needs a matching release, or the source is neither closed nor deleted.
  if (source) ++source->refs;
  return source;
}

KI_API KtStatus KsKSADataSourceUserSetCallBack(KcDataSource *source, KtNat32 kind, KtFunc function) {
  KcDataSourceUser *u = user_of(source);
  return u ? u->SetCallBack(kind, function) : la::kBadArg;
}

KI_API KtFunc KsKSADataSourceUserGetCallBack(KcDataSource *source, KtNat32 kind) {
  KcDataSourceUser *u = user_of(source);
  return u ? u->GetCallBack(kind) : nullptr;
}

KI_API KcDataSourceAddress *KsKSADataSourceGetCurrentAddress(KcDataSource *source) {
  // The caller owns the address and gives it back with KsKSAAddressDestroy. Text sources have no
  // addresses and give null.
  return source ? source->GetCurrentAddress() : nullptr;
}

KI_API KtStatus KsKSADataSourceSetCurrentAddress(KcDataSource *source, KcDataSourceAddress *address) {
  return source ? source->SetCurrentAddress(address) : la::kBadArg;
}

KI_API KtStatus KsKSAAddressDestroy(KcDataSourceAddress *address) { return la_address_destructor(address); }

KI_API KtNat32 KsKSADataSourceGetCaps(KcDataSource *source) { return source ? source->GetCaps() : 0; }

KI_API KtStatus KsKSADataSourceTakeOverStream(KcDataSource *source) {
  return source ? source->TakeOverStream() : la::kBadArg;
}

KI_API KtNat32 KsKSADataSourceIsTxt(KcDataSource *source) { return source ? source->text : 0; }
