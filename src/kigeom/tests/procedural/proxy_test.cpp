// Deferred-I/O proxies: the proxy class, its records shared by copies, the
// contents read from an archive on the first expansion, the archive call-backs,
// and the release of everything with the last proxy. A fake archive module
// (number 150) answers the archive services.

#include <map>

#include "expand_test.h"
#include "kiksaio.h"

using namespace expandtest;
using meshtest::Mesh;

namespace {

constexpr KtNat32 kPrimitiveKind = 0x20001;

/* ---- a fake archive module ----------------------------------------------------------------------------- */

struct FakeSource {
  bool text = false;
  KtNat32 caps = 0x2;
  int refs = 1;
};
struct FakeAddress {
  int destroyed = 0;
};
struct FakeElement {
  FakeSource *source = nullptr;
  KtNat32 flags = 0;
};
struct Archive {
  FakeAddress next_address;          // what the current address of a source is
  std::map<void *, _KtKSAObject> contents;  // what each address reads as
  KtStatus read_status = 0;
  int reads = 0, objects_destroyed = 0;
  std::vector<std::pair<KtNat32, void *>> written;
} g_archive;

// The fakes have the archive's own function types; its handles stand for these.
FakeElement *fake(KcTagStackElement *e) { return reinterpret_cast<FakeElement *>(e); }
FakeSource *fake(KcDataSource *s) { return reinterpret_cast<FakeSource *>(s); }
KcDataSourceAddress *handle(FakeAddress *a) { return reinterpret_cast<KcDataSourceAddress *>(a); }

KcDataSource *get_data_source(KcTagStackElement *element) { return reinterpret_cast<KcDataSource *>(fake(element)->source); }
KtNat32 is_txt(KcDataSource *source) { return fake(source)->text ? 1 : 0; }
KtNat32 get_caps(KcDataSource *source) { return fake(source)->caps; }
KcDataSource *inc_ref(KcDataSource *source) {
  ++fake(source)->refs;
  return source;
}
KcDataSourceAddress *current_address(KcDataSource *) { return handle(&g_archive.next_address); }
KtStatus set_flag(KcTagStackElement *element, KtNat32 flag) {
  fake(element)->flags |= flag;
  return 0;
}
KtStatus destroy_source(KcDataSource *source) {
  --fake(source)->refs;
  return 0;
}
KtStatus destroy_address(KcDataSourceAddress *address) {
  ++reinterpret_cast<FakeAddress *>(address)->destroyed;
  return 0;
}
KtStatus read_address(KcDataSource *, KcDataSourceAddress *address, _KtKSAObject *value) {
  ++g_archive.reads;
  if (g_archive.read_status) return g_archive.read_status;
  *value = g_archive.contents[address];
  return 0;
}
KtStatus destroy_object(_KtKSAObject *) {
  ++g_archive.objects_destroyed;
  return 0;
}
KtStatus interpreter_write(KtNat32 tag, KcWriter *, KtNat8, KtNat32, void *object) {
  g_archive.written.push_back({tag, object});
  return 0;
}

class ProxyTest : public ExpandTest {
 protected:
  void SetUp() override {
    ExpandTest::SetUp();
    g_archive = Archive{};
    kitest::FakeModule &a = kitest::make_fake(150, "kiksaio");
    const std::pair<KtNat32, KtFunc> services[] = {
        {0x960449, ki::as_func(get_data_source)}, {0x96044A, ki::as_func(is_txt)},
        {0x96044B, ki::as_func(get_caps)},        {0x96044C, ki::as_func(inc_ref)},
        {0x96044D, ki::as_func(current_address)}, {0x96042D, ki::as_func(set_flag)},
        {0x96043F, ki::as_func(destroy_source)},  {0x96044E, ki::as_func(destroy_address)},
        {0x960448, ki::as_func(read_address)},    {0x96044F, ki::as_func(destroy_object)},
        {0x960436, ki::as_func(interpreter_write)},
    };
    for (const auto &[id, f] : services) a.callbacks[id] = f;
    KiInstallModule(a.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
    KiSystemUpdate();
    ASSERT_NE(g_pg->services.archive.read_address, nullptr);
  }

  static KtFunc callback(KtNat32 kind) { return ks_pg_procedural_callback(g_pg->proxy_class, kind); }

  // A proxy primitive holding a record made by the archive pre-read, as the reader
  // of a proxy element makes it (the record counts the proxy already).
  static KtPrim *read_proxy(FakeElement *element, KtStatus *status = nullptr) {
    void *record = nullptr;
    const KtStatus s =
        reinterpret_cast<KtProcArchivePreReadFunc>(callback(KI_PROC_CB_ARCHIVE_PRE_READ))(element, nullptr, &record);
    if (status) *status = s;
    EXPECT_NE(record, nullptr);
    KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_PROCEDURAL),
                                  KI_PRIM_TYPE_PROCEDURAL | KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
    geomtest::set(p, KI_PRIM_PROPERTY_PROCDATA, record);
    geomtest::set(p, KI_PRIM_PROPERTY_PROCCLASS, g_pg->proxy_class);
    return p;
  }
  static PgProxyRecord *record_of(KtPrim *proxy) { return geomtest::get<PgProxyRecord *>(proxy, KI_PRIM_PROPERTY_PROCDATA); }

  // A proxy element read from a binary source that can seek, its contents (the
  // mesh) left at the source's current address.
  struct Deferred {
    FakeSource source;
    FakeElement element{&source, 0};
    KtStatus status = 9;
    KtPrim *proxy = nullptr;
    explicit Deferred(KtPrim *mesh) {
      g_archive.contents[&g_archive.next_address] = _KtKSAObject{kPrimitiveKind, mesh, 0, 0};
      proxy = read_proxy(&element, &status);
    }
  };
};

Mesh boxed_mesh() {
  Mesh m = two_triangles();
  EXPECT_EQ(KiPrimitiveResetProperty(m.p, KI_PRIM_PROPERTY_BOUNDS), 0u);
  return m;
}

TEST_F(ProxyTest, TheClassIsMadeAtTheStartAndKnownByItsName) {
  ASSERT_NE(g_pg->proxy_class, nullptr);
  EXPECT_STREQ(KiProceduralClassGetName(g_pg->proxy_class), "KSD:PROCEDURAL_PROXY");
  for (KtNat32 kind : {KI_PROC_CB_CREATE, KI_PROC_CB_DESTROY, KI_PROC_CB_EXPAND, KI_PROC_CB_BOUNDS, KI_PROC_CB_COPY,
                       KI_PROC_CB_DEBUG, KI_PROC_CB_ARCHIVE_PRE_READ, KI_PROC_CB_ARCHIVE_READ, KI_PROC_CB_ARCHIVE_WRITE})
    EXPECT_NE(callback(kind), nullptr) << kind;
  EXPECT_EQ(callback(KI_PROC_CB_READ), nullptr);
  EXPECT_EQ(callback(KI_PROC_CB_WRITE), nullptr);
  // A proxy is told by its class's name, compared whole.
  struct Case {
    const char *name;
    KtBoolean proxy;
  } const cases[] = {{"KSD:PROCEDURAL_PROXY", 1}, {"KSD:PROCEDURAL_PROXY2", 0}, {"KSD:PROCEDURAL", 0}};
  for (const Case &c : cases) {
    KtProceduralClass *cls = KiProceduralClassCreate();
    ASSERT_EQ(KiProceduralClassSetName(cls, c.name), 0u);
    KtPrim *p = KiPrimitiveCreateProcedural(cls, nullptr);
    EXPECT_EQ(ks_pg_primitive_is_proxy(p), c.proxy) << c.name;
    // Only the module's own class holds proxy records.
    EXPECT_EQ(ks_pg_primitive_proxy_get_primitive(p), nullptr);
    KiPrimitiveDestroy(p);
    KiProceduralClassDestroy(cls);
  }
  Mesh m = two_triangles();
  EXPECT_EQ(ks_pg_primitive_is_proxy(m.p), 0);
  EXPECT_EQ(ks_pg_primitive_is_proxy(nullptr), 0);
  EXPECT_EQ(ks_pg_primitive_create_proxy(nullptr), nullptr);
  KiPrimitiveDestroy(m.p);
}

// A proxy of a mesh expands to a new list of that mesh every time; its copies
// share its record, and the mesh goes with the last of them.
TEST_F(ProxyTest, CopiesShareTheRecordAndTheLastOneTakesThePrimitives) {
  {
    // The contents of every kind of primitive met below are made once for good.
    Mesh first = boxed_mesh();
    KtPrim *copy = KiPrimitiveCopy(first.p, nullptr);
    KtPrim *proxy = ks_pg_primitive_create_proxy(copy);
    release(KiPrimitiveExpand(proxy, nullptr, 0));
    KiPrimitiveDestroy(proxy);
    KiPrimitiveDestroy(first.p);
    KiPrimitiveTagReset();
  }
  const uint64_t before = kitest::free_list_items_in_use();
  Mesh m = boxed_mesh();
  KtPrim *proxy = ks_pg_primitive_create_proxy(m.p);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(pg_type(proxy), KI_PRIM_TYPE_PROCEDURAL);
  EXPECT_TRUE(proxy->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  EXPECT_EQ(ks_pg_primitive_is_proxy(proxy), 1);
  PgProxyRecord *r = record_of(proxy);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->use_count, 1u);
  EXPECT_EQ(r->refresh, 1u);
  EXPECT_EQ(prims(r->primitives), std::vector<KtPrim *>{m.p});

  _pref *first = KiPrimitiveExpand(proxy, nullptr, 0);
  _pref *second = KiPrimitiveExpand(proxy, nullptr, 0);
  EXPECT_EQ(prims(first), std::vector<KtPrim *>{m.p});
  EXPECT_EQ(prims(second), std::vector<KtPrim *>{m.p});
  EXPECT_NE(first, second);
  EXPECT_NE(first, r->primitives);
  EXPECT_EQ(r->refresh, 0u);
  release(first);
  release(second);
  // The proxy's bounds are its mesh's.
  KtFloat box[6];
  ASSERT_EQ(KiPrimitiveGetBounds(proxy, box), 0u);
  EXPECT_EQ((std::vector<KtFloat>(box, box + 6)), (std::vector<KtFloat>{0, 1, 0, 1, 0, 0}));

  KtPrim *copy = KiPrimitiveCopy(proxy, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(record_of(copy), r);
  EXPECT_EQ(r->use_count, 2u);
  EXPECT_EQ(KiPrimitiveDestroy(proxy), 0u);
  EXPECT_EQ(r->use_count, 1u);
  _pref *kept = ks_pg_primitive_proxy_get_primitive(copy);
  EXPECT_EQ(prims(kept), std::vector<KtPrim *>{m.p});
  KiPrimitiveReferenceDestroy(kept, 0);
  EXPECT_EQ(meshtest::vertices(m.p).size(), 4u);  // alive
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);        // the mesh goes with it
  EXPECT_EQ(KiPrimitiveTagReset(), 0u);           // the tags remembered for expansions
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
}

TEST_F(ProxyTest, ADetachedPrimitiveStaysTheCallers) {
  Mesh m = two_triangles();
  KtPrim *proxy = ks_pg_primitive_create_proxy(m.p);
  _pref *ring = ks_pg_primitive_proxy_detach_primitive(proxy);
  EXPECT_EQ(prims(ring), std::vector<KtPrim *>{m.p});
  EXPECT_EQ(record_of(proxy)->primitives, nullptr);
  // Nothing left: the proxy expands to nothing.
  EXPECT_EQ(KiPrimitiveExpand(proxy, nullptr, 0), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(proxy), 0u);
  EXPECT_EQ(meshtest::vertices(m.p).size(), 4u);
  KiPrimitiveReferenceDestroy(ring, 1);
}

// Flattened for a render list, a proxy gives an instance of each of its primitives;
// the primitives stay the proxy's.
TEST_F(ProxyTest, AProxyFlattensToInstancesOfItsPrimitives) {
  Mesh m = two_triangles();
  KtPrim *proxy = ks_pg_primitive_create_proxy(m.p);
  _pref *r = KiPrimitiveExpand(proxy, nullptr, KI_EXPAND_FLATTEN);
  const std::vector<KtPrim *> made = prims(r);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(pg_type(made[0]), KI_PRIM_TYPE_INSTANCE);
  EXPECT_TRUE(made[0]->flags & KI_PRIM_FLAG_FLATTENED);
  EXPECT_EQ(prims(geomtest::get<_pref *>(made[0], KI_PRIM_PROPERTY_PREFS)), std::vector<KtPrim *>{m.p});
  KiPrimitiveReferenceDestroy(r, 1);
  EXPECT_EQ(meshtest::vertices(m.p).size(), 4u);
  EXPECT_EQ(KiPrimitiveDestroy(proxy), 0u);
}

// From a binary source that can seek the contents stay in the archive: the first
// expansion reads them, once; the last proxy gives the source back.
TEST_F(ProxyTest, DeferredContentsAreReadAtTheFirstExpansionOnly) {
  Mesh m = two_triangles();
  Deferred d(m.p);
  KtPrim *proxy = d.proxy;
  EXPECT_EQ(d.status, 0u);
  EXPECT_EQ(d.element.flags, 2u);  // the contents are skipped
  EXPECT_EQ(d.source.refs, 2);
  PgProxyRecord *r = record_of(proxy);
  EXPECT_EQ(r->address, handle(&g_archive.next_address));
  EXPECT_EQ(r->primitives, nullptr);
  EXPECT_EQ(g_archive.reads, 0);

  for (int k = 0; k < 2; ++k) {
    _pref *got = KiPrimitiveExpand(proxy, nullptr, 0);
    EXPECT_EQ(prims(got), std::vector<KtPrim *>{m.p});
    release(got);
  }
  EXPECT_EQ(g_archive.reads, 1);
  EXPECT_EQ(g_archive.next_address.destroyed, 1);
  EXPECT_EQ(r->address, nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(proxy), 0u);  // the mesh read goes with it
  EXPECT_EQ(d.source.refs, 1);
}

// A failed read keeps the address for the next expansion; a value that is no
// primitive is released and leaves the proxy empty.
TEST_F(ProxyTest, FailedOrForeignReadsLeaveTheProxyWithoutPrimitives) {
  FakeSource source;
  FakeElement element{&source, 0};
  KtPrim *proxy = read_proxy(&element);
  PgProxyRecord *r = record_of(proxy);
  g_archive.read_status = KI_STATUS_FAIL;
  EXPECT_EQ(KiPrimitiveExpand(proxy, nullptr, 0), nullptr);
  EXPECT_EQ(r->address, handle(&g_archive.next_address));
  g_archive.read_status = 0;
  int other = 0;
  g_archive.contents[&g_archive.next_address] = _KtKSAObject{0x20003, &other, 0, 0};
  EXPECT_EQ(KiPrimitiveExpand(proxy, nullptr, 0), nullptr);
  EXPECT_EQ(g_archive.reads, 2);
  EXPECT_EQ(g_archive.objects_destroyed, 1);
  EXPECT_EQ(r->address, nullptr);
  EXPECT_EQ(KiPrimitiveExpand(proxy, nullptr, 0), nullptr);
  EXPECT_EQ(g_archive.reads, 2);  // nothing left to read
  EXPECT_EQ(KiPrimitiveDestroy(proxy), 0u);
  EXPECT_EQ(source.refs, 1);
}

// From a text archive or a source that cannot seek the contents are read at once:
// each primitive sub-element joins the proxy; anything else is refused.
TEST_F(ProxyTest, ContentsOfASequentialSourceAreReadAtOnce) {
  struct Case {
    const char *name;
    bool text;
    KtNat32 caps;
  } const cases[] = {{"text", true, 0x2}, {"sequential", false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource source{c.text, c.caps, 1};
    FakeElement element{&source, 0};
    KtPrim *proxy = read_proxy(&element);
    EXPECT_EQ(element.flags, 0u);
    EXPECT_EQ(source.refs, 1);
    EXPECT_EQ(record_of(proxy)->address, nullptr);
    Mesh a = two_triangles(), b = two_triangles();
    auto read = reinterpret_cast<KtProcArchiveReadFunc>(callback(KI_PROC_CB_ARCHIVE_READ));
    void *data = record_of(proxy);
    _KtKSAObject va{kPrimitiveKind, a.p, 0, 0}, vb{kPrimitiveKind | 0x1000000, b.p, 0, 0};
    int other = 0;
    _KtKSAObject foreign{0x20004, &other, 0, 0};
    EXPECT_EQ(read(proxy, data, &va), 0u);
    EXPECT_EQ(read(proxy, data, &vb), 0u);
    EXPECT_EQ(read(proxy, data, &foreign), 2u);
    EXPECT_EQ(read(proxy, data, nullptr), 0u);
    _pref *got = KiPrimitiveExpand(proxy, nullptr, 0);
    EXPECT_EQ(prims(got), (std::vector<KtPrim *>{a.p, b.p}));
    release(got);
    EXPECT_EQ(g_archive.reads, 0);
    EXPECT_EQ(KiPrimitiveDestroy(proxy), 0u);
  }
}

// Writing a proxy reads deferred contents first and writes each primitive once.
TEST_F(ProxyTest, WritingAProxyWritesItsPrimitives) {
  Mesh m = two_triangles();
  Deferred d(m.p);
  KtPrim *proxy = d.proxy;
  int writer = 0;
  auto write = reinterpret_cast<KtProcArchiveWriteFunc>(callback(KI_PROC_CB_ARCHIVE_WRITE));
  EXPECT_EQ(write(proxy, record_of(proxy), &writer, nullptr), 0u);
  ASSERT_EQ(g_archive.written.size(), 1u);
  EXPECT_EQ(g_archive.written[0].first, kPrimitiveKind | 0x1000000u);
  EXPECT_EQ(g_archive.written[0].second, m.p);
  EXPECT_EQ(g_archive.reads, 1);
  EXPECT_EQ(KiPrimitiveDestroy(proxy), 0u);
}

// The records come from a free list of the module's own (id 0x20012).
TEST_F(ProxyTest, RecordsComeFromTheModulesFreeList) {
  kitest::DiagnosticCapture diags;
  Mesh m = two_triangles();
  KtPrim *proxy = ks_pg_primitive_create_proxy(m.p);
  ASSERT_EQ(KiMemoryDiagnostic(0x20012), 0u);
  const auto rows = diags.numbered(KI_DIAG_FREELIST_REPORT);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].args.at(1).value.int32, 0x12);
  EXPECT_EQ(rows[0].args.at(2).value.int32, static_cast<KtInt32>(sizeof(PgProxyRecord)));
  EXPECT_EQ(rows[0].args.at(3).value.int32, 1);
  KiPrimitiveDestroy(proxy);
}

}  // namespace
