/*
 * pg_internal.h - the contract between the parts of the geometry module: its
 * variables and per-thread context, property tables, contents and entity
 * layouts, vertex tables, and the operations the parts share.
 */
#ifndef KI_PG_INTERNAL_H
#define KI_PG_INTERNAL_H

#include <atomic>
#include <cstring>

#include "ki_array.hpp"
#include "ki_collection.h"
#include "ki_freelist.h"
#include "ki_freelist_run.hpp"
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

// The internal flag of a render-list instance made of a temporary primitive a complex
// procedural's class gave: the render list destroys that primitive with itself.
constexpr KtBitfield kInternalHoldsTemporaries = 0x4u;

// Free-list ids.
constexpr KtNat32 kListPrimHeaders = 0x20001;
constexpr KtNat32 kListContents = 0x20002;
constexpr KtNat32 kListLayouts = 0x20003;
constexpr KtNat32 kListBlocksBase = 0x20004;  // plus the block-list counter
constexpr KtNat32 kListEdgeOverflow = 0x20005;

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
constexpr KtNat32 kCbTransformGetType = 0xF000A;
constexpr KtNat32 kCbTransformUpdate = 0xF000E;
constexpr KtNat32 kCbShadingRequiresUV = 0x5055C;
constexpr KtNat32 kModuleObject = 112;
constexpr KtNat32 kCbDataObjectWrite = 0x700004;
constexpr KtNat32 kCbDataObjectRead = 0x700005;
constexpr KtNat32 kCbDataObjectDeallocateArray = 0x70000A;
constexpr KtNat32 kCbObjectResetPointerTable = 0x95001B;
constexpr KtNat32 kModuleArchive = 150;
constexpr KtNat32 kCbArchiveInterpreterWrite = 0x960436;
constexpr KtNat32 kCbArchiveReadStackSetFlag = 0x96042D;
constexpr KtNat32 kCbArchiveReadStackGetDataSource = 0x960449;
constexpr KtNat32 kCbArchiveDataSourceIsTxt = 0x96044A;
constexpr KtNat32 kCbArchiveDataSourceGetCaps = 0x96044B;
constexpr KtNat32 kCbArchiveDataSourceIncRef = 0x96044C;
constexpr KtNat32 kCbArchiveDataSourceGetCurrentAddress = 0x96044D;
constexpr KtNat32 kCbArchiveDestroyDataSource = 0x96043F;
constexpr KtNat32 kCbArchiveAddressDestroy = 0x96044E;
constexpr KtNat32 kCbArchiveReadAddress = 0x960448;
constexpr KtNat32 kCbArchiveObjectDestroy = 0x96044F;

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
typedef KtNat32 (*PgTransformGetTypeFunc)(void *transform);
typedef KtNat32 (*PgTransformUpdateFunc)(void *transform);
typedef KtBoolean (*PgIsFarmingFunc)(void);
typedef KtStatus (*PgDataObjectFunc)(KtNat32 type, void *value, void *stream);
struct KtObjectStream;
/* A value function of the object streams, called with the type it has (its stream
 * is the streams' own record, which callers here hold as void *). */
struct DataCall {
  PgDataObjectFunc f;
  explicit operator bool() const { return f != nullptr; }
  KtStatus operator()(KtNat32 type, void *value, void *stream) const {
    using Own = KtStatus (*)(KtNat32, void *, struct KtObjectStream *);
    return reinterpret_cast<Own>(f)(type, value, static_cast<struct KtObjectStream *>(stream));
  }
};
/* Gives back the elements of an array item the streams read (pg_io.cpp). */
void ks_pg_release_stream_array(void *array);
typedef KtStatus (*PgDataArrayFunc)(void *array);
typedef KtStatus (*PgResetTableFunc)(void *target, KtNat32 type, KtNat32 size);
/* The archive module's services that deferred-I/O proxies use, with the types
 * they are defined with (a call through another type is undefined; pg_archive.cpp
 * checks them against the archive's header). */
struct KcWriter;
struct KcTagStackElement;
struct KcDataSource;
struct KcDataSourceAddress;
struct _KtKSAObject;
struct PgArchiveServices {
  KtStatus (*interpreter_write)(KtNat32 id, KcWriter *writer, KtNat8 group, KtNat32 key, void *object);
  KtStatus (*read_stack_set_flag)(KcTagStackElement *element, KtNat32 flags);
  KcDataSource *(*read_stack_get_data_source)(KcTagStackElement *element);
  KtNat32 (*data_source_is_txt)(KcDataSource *source);
  KtNat32 (*data_source_get_caps)(KcDataSource *source);
  KcDataSource *(*data_source_inc_ref)(KcDataSource *source);
  KcDataSourceAddress *(*data_source_get_current_address)(KcDataSource *source);
  KtStatus (*destroy_data_source)(KcDataSource *source);
  KtStatus (*address_destroy)(KcDataSourceAddress *address);
  KtStatus (*read_address)(KcDataSource *source, KcDataSourceAddress *address, _KtKSAObject *result);
  KtStatus (*object_destroy)(_KtKSAObject *record);
};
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
  PgTransformGetTypeFunc transform_get_type;  // 0 while no transforms module answers
  PgTransformUpdateFunc transform_update;
  // The shading's expansion needs of a primitive (null while no shading module answers).
  KtNat32 (*shading_requires_uv)(KtPrim *prim);
  KtFunc surface_expand;
  PgIsFarmingFunc is_farming;
  KtStatus *status_word;
  // The object-stream module's data items (null while module 112 is not initialised).
  PgDataObjectFunc data_write;
  PgDataObjectFunc data_read;
  PgDataArrayFunc data_deallocate_array;
  // The object I/O manager's reset of the tables that number written and read
  // objects (kept while module 112 is down: it serves archives too).
  PgResetTableFunc reset_pointer_table;
  // The archive module's (all null while module 150 is not initialised).
  PgArchiveServices archive;
  // The current view, for the widening of poly-line bounds (null while no views
  // module provides them).
  PgViewEvaluateFunc view_evaluate;
  PgViewProjectFunc view_world_to_screen;
  PgViewProjectFunc view_screen_to_world;
  const KtNat32 *viewport;  // width, height in pixels
  // The current view's viewing direction and eye point (three floats each), for
  // the poly-line expansion; null while no views module provides them.
  const KtFloat *view_direction;
  const KtFloat *eye_point;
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

/* The geometry states' root: the current and default states, the records' free
 * lists, the query definitions by class id, and the lock that guards all of it
 * (recursive: call-backs run under it may call back into the geometry state). */
struct PgQueryClassCallBacks {  // what a class is defined with at module start (null: none)
  KtQueryExecuteFunc execute;
  KtQueryNotifyFunc change;
  KtQueryClearFunc clear;
  KtQueryRemoveResultFunc remove;
};
struct PgStateRoot {
  KtGeometryState *current;
  KtGeometryState *default_state;
  KtFreeList states, elements, queries, results, subscribers, definitions;
  KtBinaryTree definition_tree;  // class id -> KtGeometryQueryDefinition
  KtGeometryElementOps *default_operations;
  KtThreadLockRecursive lock;
  // The render-list record of the current state's render list (none when the
  // current state changes).
  void *render_list_record;
  // Classes 1, 2 and 3 (input, render and shadow lists), filled by the parts that
  // start before the geometry state; class 1 executes to the element's data when
  // nothing else is given.
  PgQueryClassCallBacks list_classes[3];
};

/* Tag state of the instances made for a render list (words 5-7 of a render-list
 * record): the shared-tag flag, the last tag given and the base tag. */
struct PgRenderTags {
  KtNat32 shared_tag;
  KtNat32 last_tag;
  KtNat32 base_tag;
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
  // The object types of primitives and their entities have been declared.
  KtBoolean object_types_declared = 0;
  KtBoolean archive_elements_declared = 0;  // the archive elements of primitives (pg_archive.cpp)

  // Contents.
  std::atomic<KtContents *> default_contents{nullptr};
  std::atomic<KtNat32> contents_counter{1};
  std::atomic<KtNat32> block_list_counter{0};
  KtFreeList contents_items = nullptr;
  KtFreeList layout_items = nullptr;
  KtVertexTable *vertex_tables = nullptr;      // under the contents lock
  std::atomic<KtContents *> type_contents[7] = {};  // default contents per primitive type group

  // Primitives.
  KtFreeList prim_headers = nullptr;

  // Mesh edges: overflow nodes of the open-edge tables.
  KtFreeList edge_overflow = nullptr;

  // Units.
  KtCollection *units = nullptr;
  std::atomic<PgUnit *> current_unit{nullptr};
  std::atomic<PgUnit *> display_unit{nullptr};
  PgUnit *application_unit = nullptr;

  // Tags.
  KtNat32 tag_counter = 1;  // under the tag lock
  // Expansion tags: the instance, group and procedural trees (source tag -> group
  // element) and the free list of the elements (under the tag lock).
  KtBinaryTree tag_trees[3] = {};
  KtFreeList tag_elements = nullptr;

  // Deferred-I/O proxies: their procedural class and the free list of their records.
  KtProceduralClass *proxy_class = nullptr;
  KtFreeList proxy_records = nullptr;

  // Procedural classes: the class list (newest first) and its records.
  KtFreeList proc_class_items = nullptr;
  KtProceduralClass *proc_classes = nullptr;  // under proc_class_lock
  KtThreadLock proc_class_lock = nullptr;
  // Held while a class stores a primitive's bounds and they are read back: a class may
  // store bounds that depend on the asking thread's view (pixel-wide pipes), and the
  // stored box is the primitive's one. Recursive: a class asks its members' bounds.
  KtThreadLockRecursive proc_bounds_lock = nullptr;

  // Geometry states.
  PgStateRoot geometry_state{};

  // Scene bounds (x min, x max, y min, y max, z min, z max), their valid flag and
  // lock count; read and written on the thread that renders.
  KtFloat scene_bounds[6] = {0, 0, 0, 0, 0, 0};
  KtBoolean scene_bounds_valid = 0;
  KtNat32 scene_bounds_locks = 0;

  // Expansion: the contents that trimmed surfaces and type-11 procedurals expand to
  // when none is asked for, built at start.
  KtContents *surface_expansion_contents = nullptr;
  KtContents *type11_expansion_contents = nullptr;
  // Combined transforms made while instances are made for render lists (a ring of
  // generic references to transforms), released by ks_pg_release_expansion_transforms.
  KtGenericReference expansion_transforms = nullptr;
  // The tag state of render-list instances: the current render-list record's
  // (render_tags, while geometry_state.render_list_record is set), else the module's own.
  PgRenderTags *render_tags = nullptr;
  PgRenderTags own_render_tags{};
  // The poly-line expansion (set by the poly-line part at start; null: none).
  _pref *(*poly_line_expand)(KtPrim *prim, KtContents *contents, KtNat32 flags) = nullptr;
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
  // While a primitive moves to new contents: the properties (by index) that its old
  // entities hand over to their copies, whose destroy call-backs are skipped.
  const PgMask *kept;
  KtNat32 kept_kind;  // the kind index the mask is of
  KtNat32 expansion_flags;
  // KiPrimitiveExpand or KiPrimitiveContractRetained holds the expansion lock on this
  // thread (a nested call is refused instead of deadlocking).
  KtBoolean holds_expansion_lock;
  // Composites found free of cycles during the running expansion (PgPtrSet *, made
  // on first use, emptied when the outermost expansion ends).
  void *acyclic;
  // Where the blocks and reference nodes of a list being destroyed gather (a
  // PgReleaseBatch; null while none is open on this thread).
  void *release;
  // The ki::geom::TakeAhead open on this thread, or null.
  void *take_ahead;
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
extern constinit thread_local PgThread t_pg __attribute__((visibility("hidden")));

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
/* A pointer-sized value at an offset known to lie in the block. */
inline void *pg_load_ptr(const void *block, KtInt32 offset) {
  void *v;
  std::memcpy(&v, static_cast<const char *>(block) + offset, sizeof v);
  return v;
}
inline void pg_store_ptr(void *block, KtInt32 offset, void *v) {
  std::memcpy(static_cast<char *>(block) + offset, &v, sizeof v);
}
/* Copies a block of `size` bytes; blocks of 16 to 64 bytes as two (overlapping) moves. */
inline void pg_copy_block(void *to, const void *from, KtNat32 size) {
  auto *t = static_cast<char *>(to);
  auto *f = static_cast<const char *>(from);
  if (size >= 32 && size <= 64) {
    std::memcpy(t, f, 32);
    std::memcpy(t + size - 32, f + size - 32, 32);
  } else if (size >= 16 && size < 32) {
    std::memcpy(t, f, 16);
    std::memcpy(t + size - 16, f + size - 16, 16);
  } else {
    std::memcpy(t, f, size);
  }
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

/* A growable array of trivially copyable items in the system's memory, released
 * with its holder. */
template <typename T> using PgArray = ki::Array<T>;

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
KtStatus ks_pg_get_display_units(void);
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
/* A property the module declares at start, with up to three call-backs (role 1 copy,
 * 2 create, 3 debug, 4 default, 5 destroy of its kind; 21 interpolation). */
struct PgStandardCallback {
  KtNat32 role;  // 0: none
  KtFunc function;
};
struct PgStandardProperty {
  KtNat32 code;
  const char *name;
  KtType type;
  KtNat32 count;
  bool mandatory;
  PgStandardCallback callbacks[3];
};
/* Declares the properties of the kind (1-4) in table order; 2 when one does not get
 * its code. */
KtStatus ks_pg_declare_standard_props(KtNat32 kind, const PgStandardProperty *table, size_t count);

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
// The property writes one archive child and reads one back: an archive write
// call-back is installed and it is not the do-nothing one of pointer types.
bool ks_pg_has_archive_form(KtNat32 kind_index, KtNat32 index);
// The archive form of value properties (pg_archive.cpp): one typed value or one
// array of the property being written or read; only for the types it knows.
bool ks_pg_has_value_archive_form(KtType type, KtNat32 count);
// Gives back what the archive kept of a primitive's unknown content.
void ks_pg_release_unknown_data(KtPrim *p);
KtStatus ks_pg_ksa_write_value_prim(KtPrim *p, void *writer);
KtStatus ks_pg_ksa_read_value_prim(KtPrim *p, void *object);
KtStatus ks_pg_ksa_write_value(KtPrim *p, void *block, void *writer);
KtStatus ks_pg_ksa_read_value(KtPrim *p, void *block, void *object);
KtStatus ks_pg_copy_property(KtNat32 kind_index, KtNat32 index, KtPrim *source, KtPrim *target,
                             void *source_block, void *target_block, KtInt32 source_offset,
                             KtInt32 target_offset);
KtStatus ks_pg_debug_property(void);

/* ---- vertex tables and interpolation (pg_vertex.cpp) ------------------------------------------------ */
KtVertexTable *ks_pg_find_vertex_table(const KtEntityContents *layout, const KtEntityContents *other);
KtStatus ks_pg_rebuild_vertex_tables(KtNat32 index);
void ks_pg_free_vertex_tables(void);
/* Drops the tables of the vertex layouts of the list (linked through `next`), whose
 * layouts are about to be freed, and the threads' cached pair tables. */
void ks_pg_drop_vertex_tables(const KtEntityContents *layouts);
/* Renormalises a 3-vector; one too short takes the fallback's direction (or zero). */
void ks_pg_normalise3(KtFloat *v, const KtFloat *fallback);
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
/* Addresses in increasing order (as a list used in its own order hands them out,
 * so that neighbouring entities get neighbouring blocks however long the list was
 * used), where they spread wide and jump back and forth; `descents` is at least the
 * number of items that lie below the one before them. */
void ks_pg_address_order(void **items, size_t n, size_t descents);
/* Blocks of a layout taken in one run (not zeroed; in address order), and given back
 * in one; answers how many were taken (fewer only without memory). */
KtNat32 ks_pg_allocate_blocks(const KtEntityContents *layout, void **blocks, KtNat32 count);
KtStatus ks_pg_deallocate_blocks(const KtEntityContents *layout, void *const *blocks, KtNat32 count);
/* Nodes of the system's generic references, likewise (their words not set). */
KtNat32 ks_pg_allocate_nodes(void **nodes, KtNat32 count);
KtStatus ks_pg_deallocate_nodes(void *const *nodes, KtNat32 count);
/* While a whole list of entities goes, the blocks of its layout and the reference
 * nodes it gives back gather here and go back in runs (one hold of each free
 * list's lock per run). Opened per thread by whoever destroys a list; a batch
 * already open on the thread takes the blocks and nodes of a nested one. */
class PgReleaseBatch {
 public:
  explicit PgReleaseBatch(const KtEntityContents *layout);
  ~PgReleaseBatch();
  PgReleaseBatch(const PgReleaseBatch &) = delete;
  PgReleaseBatch &operator=(const PgReleaseBatch &) = delete;
  // The open batch of the thread that takes blocks of this layout, or null.
  static PgReleaseBatch *of(const KtEntityContents *layout);
  static PgReleaseBatch *open();
  void block(void *b) {
    blocks_[nblocks_++] = b;
    if (nblocks_ == kRun) flush_blocks();
  }
  void node(void *n) {
    nodes_[nnodes_++] = n;
    if (nnodes_ == kRun) flush_nodes();
  }
  KtStatus status() const { return status_; }

 private:
  static constexpr KtNat32 kRun = 256;
  void flush_blocks();
  void flush_nodes();
  const KtEntityContents *layout_;
  bool owner_;
  KtStatus status_ = 0;
  KtNat32 nblocks_ = 0, nnodes_ = 0;
  void *blocks_[kRun];
  void *nodes_[kRun];
  ki::freelist::ReturnChain block_chain_, node_chain_;
};
/* Gives back the nodes of a reference ring (from the node given round), through
 * the open batch when there is one. */
KtStatus ks_pg_release_ring(_KtGenericReference *ring);
/* The zeroed block alone (no create call-backs); null when the layout has none. */
void *ks_pg_allocate_block(const KtEntityContents *layout);
/* A free-list item taken and given back through the thread's open take-ahead
 * (ki::geom::TakeAhead), or straight from the list while none is open. */
void *ks_pg_take_item(KtFreeList list);
KtStatus ks_pg_give_item(KtFreeList list, void *item);
/* Forgets the items of a list about to be destroyed that the thread's take-ahead holds. */
void ks_pg_take_ahead_forget(KtFreeList list);
/* A one-node reference ring of `datum`, and a ring's nodes given back (the handle
 * node first, then the first, second, ...), as KiGenericReferenceCreate and
 * KiGenericReferenceDestroy without a destroy function, but through the thread's
 * take-ahead while one is open. */
_KtGenericReference *ks_pg_reference_new(void *datum);
KtStatus ks_pg_reference_ring_free(_KtGenericReference *ring);
/* The create call-back of the standard properties whose new value is all zero bytes
 * (null pointers, zero counts and coordinates): it clears the slot. */
KtStatus ks_pg_store_zeros(KtPrim *prim, void *block, KtNat32 kind_index, KtNat32 index);
/* The create call-backs of every present property, in increasing index, on a block
 * that was just zeroed: ks_pg_store_zeros, which would clear what is clear already,
 * is not called. */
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
/* A primitive's bounds through its transform; a composite that stores none is the
 * union of its members' (a member that closes a cycle gives nothing and sets
 * *cyclic). 0x20000012 when there is no box. */
KtStatus ks_pg_get_prim_bounds(KtPrim *prim, KtFloat *bounds, bool *cyclic = nullptr);
/* The union of a composite's members' bounds, walked without recursion: 0, or
 * 0x20000012 (zero bounds) when no member gives a box; *cyclic tells whether a
 * member closed a cycle. */
KtStatus ks_pg_composite_bounds(KtPrim *prim, KtFloat *bounds, bool *cyclic);
/* The same, answering 0x20000012 also when a member closed a cycle. */
KtStatus ks_pg_composite_get_bounds(KtPrim *prim, KtFloat *bounds);

/* ---- polygons, edges, vertices (pg_entity.cpp) ---------------------------------------------------------- */
KtStatus ks_pg_init_standard_poly_props(void);
KtStatus ks_pg_init_standard_edge_props(void);
KtStatus ks_pg_init_standard_vert_props(void);
KtStatus ks_pg_polygon_plane_equation(KtPrim *prim, void *polygon, KtFloat *plane);
/* The plane of the corners of a vertex-reference ring (`world` at the offset): 0,
 * or 2 for a ring without a plane (the plane then unchanged). */
KtStatus ks_pg_ring_plane(_KtGenericReference *ring, KtInt32 world, KtFloat *plane);
/* The same for corners at hand, in ring order; it reckons as the ring's plane does. */
constexpr KtNat32 kPgHeldCorners = 32;
KtStatus ks_pg_corners_plane(const KtFloat (*corners)[3], KtNat32 n, KtFloat *plane);
/* Planes of many polygons made a batch at a time, each as the ring's plane would be
 * (left as it is where there is none). A polygon's corners go into slot() (corner
 * i's axis a at slot()[(3 * i + a) * kLanes], up to kCorners of them), then add()
 * tells how many and where its plane goes; flush() makes what is pending (what is
 * pending when the batch goes is dropped). Polygons of the same number of corners
 * are reckoned side by side. */
class PgPlaneBatch {
 public:
  static constexpr KtNat32 kLanes = 4;    // polygons reckoned side by side
  static constexpr KtNat32 kCorners = 8;  // a polygon with more is reckoned alone, from its ring
  PgPlaneBatch() = default;
  PgPlaneBatch(const PgPlaneBatch &) = delete;
  PgPlaneBatch &operator=(const PgPlaneBatch &) = delete;
  KtFloat *slot() { return group_[open_].corners + group_[open_].lanes; }
  void add(KtNat32 n, KtFloat *plane);  // 1 <= n <= kCorners
  void flush();

  struct Group {  // polygons of n corners, corner i's axis a of lane l at corners[(3 * i + a) * kLanes + l]
    KtNat32 n = 0, lanes = 0;
    KtFloat *plane[kLanes];
    KtFloat corners[3 * kCorners * kLanes];
  };

 private:
  static constexpr KtNat32 kGroups = 24;
  void close();
  Group group_[kGroups];
  KtNat32 open_ = 0;  // the group being filled; those before it are full
};
/* Whether the polygon `plane` is made by the module's own create call-back. */
bool ks_pg_plane_is_standard(void);
/* Whether `copy` is the module's own copy call-back of a polygon's clipped outline
 * (which leaves the copy without one). */
bool ks_pg_clip_copy_is_standard(KtFunc copy);

/* ---- polygons, edges, vertices: the public calls' shared work ------------------------------------------- */
/* The link (`next`) index of each entity kind, and the primitive's list property of
 * each (0 for the primitive itself). */
constexpr KtNat32 kPgNextIndex[pg::kKinds] = {0, KI_PROPERTY_INDEX(KI_POLY_PROPERTY_NEXT),
                                             KI_PROPERTY_INDEX(KI_EDGE_PROPERTY_NEXT),
                                             KI_PROPERTY_INDEX(KI_VERT_PROPERTY_NEXT)};
constexpr KtNat32 kPgListIndex[pg::kKinds] = {0, KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_POLYS),
                                             KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_EDGES),
                                             KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_VERTS)};
/* The head of the primitive's list of the kind (null when absent or empty). */
inline void *pg_list_head(const KtPrim *p, KtNat32 kind_index) {
  return pg_ptr_at(p->contents->layout[pg::kPrim], p->properties, kPgListIndex[kind_index]);
}
inline void pg_set_list_head(KtPrim *p, KtNat32 kind_index, void *head) {
  pg_set_ptr_at(p->contents->layout[pg::kPrim], p->properties, kPgListIndex[kind_index], head);
}
/* Calls f on every entity of the ring of the kind that starts at head (only head when
 * the layout has no link); each successor is read before f runs, so f may relink or
 * destroy the entity it is given. */
template <typename F> void pg_each_in_ring(const KtPrim *p, KtNat32 kind_index, void *head, F f) {
  if (!head) return;
  const KtEntityContents *l = p->contents->layout[kind_index];
  const KtNat32 next = kPgNextIndex[kind_index];
  const bool linked = l->slot[next].offset >= 0;
  void *e = head;
  do {
    void *following = linked ? pg_ptr_at(l, e, next) : nullptr;
    f(e);
    e = following;
  } while (e && e != head);
}
/* The nodes of a reference ring (vertex, edge or primitive references). */
inline KtNat32 pg_ring_size(const _KtGenericReference *ring) {
  KtNat32 n = 0;
  for (const _KtGenericReference *node = ring; node; node = node->next == ring ? nullptr : node->next) ++n;
  return n;
}
/* A new entity of the primitive's layout of the kind (every create call-back run). */
void *ks_pg_entity_create(KtPrim *prim, KtNat32 kind_index);
/* A new entity with every property copied from one of the same primitive; its ring
 * link is what a new entity has (unlinked). */
void *ks_pg_entity_copy(KtPrim *prim, KtNat32 kind_index, void *entity);
/* The sum of the vertex-reference counts of the primitive's polygons, counted on
 * their rings. */
KtNat32 ks_pg_count_vrefs_in_prim(KtPrim *prim);

/* ---- equivalences (pg_edge.cpp): source entity -> its copy, per thread ------------------------------------ */
KtStatus ks_pg_begin_equivalence(KtNat32 count);
KtStatus ks_pg_add_equivalence(void *source, void *copy);
void *ks_pg_find_equivalence(void *source);
KtStatus ks_pg_end_equivalence(void);

/* ---- copying (pg_copy.cpp) ------------------------------------------------------------------------------------ */
/* What is done to each copied vertex as it is made (its block given). */
struct PgVertexHook {
  // A run of copied vertices, in the order they were copied.
  virtual void apply(void *const *vertices, KtNat32 count) = 0;

 protected:
  ~PgVertexHook() = default;
};
struct PgCopyRequest {
  KtPrim *source;
  KtContents *contents;      // null: the source's
  KtBoolean share_polygons;  // the copy takes over the source's polygon list
  KtBoolean share_edges;     // ... its edge list
  KtBoolean reset_planes;    // recompute the copy's polygon planes at the end
  KtBoolean *share_vertices; // in/out: the copy takes over the source's vertex list
  KtBoolean raw;             // values byte for byte instead of through copy call-backs
  void *wanted;              // an entity of the source whose copy is entered in the equivalences
  PgVertexHook *vertex_hook = nullptr;  // applied to every copied vertex (in runs), before the polygons
};
/* The copy, or null; the equivalences stay until ks_pg_primitive_copy_end. */
KtPrim *ks_pg_primitive_copy_begin(const PgCopyRequest &request);
KtStatus ks_pg_primitive_copy_end(void);
/* A copy for mesh expansion: every copied vertex goes through the hook, and the
 * planes are made afresh from the copied vertices when asked. */
KtPrim *ks_pg_primitive_copy(KtPrim *prim, KtContents *contents, PgVertexHook *hook, KtBoolean reset_planes);

/* ---- mesh edges (pg_edgebuild.cpp) ---------------------------------------------------------------------------- */
KtStatus ks_pg_init_pedge(void);
KtStatus ks_pg_term_pedge(void);
/* Builds every edge of a primitive of type 1 to 6 from its polygons; out receives the
 * ring's last edge (null on failure or for other types). */
KtStatus ks_pg_prim_create_edge(KtPrim *prim, KtEdge **last);
/* Reconnects existing edges whose polygon links were cleared. */
KtStatus ks_pg_prim_update_edge(KtPrim *prim);
/* Reverses a vertex-reference ring in place; the handle node stays the handle. */
void ks_pg_reverse_vref_list(KtVertexReference *ring);

/* ---- vertex normals (pg_normals.cpp) -------------------------------------------------------------------------- */
KtStatus ks_pg_reset_vertex_normals(KtPrim *prim);

/* ---- tags (pg_tag.cpp) ------------------------------------------------------------------------------------ */
KtStatus ks_pg_init_ptag(void);
KtStatus ks_pg_term_ptag(void);
/* Expansion tags: the produced primitive takes the tag remembered for (the
 * source's tag, key), handed out anew the first time. The instance form keys by the
 * produced primitive's tag (a new tag when it has none), the group form by the
 * produced primitive's tag, the procedural form by the key given; with `forget` the
 * tag remembered for that key is dropped first, so that a new one is handed out.
 * 0x40000002 when the source has no tag or the key is 0 (nothing changes). */
KtStatus ks_pg_set_instance_expansion_tag(KtPrim *source, KtPrim *produced);
KtStatus ks_pg_set_group_expansion_tag(KtPrim *source, KtPrim *produced);
KtStatus ks_pg_set_procedural_expansion_tag(KtPrim *source, KtPrim *produced, void *key, KtBoolean forget);

/* ---- procedural classes (pg_procclass.cpp) ------------------------------------------------------------------ */
struct _KtProceduralClass {
  std::atomic<KtFunc> slot[KI_PROC_CB_COUNT];  // kinds 1-11
  char *name;                                  // own copy, or null
  KtProceduralClass *next;                     // the module's class list
};
KtStatus ks_pg_init_procedural(void);
KtStatus ks_pg_term_procedural(void);
/* The call-back of the kind (1-11), or null. */
inline KtFunc ks_pg_procedural_callback(const KtProceduralClass *c, KtNat32 kind) {
  return c && kind >= 1 && kind <= KI_PROC_CB_COUNT ? c->slot[kind - 1].load(std::memory_order_acquire) : nullptr;
}
/* The primitive's class (`procclass`), and its `procdata` through data when given;
 * null when the primitive has no class. */
KtProceduralClass *ks_pg_procedural_class(KtPrim *prim, void **data);
/* The class list's first class of that exact name (the newest), or null. */
KtProceduralClass *ks_pg_procedural_class_find(const char *name);
/* The class's expansion of the primitive: its expand call-back's list as it comes
 * (null without class or expand call-back, or when it yields nothing). */
_pref *ks_pg_procedural_call_expand(KtPrim *prim, void *argument, KtNat32 flags);
/* Whether a procedural expansion with these flags turns the class's list into
 * instances: bit 0x40000 in the flags or in control 0x20009. */
bool ks_pg_procedural_flattens(KtNat32 flags);
/* Asks the class to store the primitive's bounds and copies them into `out`, unless
 * the primitive's bounds stand (flag 0x20000) or its class has no bounds call-back:
 * then false, and the caller reads the stored bounds itself. The status of the read in
 * *status. */
bool ks_pg_procedural_bounds(KtPrim *prim, KtFloat *out, KtStatus *status);

/* ---- native stubs (pg_stubs.cpp) ------------------------------------------------------------------------------ */
KtStatus ks_pg_register_vm_stubs(void);
KtStatus ks_pg_reset_vm_stubs(void);

/* ---- geometry states (pg_state.cpp) ------------------------------------------------------------------------ */
KtStatus ks_pg_init_geometry_state(void);
KtStatus ks_pg_term_geometry_state(void);

/* ---- bounds (pg_bounds.cpp) --------------------------------------------------------------------------------- */
KtStatus ks_pg_init_bounds(void);
/* Clears the scene bounds' valid flag unless they are locked. */
void ks_pg_invalidate_bounds(void);

/* ---- composites (pg_composite.cpp) ------------------------------------------------------------------------- */
/* What the instances made by a procedural expansion carry (all null or 0: nothing). */
struct PgInstanceContext {
  void *transform;
  void *material;
  void *texture_space;
  KtNat32 tag;
};
/* The tag state render-list instances are numbered from: the current render-list
 * record's, or the module's own while there is none. */
PgRenderTags *ks_pg_render_tags(void);
/* The expansion of a group (instance 0) or an instance (instance 1). */
_pref *ks_pg_expand_composite(KtPrim *prim, KtContents *contents, KtNat32 flags, KtBoolean instance);
/* A reference to a new instance (type 10) of the member for a render list, or null. */
_pref *ks_pg_create_instance_for_render_list(KtPrim *member, void *transform, void *material, void *texture_space,
                                             KtNat32 flags, KtNat32 tag, PgRenderTags *tags);
/* Instances for render lists of every member of the list (groups, instances and
 * complex procedurals flattened on the way), or null. */
_pref *ks_pg_create_instances_from_pref(_pref *members, void *transform, void *material, void *texture_space,
                                        KtNat32 flags, KtContents *contents, KtNat32 tag, PgRenderTags *tags);
/* The instances for render lists of what a complex procedural's class gives,
 * carrying the context (the class's list and the composites in it released). */
_pref *ks_pg_flatten_procedural(KtPrim *prim, void *argument, KtNat32 flags, const PgInstanceContext *context);
/* Destroys the combined transforms made for render-list instances and empties the list. */
KtStatus ks_pg_release_expansion_transforms(void);
/* True when the composite reaches itself through the members of groups and
 * instances (diagnostic 1232 raised once per expansion). */
bool ks_pg_composite_is_cyclic(KtPrim *prim);

/* ---- expansion (pg_expand.cpp) ------------------------------------------------------------------------------ */
KtStatus ks_pg_init_expansion(void);
KtStatus ks_pg_term_expansion(void);
/* The procedural expansion: the class's list, or (flattening) instances made of it
 * carrying the context; null without class or expand call-back. */
_pref *ks_pg_expand_procedural(KtPrim *prim, void *argument, KtNat32 flags, const PgInstanceContext *context);
/* A one-node list whose node holds no primitive (null when no node can be had). */
inline _pref *ks_pg_empty_expansion(void) { return KiGenericReferenceCreate(nullptr); }

/* ---- mesh expansion (pg_meshexpand.cpp) ------------------------------------------------------------------------ */
/* The expansion of a polygon, mesh or poly-line primitive: a world-space copy when
 * it carries a transform (or one is given), else null (or, with 0x10000, the
 * primitive brought up to the contents in place). */
_pref *ks_pg_expand_mesh(KtPrim *prim, KtContents *contents, KtNat32 flags, KtPrimFlag prim_flags, void *transform);

/* ---- render and shadow lists (pg_renderlist.cpp) ------------------------------------------------------------- */
/* The value of a render-list query result: the render list, the primitives whose
 * TEMPORARY flag was cleared while the list exists (of the render list and of the
 * input list), the instances made for it and the temporaries found under
 * flattened complex procedurals (both owned), and the tags of its instances. */
struct PgRenderListRecord {
  _pref *render;
  _pref *unflagged_render;
  _pref *unflagged_input;
  _pref *instances;
  _pref *extra;
  PgRenderTags tags;
};
/* Fills the input-, render- and shadow-list classes' call-backs of the geometry
 * state (before the geometry state starts). */
KtStatus ks_pg_init_primitive_list(void);
KtStatus ks_pg_term_primitive_list(void);

/* ---- poly-line expansion (pg_polyline.cpp) ------------------------------------------------------------------- */
KtStatus ks_pg_init_poly_line(void);
/* A render expansion (flag 0x2) of a poly-line primitive into a mesh of screen-space
 * quadrilaterals of its line width; null without the render bit or vertices. */
_pref *ks_pg_expand_poly_line(KtPrim *prim, KtContents *contents, KtNat32 flags);

/* ---- deferred-I/O proxies (pg_proxy.cpp) ---------------------------------------------------------------------- */
/* The name of the proxy class. */
constexpr const char kPgProxyClassName[] = "KSD:PROCEDURAL_PROXY";
/* The data record of a proxy primitive (its `procdata`), shared by its copies. */
struct PgProxyRecord {
  KcDataSourceAddress *address;  // archive address of the contents not read yet, or null
  KcDataSource *data_source;     // the archive data source of the address, or null
  _pref *primitives;  // the ring of the primitives read, or null
  KtNat32 refresh;    // 1: the primitives take the proxy's tags at the next expansion
  KtNat32 use_count;  // proxy primitives sharing the record
};
KtStatus ks_pg_init_deferred_io(void);
KtStatus ks_pg_term_deferred_io(void);
/* A new proxy (a complex procedural primitive of the proxy class) of the primitive,
 * or null. */
KtPrim *ks_pg_primitive_create_proxy(KtPrim *prim);
/* 1 when the primitive's procedural class is named as the proxy class, else 0. */
KtBoolean ks_pg_primitive_is_proxy(KtPrim *prim);
/* The primitives of a proxy (read from the archive first when deferred) as a new
 * reference ring the caller owns; null for anything but a proxy. The detaching
 * form leaves the primitives to the caller: the proxy no longer destroys them. */
_pref *ks_pg_primitive_proxy_get_primitive(KtPrim *prim);
_pref *ks_pg_primitive_proxy_detach_primitive(KtPrim *prim);
/* Fetches the archive module's services (clears them while it is not initialised). */
void ks_pg_update_archive_services(PgArchiveServices &services);

/* ---- procedural geometry (pg_procgeom.cpp) ------------------------------------------------------------------- */
KtStatus ks_pg_init_proc_geom(void);
KtStatus ks_pg_term_proc_geom(void);

/* ---- the binary form of primitives (pg_io.cpp) -------------------------------------------------------------- */
/* Declares the object types of primitives and their entities once the object
 * streams run (0 while they do not). */
KtStatus ks_pg_init_prim_object(void);
/* Declares the archive elements of primitives while the archive module runs
 * (pg_archive.cpp; 0 while it does not, 2 when a declaration fails). */
KtStatus ks_pg_init_prim_ksa_interp(void);

/* Surface contents: the layouts of the kinds present, in kind order (pg_surface.cpp). */
struct _KtSurfContents {
  struct _KtSurfContents *next;
  KtEntityContents **layouts;
  KtNat32 count;
  KtNat32 kind_mask;  // bit 0 face edges, bit 1 face loops
};
KtStatus ks_pg_init_surf(void);
/* Calls the destroy call-back of every property the layout holds for a block of an
 * object of the kind (index 0 face edges, 1 face loops); the block itself stays. */
KtStatus ks_pg_deallocate_surf_geom(KtPrim *prim, KtNat32 kind_index, const KtEntityContents *layout, void *block);
/* Copies a surface property from one object's block to another's: through its copy
 * call-back, else byte for byte; 2 when either primitive's contents lack it. */
KtStatus ks_pg_copy_surf_property(KtPrim *from, const void *from_block, KtPrim *to, void *to_block, KtNat32 code);
/* The debug form of a surface property: nothing to show. */
KtStatus ks_pg_debug_surf_property(KtPrim *prim, void *block, KtNat32 code);
/* The stored length of a declared name and the index its number fixes (pg_property.cpp). */
bool ks_pg_declared_name(const char *name, size_t *length, KtNat32 *index);

/* Lays a layout out from its mask: values of 8-byte alignment first, then 4-byte,
 * then 2-byte, each group in increasing index, every value on a boundary of its
 * class; the entity size rounded to the largest alignment. `def(index)` gives a
 * definition with in_use, size and align. */
template <typename Def> void ks_pg_lay_out(KtEntityContents *l, KtNat32 limit, Def def) {
  KtNat32 class_total[3] = {0, 0, 0};  // classes 8, 4, 2
  KtNat32 largest = 0, total = 0, present = 0;
  auto class_of = [](KtNat32 align) { return align == 8 ? 0 : (align == 4 ? 1 : 2); };
  for (KtNat32 i = 0; i < limit; ++i) {
    l->slot[i] = PgSlot{-1, 0};
    if (!pg_mask_test(l->mask, i)) continue;
    const auto &d = def(i);
    if (!d.in_use || d.size == 0) continue;  // never declared, or a header property
    l->slot[i].size = d.size;
    class_total[class_of(d.align)] += d.size;
    total += d.size;
    largest = largest > d.align ? largest : d.align;
    l->order[present++] = static_cast<KtNat8>(i);
  }
  l->present = present;
  l->entity_size = largest ? (total + largest - 1) / largest * largest : 0;
  KtNat32 next[3] = {0, class_total[0], class_total[0] + class_total[1]};
  for (KtNat32 n = 0; n < present; ++n) {
    const KtNat32 i = l->order[n];
    KtNat32 &at = next[class_of(def(i).align)];
    l->slot[i].offset = static_cast<KtInt32>(at);
    at += l->slot[i].size;
  }
}
KtStatus ks_pg_term_surf(void);

#endif /* KI_PG_INTERNAL_H */
