/*
 * ki_shunknown.hpp - the descriptors of the placeholder prototypes "unknown", one per
 * shader class a scene can name: a placeholder keeps the record of a shader whose
 * prototype is missing and shades with a substitute (the record's replacement, or a
 * simple shader of its class). KiInitialiseShaders runs them once at start-up.
 * Internal to the rendering system (C++).
 */
#ifndef KI_SHUNKNOWN_HPP
#define KI_SHUNKNOWN_HPP

#include "ki_types.h"

KtStatus kss_unknown_colour(void);
KtStatus kss_unknown_reflectance(void);
KtStatus kss_unknown_transparency(void);
KtStatus kss_unknown_displacement(void);
KtStatus kss_unknown_texture_space(void);
KtStatus kss_unknown_foreground(void);
KtStatus kss_unknown_background(void);
KtStatus kss_unknown_light(void);
KtStatus kss_unknown_tone(void);
KtStatus kss_unknown_postprocess(void);
KtStatus kss_unknown_interface(void);

#endif /* KI_SHUNKNOWN_HPP */
