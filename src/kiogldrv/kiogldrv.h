/*
 * kiogldrv.h - the OpenGL driver module (116): owns every OpenGL context of the
 * system. It chooses pixel formats, creates and shares contexts, binds them to a
 * target (a window or an image, both drawn off screen here), makes them current,
 * reads the frame back into the target's image at the end of a frame, answers
 * extension queries and looks up entry points by name.
 *
 * Target functions answer 0 or 2; the query functions answer 0 for success and
 * KI_OGLDRV_BAD_ARG, KI_OGLDRV_NO_CONTEXT or KI_OGLDRV_NOT_FOUND for failure.
 * Context ids are handed out from 1 upwards and are never 0.
 */
#ifndef KI_KIOGLDRV_H
#define KI_KIOGLDRV_H

#include "ki_types.h"

struct _image;

#define KI_MODULE_OGLDRV 116u

/* Controls. */
#define KI_CTL_OGLDRV_MODE 0x740001u          /* KtEnum: KI_OGLDRV_MODE_..., 0 */
#define KI_CTL_OGLDRV_DOUBLE_BUFFER 0x740002u /* KtBoolean, 1 */
#define KI_CTL_OGLDRV_SOFTWARE 0x740003u      /* KtBoolean, 0: ask for the software renderer */
#define KI_CTL_OGLDRV_SHARE 0x740004u         /* KtBoolean, 1: contexts of a format share one id */
#define KI_CTL_OGLDRV_FLAG5 0x740005u         /* KtBoolean, 1: kept for clients */
#define KI_CTL_OGLDRV_VALUE6 0x740006u        /* KtNat32, 1: kept for clients */

#define KI_OGLDRV_MODE_AUTOMATIC 0 /* begin and end make and drop the driver's target */
#define KI_OGLDRV_MODE_CLIENT 1    /* the client makes and sets the targets */
#define KI_OGLDRV_MODE_EXTERNAL 2  /* the client owns the context */

/* Call-backs: functions of the driver (get only) and client hooks (get and set). */
#define KI_CB_OGLDRV_SET_DIRTY_AREA 0x740001u
#define KI_CB_OGLDRV_BLIT_DIB 0x740002u
#define KI_CB_OGLDRV_HOOK_INTERACTION 0x740003u
#define KI_CB_OGLDRV_HOOK_SEND_TIMER 0x740004u
#define KI_CB_OGLDRV_HOOK_ON_TIMER 0x740005u
#define KI_CB_OGLDRV_WINDOW_INITIALISE 0x740006u
#define KI_CB_OGLDRV_WINDOW_SET_CURRENT 0x740007u
#define KI_CB_OGLDRV_WINDOW_TERMINATE 0x740008u
#define KI_CB_OGLDRV_IMAGE_INITIALISE 0x740009u
#define KI_CB_OGLDRV_IMAGE_SET_CURRENT 0x74000Au
#define KI_CB_OGLDRV_IMAGE_TERMINATE 0x74000Bu
#define KI_CB_OGLDRV_HOOK_CURRENT_ID 0x74000Cu /* KtOGLDrvCurrentIdHook */
#define KI_CB_OGLDRV_HOOK_D 0x74000Du
#define KI_CB_OGLDRV_HOOK_E 0x74000Eu
#define KI_CB_OGLDRV_HOOK_CONTEXT_GONE 0x74000Fu /* KtOGLDrvContextGoneHook */
#define KI_CB_OGLDRV_DEVICE_CREATE 0x740010u
#define KI_CB_OGLDRV_DEVICE_DESTROY 0x740011u
#define KI_CB_OGLDRV_DEVICE_SET_ARG 0x740012u
#define KI_CB_OGLDRV_DEVICE_GET_ARG 0x740013u
#define KI_CB_OGLDRV_DEVICE_INITIALISE 0x740014u
#define KI_CB_OGLDRV_DEVICE_TERMINATE 0x740015u
#define KI_CB_OGLDRV_DEVICE_GET_CURRENT 0x740016u
#define KI_CB_OGLDRV_DEVICE_SET_CURRENT 0x740017u
#define KI_CB_OGLDRV_IMAGE_TERMINATE_API 0x740400u
#define KI_CB_OGLDRV_IMAGE_SET_CURRENT_API 0x740401u
#define KI_CB_OGLDRV_IMAGE_INITIALISE_API 0x740402u
#define KI_CB_OGLDRV_WINDOW_TERMINATE_API 0x740403u
#define KI_CB_OGLDRV_WINDOW_SET_CURRENT_API 0x740404u
#define KI_CB_OGLDRV_WINDOW_INITIALISE_API 0x740405u
#define KI_CB_OGLDRV_TARGET_SET_CURRENT 0x740411u
#define KI_CB_OGLDRV_TARGET_GET_CURRENT 0x740412u
#define KI_CB_OGLDRV_CONTEXT_GET_POSITION 0x740413u
#define KI_CB_OGLDRV_CONTEXT_GET_DATA 0x740414u
#define KI_CB_OGLDRV_EXTENSION_GET_FUNCTION 0x740415u
#define KI_CB_OGLDRV_EXTENSION_QUERY 0x740416u
#define KI_CB_OGLDRV_SWAP_BUFFERS 0x740417u
#define KI_CB_OGLDRV_IMAGE_END 0x740418u
#define KI_CB_OGLDRV_IMAGE_BEGIN 0x740419u
#define KI_CB_OGLDRV_CONTEXT_GET_CURRENT_ID 0x74041Au
#define KI_CB_OGLDRV_RELEASE_STATE 0x74041Bu
#define KI_CB_OGLDRV_INITIALISE_STATE 0x74041Cu

/* Answers of the query functions. */
#define KI_OGLDRV_BAD_ARG 0x10u
#define KI_OGLDRV_NO_CONTEXT 0x80u
#define KI_OGLDRV_NOT_FOUND 0x100u

/* Target kinds (KiOGLDrvTargetSetCurrent, GL devices). */
#define KI_OGLDRV_TARGET_NONE 0
#define KI_OGLDRV_TARGET_WINDOW 1
#define KI_OGLDRV_TARGET_IMAGE 2

/* GL device arguments. */
#define KI_OGLDRV_DEVICE_ARG_WINDOW 1
#define KI_OGLDRV_DEVICE_ARG_IMAGE 2
#define KI_OGLDRV_DEVICE_ARG_KIND 64

/* Kinds of KiOGLDrvContextGetData. */
#define KI_OGLDRV_DATA_RED_BITS 1
#define KI_OGLDRV_DATA_STENCIL_BITS 6
#define KI_OGLDRV_DATA_PIXEL_TYPE 7
#define KI_OGLDRV_DATA_RGBA_MODE 8
#define KI_OGLDRV_DATA_TARGET_KIND 9
#define KI_OGLDRV_DATA_STEREO 10
#define KI_OGLDRV_DATA_DOUBLE_BUFFERED 11

/* A pixel format: the platform's frame-buffer configuration, or 0 for the default. */
typedef void *KtOGLDrvPixelFormat;

/* A GL device: which target the session manager draws into. */
typedef struct _KtOGLDrvGLDevice {
  KtInt32 kind; /* KI_OGLDRV_TARGET_... */
  void *window;
  struct _image *image;
} _KtOGLDrvGLDevice;

typedef KtInt32 (*KtOGLDrvCurrentIdHook)(void);
typedef KtStatus (*KtOGLDrvContextGoneHook)(KtInt32 id);

KI_BEGIN_DECLS

KI_API KtStatus KiEntryOGLDrv(KtNat32 query, _data *answer);

/* Targets. */
KI_API KtStatus KiOGLDrvWindowInitialise(void *window, KtOGLDrvPixelFormat format);
KI_API KtStatus KiOGLDrvWindowSetCurrent(void *window);
KI_API KtStatus KiOGLDrvWindowTerminate(void *window);
KI_API KtStatus KiOGLDrvImageInitialise(struct _image *image, KtOGLDrvPixelFormat format);
KI_API KtStatus KiOGLDrvImageSetCurrent(struct _image *image);
KI_API KtStatus KiOGLDrvImageTerminate(struct _image *image);
KI_API KtStatus KiOGLDrvTargetSetCurrent(void *target, KtInt32 kind);
KI_API void *KiOGLDrvTargetGetCurrent(KtInt32 *kind);

/* Contexts. */
KI_API KtStatus KiOGLDrvContextMakeCurrent(KtInt32 id);
KI_API KtStatus KiOGLDrvContextRelease(void);
KI_API KtInt32 KiOGLDrvContextGetCurrentID(void);
KI_API KtStatus KiOGLDrvNotifyContextDestroy(KtInt32 id);
KI_API KtStatus KiOGLDrvContextGetPosition(KtInt32 *x, KtInt32 *y, KtInt32 *width, KtInt32 *height);
KI_API KtStatus KiOGLDrvContextGetData(KtInt32 kind, _data *out);

/* Frames. */
KI_API KtStatus KiOGLDrvImageBegin(void);
KI_API KtStatus KiOGLDrvImageEnd(void);
KI_API KtStatus KiOGLDrvSwapBuffers(void);

/* Extensions and entry points. */
KI_API KtStatus KiOGLDrvExtensionQuery(const char *name);
KI_API KtStatus KiOGLDrvExtensionGetFunction(const char *name, void **function);
KI_API KtStatus KsOGLDrvCgDLLGetFunction(const char *name, void **function);

KI_API KtStatus KiOGLDrvInitialiseState(void);
KI_API KtStatus KiOGLDrvReleaseState(void);

/* GL devices. */
KI_API _KtOGLDrvGLDevice *KiOGLDrvGLDeviceCreate(void);
KI_API KtStatus KiOGLDrvGLDeviceDestroy(_KtOGLDrvGLDevice *device);
KI_API KtStatus KiOGLDrvGLDeviceSetArg(_KtOGLDrvGLDevice *device, KtInt32 arg, const _data *value);
KI_API KtStatus KiOGLDrvGLDeviceGetArg(_KtOGLDrvGLDevice *device, KtInt32 arg, _data *out);
KI_API KtStatus KiOGLDrvGLDeviceInitialise(_KtOGLDrvGLDevice *device);
KI_API KtStatus KiOGLDrvGLDeviceTerminate(_KtOGLDrvGLDevice *device);
KI_API KtStatus KiOGLDrvGLDeviceSetCurrent(_KtOGLDrvGLDevice *device);
KI_API _KtOGLDrvGLDevice *KiOGLDrvGLDeviceGetCurrent(void);

/* Off-screen buffers, each named by its context id; create answers -1 when the
 * context has no off-screen buffer extension. */
KI_API KtInt32 KsOGLDrvPbufferCreate(KtInt32 width, KtInt32 height);
KI_API KtStatus KsOGLDrvPbufferDestroy(KtInt32 id);
KI_API KtStatus KsOGLDrvPbufferMakeCurrent(KtInt32 id);
KI_API KtStatus KsOGLDrvPbufferRelease(void);
KI_API KtStatus KsOGLDrvPbufferBindTexture(KtInt32 id);
KI_API struct _image *KsOGLDrvPbufferGetTexture(KtInt32 id);
KI_API KtStatus KsOGLDrvPbufferReleaseTexture(KtInt32 id);
KI_API KtStatus KsOGLDrvPbufferIsValid(KtInt32 id);

KI_END_DECLS

#endif /* KI_KIOGLDRV_H */
