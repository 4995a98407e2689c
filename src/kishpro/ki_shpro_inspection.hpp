/*
 * ki_shpro_inspection.hpp - the descriptors of the pro shader library's inspection
 * and composite colours and of its image foreground: each defines and commits one
 * prototype and answers the commit's status (0 when registered). KiInitialiseShaders
 * runs them at their place in the start-up order.
 * Internal to the rendering system (C++).
 */
#ifndef KI_SHPRO_INSPECTION_HPP
#define KI_SHPRO_INSPECTION_HPP

#include "ki_types.h"

KtStatus kss_absolute_curvature_colour(void);
KtStatus kss_gaussian_curvature_colour(void);
KtStatus kss_geometric_curvature_colour(void);
KtStatus kss_mean_curvature_colour(void);
KtStatus kss_draft_angle_evaluation_colo(void);
KtStatus kss_surface_evaluation_colour(void);
KtStatus kss_layered_colour(void);
KtStatus kss_wrapped_random_image_colour(void);
KtStatus kss_wrapped_brick_formation_col(void);
KtStatus kss_wrapped_paint_splat_colour(void);
KtStatus kss_scaled_image_foreground(void);

#endif
