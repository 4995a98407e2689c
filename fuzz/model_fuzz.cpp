// libFuzzer target: a JSON model file from hostile bytes. A refused file must be
// refused with a model error; an accepted one is converted whole with a recording
// scene, so that the walk meets whatever the loader let through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fake_scene.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::shared_ptr<host::Model> model;
  try {
    model = host::load_json_text(text, "/nonexistent");
  } catch (const host::ModelError &) {
    return 0;
  }
  if (host::count_faces(*model) > 200000) return 0;  // instancing can multiply without bound
  CComPtr<ISkpDocument> doc(host::make_document(model));
  doc.get()->Release();
  FakeScene scene;
  skToApp converter(&scene);
  converter.setCurrentDoc(doc);
  std::string error;
  if (!converter.pushModelChecked(&error)) std::abort();  // the stand-in refuses no request
  converter.createView(-1, -1);
  return 0;
}
