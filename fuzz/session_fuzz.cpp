// libFuzzer target: sessions with their views, surface primitives in object streams
// and procedural primitives in archives, read from hostile bytes. The first byte picks
// the reader:
//   0  an object-stream file of entities (this system's preamble is put before the
//      rest), read with ks_sn_entity_read: sessions, their views and directories;
//   1  a binary archive of entities in memory, 2 the same in the text form;
//   3  an object stream of one primitive by reference (surfaces with their trimming
//      topology, implicit and procedural primitives), read with KiDataObjectRead;
//   4  a binary archive of one primitive ("Prim" with "PrimProps", "ProcClass" and
//      the pipes' and trees' own elements), 5 the same in the text form.
// What is read is destroyed again, so that the leak checker sees what a read loses.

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
#include "ki_sesman_fuzz.hpp"
#include "kidriver.h"
#include "kidrvksi.h"
#include "kifacet.h"
#include "kigeom.h"
#include "kiimp.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiobject.h"
#include "kipipe.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kisurf.h"
#include "kisystem.h"
#include "kitree.h"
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
constexpr KtNat32 kPrimObject = KI_DATA_OBJECT_REFERENCE | 0x20001u, kPrimTag = 0x20001u;
enum Form : uint8_t { kEntityStream, kEntityArchive, kEntityText, kPrimStream, kPrimArchive, kPrimText, kForms };

bool start() {
  if (KI_FAILED(KiSystemInitialise())) return false;
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
  KiInstallModule(KiEntryMemory);
  if (KI_FAILED(KiSystemStart())) return false;
  for (auto entry : {KiEntryMultiThread, KiEntryGeometry, KiEntryTransforms, KiEntryPolygons, KiEntryShaderDatabase,
                     KiEntryShader, KiEntrySuperLiteShaders, KiEntryDriver, KiEntryDriverKsi, KiEntryView, KiEntryInterfaces,
                     KiEntrySurfaces, KiEntryImplicitGeometry, KiEntryFaceter, KiEntryPipe, KiEntryTree, KiEntryKSAIO,
                     KiEntryObject, KiEntryIOManager})
    KiInstallModule(entry);
  if (KI_FAILED(KiSystemStart())) return false;
  KiSystemUpdate();
  KtStatus st = snfuzz::start_units(KI_SESMAN_DATA_DIR "/shaders.lob");
  for (KtStatus (*unit)(void) : {ks_sn_style_initialise, ks_sn_mat_initialise, ks_sn_mat_update, ks_sn_texsp_initialise,
                                 ks_sn_prim_initialise, ks_sn_vwcfg_initialise, ks_sn_view_initialise,
                                 ks_sn_view_update})
    st |= unit();
  ks_sn_persist_declare();
  _data trees = ki::data_string(KI_TREE_IMAGE_DIR);
  KiControlSet(KI_CTL_TREE_PATH, &trees);
  return !KI_FAILED(st);
}

// The preamble a stream of this system begins with: that of an empty write.
std::vector<unsigned char> g_preamble;


// A memory data source of the form holding a copy of the bytes.
KcDataSource *source_of(const uint8_t *data, size_t size, bool text) {
  KcDataSource *s = KsKSACreateDataSourceMemory(text ? 1 : 0);
  void *block = KiAllocate(static_cast<KtNat32>(size ? size : 1));
  if (!s || !block) {
    KiDeallocate(block);
    KsKSADestroyDataSource(s);
    return nullptr;
  }
  if (size) std::memcpy(block, data, size);
  KsKSADataSourceMemorySetBuffer(s, block, static_cast<KtNat32>(size));
  return s;
}

// Every object an archive gives (the root's children or the one element) is
// destroyed by its interpreter; entities at the root go through the session manager.
void read_archive(const uint8_t *data, size_t size, bool text) {
  KcDataSource *s = source_of(data, size, text);
  if (!s) return;
  _KtKSAObject root{};
  KsKSARead(s, &root);
  if (root.id == KI_KSA_ID_ROOT && root.data && !(root.flags & KI_KSA_RECORD_UNKNOWN)) {
    auto *r = static_cast<KcRootElement *>(root.data);
    while (_KtKSAObject *c = r->ExtractNextChild()) {
      if (c->data && (c->id & KI_KSA_ID_MASK) == kEntityTag && !(c->flags & KI_KSA_RECORD_UNKNOWN))
        ks_sn_entity_destroy(static_cast<_KtEntity *>(c->data), kQuietly);
      else
        KiKSAObjectDestroy(c);
      KiDeallocate(c);
    }
  }
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
}

void read_prim_stream(const uint8_t *data, size_t size) {
  std::vector<unsigned char> bytes(data, data + size);
  if (bytes.empty()) bytes.push_back(0);
  KtObjectStream *s = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(size), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  if (!s) return;
  KtPrim *p = nullptr;
  if (!KI_FAILED(KiDataObjectRead(kPrimObject, &p, s)) && p) {
    KiPrimitiveUpdateSurface(p);  // a surface read back evaluates
    KiPrimitiveDestroy(p);
  }
  KiStreamClose(s, 0);
}

void read_and_destroy(const uint8_t *data, size_t size) {
  if (size == 0) return;
  const uint8_t form = data[0] % kForms;
  ++data;
  --size;
  switch (form) {
    case kEntityStream: snfuzz::read_entity_stream(g_preamble, data, size, kQuietly); break;
    case kEntityArchive: read_archive(data, size, false); break;
    case kEntityText: read_archive(data, size, true); break;
    case kPrimStream: read_prim_stream(data, size); break;
    case kPrimArchive: read_archive(data, size, false); break;
    default: read_archive(data, size, true); break;
  }
  ks_sn_tree_purge();
}

/* ---- seeds ---------------------------------------------------------------------------------------------- */

// A session with two views, each with its view-config child.
_KtEntity *seed_session() {
  _KtEntity *session = ks_sn_session_create("S", nullptr);
  if (!session) return nullptr;
  for (const char *name : {"top", "side"})
    if (_KtEntity *v = ks_sn_session_view_create(name, session, nullptr, nullptr, nullptr)) {
      KtSessionViewData *d = ks_sn_session_view_data(v);
      d->width = 64, d->height = 48;
      sn_session_view_set_view(d, KiViewCreate(), 0x40030000u);
    }
  return session;
}

// A torus, a pipe over a triangle and a tree: surface and procedural primitives.
std::vector<KtPrim *> seed_prims() {
  std::vector<KtPrim *> out;
  const KtDoublePoint o{0, 0, 0};
  const KtDoubleVector z{0, 0, 1};
  if (KtPrim *t = KiPrimitiveCreateTorus(&o, &z, 0.2, 0.8)) out.push_back(t);
  const KtPoint at{0, 0, 0};
  if (KtPrim *tree = KiPrimitiveCreateSimpleTree("lime", 1, 0, &at)) out.push_back(tree);
  const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const KtNat32 count = 3, indices[] = {0, 1, 2}, code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(const_cast<float *>(points));
  if (KtPrim *mesh = KiPrimitiveCreateMesh(1, nullptr, &count, indices, 1, &code, &value)) {
    if (KtPrim *pipe = KiPrimitiveCreatePipeFromMesh(mesh)) out.push_back(pipe);
    out.push_back(mesh);  // the pipe draws it: it goes after the pipe
  }
  return out;
}

std::vector<unsigned char> prim_stream(KtPrim *p) {
  std::vector<unsigned char> out;
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  if (!w) return out;
  if (KiDataObjectWrite(kPrimObject, &p, w) == 0) {
    auto *start = static_cast<unsigned char *>(KsStreamMemoryStart(w));
    out.assign(start, start + KsStreamLength(w));
  }
  KiStreamClose(w, 1);
  return out;
}

std::vector<unsigned char> archive_bytes(void *object, KtNat32 tag, bool text) {
  std::vector<unsigned char> out;
  KcDataSource *s = KsKSACreateDataSourceMemory(text ? 1 : 0);
  if (!s) return out;
  const _KtKSAObject record{tag, object, 0, 0};
  if (KsKSAWrite(s, &record, 0) == 0) {
    void *bytes = nullptr;
    const KtNat32 n = KsKSADataSourceMemoryGetBuffer(s, &bytes);
    if (bytes) out.assign(static_cast<unsigned char *>(bytes), static_cast<unsigned char *>(bytes) + n);
  }
  KsKSADestroyDataSource(s);
  return out;
}

bool up() {
  static const bool started = [] {
    if (!start()) return false;
    _KtEntity *a = ks_sn_directory_create(ks_sn_string_get_constant(""), KI_MASK_ALL_ENTITIES);
    _KtEntity *b = ks_sn_directory_create(ks_sn_string_get_constant("x"), KI_MASK_ALL_ENTITIES);
    const std::vector<unsigned char> sa = stream_of(a), sb = stream_of(b);
    size_t n = 0;
    while (n < sa.size() && n < sb.size() && sa[n] == sb[n]) ++n;
    g_preamble.assign(sa.begin(), sa.begin() + long(n));
    ks_sn_entity_destroy(a, kQuietly);
    ks_sn_entity_destroy(b, kQuietly);
    return true;
  }();
  return started;
}

void write_seeds(const char *dir) {
  if (_KtEntity *s = seed_session()) {
    write_seed(dir, "session_stream", kEntityStream, stream_of(s), g_preamble.size());
    write_seed(dir, "session_archive", kEntityArchive, snfuzz::archive_of(s));
    write_seed(dir, "session_text", kEntityText, archive_bytes(s, kEntityTag, true));
    ks_sn_entity_destroy(s, kQuietly);
  }
  std::vector<KtPrim *> prims = seed_prims();
  for (size_t i = 0; i < prims.size(); ++i) {
    const std::string name = "prim_" + std::to_string(i);
    write_seed(dir, name + "_stream", kPrimStream, prim_stream(prims[i]));
    write_seed(dir, name + "_archive", kPrimArchive, archive_bytes(prims[i], kPrimTag, false));
    write_seed(dir, name + "_text", kPrimText, archive_bytes(prims[i], kPrimTag, true));
  }
  for (KtPrim *p : prims) KiPrimitiveDestroy(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *dir = std::getenv("KI_SESSION_SEEDS"))
    if (up()) write_seeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (up()) read_and_destroy(data, size);
  return 0;
}
