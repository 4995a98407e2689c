// Geometry (data object 33) and primitive lists (36) in object streams, and the
// geometry codec table: the codecs that code a list inside those bodies, by codec
// id. Codec 1, the raw codec, hands the list to the mesh-file module (module 70,
// reached by its call-backs) and keeps the mesh bytes zlib-compressed.
//
// A body of version 2 begins with a placeholder cube in the raw codec, so that a
// reader of version 1 still finds a geometry; then come the codec id, the list in
// that codec and, for geometry, each primitive's transform and material.

#include "ki_material.h"
#include "kigeom.h"
#include "kipoly.h"
#include "kixform.h"
#include "lo_scene.h"

namespace {

// One registered codec. Entries are found by id alone, and KiGeometryCodecSetCallBack refuses an
// id already present, so a lookup has at most one match.
struct Codec {
  KtNat32 id;
  KtGeometryCompressFunc compress;
  KtGeometryDecompressFunc decompress;
};

// Growable array of codecs in order of registration. count is both the number of valid entries and
// the index the next one takes; entries stays null until the first codec is registered.
struct CodecTable {
  KtNat32 count;
  Codec *entries;
};

// Null outside the span between ks_lo_geom_initialise and ks_lo_geom_terminate. Setting or getting
// a codec in that state answers kCodecNoTable.
CodecTable *g_codecs = nullptr;

constexpr KtNat32 kRawCodec = 1;
constexpr KtStatus kCodecNoTable = 6;

// The mesh-file module's byte hooks, form control and functions.
constexpr KtNat32 kMeshWrite = 0x460001u, kMeshRead = 0x460002u, kMeshLoad = 0x460003u, kMeshSave = 0x460004u;
// Has the same number as kMeshRead but is used differently: this one goes to KiControlSet, while
// kMeshRead goes to KiCallBackSet and KiCallBackGet. The two are not interchangeable.
constexpr KtNat32 kMeshForm = 0x460002u;
constexpr KtNat32 kMeshFormBinary = 1;
using MeshSave = KtStatus (*)(_pref *, KtNat32, const KtNat32 *);
using MeshLoad = _pref *(*)(void);

// Properties a primitive loses before the raw codec writes it: edges and what
// belongs to them.
constexpr KtNat32 kDroppedCodes[] = {0x10C, 0x211, 0x301, 0x307, 0x13D, 0x13E, 0x309, 0x212};
constexpr KtPrimFlag kEdgesBuilt = KI_PRIM_FLAG_EDGES;

// Walks a circular list whose handle is its last node. With nodes A, B, C the handle is C, so the
// walk starts at C->next, which is A, and ends after C. A single node points to itself and is
// visited once. f has no way to stop the walk, so callers test their own status at the top of f. f
// must not free the node, because n->next is read afterwards.
template <typename F> void each_prim(_pref *list, F &&f) {
  if (!list) return;
  for (_pref *n = list->next;; n = n->next) {
    f(static_cast<KtPrim *>(n->datum));
    if (n == list) return;
  }
}

// Installs a hook of the mesh-file module for a scope and puts the one before back.
struct MeshHook {
  // Declared before saved, and so initialised first. The old hook is fetched in the initialiser
  // list, before the constructor body replaces it.
  KtNat32 id;
  KtFunc saved;
  MeshHook(KtNat32 hook, KtFunc f) : id(hook), saved(KiCallBackGet(hook)) { KiCallBackSet(id, f); }
  ~MeshHook() { KiCallBackSet(id, saved); }
  // A copy would put the saved hook back a second time, possibly over a hook installed in between.
  MeshHook(const MeshHook &) = delete;
  MeshHook &operator=(const MeshHook &) = delete;
};

void set_binary_meshes() {
  // The value is built as a NAT32 and then relabelled, so that the control receives it typed as an
  // enum.
  _data form = ki::data_nat32(kMeshFormBinary);
  form.type = KI_TYPE_ENUM;
  KiControlSet(kMeshForm, &form);
}

KtDataObject *geometry_desc() { return ks_lo_lookup(KI_DATA_OBJECT_GEOMETRY); }

/* ---- the raw codec --------------------------------------------------------------------------------------------- */

KtStatus raw_compress(void *list_value, KtObjectStream *s) {
  auto *list = static_cast<_pref *>(list_value);
  // Stays installed until the function returns, so the early returns below also put the previous
  // hook back.
  MeshHook hook(kMeshWrite, ki::as_func(KsStreamWriteDefault));
  set_binary_meshes();
  auto save = reinterpret_cast<MeshSave>(KiCallBackGet(kMeshSave));
  // A null list is refused here, as is a system in which no save function is registered under
  // kMeshSave.
  if (!list || !save) return lo::kFail;
  LoContext *c = ks_lo_context();
  if (!c) return lo::kFail;
  // Copies without edges, and without the flag that says they have them.
  _pref *copies = nullptr;
  KtStatus st = 0;
  each_prim(list, [&](KtPrim *p) {
    // After the first failure the remaining primitives are passed over. The copies made so far
    // stay in the list and are destroyed once the walk is done.
    if (!p || st) return;
    // The array holds 8 codes of 4 bytes, so 32 / 4 gives the count of 8. Adding a code to the
    // array needs no change here.
    KtContents *contents = KiContentsSubtract(KiPrimitiveGetContents(p), KtNat32(sizeof kDroppedCodes / 4), kDroppedCodes);
    KtPrim *copy = contents ? KiPrimitiveCopy(p, contents) : nullptr;
    _pref *node = copy ? KiPrimitiveReferenceCreate(copy) : nullptr;
    // A copy without a node belongs to no list yet, so it is destroyed here; the cleanup after the
    // walk would not reach it.
    if (!node) {
      if (copy) KiPrimitiveDestroy(copy);
      st = lo::kNoMemory;
      return;
    }
    KiPrimitiveSetFlags(copy, KiPrimitiveGetFlags(copy) & ~kEdgesBuilt);
    copies = KiPrimitiveReferenceAppend(copies, node);
  });
  // The mesh is saved to a memory stream first, because both lengths go out ahead of the bytes and
  // are known only after saving and compressing.
  KtObjectStream *inner = st ? nullptr : KsStreamCreateInternal(nullptr, 0, s);
  if (!inner) {
    KiPrimitiveReferenceDestroy(copies, 1);
    return st ? st : lo::kNoMemory;
  }
  // save takes no stream argument. The write hook sends its bytes to the default write stream,
  // which therefore has to be inner for the length of the call and is cleared straight afterwards,
  // before inner is closed.
  KsStreamSetDefaultWrite(inner);
  st = copies ? save(copies, c->property_count, c->property_codes) : 0;
  KsStreamSetDefaultWrite(nullptr);
  KiPrimitiveReferenceDestroy(copies, 1);
  void *packed = nullptr;
  KtNat32 packed_length = 0;
  const KtNat32 length = KsStreamLength(inner);
  if (!KI_FAILED(st)) st |= KiDataObjectCompress(KsStreamMemoryStart(inner), length, &packed, &packed_length);
  if (!KI_FAILED(st)) {
    KtDataObject *owner = geometry_desc();
    // The order is packed length, inflated length, packed bytes. raw_decompress reads them in the
    // same order, so a change on one side needs the same change on the other.
    st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_NAT32, &packed_length, s);
    KtNat32 whole = length;
    st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_NAT32, &whole, s);
    if (!KI_FAILED(st)) st |= KiDataObjectWriteBytes(packed, packed_length, s);
  }
  KiDeallocate(packed);
  st |= KsStreamCloseInternal(inner, 1, s);
  return st;
}

KtStatus raw_decompress(void **list_out, KtObjectStream *s) {
  auto **out = reinterpret_cast<_pref **>(list_out);
  if (!out) return lo::kFail;
  *out = nullptr;
  KtDataObject *owner = geometry_desc();
  KtNat32 packed_length = 0, length = 0;
  KtStatus st = KsDataObjectRead(owner, KI_DATA_OBJECT_NAT32, &packed_length, s);
  if (KI_FAILED(st)) return st;
  if (KI_FAILED(st |= KsDataObjectRead(owner, KI_DATA_OBJECT_NAT32, &length, s))) return st;
  // Both lengths are held to what the stream and deflate can hold before anything is made.
  if (!ks_lo_may_allocate(s, packed_length, packed_length) || length > lo::kMaxBlock ||
      uint64_t(length) > uint64_t(packed_length) * lo::kMaxInflation + 64)
    return lo::kFail;
  // A packed length of 0 passes the test above, together with an inflated length of up to 0 + 64
  // bytes. At least one byte is requested, so that a null result can be taken as lack of memory.
  void *packed = KiAllocate(packed_length ? packed_length : 1);
  if (!packed) return lo::kNoMemory;
  if (KtStatus r = KiDataObjectReadBytes(packed, packed_length, s)) {
    KiDeallocate(packed);
    return r;
  }
  void *bytes = KiAllocate(length ? length : 1);
  if (!bytes) {
    KiDeallocate(packed);
    return lo::kNoMemory;
  }
  // The mesh bytes must inflate to exactly their stated length.
  const KtStatus z = KiDataObjectDecompress(packed, packed_length, bytes, length);
  KiDeallocate(packed);
  if (z) {
    KiDeallocate(bytes);
    return z;
  }
  // Until this succeeds the buffer is freed by hand. Afterwards this function no longer frees it,
  // and closing inner with 1 is what ends its use.
  KtObjectStream *inner = KsStreamCreateInternal(bytes, length, s);
  if (!inner) {
    KiDeallocate(bytes);
    return lo::kNoMemory;
  }
  KsStreamSetDefaultRead(inner);
  {
    // The inner block limits the hook to the load call, so the earlier read hook is back before
    // the default read stream is cleared.
    MeshHook hook(kMeshRead, ki::as_func(KsStreamReadDefault));
    set_binary_meshes();
    auto load = reinterpret_cast<MeshLoad>(KiCallBackGet(kMeshLoad));
    *out = load ? load() : nullptr;
  }
  KsStreamSetDefaultRead(nullptr);
  KsStreamCloseInternal(inner, 1, s);
  return 0;
}

/* ---- transforms and materials of a list --------------------------------------------------------------------------- */

// The material a new polygon primitive receives (written as none).
KtMaterial *default_material() {
  const KtPoint points[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const KtNat32 world = KI_VERT_PROPERTY_WORLD;
  const _data values[1] = {ki::data_ptr(points)};
  KtPrim *p = KiPrimitiveCreatePolygon(3, 1, &world, values);
  KtMaterial *m = p ? KiPrimitiveGetMaterial(p) : nullptr;
  if (p) KiPrimitiveDestroy(p);
  return m;
}

KtStatus write_xforms(_pref *list, KtObjectStream *s) {
  KtDataObject *owner = geometry_desc();
  KtMaterial *plain = default_material();
  KtStatus st = 0;
  each_prim(list, [&](KtPrim *p) {
    if (KI_FAILED(st)) return;
    KtTransform t = p ? KiPrimitiveGetTransform(p) : nullptr;
    KtMaterial *m = p ? KiPrimitiveGetMaterial(p) : nullptr;
    // The comparison is by address. A primitive that still has the default is written with a null
    // reference, and read_xforms leaves the material of the new primitive alone when it reads
    // null.
    if (m == plain) m = nullptr;
    st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_TRANSFORM | lo::kRef, &t, s);
    st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_MATERIAL | lo::kRef, &m, s);
  });
  return st;
}

KtStatus read_xforms(_pref *list, KtObjectStream *s) {
  KtDataObject *owner = geometry_desc();
  KtStatus st = 0;
  // Pairs are matched to primitives by position only, transform first and then material, so the
  // list must have the same order as when it was written.
  each_prim(list, [&](KtPrim *p) {
    if (KI_FAILED(st)) return;
    KtTransform t = nullptr;
    KtMaterial *m = nullptr;
    st |= KsDataObjectRead(owner, KI_DATA_OBJECT_TRANSFORM | lo::kRef, &t, s);
    if (!KI_FAILED(st)) st |= KsDataObjectRead(owner, KI_DATA_OBJECT_MATERIAL | lo::kRef, &m, s);
    // The primitive takes references of its own; the reader's go.
    if (t) {
      // If the material failed to read, the transform is not applied, but its reference is still
      // given up below.
      if (!KI_FAILED(st) && p) st |= KiPrimitiveSetTransform(p, t);
      KsDeallocateTransform(t);
    }
    if (m) {
      if (!KI_FAILED(st) && p) st |= KiPrimitiveSetMaterial(p, m);
      KiMaterialDestroy(m);
    }
  });
  return st;
}

/* ---- the placeholder cube ---------------------------------------------------------------------------------------------- */

_pref *cube() {
  static const float kPoints[8][3] = {{-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},
                                      {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
  static const KtNat32 kSizes[6] = {4, 4, 4, 4, 4, 4};
  // Six faces of four indices each into kPoints. The first, 1 5 6 2, joins the four points whose x
  // is 1.
  static const KtNat32 kFaces[24] = {1, 5, 6, 2, 0, 3, 7, 4, 2, 6, 7, 3, 0, 4, 5, 1, 4, 7, 6, 5, 0, 1, 2, 3};
  const KtNat32 world = KI_VERT_PROPERTY_WORLD;
  const _data values[1] = {ki::data_ptr(kPoints)};
  KtPrim *p = KiPrimitiveCreateMesh(6, nullptr, kSizes, kFaces, 1, &world, values);
  _pref *list = p ? KiPrimitiveReferenceCreate(p) : nullptr;
  if (p && !list) KiPrimitiveDestroy(p);
  return list;
}

/* ---- the bodies -------------------------------------------------------------------------------------------------------- */

KtStatus list_write(bool geometry, void *value, KtObjectStream *s) {
  auto *list = static_cast<_pref *>(value);
  KtDataObject *owner = geometry_desc();
  LoContext *c = ks_lo_context();
  if (!c) return lo::kFail;
  // What a reader of version 1 takes for the geometry.
  _pref *placeholder = cube();
  if (!placeholder) return lo::kNoMemory;
  // The placeholder goes through raw_compress directly rather than the codec table, since
  // list_read decodes it with raw_decompress whatever codec the real list uses.
  KtStatus st = raw_compress(placeholder, s);
  // Written for primitive lists as well as for geometry. list_read consumes these pairs in both
  // cases, and the codec id follows directly after them.
  if (!KI_FAILED(st)) st |= write_xforms(placeholder, s);
  KiPrimitiveReferenceDestroy(placeholder, 1);
  if (KI_FAILED(st)) return st;
  KtNat32 codec = c->geometry_codec;
  st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_ENUM, &codec, s);
  KtGeometryCompressFunc compress = nullptr;
  // The lookup status counts only when no compress function comes back.
  const KtStatus lookup = KiGeometryCodecGetCallBack(codec, &compress, nullptr);
  if (compress) st |= compress(list, s);
  else st |= lookup;
  if (geometry && !KI_FAILED(st)) st |= write_xforms(list, s);
  return st;
}

KtStatus list_read(bool geometry, void *value, KtNat32 version, KtObjectStream *s) {
  auto **slot = static_cast<_pref **>(value);
  if (!slot) return lo::kFail;
  *slot = nullptr;
  _pref *list = nullptr;
  KtStatus st = 0;
  // In a version 1 body the raw list comes first, with no placeholder and no codec id.
  if (version < 2) {
    st = raw_decompress(reinterpret_cast<void **>(&list), s);
  } else {
    _pref *placeholder = nullptr;
    // The cube is decoded in full and thrown away, because reading it is what brings the stream to
    // the codec id.
    st = raw_decompress(reinterpret_cast<void **>(&placeholder), s);
    if (!KI_FAILED(st)) st |= read_xforms(placeholder, s);
    KiPrimitiveReferenceDestroy(placeholder, 1);
    if (KI_FAILED(st)) return st;
    KtNat32 codec = 0;
    if (KI_FAILED(st |= KsDataObjectRead(geometry_desc(), KI_DATA_OBJECT_ENUM, &codec, s))) return st;
    KtGeometryDecompressFunc decompress = nullptr;
    KiGeometryCodecGetCallBack(codec, nullptr, &decompress);
    // A codec this system lacks: no list, and the rest of the body is passed over.
    if (!decompress) return lo::kUnknownCodec;
    st |= decompress(reinterpret_cast<void **>(&list), s);
  }
  if (!KI_FAILED(st) && geometry) st |= read_xforms(list, s);
  if (KI_FAILED(st)) {
    // Covers a list whose codec succeeded but whose transforms or materials did not. The caller's
    // slot stays null on every failure, as it is filled only at the end.
    KiPrimitiveReferenceDestroy(list, 1);
    return st;
  }
  *slot = list;
  return st;
}

KtStatus ks_lo_write_geom2(KtNat32, KtNat32, void *value, KtObjectStream *s) { return list_write(true, value, s); }
KtStatus ks_lo_read_geom(KtNat32, KtNat32, void *value, KtNat32 version, KtObjectStream *s) {
  return list_read(true, value, version, s);
}
KtStatus ks_lo_write_plist2(KtNat32, KtNat32, void *value, KtObjectStream *s) { return list_write(false, value, s); }
KtStatus ks_lo_read_plist(KtNat32, KtNat32, void *value, KtNat32 version, KtObjectStream *s) {
  return list_read(false, value, version, s);
}

KtStatus list_release(void *object) { return KiPrimitiveReferenceDestroy(static_cast<_pref *>(object), 1); }

}  // namespace

KI_INNER KtStatus ki_geom_codec_raw_compress(void *list, KtObjectStream *stream) { return raw_compress(list, stream); }
KI_INNER KtStatus ki_geom_codec_raw_decompress(void **list, KtObjectStream *stream) {
  return raw_decompress(list, stream);
}

KtStatus ks_lo_geometry_install(void) {
  KtStatus st = 0;
  // The statuses are ORed together, so a failure in one registration does not keep the later ones
  // from being tried.
  st |= KiDataObjectSetEncoder(KI_DATA_OBJECT_GEOMETRY, ks_lo_write_geom2);
  st |= KiDataObjectSetDecoder(KI_DATA_OBJECT_GEOMETRY, ks_lo_read_geom);
  st |= KiDataObjectSetDeallocator(KI_DATA_OBJECT_GEOMETRY, list_release);
  st |= KiDataObjectSetEncoder(KI_DATA_OBJECT_PRIM_LIST, ks_lo_write_plist2);
  st |= KiDataObjectSetDecoder(KI_DATA_OBJECT_PRIM_LIST, ks_lo_read_plist);
  st |= KiDataObjectSetDeallocator(KI_DATA_OBJECT_PRIM_LIST, list_release);
  return st;
}

KtStatus ks_lo_geom_initialise(void) {
  if (g_codecs) return lo::kBadArg;
  auto *t = static_cast<CodecTable *>(KiAllocate(sizeof(CodecTable)));
  if (!t) return lo::kNoMemory;
  t->count = 0;
  t->entries = nullptr;
  // The table must be published before the next call, which works through g_codecs and would
  // otherwise answer kCodecNoTable.
  g_codecs = t;
  return KiGeometryCodecSetCallBack(kRawCodec, raw_compress, raw_decompress);
}

KtStatus ks_lo_geom_terminate(void) {
  CodecTable *t = g_codecs;
  if (!t) return kCodecNoTable;
  // Clearing the global also lets ks_lo_geom_initialise run again; it refuses while a table
  // exists.
  g_codecs = nullptr;
  KiDeallocate(t->entries);
  return KiDeallocate(t);
}

KI_API KtStatus KiGeometryCodecSetCallBack(KtNat32 codec, KtGeometryCompressFunc compress,
                                           KtGeometryDecompressFunc decompress) {
  CodecTable *t = g_codecs;
  if (!t) return kCodecNoTable;
  for (KtNat32 i = 0; i < t->count; ++i)
    if (t->entries[i].id == codec) return lo::kFail;
  // Grows by exactly one entry per registration. The result is held in grown until it has been
  // tested, so a failure does not overwrite t->entries with null.
  auto *grown = static_cast<Codec *>(KiReallocate(t->entries, (t->count + 1) * KtNat32(sizeof(Codec))));
  if (!grown) return kCodecNoTable;
  t->entries = grown;
  t->entries[t->count++] = Codec{codec, compress, decompress};
  return 0;
}

KI_API KtStatus KiGeometryCodecGetCallBack(KtNat32 codec, KtGeometryCompressFunc *compress,
                                           KtGeometryDecompressFunc *decompress) {
  // Both results are cleared before anything can fail, so a caller may test the pointer instead of
  // the status, as list_read does. Either argument may be null when only the other function is
  // wanted.
  if (compress) *compress = nullptr;
  if (decompress) *decompress = nullptr;
  CodecTable *t = g_codecs;
  if (!t) return kCodecNoTable;
  for (KtNat32 i = 0; i < t->count; ++i) {
    if (t->entries[i].id != codec) continue;
    if (compress) *compress = t->entries[i].compress;
    if (decompress) *decompress = t->entries[i].decompress;
    return 0;
  }
  return lo::kUnsupported;
}
