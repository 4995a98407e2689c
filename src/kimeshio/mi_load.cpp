// Loading meshes: the header (form and byte order), the property descriptions
// checked against the running system, and for every mesh a new polygon mesh with
// its primitive values, vertices, polygons and their values. Everything a file
// says is checked before it is used: counts against the limits and against the
// bytes the file can still hold, vertex positions against the vertex count,
// codes against the descriptions. Every element made is paid for by bytes of the
// file, so a load takes time in proportion to the file.

#include "ki_geom_entities.h"
#include "mi_internal.h"

namespace {

// One property as the file describes it and as this system holds it.
struct FileProperty {
  KtNat32 file_code;
  KtNat32 code;        // in this system
  KtNat32 type;
  KtNat32 file_size;   // bytes of one value in the file
  KtNat32 element;     // bytes of one element of it (swapped as a unit)
  KtNat32 size;        // bytes of the value in this system
  bool pointer;
  bool key;            // a patch key read into its slot as a number
};

struct Loader {
  MiContext *c;
  MiReader r;
  FileProperty *props = nullptr;
  KtNat32 prop_count = 0;

  explicit Loader(MiContext *context) : c(context), r(context) {}
  ~Loader() { KiDeallocate(props); }
  Loader(const Loader &) = delete;
  Loader &operator=(const Loader &) = delete;

  // Bytes the file can still give, when the default reader knows its file's size.
  uint64_t left() const {
    if (c->read != ks_mi_default_read || c->file_left == mi::kUnknownLeft) return mi::kUnknownLeft;
    return c->file_left + c->buffer_unread;
  }
  // Whether the file can still hold `raw` raw bytes and `numbers` numbers (the text
  // form takes two characters a byte and at least two a number).
  bool may_need(uint64_t raw, uint64_t numbers) const {
    const uint64_t l = left();
    if (l == mi::kUnknownLeft) return true;
    const uint64_t need = c->form == KI_MESH_FORM_TEXT ? 2 * raw + 2 * numbers : raw + 4 * numbers;
    return need <= l;
  }

  KtStatus header(KtInt32 *meshes);
  KtStatus describe(KtInt32 count);
  // The description of a code of a mesh record: the save-state codes stand for the
  // radiosity module's property, every other code for the description of that code.
  const FileProperty *property(KtNat32 file_code) const {
    const bool save_state = file_code == mi::kSaveStateCode || (c->save_state_code && file_code == c->save_state_code);
    for (KtNat32 i = 0; i < prop_count; ++i)
      if (save_state ? props[i].code == mi::kSaveStateCode : props[i].file_code == file_code) return &props[i];
    return nullptr;
  }
  KtStatus value(const FileProperty &p, void *block, KtInt32 offset);
  KtPrim *mesh();
};

bool same(const char *a, const char *b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

KtStatus Loader::header(KtInt32 *meshes) {
  c->form = KI_MESH_FORM_BINARY;
  c->swap = 0;
  char magic[4];
  if (r.magic(magic) || magic[0] != 'K' || magic[1] != 'S' || magic[2] != 'M') return mi::kFail;
  if (magic[3] == 'A')
    c->form = KI_MESH_FORM_TEXT;
  else if (magic[3] != 'B')
    return mi::kFail;
  KtInt32 version = 0;
  if (r.number(&version)) return mi::kFail;
  if (c->form == KI_MESH_FORM_BINARY && (version < 1 || version > 9)) {
    // Written by a machine of the other byte order.
    c->swap = 1;
    ks_mi_swap(&version, 4, 4);
  }
  if (version < 1 || KtNat32(version) > mi::kVersion) return mi::kFail;
  KtInt32 value_size = 0, further = 0, properties = 0, description_size = 0, reserved = 0;
  if (r.number(&value_size) || KtNat32(value_size) != mi::kValueSize) return mi::kFail;
  if (r.number(&further) || r.number(&properties) || r.number(meshes) || r.number(&description_size) ||
      r.number(&reserved))
    return mi::kFail;
  if (properties < 0 || properties > mi::kMaxProperties || *meshes < 0) return mi::kFail;
  return describe(properties);
}

KtStatus Loader::describe(KtInt32 count) {
  if (!count) return 0;
  // Each description takes at least its four numbers.
  if (!may_need(0, uint64_t(count) * 4)) return mi::kFail;
  props = static_cast<FileProperty *>(KiAllocate(KtNat32(count) * KtNat32(sizeof(FileProperty))));
  if (!props) return mi::kNoMemory;
  for (KtInt32 i = 0; i < count; ++i) {
    KtInt32 code = 0, type = 0, n = 0, size = 0;
    const char *name = nullptr;
    if (r.number(&code) || r.string(&name)) return mi::kFail;
    // The name lives in the context's buffer until the next string: compare it now.
    const bool save_state = same(name, mi::kSaveStateName);
    char file_name[mi::kTokenRoom];
    std::strcpy(file_name, name);
    if (r.number(&type) || r.number(&n) || r.number(&size)) return mi::kFail;
    if (code < 0 || type < 0 || n < 0 || size < 0) return mi::kFail;
    KtNat32 mapped = KtNat32(code);
    if (save_state) {
      mapped = mi::kSaveStateCode;
      if (KtNat32(code) != mi::kSaveStateCode && !c->save_state_code) c->save_state_code = KtNat32(code);
      if (size && !c->save_state_size) c->save_state_size = KtNat32(size);
    }
    const char *have_name = nullptr;
    KtType have_type = 0;
    KtNat32 have_count = 0, have_size = 0;
    if (KiPropertyEnquire(mapped, &have_name, &have_type, &have_count, &have_size)) {
      // A code that moved between the system that wrote the file and this one.
      if (save_state) return mi::kFail;
      mapped = KtNat32(code) + mi::kCodeMoved;
      if (KiPropertyEnquire(mapped, &have_name, &have_type, &have_count, &have_size)) return mi::kFail;
    }
    if (!same(have_name, file_name) || have_type != KtType(type) || have_count < KtNat32(n) ||
        have_size < KtNat32(size))
      return mi::kFail;
    const KtNat32 kind = KI_PROPERTY_KIND(mapped);
    if (kind < KI_ENTITY_PRIMITIVE || kind > KI_ENTITY_VERTEX) return mi::kFail;
    FileProperty &p = props[prop_count++];
    p.file_code = KtNat32(code);
    p.code = mapped;
    p.type = KtNat32(type);
    p.pointer = mi::is_pointer_type(p.type);
    p.key = c->keys && p.pointer && mapped == mi::kPatchKeyCode && size == 4 && same(file_name, mi::kPatchKeyName);
    p.file_size = KtNat32(size);
    p.size = have_size;
    p.element = n ? KtNat32(size) / KtNat32(n) : KtNat32(size);
    if (mapped == mi::kRadiosityPolygonCode) p.element = 4;
    if (p.element == 0) p.element = 1;
  }
  return 0;
}

// Reads one value into the entity block at the offset. Pointer-valued properties
// are never taken from a file: their words are read and the slot keeps what
// making the entity gave it.
KtStatus Loader::value(const FileProperty &p, void *block, KtInt32 offset) {
  if (p.code == mi::kFlagsCode) {
    KtNat32 flags = 0;
    if (KtStatus st = r.raw(&flags, 4, 4)) return st;
    // The mesh stays a polygon mesh whatever the file says of its kind.
    auto *prim = static_cast<KtPrim *>(block);
    prim->flags = (flags & ~KtNat32(KI_PRIM_TYPE_MASK)) | KI_PRIM_TYPE_MESH;
    return 0;
  }
  if (p.key && offset >= 0) {
    uint32_t number = 0;
    if (KtStatus st = r.raw(&number, 4, 4)) return st;
    const auto slot = static_cast<uintptr_t>(number);
    std::memcpy(static_cast<unsigned char *>(block) + offset, &slot, sizeof slot);
    return 0;
  }
  if (p.pointer || offset < 0) return r.skip(p.file_size);
  auto *at = static_cast<unsigned char *>(block) + offset;
  if (p.code == mi::kSaveStateCode) {
    // The radiosity module's state blocks, in order, as far as the file holds them.
    KtNat32 remaining = c->save_state_size ? c->save_state_size : p.file_size;
    if (remaining > p.file_size) remaining = p.file_size;
    KtNat32 at_byte = 0;
    for (KtNat32 b = 0; b < mi::kStateBlocks && remaining; ++b) {
      KtNat32 bytes = mi::kStateBlockSizes[b] * mi::kStateBlockLengths[b];
      if (bytes > remaining) bytes = remaining;
      const KtNat32 kept = at_byte + bytes <= p.size ? bytes : (at_byte < p.size ? p.size - at_byte : 0);
      if (kept == bytes) {
        if (KtStatus st = r.raw(at + at_byte, bytes, mi::kStateBlockSizes[b])) return st;
      } else {
        if (KtStatus st = r.raw(at + at_byte, kept, mi::kStateBlockSizes[b])) return st;
        if (KtStatus st = r.skip(bytes - kept)) return st;
      }
      at_byte += bytes;
      remaining -= bytes;
    }
    return remaining ? r.skip(remaining) : 0;
  }
  if (p.file_size <= p.size) return r.raw(at, p.file_size, p.element);
  if (KtStatus st = r.raw(at, p.size, p.element)) return st;
  return r.skip(p.file_size - p.size);
}

void set_ptr_at(void *block, KtInt32 offset, const void *value) {
  std::memcpy(static_cast<char *>(block) + offset, &value, sizeof value);
}

// The mesh being read: destroyed with everything in it unless it is handed out.
struct MeshHold {
  KtPrim *prim = nullptr;
  KtVertexReference *ring = nullptr;  // a polygon's corners not yet given to it
  KtVert **vertices = nullptr;
  ~MeshHold() {
    if (ring) KiVertexReferenceDestroy(prim, ring, 0);
    if (prim) KiPrimitiveDestroy(prim);
    KiDeallocate(vertices);
  }
  KtPrim *release() {
    KtPrim *p = prim;
    prim = nullptr;
    return p;
  }
};

KtPrim *Loader::mesh() {
  KtInt32 zero = 0, vertices = 0, edges = 0, polygons = 0, count = 0;
  if (r.number(&zero) || r.number(&vertices) || r.number(&edges) || r.number(&polygons) || r.number(&count))
    return nullptr;
  if (vertices < 0 || edges < 0 || polygons < 0 || count < 0 || vertices > mi::kMaxElements ||
      edges > mi::kMaxElements || polygons > mi::kMaxElements || KtNat32(count) > prop_count)
    return nullptr;
  // The codes, this system's codes (the flag word has no storage) and their offsets.
  struct Code {
    const FileProperty *p;
    KtInt32 offset;
  };
  auto *codes = static_cast<Code *>(KiAllocate(KtNat32(count ? count : 1) * KtNat32(sizeof(Code) + sizeof(KtNat32))));
  if (!codes) return nullptr;
  struct Free {
    void *p;
    ~Free() { KiDeallocate(p); }
  } free_codes{codes};
  auto *mapped = reinterpret_cast<KtNat32 *>(codes + (count ? count : 1));
  KtNat32 n_mapped = 0;
  uint64_t per_vertex = 0, per_edge = 0, per_polygon = 0;
  for (KtInt32 i = 0; i < count; ++i) {
    KtInt32 code = 0;
    if (r.number(&code) || code < 0) return nullptr;
    const FileProperty *p = property(KtNat32(code));
    if (!p) return nullptr;  // a code the file does not describe: its values cannot be read
    codes[i] = Code{p, -1};
    if (p->code != mi::kFlagsCode) mapped[n_mapped++] = p->code;
    switch (KI_PROPERTY_KIND(p->code)) {
      case KI_ENTITY_VERTEX: per_vertex += p->file_size; break;
      case KI_ENTITY_EDGE: per_edge += p->file_size; break;
      case KI_ENTITY_POLYGON: per_polygon += p->file_size; break;
      default: break;
    }
  }
  // Vertices without values would be made from no bytes at all (a few bytes of
  // header can ask for millions); each polygon carries at least its end marker.
  if (vertices && !per_vertex) return nullptr;
  if (!may_need(uint64_t(vertices) * per_vertex + uint64_t(edges) * per_edge + uint64_t(polygons) * per_polygon,
                uint64_t(polygons)))
    return nullptr;
  KtContents *contents = c->load_contents ? KiContentsUnion(c->load_contents, n_mapped, mapped) : nullptr;
  if (!contents) return nullptr;
  MeshHold hold;
  hold.prim = KiPrimitiveCreate(contents, KI_PRIM_TYPE_MESH);
  if (!hold.prim) return nullptr;
  KtPrim *prim = hold.prim;
  auto offset_of = [&](KtNat32 code) { return KiContentsFindOffset(contents, code); };
  for (KtInt32 i = 0; i < count; ++i)
    if (codes[i].p->code != mi::kFlagsCode) codes[i].offset = offset_of(codes[i].p->code);
  auto values_of_kind = [&](KtNat32 kind, void *block) -> KtStatus {
    for (KtInt32 i = 0; i < count; ++i) {
      const Code &k = codes[i];
      if (KI_PROPERTY_KIND(k.p->code) != kind) continue;
      // The flag word is the primitive record's own; the other values are in blocks.
      if (KtStatus st = value(*k.p, k.p->code == mi::kFlagsCode ? static_cast<void *>(prim) : block, k.offset))
        return st;
    }
    return 0;
  };
  if (values_of_kind(KI_ENTITY_PRIMITIVE, prim->properties)) return nullptr;

  const KtInt32 verts_at = offset_of(KI_PRIM_PROPERTY_VERTS), vert_link = offset_of(KI_VERT_PROPERTY_NEXT);
  const KtInt32 polys_at = offset_of(KI_PRIM_PROPERTY_POLYS), poly_link = offset_of(KI_POLY_PROPERTY_NEXT);
  const KtInt32 vrefs_at = offset_of(KI_POLY_PROPERTY_VREFS);
  if (verts_at < 0 || vert_link < 0 || polys_at < 0 || poly_link < 0 || vrefs_at < 0) return nullptr;
  if (vertices) {
    hold.vertices = static_cast<KtVert **>(KiAllocate(KtNat32(vertices) * KtNat32(sizeof(KtVert *))));
    if (!hold.vertices) return nullptr;
  }
  // Vertices in file order, each linked into the ring as soon as it is made.
  KtVert *first_vertex = nullptr, *last_vertex = nullptr;
  for (KtInt32 i = 0; i < vertices; ++i) {
    KtVert *v = KiVertexCreate(prim);
    if (!v) return nullptr;
    if (!first_vertex) {
      first_vertex = v;
      set_ptr_at(prim->properties, verts_at, v);
    } else {
      set_ptr_at(last_vertex, vert_link, v);
    }
    set_ptr_at(v, vert_link, first_vertex);
    last_vertex = v;
    hold.vertices[i] = v;
    if (values_of_kind(KI_ENTITY_VERTEX, v)) return nullptr;
  }
  // Edges are not made: their values are read past.
  if (per_edge && edges)
    for (KtInt32 i = 0; i < edges; ++i)
      for (KtInt32 k = 0; k < count; ++k)
        if (KI_PROPERTY_KIND(codes[k].p->code) == KI_ENTITY_EDGE && r.skip(codes[k].p->file_size)) return nullptr;
  KtPolygon *first_polygon = nullptr, *last_polygon = nullptr;
  for (KtInt32 i = 0; i < polygons; ++i) {
    KtPolygon *poly = KiPolygonCreate(prim);
    if (!poly) return nullptr;
    if (!first_polygon) {
      first_polygon = poly;
      set_ptr_at(prim->properties, polys_at, poly);
    } else {
      set_ptr_at(last_polygon, poly_link, poly);
    }
    set_ptr_at(poly, poly_link, first_polygon);
    last_polygon = poly;
    for (;;) {
      KtInt32 position = 0;
      if (r.number(&position)) return nullptr;
      if (position < 0) break;
      if (position >= vertices) return nullptr;  // a corner that is no vertex of the mesh
      KtVertexReference *node = KiVertexReferenceCreate(hold.vertices[position]);
      if (!node) return nullptr;
      hold.ring = KiVertexReferenceAppend(hold.ring, node);
    }
    if (hold.ring) {
      set_ptr_at(poly, vrefs_at, hold.ring->next);
      hold.ring = nullptr;
    }
    if (values_of_kind(KI_ENTITY_POLYGON, poly)) return nullptr;
  }
  KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_BOUNDS);
  if (first_polygon) KiPolygonResetProperty(prim, nullptr, KI_POLY_PROPERTY_PLANE);
  return hold.release();
}

}  // namespace

KI_API _pref *KiMeshLoad(void) {
  MiContext *c = ks_mi_context();
  if (!c) return nullptr;
  if (c->read == ks_mi_default_read) ks_mi_reader_reset(c);
  c->save_state_code = 0;
  c->save_state_size = 0;
  Loader l(c);
  KtInt32 meshes = 0;
  if (l.header(&meshes)) return nullptr;
  _pref *result = nullptr;
  for (KtInt32 i = 0; i < meshes; ++i) {
    KtPrim *p = l.mesh();
    if (!p) break;  // the meshes read so far are kept
    _pref *node = KiPrimitiveReferenceCreate(p);
    if (!node) {
      KiPrimitiveDestroy(p);
      break;
    }
    result = KiPrimitiveReferenceAppend(result, node);
  }
  return result;
}
