// The carriers of a saved solution besides a plain mesh file: the archive element
// "RadiositySolution", whose one attribute holds the bytes of the mesh file, and the
// object-stream record of type 0x60002 (the compressed and the whole size, then the
// compressed bytes). Both move the bytes through the mesh module's byte hooks,
// replaced for the one save or restore and put back; with an open file as the object
// they copy the file's bytes instead (the session keeps solutions in files).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "ki_object_type.hpp"
#include "kiksaio.h"
#include "kimemman.h"
#include "kimeshio.h"
#include "kiobject.h"
#include "rp_store.h"

namespace rp {
namespace {

// Moves the bytes of a solution between the mesh module and an archive element or an object
// stream. On the archive path KiRadiositySave and KiRadiosityRestore call back into the two byte
// hooks, which find their buffer through current and current_left in the shared Store; on the
// stream path the object module's default-stream functions serve as the hook. That shared target
// is set before the hook goes in and cleared once the call is over. ks_rp_update_save declares
// both carriers and can be called again until both are declared, while ks_rp_init_rest and
// ks_rp_term_rest bracket the restore state.
constexpr KtNat32 kArchiveModule = 150, kObjectModule = 112;
// Returned when the element's attribute is absent or not a byte array, and when a save into memory
// yields no usable bytes.
constexpr KtStatus kMissing = KI_STATUS_FAIL;
// What a record may say it holds: a solution file of up to 1 GiB.
constexpr KtNat32 kMaxBytes = 1u << 30;

/* ---- files ------------------------------------------------------------------------------------------------- */

// The whole file, from its start, in a block of KiAllocate.
KtStatus read_file(FILE *f, void **bytes, KtNat32 *count) {
  *bytes = nullptr;
  *count = 0;
  // Writes still held in the stdio buffer must reach the file first, or the size measured at its
  // end would be short.
  if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_END) != 0) return kRefused;
  const long size = std::ftell(f);
  // The limit also keeps the later casts to 32 bits exact, since 1 GiB fits in a KtNat32.
  if (size < 0 || static_cast<unsigned long>(size) > kMaxBytes) return kRefused;
  std::rewind(f);
  // An empty file still gets a block of one byte, so a null block can only mean that memory ran
  // out. On success the caller owns the block and must free it with KiDeallocate.
  void *block = KiAllocate(size ? static_cast<KtNat32>(size) : 1);
  if (!block) return kNoMemory;
  if (std::fread(block, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
    KiDeallocate(block);
    return kRefused;
  }
  *bytes = block;
  *count = static_cast<KtNat32>(size);
  return 0;
}

// The file becomes the bytes: cut to nothing, written from its start and flushed.
KtStatus write_file(FILE *f, const void *bytes, KtNat32 count) {
  if (std::fflush(f) != 0) return kRefused;
  // Cutting a file does not move its position. Without the rewind, the new bytes would land at the
  // old offset behind a gap of zeros.
  std::rewind(f);
  struct stat info {};
  const int fd = fileno(f);
  // Only a regular file can be cut; a device is written over.
  if (fd < 0 || fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)) return kRefused;
  // A count of 0 skips the write and leaves a regular file empty, which counts as success.
  if (count && std::fwrite(bytes, 1, count, f) != count) return kRefused;
  return std::fflush(f) == 0 ? 0 : kRefused;
}

/* ---- the mesh module's hooks ---------------------------------------------------------------------------------- */

KtStatus rp_current_mem_buf_write_bytes(KtNat32 count, const void *bytes) {
  State *s = ks_ra_state();
  Store &st = ks_rp_store();
  auto put = s ? archive_call<decltype(&KiMemoryBufferPut)>(*s, KI_CB_KSA_MEMORY_BUFFER_PUT) : nullptr;
  // With no buffer set as current the hook refuses, so a call outside rp_solution_lwa_write writes
  // nothing.
  if (!put || !st.current) return kRefused;
  return put(st.current, bytes, count);
}

// Exactly the bytes asked for, or a failure: the binary form only (no tokens).
KtStatus rp_current_mem_buf_read_bytes(KtNat32 *count, void *destination) {
  State *s = ks_ra_state();
  Store &st = ks_rp_store();
  auto get = s ? archive_call<decltype(&KiMemoryBufferGet)>(*s, KI_CB_KSA_MEMORY_BUFFER_GET) : nullptr;
  // The check comes before the read, so a request that is too long takes nothing: with 10 bytes
  // left, asking for 12 is refused and the 10 remain.
  if (!get || !st.current || !count || *count == 0 || *count > st.current_left) return kRefused;
  const KtStatus r = get(st.current, destination, *count);
  if (r) return r;
  // Counted down only after a good read. The count starts as the attribute's length, set by
  // rp_solution_lwa_read.
  st.current_left -= *count;
  return 0;
}

// Replaces a hook of the mesh module and sets the binary form; puts the hook back.
class MeshHook {
 public:
  // The old hook is fetched in the initialiser list, before the body replaces it; the other way
  // round the new hook would be saved as the old one. The caller must check status() before it
  // starts the save or restore.
  MeshHook(KtNat32 id, KtFunc f) : id_(id), saved_(KiCallBackGet(id)) {
    status_ = KiCallBackSet(id, f);
    if (!status_) {
      _data form = ki::data_nat32(KI_MESH_FORM_BINARY);
      form.type = KI_TYPE_ENUM;
      status_ = KiControlSet(KI_CTL_MESH_FORM, &form);
    }
  }
  // Runs at the end of the enclosing block, also on an early return, and whether or not the
  // constructor succeeded.
  ~MeshHook() { KiCallBackSet(id_, saved_); }
  // A copy would put the saved hook back a second time, perhaps over one installed since.
  MeshHook(const MeshHook &) = delete;
  MeshHook &operator=(const MeshHook &) = delete;
  KtStatus status() const { return status_; }

 private:
  KtNat32 id_;
  KtFunc saved_;
  KtStatus status_ = 0;
};

/* ---- the archive element ------------------------------------------------------------------------------------------ */

KtStatus rp_solution_lwa_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  State *s = ks_ra_state();
  if (!s) return kBad;
  auto add = archive_call<decltype(&KsKSAAttributeAdd)>(*s, KI_CB_KSA_ATTRIBUTE_ADD);
  auto start = archive_call<decltype(&KsKSAWriteStartElement)>(*s, KI_CB_KSA_WRITE_START_ELEMENT);
  auto end = archive_call<decltype(&KsKSAWriteEndElement)>(*s, KI_CB_KSA_WRITE_END_ELEMENT);
  auto create = archive_call<decltype(&KiMemoryBufferCreate)>(*s, KI_CB_KSA_MEMORY_BUFFER_CREATE);
  auto destroy = archive_call<decltype(&KiMemoryBufferDestroy)>(*s, KI_CB_KSA_MEMORY_BUFFER_DESTROY);
  auto detach = archive_call<decltype(&KiMemoryBufferDetachBuffer)>(*s, KI_CB_KSA_MEMORY_BUFFER_DETACH);
  // The archive functions are looked up and checked before anything is allocated or written, so a
  // missing one leaves no half-written element.
  if (!add || !start || !end || !create || !destroy || !detach) return kBad;
  void *bytes = nullptr;
  KtNat32 count = 0;
  if (object) {
    // A non-null object is an open file and the mesh module is not involved; a null object means
    // the current solution of the session.
    if (const KtStatus st = read_file(static_cast<FILE *>(object), &bytes, &count)) return st;
  } else {
    KcGrowBuffer *buffer = create(0, 0);
    if (!buffer) return kNoMemory;
    KtStatus st = 0;
    {
      MeshHook hook(KI_CB_MESH_WRITE, ki::as_func(rp_current_mem_buf_write_bytes));
      if ((st = hook.status())) {
        destroy(buffer);
        return st;
      }
      // Set only after the hook is in place and cleared straight after the save, because the hook
      // writes to whatever buffer is current.
      ks_rp_store().current = buffer;
      st = KiRadiositySave();
      ks_rp_store().current = nullptr;
    }
    // Detaching comes before destroying, so the bytes outlive the buffer and can be handed to the
    // attribute below.
    const KtStatus detached = detach(buffer, &bytes, &count);
    destroy(buffer);
    // Here a nonzero status of any kind, not just a failure, gives up the element, and the
    // detached bytes are freed.
    if (st || detached) {
      KiDeallocate(bytes);
      return kMissing;
    }
  }
  _data value = ki::data_none();
  value.type = KI_TYPE_NAT8_ARRAY;
  value.value.array = KtDataArray{count, bytes};
  // The attribute has to be in the list before the start element is written with that list. The
  // statuses are joined by OR, so an early failure is still reported although the later calls run.
  KtStatus st = add(attributes, 0, &value, 1);
  st |= start(writer, kSolutionType, attributes);
  return st | end(writer, kSolutionType);
}

KtStatus rp_solution_lwa_read(KcTagStackElement *element, KtNat32 flags) {
  // A failure passed in goes back unchanged and nothing is restored.
  if (flags & KI_STATUS_FAIL) return flags;
  State *s = ks_ra_state();
  if (!s) return kBad;
  auto get = archive_call<decltype(&KsKSAReadStackGetAttribute)>(*s, KI_CB_KSA_READ_STACK_GET_ATTRIBUTE);
  auto create = archive_call<decltype(&KiMemoryBufferCreate)>(*s, KI_CB_KSA_MEMORY_BUFFER_CREATE);
  auto destroy = archive_call<decltype(&KiMemoryBufferDestroy)>(*s, KI_CB_KSA_MEMORY_BUFFER_DESTROY);
  auto attach = archive_call<decltype(&KiMemoryBufferAttachBuffer)>(*s, KI_CB_KSA_MEMORY_BUFFER_ATTACH);
  auto detach = archive_call<decltype(&KiMemoryBufferDetachBuffer)>(*s, KI_CB_KSA_MEMORY_BUFFER_DETACH);
  if (!get || !create || !destroy || !attach || !detach) return kBad;
  const _data *a = get(element, 0, 1);  // the bytes stay the element's
  if (!a || a->type != KI_TYPE_NAT8_ARRAY) return kMissing;
  void *bytes = a->value.array.elements;
  // A null array counts as empty whatever length it states.
  const KtNat32 count = bytes ? a->value.array.count : 0;
  // In file mode an empty attribute is still written and leaves an empty file, while the restore
  // from memory below refuses it.
  if (s->solution_file) return write_file(static_cast<FILE *>(s->solution_file), bytes, count);
  if (!count) return kRefused;
  KcGrowBuffer *buffer = create(0, 0);
  if (!buffer) return kNoMemory;
  KtStatus st = attach(buffer, bytes, count);
  if (!st) {
    Store &store = ks_rp_store();
    store.current = buffer;
    // Both fields must be set before the restore starts, since the read hook refuses any request
    // larger than current_left.
    store.current_left = count;
    {
      MeshHook hook(KI_CB_MESH_READ, ki::as_func(rp_current_mem_buf_read_bytes));
      st = hook.status() ? hook.status() : KiRadiosityRestore();
    }
    store.current = nullptr;
    store.current_left = 0;
    void *back = nullptr;
    KtNat32 length = 0;
    // The buffer only borrowed the element's bytes. They are taken out again before destroy, so
    // the buffer no longer holds them when it goes.
    detach(buffer, &back, &length);
  }
  destroy(buffer);
  return st;
}

/* ---- the object-stream record ----------------------------------------------------------------------------------------- */

using ValueFn = KtStatus (*)(KtNat32 type, void *value, KtObjectStream *stream);

// The object module's functions that the record needs.
struct StreamCalls {
  // The callbacks are looked up anew for each record, when a StreamCalls is constructed; one that
  // is not registered stays null and makes all() false.
  ValueFn write = ki::callback<ValueFn>(0x700004), read = ki::callback<ValueFn>(0x700005);
  decltype(&KiDataObjectWriteBytes) write_bytes = ki::callback<decltype(&KiDataObjectWriteBytes)>(0x70000C);
  decltype(&KiDataObjectReadBytes) read_bytes = ki::callback<decltype(&KiDataObjectReadBytes)>(0x70000D);
  decltype(&KiDataObjectCompress) compress = ki::callback<decltype(&KiDataObjectCompress)>(0x70000E);
  decltype(&KiDataObjectDecompress) decompress = ki::callback<decltype(&KiDataObjectDecompress)>(0x70000F);
  decltype(&KsStreamSetDefaultWrite) default_write = ki::callback<decltype(&KsStreamSetDefaultWrite)>(0x700010);
  decltype(&KsStreamWriteDefault) write_default = ki::callback<decltype(&KsStreamWriteDefault)>(0x700011);
  decltype(&KsStreamSetDefaultRead) default_read = ki::callback<decltype(&KsStreamSetDefaultRead)>(0x700012);
  decltype(&KsStreamReadDefault) read_default = ki::callback<decltype(&KsStreamReadDefault)>(0x700013);
  decltype(&KsStreamCreateInternal) create = ki::callback<decltype(&KsStreamCreateInternal)>(0x700015);
  decltype(&KsStreamCloseInternal) close = ki::callback<decltype(&KsStreamCloseInternal)>(0x700016);
  decltype(&KsStreamLength) length = ki::callback<decltype(&KsStreamLength)>(0x700017);
  decltype(&KsStreamMemoryStart) start = ki::callback<decltype(&KsStreamMemoryStart)>(0x700018);
  bool all() const {
    return write && read && write_bytes && read_bytes && compress && decompress && default_write && write_default &&
           default_read && read_default && create && close && length && start;
  }
};

KtStatus rp_save_to_stream(void *object, KtObjectStream *stream) {
  const StreamCalls c;
  if (!c.all()) return kBad;
  void *owned = nullptr;  // the file's bytes
  const void *bytes = nullptr;
  KtNat32 count = 0;
  KtObjectStream *inner = nullptr;
  KtStatus st = 0;
  if (object) {
    if ((st = read_file(static_cast<FILE *>(object), &owned, &count))) return st;
    bytes = owned;
  } else {
    inner = c.create(nullptr, 0, stream);
    if (!inner) return kNoMemory;
    // The default stream is chosen before its write function becomes the hook, and reset only
    // after the hook is gone, so the mesh module cannot write without a target.
    c.default_write(inner);
    {
      MeshHook hook(KI_CB_MESH_WRITE, ki::as_func(c.write_default));
      st = hook.status() ? hook.status() : KiRadiositySave();
    }
    c.default_write(nullptr);
    // These bytes lie in the inner stream's own memory, so that stream has to stay open until they
    // are compressed.
    bytes = c.start(inner);
    count = c.length(inner);
  }
  void *packed = nullptr;
  KtNat32 packed_length = 0;
  // KI_FAILED lets a warning through: the record is still written, and the warning stays in the
  // returned status.
  if (!KI_FAILED(st)) st |= c.compress(bytes, count, &packed, &packed_length);
  if (!KI_FAILED(st)) {
    // rp_restore_from_stream reads in this same order, packed size, whole size, bytes, so the two
    // functions must change together.
    st |= c.write(KI_DATA_OBJECT_NAT32, &packed_length, stream);
    st |= c.write(KI_DATA_OBJECT_NAT32, &count, stream);
    if (!KI_FAILED(st)) st |= c.write_bytes(packed, packed_length, stream);
  }
  KiDeallocate(packed);
  KiDeallocate(owned);
  if (inner) st |= c.close(inner, 1, stream);
  return st;
}

KtStatus rp_restore_from_stream(void *object, KtObjectStream *stream) {
  const StreamCalls c;
  if (!c.all()) return kBad;
  KtNat32 packed_length = 0, count = 0;
  KtStatus st = c.read(KI_DATA_OBJECT_NAT32, &packed_length, stream);
  if (!KI_FAILED(st)) st |= c.read(KI_DATA_OBJECT_NAT32, &count, stream);
  if (KI_FAILED(st)) return st;
  // Deflate makes at most about a thousand bytes of one.
  if (packed_length > kMaxBytes || count > kMaxBytes || uint64_t(count) > uint64_t(packed_length) * 1032 + 64)
    return kRefused;
  // Both sizes have passed the limits by now. With 10 packed bytes, a whole size of up to 10 *
  // 1032 + 64 = 10384 is accepted; the product is taken in 64 bits because near 1 GiB it would
  // wrap in 32.
  void *packed = KiAllocate(packed_length ? packed_length : 1);
  if (!packed) return kNoMemory;
  if (const KtStatus r = c.read_bytes(packed, packed_length, stream)) {
    KiDeallocate(packed);
    return st | r;
  }
  void *bytes = KiAllocate(count ? count : 1);
  if (!bytes) {
    KiDeallocate(packed);
    return kNoMemory;
  }
  const KtStatus z = c.decompress(packed, packed_length, bytes, count);
  KiDeallocate(packed);
  if (z) {
    KiDeallocate(bytes);
    return st | z;
  }
  if (object) {
    st |= write_file(static_cast<FILE *>(object), bytes, count);
    KiDeallocate(bytes);
    return st;
  }
  // The unpacked block is freed here only if no stream could be made over it; otherwise it must
  // last until the restore has read it.
  KtObjectStream *inner = c.create(bytes, count, stream);
  if (!inner) {
    KiDeallocate(bytes);
    return kNoMemory;
  }
  c.default_read(inner);
  {
    MeshHook hook(KI_CB_MESH_READ, ki::as_func(c.read_default));
    st |= hook.status() ? hook.status() : KiRadiosityRestore();
  }
  c.default_read(nullptr);
  return st | c.close(inner, 1, stream);
}

/* ---- declarations ---------------------------------------------------------------------------------------------------- */

void *no_allocation(KtNat32) { return nullptr; }
// The object of this type is an open file or null, never a block of its own, so there is nothing
// to allocate or free and a copy is the same pointer.
KtStatus no_deallocation(void *) { return 0; }
void *same_object(void *object) { return object; }

KtStatus declare_stream(Store &store) {
  // Returning 0 without setting the flag lets a later call try again once the object module
  // answers 0.
  if (store.stream_declared || KiModuleIsInitialised(kObjectModule, 0) != 0) return 0;
  if (!KiCallBackGet(0x950006) && !KiCallBackGet(0x700006)) return 0;
  const KtStatus st = ki::declare_object_type(kSolutionType, kSolutionStreamVersion, rp_save_to_stream,
                                              rp_restore_from_stream, no_allocation, no_deallocation, same_object);
  if (KI_FAILED(st)) return st;
  // Set only when the declaration did not fail, so a failed one is tried again at the next call.
  store.stream_declared = true;
  return st;
}

KtStatus declare_element(State &s, Store &store) {
  if (store.element_declared || KiModuleIsInitialised(kArchiveModule, 0) != 0) return 0;
  auto known = archive_call<decltype(&KsKSAInterpreterGet)>(s, KI_CB_KSA_INTERPRETER_GET);
  auto declare = archive_call<decltype(&KsKSAInterpreterDeclare)>(s, KI_CB_KSA_INTERPRETER_DECLARE);
  auto attribute = archive_call<decltype(&KsKSAInterpreterDeclareAttribute)>(s, KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE);
  auto map = archive_call<decltype(&KsKSAMapTAG2LOB)>(s, KI_CB_KSA_MAP_TAG_TO_OBJECT);
  if (!known || !declare || !attribute || !map) return 0;
  // If the interpreter already knows the type it is not declared twice; the flag just records
  // that.
  if (known(kSolutionType)) {
    store.element_declared = true;
    return 0;
  }
  KcTagIntBase *element = declare(kSolutionType, "RadiositySolution", kCriteriaElementVersion, nullptr,
                                  rp_solution_lwa_read, rp_solution_lwa_write, nullptr, nullptr, nullptr, nullptr);
  if (!element) return kNoMemory;
  KtStatus st = attribute(element, 0, nullptr, KI_TYPE_NAT8_ARRAY);
  st |= map(kSolutionType, kSolutionType);
  // Set whatever the attribute and the mapping returned, because the element itself is declared by
  // now. Their statuses still go back to the caller.
  store.element_declared = true;
  return st;
}

}  // namespace

KtStatus ks_rp_update_save(State &s) {
  Store &store = ks_rp_store();
  if (!store.save_ready) return 0;
  // The bitwise OR, unlike a logical one, runs both declarations even if one fails.
  return declare_stream(store) | declare_element(s, store);
}

KtStatus ks_rp_init_rest(State &) {
  Store &store = ks_rp_store();
  // Init and term must alternate: a second init without a term between them is refused and changes
  // nothing, and so is a term without an init.
  if (store.restore_ready) return kBad;
  store.restore_ready = true;
  store.saved_global_state = 5;
  store.old_solution = false;
  return 0;
}

KtStatus ks_rp_term_rest(State &) {
  Store &store = ks_rp_store();
  if (!store.restore_ready) return kBad;
  store.restore_ready = false;
  store.saved_global_state = 5;
  store.old_solution = false;
  return 0;
}

}  // namespace rp
