/*
 * ki_bump.h - bump maps of the shading module (5): textures of height gradients
 * made from 8-bit grey or colour images (or image files found along the texture
 * search paths), optionally with a staggered tiling, shared by name in a bump cache
 * of their own, and the perturbation of the shading normal by them.
 *
 * The gradient image keeps the source's size: byte 0 is 128 plus half the
 * luminance step to the right neighbour, byte 1 (colour sources) half the step to
 * the next row, byte 2 is 0; neighbours wrap. A grey source gives a 1-channel map.
 */
#ifndef KI_BUMP_H
#define KI_BUMP_H

#include "ki_image.h"
#include "ki_texture.h"
#include "ki_types.h"

/* ---- call-back ids ------------------------------------------------------------------------ */
#define KI_CB_SHADING_BUMP_SOURCE_IMAGE 0x50018u
#define KI_CB_SHADING_BUMP_SAMPLE_AREA 0x5045bu
#define KI_CB_SHADING_BUMP_SAMPLE_POINT 0x5045cu
#define KI_CB_SHADING_BUMP_DESTROY 0x5045du
#define KI_CB_SHADING_BUMP_TILE_READ 0x5045eu
#define KI_CB_SHADING_BUMP_READ 0x5045fu
#define KI_CB_SHADING_BUMP_TILE_CREATE 0x50460u
#define KI_CB_SHADING_BUMP_CREATE 0x50461u

/* ---- tiling directions -------------------------------------------------------------------- */
#define KI_BUMP_TILE_NONE 0
#define KI_BUMP_TILE_S 1 /* courses along s: rows shifted across the seam */
#define KI_BUMP_TILE_T 2 /* courses along t */

/* ---- diagnostics ---------------------------------------------------------------------------- */
#define KI_DIAG_BUMP_NOT_FOUND 530u      /* the bump image file was not found or not read */
#define KI_DIAG_BUMP_CONVERT 576u        /* a conversion starts */
#define KI_DIAG_BUMP_CONVERTED 577u
#define KI_DIAG_BUMP_FAILED 578u         /* no bump map could be made */
#define KI_DIAG_BUMP_READ 579u           /* a bump image file is read */
#define KI_DIAG_BUMP_FILE_READ 580u
#define KI_DIAG_BUMP_TOO_LARGE 1397u     /* an image side above the largest side */
#define KI_DIAG_BUMP_REDUCED 1398u       /* the reduce hook's smaller copy is used */
#define KI_DIAG_BUMP_REDUCED_FAILED 1399u
#define KI_DIAG_BUMP_TANGENTS 1446u      /* protruded sampling met degenerate tangents */

KI_BEGIN_DECLS

/* A bump map of the image (its pixels are overwritten with the gradient image); an
 * image with a name is cached under it, a second create giving the same map with one
 * more reference. Null when none can be made. */
KI_API KtTexture *KiBumpCreate(KtImage *image);
/* The same with the image tiled in place first (direction 1 or 2, offset a fraction
 * of the side greater than 1e-6; otherwise untiled); cached under the tiled name. */
KI_API KtTexture *KiBumpTileCreate(KtImage *image, KtInt32 direction, KtFloat offset);
/* A bump map of the image file (found along controls 0x50017, then 0x50018). */
KI_API KtTexture *KiBumpTileRead(const char *file_name, KtInt32 direction, KtFloat offset);
KI_API KtTexture *KiBumpRead(const char *file_name);
/* Drops one reference; 0 for null. */
KI_API KtStatus KiBumpDestroy(KtTexture *bump);
/* The shader-global N perturbed by the map at the current point (or over the current
 * footprint), amplitude times the gradients; written to normal, which may be N. A
 * null map leaves it as it is; a sample that fails leaves it and gives its status. */
KI_API KtStatus KiBumpSamplePoint(KtVector *normal, KtDouble amplitude, KtTexture *bump);
KI_API KtStatus KiBumpSampleArea(KtVector *normal, KtDouble amplitude, KtTexture *bump);
/* A new image of the map's gradients at its size; null for null. */
KI_API KtImage *KiBumpGetSourceImage(KtTexture *bump);
/* Converts the image's pixels in place into the gradient image; null for a null
 * image, pixels that are not 8, 24 or 32-bit, or no memory. */
KI_API KtImage *KsImageToBumpMap(KtImage *image);

KI_END_DECLS

#endif /* KI_BUMP_H */
