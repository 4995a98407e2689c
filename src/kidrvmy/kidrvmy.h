/*
 * kidrvmy.h - the plug-in's start of the rendering system, its image driver
 * "kidrvmy" and its entry from the host's Ruby.
 */
#ifndef KI_KIDRVMY_H
#define KI_KIDRVMY_H

#include "ki_types.h"

/* The plug-in's start: the session manager with the data folder, the plug-in's control
 * defaults and its driver. Answers 2 when started already. */
KI_API KtStatus KSInitialise(const char *data_folder);
KI_API KtBoolean KSIsInitialised(void);
KI_API KtStatus KSTerminate(void);
/* Creates the driver "kidrvmy": 0, or 2 when it cannot be made or found. */
KI_API KtStatus KSCreateCustomDriver(void);

/* The rendering system with every module: passively (the modules started in two
 * steps, no window driver yet), actively (started together), or passively with the
 * session manager in mode 2 and its data folder from the environment. */
KI_API KtStatus KiInitialisePassive(KtFunc diagnostic_handler, void *window);
KI_API KtStatus KiInitialiseActive(KtFunc diagnostic_handler);
KI_API KtStatus KiInitialise(void);
KI_API KtStatus KiInitialiseModules(void);
KI_API KtStatus KiInitialiseSesMan(KtInt32 mode, const char *data_folder);
KI_API KtStatus KiTerminate(void);
KI_API KtStatus KiTerminateSesMan(void);

/* ---- the plug-in's global-illumination controllers ----------------------------------------------- */
struct _KtEntity;

/* One setting of "Basic GI": low blended towards high by accuracy times weight (tenths
 * of the way), along the flat curve for a curve of 0.0001 and more, the steep one for
 * -0.0001 and less, else straight; low when that effort is 0 or low equals high. */
KI_API KtFloat KsBasicGIGetValue(KtFloat low, KtFloat high, KtFloat curve, KtFloat accuracy, KtFloat weight);
/* "Simple GI Controller"'s set-up of a radiosity controller and a final gather controller
 * (either may be null) from its argument values (`args`, `count` of them, in its
 * parameter order, "scene size" in metres): the size in the model's units, the clutter
 * and detail sizes and the convergence level, handed to KsGIControlSetUp. 0, or
 * 0x20000012 when fewer than its 42 values are given. */
KI_API KtStatus KsBasicGIControlSetUp(struct _KtEntity *radiosity, struct _KtEntity *gather, const _data *args,
                                      KtNat32 count);
/* Writes the controllers' settings and switches them on or off from the same argument
 * values, the scene size S in the model's units, the clutter and detail sizes and the
 * convergence level. 0, or 0x20000012 as above. */
KI_API KtStatus KsGIControlSetUp(struct _KtEntity *radiosity, struct _KtEntity *gather, const _data *args,
                                 KtNat32 count, KtFloat scene_size, KtFloat clutter, KtFloat detail, KtFloat level);

/* The entry the host's Ruby calls when it loads the bundle. */
KI_API void Init_VemraLustrel(void);

#endif /* KI_KIDRVMY_H */
