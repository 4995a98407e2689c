// A running kernel with the memory module and the archive module, a small tree of
// nodes with an element kind of its own to write and read archives with, and
// helpers for looking at the bytes of archives.
#ifndef KI_LA_TEST_H
#define KI_LA_TEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kiksaio.h"
#include "kimemman.h"
#include "la_internal.h"

namespace latest {

using Bytes = std::vector<unsigned char>;

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryKSAIO);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

inline KtNat32 be(const Bytes &b, size_t at) {
  return KtNat32(b.at(at)) << 24 | KtNat32(b.at(at + 1)) << 16 | KtNat32(b.at(at + 2)) << 8 | b.at(at + 3);
}
inline void put_be(Bytes &b, KtNat32 v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline Bytes be_bytes(std::initializer_list<KtNat32> words) {
  Bytes b;
  for (KtNat32 w : words) put_be(b, w);
  return b;
}

inline Bytes cat_bytes(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The bytes a memory data source holds.
inline Bytes contents(KcDataSource *s) {
  void *block = nullptr;
  const KtNat32 n = KsKSADataSourceMemoryGetBuffer(s, &block);
  if (!block || n == la::kBadArg) return {};
  auto *p = static_cast<unsigned char *>(block);
  return Bytes(p, p + n);
}

// A memory data source holding a copy of the bytes.
inline KcDataSource *source_of(const Bytes &b, KtNat32 text = 0) {
  KcDataSource *s = KsKSACreateDataSourceMemory(text);
  void *block = s ? KiAllocate(KtNat32(b.empty() ? 1 : b.size())) : nullptr;
  if (!block) {
    KsKSADestroyDataSource(s);
    return nullptr;
  }
  if (!b.empty()) std::memcpy(block, b.data(), b.size());
  KsKSADataSourceMemorySetBuffer(s, block, KtNat32(b.size()));
  return s;
}

// Sets a control of the archive module.
inline KtStatus set_control(KtNat32 id, KtType type, KtNat32 word) {
  _data d = ki::data_nat32(word);
  d.type = type;
  if (type == KI_TYPE_NAT8) {
    d.value.nat32 = 0;
    d.value.nat8 = KtNat8(word);
  }
  return KiControlSet(id, &d);
}

/* ---- a tree of nodes ------------------------------------------------------------------------------------------------ */

constexpr KtNat32 kNode = 0x0A0001;   // "Node": referenceable, listed in the definitions
constexpr KtNat32 kLeaf = 0x0A0002;   // "Leaf": a value only
constexpr KtNat32 kNodeVersion = 0x07050000u;

struct Node {
  KtInt32 value = 0;
  std::string text;
  std::vector<Node *> kids;
  std::vector<KtInt32> leaves;
  _data any = ki::data_none();  // attribute 3, untyped: written when its type is not 0
  KtInt32 extra = 0;            // attribute 4 where it is declared
  int refs = 1;
  KcUnknownElement *unknown = nullptr;
};

inline int &live_nodes() {
  static int n = 0;
  return n;
}

inline Node *make_node(KtInt32 value, const std::string &text = {}) {
  ++live_nodes();
  auto *n = new Node;
  n->value = value;
  n->text = text;
  return n;
}

inline void release(Node *n) {
  if (!n || --n->refs > 0) return;
  for (Node *k : n->kids) release(k);
  if (n->unknown) KsKSADestroyUnknownData(n->unknown);
  --live_nodes();
  delete n;
}

// How nodes are written: kids with the reference request when `shared`.
inline bool &write_shared() {
  static bool shared = true;
  return shared;
}

inline KtStatus node_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *n = static_cast<Node *>(object);
  _data v = ki::data_int32(n->value);
  KtStatus st = KsKSAAttributeAdd(a, 1, &v, 0);
  if (!n->text.empty()) {
    _data t = ki::data_string(n->text.c_str());
    st |= KsKSAAttributeAdd(a, 2, &t, 0);
  }
  if (n->any.type) st |= KsKSAAttributeAdd(a, 3, &n->any, 0);
  if (n->extra) {
    _data x = ki::data_int32(n->extra);
    st |= KsKSAAttributeAdd(a, 4, &x, 0);
  }
  st |= KsKSAWriteStartElement(w, kNode, a);
  for (KtInt32 leaf : n->leaves) {
    KtInt32 copy = leaf;
    st |= KsKSAInterpreterWrite(kLeaf, w, 0, 0, &copy);
  }
  for (Node *k : n->kids) st |= KsKSAInterpreterWrite(kNode | (write_shared() ? KI_KSA_WRITE_REFERENCE : 0), w, 0, 0, k);
  return st;
}

inline KtStatus node_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  Node *n = make_node(0);
  if (_data *v = KsKSAReadStackGetAttribute(e, 1, 1)) n->value = v->value.int32;
  if (_data *t = KsKSAReadStackGetAttribute(e, 2, 1)) n->text = t->value.string;
  if (_data *a = KsKSAReadStackGetAttribute(e, 3, 1))
    if (la_encoding_class(a->type) == la_encoding_class(KI_TYPE_INT32)) n->any = *a;  // plain words only
  if (KsKSAInterpreterGet(kNode)->Declaration(4))  // what this program knows only
    if (_data *x = KsKSAReadStackGetAttribute(e, 4, 1)) n->extra = x->value.int32;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  if (ring) {
    KtGenericReference p = ring->next;
    for (;;) {
      auto *r = static_cast<_KtKSAObject *>(p->datum);
      if (r && (r->flags & KI_KSA_RECORD_UNKNOWN)) {
        // not ours: left for the unknown data
      } else if (r && r->data && r->id == kNode) {
        n->kids.push_back(static_cast<Node *>(r->data));
        r->data = nullptr;
      } else if (r && r->data && r->id == kLeaf) {
        n->leaves.push_back(*static_cast<KtInt32 *>(r->data));
        KiDeallocate(r->data);
        r->data = nullptr;
      }
      if (p == ring) break;
      p = p->next;
    }
  }
  const KtStatus st = KsKSAReadStackReturn(e, n);
  if (st) release(n);
  return st;
}

inline void node_destroy(_KtKSAObject *r) {
  release(static_cast<Node *>(r->data));
  r->data = nullptr;
}

inline void *node_share(_KtKSAObject *r) {
  auto *n = static_cast<Node *>(r->data);
  if (n) ++n->refs;
  return n;
}

inline KtStatus node_unknown(_KtKSAObject *r, KtInt32 mode, KcUnknownElement **u) {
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

inline KtStatus leaf_write(KcWriter *w, void *object, KcTagAttributes *a) {
  _data v = ki::data_int32(*static_cast<KtInt32 *>(object));
  KtStatus st = KsKSAAttributeAdd(a, 0, &v, 0);
  return st | KsKSAWriteStartElement(w, kLeaf, a);
}

inline KtStatus leaf_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  _data *v = KsKSAReadStackGetAttribute(e, 0, 1);
  if (!v) return 0;
  auto *p = static_cast<KtInt32 *>(KiAllocate(4));
  if (!p) return KI_STATUS_NO_MEMORY;
  *p = v->value.int32;
  const KtStatus st = KsKSAReadStackReturn(e, p);
  if (st) KiDeallocate(p);
  return st;
}

// Declares "Node" (attributes 1 value, 2 text, 3 any untyped, and 4 extra when
// asked) and "Leaf".
inline void declare_nodes(bool with_node = true, bool with_leaf = true, bool with_extra = false) {
  if (with_node) {
    KcTagIntBase *n = KsKSAInterpreterDeclare(kNode | KI_KSA_REFERENCEABLE, "Node", kNodeVersion, nullptr, node_read,
                                              node_write, node_destroy, node_share, node_unknown, nullptr);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(KsKSAInterpreterDeclareAttribute(n, 1, "value", KI_TYPE_INT32), 0u);
    ASSERT_EQ(KsKSAInterpreterDeclareAttribute(n, 2, "text", KI_TYPE_STRING), 0u);
    ASSERT_EQ(KsKSAInterpreterDeclareAttribute(n, 3, "any", 0), 0u);
    if (with_extra) {
      ASSERT_EQ(KsKSAInterpreterDeclareAttribute(n, 4, "extra", KI_TYPE_INT32), 0u);
    }
  }
  if (with_leaf) {
    KcTagIntBase *l = KsKSAInterpreterDeclare(kLeaf, "Leaf", kNodeVersion, nullptr, leaf_read, leaf_write, nullptr,
                                              nullptr, nullptr, nullptr);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(KsKSAInterpreterDeclareAttribute(l, 0, nullptr, KI_TYPE_INT32), 0u);
  }
}

// Writes nodes as the children of a root, as the object back end does.
inline KtStatus write_archive(KcDataSource *s, const std::vector<Node *> &top, KtNat32 request = KI_KSA_WRITE_REFERENCE) {
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  for (Node *n : top) st |= w.Write(n, kNode | request, 0, nullptr);
  st |= w.WriteRootEnd();
  st |= w.Close();
  return st;
}

// Writes records as the children of a root.
inline Bytes write_records(const std::vector<_KtKSAObject> &records) {
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  for (const _KtKSAObject &r : records) st |= w.Write(r.data, r.id, 0, nullptr, r.flags, r.group);
  st |= w.WriteRootEnd();
  st |= w.Close();
  EXPECT_EQ(st, 0u);
  Bytes b = contents(s);
  KsKSADestroyDataSource(s);
  return b;
}

// The top-level records of a root read back (taken out of it).
inline std::vector<_KtKSAObject *> take_children(_KtKSAObject &root) {
  std::vector<_KtKSAObject *> out;
  if (root.id != KI_KSA_ID_ROOT || !root.data) return out;
  auto *r = static_cast<KcRootElement *>(root.data);
  while (_KtKSAObject *c = r->ExtractNextChild()) out.push_back(c);
  return out;
}

inline void destroy_records(std::vector<_KtKSAObject *> &records) {
  for (_KtKSAObject *r : records) {
    KiKSAObjectDestroy(r);
    KiDeallocate(r);
  }
  records.clear();
}

// One object written (with the writer's request flags) as the only child of a root, in
// the binary form or, with text, the XML form.
inline std::string write_one(KtNat32 tag, void *object, KtNat32 text, KtNat32 request = 0) {
  KcDataSource *s = KsKSACreateDataSourceMemory(text);
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  st |= w.Write(object, tag, request, nullptr, 0, 0);
  st |= w.WriteRootEnd();
  st |= w.Close();
  EXPECT_EQ(st, 0u);
  const Bytes b = contents(s);
  KsKSADestroyDataSource(s);
  return std::string(b.begin(), b.end());
}

// Reads the root's children (of the XML form with text); the data source is gone afterwards.
inline std::vector<_KtKSAObject *> read_records(const Bytes &b, KtStatus *status = nullptr, KtNat32 text = 0) {
  KcDataSource *s = source_of(b, text);
  _KtKSAObject root{};
  const KtStatus st = KsKSARead(s, &root);
  if (status) *status = st;
  std::vector<_KtKSAObject *> kids = take_children(root);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  return kids;
}

// The first object of the tag among a root's children read back (the caller's; null
// when none), and the read's status.
inline void *read_one(const std::string &text_or_bytes, KtNat32 tag, KtNat32 text, KtStatus *status = nullptr) {
  std::vector<_KtKSAObject *> kids = read_records(Bytes(text_or_bytes.begin(), text_or_bytes.end()), status, text);
  void *found = nullptr;
  for (_KtKSAObject *r : kids)
    if (r->id == tag && !found) {
      found = r->data;
      r->data = nullptr;
    }
  destroy_records(kids);
  return found;
}

}  // namespace latest

#endif
