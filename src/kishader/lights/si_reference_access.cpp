// Field accessors of the reference lists for compiled shader programs: a node's link to
// the next node and the record it holds. The links are set as given: a program that
// relinks a list keeps it whole itself. A null node reads as null and refuses a set, as
// the other record accessors do.

#include "ki_light_access.h"

namespace {
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// The node's next link, or null for no node.
template <typename Node>
Node *next_of(Node *node) {
  return node ? node->next : nullptr;
}

template <typename Node>
KtStatus set_next(Node *node, Node *next) {
  if (!node) return kBad;
  node->next = next;
  return 0;
}

// A generic node holds its record as an untyped datum.
template <typename Record>
Record *datum_of(KtGenericReference node) {
  return node ? static_cast<Record *>(node->datum) : nullptr;
}

KtStatus set_datum(KtGenericReference node, void *record) {
  if (!node) return kBad;
  node->datum = record;
  return 0;
}
}  // namespace

/* ---- plug-in lights ---------------------------------------------------------------------- */
KI_API KtPluginLightReference KiPluginLightReferenceGetNext(KtPluginLightReference reference) {
  return next_of(reference);
}
KI_API KtStatus KiPluginLightReferenceSetNext(KtPluginLightReference reference, KtPluginLightReference next) {
  return set_next(reference, next);
}
KI_API KtPluginLight *KiPluginLightReferenceGetLight(KtPluginLightReference reference) {
  return reference ? reference->light : nullptr;
}
KI_API KtStatus KiPluginLightReferenceSetLight(KtPluginLightReference reference, KtPluginLight *light) {
  if (!reference) return kBad;
  reference->light = light;
  return 0;
}

/* ---- light samples ------------------------------------------------------------------------ */
KI_API KtLightSample *KiLightSampleReferenceGetSample(KtGenericReference reference) {
  return datum_of<KtLightSample>(reference);
}
KI_API KtStatus KiLightSampleReferenceSetSample(KtGenericReference reference, KtLightSample *sample) {
  return set_datum(reference, sample);
}
KI_API KtGenericReference KiLightSampleReferenceGetNext(KtGenericReference reference) { return next_of(reference); }
KI_API KtStatus KiLightSampleReferenceSetNext(KtGenericReference reference, KtGenericReference next) {
  return set_next(reference, next);
}

/* ---- shade contexts ------------------------------------------------------------------------- */
KI_API KtSCref *KiShadeContextReferenceGetNext(KtSCref *reference) { return next_of(reference); }
KI_API KtStatus KiShadeContextReferenceSetNext(KtSCref *reference, KtSCref *next) { return set_next(reference, next); }
KI_API KtShadeContext *KiShadeContextReferenceGetShade(KtSCref *reference) {
  return reference ? reference->context : nullptr;
}
KI_API KtStatus KiShadeContextReferenceSetShade(KtSCref *reference, KtShadeContext *context) {
  if (!reference) return kBad;
  reference->context = context;
  return 0;
}

/* ---- shaders ----------------------------------------------------------------------------------- */
KI_API KtShaderReference KiShaderReferenceGetNext(KtShaderReference reference) { return next_of(reference); }
KI_API KtStatus KiShaderReferenceSetNext(KtShaderReference reference, KtShaderReference next) {
  return set_next(reference, next);
}
KI_API struct _KtShader *KiShaderReferenceGetShader(KtShaderReference reference) {
  return datum_of<struct _KtShader>(reference);
}
KI_API KtStatus KiShaderReferenceSetShader(KtShaderReference reference, struct _KtShader *shader) {
  return set_datum(reference, shader);
}
