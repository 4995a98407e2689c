// libFuzzer target: the restore slots of the shader-holding entities on hostile bytes.
// The bytes are an object-stream file of entities (this system's preamble is put
// before them, so that the fuzzer works on records), read with ks_sn_entity_read while
// every shader-holding class is up: shader entities, render styles, foregrounds,
// backgrounds, materials, texture spaces, lights, light studios and radiosity
// references and controls. What is read is destroyed again, so that the leak checker
// sees what a restore loses.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kigeom.h"
#include "ki_sesman_fuzz.hpp"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kiradios.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kisystem.h"
#include "kiview.h"
#include "kixform.h"
#include "ki_scene.h"
#include "kidriver.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "lights/sn_light.h"
#include "radiosity/sn_radiosity.h"
#include "scene/sn_scene.h"
#include "services/sn_services.h"
#include "sessions/sn_appl.h"
#include "sessions/sn_session.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_persist.h"

namespace {

using snfuzz::quiet;
using snfuzz::say_nothing;

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  // Memory goes in and the system starts before the other modules are installed; the second
  // KiSystemStart below then brings those up.
  KiInstallModule(KiEntryMemory);
  if (KI_FAILED(KiSystemStart())) return false;
  for (auto entry : {KiEntryGeometry, KiEntryTransforms, KiEntryShaderDatabase, KiEntryShader, KiEntrySuperLiteShaders,
                     KiEntryDriver, KiEntryView, KiEntryInterfaces, KiEntryKSAIO, KiEntryObject, KiEntryIOManager,
                     KiEntryRadiosity})
    KiInstallModule(entry);
  if (KI_FAILED(KiSystemStart())) return false;
  KtStatus st = ks_sn_vars_initialise();
  for (KtStatus (*unit)(void) : {ks_sn_thred_initialise, ks_sn_notfy_initialise, ks_sn_strng_initialise,
                                 ks_sn_udata_initialise, ks_sn_msgs_initialise, ks_sn_utils_initialise,
                                 ks_sn_appl_initialise, ks_sn_defio_initialise, ks_sn_mask_initialise,
                                 ks_sn_tree_initialise, ks_sn_shdes_initialise, ks_sn_dir_initialise,
                                 ks_sn_ref_initialise, ks_sn_shade_initialise, ks_sn_unknw_initialise})
    st |= unit();
  st |= ks_sn_tree_update();
  // Set once the notification unit is up and before the shader file is loaded, so that messages
  // from the loading are silenced as well.
  ks_sn_notify_set_handler(nullptr, say_nothing);
  st |= ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob");
  st |= ks_sn_shade_load_tables(0);
  // The list is run in order, so ks_sn_mat_update and ks_sn_radrc_update each follow their own
  // initialise. A failed unit does not stop the rest; it shows in st at the end.
  for (KtStatus (*unit)(void) : {ks_sn_style_initialise, ks_sn_fgbg_initialise, ks_sn_mat_initialise,
                                 ks_sn_mat_update, ks_sn_texsp_initialise, kss_light_studio_interface,
                                 ks_sn_light_initialise, ks_sn_radrc_initialise, ks_sn_radrc_update})
    st |= unit();
  return !KI_FAILED(st);
}

// The preamble a stream of this system begins with: that of an empty write.
std::vector<unsigned char> g_preamble;

// Puts back the bytes that write_seeds cuts off: with a preamble of 20 bytes, an input of 280
// becomes a file of 300.
void read_and_destroy(const uint8_t *data, size_t size) {
  std::vector<unsigned char> bytes(g_preamble);
  bytes.insert(bytes.end(), data, data + size);
  // fmemopen reads from the vector's storage without copying it, so bytes must not be resized
  // before fclose. The size is kept at 1 or more because fmemopen may refuse a size of zero.
  FILE *f = fmemopen(bytes.data(), bytes.size() ? bytes.size() : 1, "rb");
  if (!f) return;
  if (_KtEntity *e = ks_sn_entity_read(f, nullptr, 0))
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
  std::fclose(f);
  ks_sn_tree_purge();
}

// Builds one directory over entities of several classes, with the light one level deeper, inside
// the studio. The caller owns the result and destroys the tree through top.
_KtEntity *seed_tree() {
  _KtEntity *top = ks_sn_directory_create(ks_sn_string_get_constant("top"), KI_MASK_ALL_ENTITIES);
  _KtEntity *studio = ks_sn_light_studio_create("studio", nullptr);
  _KtEntity *light = ks_sn_light_create("light", KiShaderCreate(0x50008u, "distant"));
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  _KtEntity *space = ks_sn_texture_space_create("t", KiShaderCreate(0x50005u, "st layout"));
  _KtEntity *sky = ks_sn_background_create("b", KiShaderCreate(0x50007u, "none"));
  // The reference is an integer carried in the pointer argument, not the address of an object.
  _KtEntity *ref = KiEntityCreateRadiosityRef("ref", reinterpret_cast<void *>(uintptr_t{1304}));
  if (studio && light) ks_sn_entity_exchange(light, studio, nullptr, 0x40030000u);
  // The light is not listed, since it goes into the studio above. An entity that could not be
  // created is skipped, and the tree is still built from the others.
  for (_KtEntity *e : {studio, m, space, sky, ref})
    if (e) ks_sn_entity_exchange(e, top, nullptr, 0x40030000u);
  return top;
}

// The outcome is kept, failure included, so a failed start is not tried again.
bool up() {
  static const bool started = [] {
    if (!start()) return false;
    // The preamble: what a write of the tree and of an empty directory share.
    _KtEntity *top = seed_tree(), *empty = ks_sn_directory_create(ks_sn_string_get_constant(""), KI_MASK_ALL_ENTITIES);
    const std::vector<unsigned char> a = snfuzz::stream_of(top), b = snfuzz::stream_of(empty);
    // Counts the equal leading bytes: streams beginning 7 7 3 and 7 7 5 give n = 2. If either
    // stream is empty, n stays 0 and so does the preamble's length.
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    g_preamble.assign(a.begin(), a.begin() + long(n));
    ks_sn_entity_destroy(top, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
    ks_sn_entity_destroy(empty, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
    return true;
  }();
  return started;
}

void write_seeds(const char *dir) {
  _KtEntity *top = seed_tree();
  const std::vector<unsigned char> bytes = snfuzz::stream_of(top);
  ks_sn_entity_destroy(top, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
  // The sizes are unsigned, so without this test the subtraction below would wrap to a huge length
  // for a stream shorter than the preamble.
  if (bytes.size() < g_preamble.size()) return;
  const std::string path = std::string(dir) + "/seed_tree";
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data() + g_preamble.size(), 1, bytes.size() - g_preamble.size(), f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // libFuzzer calls this once, before the first input. up() must come before write_seeds, which
  // needs g_preamble to know how much to cut off.
  if (const char *dir = std::getenv("KI_SHENT_STREAM_SEEDS"))
    if (up()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (up()) read_and_destroy(data, size);
  return 0;
}
