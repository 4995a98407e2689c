/*
 * ki_env_light.h - lights of module 76 that light a scene from its surroundings: the
 * base environment light, a ring of "distant" lights answering the light methods
 * together; the simple sky, simple environment and environment lights that fill it;
 * and the portal light, which lets a "sun" or "distant" light in only through given
 * geometry.
 *
 * An owning light shader creates its record once, sets it up and gives it its
 * arguments, populates it whenever its uniforms are computed, copies it for each
 * render and destroys the copy after the render; shading uses the copy. The owner's
 * record itself is the pointer in uniform slot 0 of the owning light's shader data;
 * the owning light's shadow-map slot takes the shadow data of its first distant
 * light. Shading threads each light points with a copy of the render's copy of their
 * own, made at their first point and destroyed with it, so one render copy may be
 * shaded by many threads at once.
 *
 * Statuses: 0x40000012 a null or wrong argument, 0x40000102 an id the record does not
 * know, 0x20000082 a record that was never populated or has no ring or light,
 * 0x20000006 memory.
 */
#ifndef KI_ENV_LIGHT_H
#define KI_ENV_LIGHT_H

#include "ki_types.h"

KI_BEGIN_DECLS

struct _KtGenericLight;
struct _KtLightContext;
struct _KtShader;

typedef struct _KtLightBaseEnvironment KtLightBaseEnvironment;
typedef struct _KtLightPortal KtLightPortal;

#define KI_CB_LIGHT_BASE_ENVIRONMENT_APPEARANCE 0x4C044Au

/* ---- arguments ------------------------------------------------------------------------------ */
/* KiLightBaseEnvironmentSetArg: ids 1 to 12, the type each needs. */
#define KI_BENV_ARG_INTENSITY 1u           /* KtFloat */
#define KI_BENV_ARG_INTENSITY_MODE 2u      /* KtEnum: 0 as set, any other normalised */
#define KI_BENV_ARG_SHADOWS 3u             /* KtBoolean */
#define KI_BENV_ARG_SHADOW_TYPE 4u         /* KtEnum: 2 jitters directions */
#define KI_BENV_ARG_SHADOW_TRANSPARENCY 5u /* KtBitfield */
#define KI_BENV_ARG_SHADOW_ACCELERATION 6u /* KtBitfield */
#define KI_BENV_ARG_SHADOW_RESOLUTION 7u   /* KtInt32 */
#define KI_BENV_ARG_SHADOW_QUALITY 8u      /* KtInt32 */
#define KI_BENV_ARG_SHADOW_SOFTNESS 9u     /* KtFloat */
#define KI_BENV_ARG_SHADOW_TOLERANCE 10u   /* KtFloat */
#define KI_BENV_ARG_NOISE_FACTOR 11u       /* KtFloat: chance that a direction is jittered */
#define KI_BENV_ARG_LIGHT_COUNT 12u        /* KtNat32 */
/* The owners' own ids. */
#define KI_SSKY_ARG_COLOUR 13u             /* KtColour */
#define KI_SSKY_ARG_COLOUR_TEMPERATURE 14u /* KtFloat */
#define KI_SSKY_ARG_UP 15u                 /* KtVector */
#define KI_SENV_ARG_SOFTNESS 13u           /* KtFloat */
#define KI_SENV_ARG_ENVIRONMENT 14u        /* KtGenericPtr, null: the global environment */
#define KI_ENVL_ARG_ENVIRONMENT 13u        /* KtGenericPtr, null: the global environment */
#define KI_ENVL_ARG_MAP_WIDTH 14u          /* KtNat32: width of the sampling image (its height half) */
#define KI_ENV_ARG_SATURATION 15u          /* KtFloat, both environment lights */
#define KI_ENV_ARG_USE_GLOBAL 16u          /* KtBoolean, both environment lights */
#define KI_ENV_ARG_UPPER_ONLY 17u          /* KtBoolean, both environment lights */
/* KiLightPortalSetArg. */
#define KI_PORTAL_ARG_PRIMITIVE 1u         /* KtGenericPtr */
#define KI_PORTAL_ARG_LIGHT 2u             /* KtShader: a "sun" or "distant" light */

/* Light kinds of a portal. */
#define KI_PORTAL_KIND_NONE 0u
#define KI_PORTAL_KIND_DISTANT 93u
#define KI_PORTAL_KIND_SUN 989u

/* ---- the base environment light ----------------------------------------------------------------- */
/* A new record with a full change mask, no ring and the "distant" light's methods;
 * null when out of memory. */
KI_API KtLightBaseEnvironment *KiLightBaseEnvironmentCreate(void);
/* Runs the owner's create-extension call-back (none: no extension). 0x40000012 for
 * null; 0x20000006 when the call-back fails, the record left to its caller. */
KI_API KtStatus KiLightBaseEnvironmentCreateExtension(KtLightBaseEnvironment *record);
/* A copy for one render of a populated record: distant lights of its own sharing the
 * source's shadow data, an extension of its own. Null for a record without a ring
 * and when anything fails (nothing is left behind). */
KI_API KtLightBaseEnvironment *KiLightBaseEnvironmentCopy(KtLightBaseEnvironment *record);
/* Destroys the record with its ring, its words, its extension and the threads'
 * copies; null accepted. The ring's status. */
KI_API KtStatus KiLightBaseEnvironmentDestroy(KtLightBaseEnvironment *record);
KI_API KtStatus KiLightBaseEnvironmentSetArg(struct _KtGenericLight *owner, KtLightBaseEnvironment *record,
                                             KtNat32 id, const _data *value);
/* Seeds the thread's generator of module 76, sets the jitter cone, runs the owner's
 * populate and, in a normalised mode, divides every intensity by the largest
 * illuminance of the receivers' faces. */
KI_API KtStatus KiLightBaseEnvironmentPopulate(KtLightBaseEnvironment *record, struct _KtGenericLight *owner);
/* Resets every distant light of the owner's record; 0 without record or ring. */
KI_API KtStatus KiLightBaseEnvironmentReset(struct _KtGenericLight *owner);
/* The visible samples of the ring at the point of `context` in *out (null and 0 when
 * none is visible or the owner refuses the point). `inside_shadow` (may be null) is
 * set while shadows are tested. */
KI_API KtStatus KiLightBaseEnvironmentCreateContext(struct _KtLightContext *context, struct _KtLightContext **out,
                                                    KtLightBaseEnvironment *record, KtInt32 sample_type,
                                                    KtBoolean *inside_shadow);
KI_API KtStatus KiLightBaseEnvironmentCreateShadowMap(struct _KtGenericLight *owner, KtLightBaseEnvironment *record);
KI_API KtStatus KiLightBaseEnvironmentDestroyShadowMap(struct _KtGenericLight *owner);
/* The summed power of the owner's ring. */
KI_API KtStatus KiLightBaseEnvironmentEvaluatePower(struct _KtGenericLight *owner, KtColour *power);
/* Clears the shadow data of every distant light (frees nothing): before a copy goes. */
KI_API KtStatus KiLightBaseEnvironmentDetachShadowData(KtLightBaseEnvironment *record);
/* The colour the owner's light sends along `direction` into *out. */
KI_API KtStatus KiLightBaseEnvironmentAppearance(KtLightBaseEnvironment *record, const KtVector *direction,
                                                 KtColour *out);

/* ---- the owners ------------------------------------------------------------------------------------ */
/* Each set-up installs its light's call-backs (the environment lights also keep one
 * word per distant light); each set-argument hands ids 1 to 12 to the base light and
 * handles 13 to 17 itself. */
KI_API KtStatus KiLightSimpleSkySetup(KtLightBaseEnvironment *record);
KI_API KtStatus KiLightSimpleSkySetArg(struct _KtGenericLight *owner, KtLightBaseEnvironment *record, KtNat32 id,
                                       const _data *value);
KI_API KtStatus KiLightSimpleEnvironmentSetup(KtLightBaseEnvironment *record);
KI_API KtStatus KiLightSimpleEnvironmentSetArg(struct _KtGenericLight *owner, KtLightBaseEnvironment *record,
                                               KtNat32 id, const _data *value);
KI_API KtStatus KiLightEnvironmentSetup(KtLightBaseEnvironment *record);
KI_API KtStatus KiLightEnvironmentSetArg(struct _KtGenericLight *owner, KtLightBaseEnvironment *record, KtNat32 id,
                                         const _data *value);

/* ---- the portal light --------------------------------------------------------------------------------- */
KI_API KtLightPortal *KiLightPortalCreate(void);
/* Restores the expansion mode when the last counted record goes; destroys the light
 * of a copy and the threads' copies; null accepted. */
KI_API KtStatus KiLightPortalDestroy(KtLightPortal *record);
/* A copy for one render with a reset copy of the light; null when it fails. */
KI_API KtLightPortal *KiLightPortalCopy(KtLightPortal *record);
KI_API KtStatus KiLightPortalSetArg(struct _KtGenericLight *owner, KtLightPortal *record, KtNat32 id,
                                    const _data *value);
KI_API KtStatus KiLightPortalPopulate(struct _KtGenericLight *owner, KtLightPortal *record);
KI_API KtStatus KiLightPortalCreateContext(struct _KtLightContext *context, struct _KtLightContext **out,
                                           KtLightPortal *record, KtInt32 sample_type, KtBoolean *inside_shadow);
KI_API KtStatus KiLightPortalCreateShadowMap(struct _KtGenericLight *owner, KtLightPortal *record);
KI_API KtStatus KiLightPortalDestroyShadowMap(struct _KtGenericLight *owner);
/* Does nothing: a portal's copy shares no shadow data. */
KI_API KtStatus KiLightPortalDetachShadowData(void);

KI_END_DECLS

#endif /* KI_ENV_LIGHT_H */
