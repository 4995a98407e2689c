// libFuzzer target: a JSON model file from hostile bytes. A refused file must be
// refused with a model error, the streaming reading and the whole-document one alike;
// an accepted one is converted whole with a recording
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
  } catch (const host::ModelError &e) {
    // The whole-document reading refuses it with the same message.
    try {
      host::load_json_document(text, "/nonexistent");
    } catch (const host::ModelError &whole) {
      if (std::string(whole.what()) != e.what()) std::abort();
      return 0;
    }
    std::abort();
  }
  // And takes it, with the same ids given.
  if (host::load_json_document(text, "/nonexistent")->nextId != model->nextId) std::abort();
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
