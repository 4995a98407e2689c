// Scene elements: shaders with their arguments, materials, times and dates, sky
// types and emission sets.

#include "la_kinds.h"

KcTagIntBase *la_make_scene_kind(KtNat32, const char *, KtNat32) { return nullptr; }
