/*
 * kiradios.h - the radiosity module (6): progressive-refinement radiosity on meshes
 * of its own, steered by control keys and processes, with refinement criteria that
 * say how finely each surface is meshed and sampled.
 *
 * Processes run through KiExecute; the session manager drives a solution with the
 * resets, the meshing and the shooting processes and reads its progress through the
 * control keys. Values of the control keys travel as typed values of the type each
 * key names; a value of another type is refused with 0x40000012.
 *
 * Refinement criteria: a reference-counted object with up to twenty-one criteria,
 * each set or not set. The module's default criteria take the quality presets and
 * the older controls; an application installs scene-wide criteria with
 * KI_CONTROL_RADIOS_REFINEMENT and gives single primitives criteria of their own with
 * KiPrimitiveSetRadiosityRefinement. Area criteria are percentages of the scene size
 * (at most 100) unless KI_RP_CRIT_ABSOLUTE_SIZE is on, then areas in scene units.
 */
#ifndef KI_KIRADIOS_H
#define KI_KIRADIOS_H

#include "ki_types.h"
#include "kigeom.h"

#define KI_MODULE_RADIOSITY 6u

/* ---- processes ----------------------------------------------------------------------- */
#define KI_PROCESS_RADIOS_N_STEPS 0x60001u          /* the step count's steps, primaries first */
#define KI_PROCESS_RADIOS_PRIMARIES 0x60002u        /* one step for each primary still to shoot */
#define KI_PROCESS_RADIOS_RESET 0x60003u            /* discards solution, scene and meshes; default settings */
#define KI_PROCESS_RADIOS_RESET_SOLUTION 0x60004u   /* keeps settings, scene and meshes; clears the radiosity */
#define KI_PROCESS_RADIOS_MESH 0x60005u             /* builds the scene and meshes it, shoots nothing */
#define KI_PROCESS_RADIOS_RESET_KEEP_RESULT 0x60006u /* as 0x60003, but the last meshes stay in the solution */
#define KI_PROCESS_RADIOS_CONVERGE 0x60007u         /* steps until the convergence target or the time limit */
#define KI_PROCESS_RADIOS_SINGLE_STEP 0x60009u
#define KI_PROCESS_RADIOS_REMOVE_DIRECT 0x6000Au
#define KI_PROCESS_RADIOS_REPLACE_DIRECT 0x6000Bu

/* Kinds of the sub-processes a simulation reports progress for (the process names). */
#define KI_RP_PROGRESS_INITIAL_MESHING 1u
#define KI_RP_PROGRESS_REMOVE_DIRECT 2u
#define KI_RP_PROGRESS_REPLACE_DIRECT 3u
#define KI_RP_PROGRESS_SOLUTION_STEP 4u
#define KI_RP_PROGRESS_CONVERGING 5u
#define KI_RP_PROGRESS_PARENT 6u

/* ---- control keys (value type; a second id of the same meaning in brackets) ------------ */
#define KI_CONTROL_RAD_NUM_STEPS 0x60001u           /* KtNat32, 10 [0x60012] */
#define KI_CONTROL_RAD_SHADOWS 0x60002u             /* KtBoolean, true [0x60013] */
#define KI_CONTROL_RAD_QUALITY 0x60003u             /* KtNat32 0..9: the quality preset [0x60014] */
#define KI_CONTROL_RAD_PATCH_DEPTH 0x60004u         /* obsolete */
#define KI_CONTROL_RAD_START_DEPTH 0x60005u         /* obsolete */
#define KI_CONTROL_RAD_SOURCE_DEPTH 0x60006u        /* obsolete */
#define KI_CONTROL_RAD_ELEMENT_DEPTH 0x60007u       /* obsolete */
#define KI_CONTROL_RAD_FF_DEPTH 0x60008u            /* obsolete */
#define KI_CONTROL_RAD_FF_DELTA 0x60009u            /* obsolete */
#define KI_CONTROL_RAD_VIEW_DEPENDENT 0x6000Bu      /* KtBoolean, false [0x60015] */
#define KI_CONTROL_RAD_AMBIENT 0x6000Cu             /* KtBoolean, false [0x60016] */
#define KI_CONTROL_RAD_STEPS_DONE 0x6000Du          /* KtNat32, read only [0x60017] */
#define KI_CONTROL_RADIOS_NUM_STEPS 0x60012u
#define KI_CONTROL_RADIOS_SHADOWS 0x60013u
#define KI_CONTROL_RADIOS_QUALITY 0x60014u
#define KI_CONTROL_RADIOS_VIEW_DEPENDENT 0x60015u
#define KI_CONTROL_RADIOS_AMBIENT 0x60016u
#define KI_CONTROL_RADIOS_STEPS_DONE 0x60017u
#define KI_CONTROL_RADIOS_AMBIENT_RADIOSITY 0x60018u /* KtColour, read only */
#define KI_CONTROL_RADIOS_MAX_RADIOSITY 0x6001Au    /* KtColour, read only */
#define KI_CONTROL_RADIOS_NUM_SOURCES 0x6001Cu      /* obsolete */
#define KI_CONTROL_RADIOS_NUM_PATCHES 0x6001Du      /* obsolete */
#define KI_CONTROL_RADIOS_INIT_ELEMENTS 0x6001Eu    /* obsolete */
#define KI_CONTROL_RADIOS_CUTOFF 0x6001Fu           /* KtFloat, at least 0; 0 */
#define KI_CONTROL_RADIOS_MESH_ACCURACY 0x60020u    /* forwarded to the default criteria */
#define KI_CONTROL_RADIOS_FF_ACCURACY 0x60021u      /* forwarded */
#define KI_CONTROL_RADIOS_MIN_SAMPLES 0x60022u      /* forwarded */
#define KI_CONTROL_RADIOS_MAX_SAMPLES 0x60023u      /* forwarded */
#define KI_CONTROL_RADIOS_MIN_AREA 0x60024u         /* forwarded */
#define KI_CONTROL_RADIOS_MAX_ELEMENTS 0x60025u     /* forwarded */
#define KI_CONTROL_RADIOS_CONVERGENCE 0x60026u      /* KtFloat 0..100, 20 */
#define KI_CONTROL_RADIOS_SOURCES_PER_STEP 0x60027u /* KtNat32, at least 1; 1 */
#define KI_CONTROL_RADIOS_RATIO 0x60028u            /* KtFloat 0.001..0.999, 0.2 */
#define KI_CONTROL_RADIOS_MIDPOINTS 0x6002Bu        /* KtBoolean, false; only before the meshing */
#define KI_CONTROL_RADIOS_PERCENT_DONE 0x6002Cu     /* KtFloat, read only */
#define KI_CONTROL_RADIOS_UNITS 0x6002Du            /* KtEnum, the geometry module's unit code */
#define KI_CONTROL_RADIOS_UNIT_SCALE 0x6002Eu       /* KtFloat, the geometry module's unit scale */
#define KI_CONTROL_RADIOS_ADAP_MESHING 0x6002Fu     /* forwarded */
#define KI_CONTROL_RADIOS_REFLECTANCE 0x60030u      /* KtGenericPtr: a reflectance shader */
#define KI_CONTROL_RADIOS_NUM_PRIMARIES 0x60031u    /* KtNat32, read only */
#define KI_CONTROL_RADIOS_ELEMENT_COUNT 0x60032u    /* KtNat32, read only */
#define KI_CONTROL_RADIOS_MAX_INCLUDES_EMITTERS 0x60033u /* KtBoolean, false */
#define KI_CONTROL_RADIOS_MAX_AREA 0x60035u         /* forwarded */
#define KI_CONTROL_RADIOS_KEEP_EDGES 0x60036u       /* forwarded */
#define KI_CONTROL_RADIOS_MESHING_DONE 0x60038u     /* KtFloat, read only */
#define KI_CONTROL_RADIOS_PROGRESS_STEP 0x60039u    /* KtNat32, at least 10; 1000 */
#define KI_CONTROL_RADIOS_PRIMARY_STEPS 0x6003Au    /* obsolete; read: the steps all primaries need */
#define KI_CONTROL_RADIOS_MAX_ELT_AREA 0x6003Bu     /* forwarded */
#define KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT 0x6003Cu /* forwarded */
#define KI_CONTROL_RADIOS_MESH_BITS 0x6003Du        /* forwarded */
#define KI_CONTROL_RADIOS_PATCH_COUNT 0x6003Eu      /* KtNat32, read only */
#define KI_CONTROL_RADIOS_SOURCES_CREATED 0x6003Fu  /* obsolete */
#define KI_CONTROL_RADIOS_STEP_PENDING 0x60040u     /* KtBoolean, read only */
#define KI_CONTROL_RADIOS_REFINEMENT 0x60041u       /* KtGenericPtr: the global criteria, or null */
#define KI_CONTROL_RADIOS_ELAPSED 0x60042u          /* KtFloat seconds, read only */
#define KI_CONTROL_RADIOS_TIME_LIMIT 0x60043u       /* KtFloat seconds, 0: none */
#define KI_CONTROL_RADIOS_BOUNDS 0x60044u           /* KtBounds, in force when its diagonal is >= 1e-5 */
#define KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS 0x60045u  /* KtBitfield, 0 */
#define KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR 0x60046u /* KtColour, (1, 0, 1) */
#define KI_CONTROL_RADIOS_PERCENT_MODE 0x60047u     /* KtBitfield, two bits; 0 */
#define KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO 0x60048u /* KtFloat 0..1, 0 */
#define KI_CONTROL_RADIOS_MAX_BOUNCES 0x60049u      /* KtNat32, at most 255; 0: no limit */
#define KI_CONTROL_RADIOS_OVERSHOOT 0x6004Au        /* KtFloat, 0 or 1..2; 0 */
#define KI_CONTROL_RADIOS_BOUNCING_PATCH_COUNT 0x6004Bu /* KtNat32, read only */
#define KI_CONTROL_RADIOS_DEBUG 0x60069u            /* KtBoolean, false */
#define KI_CONTROL_RADIOS_SOLUTION_FILE 0x60400u    /* KtGenericPtr: the file record of a saved solution */

/* ---- call-backs (get only) ------------------------------------------------------------ */
#define KI_CB_RADIOS_GET_SOLUTION 0x60001u
#define KI_CB_RADIOS_REFINEMENT_CREATE 0x60002u
#define KI_CB_RADIOS_REFINEMENT_COPY 0x60003u
#define KI_CB_RADIOS_REFINEMENT_DESTROY 0x60004u
#define KI_CB_RADIOS_REFINEMENT_SET_CRITERION 0x60005u
#define KI_CB_RADIOS_REFINEMENT_GET_CRITERION 0x60006u
#define KI_CB_RADIOS_REFINEMENT_UNSET_CRITERION 0x60007u
#define KI_CB_RADIOS_REFINEMENT_CRITERION_STATE 0x60008u
#define KI_CB_RADIOS_PRIMITIVE_SET_REFINEMENT 0x60009u
#define KI_CB_RADIOS_PRIMITIVE_GET_REFINEMENT 0x6000Au
#define KI_CB_RADIOS_SAVE 0x6000Bu
#define KI_CB_RADIOS_RESTORE 0x6000Cu
#define KI_CB_RADIOS_REFINEMENT_DEBUG 0x6000Du
#define KI_CB_RADIOS_PRIMITIVE_REMOVE_DIRECT 0x6000Eu
#define KI_CB_RADIOS_PRIMITIVE_REPLACE_DIRECT 0x6000Fu
#define KI_CB_RADIOS_PRIMITIVE_DESCENDANTS 0x60010u
#define KI_CB_RADIOS_REFINEMENT_FROM_INTERFACE 0x6001Eu
#define KI_CB_RADIOS_INTERFACE_FROM_REFINEMENT 0x6001Fu
#define KI_CB_RADIOS_HAS_SOLUTION 0x60020u
#define KI_CB_RADIOS_INTERRUPTION_PROGRESS 0x60021u

/* ---- refinement criteria (the criterion argument; the value type in brackets) --------- */
#define KI_RP_CRIT_ADAP_MESHING 0u          /* KtBoolean, on */
#define KI_RP_CRIT_KEEP_EDGES 1u            /* KtBoolean, off */
#define KI_RP_CRIT_MESH_ACCURACY 2u         /* KtFloat percent 0..100, 30 */
#define KI_RP_CRIT_MIN_AREA 3u              /* KtFloat area, 0.01 */
#define KI_RP_CRIT_MAX_AREA 4u              /* KtFloat area, 3.18 */
#define KI_RP_CRIT_NUM_PATCHES 5u           /* KtNat32, 0 */
#define KI_RP_CRIT_INIT_ELEMENTS 6u         /* KtNat32, 0 */
#define KI_RP_CRIT_MAX_ELEMENTS 7u          /* KtNat32, 0 */
#define KI_RP_CRIT_MIN_SAMPLES 8u           /* KtNat32 1..64, 1 */
#define KI_RP_CRIT_MAX_SAMPLES 9u           /* KtNat32 1..64, 1 */
#define KI_RP_CRIT_FF_ACCURACY 10u          /* KtEnum: 0 simple, 1 solid, 2 exact; 0 */
#define KI_RP_CRIT_QUALITY 11u              /* KtNat32 0..9: sets the meshing and sampling criteria; 2 */
#define KI_RP_CRIT_MAX_ELT_AREA 13u         /* KtFloat area, 3.18 */
#define KI_RP_CRIT_REMOVE_AREA_DIRECT 14u   /* KtBoolean, off */
#define KI_RP_CRIT_MESH_BITS 15u            /* KtBitfield, bits 1, 2, 4, 8; 5 */
#define KI_RP_CRIT_RECEIVE_RADIOSITY 16u    /* KtBoolean, on */
#define KI_RP_CRIT_BOUNCE_RADIOSITY 17u     /* KtBoolean, on */
#define KI_RP_CRIT_DOUBLE_SIDED 18u         /* KtBoolean, off */
#define KI_RP_CRIT_SET_BITS 19u             /* KtBitfield, read only: which criteria are set */
#define KI_RP_CRIT_ABSOLUTE_SIZE 20u        /* KtBoolean, off */
#define KI_RP_CRIT_MIN_PAT_AREA 21u         /* KtFloat area, 0 */
#define KI_RP_CRIT_DIRECT_OCCLUDER 22u      /* KtBoolean, on */
#define KI_RP_CRIT_INDIRECT_OCCLUDER 23u    /* KtBoolean, on */

/* Answers of KiRadiosityRefinementCriterionState. */
#define KI_RP_CRIT_STATE_INVALID 0u
#define KI_RP_CRIT_STATE_SET 1u
#define KI_RP_CRIT_STATE_NOT_SET 2u

/* The free list of the criteria objects. */
#define KI_FREELIST_RADIOS_EDGE 0x60001u
#define KI_FREELIST_RADIOS_PATCH 0x60002u
#define KI_FREELIST_RADIOS_SOURCE 0x60003u
#define KI_FREELIST_RADIOS_ENTITY 0x60004u
#define KI_FREELIST_RADIOS_REFINEMENT 0x60006u
#define KI_FREELIST_RADIOS_PROGRESS 0x60007u

/* The primitive property that holds a primitive's own criteria. */
#define KI_RADIOS_REFINEMENT_PROPERTY 0x12Cu
#define KI_RADIOS_REFINEMENT_PROPERTY_NAME "kiradios:radiosity_refinement:300"

typedef struct _KtRadiosityRefinement KtRadiosityRefinement;
struct _KtShader;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryRadiosity(KtNat32 query, _data *answer);

/* The primitives to render in place of the scene: each meshed primitive's mesh and
 * every primitive that takes no part; null while no scene is built. The list is the
 * module's. */
KI_API _pref *KiRadiosityGetSolution(void);
/* True while the solution holds meshed primitives. */
KI_API KtBoolean KsRadiosityHasSolution(void);
/* Saves the solution as a mesh file through the mesh module's current write hook,
 * and restores one through its read hook into a module without a scene, for the
 * primitives of the current primitive list in the order they had when it was saved
 * (0x40000002 for a file that does not fit them; the module stays fresh). */
KI_API KtStatus KiRadiositySave(void);
KI_API KtStatus KiRadiosityRestore(void);
/* The percentage at which the present run of an interrupted process started, as last
 * reported (call-back 0x60021). */
KI_API KtDouble KsRadiosityInterruptionProgressGet(void);

/* Criteria objects: a new object has nothing set and reads the defaults; the owner
 * releases it once with Destroy, primitives that hold it keep it alive. */
KI_API KtRadiosityRefinement *KiRadiosityRefinementCreate(void);
KI_API KtRadiosityRefinement *KiRadiosityRefinementCopy(KtRadiosityRefinement *refinement);
KI_API KtStatus KiRadiosityRefinementDestroy(KtRadiosityRefinement *refinement);
/* A null value, or a value of type 0, unsets the criterion. */
KI_API KtStatus KiRadiosityRefinementSetCriterion(KtRadiosityRefinement *refinement, KtNat32 criterion,
                                                  const _data *value);
/* The value whether or not the criterion is set. */
KI_API KtStatus KiRadiosityRefinementGetCriterion(KtRadiosityRefinement *refinement, KtNat32 criterion,
                                                  _data *value);
KI_API KtStatus KiRadiosityRefinementUnSetCriterion(KtRadiosityRefinement *refinement, KtNat32 criterion);
/* KI_RP_CRIT_STATE_SET, _NOT_SET, or _INVALID for a null object or an unknown criterion. */
KI_API KtNat32 KiRadiosityRefinementCriterionState(KtRadiosityRefinement *refinement, KtNat32 criterion);
/* One information diagnostic (789) with the object's contents. */
KI_API KtStatus KiRadiosityRefinementDebug(KtRadiosityRefinement *refinement);

/* A primitive's own criteria (null detaches them); a group passes them to each member. */
KI_API KtStatus KiPrimitiveSetRadiosityRefinement(KtPrim *prim, KtRadiosityRefinement *refinement);
KI_API KtRadiosityRefinement *KiPrimitiveGetRadiosityRefinement(KtPrim *prim);
/* The mesh primitives the module made of the primitive, in entity order (a new
 * reference list, null when none). 0x40000012 for a missing argument. */
KI_API KtStatus KiPrimitiveGetRadiosityDescendants(KtPrim *prim, struct _KtGenericReference **out);

/* Takes the direct light of the scene's lights out of the vertex colours of one of
 * the module's meshes (the point-like lights', and the area lights' too when its
 * criteria say so), or puts exactly that back; the primitive flags
 * KI_PRIM_FLAG_DIRECT_REMOVED and KI_PRIM_FLAG_AREA_DIRECT_REMOVED say what is out.
 * Only on a settled solution: 0x40000012 while a step is shot, while primaries are
 * still to shoot, and for a primitive that is not one of the module's meshes. */
KI_API KtStatus KiPrimitiveRemoveDirect(KtPrim *prim);
KI_API KtStatus KiPrimitiveReplaceDirect(KtPrim *prim);

/* Criteria from a "radiosity refinement" interface shader and back. */
KI_API KtStatus KsRadiosityRefinementFromInterface(struct _KtShader *shader, KtRadiosityRefinement *refinement);
KI_API KtStatus KsInterfaceFromRadiosityRefinement(KtRadiosityRefinement *refinement, struct _KtShader *shader);

KI_END_DECLS

#endif /* KI_KIRADIOS_H */
