/*
 * kisketch.h - the sketch module (module 130): sketch styles that turn the current
 * scene into a drawing by running the stroke module and the renderers several times
 * and combining their screen buffers. Styles are objects behind opaque handles, made
 * by the factories below and driven by the sketch interface shaders; the processes
 * run the current sketch style as a render style.
 */
#ifndef KI_KISKETCH_H
#define KI_KISKETCH_H

#include "ki_types.h"

struct _KtShader;

#define KI_MODULE_SKETCH 130u

/* Processes and call-backs (separate id spaces). */
#define KI_PROCESS_SKETCH_PREVIEW 0x820000u /* the current style, preview quality */
#define KI_PROCESS_SKETCH_FULL 0x820001u    /* the current style, full quality */
#define KI_CB_SKETCH_STYLE_GET 0x820000u
#define KI_CB_SKETCH_STYLE_SET 0x820001u

/* Progress phases and event kinds: event = 0x820000 | phase << 8 | kind. */
#define KI_SKETCH_PHASE_PRIMARY 2u
#define KI_SKETCH_PHASE_SUPPLEMENTARY 3u
#define KI_SKETCH_EVENT_BEGIN 3u
#define KI_SKETCH_EVENT_PERCENT 5u
#define KI_SKETCH_EVENT_END 9u

/* Capability carried by the sketch interface shaders only. */
#define KI_SKETCH_CAPABILITY 221u

#ifdef __cplusplus
struct KcPluginStyle;
#else
typedef struct KcPluginStyle KcPluginStyle;
#endif

KI_BEGIN_DECLS

KI_API KtStatus KiEntrySketch(KtNat32 query, _data *answer);

/* The current sketch style: an interface shader, or null. */
KI_API KtStatus KiSketchStyleSet(struct _KtShader *style);
KI_API struct _KtShader *KiSketchStyleGet(void);

KI_API KtStatus KiSketchStyleRender(struct KcPluginStyle *style, KtNat32 full_quality);
KI_API KtStatus KiSketchStyleDestroy(struct KcPluginStyle *style);
KI_API KtStatus KiSketchStyleSetArg(struct KcPluginStyle *style, KtNat32 number, _data *value);
KI_API KtStatus KiSketchStyleGetArg(struct KcPluginStyle *style, KtNat32 number, _data *value);

/* Factories; a style not available yet answers null. */
KI_API struct KcPluginStyle *KiSketchStyleCreateContour(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateHandDrawn(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateStipple(void);
KI_API struct KcPluginStyle *KiSketchStyleCreatePenInk(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateRoughPencil(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateOilPainting(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateLinesShadows(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateSoftPencil(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateCartoon(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateInkPrint(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateMosaic(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateColourWash(void);
KI_API struct KcPluginStyle *KiSketchStyleCreateLinesColourFill(void);

KI_END_DECLS

#endif
