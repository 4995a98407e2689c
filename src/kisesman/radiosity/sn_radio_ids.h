/*
 * sn_radio_ids.h - the ids by which radiosity execution reaches the radiosity module
 * (6), the faceter (13) and the mesh files (70) through the kernel. Not part of the
 * call interface.
 */
#ifndef KI_SN_RADIO_IDS_H
#define KI_SN_RADIO_IDS_H

#include "ki_types.h"

namespace snradio {
constexpr KtNat32 kModule = 6;
/* Processes. */
constexpr KtNat32 kStepsProcess = 0x60001u, kPrimariesProcess = 0x60002u, kResetProcess = 0x60003u,
                  kMeshProcess = 0x60005u, kConvergeProcess = 0x60007u, kRemoveDirectProcess = 0x6000Au,
                  kReplaceDirectProcess = 0x6000Bu;
/* Controls. */
constexpr KtNat32 kNumSteps = 0x60012u, kShadows = 0x60013u, kViewDependent = 0x60015u, kAmbient = 0x60016u,
                  kStepsDone = 0x60017u, kCutoff = 0x6001Fu, kConvergence = 0x60026u, kSourcesPerStep = 0x60027u,
                  kMidpoints = 0x6002Bu, kPercentDone = 0x6002Cu, kAdaptiveMeshing = 0x6002Fu,
                  kPrimariesLeft = 0x60031u, kMeshingDone = 0x60038u, kProgressStep = 0x60039u,
                  kRemoveAreaDirect = 0x6003Cu, kStepPending = 0x60040u, kRefinement = 0x60041u, kBounds = 0x60044u,
                  kHighlightFlags = 0x60045u, kHighlightColour = 0x60046u, kMinTransferRatio = 0x60048u,
                  kMaxBounces = 0x60049u, kOvershoot = 0x6004Au, kSolutionFile = 0x60400u;
/* Call-backs. */
constexpr KtNat32 kGetSolution = 0x60001u, kCriterionSet = 0x60005u, kCriterionGet = 0x60006u,
                  kCriterionState = 0x60008u, kSave = 0x6000Bu, kRestore = 0x6000Cu, kHasSolution = 0x60020u;
constexpr KtNat32 kCriterionAdaptiveMeshing = 0, kCriterionStateSet = 1;
/* The faceter: its module, refinement call-backs and criteria, and the refinement in force. */
constexpr KtNat32 kFaceterModule = 13, kFacetCreate = 0xD000Au, kFacetDestroy = 0xD000Bu,
                  kFacetSetCriterion = 0xD000Eu, kFacetRefinementControl = 0xD0001u;
constexpr KtNat32 kFacetFlatness = 0, kFacetNormals = 4, kFacetMinLevel = 7, kFacetMaxLevel = 8;
/* Mesh files: the writer and reader call-backs and the form a save writes. */
constexpr KtNat32 kMeshWrite = 0x460001u, kMeshRead = 0x460002u, kMeshForm = 0x460002u, kMeshFormBinary = 1;
}  // namespace snradio

#endif /* KI_SN_RADIO_IDS_H */
