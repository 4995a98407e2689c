// libFuzzer target: the binary archive reader on hostile bytes.
//
// The first input byte chooses how the rest is read: bit 0 reads through a user
// data source that cannot tell its size (the object I/O manager's kind) instead
// of a memory source, bit 1 reads the top-level elements one by one without a
// root, bit 2 converts the archive into a second one. Whatever is read is written
// into a new archive, which must read back; then everything is released, so that
// the leak checker sees what the reader loses.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kiksaio.h"
#include "kimemman.h"
#include "kisystem.h"
#include "la_internal.h"

namespace {

constexpr KtNat32 kNode = 0x0A0001;  // referenceable, with typed and untyped attributes
constexpr KtNat32 kLeaf = 0x0A0002;  // a value
// Bounds the one-by-one loop in read_all, so no input can keep it reading for more than 64 rounds.
constexpr int kMaxTop = 64;

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

/* ---- the element kinds the program knows ------------------------------------------------------------------- */

struct Node {
  // Counts the holders: one for the record or caller that has the node, and one for each entry in
  // another node's `kids`.
  KtInt32 refs;
  KtInt32 value;
  // Owned by the node: node_unknown puts it here and node_release destroys it.
  KcUnknownElement *unknown;
  // Entries of `kids` in use, never above 8.
  KtNat32 count;
  void *kids[8];  // shared nodes held
};

// Drops one reference and frees the node with the last. A child listed twice in `kids` is released
// twice, which matches the two references those entries hold. Null is accepted, so callers need
// not test.
void node_release(Node *n) {
  if (!n || --n->refs > 0) return;
  for (KtNat32 i = 0; i < n->count; ++i) node_release(static_cast<Node *>(n->kids[i]));
  if (n->unknown) KsKSADestroyUnknownData(n->unknown);
  KiDeallocate(n);
}

// The value goes into `a` before the start element is written from it, and the children follow
// inside the element. They are written by reference, so a node held by several parents stays
// shared. Statuses are or-ed so that a later success cannot hide an earlier failure.
KtStatus node_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *n = static_cast<Node *>(object);
  _data v = ki::data_int32(n->value);
  KtStatus st = KsKSAAttributeAdd(a, 1, &v, 0);
  st |= KsKSAWriteStartElement(w, kNode, a);
  for (KtNat32 i = 0; i < n->count; ++i) st |= KsKSAInterpreterWrite(kNode | KI_KSA_WRITE_REFERENCE, w, 0, 0, n->kids[i]);
  return st;
}

KtStatus node_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  auto *n = static_cast<Node *>(KiAllocate(sizeof(Node)));
  if (!n) return KI_STATUS_NO_MEMORY;
  std::memset(n, 0, sizeof *n);
  n->refs = 1;
  // Without the attribute the value stays 0 from the memset.
  if (_data *v = KsKSAReadStackGetAttribute(e, 1, 1)) n->value = v->value.int32;
  // The ring pointer is visited last: the walk begins at ring->next and stops after handling
  // `ring` itself, so a ring of one entry is handled exactly once.
  if (KtGenericReference ring = KsKSAReadStackGetSubElements(e))
    for (KtGenericReference p = ring->next;; p = p->next) {
      auto *r = static_cast<_KtKSAObject *>(p->datum);
      // Only known nodes are taken, and at most eight of them. Other records keep their data and
      // stay with the ring.
      if (r && r->data && r->id == kNode && !(r->flags & KI_KSA_RECORD_UNKNOWN) && n->count < 8) {
        n->kids[n->count++] = r->data;
        // Moves the reference from the record to this node; left in place, the pointer would have
        // two owners and one count.
        r->data = nullptr;
      }
      if (p == ring) break;
    }
  const KtStatus st = KsKSAReadStackReturn(e, n);
  // With a nonzero status the node is still ours, so it goes here together with the children it
  // took.
  if (st) node_release(n);
  return st;
}

void node_destroy(_KtKSAObject *r) {
  node_release(static_cast<Node *>(r->data));
  r->data = nullptr;
}

// Sharing hands out the same pointer with one more reference, not a copy, so each share needs its
// own node_destroy.
void *node_share(_KtKSAObject *r) {
  if (auto *n = static_cast<Node *>(r->data)) ++n->refs;
  return r->data;
}

// Mode 1 gives the node the unknown data in `*u`, replacing and destroying what it had. Any other
// mode lends the node's own pointer, which the node keeps. 0x100 answers both a record without
// data and a node with nothing to lend.
KtStatus node_unknown(_KtKSAObject *r, KtInt32 mode, KcUnknownElement **u) {
  auto *n = static_cast<Node *>(r->data);
  if (!n) return 0x100;
  if (mode == 1) {
    if (n->unknown) KsKSADestroyUnknownData(n->unknown);
    n->unknown = *u;
    return 0;
  }
  *u = n->unknown;
  return n->unknown ? 0 : 0x100;
}

// The object of a leaf is a _data itself, stored whole as attribute 0.
KtStatus leaf_write(KcWriter *w, void *object, KcTagAttributes *a) {
  KtStatus st = KsKSAAttributeAdd(a, 0, static_cast<_data *>(object), 0);
  return st | KsKSAWriteStartElement(w, kLeaf, a);
}

KtStatus leaf_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  _data *v = KsKSAReadStackGetAttribute(e, 0, 0);  // taken: the leaf owns what it points to
  // A leaf without its value returns no object, yet is not an error.
  if (!v) return 0;
  _data *d = KiDataCreate();
  if (!d) {
    la_data_free_deep(v);
    return KI_STATUS_NO_MEMORY;
  }
  *d = *v;
  const KtStatus st = KsKSAReadStackReturn(e, d);
  if (st) {
    la_data_free_deep(d);
    KiDataDestroy(d);
  }
  return st;
}

void leaf_destroy(_KtKSAObject *r) {
  auto *d = static_cast<_data *>(r->data);
  // The contents go before the _data that points to them.
  la_data_free_deep(d);
  KiDataDestroy(d);
  r->data = nullptr;
}

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryKSAIO);
  if (KI_FAILED(KiSystemStart())) return false;
  KcTagIntBase *n = KsKSAInterpreterDeclare(kNode | KI_KSA_REFERENCEABLE, "Node", 0x07050000, nullptr, node_read,
                                            node_write, node_destroy, node_share, node_unknown, nullptr);
  KcTagIntBase *l = KsKSAInterpreterDeclare(kLeaf, "Leaf", 0x07050000, nullptr, leaf_read, leaf_write, leaf_destroy,
                                            nullptr, nullptr, nullptr);
  if (!n || !l) return false;
  KsKSAInterpreterDeclareAttribute(n, 1, "value", KI_TYPE_INT32);
  KsKSAInterpreterDeclareAttribute(n, 2, "any", 0);
  // Type 0 leaves the value untyped, so that a leaf can carry a string, a double or an array
  // alike.
  KsKSAInterpreterDeclareAttribute(l, 0, nullptr, 0);
  return true;
}

/* ---- sources ------------------------------------------------------------------------------------------------- */

struct Input {
  const unsigned char *bytes;
  // `at` never passes `size`; input_read relies on this when it subtracts.
  size_t size, at;
};

KtStatus input_read(void *destination, KtNat32 count, void *handle) {
  auto *in = static_cast<Input *>(handle);
  // All or nothing: with size 10 and at 8, a request for 4 exceeds the 2 left, answers 2 and does
  // not move. A null destination skips the bytes.
  if (count > in->size - in->at) return 2;
  if (destination) std::memcpy(destination, in->bytes + in->at, count);
  in->at += count;
  return 0;
}

KtStatus input_seek(uint64_t position, void *handle) {
  auto *in = static_cast<Input *>(handle);
  // Seeking to the very end is allowed; it leaves nothing to read.
  if (position > in->size) return 2;
  in->at = size_t(position);
  return 0;
}

KcDataSource *memory_of(const unsigned char *bytes, size_t size) {
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  // A copy, because the source takes over the block while `bytes` stays the caller's. Empty input
  // still gets a block of one byte, but is announced with size 0.
  void *block = s ? KiAllocate(KtNat32(size ? size : 1)) : nullptr;
  if (!block) {
    KsKSADestroyDataSource(s);
    return nullptr;
  }
  if (size) std::memcpy(block, bytes, size);
  KsKSADataSourceMemorySetBuffer(s, block, KtNat32(size));
  return s;
}

/* ---- reading, writing back, reading again --------------------------------------------------------------------- */

std::vector<_KtKSAObject *> take(_KtKSAObject &r) {
  std::vector<_KtKSAObject *> out;
  if (r.id == KI_KSA_ID_ROOT && r.data) {
    auto *root = static_cast<KcRootElement *>(r.data);
    while (_KtKSAObject *c = root->ExtractNextChild()) out.push_back(c);
  } else if (r.data) {
    if (_KtKSAObject *c = la_record_create(r.id, r.data, r.group, r.flags)) {
      out.push_back(c);
      // The new record owns the data now; without this the destroy below would release it as well.
      // If no record could be made, that destroy releases the data.
      r.data = nullptr;
    }
  }
  KiKSAObjectDestroy(&r);
  return out;
}

void release(std::vector<_KtKSAObject *> &records) {
  for (_KtKSAObject *r : records) la_record_destroy(r);
  records.clear();
}

std::vector<_KtKSAObject *> read_all(KcDataSource *s, bool one_by_one) {
  std::vector<_KtKSAObject *> got;
  if (!one_by_one) {
    _KtKSAObject r{};
    if (!KI_FAILED(KsKSARead(s, &r))) return take(r);
    // A failed read may have left something in the record.
    KiKSAObjectDestroy(&r);
    return got;
  }
  for (int i = 0; i < kMaxTop; ++i) {
    _KtKSAObject r{};
    const KtStatus st = KsKSARead(s, &r);
    // Taken before the status is looked at, so that whatever came with a failing read is released
    // too.
    std::vector<_KtKSAObject *> one = take(r);
    got.insert(got.end(), one.begin(), one.end());
    if (st || one.empty()) break;
  }
  return got;
}

// What was read is written again; that archive must read back with as many records.
void write_back(const std::vector<_KtKSAObject *> &records) {
  KcDataSource *out = KsKSACreateDataSourceMemory(0);
  if (!out) return;
  KcObjectWriter w;
  KtStatus st = w.Open(out);
  st |= w.WriteRootStart();
  size_t written = 0;
  for (const _KtKSAObject *r : records)
    if (r->data && r->id != la::kEnd) {
      // A record marked as mapped is written by reference again, so shared objects remain shared
      // in the new archive.
      st |= w.Write(r->data, r->id | ((r->flags & KI_KSA_RECORD_MAPPED) ? KI_KSA_WRITE_REFERENCE : 0), 0, nullptr,
                    r->flags, r->group);
      ++written;
    }
  st |= w.WriteRootEnd();
  st |= w.Close();
  if (!KI_FAILED(st)) {
    std::vector<_KtKSAObject *> again = read_all(out, false);
    if (again.size() != written) {
      std::fprintf(stderr, "an archive written from what was read reads back as %zu records, not %zu\n", again.size(),
                   written);
      std::abort();
    }
    release(again);
  }
  KsKSADestroyDataSource(out);
}

/* ---- seeds ---------------------------------------------------------------------------------------------------------- */

// Archives this system writes, as starting points: written to the directory named
// by KI_KSAIO_SEEDS, once per way of reading, plain and compressed.
void write_seeds(const char *dir) {
  Node *shared = static_cast<Node *>(KiAllocate(sizeof(Node)));
  Node *top = static_cast<Node *>(KiAllocate(sizeof(Node)));
  std::memset(shared, 0, sizeof(Node));
  std::memset(top, 0, sizeof(Node));
  shared->refs = 3;  // the top's two and this one
  shared->value = 2;
  top->refs = 1;
  top->value = 1;
  top->count = 2;
  top->kids[0] = top->kids[1] = shared;
  static float floats[] = {1, 2, 3};
  static char a[] = "a", bc[] = "bc";
  static char *strings[] = {a, bc};
  _data leaves[4] = {ki::data_string("leaf"), ki::data_double(0.5), ki::data_none(), ki::data_none()};
  leaves[2].type = KI_TYPE_FLOAT_ARRAY;
  leaves[2].value.array = {3, floats};
  leaves[3].type = KI_TYPE_POINTER_ARRAY;
  leaves[3].value.array = {2, strings};
  for (KtNat32 pager : {0u, 2u}) {
    _data flags = ki::data_bits(pager);
    KiControlSet(KI_CTL_KSA_PAGER_FLAGS, &flags);
    _data exponent = ki::data_none();
    exponent.type = KI_TYPE_NAT8;
    exponent.value.nat8 = 8;
    KiControlSet(KI_CTL_KSA_PAGE_EXPONENT, &exponent);
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    KcObjectWriter w;
    w.Open(s);
    w.WriteRootStart();
    w.Write(top, kNode | KI_KSA_WRITE_REFERENCE, 0, nullptr);
    // Already written as a child of `top`, so the archive meets the same node again at its top
    // level.
    w.Write(shared, kNode | KI_KSA_WRITE_REFERENCE, 0, nullptr);
    for (_data &d : leaves) w.Write(&d, kLeaf, 0, nullptr, 0, 3);
    // An element without an object.
    w.Write(nullptr, kNode, 0, nullptr);
    w.WriteRootEnd();
    w.Close();
    void *block = nullptr;
    const KtNat32 n = KsKSADataSourceMemoryGetBuffer(s, &block);
    // The same archive follows each leading byte: memory source, user source, one by one, and
    // conversion. Pager 2 with byte 4 gives seed2_4.
    for (unsigned char how : {0, 1, 2, 4}) {
      const std::string path = std::string(dir) + "/seed" + std::to_string(pager) + "_" + std::to_string(how);
      if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(&how, 1, 1, f);
        std::fwrite(block, 1, n, f);
        std::fclose(f);
      }
    }
    KsKSADestroyDataSource(s);
  }
  // Releasing `top` drops both of its references to `shared`, from 3 to 1; the next call frees it.
  node_release(top);
  node_release(shared);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *dir = std::getenv("KI_KSAIO_SEEDS"))
    if (start()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Writing seeds has already started the kernel, which Peek shows; it must not be started twice.
  static const bool up = KcTagManager::Peek() ? true : start();
  if (!up || size == 0) return 0;
  const unsigned char how = data[0];
  const unsigned char *bytes = data + 1;
  const size_t n = size - 1;
  // The user source reads through a pointer to this, so it has to outlive `s`.
  Input in{bytes, n, 0};
  KcDataSource *s = (how & 1) ? ks_la_create_data_source_user(0, input_read, nullptr, input_seek, nullptr, nullptr,
                                                              &in, nullptr)
                              : memory_of(bytes, n);
  if (!s) return 0;
  if (how & 1) s->mode = KI_KSA_OPEN_READ | KI_KSA_OPEN_WRITE | KI_KSA_OPEN_FOREIGN;
  // Conversion is tested first, so bit 1 has no effect beside it: 6 acts as 4.
  if (how & 4) {
    KcDataSource *to = KsKSACreateDataSourceMemory(0);
    if (to && !KI_FAILED(KsKSAConvert(s, to))) {
      // A converted archive reads as the source does.
      std::vector<_KtKSAObject *> records = read_all(to, false);
      release(records);
    }
    KsKSADestroyDataSource(to);
  } else {
    std::vector<_KtKSAObject *> records = read_all(s, (how & 2) != 0);
    write_back(records);
    release(records);
  }
  KsKSADestroyDataSource(s);
  return 0;
}
