/*
 * kiimp.h - the implicit geometry module (module 19): analytic surfaces (cylinder,
 * sphere, cone, torus, disk, paraboloid, helix) as surface classes of the surfaces
 * module, the ellipse curve of face edges, and the calls that create, section and
 * describe trimmed surface primitives of them.
 *
 * Surface parameters are fractions of a turn (u = 1 is one turn about the axis);
 * angles given to the section calls are in degrees.
 */
#ifndef KI_KIIMP_H
#define KI_KIIMP_H

#include "ki_types.h"

struct _prim;
struct KtSfFaceEdge;

#define KI_MODULE_IMPLICIT 19u

/* Call-back ids of the public calls. */
#define KI_CB_IMP_QUERY 0x130400u              /* KiPrimitiveQueryImplicitSurface */
#define KI_CB_IMP_ELLIPSE 0x130401u            /* KiFaceEdgeCreateEllipse */
#define KI_CB_IMP_SECTION_PARABOLOID 0x130402u
#define KI_CB_IMP_CREATE_PARABOLOID 0x130403u
#define KI_CB_IMP_SECTION_DISK 0x130404u
#define KI_CB_IMP_CREATE_DISK 0x130405u
#define KI_CB_IMP_SECTION_TORUS 0x130406u
#define KI_CB_IMP_CREATE_TORUS 0x130407u
#define KI_CB_IMP_SECTION_CONE 0x130408u
#define KI_CB_IMP_CREATE_CONE 0x130409u
#define KI_CB_IMP_SECTION_CYLINDER 0x13040Au
#define KI_CB_IMP_CREATE_CYLINDER 0x13040Bu
#define KI_CB_IMP_SECTION_SPHERE 0x13040Cu
#define KI_CB_IMP_CREATE_SPHERE 0x13040Du

/* Archive element tags. */
#define KI_IMP_TAG_FRAME 0x130001u /* "ImplicitSurf" */
#define KI_IMP_TAG_CONE 0x130002u
#define KI_IMP_TAG_CYLINDER 0x130003u
#define KI_IMP_TAG_DISK 0x130004u
#define KI_IMP_TAG_HELIX 0x130005u
#define KI_IMP_TAG_PARABOLOID 0x130006u
#define KI_IMP_TAG_SPHERE 0x130007u
#define KI_IMP_TAG_TORUS 0x130008u
#define KI_IMP_ARCHIVE_VERSION 0x7040000u

/* Kinds of analytic surface (query 12). */
#define KI_IMP_CYLINDER 1u
#define KI_IMP_SPHERE 2u
#define KI_IMP_CONE 3u
#define KI_IMP_TORUS 4u
#define KI_IMP_DISK 5u
#define KI_IMP_PARABOLOID 6u
#define KI_IMP_HELIX 102u

/* Questions of KiPrimitiveQueryImplicitSurface. */
#define KI_IMP_QUERY_ORIGIN 0u
#define KI_IMP_QUERY_U_AXIS 1u
#define KI_IMP_QUERY_V_AXIS 2u
#define KI_IMP_QUERY_W_AXIS 3u
#define KI_IMP_QUERY_BASE 4u
#define KI_IMP_QUERY_TOP 5u
#define KI_IMP_QUERY_APEX 6u
#define KI_IMP_QUERY_AXIS 7u
#define KI_IMP_QUERY_MINOR_RADIUS 8u /* the disk's inner radius */
#define KI_IMP_QUERY_MAJOR_RADIUS 9u /* the disk's outer radius */
#define KI_IMP_QUERY_RADIUS 10u
#define KI_IMP_QUERY_SEMI_ANGLE 11u  /* radians */
#define KI_IMP_QUERY_KIND 12u

/* Diagnostics of module 19 (debug output of records). */
#define KI_DIAG_IMP_SURFACE 395u
#define KI_DIAG_IMP_AXIS 396u
#define KI_DIAG_IMP_RADIUS 397u
#define KI_DIAG_IMP_CONE 398u
#define KI_DIAG_IMP_RADII 399u
#define KI_DIAG_IMP_DISK 400u
#define KI_DIAG_IMP_PARABOLOID 401u
#define KI_DIAG_IMP_CURVE 787u
#define KI_DIAG_IMP_CURVE_AXIS 788u

#define KI_STATUS_IMP_BAD 0x40000012u

KI_BEGIN_DECLS

KI_API KtStatus KiEntryImplicitGeometry(KtNat32 query, _data *answer);

/* Creators: a surface primitive (type 12) of the analytic class, or null when the
 * numbers are refused or nothing could be made. */
KI_API struct _prim *KiPrimitiveCreateCylinder(const KtDoublePoint *base, const KtDoublePoint *top, KtDouble radius);
KI_API struct _prim *KiPrimitiveCreateSphere(const KtDoublePoint *centre, KtDouble radius);
KI_API struct _prim *KiPrimitiveCreateCone(const KtDoublePoint *base, const KtDoublePoint *top, KtDouble base_radius,
                                           KtDouble top_radius);
KI_API struct _prim *KiPrimitiveCreateTorus(const KtDoublePoint *centre, const KtDoubleVector *axis, KtDouble minor,
                                            KtDouble major);
KI_API struct _prim *KiPrimitiveCreateDisk(const KtDoublePoint *centre, const KtDoubleVector *normal, KtDouble inner,
                                           KtDouble outer);
KI_API struct _prim *KiPrimitiveCreateParaboloid(const KtDoublePoint *base, const KtDoublePoint *top,
                                                 KtDouble base_radius, KtDouble top_radius);
/* The axis's length is the rise per turn. */
KI_API struct _prim *KiPrimitiveCreateHelix(const KtDoublePoint *centre, const KtDoubleVector *axis, KtDouble minor,
                                            KtDouble major, KtDouble turns);

/* Sections: cut a primitive of the kind down in place (0, or 0x40000012). The part
 * kept starts at the direction of the reference point and sweeps `angle` degrees
 * (a negative angle ends there). */
KI_API KtStatus KiPrimitiveSectionCylinder(struct _prim *prim, const KtDoublePoint *reference, KtDouble angle);
KI_API KtStatus KiPrimitiveSectionCone(struct _prim *prim, const KtDoublePoint *reference, KtDouble angle);
KI_API KtStatus KiPrimitiveSectionDisk(struct _prim *prim, const KtDoublePoint *reference, KtDouble angle);
KI_API KtStatus KiPrimitiveSectionParaboloid(struct _prim *prim, const KtDoublePoint *reference, KtDouble angle);
/* low and high: heights along the new axis from the centre. */
KI_API KtStatus KiPrimitiveSectionSphere(struct _prim *prim, const KtDoubleVector *axis, KtDouble low, KtDouble high,
                                         const KtDoublePoint *reference, KtDouble angle);
/* start and end: angles around the tube, in degrees. */
KI_API KtStatus KiPrimitiveSectionTorus(struct _prim *prim, const KtDoublePoint *reference, KtDouble angle,
                                        KtDouble start, KtDouble end);

/* A face edge along an ellipse of the parameter plane: centre + cos 2pi t axis1 +
 * sin 2pi t axis2 over [start, end]; each argument a (u, v) pair. */
KI_API struct KtSfFaceEdge *KiFaceEdgeCreateEllipse(const KtDouble *centre, const KtDouble *axis1,
                                                    const KtDouble *axis2, KtDouble start, KtDouble end);

/* The analytic description of a primitive; answer type 0 and 0x40000012 when the
 * question has no answer for it. */
KI_API KtStatus KiPrimitiveQueryImplicitSurface(struct _prim *prim, KtNat32 query, _data *answer);

KI_END_DECLS

#endif /* KI_KIIMP_H */
