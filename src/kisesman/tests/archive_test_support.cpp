/*
 * Writes entities as the children of a root element to an in-memory data source and reads them
 * back, so that tests can compare what an archive keeps. The writing helpers all go through
 * write_to(), and the reading ones through archive_read_entities(), which uses up its source and
 * leaves the entities to the caller. A second part simulates an element of a later system by
 * hooking the write function of a host element. That hook and the shade last read are held in
 * static state, so only one LaterElement may live at a time.
 */
#include "archive_test.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kiksaio.h"
#include "la_internal.h"
#include "ki_entity.h"
#include "sn_module.h"

namespace sntest {

namespace {

// Takes over s: on success it is handed back to the caller, on failure it is destroyed and null
// returned. The statuses of all steps are or-ed together and no step is skipped, so the writer is
// closed even after an error.
KcDataSource *write_to(KcDataSource *s, const std::vector<_KtEntity *> &in, KtStatus *write_status, KtNat32 tag) {
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  for (_KtEntity *e : in) st |= w.Write(e, tag, 0, nullptr);
  st |= w.WriteRootEnd();
  st |= w.Close();
  // Stored before the failure test, so the caller learns the status even when it gets no source.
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
  // Stricter than the failure test in write_to(): any nonzero status fails the test, even if a
  // source was returned.
  EXPECT_EQ(st, 0u);
  return s;
}

// The bytes are copied, so the string may outlive the source. A null source or one without a
// buffer gives an empty string.
std::string archive_bytes(KcDataSource *s) {
  void *block = nullptr;
  const KtNat32 n = s ? KsKSADataSourceMemoryGetBuffer(s, &block) : 0;
  return block ? std::string(static_cast<const char *>(block), n) : std::string();
}

KcDataSource *archive_source(const std::string &bytes, bool text) {
  KcDataSource *s = KsKSACreateDataSourceMemory(text ? 1 : 0);
  // At least one byte is asked for, so empty input still gets a block, while the size passed on
  // stays 0.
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
  // The setting belongs to the whole module, so it is saved and put back after the read whatever
  // the status was.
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
    // Extracting takes each child out of the root, so destroying the root later does not take the
    // entities along. Only the record around the entity is freed here; records without data are
    // dropped.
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
  // A failed search is carried on as npos through the next two lines, so the one test below covers
  // all three searches.
  const size_t end = start == std::string::npos ? start : text.find(std::string("</") + element + ">", start);
  const size_t child = end == std::string::npos ? end : text.find(std::string("<") + sibling, start + 1);
  if (child == std::string::npos || child > end) return {};
  // On the first line of the text rfind() gives npos, and npos + 1 wraps to 0, the start of the
  // text.
  const size_t line = text.rfind('\n', child) + 1;
  const std::string indent = text.substr(line, child - line);
  // The insertion point is the start of the line with the closing tag, which makes the new element
  // the last child.
  text.insert(text.rfind('\n', end) + 1, indent + "<LeafData>\n<![CDATA[\n5\n]]>\n" + indent + "</LeafData>\n");
  return text;
}

/* ---- an element of a later system ---------------------------------------------------------------- */

namespace {

// The write function taken from the host element; host_write_with_later() calls it, and the
// destructor puts it back.
KtKSAWriteFunc g_host_write = nullptr;
KcTagIntUser *g_host = nullptr;
KtNat32 g_shade = 7;
// Its address serves as the non-null result of reading a "Later". It is static and must never be
// freed.
int g_read_marker = 0;

KtStatus later_write(KcWriter *w, void *object, KcTagAttributes *a) {
  _data shade = ki::data_nat32(*static_cast<KtNat32 *>(object));
  KtStatus st = KsKSAAttributeAdd(a, 1, &shade, 0);
  return st | KsKSAWriteStartElement(w, LaterElement::kTag, a);
}

KtStatus later_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *shade = KsKSAReadStackGetAttribute(e, 1, 1);
  LaterElement::read_shade = shade ? static_cast<int>(shade->value.nat32) : -1;
  return KsKSAReadStackReturn(e, &g_read_marker);
}

// The record's data is the static marker, so it is cleared here to keep anything from releasing
// it.
void later_destroy(_KtKSAObject *record) {
  if (record) record->data = nullptr;
}

// The host's own writing comes first, so that "Later" is added behind it.
KtStatus host_write_with_later(KcWriter *w, void *object, KcTagAttributes *a) {
  KtStatus st = g_host_write(w, object, a);
  return st | KsKSAInterpreterWrite(LaterElement::kTag, w, 0, 0, &g_shade);
}

}  // namespace

int LaterElement::read_shade = -1;

LaterElement::LaterElement(KtNat32 host_tag) {
  read_shade = -1;
  // The declaration outlives the object, so a later instance finds the element and does not
  // declare it twice.
  if (!KsKSAInterpreterGet(kTag)) {
    KcTagIntBase *later = KsKSAInterpreterDeclare(kTag, "Later", 0, nullptr, later_read, later_write, later_destroy,
                                                  nullptr, nullptr, nullptr);
    EXPECT_NE(later, nullptr);
    const _data none = ki::data_nat32(0);
    if (later) {
      EXPECT_EQ(KsKSAInterpreterDeclareAttributeEx(later, 1, "shade", KI_TYPE_NAT32, 0, &none), 0u);
    }
  }
  g_host = static_cast<KcTagIntUser *>(KsKSAInterpreterGet(host_tag));
  EXPECT_NE(g_host, nullptr);
  if (!g_host) return;
  // Saved before it is replaced; the other way round the hook would call itself without end.
  g_host_write = g_host->write;
  g_host->write = host_write_with_later;
  EXPECT_EQ(KsKSAInterpreterAssignChild(host_tag, kTag), 0u);
}

LaterElement::~LaterElement() {
  if (g_host) g_host->write = g_host_write;
  g_host = nullptr;
  forget(false);
}

void LaterElement::forget(bool unknown) { KsKSAInterpreterSetUnknown(kTag, unknown ? 1 : 0); }

std::string archive_text_of(const std::vector<_KtEntity *> &in, bool text) {
  KcDataSource *written = archive_write_as(in, text);
  if (!written) return {};
  const std::string bytes = archive_bytes(written);
  KsKSADestroyDataSource(written);
  return bytes;
}

int later_element_round_trip(_KtEntity *entity, KtNat32 host_tag) {
  std::string bytes;
  {
    // This scope ends before the rewriting, so the host writes without the hook again. A "Later"
    // in the second archive can then only stem from what the reading kept.
    LaterElement later(host_tag);
    bytes = archive_text_of({entity}, false);
  }
  // Must follow the scope above, as the destructor makes the element known again.
  LaterElement::forget(true);
  std::vector<_KtEntity *> back = archive_read_entities(archive_source(bytes, false));
  const std::string rewritten = back.size() == 1 ? archive_text_of(back, false) : std::string();
  for (_KtEntity *x : back) KiEntityDestroy(x);
  LaterElement::forget(false);
  if (rewritten.empty()) return -1;
  // Reset so that a shade read earlier is not taken for the result when the last archive holds no
  // "Later".
  LaterElement::read_shade = -1;
  std::vector<_KtEntity *> known = archive_read_entities(archive_source(rewritten, false));
  const int shade = known.size() == 1 ? LaterElement::read_shade : -1;
  for (_KtEntity *x : known) KiEntityDestroy(x);
  return shade;
}

}  // namespace sntest
