// Records and contracts shared by the files of the transform module: the
// transform object, the class record, the kind-specific data, the module state
// and the helpers every file uses.
#ifndef KI_XF_INTERNAL_H
#define KI_XF_INTERNAL_H

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ki_freelist.h"
#include "ki_geom_run.hpp"
#include "ki_kernel.h"
#include "ki_numeric.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kixform.h"

/* ---- operations of a class -------------------------------------------------------------- */
typedef KtStatus (*KtXfPointOp)(KtPoint *, const KtPoint *, KtTransform);
typedef KtStatus (*KtXfVectorOp)(KtVector *, const KtVector *, KtTransform);
typedef KtStatus (*KtXfNormalOp)(KtVector *, const KtPoint *, const KtVector *, KtTransform);
typedef KtStatus (*KtXfPlaneOp)(KtFloat *, const KtFloat *, KtTransform);
typedef KtStatus (*KtXfHPointOp)(KtHPoint *, const KtHPoint *, KtTransform);
typedef KtStatus (*KtXfBoundsOp)(KtFloat *, const KtFloat *, KtTransform);
typedef KtStatus (*KtXfDPointOp)(KtDoublePoint *, const KtDoublePoint *, KtTransform);
typedef KtStatus (*KtXfDVectorOp)(KtDoubleVector *, const KtDoubleVector *, KtTransform);
typedef KtStatus (*KtXfDNormalOp)(KtDoubleVector *, const KtDoublePoint *, const KtDoubleVector *, KtTransform);
typedef KtStatus (*KtXfDPlaneOp)(KtDouble *, const KtDouble *, KtTransform);
typedef KtStatus (*KtXfDHPointOp)(KtDoubleHPoint *, const KtDoubleHPoint *, KtTransform);

/* The class record: ten object operations, fifteen application operations (the
 * arguments of the public functions, the transform last), the kind and the
 * archive tag of the kind's data element. */
struct _KtTransformClass {
  char name[32];
  KtStatus (*destroy)(KtTransform);
  void *(*copy)(KtTransform);
  KtStatus (*write)(KtTransform, void *stream);
  void *(*read)(KtTransform, void *stream);
  KtStatus (*get_matrix)(KtTransform, KtDouble **matrix, KtDouble **inverse);
  KtStatus (*invert)(KtTransform);
  KtStatus (*initialise)(KtTransform);
  KtInt32 (*update)(KtTransform, KtNat32 *version); /* 0 unchanged, 1 changed, 2 failed */
  KtStatus (*terminate)(KtTransform);
  KtStatus (*debug)(KtTransform);

  KtXfPointOp point;
  KtXfVectorOp vector;
  KtXfNormalOp normal;
  KtXfPlaneOp plane_equation;
  KtXfHPointOp hpoint;
  KtXfBoundsOp bounds;
  KtXfPointOp inverse_point;
  KtXfNormalOp inverse_normal;
  KtXfDPointOp double_point;
  KtXfDVectorOp double_vector;
  KtXfDNormalOp double_normal;
  KtXfDPlaneOp double_plane_equation;
  KtXfDHPointOp double_hpoint;
  KtXfDPointOp inverse_double_point;
  KtXfDNormalOp inverse_double_normal;

  KtInt32 kind;
  KtInt32 archive_tag;
};

/* A procedural class: the head above, then the application's call-backs. Every
 * class of kind 2 (the general class included) is one of these. */
struct KtXfProcClass : _KtTransformClass {
  KtTransformUserDestroyFunc user_destroy;
  KtTransformUserCopyFunc user_copy;
  KtTransformUserWriteFunc user_write;
  KtTransformUserReadFunc user_read;
  KtTransformUserGetMatrixFunc user_get_matrix;
  KtTransformUserUpdateFunc user_update;
  KtTransformUserDebugFunc user_debug;
  KtTransformUserPointFunc user_point;
  KtTransformUserNormalFunc user_normal;
  KtTransformUserPointFunc user_inverse_point;
  KtTransformUserNormalFunc user_inverse_normal;
  KtXfProcClass *next;            /* the class chain, newest first */
  std::atomic<KtNat32> live;      /* transforms of this class in existence */
};

/* The transform object. A reference count of 0 marks a builder's temporary, which
 * is never released, assigned or changed in place. */
struct _KtTransform {
  KtTransformClass cls;
  void *data;
  std::atomic<KtInt32> refs;
  KtNat16 flags;
  void *unknown; /* archive content nobody recognised, kept with the object */
};

/* Linear data: the matrix, its inverse and the signed uniform scale. */
struct KtXfLinear {
  KtMatrix matrix;
  KtMatrix inverse;
  KtDouble scale;
};

/* A node of a list's member chain, in order of application. */
struct KtXfNode {
  KtTransform member;
  KtXfNode *next;
};

/* The data of a procedural transform; copies without a user copy share it. */
struct KtXfProcData {
  void *user;
  KtTransform internal; /* identity or linear, kept in step with a matrix class */
  std::atomic<KtNat16> updates;
  std::atomic<KtNat16> shares;
};

/* The data of a linear motion transform. */
struct KtXfMotion {
  KtDouble velocity[3];
  KtDouble time; /* of the last update; NaN before the first */
  KtMatrix matrix;
  KtMatrix inverse;
};

/* A builder's result, held by value: a transform of reference count 0 with its own
 * linear data. */
struct KtXfTemp {
  _KtTransform t;
  KtXfLinear linear;
};

/* Functions fetched from the archive module (by call-back id) at update. */
enum {
  XF_AR_DECLARE, XF_AR_DECLARE_ATTRIBUTE, XF_AR_DESTROY_UNKNOWN, XF_AR_WRITE_START, XF_AR_WRITE_END,
  XF_AR_RETURN, XF_AR_GET_DATA, XF_AR_SET_DATA, XF_AR_GET_SUB_ELEMENTS, XF_AR_GET_ATTRIBUTE,
  XF_AR_GET_ID, XF_AR_GET_PREV, XF_AR_INTERPRETER_WRITE, XF_AR_MAP_TAG, XF_AR_ATTRIBUTE_ADD,
  XF_AR_COUNT
};

constexpr KtDouble kXfDefaultTolerance = 1e-10;

/* The module state: one per process, from initialise to terminate. */
struct KtXfState {
  KtFreeList transforms = nullptr;
  KtFreeList linear = nullptr;
  KtFreeList procedural = nullptr;
  KtFreeList classes = nullptr;
  KtFreeList nodes = nullptr;
  _KtTransformClass identity_class{};
  _KtTransformClass linear_class{};
  _KtTransformClass list_class{};
  KtXfProcClass general_class{};
  KtXfProcClass *chain = nullptr;
  std::mutex chain_lock;
  KtFunc stream_write = nullptr;
  KtFunc stream_read = nullptr;
  KtFreeList motion = nullptr;
  KtXfProcClass *motion_class = nullptr;
  std::atomic<KtBoolean> group_members{0};
  std::atomic<KtDouble> tolerance{kXfDefaultTolerance};
  void *transform_element = nullptr;
  KtFunc archive[XF_AR_COUNT] = {};
  std::atomic<KtFunc> bounds_reset{nullptr}; /* the geometry module's KiBoundsReset */
  bool identity_ready = false;
  bool linear_ready = false;
  bool procedural_ready = false;
  bool list_ready = false;
  ki::StubRegistry stubs;
};

extern std::atomic<KtXfState *> g_ks_xf_state;

inline KtXfState *ks_xf_state() { return g_ks_xf_state.load(std::memory_order_acquire); }

/* The module tolerance (control 0xf0002), kept beside the state record so that the
 * apply functions read it with one load. */
extern std::atomic<KtDouble> g_ks_xf_tolerance;
inline KtDouble ks_xf_tol() { return g_ks_xf_tolerance.load(std::memory_order_relaxed); }

constexpr KtStatus kXfBad = 0x40000012u;
constexpr KtStatus kXfNoMemory = KI_STATUS_NO_MEMORY; /* 0x20000006 */
constexpr KtStatus kXfUnsupported = 2u;
constexpr KtNat16 kXfAffine = KI_TRANSFORM_FLAG_ORTHOGONAL | KI_TRANSFORM_FLAG_AFFINE;
constexpr KtNat16 kXfCarried = 0x2000u; /* carried through copies and concatenation */
constexpr KtNat32 kXfDebugSeverity = KI_STATUS_DEBUG;

/* x equals y within the tolerance: |x - y| < (|x| + 1 + |y|) tol. */
inline bool ks_xf_equal(KtDouble x, KtDouble y, KtDouble tol) {
  return std::fabs(x - y) < (std::fabs(x) + 1 + std::fabs(y)) * tol;
}
inline bool ks_xf_small(KtDouble x, KtDouble tol) { return std::fabs(x) < tol; }

inline KtXfLinear *ks_xf_linear(KtTransform t) { return static_cast<KtXfLinear *>(t->data); }
inline bool ks_xf_is_temporary(KtTransform t) { return t->refs.load(std::memory_order_relaxed) == 0; }

/* Gives a transform a class, keeping the count of live transforms of procedural classes. */
inline void ks_xf_set_class(KtTransform t, KtTransformClass c) {
  KtTransformClass old = t->cls;
  if (old == c) return;
  if (old && old->kind == KI_TRANSFORM_KIND_PROCEDURAL)
    static_cast<KtXfProcClass *>(old)->live.fetch_sub(1, std::memory_order_relaxed);
  if (c && c->kind == KI_TRANSFORM_KIND_PROCEDURAL)
    static_cast<KtXfProcClass *>(c)->live.fetch_add(1, std::memory_order_relaxed);
  t->cls = c;
}

/* A reference for a new holder: the transform itself with one more reference, or a
 * copy of a builder's temporary (which nobody may hold). */
KtTransform ks_xf_hold(KtTransform t);

/* The batch of vertex moves the module offers the geometry module (xf_apply.cpp). */
const ki::geom::TransformRecords *ks_xf_transform_records(void);

/* ---- object layer (xf_object.cpp) ---------------------------------------------------------- */
void ks_xf_fill_identity_class(_KtTransformClass *c);
void ks_xf_class_name(_KtTransformClass *c, const char *name);
KtStatus ks_xf_debug_string(KtTransform t);

/* ---- linear layer (xf_linear.cpp) ---------------------------------------------------------- */
void ks_xf_fill_linear_class(_KtTransformClass *c);
KtXfLinear *ks_xf_linear_new(void);
KtStatus KsLinearTransformConcatenate(KtXfLinear *a, const KtXfLinear *b);
KtNat32 orthogonalish(const KtDouble a[3][3], KtDouble inverse[3][3], KtDouble *determinant, KtDouble *scale);
KtStatus invert_matrix4(const KtMatrix m, KtMatrix inverse, KtDouble determinant);
/* Builders by value: each fills the temporary and answers false when refused. */
void ks_xf_temp_identity(KtXfTemp &out);
bool ks_xf_build_matrix(KtXfTemp &out, const KtMatrix m);
bool ks_xf_build_translate(KtXfTemp &out, const KtDoubleVector *v);
bool ks_xf_build_rotate(KtXfTemp &out, const KtDoublePoint *point, const KtDoubleVector *axis, KtDouble angle);
bool ks_xf_build_scale(KtXfTemp &out, KtDouble sx, KtDouble sy, KtDouble sz);
bool ks_xf_build_shear(KtXfTemp &out, KtDouble angle, const KtDoubleVector *a, const KtDoubleVector *b);
bool ks_xf_build_mirror(KtXfTemp &out, const KtDoublePoint *point, const KtDoubleVector *normal);
bool ks_xf_build_rotation(KtXfTemp &out, const KtDoubleVector *r0, const KtDoubleVector *r1,
                          const KtDoubleVector *r2);

/* ---- lists (xf_list.cpp) ------------------------------------------------------------------- */
void ks_xf_fill_list_class(_KtTransformClass *c);
KtStatus ks_xf_chain_destroy(KtXfNode *first);

/* ---- procedural classes (xf_proc.cpp) ------------------------------------------------------ */
void ks_xf_fill_procedural_class(KtXfProcClass *c, const char *name);
/* Destroys a class whatever transforms of it remain (module termination). */
KtStatus ks_xf_class_free(KtXfProcClass *c);

/* ---- object streams (xf_stream.cpp) -------------------------------------------------------- */
/* Declares object type 0xf0001 with the object streams and gives the classes their
 * write and read operations; the declaration's failure is returned. */
KtStatus ks_xf_stream_bind(void);
/* Declare the archive elements "Transform", "TransformLinear" and "TransformList"
 * once the archive functions are at hand (xf_archive.cpp), one a step of the update;
 * and write a primitive's transform by reference. */
KtStatus ks_xf_archive_bind_transform(void);
KtStatus ks_xf_archive_bind_linear(void);
KtStatus ks_xf_archive_bind_list(void);
KtStatus ks_xf_archive_write_transform(KtTransform t, void *writer);
/* The write and read operations of procedural classes. */
KtStatus ks_xf_proc_write(KtTransform t, void *stream);
void *ks_xf_proc_read(KtTransform t, void *stream);
/* A transform as a shared reference on a stream (a null slot writes the null reference). */
KtStatus ks_xf_stream_write_transform(KtTransform *slot, void *stream);
/* Reads a reference; the transform read brings its own reference. */
KtStatus ks_xf_stream_read_transform(KtTransform *out, void *stream);

/* ---- geometry (xf_property.cpp) ----------------------------------------------------------- */
/* Marks the scene bounds out of date. */
void ks_xf_bounds_reset(void);

/* ---- module steps (xf_module.cpp and the layers) ---------------------------------------------- */
KtStatus KsInitialiseTransformVars(void);
KtStatus KsInitialiseTransforms(void);
KtStatus KsInitialiseTransformProperties(void);
KtStatus KsInitialiseLinearTransforms(void);
KtStatus KsInitialiseProceduralTransforms(void);
KtStatus KsInitialiseTransformLists(void);
KtStatus KsInitialiseLinearMotion(void);
KtStatus KsPurgeTransformVars(void);
KtStatus KsPurgeTransforms(void);
KtStatus KsPurgeLinearTransforms(void);
KtStatus KsPurgeProceduralTransforms(void);
KtStatus KsPurgeTransformLists(void);
KtStatus KsPurgeLinearMotion(void);
KtStatus KsUpdateTransformVars(void);
KtStatus KsUpdateTransforms(void);
KtStatus KsUpdateLinearTransforms(void);
KtStatus KsUpdateTransformLists(void);
KtStatus KsTerminateLinearMotion(void);
KtStatus KsTerminateTransformLists(void);
KtStatus KsTerminateProceduralTransforms(void);
KtStatus KsTerminateLinearTransforms(void);
KtStatus KsTerminateTransformProperties(void);
KtStatus KsTerminateTransforms(void);
KtStatus KsTerminateTransformVars(void);
KtStatus ks_xf_register_vm_stubs(void);

#endif
