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

/* The entry the host's Ruby calls when it loads the bundle. */
KI_API void Init_VemraLustrel(void);

#endif /* KI_KIDRVMY_H */
