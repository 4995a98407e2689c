// Field accessors of the lighting records for compiled shader programs: each reads or
// writes the field of its name; a null record reads as 0 and refuses a set, as the
// shade-context accessors do.

#include "ki_light_access.h"

#include <cstring>

namespace {
// Each setter below returns this for a null record before touching anything, and 0 once the value
// is stored. The values themselves are not range-checked, so a 0 status says nothing about whether
// the value makes sense.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
}  // namespace

KI_API void *KiLightGetShader(KtGenericLight *light) { return light ? light->shader : nullptr; }
// Only the pointer changes. The shader held before is neither released nor told, so its owner must
// still keep track of it.
KI_API KtStatus KiLightSetShader(KtGenericLight *light, void *shader) {
  if (!light) return kBad;
  light->shader = shader;
  return 0;
}
KI_API KtBoolean KiLightGetShadows(KtGenericLight *light) { return light ? light->shadows : 0; }
// A light from KiLightGenericLightCreate starts with 0 here, so it has shadows off until this is
// called.
KI_API KtStatus KiLightSetShadows(KtGenericLight *light, KtBoolean shadows) {
  if (!light) return kBad;
  light->shadows = shadows;
  return 0;
}
KI_API KtInt32 KiLightGetShadowType(KtGenericLight *light) { return light ? light->shadow_kind : 0; }
// Changing the kind leaves any shadow map in place. KiLightGenericLightDestroy decides on the
// shadow_map pointer, not on this kind, so a map left from an earlier kind is still handed to the
// destroy method.
KI_API KtStatus KiLightSetShadowType(KtGenericLight *light, KtInt32 kind) {
  if (!light) return kBad;
  light->shadow_kind = kind;
  return 0;
}
KI_API KtInt32 KiLightGetShadowTransparency(KtGenericLight *light) { return light ? light->shadow_transparency : 0; }
KI_API KtStatus KiLightSetShadowTransparency(KtGenericLight *light, KtInt32 transparency) {
  if (!light) return kBad;
  light->shadow_transparency = transparency;
  return 0;
}
KI_API KtInt32 KiLightGetFallOff(KtGenericLight *light) { return light ? light->fall_off : 0; }
// Stores the selector alone. The two fall-off functions that creation put in the method table stay
// as they are, and KiLightSetMethod replaces those.
KI_API KtStatus KiLightSetFallOff(KtGenericLight *light, KtInt32 fall_off) {
  if (!light) return kBad;
  light->fall_off = fall_off;
  return 0;
}
KI_API void *KiLightGetRenderData(KtGenericLight *light) { return light ? light->render_data : nullptr; }
// KiLightGenericLightDestroy has no step of its own for this pointer, unlike the ray data and the
// shadow map, so the caller that sets it has to arrange its release.
KI_API KtStatus KiLightSetRenderData(KtGenericLight *light, void *data) {
  if (!light) return kBad;
  light->render_data = data;
  return 0;
}
KI_API void *KiLightGetRayData(KtGenericLight *light) { return light ? light->ray_data : nullptr; }
// Data still set when the light is destroyed is released with it, through the light's own method
// or else KiLightGenericRayDataDestroy. Replacing the pointer here releases nothing, so the old
// data must be dealt with first. To keep the data beyond the light, set null before destroying it.
KI_API KtStatus KiLightSetRayData(KtGenericLight *light, void *data) {
  if (!light) return kBad;
  light->ray_data = data;
  return 0;
}
KI_API void *KiLightGetInstanceData(KtGenericLight *light) { return light ? light->shader_data : nullptr; }
KI_API KtStatus KiLightSetInstanceData(KtGenericLight *light, void *data) {
  if (!light) return kBad;
  light->shader_data = data;
  return 0;
}
KI_API void *KiLightGetShadowData(KtGenericLight *light) { return light ? light->shadow_map : nullptr; }
// A non-null map makes KiLightGenericLightDestroy call the light's shadow map destroy method, if
// it has one. Setting null beforehand skips that call and leaves the map with the caller.
KI_API KtStatus KiLightSetShadowData(KtGenericLight *light, void *data) {
  if (!light) return kBad;
  light->shadow_map = data;
  return 0;
}
// The result points into the light itself, so a write through it changes the light, and it must
// not be used after the light is destroyed.
KI_API KtColour *KiLightGetActualColour(KtGenericLight *light) { return light ? &light->colour : nullptr; }
KI_API void *KiLightGetLightGroup(KtGenericLight *light) { return light ? light->group : nullptr; }
// This is the kind of the light, not of its shadows. It reads KI_LIGHT_KIND_DESTROYED for methods
// that run during KiLightGenericLightDestroy, since the mark is set before they are called.
KI_API KtNat32 KiLightGetType(KtGenericLight *light) { return light ? light->kind : 0; }
KI_API KtNat32 KiLightGetSubType(KtGenericLight *light) { return light ? light->family : 0; }
KI_API KtGenericLight *KiLightContextGetLight(KtLightContext *context) { return context ? context->light : nullptr; }
KI_API KtBoolean KiLightContextGetShadows(KtLightContext *context) { return context ? context->shadows : 0; }
// This flag belongs to the context and is separate from the light's own. Setting one does not
// alter the other.
KI_API KtStatus KiLightContextSetShadows(KtLightContext *context, KtBoolean shadows) {
  if (!context) return kBad;
  context->shadows = shadows;
  return 0;
}
KI_API KtPoint *KiLightContextGetPoint(KtLightContext *context) { return context ? &context->point : nullptr; }
// The point is copied into the record, so a pointer obtained earlier from KiLightContextGetPoint
// sees the new value.
KI_API KtStatus KiLightContextSetPoint(KtLightContext *context, KtPoint point) {
  if (!context) return kBad;
  context->point = point;
  return 0;
}
KI_API KtVector *KiLightContextGetNormal(KtLightContext *context) { return context ? &context->normal : nullptr; }
// The normal is kept at the length given, and cosines already stored in the samples are not worked
// out again.
KI_API KtStatus KiLightContextSetNormal(KtLightContext *context, KtVector normal) {
  if (!context) return kBad;
  context->normal = normal;
  return 0;
}
KI_API void *KiLightContextGetPoly(KtLightContext *context) { return context ? context->polygon : nullptr; }
KI_API KtStatus KiLightContextSetPoly(KtLightContext *context, void *polygon) {
  if (!context) return kBad;
  context->polygon = polygon;
  return 0;
}
KI_API void *KiLightContextGetPrimitive(KtLightContext *context) { return context ? context->primitive : nullptr; }
KI_API KtStatus KiLightContextSetPrimitive(KtLightContext *context, void *primitive) {
  if (!context) return kBad;
  context->primitive = primitive;
  return 0;
}
KI_API KtLightSample *KiLightContextGetSamples(KtLightContext *context) { return context ? context->samples : nullptr; }
// Replaces the head of the list only. The samples' links back to their context are not touched, so
// KiLightSampleSetContext is needed for those. In a light's embedded context, creation points this
// at the embedded sample, which is part of the light and not a separate allocation.
KI_API KtStatus KiLightContextSetSamples(KtLightContext *context, KtLightSample *samples) {
  if (!context) return kBad;
  context->samples = samples;
  return 0;
}
KI_API void *KiLightContextGetData(KtLightContext *context) { return context ? context->light_data : nullptr; }
KI_API KtStatus KiLightContextSetData(KtLightContext *context, void *data) {
  if (!context) return kBad;
  context->light_data = data;
  return 0;
}
KI_API KtLightContext *KiLightSampleGetContext(KtLightSample *sample) { return sample ? sample->context : nullptr; }
// Sets the back link only; the sample does not join the context's list by this.
KI_API KtStatus KiLightSampleSetContext(KtLightSample *sample, KtLightContext *context) {
  if (!sample) return kBad;
  sample->context = context;
  return 0;
}
KI_API KtColour *KiLightSampleGetCl(KtLightSample *sample) { return sample ? &sample->colour : nullptr; }
KI_API KtStatus KiLightSampleSetCl(KtLightSample *sample, KtColour colour) {
  if (!sample) return kBad;
  sample->colour = colour;
  return 0;
}
KI_API KtVector *KiLightSampleGetL(KtLightSample *sample) { return sample ? &sample->direction : nullptr; }
// Neither normalised nor checked against the distance and cosine fields, which keep their earlier
// values.
KI_API KtStatus KiLightSampleSetL(KtLightSample *sample, KtVector direction) {
  if (!sample) return kBad;
  sample->direction = direction;
  return 0;
}
KI_API KtFloat KiLightSampleGetModL(KtLightSample *sample) { return sample ? sample->distance : 0.0f; }
// The distance, its square and its inverse are three independent fields. Storing 4 here leaves the
// other two as they were, so a consistent sample also needs 16 and 0.25 set through the next two
// setters.
KI_API KtStatus KiLightSampleSetModL(KtLightSample *sample, KtFloat distance) {
  if (!sample) return kBad;
  sample->distance = distance;
  return 0;
}
KI_API KtFloat KiLightSampleGetModLSquared(KtLightSample *sample) { return sample ? sample->distance2 : 0.0f; }
KI_API KtStatus KiLightSampleSetModLSquared(KtLightSample *sample, KtFloat distance2) {
  if (!sample) return kBad;
  sample->distance2 = distance2;
  return 0;
}
KI_API KtFloat KiLightSampleGetOneOverModL(KtLightSample *sample) { return sample ? sample->inverse_distance : 0.0f; }
// No division takes place here or in the getter, so the caller must settle what a distance of zero
// gives.
KI_API KtStatus KiLightSampleSetOneOverModL(KtLightSample *sample, KtFloat inverse) {
  if (!sample) return kBad;
  sample->inverse_distance = inverse;
  return 0;
}
KI_API KtFloat KiLightSampleGetLdotN(KtLightSample *sample) { return sample ? sample->cosine : 0.0f; }
// Stored with its sign and without clamping.
KI_API KtStatus KiLightSampleSetLdotN(KtLightSample *sample, KtFloat cosine) {
  if (!sample) return kBad;
  sample->cosine = cosine;
  return 0;
}
KI_API KtFloat KiLightSampleGetVisibility(KtLightSample *sample) { return sample ? sample->transmission : 0.0f; }
// A null sample also reads as 0.0, so a reader cannot tell it from a stored transmission of zero.
KI_API KtStatus KiLightSampleSetVisibility(KtLightSample *sample, KtFloat transmission) {
  if (!sample) return kBad;
  sample->transmission = transmission;
  return 0;
}
KI_API void *KiLightSampleGetData(KtLightSample *sample) { return sample ? sample->sample_data : nullptr; }
KI_API KtStatus KiLightSampleSetData(KtLightSample *sample, void *data) {
  if (!sample) return kBad;
  sample->sample_data = data;
  return 0;
}
KI_API KtColour *KiLightMediumGetColour(KtLightMedium *medium) { return medium ? &medium->colour : nullptr; }
KI_API KtStatus KiLightMediumSetColour(KtLightMedium *medium, KtColour colour) {
  if (!medium) return kBad;
  medium->colour = colour;
  return 0;
}
KI_API KtInt32 KiLightMediumGetShadows(KtLightMedium *medium) { return medium ? medium->shadows : 0; }
// Held as a KtInt32, where lights and contexts use a KtBoolean.
KI_API KtStatus KiLightMediumSetShadows(KtLightMedium *medium, KtInt32 shadows) {
  if (!medium) return kBad;
  medium->shadows = shadows;
  return 0;
}
KI_API KtFloat KiLightMediumGetAttenuation(KtLightMedium *medium) { return medium ? medium->extinction : 0.0f; }
KI_API KtStatus KiLightMediumSetAttenuation(KtLightMedium *medium, KtFloat extinction) {
  if (!medium) return kBad;
  medium->extinction = extinction;
  return 0;
}
// Gives the medium's own array, not a copy, so writes through it take effect at once.
KI_API KtFloat *KiLightMediumGetBounds(KtLightMedium *medium) { return medium ? medium->bounds : nullptr; }
KI_API KtStatus KiLightMediumSetBounds(KtLightMedium *medium, const KtFloat *bounds) {
  // The source is tested too, because memcpy needs a valid pointer.
  if (!medium || !bounds) return kBad;
  // The whole array is copied, so the source must hold at least as many floats as the field. It
  // must not be the pointer KiLightMediumGetBounds gave for this same medium, as memcpy does not
  // allow overlap.
  std::memcpy(medium->bounds, bounds, sizeof medium->bounds);
  return 0;
}
KI_API KtLightDensityFunc KiLightMediumGetDensity(KtLightMedium *medium) { return medium ? medium->density : nullptr; }
// The function and its data are set by separate calls. Between the two, the medium pairs the new
// one with the old, so change both before the medium is used again.
KI_API KtStatus KiLightMediumSetDensity(KtLightMedium *medium, KtLightDensityFunc density) {
  if (!medium) return kBad;
  medium->density = density;
  return 0;
}
KI_API void *KiLightMediumGetDensityData(KtLightMedium *medium) { return medium ? medium->density_data : nullptr; }
KI_API KtStatus KiLightMediumSetDensityData(KtLightMedium *medium, void *data) {
  if (!medium) return kBad;
  medium->density_data = data;
  return 0;
}
KI_API void *KiLightMediumGetPhaseData(KtLightMedium *medium) { return medium ? medium->phase_data : nullptr; }
KI_API KtStatus KiLightMediumSetPhaseData(KtLightMedium *medium, void *data) {
  if (!medium) return kBad;
  medium->phase_data = data;
  return 0;
}
