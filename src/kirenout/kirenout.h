/*
 * kirenout.h - the output renderer (module 132): renders an image with the advanced
 * renderer's "Intermediate" process and at the same time writes output channels,
 * extra per-pixel data, to the current image driver through its extended image
 * calls: the 8-bit colour (rgb), the depth (z) and a material index (mat) of every
 * pixel, in raster order, one row per channel at a time.
 *
 * A channel's extended image handle (the `channel` argument of the driver's
 * extended calls) is the address of its record's `format` word, so a driver that
 * asks whether it takes the channel reads the format there.
 */
#ifndef KI_KIRENOUT_H
#define KI_KIRENOUT_H

#include "ki_types.h"
#include "kidriver.h"

#define KI_MODULE_OUTPUT_RENDERER 132u
#define KI_PROCESS_OUTPUT_RENDER 0x840001u

/* Free-list ids. */
#define KI_FREELIST_OUTPUT_BUFFERS 0x840001u
#define KI_FREELIST_OUTPUT_CHANNELS 0x840002u

/* Channel ids of the built-in channels. */
#define KI_OUTPUT_CHANNEL_RGB 1u
#define KI_OUTPUT_CHANNEL_RGBA 2u
#define KI_OUTPUT_CHANNEL_Z 3u
#define KI_OUTPUT_CHANNEL_MAT 4u

/* Channel statuses. */
#define KI_OUTPUT_CHANNEL_ON 0x840001u
#define KI_OUTPUT_CHANNEL_OFF 0x840002u
#define KI_OUTPUT_CHANNEL_ON_WHEN_SUPPORTED 0x840003u

/* Call-back slots of a channel (KiOutputChannelCallBackSet). */
#define KI_OUTPUT_CB_TILE_BEGIN 0x840001u
#define KI_OUTPUT_CB_TILE_END 0x840002u
#define KI_OUTPUT_CB_DATA 0x840003u
#define KI_OUTPUT_CB_INFO_CONSTRUCTOR 0x840004u
#define KI_OUTPUT_CB_INFO_DESTRUCTOR 0x840005u

/* Arguments of a channel (KiOutputChannelSetArg). */
#define KI_OUTPUT_ARG_ELEMENT_SIZE 0x840001u /* KtNat32 */
#define KI_OUTPUT_ARG_DRIVER_HANDLE 0x840002u /* KtGenericPtr */
#define KI_OUTPUT_ARG_USER_DATA 0x840003u   /* KtGenericPtr */

/* Channel formats beyond the driver's colour formats, and "no driver output". */
#define KI_OUTPUT_TYPE_RGB_NAT8 0
#define KI_OUTPUT_TYPE_DEPTH 1
#define KI_OUTPUT_TYPE_MATERIAL 2
#define KI_OUTPUT_TYPE_NONE 0xfffffff

/* The first call-back id of the functions (0x840400 to 0x840412, in the order of
 * the declarations below). */
#define KI_CB_OUTPUT_FIRST 0x840400u

typedef struct _KtOutputBuffer {
  KtNat32 capacity; /* bytes */
  KtNat32 count;    /* elements */
  void *data;
} KtOutputBuffer;

/* The channel image record given to the driver's extended image begin: the driver's
 * record followed by the channel's type data (a depth description or a material
 * list). */
typedef struct _KtOutputChannelImage {
  KtChannelImage image;
  KtGenericPtr type_data;
} KtOutputChannelImage;

typedef struct _KtOutputChannel KtOutputChannel;

typedef KtStatus (*KtOutputTileBeginFunc)(KtOutputChannel *channel, KtInt32 x, KtInt32 y, KtInt32 n, KtInt32 rows);
typedef KtStatus (*KtOutputTileEndFunc)(KtOutputChannel *channel);
typedef KtStatus (*KtOutputDataFunc)(KtOutputChannel *channel, void *globals);
typedef KtStatus (*KtOutputInfoFunc)(KtOutputChannel *channel, KtOutputChannelImage *record);

struct _KtOutputChannel {
  KtOutputChannel *next;
  KtOutputChannel **prev_next;
  KtOutputChannel *next_active;
  KtNat32 id;
  KtNat32 argument;
  KtNat32 element_size;
  KtEnum status;
  KtOutputBuffer *buffer;
  KtGenericPtr user_data;
  KtOutputChannelImage record;
  KtGenericPtr driver_handle;
  KtOutputTileBeginFunc tile_begin;
  KtOutputTileEndFunc tile_end;
  KtOutputDataFunc data;
  KtOutputInfoFunc info_constructor;
  KtOutputInfoFunc info_destructor;
  KtOutputChannel *tree_next; /* the channels in id order */
};

/* The depth description of a z channel (its type data). */
typedef struct _KtOutputDepth {
  KtInt32 zero;
  KtInt32 parallel;
  KtDouble eye[3];
  KtDouble x_axis[3];
  KtDouble y_axis[3];
  KtDouble direction[3];
  KtDouble view_direction[3];
  KtDouble corner_first[3];
  KtDouble corner_last[3];
  KtDouble near_distance;
  KtDouble far_distance;
  KtDouble unit_scale;
  KtInt32 unit_code;
} KtOutputDepth;

/* A z channel's user data. */
typedef struct _KtOutputDepthData {
  KtOutputDepth *depth;
  KtDouble scale; /* 4294967294 / (far - near) */
} KtOutputDepthData;

/* A mat channel's material list (its type data), newest first. */
typedef struct _KtOutputMaterial {
  struct _KtOutputMaterial *next;
  KtNat16 index;
  KtNat8 red, green, blue;
  char *name;
} KtOutputMaterial;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryOutputRenderer(KtNat32 query, _data *answer);

KI_API KtStatus KiOutputBufferReset(KtOutputBuffer *buffer);
KI_API KtStatus KiOutputBufferInsert(KtOutputBuffer *buffer, const void *element, KtNat32 length);
KI_API KtStatus KiOutputBufferGetDataPtr(KtOutputBuffer *buffer, void **data);
KI_API KtStatus KiOutputBufferGetSize(KtOutputBuffer *buffer, KtNat32 *size);
KI_API KtStatus KiOutputBufferSetSize(KtOutputBuffer *buffer, KtNat32 size);
KI_API KtStatus KiOutputChannelDataSet(KtOutputChannel *channel, KtGenericPtr data);
KI_API KtStatus KiOutputChannelDataGet(KtOutputChannel *channel, KtGenericPtr *data);
KI_API KtStatus KiOutputChannelGetArg(KtOutputChannel *channel, KtNat32 id, _data *value);
KI_API KtStatus KiOutputChannelSetArg(KtOutputChannel *channel, KtNat32 id, const _data *value);
KI_API KtStatus KiOutputChannelStatusSet(KtOutputChannel *channel, KtEnum status);
KI_API KtStatus KiOutputChannelStatusGet(KtOutputChannel *channel, KtEnum *status);
KI_API KtStatus KiOutputChannelBufferGet(KtOutputChannel *channel, KtOutputBuffer **buffer);
KI_API KtStatus KiOutputChannelCallBackSet(KtOutputChannel *channel, KtNat32 id, KtFunc function);
KI_API KtStatus KiOutputChannelCallBackGet(KtOutputChannel *channel, KtNat32 id, KtFunc *function);
KI_API KtStatus KiOutputChannelFindById(KtNat32 id, KtOutputChannel **channel);
KI_API KtStatus KiOutputChannelUnRegister(KtOutputChannel *channel);
KI_API KtStatus KiOutputChannelRegister(KtOutputChannel *channel);
KI_API KtStatus KiOutputChannelDestroy(KtOutputChannel *channel);
/* A new channel, or null when one of the id exists or memory runs out. */
KI_API KtOutputChannel *KiOutputChannelCreate(KtNat32 id);

KI_END_DECLS

#endif /* KI_KIRENOUT_H */
