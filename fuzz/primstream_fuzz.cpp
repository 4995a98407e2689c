// libFuzzer target: primitives read from hostile bytes on an object stream, as
// records after this system's preamble, by reference (as KiPrimitiveRead's record
// is), or from an archive (with its edges, corner nodes, embedded streams, proxies
// and lists). Bit 0 of the first input byte reads a second primitive after the
// first on a stream (it may share what the first made); bit 1 reads the bytes as
// an archive instead, bit 2 as its XML form. Every primitive read is destroyed
// again (with what it links to), so that the leak checker sees what a read loses.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ki_support.hpp"
#include "kigeom.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kisystem.h"
#include "kixform.h"

namespace {

constexpr KtNat32 kPrim = 0x20001u;
constexpr KtNat32 kMeshType = 3;

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

std::vector<unsigned char> g_preamble;

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryObject);
  KiInstallModule(KiEntryKSAIO);
  if (KI_FAILED(KiSystemStart())) return false;
  KiSystemUpdate();
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(w));
  g_preamble.assign(p, p + KsStreamLength(w));
  KiStreamClose(w, 1);
  return true;
}

void read(const std::vector<unsigned char> &bytes, unsigned char how) {
  std::vector<unsigned char> copy = bytes;
  if (copy.empty()) copy.push_back(0);
  KtObjectStream *s = KiStreamOpenMemory(copy.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  if (!s) return;
  std::vector<KtPrim *> read;
  for (int i = 0; i < ((how & 1) ? 2 : 1); ++i) {
    KtPrim *p = nullptr;
    if (KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | kPrim, &p, s)) || !p) break;
    // A back reference names the primitive read before: it is destroyed once.
    if (std::find(read.begin(), read.end(), p) == read.end()) read.push_back(p);
  }
  KiStreamClose(s, 0);
  for (KtPrim *p : read) KiPrimitiveDestroy(p);
}

// A primitive read from an archive and every primitive it links to (its lists'
// members, its `next` and `parent`), each destroyed once: the read hands them all
// to its caller, except the copies a retained expansion made, which go with it.
void destroy_linked(KtPrim *p, std::vector<KtPrim *> &seen) {
  if (!p || std::find(seen.begin(), seen.end(), p) != seen.end()) return;
  seen.push_back(p);
  for (KtNat32 code : {KI_PRIM_PROPERTY_NEXT, KI_PRIM_PROPERTY_PARENT}) {
    _data v = ki::data_none();
    if (KiContentsFindOffset(p->contents, code) >= 0 && KiPrimitiveGetProperty(p, code, &v) == 0 && v.value.ptr)
      destroy_linked(*static_cast<KtPrim **>(v.value.ptr), seen);
  }
  for (KtNat32 code : {KI_PRIM_PROPERTY_PREFS, KI_PRIM_PROPERTY_RETAINED, KI_PRIM_PROPERTY_ANCESTORS}) {
    _data v = ki::data_none();
    if (KiContentsFindOffset(p->contents, code) < 0 || KiPrimitiveGetProperty(p, code, &v) != 0 || !v.value.ptr) continue;
    auto *list = *static_cast<_pref **>(v.value.ptr);
    for (_pref *n = list ? list->next : nullptr; n; n = n == list ? nullptr : n->next) {
      auto *q = static_cast<KtPrim *>(n->datum);
      const bool expansions_own = code == KI_PRIM_PROPERTY_RETAINED && (p->flags & KI_PRIM_FLAG_RETAINED) && q &&
                                  (q->flags & (KI_PRIM_FLAG_COPIED | KI_PRIM_FLAG_COPIED_INTERNAL));
      if (!expansions_own) destroy_linked(q, seen);
    }
  }
}

void read_archive(const uint8_t *data, size_t size, unsigned char how) {
  const KtNat32 text = (how & 4) ? 1 : 0;
  KcDataSource *s = KsKSACreateDataSourceMemory(text);
  void *block = s ? KiAllocate(static_cast<KtNat32>(size ? size : 1)) : nullptr;
  if (!block) {
    if (s) KsKSADestroyDataSource(s);
    return;
  }
  if (size) std::memcpy(block, data, size);
  KsKSADataSourceMemorySetBuffer(s, block, static_cast<KtNat32>(size));
  _KtKSAObject back{};
  KsKSARead(s, &back);
  KsKSADestroyDataSource(s);
  if (back.data && (back.id & KI_KSA_ID_MASK) == kPrim) {
    std::vector<KtPrim *> seen;
    destroy_linked(static_cast<KtPrim *>(back.data), seen);
    for (KtPrim *p : seen) KiPrimitiveDestroy(p);
  } else {
    KiKSAObjectDestroy(&back);
  }
}

/* ---- seeds ------------------------------------------------------------------------------------------------ */

template <typename T> _data ref(T &value) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINTER;
  d.value.ptr = &value;
  return d;
}

// A square of two triangles over four vertices with normals, texture coordinates
// and edges, and a transform.
KtPrim *square() {
  const KtNat32 codes[] = {KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS, KI_VERT_PROPERTY_NEXT,
                           KI_VERT_PROPERTY_COVERT, KI_POLY_PROPERTY_EDGES,     KI_EDGE_PROPERTY_POLYS,
                           KI_EDGE_PROPERTY_VREFS,  KI_EDGE_PROPERTY_NEXT,      KI_PRIM_PROPERTY_EDGES,
                           KI_PROP_XFORM_TRANSFORM};
  KtPrim *p = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(kMeshType), 10, codes), kMeshType);
  std::vector<KtVert *> v;
  for (int i = 0; i < 4; ++i) {
    KtVert *n = KiVertexCreate(p);
    KtFloat w[3] = {KtFloat(i & 1), KtFloat(i >> 1), 0}, nrm[3] = {0, 0, 1}, uv[2] = {w[0], w[1]};
    for (auto [code, value] : {std::pair{KI_VERT_PROPERTY_WORLD, w}, {KI_VERT_PROPERTY_NORMAL, nrm}, {KI_VERT_PROPERTY_TEXCOORDS, uv}}) {
      _data d = ki::data_none();
      d.type = KI_TYPE_POINTER;
      d.value.ptr = value;
      KiVertexSetProperty(p, n, code, &d);
    }
    v.push_back(n);
  }
  for (size_t i = 0; i < v.size(); ++i) {
    _data d = ref(v[(i + 1) % v.size()]);
    KiVertexSetProperty(p, v[i], KI_VERT_PROPERTY_NEXT, &d);
  }
  _data c = ref(v[3]);
  KiVertexSetProperty(p, v[0], KI_VERT_PROPERTY_COVERT, &c);
  _data head = ref(v[0]);
  KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_VERTS, &head);
  std::vector<KtPolygon *> f;
  for (auto tri : {std::vector<int>{0, 1, 3}, std::vector<int>{0, 3, 2}}) {
    KtPolygon *poly = KiPolygonCreate(p);
    KtVertexReference *r = nullptr;
    for (int k : tri) r = KiVertexReferenceAppend(r, KiVertexReferenceCreate(v[k]));
    KtVertexReference *first = r->next;
    _data rd = ref(first);
    KiPolygonSetProperty(p, poly, KI_POLY_PROPERTY_VREFS, &rd);
    f.push_back(poly);
  }
  for (size_t i = 0; i < f.size(); ++i) {
    _data d = ref(f[(i + 1) % f.size()]);
    KiPolygonSetProperty(p, f[i], KI_POLY_PROPERTY_NEXT, &d);
  }
  _data polys = ref(f[0]);
  KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_POLYS, &polys);
  KiPolygonResetProperty(p, nullptr, KI_POLY_PROPERTY_PLANE);
  KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES);
  KtTransform t = KiTransformCreate();
  KtDoubleVector shift{1, 2, 3};
  KiTransformTranslate(t, &shift);
  KiPrimitiveSetTransform(p, t);
  KiTransformDestroy(t);
  return p;
}

// Streams this system writes, as starting points, in the directory named by
// KI_PRIMSTREAM_SEEDS: the square, and the square twice (the second a back
// reference).
void write_seeds(const char *dir) {
  KtPrim *p = square();
  for (unsigned char how : {0, 1}) {
    KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
    for (int i = 0; i <= how; ++i) KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | kPrim, &p, w);
    auto *bytes = static_cast<unsigned char *>(KsStreamMemoryStart(w));
    const size_t n = KsStreamLength(w);
    std::string path = std::string(dir) + "/seed" + std::to_string(how);
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(&how, 1, 1, f);
      std::fwrite(bytes + g_preamble.size(), 1, n - g_preamble.size(), f);
      std::fclose(f);
    }
    KiStreamClose(w, 1);
  }
  // The square, a group of it twice and a primitive holding a retained expansion
  // (one copy of its own, one primitive of the scene), in both archive forms and
  // under each write mode: in full, as embedded streams, both, through proxies.
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(p), KiPrimitiveReferenceCreate(p));
  KtPrim *group = KiPrimitiveCreateGroup(list);
  KiPrimitiveReferenceDestroy(list, 0);
  const KtNat32 retained_code = KI_PRIM_PROPERTY_RETAINED;
  KtPrim *holder = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(kMeshType), 1, &retained_code), kMeshType);
  KtPrim *copy = KiPrimitiveCopy(p, 0);
  if (copy) copy->flags |= KI_PRIM_FLAG_COPIED;
  _pref *expansion = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(copy), KiPrimitiveReferenceCreate(p));
  _data e = ref(expansion);
  KiPrimitiveSetProperty(holder, KI_PRIM_PROPERTY_RETAINED, &e);
  holder->flags |= KI_PRIM_FLAG_RETAINED;
  for (KtNat32 mode : {2u, 1u, 3u, 6u}) {
    for (unsigned char how : {2, 6}) {
      _data m = ki::data_bits(mode);
      KiControlSet(KI_CONTROL_PREF_WRITE_MODE, &m);
      for (KtPrim *q : {p, group, holder}) {
        KcDataSource *out = KsKSACreateDataSourceMemory((how & 4) ? 1 : 0);
        _KtKSAObject o{kPrim, q, 0, 0};
        KsKSAWrite(out, &o, 0);
        void *bytes = nullptr;
        const KtNat32 n = KsKSADataSourceMemoryGetBuffer(out, &bytes);
        std::string path = std::string(dir) + "/archive" + std::to_string(how) + (q == p ? "p" : q == group ? "g" : "r") +
                           std::to_string(mode);
        if (FILE *f = bytes ? std::fopen(path.c_str(), "wb") : nullptr) {
          std::fwrite(&how, 1, 1, f);
          std::fwrite(bytes, 1, n, f);
          std::fclose(f);
        }
        KsKSADestroyDataSource(out);
      }
    }
  }
  _data m = ki::data_bits(2);
  KiControlSet(KI_CONTROL_PREF_WRITE_MODE, &m);
  KiPrimitiveDestroy(holder);  // with the copy its expansion made
  KiPrimitiveDestroy(group);
  KiPrimitiveDestroy(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *dir = std::getenv("KI_PRIMSTREAM_SEEDS"))
    if (start()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool up = g_preamble.empty() ? start() : true;
  if (!up || size == 0) return 0;
  if (data[0] & 2) {
    read_archive(data + 1, size - 1, data[0]);
    return 0;
  }
  std::vector<unsigned char> bytes = g_preamble;
  bytes.insert(bytes.end(), data + 1, data + size);
  read(bytes, data[0]);
  return 0;
}
