// The selection's light: what the light attributes dialog reads of the host model.
#include "my_convert.hpp"
#include "my_neutral.hpp"
#include "my_template.hpp"

long skToApp::GetLightComponentInfo(float *dimmer, float *cone, char *type, std::size_t typeSize, int *intensity,
                                    float colour[3], int *version, int *state, int *count, int *ids,
                                    signed char *nested) {
  const CComPtr<ISkpDocument> doc = activeDocument();
  if (!doc) return kSkpFail;
  long selected = 0;
  HRESULT r = doc->GetSelectionCount(&selected);
  if (r < 0 || selected != 1) return r;
  CComPtr<ISkpComponentInstance> instance;
  r = doc->GetSelectedComponentInstance(0, &instance);
  if (r < 0 || !instance) return r;
  *state = 0, *count = 0, *nested = 0;
  GetLightAttributeInfo(instance, dimmer, cone, type, typeSize, intensity, colour, version, state, count, ids, nested);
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
