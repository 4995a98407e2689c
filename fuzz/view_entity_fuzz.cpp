// libFuzzer target: session views and primitive entities read from hostile bytes, in
// both of their stored forms. The first byte picks the form: even, an object-stream
// file of entities (this system's preamble is put before the rest, so that the fuzzer
// works on records), read with ks_sn_entity_read, which runs the views' and the
// primitives' binary restores; odd, an archive in memory ("SessionViewEntity" and
// "PrimitiveEntity" with their children), read by the archive layer. What is read is
// destroyed again, so that the leak checker sees what a read loses.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "ki_ksa_objects.h"
#include "ki_scene.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kisystem.h"
#include "ki_sesman_fuzz.hpp"
#include "kiview.h"
#include "kixform.h"
#include "la_internal.h"
#include "scene/sn_primitive.h"
#include "services/sn_services.h"
#include "sessions/sn_appl.h"
#include "sessions/sn_session.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_persist.h"
#include "views/sn_session_view.h"

namespace {

using snfuzz::kEntityTag;
using snfuzz::quiet;
using snfuzz::stream_of;
using snfuzz::write_seed;

constexpr KtNat32 kQuietly = KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET;
constexpr uint8_t kArchiveForm = 1;

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  if (KI_FAILED(KiSystemStart())) return false;
  for (auto entry : {KiEntryGeometry, KiEntryTransforms, KiEntryShaderDatabase, KiEntryShader, KiEntrySuperLiteShaders,
                     KiEntryDriver, KiEntryView, KiEntryInterfaces, KiEntryKSAIO, KiEntryObject, KiEntryIOManager})
    KiInstallModule(entry);
  if (KI_FAILED(KiSystemStart())) return false;
  KtStatus st = snfuzz::start_units(KI_SESMAN_DATA_DIR "/shaders.lob");
  for (KtStatus (*unit)(void) : {ks_sn_style_initialise, ks_sn_mat_initialise, ks_sn_mat_update, ks_sn_texsp_initialise,
                                 ks_sn_prim_initialise, ks_sn_vwcfg_initialise, ks_sn_view_initialise,
                                 ks_sn_view_update})
    st |= unit();
  // The archive elements of the classes now up (those of classes whose modules are
  // not part of this program fail to be declared, which is left as it is).
  ks_sn_persist_declare();
  // Views read join the current session.
  _KtEntity *session = ks_sn_session_create("S", nullptr);
  if (!session || KI_FAILED(ks_sn_session_set(session))) return false;
  return !KI_FAILED(st);
}

// The preamble a stream of this system begins with: that of an empty write.
std::vector<unsigned char> g_preamble;


void read_archive(const uint8_t *data, size_t size) {
  for (_KtEntity *e : snfuzz::archive_entities(data, size)) ks_sn_entity_destroy(e, kQuietly);
}

void read_and_destroy(const uint8_t *data, size_t size) {
  if (size == 0) return;
  if (data[0] & kArchiveForm)
    read_archive(data + 1, size - 1);
  else
    snfuzz::read_entity_stream(g_preamble, data + 1, size - 1, kQuietly);
  ks_sn_tree_purge();
}

// What the seeds hold: a view of the current session with its view-config child, and
// a primitive entity of a pre-defined primitive.
std::vector<_KtEntity *> seed_entities() {
  std::vector<_KtEntity *> out;
  if (_KtEntity *v = ks_sn_session_view_create("view", ks_sn_session_current(), nullptr, nullptr, nullptr)) {
    KtSessionViewData *d = ks_sn_session_view_data(v);
    d->width = 64, d->height = 48;
    sn_session_view_set_view(d, KiViewCreate(), 0x40030000u);
    out.push_back(v);
  }
  if (_KtEntity *p = ks_sn_primitive_create("box", kSnPrimPreDefined, reinterpret_cast<void *>(uintptr_t{2})))
    out.push_back(p);
  return out;
}

bool up() {
  static const bool started = [] {
    if (!start()) return false;
    // The preamble: what the writes of a view and of an empty directory share.
    std::vector<_KtEntity *> seeds = seed_entities();
    _KtEntity *empty = ks_sn_directory_create(ks_sn_string_get_constant(""), KI_MASK_ALL_ENTITIES);
    const std::vector<unsigned char> a = seeds.empty() ? std::vector<unsigned char>{} : stream_of(seeds[0]);
    const std::vector<unsigned char> b = stream_of(empty);
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    g_preamble.assign(a.begin(), a.begin() + long(n));
    for (_KtEntity *e : seeds) ks_sn_entity_destroy(e, kQuietly);
    ks_sn_entity_destroy(empty, kQuietly);
    return true;
  }();
  return started;
}

void write_seeds(const char *dir) {
  std::vector<_KtEntity *> seeds = seed_entities();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string name = "seed_" + std::to_string(i);
    write_seed(dir, name + "_stream", 0, stream_of(seeds[i]), g_preamble.size());
    write_seed(dir, name + "_archive", kArchiveForm, snfuzz::archive_of(seeds[i]), 0);
  }
  for (_KtEntity *e : seeds) ks_sn_entity_destroy(e, kQuietly);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *dir = std::getenv("KI_VIEW_ENTITY_SEEDS"))
    if (up()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (up()) read_and_destroy(data, size);
  return 0;
}
