/*
 * ki_emission.h - photometric emission sets of the pro shader library (module 76):
 * tables of luminous intensity over plane and cone angles, read from and written to
 * photometric data files (IES LM-63, CIE, CIBSE, EULUMDAT; Koito files are read
 * only), turned into float images and back, resampled to equal steps and looked up
 * in any direction.
 *
 * Angles are degrees as the files give them; values are plane-major (plane p, cone
 * c at p * cones + c). A set handed out by Create, Copy, Read or FromImage belongs
 * to the caller, who destroys it. Other modules reach these functions through the
 * call-back ids below.
 */
#ifndef KI_EMISSION_H
#define KI_EMISSION_H

#include "ki_types.h"

KI_BEGIN_DECLS

struct _image;
typedef struct _KtEmissionSet KtEmissionSet;

/* ---- call-backs (get only) ------------------------------------------------------------ */
#define KI_CB_EMISSION_SET_CREATE 0x4C000Bu
#define KI_CB_EMISSION_SET_DESTROY 0x4C000Cu
#define KI_CB_EMISSION_SET_PRE_PROCESS 0x4C000Du
#define KI_CB_EMISSION_SET_DEBUG 0x4C000Eu
#define KI_CB_EMISSION_SET_READ 0x4C000Fu
#define KI_CB_EMISSION_SET_WRITE 0x4C0010u
#define KI_CB_EMISSION_SET_COPY 0x4C0011u
#define KI_CB_EMISSION_SET_ENQUIRE 0x4C0012u
#define KI_CB_EMISSION_SET_TO_IMAGE 0x4C0013u
#define KI_CB_EMISSION_SET_FROM_IMAGE 0x4C0014u

/* Photometry types of the flags word; a word without bits 1 and 2 is type C. */
#define KI_EMISSION_TYPE_A 0x1u
#define KI_EMISSION_TYPE_B 0x2u
#define KI_EMISSION_TYPE_C 0x4u
/* Set once the set is resampled to equal steps. */
#define KI_EMISSION_PRE_PROCESSED 0x10000u

/* File kinds of KiEmissionSetWrite (every other kind writes IES LM-63-1995). */
#define KI_EMISSION_FILE_IES 0u
#define KI_EMISSION_FILE_CIE 1u
#define KI_EMISSION_FILE_CIBSE 2u
#define KI_EMISSION_FILE_EULUMDAT 3u

/* A new set holding copies of the arrays; NULL (with diagnostic 1176, 1013 or 1014)
 * for fewer than 2 cones, one plane with exactly 2 cones, or angles that are not
 * strictly increasing or out of range (types A and B: -90 to 90; type C: from 0).
 * A plane count of 0 or 1 makes a single-plane set of `cones` values. */
KI_API KtEmissionSet *KiEmissionSetCreate(KtNat32 planes, const KtFloat *plane_angles, KtNat32 cones,
                                          const KtFloat *cone_angles, const KtFloat *values, KtNat32 flags);
KI_API KtStatus KiEmissionSetDestroy(KtEmissionSet *set);
/* Resamples the set once to equal steps over the whole sphere (cone angle from the
 * photometric axis 0 to 180, plane angle around it 0 to 360). */
KI_API KtStatus KiEmissionSetPreProcess(KtEmissionSet *set);
KI_API KtStatus KiEmissionSetDebug(void);
/* Reads a photometric file; its kind comes from the name's extension ("ldt", "kto")
 * or its first token. `*set` is NULL when nothing was read. */
KI_API KtStatus KiEmissionSetRead(const char *file_name, KtEmissionSet **set);
/* Writes the set; a failed write leaves a file already there as it was. */
KI_API KtStatus KiEmissionSetWrite(const KtEmissionSet *set, const char *file_name, KtNat32 kind);
/* A copy with the same steps and power, or NULL. */
KI_API KtEmissionSet *KiEmissionSetCopy(const KtEmissionSet *set);
/* The set's own arrays (not copies); any out argument may be NULL. */
KI_API KtStatus KiEmissionSetEnquire(const KtEmissionSet *set, KtNat32 *planes, KtFloat **plane_angles, KtNat32 *cones,
                                     KtFloat **cone_angles, KtFloat **values, KtNat32 *flags);
/* A float image of cones x planes pixels (value, 0, 0), sampled layout, with the angles
 * as its samples and the attributes "KSD:gonio_extras" (flags) and "KSD:gonio_power". */
KI_API KtStatus KiEmissionSetToImage(const KtEmissionSet *set, struct _image **image);
KI_API KtStatus KiEmissionSetFromImage(struct _image *image, KtEmissionSet **set);

KI_END_DECLS

#endif /* KI_EMISSION_H */
