// The registry of data-object types ("dob_man"): registering atoms, composites
// and variable-length types, their fields, flags and call-backs, and the types'
// own pointer tables.

#include "lo_internal.h"

// Descriptors are owned through the hash table. The direct and array members are shortcuts to the
// same descriptors and must be filled in whenever such an id is registered, because ks_lo_lookup
// does not fall back to the table for them.
struct KtDataObjectManager {
  KtNat32 count;
  KtHashTable table;  // id -> descriptor; its walk is the registry's own order
  KtDataObject *direct[kLoStoredDirect];  // ids below 64, for the coders' lookups
  KtDataObject *array;
};

namespace {

KtDataObjectManager *g_man = nullptr;

// A null result does not always mean that memory ran out: size 0 gives null as well.
void *default_allocate(KtNat32 size) {
  if (size == 0) return nullptr;
  void *p = KiAllocate(size);
  // A value whose body never arrives (a hostile or broken stream) is all zero.
  if (p) std::memset(p, 0, size);
  return p;
}

KtDataObject *find(KtNat32 id) { return ks_lo_lookup(id); }

// Also used for a descriptor whose registration failed, so it must cope with one that never
// reached the registry.
void free_descriptor(KtDataObject *d) {
  ks_lo_table_free(&d->table);
  KiDeallocate(d->member_types);  // one block holds every member array
  KiDeallocate(d);
}

// The space that one element takes in memory. A reference takes a pointer there, whatever the size
// of the type it refers to.
KtNat32 member_stride(KtNat32 type, const KtDataObject *m) {
  return (type & lo::kRef) ? KtNat32(sizeof(void *)) : m->memory_size;
}

}  // namespace

// Takes a bare id. A type word with reference or other flag bits must be masked with kIdMask
// first, or the lookup misses. Without a registry every lookup gives null.
KtDataObject *ks_lo_lookup(KtNat32 id) {
  KtDataObjectManager *m = g_man;
  if (!m) return nullptr;
  if (id < kLoStoredDirect) return m->direct[id];
  if (id == lo::kIdArray) return m->array;
  return static_cast<KtDataObject *>(KiHashTableExtractRecord(m->table, reinterpret_cast<void *>(uintptr_t(id))));
}

KtDataObject *ks_lo_array_desc(void) { return g_man ? g_man->array : nullptr; }

KtHashTable ks_lo_registry_table(void) { return g_man ? g_man->table : nullptr; }

KtNat32 ks_lo_registry_count(void) { return g_man ? g_man->count : 0; }

// Goes on after a failure, so one type that cannot be reset does not keep the others from being
// reset; the statuses are combined.
KtStatus ks_lo_obj_manager_reset_pointer_tables(void) {
  KtStatus st = 0;
  ks_lo_each_type([&](KtDataObject *d) { st |= ks_lo_table_reset(&d->table, lo::kPointerBuckets); });
  return st;
}

// default_allocate is local to this file, so code elsewhere has to ask here whether a type still
// uses it.
bool ks_lo_is_default_allocator(KtDataObjectAllocator a) { return a == default_allocate; }

// Refuses a second start with kFail and leaves the existing registry alone.
KI_API KtStatus KiObjectManagerInitialise(void) {
  if (g_man) return lo::kFail;
  auto *m = static_cast<KtDataObjectManager *>(KiAllocate(sizeof(KtDataObjectManager)));
  if (!m) return lo::kFail;
  std::memset(m, 0, sizeof *m);
  m->table = KiHashTableCreate(lo::kRegistryBuckets);
  if (!m->table) {
    KiDeallocate(m);
    return lo::kFail;
  }
  // Must be set before the built-in types are installed, because KiDataObjectCreate fails without
  // a manager. If an installation fails, the manager stays in place and KiObjectManagerTerminate
  // has to remove it.
  g_man = m;
  return KiDataObjectInstallAtoms() | KiDataObjectInstallIntermediates();
}

KI_API KtStatus KiObjectManagerTerminate(void) {
  KtDataObjectManager *m = g_man;
  if (!m) return lo::kFail;
  // The descriptors are freed while the table still exists, since the walk over the types needs it
  // and destroying the table first would lose the only complete set of pointers to them.
  ks_lo_each_type(free_descriptor);
  KiHashTableDestroy(m->table);
  g_man = nullptr;
  return KiDeallocate(m);
}

KI_API KtDataObjectManager *KiObjectManagerGet(void) { return g_man; }

KI_API KtDataObject *KiDataObjectGet(KtNat32 id) { return find(id); }

// Registers a type in three steps: check all arguments, build the descriptor, then publish it. The
// caller's arrays are copied. Each failure returns kFail and leaves the registry without the new
// id.
KI_API KtStatus KiDataObjectCreate(KtNat32 id, KtNat32 version, KtNat32 member_count, const KtNat32 *member_types,
                                   const KtNat32 *member_repeats, const KtNat32 *member_offsets,
                                   const KtNat32 *member_since, KtNat32 memory_size) {
  KtDataObjectManager *man = g_man;
  // Ids are 24 bits; 0 is none. A version above 999 could not be read back.
  if (!man || id == 0 || (id & ~lo::kIdMask) || version > lo::kMaxStoredVersion || find(id)) return lo::kFail;
  if (member_count && (!member_types || !member_repeats || !member_offsets || !member_since)) return lo::kFail;
  // Keeps the block below within 32 bits: with 8-byte pointers 65535 members need 65535 * 24 =
  // 1572840 bytes.
  if (member_count > 0xFFFF) return lo::kFail;

  uint64_t stream_size = 0;
  for (KtNat32 i = 0; i < member_count; ++i) {
    // Members must be registered before the type that contains them. As the new id is not
    // registered yet, a type cannot name itself as a member, not even by reference.
    KtDataObject *m = find(member_types[i] & lo::kIdMask);
    if (!m) return lo::kFail;
    const KtNat32 stride = member_stride(member_types[i], m);
    // Every member must lie inside the value.
    if (uint64_t(member_offsets[i]) + uint64_t(member_repeats[i]) * stride > memory_size) return lo::kFail;
    // A reference counts as 4 bytes in the stream but as a whole pointer in memory: two of them
    // make 8 bytes here and 16 in memory with 8-byte pointers.
    stream_size += uint64_t(member_repeats[i]) * ((member_types[i] & lo::kRef) ? 4 : m->stream_size);
  }
  // A type without members takes the same size in the stream as in memory.
  if (member_count == 0) stream_size = memory_size;
  if (stream_size > UINT32_MAX) return lo::kFail;

  auto *d = static_cast<KtDataObject *>(KiAllocate(sizeof(KtDataObject)));
  if (!d) return lo::kFail;
  std::memset(d, 0, sizeof *d);
  if (member_count) {
    // One block holds four word arrays followed by the descriptor pointers. For three members the
    // words take 48 bytes, the pointers start at byte 48, and with 8-byte pointers the total is
    // 72. The pointers stay aligned because 16 bytes per member is a multiple of 8.
    const size_t words = size_t(member_count) * 4;
    const size_t bytes = words * sizeof(KtNat32) + size_t(member_count) * sizeof(KtDataObject *);
    auto *block = static_cast<KtNat32 *>(KiAllocate(static_cast<KtNat32>(bytes)));
    if (!block) {
      KiDeallocate(d);
      return lo::kFail;
    }
    d->member_types = block;
    d->member_repeats = block + member_count;
    d->member_offsets = block + 2 * member_count;
    d->member_since = block + 3 * member_count;
    d->member_desc = reinterpret_cast<KtDataObject **>(block + words);
    for (KtNat32 i = 0; i < member_count; ++i) {
      d->member_types[i] = member_types[i];
      d->member_repeats[i] = member_repeats[i];
      d->member_offsets[i] = member_offsets[i];
      d->member_since[i] = member_since[i];
      // Cached so that coders need no lookup per member. This relies on descriptors staying at
      // their address until the registry ends.
      d->member_desc[i] = find(member_types[i] & lo::kIdMask);
    }
  }
  d->memory_size = memory_size;
  d->stream_size = static_cast<KtNat32>(stream_size);
  d->id = id;
  // The registered version and stream size keep the values given here, apart from the working
  // copies in version and stream_size.
  d->version = d->registered_version = version;
  d->registered_stream_size = d->stream_size;
  d->tagged = 1;
  d->member_count = member_count;
  d->allocator = default_allocate;
  d->deallocator = KiDeallocate;
  d->defer_threshold = lo::kDeferThreshold;
  // The record is stored only if the pointer table could be set up. The shortcuts below are filled
  // in after both have succeeded, so they never point to a descriptor freed here.
  if (ks_lo_table_init(&d->table, lo::kPointerBuckets) != 0 ||
      KiHashTableStoreRecord(man->table, reinterpret_cast<void *>(uintptr_t(id)), d) != 0) {
    free_descriptor(d);
    return lo::kFail;
  }
  if (id < kLoStoredDirect) man->direct[id] = d;
  if (id == lo::kIdArray) man->array = d;
  man->count++;
  return 0;
}

KI_API KtStatus KiDataObjectCreateAtom(KtNat32 id, KtNat32 size, KtDataObjectEncoder encoder,
                                       KtDataObjectDecoder decoder) {
  KtStatus st = KiDataObjectCreate(id, 1, 0, nullptr, nullptr, nullptr, nullptr, size);
  if (st) return st;
  // Cannot be null, because the registration above has just succeeded.
  KtDataObject *d = find(id);
  d->encoder = encoder;
  d->decoder = decoder;
  return 0;
}

KtStatus ks_lo_create_variable(KtNat32 id, KtNat32 version, KtNat32 memory_size, KtNat32 flags) {
  // Registered with size 0 so that stream_size becomes 0; the real memory size is put in
  // afterwards. Passing memory_size here would give the type a fixed stream size.
  KtStatus st = KiDataObjectCreate(id, version, 0, nullptr, nullptr, nullptr, nullptr, 0);
  if (st) return st;
  KtDataObject *d = find(id);
  d->memory_size = memory_size;  // a record of that size, coded with a size word
  d->flags = flags;
  return 0;
}

/* ---- fields ------------------------------------------------------------------------------------------------ */

#define LO_FIELD(Name, Type, field, fallback)                                    \
  KI_API KtStatus KiDataObjectSet##Name(KtNat32 id, Type value) {                \
    KtDataObject *d = find(id);                                                  \
    if (!d) return lo::kFail;                                                    \
    d->field = value ? value : (fallback);                                       \
    return 0;                                                                    \
  }                                                                              \
  KI_API Type KiDataObjectGet##Name(KtNat32 id) {                                \
    KtDataObject *d = find(id);                                                  \
    return d ? d->field : nullptr;                                               \
  }

// A type always has an allocator and a deallocator: null puts the default back.
LO_FIELD(Allocator, KtDataObjectAllocator, allocator, default_allocate)
LO_FIELD(Deallocator, KtDataObjectDeallocator, deallocator, KiDeallocate)
LO_FIELD(Encoder, KtDataObjectEncoder, encoder, nullptr)
LO_FIELD(Decoder, KtDataObjectDecoder, decoder, nullptr)
LO_FIELD(UserData, void *, user_data, nullptr)
LO_FIELD(RefGenerator, KtDataObjectRefGenerator, ref_generator, nullptr)
#undef LO_FIELD

KI_API KtStatus KiDataObjectIgnore(KtNat32 id, KtBoolean flag) {
  KtDataObject *d = find(id);
  if (!d) return lo::kFail;
  d->ignored = flag ? 1 : 0;
  return 0;
}

// The LAST_EXISTING bit is masked out because it is not a setting: KiObjectGetFlags derives it
// from last_was_existing. Flags that were read can thus be written back without storing it.
KI_API KtStatus KiObjectSetFlags(KtNat32 id, KtNat32 flags) {
  KtDataObject *d = find(id);
  if (!d) return lo::kFail;
  d->flags = flags & ~KtNat32{KI_DATA_OBJECT_FLAG_LAST_EXISTING};
  return 0;
}

// Gives 0 for an unknown id too, which cannot be told from a type without flags.
KI_API KtNat32 KiObjectGetFlags(KtNat32 id) {
  KtDataObject *d = find(id);
  if (!d) return 0;
  return d->flags | (d->last_was_existing ? KtNat32{KI_DATA_OBJECT_FLAG_LAST_EXISTING} : 0u);
}

// Replaces both call-backs, and null removes one. To change only one, fetch the pair with
// KiObjectGetCallBack and pass the other back.
KI_API KtStatus KiObjectSetCallBack(KtNat32 id, KtDataObjectCallBack read, KtDataObjectCallBack write) {
  KtDataObject *d = find(id);
  if (!d) return lo::kFail;
  d->read_callback = read;
  d->write_callback = write;
  return 0;
}

// Both pointers are required; on failure neither is written.
KI_API KtStatus KiObjectGetCallBack(KtNat32 id, KtDataObjectCallBack *read, KtDataObjectCallBack *write) {
  KtDataObject *d = find(id);
  if (!d || !read || !write) return lo::kFail;
  *read = d->read_callback;
  *write = d->write_callback;
  return 0;
}
