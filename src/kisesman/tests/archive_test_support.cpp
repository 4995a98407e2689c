#include "archive_test.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kiksaio.h"
#include "la_internal.h"
#include "sn_module.h"

namespace sntest {

namespace {

KcDataSource *write_to(KcDataSource *s, const std::vector<_KtEntity *> &in, KtStatus *write_status, KtNat32 tag) {
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  for (_KtEntity *e : in) st |= w.Write(e, tag, 0, nullptr);
  st |= w.WriteRootEnd();
  st |= w.Close();
  if (write_status) *write_status = st;
  if (KI_FAILED(st)) {
    KsKSADestroyDataSource(s);
    return nullptr;
  }
  return s;
}

}  // namespace

KcDataSource *archive_write(const std::vector<_KtEntity *> &in, KtStatus *write_status, KtNat32 tag) {
  return write_to(KsKSACreateDataSourceMemory(0), in, write_status, tag);
}

KcDataSource *archive_write_as(const std::vector<_KtEntity *> &in, bool text) {
  KtStatus st = 0;
  KcDataSource *s = write_to(KsKSACreateDataSourceMemory(text ? 1 : 0), in, &st, 0x17000A);
  EXPECT_EQ(st, 0u);
  return s;
}

std::string archive_bytes(KcDataSource *s) {
  void *block = nullptr;
  const KtNat32 n = s ? KsKSADataSourceMemoryGetBuffer(s, &block) : 0;
  return block ? std::string(static_cast<const char *>(block), n) : std::string();
}

KcDataSource *archive_source(const std::string &bytes, bool text) {
  KcDataSource *s = KsKSACreateDataSourceMemory(text ? 1 : 0);
  void *block = KiAllocate(static_cast<KtNat32>(bytes.size() ? bytes.size() : 1));
  std::memcpy(block, bytes.data(), bytes.size());
  KsKSADataSourceMemorySetBuffer(s, block, static_cast<KtNat32>(bytes.size()));
  return s;
}

std::vector<_KtEntity *> archive_round_trip(const std::vector<_KtEntity *> &in, KtStatus *write_status, KtNat32 tag) {
  KcDataSource *s = archive_write(in, write_status, tag);
  return s ? archive_read_entities(s) : std::vector<_KtEntity *>{};
}

KtStatus ksa_read(KcDataSource *s, _KtKSAObject *root, bool deferred) {
  KtSnControls &controls = ks_sn_module()->controls;
  const KtBoolean setting = controls.deferred_read;
  controls.deferred_read = deferred ? 1 : 0;
  const KtStatus st = KsKSARead(s, root);
  controls.deferred_read = setting;
  return st;
}

std::vector<_KtEntity *> archive_read_entities(KcDataSource *s, bool deferred) {
  std::vector<_KtEntity *> out;
  _KtKSAObject root{};
  const KtStatus st = ksa_read(s, &root, deferred);
  if (!KI_FAILED(st) && root.id == KI_KSA_ID_ROOT && root.data) {
    auto *r = static_cast<KcRootElement *>(root.data);
    while (_KtKSAObject *c = r->ExtractNextChild()) {
      if (c->data) out.push_back(static_cast<_KtEntity *>(c->data));
      KiDeallocate(c);
    }
  }
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  return out;
}

std::string xml_with_foreign_child(_KtEntity *entity, const char *element, const char *sibling) {
  KcDataSource *written = archive_write_as({entity}, true);
  if (!written) return {};
  std::string text = archive_bytes(written);
  KsKSADestroyDataSource(written);
  const size_t start = text.find(std::string("<") + element);
  const size_t end = start == std::string::npos ? start : text.find(std::string("</") + element + ">", start);
  const size_t child = end == std::string::npos ? end : text.find(std::string("<") + sibling, start + 1);
  if (child == std::string::npos || child > end) return {};
  const size_t line = text.rfind('\n', child) + 1;
  const std::string indent = text.substr(line, child - line);
  text.insert(text.rfind('\n', end) + 1, indent + "<LeafData>\n<![CDATA[\n5\n]]>\n" + indent + "</LeafData>\n");
  return text;
}

}  // namespace sntest
