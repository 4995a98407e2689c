// Property codes: the per-kind property tables, declaration and its
// diagnostics, the mandatory mark and default masks, the call-back slots and
// their dispatchers, the null call-backs, and the generic binary form in which
// property values go to and come from object streams.

#include <cstdio>
#include <new>

#include "pg_internal.h"

namespace {

constexpr KtNat32 kFirstAutomatic[pg::kKinds] = {0x164, 0x21E, 0x314, 0x41E};

// What a property that has no value of its own reads as: zeros, as many as the
// largest property can hold. Read-only, so that a write through a default pointer
// faults instead of changing every later default.
alignas(64) const unsigned char kZeroBlock[pg::kMaxPropertySize + 1] = {};

thread_local char t_name[pg::kNameBuffer];

/* ---- the null call-backs -------------------------------------------------------------------------- */

KtStatus null_create(KtPrim *, void *, KtNat32, KtNat32) { return 0; }
KtStatus null_default_prim(KtPrim *, _data *value) { return pg_answer(value, KI_TYPE_NAT32_PTR, kZeroBlock); }
KtStatus null_default_entity(KtPrim *, void *, _data *value) {
  return pg_answer(value, KI_TYPE_NAT32_PTR, kZeroBlock);
}
KtStatus no_stream_prim(KtPrim *, void *) { return 0; }
KtStatus no_stream_entity(KtPrim *, void *, void *) { return 0; }

/* ---- the generic binary form ------------------------------------------------------------------------ */

// Object-stream item types.
constexpr KtNat32 kItemInt32 = 1, kItemNat32 = 2, kItemEnum = 3, kItemFloat = 4, kItemDouble = 5,
                  kItemString = 6, kItemArray = 0x800000;

struct StreamArray {  // an array item: {count, element item type, elements}
  KtNat32 count;
  KtNat32 type;
  void *data;
};

// The value of the property being read or written, in the entity block.
unsigned char *current_value(KtPrim *prim, void *block) {
  const PgThread &t = t_pg;
  if (!prim || !block || !t.current_def) return nullptr;
  const KtEntityContents *l = prim->contents->layout[t.current_kind];
  return static_cast<unsigned char *>(pg_at(l, block, t.current_index));
}

KtStatus write_standard(KtPrim *prim, void *block, void *stream) {
  DataCall write{g_pg ? g_pg->services.data_write : nullptr};
  unsigned char *at = current_value(prim, block);
  if (!write || !at) return KI_STATUS_FAIL;
  const KtPropertyDef &d = *t_pg.current_def;
  KtStatus s = 0;
  auto items = [&](KtNat32 item, KtNat32 per, KtNat32 step) {
    for (KtNat32 i = 0; i < d.count * per && s == 0; ++i) s = write(item, at + i * step, stream);
  };
  switch (d.type) {
    case KI_TYPE_INT32: items(kItemInt32, 1, 4); break;
    case KI_TYPE_NAT32: case KI_TYPE_BOOLEAN: case KI_TYPE_BITFIELD: items(kItemNat32, 1, 4); break;
    case KI_TYPE_ENUM: items(kItemEnum, 1, 4); break;
    case KI_TYPE_FLOAT:
      if (d.count < 3) {
        items(kItemFloat, 1, 4);
      } else {
        StreamArray a{d.count, kItemFloat, at};
        s = write(kItemArray, &a, stream);
      }
      break;
    case KI_TYPE_DOUBLE: items(kItemDouble, 1, 8); break;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: items(kItemFloat, 3, 4); break;
    case KI_TYPE_STRING:
      for (KtNat32 i = 0; i < d.count && s == 0; ++i) {
        char *text = nullptr;
        std::memcpy(&text, at + i * sizeof(char *), sizeof text);
        s = write(kItemString, text, stream);
      }
      break;
    case KI_TYPE_INT16: case KI_TYPE_NAT16:
      for (KtNat32 i = 0; i < d.count && s == 0; ++i) {
        KtInt16 h;
        std::memcpy(&h, at + 2 * i, 2);
        KtInt32 wide = h;
        s = write(kItemInt32, &wide, stream);
      }
      break;
    default: s = KI_STATUS_FAIL; break;
  }
  return s;
}

KtStatus read_standard(KtPrim *prim, void *block, void *stream) {
  PgServices *sv = g_pg ? &g_pg->services : nullptr;
  DataCall read{sv ? sv->data_read : nullptr};
  unsigned char *at = current_value(prim, block);
  if (!read || !at) return KI_STATUS_FAIL;
  const KtPropertyDef &d = *t_pg.current_def;
  KtStatus s = 0;
  auto items = [&](KtNat32 item, KtNat32 per, KtNat32 step) {
    for (KtNat32 i = 0; i < d.count * per && s == 0; ++i) s = read(item, at + i * step, stream);
  };
  switch (d.type) {
    case KI_TYPE_INT32: items(kItemInt32, 1, 4); break;
    case KI_TYPE_NAT32: case KI_TYPE_BOOLEAN: case KI_TYPE_BITFIELD: items(kItemNat32, 1, 4); break;
    case KI_TYPE_ENUM: items(kItemEnum, 1, 4); break;
    case KI_TYPE_FLOAT:
      if (d.count < 3) {
        items(kItemFloat, 1, 4);
      } else {
        StreamArray a{0, 0, nullptr};
        s = read(kItemArray | kItemFloat, &a, stream);
        if (s == 0) {
          // Never more than the property holds, whatever the stream says.
          const KtNat32 n = a.count < d.count ? a.count : d.count;
          if (a.data && n) std::memcpy(at, a.data, n * sizeof(KtFloat));
          ks_pg_release_stream_array(&a);
        }
      }
      break;
    case KI_TYPE_DOUBLE: items(kItemDouble, 1, 8); break;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: items(kItemFloat, 3, 4); break;
    case KI_TYPE_STRING: items(kItemString, 1, sizeof(char *)); break;
    case KI_TYPE_INT16: case KI_TYPE_NAT16:
      for (KtNat32 i = 0; i < d.count && s == 0; ++i) {
        KtInt32 wide = 0;
        s = read(kItemInt32, &wide, stream);
        if (s == 0) {
          const KtNat16 low = static_cast<KtNat16>(wide & 0xFFFF);
          std::memcpy(at + 2 * i, &low, 2);
        }
      }
      break;
    default: s = KI_STATUS_FAIL; break;
  }
  return s;
}

KtStatus write_standard_prim(KtPrim *prim, void *stream) {
  return write_standard(prim, prim ? prim->properties : nullptr, stream);
}
KtStatus read_standard_prim(KtPrim *prim, void *stream) {
  return read_standard(prim, prim ? prim->properties : nullptr, stream);
}

/* ---- declaration --------------------------------------------------------------------------------------- */

inline PgProperties *tables() { return g_pg ? g_pg->props : nullptr; }

KtNat32 align_class(KtNat32 element_size) {
  switch (element_size) {
    case 2: return 2;
    case 4: case 12: return 4;
    case 8: case sizeof(_data): return 8;
    default: return 0;
  }
}

void install_defaults(KtPropertyDef &d, KtNat32 kind_index) {
  const bool prim = kind_index == pg::kPrim;
  d.create = ki::as_func(null_create);
  d.destroy = ki::as_func(null_create);
  d.deflt = prim ? ki::as_func(null_default_prim) : ki::as_func(null_default_entity);
  d.copy = nullptr;
  d.debug = nullptr;
  d.interpolation = nullptr;
  if (!d.in_use) {
    d.read = d.write = d.ksa_read = d.ksa_write = nullptr;
  } else if (ks_pg_is_pointer_type(d.type)) {
    KtFunc none = prim ? ki::as_func(no_stream_prim) : ki::as_func(no_stream_entity);
    d.read = d.write = d.ksa_read = d.ksa_write = none;
  } else {
    d.read = prim ? ki::as_func(read_standard_prim) : ki::as_func(read_standard);
    d.write = prim ? ki::as_func(write_standard_prim) : ki::as_func(write_standard);
    const bool form = ks_pg_has_value_archive_form(d.type, d.count);
    d.ksa_read = !form ? nullptr : prim ? ki::as_func(ks_pg_ksa_read_value_prim) : ki::as_func(ks_pg_ksa_read_value);
    d.ksa_write = !form ? nullptr : prim ? ki::as_func(ks_pg_ksa_write_value_prim) : ki::as_func(ks_pg_ksa_write_value);
  }
}

KtNat32 derive_property(KtNat32 kind, const char *name, KtType type, KtNat32 count) {
  PgProperties *p = tables();
  if (!p) return 0;
  KtPropertyTable &t = p->table[kind - 1];
  const KtNat32 element = ks_pg_size_of_type(type);
  if (element == 0) {
    ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_BAD_TYPE, KI_MODULE_GEOMETRY, static_cast<KtInt32>(type));
    return 0;
  }
  if (count == 0) {
    if (!p->mandatory_mark) {
      ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_BAD_COUNT, KI_MODULE_GEOMETRY, static_cast<KtInt32>(0));
      return 0;
    }
    p->mandatory_mark = 0;  // a header property: no storage, not mandatory
  }
  const uint64_t total = static_cast<uint64_t>(element) * count;
  if (total > pg::kMaxPropertySize) {  // would not fit the 16-bit size
    ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_BAD_COUNT, KI_MODULE_GEOMETRY, static_cast<KtInt32>(count));
    return 0;
  }
  if (!name) return 0;  // a name that could not be formed

  size_t length = 0;
  KtNat32 index = 0;
  if (!ks_pg_declared_name(name, &length, &index)) {
    index = t.next_code - (kind << 8);  // not masked: once past the kind's range, stays past
    ++t.next_code;
  }
  if (index >= t.limit) {
    ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_INDEX_RANGE, KI_MODULE_GEOMETRY, kind);
    return 0;
  }
  KtPropertyDef &d = t.def[index];
  if (d.in_use) {
    ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_GEOM_INDEX_USED, KI_MODULE_GEOMETRY, static_cast<KtInt32>(index),
                   kind);
    return 0;
  }
  char *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(length + 1)));
  if (!copy) return 0;
  std::memcpy(copy, name, length);
  copy[length] = '\0';

  d.code = KI_PROPERTY_CODE(kind, index);
  d.in_use = 1;
  d.type = type;
  d.count = count;
  d.element_size = element;
  d.size = static_cast<KtNat32>(total);
  d.align = total ? align_class(element) : 0;
  d.name = copy;
  d.mask = PgMask{};
  pg_mask_set(d.mask, index);
  d.mandatory = p->mandatory_mark;
  if (p->mandatory_mark) {
    pg_mask_set(t.mandatory, index);
    p->mandatory_mark = 0;
  }
  install_defaults(d, kind - 1);
  if (d.size > p->largest) p->largest = d.size;
  return d.code;
}

}  // namespace

// The stored name ends before the second colon; the digits after it fix the index
// (the low 8 bits of their value). False when the name fixes no index.
bool ks_pg_declared_name(const char *name, size_t *length, KtNat32 *index) {
  const char *first = std::strchr(name, ':');
  const char *second = first ? std::strchr(first + 1, ':') : nullptr;
  *length = second ? static_cast<size_t>(second - name) : std::strlen(name);
  KtNat32 wanted = 0;
  bool numbered = false;
  if (second)
    for (const char *c = second + 1; *c >= '0' && *c <= '9'; ++c) {
      wanted = wanted * 10u + static_cast<KtNat32>(*c - '0');  // wraps: only the low 8 bits matter
      numbered |= *c != '0';
    }
  *index = wanted & 0xFFu;
  return numbered;
}

namespace {

KtPropertyDef *declared(KtNat32 code) {
  PgProperties *p = tables();
  const KtNat32 kind = KI_PROPERTY_KIND(code), index = KI_PROPERTY_INDEX(code);
  if (!p || !pg_valid_kind(kind) || index >= p->table[kind - 1].limit) return nullptr;
  KtPropertyDef &d = p->table[kind - 1].def[index];
  return d.in_use ? &d : nullptr;
}

inline bool valid(KtNat32 kind_index, KtNat32 index) {
  return kind_index < pg::kKinds && index < pg::kProps && g_pg && g_pg->props;
}

inline void set_current(KtNat32 kind_index, KtNat32 index) {
  PgThread &t = t_pg;
  t.current_kind = kind_index;
  t.current_index = index;
  t.current_def = &ks_pg_def(kind_index, index);
}

// Runs one of the property's I/O call-backs (read, write and their archive forms).
KtStatus stream_call(KtFunc KtPropertyDef::*role, KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                     void *stream) {
  if (!valid(kind_index, index)) return KI_STATUS_BAD_ARG;
  set_current(kind_index, index);
  const KtFunc f = ks_pg_def(kind_index, index).*role;
  if (!f) return KI_STATUS_FAIL;  // no form for this property
  if (kind_index == pg::kPrim) return reinterpret_cast<KtPrimPropertyStreamFunc>(f)(prim, stream);
  return reinterpret_cast<KtEntityPropertyStreamFunc>(f)(prim, block, stream);
}

}  // namespace

/* ---- tables ------------------------------------------------------------------------------------------------ */

KtNat32 ks_pg_size_of_type(KtType type) {
  switch (type) {
    case KI_TYPE_INT16: case KI_TYPE_NAT16: return 2;
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_FLOAT: case KI_TYPE_ENUM: case KI_TYPE_BOOLEAN:
    case KI_TYPE_BITFIELD:
      return 4;
    case KI_TYPE_DOUBLE: return 8;
    case KI_TYPE_STRING: case KI_TYPE_POINTER: case KI_TYPE_INT32_PTR: case KI_TYPE_NAT32_PTR:
    case KI_TYPE_FLOAT_PTR: case KI_TYPE_DOUBLE_PTR: case KI_TYPE_ENUM_PTR: case KI_TYPE_BOOLEAN_PTR:
    case KI_TYPE_INT16_PTR: case KI_TYPE_NAT16_PTR: case KI_TYPE_BITFIELD_PTR:
      return sizeof(void *);
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: return 12;
    case KI_TYPE_DATA: return sizeof(_data);
    default: return 0;
  }
}

bool ks_pg_is_pointer_type(KtType type) {
  return (type >= KI_TYPE_POINTER && type <= KI_TYPE_BOOLEAN_PTR) || type == KI_TYPE_INT16_PTR ||
         type == KI_TYPE_NAT16_PTR || type == KI_TYPE_BITFIELD_PTR;
}

KtNat32 ks_pg_max_props(void) { return pg::kProps; }

KtStatus ks_pg_init_prop(void) {
  PgVars *v = g_pg;
  void *mem = KiAllocate(sizeof(PgProperties));
  if (!v || !mem) {
    KiDeallocate(mem);
    return KI_STATUS_FAIL;
  }
  std::memset(mem, 0, sizeof(PgProperties));
  auto *p = static_cast<PgProperties *>(mem);
  for (KtNat32 k = 0; k < pg::kKinds; ++k) {
    KtPropertyTable &t = p->table[k];
    t.limit = pg::kProps;
    t.next_code = kFirstAutomatic[k];
    for (KtPropertyDef &d : t.def) install_defaults(d, k);
  }
  p->mandatory_mark = 0;
  v->props = p;
  v->vertex_tables = nullptr;
  return 0;
}

KtStatus ks_pg_term_prop(void) {
  PgVars *v = g_pg;
  if (!v || !v->props) return 0;
  for (KtPropertyTable &t : v->props->table)
    for (KtPropertyDef &d : t.def) KiDeallocate(d.name);
  ks_pg_free_vertex_tables();
  KiDeallocate(v->props);
  v->props = nullptr;
  return 0;
}

const char *ks_pg_prop_name(const char *name, KtNat32 code) {
  if (!name) return nullptr;
  const int n = std::snprintf(t_name, sizeof t_name, "kigeom:%s:%d", name, static_cast<int>(code));
  return (n < 0 || n >= static_cast<int>(sizeof t_name)) ? nullptr : t_name;
}

void ks_pg_property_is_mandatory(void) {
  if (PgProperties *p = tables()) p->mandatory_mark = 1;
}

KtStatus ks_pg_find_property_size(KtNat32 kind_index, KtNat32 index, KtNat32 *element_size, KtNat32 *size) {
  if (element_size) *element_size = 0;
  if (size) *size = 0;
  if (!valid(kind_index, index)) return KI_STATUS_BAD_ARG;
  const KtPropertyDef &d = ks_pg_def(kind_index, index);
  if (!d.in_use) return 0;
  if (element_size) *element_size = d.element_size;
  if (size) *size = d.size;
  return 0;
}

KtType ks_pg_find_property_type(KtNat32 kind_index, KtNat32 index) {
  return valid(kind_index, index) ? ks_pg_def(kind_index, index).type : static_cast<KtType>(KI_TYPE_NULL);
}

KtNat32 ks_pg_find_property_nitems(KtNat32 kind_index, KtNat32 index) {
  return valid(kind_index, index) ? ks_pg_def(kind_index, index).count : 0;
}

void ks_pg_set_default_prop_mask(PgMask *mask, KtNat32 kind_index) {
  PgProperties *p = tables();
  *mask = (p && kind_index < pg::kKinds) ? p->table[kind_index].mandatory : PgMask{};
}

void ks_pg_default_property_masks(PgMask masks[4]) {
  for (KtNat32 k = 0; k < pg::kKinds; ++k) ks_pg_set_default_prop_mask(&masks[k], k);
}

KtStatus ks_pg_init_standard_props(KtNat32 kind) {
  switch (kind) {
    case KI_ENTITY_PRIMITIVE: return ks_pg_init_standard_prim_props();
    case KI_ENTITY_POLYGON: return ks_pg_init_standard_poly_props();
    case KI_ENTITY_EDGE: return ks_pg_init_standard_edge_props();
    case KI_ENTITY_VERTEX: return ks_pg_init_standard_vert_props();
    default: return KI_STATUS_BAD_ARG;
  }
}

KtStatus ks_pg_declare_standard_props(KtNat32 kind, const PgStandardProperty *table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const PgStandardProperty &sp = table[i];
    if (sp.mandatory) ks_pg_property_is_mandatory();
    if (derive_property(kind, ks_pg_prop_name(sp.name, sp.code), sp.type, sp.count) != sp.code)
      return KI_STATUS_FAIL;
    for (const PgStandardCallback &cb : sp.callbacks) {
      if (!cb.role) continue;
      const KtNat32 cb_kind = cb.role == KI_PROPERTY_CB_INTERPOLATION ? cb.role : KI_PROPERTY_CB_GROUP(kind, cb.role);
      KiPropertySetCallBack(sp.code, cb_kind, cb.function);
    }
  }
  return 0;
}

/* ---- dispatchers ---------------------------------------------------------------------------------------------- */

KtStatus ks_pg_evaluate_property_new(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block) {
  if (!valid(kind_index, index)) return KI_STATUS_BAD_ARG;
  KtFunc f = ks_pg_def(kind_index, index).create;
  return f ? reinterpret_cast<KtPropertyCreateFunc>(f)(prim, block, kind_index, index) : 0;
}

KtStatus ks_pg_evaluate_property_destroy(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block) {
  if (!valid(kind_index, index)) return KI_STATUS_BAD_ARG;
  KtFunc f = ks_pg_def(kind_index, index).destroy;
  return f ? reinterpret_cast<KtPropertyDestroyFunc>(f)(prim, block, kind_index, index) : 0;
}

KtStatus ks_pg_evaluate_property_default(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                                         _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  if (!valid(kind_index, index)) {
    *value = ki::data_none();
    return KI_STATUS_BAD_ARG;
  }
  KtFunc f = ks_pg_def(kind_index, index).deflt;
  if (!f) return pg_answer(value, KI_TYPE_NAT32_PTR, kZeroBlock);
  if (kind_index == pg::kPrim) return reinterpret_cast<KtPrimPropertyDefaultFunc>(f)(prim, value);
  return reinterpret_cast<KtEntityPropertyDefaultFunc>(f)(prim, block, value);
}

KtStatus ks_pg_evaluate_property_read(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                                      void *stream) {
  return stream_call(&KtPropertyDef::read, kind_index, index, prim, block, stream);
}

KtStatus ks_pg_evaluate_property_write(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                                       void *stream) {
  return stream_call(&KtPropertyDef::write, kind_index, index, prim, block, stream);
}

KtStatus ks_pg_evaluate_property_ksa_read(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                                          void *element) {
  return stream_call(&KtPropertyDef::ksa_read, kind_index, index, prim, block, element);
}

KtStatus ks_pg_evaluate_property_ksa_write(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                                           void *element) {
  return stream_call(&KtPropertyDef::ksa_write, kind_index, index, prim, block, element);
}

bool ks_pg_has_archive_form(KtNat32 kind_index, KtNat32 index) {
  if (!valid(kind_index, index)) return false;
  const KtFunc f = ks_pg_def(kind_index, index).ksa_write;
  return f && f != ki::as_func(no_stream_prim) && f != ki::as_func(no_stream_entity);
}

KtStatus ks_pg_copy_property(KtNat32 kind_index, KtNat32 index, KtPrim *source, KtPrim *target,
                             void *source_block, void *target_block, KtInt32 source_offset,
                             KtInt32 target_offset) {
  if (!valid(kind_index, index)) return KI_STATUS_BAD_ARG;
  const KtPropertyDef &d = ks_pg_def(kind_index, index);
  if (d.copy) {
    if (kind_index == pg::kPrim) return reinterpret_cast<KtPrimPropertyCopyFunc>(d.copy)(source, target);
    return reinterpret_cast<KtEntityPropertyCopyFunc>(d.copy)(source, source_block, target, target_block);
  }
  if (source_offset < 0 || target_offset < 0 || !source_block || !target_block) return 0;
  std::memmove(static_cast<char *>(target_block) + target_offset,
               static_cast<const char *>(source_block) + source_offset, d.size);
  return 0;
}

KtStatus ks_pg_debug_property(void) { return 0; }

/* ---- public ----------------------------------------------------------------------------------------------------- */

KI_API KtNat32 KiPrimitiveDeclareProperty(const char *name, KtType type, KtNat32 count) {
  return derive_property(KI_ENTITY_PRIMITIVE, name, type, count);
}
KI_API KtNat32 KiPolygonDeclareProperty(const char *name, KtType type, KtNat32 count) {
  return derive_property(KI_ENTITY_POLYGON, name, type, count);
}
KI_API KtNat32 KiEdgeDeclareProperty(const char *name, KtType type, KtNat32 count) {
  return derive_property(KI_ENTITY_EDGE, name, type, count);
}
KI_API KtNat32 KiVertexDeclareProperty(const char *name, KtType type, KtNat32 count) {
  return derive_property(KI_ENTITY_VERTEX, name, type, count);
}

KI_API KtStatus KiPropertySetCallBack(KtNat32 code, KtNat32 kind, KtFunc function) {
  if (kind == 0 || (kind > KI_PROPERTY_CB_INTERPOLATION && kind < KI_PROPERTY_CB_READ) ||
      kind > KI_PROPERTY_CB_KSA_WRITE + 3)
    return 0;
  KtPropertyDef *d = declared(code);
  if (!d) return KI_STATUS_FAIL;
  // The call-back kind picks the slot whatever its group; the property's own kind
  // decides how the slot is called, so a null default is the one called that way.
  const bool prim = KI_PROPERTY_KIND(code) == KI_ENTITY_PRIMITIVE;
  if (kind <= 20) {
    switch ((kind - 1) % 5 + 1) {
      case KI_PROPERTY_CB_COPY: d->copy = function; break;
      case KI_PROPERTY_CB_CREATE: d->create = function ? function : ki::as_func(null_create); break;
      case KI_PROPERTY_CB_DEBUG: d->debug = function; break;
      case KI_PROPERTY_CB_DEFAULT:
        d->deflt = function ? function : (prim ? ki::as_func(null_default_prim) : ki::as_func(null_default_entity));
        break;
      case KI_PROPERTY_CB_DESTROY: d->destroy = function ? function : ki::as_func(null_create); break;
    }
    return 0;
  }
  if (kind == KI_PROPERTY_CB_INTERPOLATION) {
    if (d->interpolation == function) return 0;
    d->interpolation = function;
    if (KI_PROPERTY_KIND(code) != KI_ENTITY_VERTEX) return 0;  // no vertex layout holds it
    return ks_pg_rebuild_vertex_tables(KI_PROPERTY_INDEX(code)) ? KI_STATUS_FAIL : 0;
  }
  switch ((kind - KI_PROPERTY_CB_READ) / 4) {
    case 0: d->read = function; break;
    case 1: d->write = function; break;
    case 2: d->ksa_read = function; break;
    default: d->ksa_write = function; break;
  }
  return 0;
}

KI_API KtStatus KiPropertyEnquire(KtNat32 code, const char **name, KtType *type, KtNat32 *count,
                                  KtNat32 *size) {
  if (name) *name = "";
  if (type) *type = 0;
  if (count) *count = 0;
  if (size) *size = 0;
  const KtPropertyDef *d = declared(code);
  if (!d) return KI_STATUS_FAIL;
  if (name) *name = d->name;
  if (type) *type = d->type;
  if (count) *count = d->count;
  if (size) *size = d->size;
  return 0;
}
