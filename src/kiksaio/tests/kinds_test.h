// A kernel with the modules the built-in element kinds reach (images, views, object
// streams and the object I/O manager), and a "Probe" element kind whose body a test
// writes by hand and whose children a test looks at after reading.
#ifndef KI_KINDS_TEST_H
#define KI_KINDS_TEST_H

#include <functional>

#include "ki_image.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kiiomgr.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "la_kinds.h"
#include "la_test.h"

namespace kindtest {

using latest::Bytes;

struct Kernel : kitest::KernelUp {
  explicit Kernel(bool streams = true) {
    KiInstallModule(KiEntryMemory);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryKSAIO);
    if (streams) KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

constexpr KtNat32 kProbe = 0x0B0001;

// What the probe's body writes, and the children the last probe read got.
inline std::function<KtStatus(KcWriter *)> &probe_body() {
  static std::function<KtStatus(KcWriter *)> body;
  return body;
}
inline std::vector<_KtKSAObject> &probe_children() {
  static std::vector<_KtKSAObject> kids;
  return kids;
}
inline KtNat32 &probe_status() {
  static KtNat32 status = 0;
  return status;
}

inline KtStatus probe_write(KcWriter *w, void *, KcTagAttributes *a) {
  KtStatus st = KsKSAWriteStartElement(w, kProbe, a);
  if (probe_body()) st |= probe_body()(w);
  return st;
}

inline KtStatus probe_read(KcTagStackElement *e, KtNat32 status) {
  probe_status() = status;
  la_each_child(e, [](_KtKSAObject *r) {
    if (r->id == la::kEnd && !r->data) return;
    probe_children().push_back(*r);
    la_consume(r);
  });
  auto *marker = static_cast<KtInt32 *>(KiAllocate(4));
  const KtStatus st = KsKSAReadStackReturn(e, marker);
  if (st) KiDeallocate(marker);
  return st;
}

inline void declare_probe() {
  ASSERT_NE(KsKSAInterpreterDeclare(kProbe, "Probe", 0x07070000u, nullptr, probe_read, probe_write, nullptr, nullptr,
                                    nullptr, nullptr),
            nullptr);
}

inline void clear_probe_children() {
  for (_KtKSAObject &r : probe_children()) KiKSAObjectDestroy(&r);
  probe_children().clear();
}

// One element written by hand inside the probe: started with the attributes and
// group, and ended.
inline KtStatus raw_element(KcWriter *w, KtNat32 id, KcTagAttributes *a, KtNat8 group = 0,
                            const std::function<KtStatus(KcWriter *)> &inside = {}) {
  const KtNat32 saved = w->current;
  KsSystemAttributes s;
  s.group = group;
  w->SAX2SystemAttributes(s);
  KtStatus st = w->SAX2StartElement(id, a);
  if (inside) st |= inside(w);
  st |= w->SAX2EndElement(id);
  w->current = saved;
  return st;
}

// Writes a probe whose body is `body`, reads it back and answers the status of the read.
inline KtStatus probe_round_trip(std::function<KtStatus(KcWriter *)> body) {
  probe_body() = std::move(body);
  KtInt32 unused = 0;
  Bytes b = latest::write_records({_KtKSAObject{kProbe, &unused, 0, 0}});
  probe_body() = nullptr;
  KtStatus st = 0;
  auto kids = latest::read_records(b, &st);
  latest::destroy_records(kids);
  return st;
}

// Writes one object as the only child of a root and reads it back; the record is the caller's.
inline _KtKSAObject *round_trip(KtNat32 id, void *object, KtStatus *status = nullptr) {
  Bytes b = latest::write_records({_KtKSAObject{id, object, 0, 0}});
  auto kids = latest::read_records(b, status);
  if (kids.size() != 1) {
    latest::destroy_records(kids);
    return nullptr;
  }
  return kids[0];
}

inline void destroy_record(_KtKSAObject *r) {
  if (!r) return;
  KiKSAObjectDestroy(r);
  KiDeallocate(r);
}

}  // namespace kindtest

#endif
