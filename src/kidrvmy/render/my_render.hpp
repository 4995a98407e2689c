// The render control's own declarations: the render window actions the plug-in
// singleton takes, the session manager's notification and interrupt entries, and the
// sun's angles from its direction.
#ifndef KI_MY_RENDER_HPP
#define KI_MY_RENDER_HPP

#include <cstdarg>

#include "ki_entity.h"

enum eRWActionType { kRenderStart = 1, kRenderStop = 2, kReadyForNewImage = 3, kPushNewImage = 4 };

extern "C" KtInt32 KcExWinSessionNotifyHandler(_KtEntity *entity, KtNat32 kind, KtNat32 code, const char *text,
                                               _data *value, va_list args);
KtStatus KestrovaRenderCheckInterrupt();

int azialtifromdir(float *v, float *altitude, float *azimuth);

#endif /* KI_MY_RENDER_HPP */
