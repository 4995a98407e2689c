/*
 * pg_internal.h - the contract between the parts of the geometry module: its
 * variables and per-thread context, property tables, contents and entity
 * layouts, vertex tables, and the operations the parts share.
 */
#ifndef KI_PG_INTERNAL_H
#define KI_PG_INTERNAL_H

#include <atomic>
#include <cstring>

#include "ki_collection.h"
#include "ki_freelist.h"
#include "ki_hash.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"

/* ---- numbers ------------------------------------------------------------------------------ */
namespace pg {

constexpr KtNat32 kKinds = 4;                 // primitive, polygon, edge, vertex
constexpr KtNat32 kProps = KI_PROPERTY_LIMIT;  // indexes per kind
constexpr KtNat32 kNameBuffer = 64;            // ks_pg_prop_name's buffer, with the terminator
constexpr KtNat32 kMaxPropertySize = 0xFFFFu;  // sizes are 16-bit

// Free-list ids.
constexpr KtNat32 kListPrimHeaders = 0x20001;
constexpr KtNat32 kListContents = 0x20002;
constexpr KtNat32 kListLayouts = 0x20003;
constexpr KtNat32 kListBlocksBase = 0x20004;  // plus the block-list counter

// Processes and call-backs of other modules.
constexpr KtNat32 kProcessFaceting = 0xE0001;   // the surfaces module's faceting
constexpr KtNat32 kCbIsFarming = 0x52000B;      // KiMultiThreadIsFarming
constexpr KtNat32 kCbSurfaceExpand = 0xE0001;
constexpr KtNat32 kCbTransformPoint = 0xF0001;
constexpr KtNat32 kCbTransformBounds = 0xF0002;
constexpr KtNat32 kCbTransformCopy = 0xF0004;
constexpr KtNat32 kCbTransformConcatenate = 0xF0005;
constexpr KtNat32 kCbPrimitiveSetTransform = 0xF0006;
constexpr KtNat32 kCbTransformDestroy = 0xF0007;
constexpr KtNat32 kCbTransformNormal = 0xF000B;
constexpr KtNat32 kModuleObject = 112;
constexpr KtNat32 kCbDataObjectWrite = 0x700004;
constexpr KtNat32 kCbDataObjectRead = 0x700005;
constexpr KtNat32 kCbDataObjectDeallocateArray = 0x70000A;

// Entity kinds as indexes 0-3.
constexpr KtNat32 kPrim = 0, kPoly = 1, kEdge = 2, kVert = 3;

}  // namespace pg

/* ---- property masks ---------------------------------------------------------------------- */
struct PgMask {
  KtNat32 word[4];
};

inline bool pg_mask_equal(const PgMask &a, const PgMask &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool pg_mask_test(const PgMask &m, KtNat32 i) { return (m.word[i >> 5] >> (i & 31)) & 1u; }
inline void pg_mask_set(PgMask &m, KtNat32 i) { m.word[i >> 5] |= 1u << (i & 31); }
inline void pg_mask_clear(PgMask &m, KtNat32 i) { m.word[i >> 5] &= ~(1u << (i & 31)); }
inline bool pg_mask_subset(const PgMask &a, const PgMask &b) {
  for (int w = 0; w < 4; ++w)
    if (a.word[w] & ~b.word[w]) return false;
  return true;
}
inline PgMask pg_mask_or(const PgMask &a, const PgMask &b) {
  PgMask m;
  for (int w = 0; w < 4; ++w) m.word[w] = a.word[w] | b.word[w];
  return m;
}

/* ---- property tables ----------------------------------------------------------------------- */
struct KtPropertyDef {
  KtNat32 code;
  KtNat32 in_use;
  KtNat32 mandatory;
  char *name;             // owned copy, up to the second colon
  KtType type;
  KtNat32 count;
  KtNat32 size;           // element size times count
  KtNat32 element_size;
  KtNat32 align;          // placement class: 8, 4 or 2 (0 when the size is 0)
  PgMask mask;            // only this property's bit
  KtFunc create;
  KtFunc copy;            // null: a byte copy
  KtFunc destroy;
  KtFunc deflt;
  KtFunc debug;
  KtFunc interpolation;   // vertex properties: a marker 0-3 or a function
  KtFunc read, write, ksa_read, ksa_write;
};

struct KtPropertyTable {
  KtNat32 limit;
  KtNat32 next_code;  // handed to the next declaration that names no number
  KtPropertyDef def[pg::kProps];
  PgMask mandatory;   // the kind's default mask
};

struct PgProperties {
  KtPropertyTable table[pg::kKinds];
  KtBoolean mandatory_mark;  // set for the next declaration
  KtNat32 largest;           // largest property size declared
};

/* ---- entity layouts, vertex tables and contents ----------------------------------------------- */
struct PgSlot {
  KtInt32 offset;  // -1 when absent
  KtNat32 size;    // 0 when absent
};

struct _KtEntityContents {
  std::atomic<_KtEntityContents *> next;  // published with release, read with acquire
  KtNat32 kind;                           // 1 to 4
  KtNat32 present;                        // properties that occupy space
  PgSlot slot[pg::kProps];
  PgMask mask;                            // the requested property set
  KtNat32 entity_size;
  KtFreeList blocks;                      // null when the entity size is 0
  KtBoolean child_blocks;                 // blocks is a child of a shared layout's list
  KtNat8 order[pg::kProps];               // the present indexes, increasing
};
typedef struct _KtEntityContents KtEntityContents;

struct PgVertexEntry {
  KtInt32 target;  // offset in the destination's layout
  KtInt32 source;  // offset in the sources' layout
  KtNat32 amount;  // floats (linear), 3-vectors (normalise) or bytes (copy)
};

struct KtVertexTable {
  KtVertexTable *next;                   // the module's list of single-layout tables
  const KtEntityContents *layout;        // the layout written (and read, for a single layout)
  const KtEntityContents *source;        // the layout read
  KtNat32 linear, normalise, copy, custom;
  PgVertexEntry *entries;                // linear, then copy, then normalise
  KtVertexCustomInterpolateFunc *customs;
  KtVertexInterpolateFunc function;
};

struct _KtContents {
  std::atomic<_KtContents *> next;
  KtEntityContents *layout[pg::kKinds];  // primitive, polygon, edge, vertex
  KtVertexTable *vertex_table;           // null when the vertex entity size is 0
  KtNat32 id;
};

/* ---- lists of contents and layouts ------------------------------------------------------------ */
struct PgLists {
  std::atomic<KtContents *> contents;        // head
  KtContents *contents_tail;                 // under the contents lock
  std::atomic<KtEntityContents *> layouts[pg::kKinds];
  KtEntityContents *layout_tails[pg::kKinds];  // under the layout-list lock
};

/* The per-thread module context registered with the kernel. Ordinary threads search
 * and extend the master lists; a thread made while the faceting process runs keeps
 * lists of its own, merged into the master lists when its context is destroyed. */
struct PgContext {
  PgLists *lists;   // the lists this thread searches and extends
  PgLists *master;  // the main context's lists
  PgLists own;      // a faceting thread's own lists
  KtHashTable equivalence;
};

/* ---- module variables ----------------------------------------------------------------------------- */
struct PgUnit {  // a collection element (named kind)
  KtNat32 header;
  KtNat32 id;
  char *name;
  KtFloat scale, inverse, square, inverse_square;
};

typedef KtStatus (*PgTransformPointFunc)(KtFloat *out, const KtFloat *in, void *transform);
typedef KtStatus (*PgTransformNormalFunc)(KtFloat *out, const KtFloat *at, const KtFloat *in, void *transform);
typedef KtStatus (*PgTransformBoundsFunc)(KtFloat *out, const KtFloat *in, void *transform);
typedef void *(*PgTransformCopyFunc)(void *transform);
typedef KtStatus (*PgTransformDestroyFunc)(void *transform);
typedef KtStatus (*PgTransformConcatenateFunc)(void *t, void *u);
typedef KtStatus (*PgPrimitiveSetTransformFunc)(KtPrim *prim, void *transform);
typedef KtBoolean (*PgIsFarmingFunc)(void);
typedef KtStatus (*PgDataObjectFunc)(KtNat32 type, void *value, void *stream);
typedef KtStatus (*PgDataArrayFunc)(void *array, void *stream);
typedef KtStatus (*PgViewEvaluateFunc)(void *view);
typedef KtStatus (*PgViewProjectFunc)(const KtFloat *in, KtFloat *out);

/* Functions of other modules, fetched at every update; the transform functions fall
 * back to the module's own when no transforms module answers. */
struct PgServices {
  PgTransformPointFunc transform_point;
  PgTransformNormalFunc transform_normal;
  PgTransformBoundsFunc transform_bounds;
  PgTransformCopyFunc transform_copy;
  PgTransformDestroyFunc transform_destroy;
  PgTransformConcatenateFunc transform_concatenate;
  PgPrimitiveSetTransformFunc primitive_set_transform;
  KtFunc surface_expand;
  PgIsFarmingFunc is_farming;
  KtStatus *status_word;
  // The object-stream module's data items (null while module 112 is not initialised).
  PgDataObjectFunc data_write;
  PgDataObjectFunc data_read;
  PgDataArrayFunc data_deallocate_array;
  // The current view, for the widening of poly-line bounds (null while no views
  // module provides them).
  PgViewEvaluateFunc view_evaluate;
  PgViewProjectFunc view_world_to_screen;
  PgViewProjectFunc view_screen_to_world;
  const KtNat32 *viewport;  // width, height in pixels
};

/* Control values: plain words read by any thread. */
struct PgControls {
  std::atomic<KtContents *> expansion_contents{nullptr};  // 0x20001
  std::atomic<KtDouble> plane_tolerance{1e-15};           // 0x20002
  std::atomic<KtDouble> normal_tolerance{1e-4};           // 0x20003
  std::atomic<KtDouble> crease_angle{80.0};               // 0x20006
  std::atomic<KtBitfield> normal_reset{1};                // 0x20007
  std::atomic<KtBoolean> reverse_mirrored{0};             // 0x20008
  std::atomic<KtBitfield> expansion_flags{0};             // 0x20009
  std::atomic<KtBoolean> tag_share{0};                    // 0x2000A
  std::atomic<KtBoolean> contract{1};                     // 0x2000B
  std::atomic<KtContents *> write_contents{nullptr};      // 0x2000C
  std::atomic<KtBitfield> spare{0};                       // 0x2000D
  std::atomic<KtBitfield> pref_write_mode{0};             // 0x2000E
};

struct PgVars {
  PgControls control;
  std::atomic<KtFunc> veto_hook{nullptr};                 // 0x20002
  std::atomic<KtFunc> procedural_update_hook{nullptr};    // 0x204C4
  PgServices services{};

  // The six locks.
  KtThreadLock contents_lock = nullptr;        // 1: linking contents into a contents list
  KtThreadLock sub_expansion_lock = nullptr;   // 2: contents change of a sub-primitive in expansion
  KtThreadLock layout_lock = nullptr;          // 3: linking a layout into its kind's list
  KtThreadLock merge_lock = nullptr;           // 4: layouts of faceting threads, merging
  KtThreadLock tag_lock = nullptr;             // 5: tag generation and seeding
  KtThreadLock expansion_lock = nullptr;       // 6: expansion and retained contraction

  PgContext main_context{};
  PgLists master_lists{};
  KtBoolean context_registered = 0;

  PgProperties *props = nullptr;

  // Contents.
  std::atomic<KtContents *> default_contents{nullptr};
  std::atomic<KtNat32> contents_counter{1};
  std::atomic<KtNat32> block_list_counter{0};
  KtFreeList contents_items = nullptr;
  KtFreeList layout_items = nullptr;
  const KtEntityContents *kept_layout = nullptr;
  KtVertexTable *vertex_tables = nullptr;      // under the contents lock
  std::atomic<KtContents *> type_contents[7] = {};  // default contents per primitive type group

  // Primitives.
  KtFreeList prim_headers = nullptr;

  // Units.
  KtCollection *units = nullptr;
  std::atomic<PgUnit *> current_unit{nullptr};
  std::atomic<PgUnit *> display_unit{nullptr};
  PgUnit *application_unit = nullptr;

  // Tags.
  KtNat32 tag_counter = 1;  // under the tag lock
};

/* The variables while the module is initialised, else null. */
extern PgVars *g_pg __attribute__((visibility("hidden")));
/* Changes whenever cached vertex tables of threads must be dropped (module start,
 * interpolation changes). */
extern std::atomic<KtNat32> g_pg_generation __attribute__((visibility("hidden")));

/* Per-thread state: marks, the property being read or written, and the scratch that
 * default call-backs compute into. Trivial, so reaching it costs no guard. */
struct PgThread {
  KtBoolean expanding;          // a primitive expansion is in progress on this thread
  KtBoolean changing_contents;  // KiPrimitiveSetContents is running on this thread
  KtNat32 expansion_flags;
  // The property handed to the I/O call-back being run.
  KtNat32 current_kind;
  KtNat32 current_index;
  const KtPropertyDef *current_def;
  // Primitive defaults.
  KtNat32 nverts, npolys, nedges, nprefs, line_width;
  void *id, *parent;
  KtFloat bounds[6];
  // Polygon defaults.
  void *poly_next, *poly_prev, *poly_prim, *poly_edges;
  KtNat32 poly_nverts;
  KtFloat plane[4], area, sqrtarea, angle;
  // Vertex defaults.
  KtFloat colour[3], screen[4], normal[3];
};
extern thread_local PgThread t_pg __attribute__((visibility("hidden")));

/* ---- shared helpers -------------------------------------------------------------------------------- */
struct PgLock {
  KtThreadLock lock;
  KtStatus *status;
  PgLock(KtThreadLock l, KtStatus &s) : lock(l), status(&s) { KiThreadDebugLock(lock, status); }
  ~PgLock() { KiThreadDebugUnlock(lock, status); }
  PgLock(const PgLock &) = delete;
  PgLock &operator=(const PgLock &) = delete;
};

inline KtBoolean pg_valid_kind(KtNat32 kind) { return kind >= 1 && kind <= 4; }
inline KtPrimFlag pg_type(const KtPrim *p) { return p->flags & KI_PRIM_TYPE_MASK; }
inline KtEntityContents *pg_layout(const KtPrim *p, KtNat32 kind_index) {
  return p->contents->layout[kind_index];
}
/* The address of a property inside a block, or null when the layout lacks it. */
inline void *pg_at(const KtEntityContents *l, void *block, KtNat32 index) {
  if (!l || !block || index >= pg::kProps) return nullptr;
  const KtInt32 off = l->slot[index].offset;
  return off >= 0 ? static_cast<char *>(block) + off : nullptr;
}
/* A pointer-sized property read from a block (null when absent). */
inline void *pg_ptr_at(const KtEntityContents *l, void *block, KtNat32 index) {
  void *at = pg_at(l, block, index);
  void *v = nullptr;
  if (at) std::memcpy(&v, at, sizeof v);
  return v;
}
inline void pg_set_ptr_at(const KtEntityContents *l, void *block, KtNat32 index, void *v) {
  if (void *at = pg_at(l, block, index)) std::memcpy(at, &v, sizeof v);
}
/* Copies a property value; the common sizes as one load and one store. */
inline void pg_copy_value(void *to, const void *from, KtNat32 size) {
  if (size == 4) {
    KtNat32 w;
    std::memcpy(&w, from, 4);
    std::memcpy(to, &w, 4);
  } else if (size == 8) {
    uint64_t w;
    std::memcpy(&w, from, 8);
    std::memcpy(to, &w, 8);
  } else {
    std::memmove(to, from, size);
  }
}
inline _data pg_value(KtType type, const void *pointer) {
  _data d = ki::data_none();
  d.type = type;
  d.value.ptr = const_cast<void *>(pointer);
  return d;
}
inline KtStatus pg_answer(_data *out, KtType type, const void *pointer) {
  if (!out) return KI_STATUS_BAD_ARG;
  *out = pg_value(type, pointer);
  return 0;
}

/* ---- module frame (pg_module.cpp) ---------------------------------------------------------------- */
/* A free list of items of the size, with pages of its own when an item does not fit
 * the system's page. */
KtFreeList ks_pg_free_list_create(KtNat32 id, KtNat32 item_size);
PgContext *ks_pg_context(void);
PgLists *ks_pg_lists(void);
/* True when the calling thread is a worker of a farm during the faceting process. */
bool ks_pg_faceting_farm(void);
bool ks_pg_in_faceting_process(void);

/* ---- units (pg_units.cpp) ------------------------------------------------------------------------- */
KtStatus ks_pg_init_units(void);
KtStatus ks_pg_term_units(void);
KtStatus ks_pg_get_units(KtNat32 id, PgUnit **unit);
KtStatus ks_pg_units_control_set(KtNat32 id, const _data *value);
KtStatus ks_pg_units_control_get(KtNat32 id, _data *answer);

/* ---- properties (pg_property.cpp) ---------------------------------------------------------------- */
KtStatus ks_pg_init_prop(void);
KtStatus ks_pg_term_prop(void);
const char *ks_pg_prop_name(const char *name, KtNat32 code);
void ks_pg_property_is_mandatory(void);
KtNat32 ks_pg_max_props(void);
KtNat32 ks_pg_size_of_type(KtType type);
bool ks_pg_is_pointer_type(KtType type);
inline const KtPropertyDef &ks_pg_def(KtNat32 kind_index, KtNat32 index) {
  return g_pg->props->table[kind_index].def[index];
}
KtStatus ks_pg_find_property_size(KtNat32 kind_index, KtNat32 index, KtNat32 *element_size, KtNat32 *size);
KtType ks_pg_find_property_type(KtNat32 kind_index, KtNat32 index);
KtNat32 ks_pg_find_property_nitems(KtNat32 kind_index, KtNat32 index);
void ks_pg_set_default_prop_mask(PgMask *mask, KtNat32 kind_index);
void ks_pg_default_property_masks(PgMask masks[4]);
KtStatus ks_pg_init_standard_props(KtNat32 kind);

KtStatus ks_pg_evaluate_property_new(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block);
KtStatus ks_pg_evaluate_property_destroy(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block);
KtStatus ks_pg_evaluate_property_default(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                                         _data *value);
KtStatus ks_pg_evaluate_property_read(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                                      void *stream);
KtStatus ks_pg_evaluate_property_write(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                                       void *stream);
KtStatus ks_pg_evaluate_property_ksa_read(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                                          void *element);
KtStatus ks_pg_evaluate_property_ksa_write(KtNat32 kind_index, KtNat32 index, KtPrim *prim, void *block,
                                           void *element);
KtStatus ks_pg_copy_property(KtNat32 kind_index, KtNat32 index, KtPrim *source, KtPrim *target,
                             void *source_block, void *target_block, KtInt32 source_offset,
                             KtInt32 target_offset);
KtStatus ks_pg_debug_property(void);

/* ---- vertex tables and interpolation (pg_vertex.cpp) ------------------------------------------------ */
KtVertexTable *ks_pg_find_vertex_table(const KtEntityContents *layout, const KtEntityContents *other);
KtStatus ks_pg_rebuild_vertex_tables(KtNat32 index);
void ks_pg_free_vertex_tables(void);
KtStatus ks_pg_interp_param_change(KtPrim *prim, KtNat32 count, KtVert **vertices, const KtFloat *weights,
                                   KtVert *destination);
KtStatus ks_pg_interp_param_derivs(KtPrim *prim, KtNat32 count, KtVert **vertices, const KtFloat *weights,
                                   KtVert *destination);
KtStatus ks_pg_vert_interp_world(KtPrim *, KtPrim *, KtNat32, KtVert **, const KtFloat *, KtVert *);
KtStatus ks_pg_vert_interp_nrm(KtPrim *, KtPrim *, KtNat32, KtVert **, const KtFloat *, KtVert *);
KtStatus ks_pg_vert_interp_tex(KtPrim *, KtPrim *, KtNat32, KtVert **, const KtFloat *, KtVert *);
KtStatus ks_pg_vert_interp_nrm_tex(KtPrim *, KtPrim *, KtNat32, KtVert **, const KtFloat *, KtVert *);

/* ---- contents (pg_contents.cpp) --------------------------------------------------------------------- */
KtStatus ks_pg_init_contents(void);
KtStatus ks_pg_term_contents(void);
KtContents *ks_pg_default_contents(void);
KtEntityContents *ks_find_entity_contents(KtNat32 kind, const PgMask &mask);
KtContents *ks_find_contents(KtEntityContents *const layouts[4]);
KtContents *ks_pg_contents_from_masks(const PgMask masks[4]);
KtContents *ks_pg_contents_union_verts_only(KtContents *a, KtContents *b);
void ks_pg_op_on_props_in_masks(PgMask masks[4], KtNat32 count, const KtNat32 *codes, bool set);
void ks_pg_def_prop_masks_from_def_contents(PgMask masks[4]);
KtStatus ks_pg_allocate_geom(KtPrim *prim, KtNat32 kind_index, const KtEntityContents *layout, void **block);
/* The zeroed block alone (no create call-backs); null when the layout has none. */
void *ks_pg_allocate_block(const KtEntityContents *layout);
/* The create call-backs of every present property, in increasing index. */
KtStatus ks_pg_create_properties(KtPrim *prim, KtNat32 kind_index, const KtEntityContents *layout, void *block);
KtStatus ks_pg_deallocate_geom(KtPrim *prim, KtNat32 kind_index, const KtEntityContents *layout, void *block);
KtStatus ks_pg_set_entity_property(const KtEntityContents *layout, KtPrim *prim, void *block, KtNat32 code,
                                   const _data *value);
KtStatus ks_pg_get_entity_property(const KtEntityContents *layout, KtPrim *prim, void *block, KtNat32 code,
                                   _data *value);
KtStatus ks_pg_reset_entity_property(const KtEntityContents *layout, KtPrim *prim, void *block, KtNat32 code);
KtStatus ks_pg_copy_entity(KtNat32 kind_index, KtPrim *source, KtPrim *target,
                           const KtEntityContents *source_layout, void *source_block,
                           const KtEntityContents *target_layout, void *target_block, KtBoolean raw);
KtStatus ks_pg_destroy_thread_contents(PgLists *lists);

/* ---- augmented geometry (pg_augment.cpp) ------------------------------------------------------------- */
/* Moves the primitive to the contents (which hold what its contents hold and more, or
 * less for a conversion) and answers the new block of the given entity: the
 * primitive's own block (kind index 0) or a block of the kind given. */
KtStatus ks_pg_augment_geometry(KtPrim *prim, KtNat32 kind_index, void *block, KtContents *contents,
                                void **new_block);

/* ---- primitives (pg_prim.cpp) --------------------------------------------------------------------------- */
KtStatus ks_pg_init_prim(void);
KtStatus ks_pg_term_prim(void);
KtStatus ks_pg_init_standard_prim_props(void);
KtStatus ks_pg_primitive_props_destroy(KtPrim *prim);
/* Destroys every entity of a ring (polygons, edges or vertices) that starts at head. */
KtStatus ks_pg_destroy_entity_ring(KtPrim *prim, KtNat32 kind_index, void *head);
/* The entities of the ring that starts at head, counted through its link property. */
KtNat32 ks_pg_count_ring(KtPrim *prim, KtNat32 kind_index, void *head);
KtStatus ks_pg_compute_bounds(KtPrim *prim, KtFloat *bounds);
KtStatus ks_pg_get_prim_bounds(KtPrim *prim, KtFloat *bounds);
KtStatus ks_pg_composite_get_bounds(KtPrim *prim, KtFloat *bounds);

/* ---- polygons, edges, vertices (pg_entity.cpp) ---------------------------------------------------------- */
KtStatus ks_pg_init_standard_poly_props(void);
KtStatus ks_pg_init_standard_edge_props(void);
KtStatus ks_pg_init_standard_vert_props(void);
KtStatus ks_pg_polygon_plane_equation(KtPrim *prim, void *polygon, KtFloat *plane);

/* ---- tags (pg_tag.cpp) ------------------------------------------------------------------------------------ */
KtStatus ks_pg_init_ptag(void);
KtStatus ks_pg_term_ptag(void);

#endif /* KI_PG_INTERNAL_H */
