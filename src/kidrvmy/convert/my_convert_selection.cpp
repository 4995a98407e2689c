// What the dialogs read of the host model: the selection's light and a material by id.
#include "my_convert.hpp"
#include "my_neutral.hpp"
#include "my_template.hpp"

// Answers the dialogs' questions about the host model through the converter. The light search
// needs exactly one selected instance and leaves the descent into nested components to
// GetLightAttributeInfo, while materials are found by walking the document's list. The wrapper
// methods fetch the converter from the execution engine and give a failure code or a null pointer
// when there is none.
long skToApp::GetLightComponentInfo(float *dimmer, float *cone, char *type, std::size_t typeSize, int *intensity,
                                    float colour[3], int *version, int *state, int *count, int *ids,
                                    signed char *nested) {
  const CComPtr<ISkpDocument> doc = activeDocument();
  if (!doc) return kSkpFail;
  long selected = 0;
  HRESULT r = doc->GetSelectionCount(&selected);
  if (r < 0 || selected != 1) return r;
  CComPtr<ISkpComponentInstance> instance;
  // Success with a null instance means the single selected object is no component; the outputs
  // then stay unset.
  r = doc->GetSelectedComponentInstance(0, &instance);
  if (r < 0 || !instance) return r;
  *state = 0, *count = 0, *nested = 0;
  GetLightAttributeInfo(instance, dimmer, cone, type, typeSize, intensity, colour, version, state, count, ids, nested);
  // With no light found, the caller still gets the selected instance's id and a count of 1. *state
  // remains 0, so that value, not the count, tells that there is no light.
  if (*count == 0) {
    *count = 1;
    ids[0] = static_cast<int>(GetComponentId(instance));
  }
  return r;
}

long TemplateEngineWrapper::GetLightComponentInfo(float *dimmer, float *cone, char *type, std::size_t typeSize,
                                                  int *intensity, float colour[3], int *version, int *state,
                                                  int *count, int *ids, signed char *nested) const {
  skToApp *converter = ovExecutionEngine::instance().exp();
  if (!converter) return kSkpFail;
  return converter->GetLightComponentInfo(dimmer, cone, type, typeSize, intensity, colour, version, state, count, ids,
                                          nested);
}

CComPtr<ISkpMaterial> skToApp::FindMaterial(long id) {
  const CComPtr<ISkpDocument> doc = activeDocument();
  long count = 0;
  // Negative ids are refused at once: -1 marks a material without an id and would otherwise match
  // the first such one.
  if (id < 0 || !doc || doc->GetMaterialCount(&count) < 0) return {};
  for (long i = 0; i < count; ++i) {
    CComPtr<ISkpMaterial> m;
    if (doc->GetMaterial(i, &m) >= 0 && m && GetMaterialId(m) == id) return m;
  }
  return {};
}

CComPtr<ISkpMaterial> TemplateEngineWrapper::FindMaterialFromID(int id) const {
  skToApp *converter = ovExecutionEngine::instance().exp();
  return converter ? converter->FindMaterial(id) : CComPtr<ISkpMaterial>();
}

// *found receives the attribute bits, not a yes or no. It is 0 both for a missing material and for
// one without these attributes; the returned pointer tells them apart. Without a material, name
// and settings are not written.
CComPtr<ISkpMaterial> TemplateEngineWrapper::GetMaterialInfo(int id, char name[257], tMaterialProps *settings,
                                                             int *found) const {
  *found = 0;
  CComPtr<ISkpMaterial> m = FindMaterialFromID(id);
  // The converter needs no test here, as a material can only have come from an existing one.
  if (m) *found = ovExecutionEngine::instance().exp()->GetMaterialInfo(m, name, settings);
  return m;
}
