// Inside the ray-traced shaders' module: the descriptors its initialisation runs.
#ifndef KI_SR_INTERNAL_H
#define KI_SR_INTERNAL_H

#include "ki_types.h"

KtStatus kss_glass_reflectance(void);
KtStatus kss_mirror_reflectance(void);

#endif  // KI_SR_INTERNAL_H
