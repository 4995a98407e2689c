/*
 * ki_texture.h - image textures of the shading module (5): textures made from
 * images and shared by name in the texture cache, pre-filtered as mip-maps or
 * summed-area tables (whole, or cut into tiles for large images), sampled at the
 * shading point or over the footprint of the current sample; texture properties,
 * the texture info record of the real-time set-up, textures turned back into
 * images, and the derived-data block of a texture taken away and handed back.
 *
 * Colours are arrays of `count` floats, count 1 or 3. Sampling reads the s and t
 * of the calling thread's shader globals and takes no lock.
 */
#ifndef KI_TEXTURE_H
#define KI_TEXTURE_H

#include "ki_image.h"
#include "ki_types.h"

typedef struct _KtTexture KtTexture;
typedef struct _KtTextureInfo KtTextureInfo;
typedef struct _KtTextureSpace2D KtTextureSpace2D;

/* ---- texture kinds (property 5 tells mip-maps from summed-area tables) ------------------ */
#define KI_TEXTURE_KIND_MIPMAP 1u            /* 8-bit texels */
#define KI_TEXTURE_KIND_SAT 2u               /* 8-bit texels, 32-bit table entries */
#define KI_TEXTURE_KIND_MIPMAP_FLOAT 5u
#define KI_TEXTURE_KIND_SAT_FLOAT 6u
#define KI_TEXTURE_KIND_TILED 7u             /* 8-bit texels, tiles of 32-bit entries */
#define KI_TEXTURE_KIND_TILED_FLOAT 8u       /* tiles of single-precision entries */
#define KI_TEXTURE_KIND_TILED_DOUBLE 9u      /* tiles of double-precision entries */

/* ---- call-back ids of the functions below ------------------------------------------------ */
#define KI_CB_SHADING_TEXTURE_INFO_CREATE 0x50013u
#define KI_CB_SHADING_TEXTURE_INFO_DESTROY 0x50014u
#define KI_CB_SHADING_TEXTURE_INFO_GET 0x50015u
#define KI_CB_SHADING_TEXTURE_INFO_SET 0x50016u
#define KI_CB_SHADING_TEXTURE_SOURCE_IMAGE 0x50017u
#define KI_CB_SHADING_TEXTURE_DATA_SIZE 0x50401u
#define KI_CB_SHADING_TEXTURE_DATA_IS_LINKED 0x50402u
#define KI_CB_SHADING_TEXTURE_DATA_LINK 0x50403u
#define KI_CB_SHADING_TEXTURE_DATA_FREE 0x50404u
#define KI_CB_SHADING_TEXTURE_DATA_UNLINK 0x50405u
#define KI_CB_SHADING_TEXTURE_DATA_GET 0x50406u
#define KI_CB_SHADING_TEXTURE_PROPERTY_GET 0x50453u
#define KI_CB_SHADING_TEXTURE_PROPERTY_SET 0x50454u
#define KI_CB_SHADING_TEXTURE_TO_IMAGE 0x50462u
#define KI_CB_SHADING_TEXTURE_SAMPLE_AREA 0x50463u
#define KI_CB_SHADING_TEXTURE_SAMPLE_POINT 0x50464u
#define KI_CB_SHADING_TEXTURE_DESTROY 0x50465u
#define KI_CB_SHADING_TEXTURE_READ 0x50466u
#define KI_CB_SHADING_TEXTURE_CREATE 0x50467u

/* ---- texels of a table ---------------------------------------------------------------------
 * An 8-bit image (8, 24 or 32 bits a pixel) with this attribute, an array of 256
 * floats (KI_TYPE_FLOAT_ARRAY), makes a texture of float texels, each channel the
 * table's value of its byte: a picture of display colours becomes linear texels
 * without a float copy of it beside its bytes. Other images ignore it. */
#define KI_TEXTURE_TEXEL_TABLE "texel table"
#define KI_TEXTURE_TEXEL_TABLE_SIZE 256u

/* The largest side of a texture: an image with a longer side makes none (unless the
 * reduce hook gives a smaller copy). The largest-side control (0x50031) can only
 * lower it. */
#define KI_TEXTURE_LARGEST_SIDE 16384u

/* ---- diagnostics of texture creation ------------------------------------------------------- */
#define KI_DIAG_TEXTURE_NOT_READ 516u       /* an image file that could not be read */
#define KI_DIAG_TEXTURE_CREATE 535u         /* a texture is made from an image */
#define KI_DIAG_TEXTURE_CREATED 536u
#define KI_DIAG_TEXTURE_FAILED 537u         /* no texture could be made from the image */
#define KI_DIAG_TEXTURE_READ 538u           /* an image file is read for a texture */
#define KI_DIAG_TEXTURE_FILE_READ 539u
#define KI_DIAG_TEXTURE_TOO_LARGE 1392u     /* an image side above the largest texture side */
#define KI_DIAG_TEXTURE_REDUCED 1393u       /* a smaller copy made by the reduce hook is used */
#define KI_DIAG_TEXTURE_CLAMPED 1429u       /* footprint coordinates beyond +-1e8 were clamped */

/* ---- progress of texture creation (KiProgress) ------------------------------------------------ */
#define KI_PROGRESS_TEXTURE_BEGIN 0x50102u   /* the image name */
#define KI_PROGRESS_TEXTURE_PERCENT 0x50104u /* a KtDouble: 0, 50, 100 */
#define KI_PROGRESS_TEXTURE_END 0x50108u

KI_BEGIN_DECLS

/* ---- textures and the cache ------------------------------------------------------------------
 * An image with a name is cached under it: a second create of that name gives the
 * same texture with one more reference. channels is 1 or 3: a grey image gives its
 * value to every channel of a 3-channel texture, a colour image its first channel to
 * a 1-channel texture. Null when no texture can be made. */
KI_API KtTexture *KiTextureCreate(KtImage *image, KtNat32 channels);
/* The cached texture of that name, or one made from the file (found along the
 * texture search path, control 0x50017) and cached under the name asked for. */
KI_API KtTexture *KiTextureRead(const char *file_name, KtNat32 channels);
/* Drops one reference (the texture goes with the last); 0, also for null. */
KI_API KtStatus KiTextureDestroy(KtTexture *texture);

/* ---- sampling at the s and t of the calling thread's globals -----------------------------------
 * A null texture gives zeros; a texture whose data is unlinked, or whose data could
 * not be made again after a purge, gives its mean colour and 0x20000012. */
KI_API KtStatus KiTextureSamplePoint(KtFloat *colour, KtNat32 count, KtTexture *texture);
/* Filtered over the footprint of the current sample as the antialiasing mode
 * chooses (area, rough or point sampling). */
KI_API KtStatus KiTextureSampleArea(KtFloat *colour, KtNat32 count, KtTexture *texture);

/* ---- properties ----------------------------------------------------------------------------------
 * Keys: 0 width, 1 height, 2 bytes of the derived-data block, 3 name, 4 channels,
 * 5 1 for mip-maps (0 for summed-area tables), 6 mip-map levels, 7 number of data
 * blocks (1), 8 the path when set, else the name. Only width and height can be set,
 * and only while the texture holds no derived data. */
KI_API KtStatus KiTexturePropertyGet(KtTexture *texture, KtNat32 key, _data *value);
KI_API KtStatus KiTexturePropertySet(KtTexture *texture, KtNat32 key, const _data *value);

/* ---- textures as images ---------------------------------------------------------------------------- */
/* A new image of a summed-area texture's texels; null for mip-maps. */
KI_API KtImage *KiTextureToImage(KtTexture *texture);
/* A new image of any texture's texels at its full size. */
KI_API KtImage *KiTextureGetSourceImage(KtTexture *texture);
/* A new width x height image, each pixel the texel at its centre. */
KI_API KtImage *KsTextureToImage(KtTexture *texture, KtNat32 width, KtNat32 height);
/* Stores three floats (clamped to [0, 1]) into a pixel of an 8-, 24- or 32-bit
 * image; a pixel outside the image gives 0x20000012. */
KI_API KtStatus KiImageSetColourPixel(KtImage *image, KtInt32 x, KtInt32 y, const KtFloat *colour);

/* ---- the texture info record: 15 words by key 0 to 14 (word 0 a pointer) -------------------------- */
KI_API KtTextureInfo *KiTextureInfoCreate(void);
/* With free_word0 set a non-null word 0 is freed with KiDeallocate. */
KI_API KtStatus KiTextureInfoDestroy(KtTextureInfo *info, KtBoolean free_word0);
KI_API KtStatus KiTextureInfoSet(KtTextureInfo *info, KtNat32 key, const _data *value);
KI_API KtStatus KiTextureInfoGet(KtTextureInfo *info, KtNat32 key, _data *value);

/* ---- derived-data blocks ------------------------------------------------------------------------------
 * A texture keeps its mip-map pyramid or summed-area table in one block whose first
 * word is its size in bytes. The block can be taken away (unlink), kept or freed,
 * and handed back (link); tiled tables have no such block and refuse both. While
 * unlinked the texture samples as its mean colour. */
/* Bytes of the data of a texture of that size (without the leading size word). */
KI_API KtStatus KiTextureDataSize(KtNat32 width, KtNat32 height, KtNat32 channels, KtBoolean mip_mapped,
                                  KtNat32 *size);
KI_API KtBoolean KiTextureDataIsLinked(KtTexture *texture);
KI_API KtStatus KiTextureDataGet(KtTexture *texture, KtNat32 *count, KtNat32 **sizes, void ***blocks);
KI_API KtStatus KiTextureDataUnlink(KtTexture *texture);
KI_API KtStatus KiTextureDataLink(KtTexture *texture, void **blocks);
/* Frees the block and unlinks the texture. */
KI_API KtStatus KiTextureDataFree(KtTexture *texture);

/* ---- two-dimensional texture spaces ------------------------------------------------------------
 * A space maps s and t (with ds, dt and the derivative vectors dPds, dPdt) before a
 * texture is sampled. It owns three parts and uses one at a time, chosen by key 1
 * (an enumeration): 1 to 4 plank replication (squares, herringbone, floorboards,
 * ladder), 5 a 2D affine transform (key 12: a transform the space copies), 6 tiles
 * (key 13 texture, 14 direction, 15 shift, 16 size, 17 s size). Reset after setting
 * arguments and before transforming. */
#define KI_TEXTURE_SPACE_2D_SQUARES 1u
#define KI_TEXTURE_SPACE_2D_HERRINGBONE 2u
#define KI_TEXTURE_SPACE_2D_FLOORBOARDS 3u
#define KI_TEXTURE_SPACE_2D_LADDER 4u
#define KI_TEXTURE_SPACE_2D_TRANSFORM 5u
#define KI_TEXTURE_SPACE_2D_TILE 6u
#define KI_CB_SHADING_TEXTURE_SPACE_2D_FILTER 0x50440u
#define KI_CB_SHADING_TEXTURE_SPACE_2D_TRANSFORM 0x50441u
#define KI_CB_SHADING_TEXTURE_SPACE_2D_GET_ARG 0x50442u
#define KI_CB_SHADING_TEXTURE_SPACE_2D_SET_ARG 0x50443u
#define KI_CB_SHADING_TEXTURE_SPACE_2D_RESET 0x50444u
#define KI_CB_SHADING_TEXTURE_SPACE_2D_COPY 0x50445u
#define KI_CB_SHADING_TEXTURE_SPACE_2D_DESTROY 0x50446u
#define KI_CB_SHADING_TEXTURE_SPACE_2D_CREATE 0x50447u

KI_API KtTextureSpace2D *KiTextureSpace2DCreate(void);
/* With extra references only counts one down. */
KI_API KtStatus KiTextureSpace2DDestroy(KtTextureSpace2D *space);
KI_API KtTextureSpace2D *KiTextureSpace2DCopy(KtTextureSpace2D *space);
KI_API KtStatus KiTextureSpace2DReset(KtTextureSpace2D *space);
KI_API KtStatus KiTextureSpace2DSetArg(KtTextureSpace2D *space, KtNat32 key, const _data *value);
/* Key 12 gives a new copy of the transform, which the caller destroys. */
KI_API KtStatus KiTextureSpace2DGetArg(KtTextureSpace2D *space, KtNat32 key, _data *value);
/* s and t are read and replaced; id, the pair ds/dt and the pair dPds/dPdt may be null. */
KI_API KtStatus KiTextureSpace2DTransform(KtTextureSpace2D *space, KtFloat *s, KtFloat *t, KtInt32 *id, KtFloat *ds,
                                          KtFloat *dt, KtVector *dPds, KtVector *dPdt);
KI_API KtStatus KiTextureSpace2DFilter(KtTextureSpace2D *space);
KI_INNER KtNat32 ks_si_increment_texturespace2d_ref_count(KtTextureSpace2D *space);
KI_INNER KtNat32 ks_si_decrement_texturespace2d_ref_count(KtTextureSpace2D *space);

KI_END_DECLS

#endif /* KI_TEXTURE_H */
