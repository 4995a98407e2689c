/*
 * kixform.h - public interface of the transform module (15): reference-counted
 * transforms (identity, linear, list, procedural), their analysis and
 * decomposition, applying them to points, vectors, normals, planes and boxes,
 * transform classes of the application, linear motion, and the transform that a
 * primitive holds.
 *
 * Matrices are 16 doubles row after row (KtMatrix) applied to row vectors,
 * p' = p M: row 3 holds the translation, column 3 the projective terms.
 *
 * Every apply function takes the output first, then its inputs, then the
 * transform; a null transform and an identity transform copy the input.
 */
#ifndef KI_KIXFORM_H
#define KI_KIXFORM_H

#include "ki_types.h"

#define KI_MODULE_XFORM 15u

/* ---- handles ---------------------------------------------------------------------- */
typedef struct _KtTransform *KtTransform;
typedef struct _KtTransformClass *KtTransformClass;

/* ---- flags (one 16-bit word per transform) and kinds ------------------------------- */
#define KI_TRANSFORM_FLAG_ORTHOGONAL 0x0020u    /* rotation times positive uniform scale */
#define KI_TRANSFORM_FLAG_AFFINE 0x0040u        /* general invertible affine map */
#define KI_TRANSFORM_FLAG_PROJECTIVE 0x0080u    /* points need the homogeneous divide */
#define KI_TRANSFORM_FLAG_SINGULAR 0x0100u      /* the matrix cannot be inverted */
#define KI_TRANSFORM_FLAG_MIRRORED 0x1000u      /* negative determinant */
#define KI_TRANSFORM_FLAG_DESTROYED 0x4000u     /* the creator has destroyed it */
#define KI_TRANSFORM_FLAG_UPDATE_FAILED 0x8000u /* its last update failed */

#define KI_TRANSFORM_KIND_IDENTITY 0
#define KI_TRANSFORM_KIND_LINEAR 1
#define KI_TRANSFORM_KIND_PROCEDURAL 2
#define KI_TRANSFORM_KIND_LIST 3

/* ---- call-back indices of KiTransformClassSetCallBack ------------------------------ */
#define KI_TRANSFORM_CALLBACK_DESTROY 0
#define KI_TRANSFORM_CALLBACK_COPY 1
#define KI_TRANSFORM_CALLBACK_GET_MATRIX 4
#define KI_TRANSFORM_CALLBACK_UPDATE 5
#define KI_TRANSFORM_CALLBACK_DEBUG 6
#define KI_TRANSFORM_CALLBACK_POINT 10
#define KI_TRANSFORM_CALLBACK_NORMAL 11
#define KI_TRANSFORM_CALLBACK_INVERSE_POINT 12
#define KI_TRANSFORM_CALLBACK_INVERSE_NORMAL 13

/* Signatures of the call-backs of a transform class ("user" is the transform's
 * user data). Update answers 0 unchanged, 1 changed, 2 failed. Point and normal
 * call-backs work on three doubles. */
typedef KtStatus (*KtTransformUserDestroyFunc)(void *user);
typedef void *(*KtTransformUserCopyFunc)(void *user);
typedef KtStatus (*KtTransformUserWriteFunc)(void *user, void *stream);
typedef void *(*KtTransformUserReadFunc)(void *stream);
typedef KtStatus (*KtTransformUserGetMatrixFunc)(void *user, KtDouble **matrix, KtDouble **inverse);
typedef KtInt32 (*KtTransformUserUpdateFunc)(void *user);
typedef KtStatus (*KtTransformUserDebugFunc)(void *user);
typedef KtStatus (*KtTransformUserPointFunc)(KtDouble out[3], const KtDouble point[3], void *user);
typedef KtStatus (*KtTransformUserNormalFunc)(KtDouble out[3], const KtDouble point[3],
                                              const KtDouble normal[3], void *user);

/* ---- decomposition ------------------------------------------------------------------ */
typedef struct {
  KtDouble scale_x, scale_y, scale_z;
  KtDouble shear_xy, shear_xz, shear_yz;
  KtDouble rotation_x, rotation_y, rotation_z; /* radians */
  KtDouble translation_x, translation_y, translation_z;
  KtDouble perspective_x, perspective_y, perspective_z, perspective_w;
} KtTransformComponents;

/* Status of a decomposition that cannot be made (M[3][3] = 0, singular perspective). */
#define KI_STATUS_TRANSFORM_DECOMPOSE 0x2000000Au

/* ---- controls, call-back ids, free lists, property ---------------------------------- */
#define KI_CTL_XFORM_GROUP_MEMBERS 0xF0001u /* KtBoolean, default false */
#define KI_CTL_XFORM_TOLERANCE 0xF0002u     /* KtDouble, default 1e-10 */

#define KI_CB_XFORM_POINT 0xF0001u
#define KI_CB_XFORM_BOUNDS 0xF0002u
#define KI_CB_XFORM_CREATE 0xF0003u
#define KI_CB_XFORM_COPY 0xF0004u
#define KI_CB_XFORM_CONCATENATE 0xF0005u
#define KI_CB_XFORM_PRIMITIVE_SET 0xF0006u
#define KI_CB_XFORM_DESTROY 0xF0007u
#define KI_CB_XFORM_INVERSE_POINT 0xF0008u
#define KI_CB_XFORM_VECTOR 0xF0009u
#define KI_CB_XFORM_GET_TYPE 0xF000Au
#define KI_CB_XFORM_NORMAL 0xF000Bu
#define KI_CB_XFORM_INVERSE_NORMAL 0xF000Cu
#define KI_CB_XFORM_INVERSE_VECTOR 0xF000Du
#define KI_CB_XFORM_UPDATE 0xF000Eu
#define KI_CB_XFORM_ASSIGN 0xF000Fu
#define KI_CB_XFORM_PRIMITIVE_GET 0xF0010u
#define KI_CB_XFORM_DEFINE 0xF042Bu

#define KI_FREELIST_XFORM_TRANSFORMS 0xF0001u
#define KI_FREELIST_XFORM_LINEAR 0xF0002u
#define KI_FREELIST_XFORM_CLASSES 0xF0003u
#define KI_FREELIST_XFORM_PROCEDURAL 0xF0004u
#define KI_FREELIST_XFORM_NODES 0xF0005u
#define KI_FREELIST_XFORM_MOTION 0xF0010u

/* The primitive property that holds a primitive's transform. */
#define KI_PROP_XFORM_TRANSFORM 0x123u

/* ---- transform objects ----------------------------------------------------------------- */
KI_API KtTransform KiTransformCreate(void);
KI_API KtTransform KiTransformCopy(KtTransform transform);
/* The creator's release: marks the transform destroyed; holders keep it alive. */
KI_API KtStatus KiTransformDestroy(KtTransform transform);
/* Stores the transform in the slot, releasing what the slot held and taking a reference. */
KI_API KtStatus KiTransformAssign(KtTransform *slot, KtTransform transform);
KI_API KtStatus KiTransformSetType(KtTransform transform, KtNat32 type);
/* The kind ORed with the flags without 0x4000; 0 for null and identity transforms. */
KI_API KtNat32 KiTransformGetType(KtTransform transform);
KI_API KtStatus KiTransformGetMatrix(KtTransform transform, KtMatrix matrix);
KI_API KtStatus KiTransformReset(KtTransform transform);
/* Brings the transform up to date; answers its version (0 when the update failed). */
KI_API KtNat32 KiTransformUpdate(KtTransform transform);
KI_API KtStatus KiTransformInvert(KtTransform transform);
/* a becomes a followed by b (points go through a first). */
KI_API KtStatus KiTransformConcatenate(KtTransform a, KtTransform b);
KI_API KtStatus KiTransformDebug(KtTransform transform);

KI_API KtTransform KsAllocateTransform(void);
KI_API KtStatus KsDeallocateTransform(KtTransform transform);
KI_API KtTransform KsCopyTransform(KtTransform transform);
KI_API KtStatus KsConcatenateTransforms(KtTransform a, KtTransform b);
KI_API KtNat16 KsTransformConcatenateFlags(KtNat16 a, KtNat16 b);
KI_API KtStatus KsIdentityTransformation(KtTransform transform);
KI_API KtStatus KsDebugTransform(KtTransform transform);
KI_API KtStatus KsDebugTransformHeader(KtTransform transform);
KI_API KtStatus KsDebugTransformMatrix(const char *caption, const KtMatrix matrix);

/* ---- linear transforms ---------------------------------------------------------------- */
/* A new transform for the matrix (identity kind for the identity); null for a null
 * or singular matrix. */
KI_API KtTransform KiTransformDefine(const KtMatrix matrix);
/* The appending functions: the transform becomes itself followed by the new map.
 * Angles are in degrees. */
KI_API KtStatus KiTransformTranslate(KtTransform transform, const KtDoubleVector *offset);
KI_API KtStatus KiTransformRotateAxis(KtTransform transform, const KtDoublePoint *point,
                                      const KtDoubleVector *axis, KtDouble degrees);
KI_API KtStatus KiTransformScale(KtTransform transform, KtDouble sx, KtDouble sy, KtDouble sz);
KI_API KtStatus KiTransformSkew(KtTransform transform, const KtDoubleVector *a, const KtDoubleVector *b,
                                KtDouble degrees);
KI_API KtStatus KiTransformMirror(KtTransform transform, const KtDoublePoint *point,
                                  const KtDoubleVector *normal);
KI_API KtStatus KiTransformRotateMatrix(KtTransform transform, const KtDoubleVector *row0,
                                        const KtDoubleVector *row1, const KtDoubleVector *row2);
KI_API KtStatus KiTransformGetComponents(KtTransform transform, KtTransformComponents *components);

/* Classification of a matrix in the low 16 bits: 0, 0x20, 0x40, 0x80 or 0x100; the
 * inverse, the uniform scale and whether it mirrors are written out. */
KI_API KtNat32 KsAnalyseLinearTransform(const KtMatrix matrix, KtMatrix inverse, KtDouble *scale,
                                        KtBoolean *mirrored);
/* Builders: a temporary transform of the calling thread (reference count 0), valid
 * until the thread's next builder call; copy it or concatenate it at once. Null when
 * the arguments are refused. Angles in radians. */
KI_API KtTransform KsMatrixTransformation(const KtMatrix matrix);
KI_API KtTransform KsTranslateTransformation(const KtDoubleVector *offset);
KI_API KtTransform KsRotateTransformation(const KtDoublePoint *point, const KtDoubleVector *axis,
                                          KtDouble angle);
KI_API KtTransform KsScaleTransformation(KtDouble sx, KtDouble sy, KtDouble sz);
KI_API KtTransform KsShearTransformation(KtDouble angle, const KtDoubleVector *a, const KtDoubleVector *b);
KI_API KtTransform KsMirrorTransformation(const KtDoublePoint *point, const KtDoubleVector *normal);
KI_API KtTransform KsRotationTransformation(const KtDoubleVector *row0, const KtDoubleVector *row1,
                                            const KtDoubleVector *row2);
KI_API KtStatus KsTransformGetComponents(KtTransform transform, KtTransformComponents *components);

/* ---- applying transforms ----------------------------------------------------------------
 * Plane equations are four values (a, b, c, d): a x + b y + c z + d = 0. */
KI_API KtStatus KiTransformPoint(KtPoint *out, const KtPoint *point, KtTransform transform);
KI_API KtStatus KiTransformVector(KtVector *out, const KtVector *vector, KtTransform transform);
KI_API KtStatus KiTransformNormal(KtVector *out, const KtPoint *point, const KtVector *normal,
                                  KtTransform transform);
KI_API KtStatus KiTransformHPoint(KtHPoint *out, const KtHPoint *point, KtTransform transform);
KI_API KtStatus KiTransformPlane(KtFloat out[4], const KtPoint *point, const KtVector *normal,
                                 KtTransform transform);
KI_API KtStatus KiTransformPlaneEquation(KtFloat out[4], const KtFloat equation[4], KtTransform transform);
KI_API KtStatus KiTransformBounds(KtBounds out, const KtBounds bounds, KtTransform transform);
KI_API KtStatus KiTransformDoublePoint(KtDoublePoint *out, const KtDoublePoint *point, KtTransform transform);
KI_API KtStatus KiTransformDoubleVector(KtDoubleVector *out, const KtDoubleVector *vector,
                                        KtTransform transform);
KI_API KtStatus KiTransformDoubleNormal(KtDoubleVector *out, const KtDoublePoint *point,
                                        const KtDoubleVector *normal, KtTransform transform);
KI_API KtStatus KiTransformDoubleHPoint(KtDoubleHPoint *out, const KtDoubleHPoint *point,
                                        KtTransform transform);
KI_API KtStatus KiTransformDoublePlane(KtDouble out[4], const KtDoublePoint *point,
                                       const KtDoubleVector *normal, KtTransform transform);
KI_API KtStatus KiTransformDoublePlaneEquation(KtDouble out[4], const KtDouble equation[4],
                                               KtTransform transform);
KI_API KtStatus KiTransformInversePoint(KtPoint *out, const KtPoint *point, KtTransform transform);
KI_API KtStatus KiTransformInverseNormal(KtVector *out, const KtPoint *point, const KtVector *normal,
                                         KtTransform transform);
KI_API KtStatus KiTransformInverseVector(KtVector *out, const KtVector *vector, KtTransform transform);
KI_API KtStatus KiTransformInverseDoublePoint(KtDoublePoint *out, const KtDoublePoint *point,
                                              KtTransform transform);
KI_API KtStatus KiTransformInverseDoubleNormal(KtDoubleVector *out, const KtDoublePoint *point,
                                               const KtDoubleVector *normal, KtTransform transform);

/* ---- lists and linear motion ------------------------------------------------------------ */
KI_API KtStatus KsTransformListConcatenate(KtTransform a, KtTransform b);
/* A transform that translates by the kernel's current time times the velocity,
 * from its first update on (the identity before). */
KI_API KtTransform KiTransformCreateLinearMotion(const KtDoubleVector *velocity);

/* ---- procedural transforms and transform classes ----------------------------------------- */
KI_API KtTransformClass KiTransformClassCreate(void);
KI_API KtStatus KiTransformClassSetName(KtTransformClass transform_class, const char *name);
KI_API KtStatus KiTransformClassSetCallBack(KtTransformClass transform_class, KtInt32 index, KtFunc function);
/* Refused while transforms of the class exist. */
KI_API KtStatus KiTransformClassDestroy(KtTransformClass transform_class);
KI_API KtTransform KiTransformCreateProcedural(KtTransformClass transform_class, void *user);

KI_API KtTransformClass KsProcTransformFuncsAllocate(const char *name);
KI_API KtStatus KsProcTransformSetFunc(KtTransformClass transform_class, KtInt32 index, KtFunc function);
KI_API KtStatus KsProcTransformFuncsDeallocate(KtTransformClass transform_class);
KI_API KtTransform KsProcTransformCreate(KtTransformClass transform_class, void *user);

/* ---- the transform of a primitive ------------------------------------------------------------
 * A primitive holds one reference to its transform (property 0x123). Setting a
 * transform on a group sets it on every member while control 0xf0001 is false. */
struct _prim;
KI_API KtStatus KiPrimitiveSetTransform(struct _prim *prim, KtTransform transform);
/* The held transform, without a reference added; null when there is none. */
KI_API KtTransform KiPrimitiveGetTransform(struct _prim *prim);

/* ---- module entry ------------------------------------------------------------------------ */
KI_API KtStatus KiEntryTransforms(KtNat32 query, _data *answer);

#endif /* KI_KIXFORM_H */
