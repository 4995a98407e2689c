// libFuzzer target: decals, procedural-geometry, RPC-object and plug-in entities read
// from hostile bytes in their archive elements ("DecalEntity" with its image and Entity
// children, "ProceduralGeometryEntity" and "RPCObjectEntity" with an image and
// "ShaderDesc" children, "PlugInEntity" with what it does not know). What is read is
// destroyed again, so that the leak checker sees what a read loses. No RPC primitive
// module runs here: its reader refuses.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "ki_image.h"
#include "ki_ksa_objects.h"
#include "ki_sesman_fuzz.hpp"
#include "ki_shader_frame.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kiplugin.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishlite.h"
#include "kishslte.h"
#include "kisystem.h"
#include "kiview.h"
#include "kixform.h"
#include "la_internal.h"
#include "scene/sn_pgeom.h"
#include "scene/sn_plugin.h"
#include "scene/sn_rpcnt.h"
#include "sessions/sn_appl.h"
#include "sessions/sn_session.h"
#include "services/sn_services.h"
#include "shaders/sn_shade.h"
#include "shading/sn_decal.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_persist.h"

namespace {

using snfuzz::kEntityTag;
using snfuzz::quiet;

constexpr KtNat32 kQuietly = KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET;
constexpr KtNat32 kInterfaceClass = 0x8C0001u, kGeometryIndex = 7100, kInterfaceEntry = 14;

// A geometry interface of the fuzz program's own: the shader table has none.
constexpr ki::shframe::Param kGeometryArgs[] = {
    {.name = "kilocation", .type = KI_TYPE_POINT, .flags = 0x5, .version = 0x07050300u, .uid = 40}};
constexpr KtNat32 kGeometryCaps[] = {16, 125};
KtStatus nothing_derived(void *) { return 0; }

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  if (KI_FAILED(KiSystemStart())) return false;
  for (auto entry : {KiEntryGeometry, KiEntryTransforms, KiEntryShaderDatabase, KiEntryShader, KiEntrySuperLiteShaders,
                     KiEntryLiteShaders, KiEntryClassicShaders, KiEntryDriver, KiEntryView, KiEntryInterfaces,
                     KiEntryKSAIO, KiEntryObject, KiEntryIOManager, KiEntryPlugIn})
    KiInstallModule(entry);
  if (KI_FAILED(KiSystemStart())) return false;
  KtStatus st = snfuzz::start_units(KI_SESMAN_DATA_DIR "/shaders.lob");
  ki::shframe::Shader geometry{"fuzz geometry", kInterfaceClass, 0x07050300u};
  geometry.params = kGeometryArgs;
  geometry.capabilities = kGeometryCaps;
  geometry.roles.uniforms = nothing_derived;
  st |= ki::shframe::register_shader(geometry);
  if (KtSnShadeEntry *e = sn_shade_new_entry("fuzz geometry", kGeometryIndex, kInterfaceEntry, kShadeShader))
    st |= sn_shade_add_entry_to_table(e, false);
  for (KtStatus (*unit)(void) : {ks_sn_mat_initialise, ks_sn_mat_update, ks_sn_texsp_initialise, ks_sn_pgeom_initialise,
                                 ks_sn_decal_initialise, ks_sn_rpcnt_initialise, ks_sn_rpcnt_update, ks_sn_plug_initialise})
    st |= unit();
  ks_sn_persist_declare();
  return !KI_FAILED(st);
}

// The seeds: a decal of two materials, a selector and a texture space, and a
// procedural-geometry entity with an icon, a plug-in entity without plug-in.
std::vector<_KtEntity *> seed_entities() {
  std::vector<_KtEntity *> out;
  _KtEntity *space = ks_sn_texture_space_create("space", KiShaderCreate(0x50005u, "st layout"));
  _KtEntity *selector = ks_sn_shader_create("selector", KiShaderCreate(0x50003u, "wrapped square"));
  if (_KtEntity *d = ks_sn_decal_create("decal", ks_sn_material_create("base", nullptr),
                                        ks_sn_material_create("top", nullptr), selector, space))
    out.push_back(d);
  if (_KtEntity *p = ks_sn_procedural_geom_create("shape", KiShaderCreate(kInterfaceClass, "fuzz geometry"))) {
    _data icon = ki::data_ptr(KiImageCreate());
    ks_sn_entity_set_variable(p, 0x8040, &icon);
    out.push_back(p);
  }
  if (_KtEntity *p = ks_sn_plugin_create("plug-in", nullptr, 0)) out.push_back(p);
  return out;
}

bool up() {
  static const bool started = start();
  return started;
}

void write_seeds(const char *dir) {
  std::vector<_KtEntity *> seeds = seed_entities();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::vector<unsigned char> bytes = snfuzz::archive_of(seeds[i]);
    const std::string path = std::string(dir) + "/seed_" + std::to_string(i);
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  for (_KtEntity *e : seeds) ks_sn_entity_destroy(e, kQuietly);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *dir = std::getenv("KI_DECAL_ENTITY_SEEDS"))
    if (up()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!up()) return 0;
  for (_KtEntity *e : snfuzz::archive_entities(data, size)) ks_sn_entity_destroy(e, kQuietly);
  ks_sn_tree_purge();
  return 0;
}
