/*
 * im_internal.h - the contract between the files of the implicit geometry module:
 * the analytic surface and ellipse records, the module variables (one record per
 * thread, the copies sharing the free lists and classes), the tolerances and the
 * frame operations.
 */
#ifndef KI_IM_INTERNAL_H
#define KI_IM_INTERNAL_H

#include <cmath>
#include <cstddef>

#include "ki_freelist.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiimp.h"
#include "kisurf.h"

namespace im {

constexpr KtNat32 kModule = KI_MODULE_IMPLICIT;
constexpr KtStatus kBad = KI_STATUS_IMP_BAD;
constexpr KtStatus kUnanswered = KI_STATUS_BAD_ARG;  // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;  // 0x20000006
constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtNat32 kSurfacesModule = KI_MODULE_SURFACES, kArchiveModule = 150;
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kPi = 3.1415926535897932384626433832795;
constexpr double kEps = 1e-10;

inline bool nearly_zero(double x) { return std::fabs(x) < kEps; }
inline bool nearly_equal(double a, double b) { return std::fabs(a - b) < (1 + std::fabs(a) + std::fabs(b)) * kEps; }

/* The classes in the order of the module's tables; the ellipse is last. */
enum Class { kCylinder, kSphere, kCone, kTorus, kDisk, kParaboloid, kHelix, kEllipse, kClasses };
constexpr int kSurfaceClasses = kEllipse;

/* Record flags. */
constexpr KtNat8 kNormalReversed = 0x1, kAxisReversed = 0x2;

/* The archive functions, fetched at update while the archive module runs. */
enum {
  kArDeclare, kArDeclareAttribute, kArWriteStart, kArWriteEnd, kArReturn, kArGetData, kArSetData,
  kArGetAttribute, kArGetPrev, kArInterpreterWrite, kArAttributeAdd, kArchiveCalls
};

}  // namespace im

/* The analytic surface record: a frame and one to three shape numbers. */
struct _KtImpSurf {
  KtDouble origin[3];
  KtDouble u_axis[3];
  KtDouble v_axis[3];
  KtDouble w_axis[3];
  KtNat32 refs; /* 32 bits: a record shared by many copies of a primitive never wraps */
  KtNat8 flags;
  KtNat8 kind;
  KtDouble field[3]; /* only the class's own fields exist in its records */
};
typedef struct _KtImpSurf KtImpSurf;

/* The ellipse of a face edge, in a surface's parameter plane. */
struct _KtImpCurve {
  KtDouble centre[2];
  KtDouble axis1[2];
  KtDouble axis2[2];
  KtNat32 refs;
  KtNat8 kind;
};
typedef struct _KtImpCurve KtImpCurve;

namespace im {

constexpr size_t kSurfHead = offsetof(_KtImpSurf, field);
constexpr KtNat32 surface_size(int fields) { return KtNat32(kSurfHead + size_t(fields) * sizeof(KtDouble)); }

/* One class: its free list and its class handle (a surface or a surface-curve class). */
struct ImClass {
  KtFreeList list;
  void *handle;
};

/* The module variables; per-thread copies share the classes and free lists. */
struct ImVars {
  ImClass cls[kClasses];
  KtBoolean declared;
  KtFunc archive[kArchiveCalls];
  KtBoolean stubs_registered;
};

/* The calling thread's variables (null while the module is down). */
ImVars *vars();

/* What each surface class is: names, kinds, field counts, tags, free-list ids. */
struct ClassInfo {
  const char *name;      /* class name */
  const char *element;   /* archive element name */
  KtNat8 kind;
  int fields;
  KtNat32 tag;
  KtNat32 list_id;
  const char *field_names[3];
};
extern const ClassInfo kInfo[kSurfaceClasses];

/* ---- records and classes (im_classes.cpp) ------------------------------------------------------- */
KtImpSurf *surface_create(Class c, const KtDouble *origin, const KtDouble *w);
/* Returns a record to its class's free list at once, whatever its count. */
void surface_release(Class c, KtImpSurf *r);
/* The module's class of a surface class handle, or -1 when it is not one of its own. */
int class_of(const KtSurfaceClass *handle);
KtSurfaceClass *class_handle(Class c);

KtStatus class_initialise(Class c);
KtStatus class_purge(Class c);
KtStatus class_terminate(Class c);

/* The frame: U and V from W, and U turned toward a direction. */
void generate_axes(KtImpSurf *r);
bool set_u_axis(KtImpSurf *r, const KtDouble *d);
bool define_u_axis(KtImpSurf *r, const KtDouble *point, bool reverse);
/* W = U x V, negated when the axis-reversed flag is set. */
void recompute_w(KtImpSurf *r);

/* The parameters of the circle t -> cos 2pi t U + sin 2pi t V in [a, b] at which a
 * bounding box samples it (at most five in a range of one turn); true when a and b
 * are among them. */
bool circle_parameters_at_bounds(const KtDouble *u, const KtDouble *v, KtDouble a, KtDouble b, int *count,
                                 KtDouble *values);

/* ---- stored forms (im_store.cpp) ------------------------------------------------------------------ */
KtStatus write_surface(Class c, KtImpSurf *r, void *stream);
KtImpSurf *read_surface(Class c, void *stream);
KtStatus debug_surface(Class c, const KtImpSurf *r);
KtStatus debug_curve(const KtImpCurve *r);
/* Declares one archive element (the frame's for kEllipse's slot is not used). */
KtStatus declare_frame_element();
KtStatus declare_class_element(Class c);

}  // namespace im

#endif /* KI_IM_INTERNAL_H */
