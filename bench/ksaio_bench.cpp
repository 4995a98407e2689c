// Archives: writing and reading an archive of 1e5 typed-value elements (a root
// holding one element per value, each value its element's contents) with 16 KiB
// and 64 KiB pages, plain and compressed, through a memory data source; against
// reading the file's bytes raw and inflating (and deflating) its pages with zlib's
// one-call functions, in this binary. The same archive in the XML form, written and
// read (through libexpat), against the binary form and against libexpat parsing the
// XML file with empty handlers.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and
// read the "_min" lines; the ratios are archive time over anchor time.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "kiksaio.h"
#include "kimemman.h"
#include "kisystem.h"
#include "la_internal.h"

namespace {

constexpr KtNat32 kCount = 100000;
constexpr KtNat32 kValue = 0x0A0001;  // contents: one value of any type

using Bytes = std::vector<unsigned char>;

KtStatus value_write(KcWriter *w, void *object, KcTagAttributes *a) {
  KtStatus st = KsKSAAttributeAdd(a, 0, static_cast<_data *>(object), 0);
  return st | KsKSAWriteStartElement(w, kValue, a);
}

// The value is handed over as it was read: the record owns a copy of the _data.
KtStatus value_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  _data *v = KsKSAReadStackGetAttribute(e, 0, 0);
  if (!v) return 0;
  _data *d = KiDataCreate();
  if (!d) return KI_STATUS_NO_MEMORY;
  *d = *v;
  return KsKSAReadStackReturn(e, d);
}

void value_destroy(_KtKSAObject *r) {
  auto *d = static_cast<_data *>(r->data);
  la_data_free_deep(d);
  KiDataDestroy(d);
  r->data = nullptr;
}

struct Setup {
  std::vector<_data> values;
  Bytes archives[2][2];  // [compressed][64 KiB]
  Bytes xml;             // the XML form
  std::vector<Bytes> pages[2];  // the compressed archives' page data, and their inflated pages
  std::vector<Bytes> inflated[2];

  Setup() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryKSAIO);
    KiSystemStart();
    KcTagIntBase *t = KsKSAInterpreterDeclare(kValue, "Value", 0x07050000, nullptr, value_read, value_write,
                                              value_destroy, nullptr, nullptr, nullptr);
    KsKSAInterpreterDeclareAttribute(t, 0, nullptr, 0);
    // Values of the common kinds, as an archive of settings or of shader arguments holds them.
    static const char *texts[] = {"diffuse", "specular", "roughness", "a longer name of a setting"};
    values.resize(kCount);
    for (KtNat32 i = 0; i < kCount; ++i) {
      switch (i % 4) {
        case 0: values[i] = ki::data_int32(KtInt32(i * 7)); break;
        case 1: values[i] = ki::data_float(float(i) * 0.25f); break;
        case 2: values[i] = ki::data_double(1.0 / double(i + 1)); break;
        default: values[i] = ki::data_string(texts[(i / 4) % 4]); break;
      }
    }
    for (int c = 0; c < 2; ++c)
      for (int big = 0; big < 2; ++big) {
        configure(c, big);
        archives[c][big] = write();
      }
    configure(0, 0);
    xml = write(1);
    for (int big = 0; big < 2; ++big) {
      const Bytes &b = archives[1][big];
      const KtNat32 h = la::be32(&b[5]);
      const KtNat32 d = la::be32(&b[9 + h]);
      for (size_t at = 13 + h + d; at + 12 <= b.size();) {
        const KtNat32 length = la::be32(&b[at]);
        pages[big].emplace_back(b.begin() + long(at + 12), b.begin() + long(at + length));
        at += length;
      }
      for (const Bytes &p : pages[big]) inflated[big].push_back(inflate(p, page_size(big)));
    }
  }

  static KtNat32 page_size(int big) { return big ? 65536 : 16384; }

  static void configure(int compressed, int big) {
    _data flags = ki::data_bits(compressed ? KI_KSA_PAGER_COMPRESS : 0);
    KiControlSet(KI_CTL_KSA_PAGER_FLAGS, &flags);
    _data e = ki::data_none();
    e.type = KI_TYPE_NAT8;
    e.value.nat8 = big ? 16 : 14;
    KiControlSet(KI_CTL_KSA_PAGE_EXPONENT, &e);
  }

  static Bytes inflate(const Bytes &p, KtNat32 size) {
    Bytes out(size);
    uLongf n = size;
    uncompress(out.data(), &n, p.data(), p.size());
    return out;
  }

  // The archive in the binary form, or in the XML form (text 1).
  Bytes write(KtNat32 text = 0) {
    KcDataSource *s = KsKSACreateDataSourceMemory(text);
    KcObjectWriter w;
    w.Open(s);
    w.WriteRootStart();
    for (_data &v : values) w.Write(&v, kValue, 0, nullptr);
    w.WriteRootEnd();
    w.Close();
    void *block = nullptr;
    const KtNat32 n = KsKSADataSourceMemoryGetBuffer(s, &block);
    Bytes out(static_cast<unsigned char *>(block), static_cast<unsigned char *>(block) + n);
    KsKSADestroyDataSource(s);
    return out;
  }

  // Reads an archive whole; answers the number of values.
  static size_t read(const Bytes &b, KtNat32 text = 0) {
    KcDataSource *s = KsKSACreateDataSourceMemory(text);
    void *block = KiAllocate(KtNat32(b.size()));
    std::memcpy(block, b.data(), b.size());
    KsKSADataSourceMemorySetBuffer(s, block, KtNat32(b.size()));
    _KtKSAObject root{};
    KsKSARead(s, &root);
    size_t n = 0;
    if (auto *r = static_cast<KcRootElement *>(root.data)) {
      n = r->GetChildrenCount();
      while (_KtKSAObject *c = r->ExtractNextChild()) la_record_destroy(c);
    }
    KiKSAObjectDestroy(&root);
    KsKSADestroyDataSource(s);
    return n;
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

void BM_Write(benchmark::State &state) {
  Setup &s = setup();
  const int compressed = int(state.range(0)), big = int(state.range(1));
  Setup::configure(compressed, big);
  size_t bytes = 0;
  for (auto _ : state) {
    Bytes b = s.write();
    bytes = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Write)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"compressed", "64k"})->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State &state) {
  Setup &s = setup();
  const Bytes &b = s.archives[state.range(0)][state.range(1)];
  for (auto _ : state) {
    const size_t n = Setup::read(b);
    if (n != kCount) state.SkipWithError("not every value came back");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Read)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"compressed", "64k"})->Unit(benchmark::kMillisecond);

// The XML form, written and read; the binary form of the same values, plain with
// 16 KiB pages, is BM_Write and BM_Read at compressed:0/64k:0.
void BM_WriteXml(benchmark::State &state) {
  Setup &s = setup();
  Setup::configure(0, 0);
  size_t bytes = 0;
  for (auto _ : state) {
    Bytes b = s.write(1);
    bytes = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_WriteXml)->Unit(benchmark::kMillisecond);

void BM_ReadXml(benchmark::State &state) {
  const Bytes &b = setup().xml;
  for (auto _ : state) {
    const size_t n = Setup::read(b, 1);
    if (n != kCount) state.SkipWithError("not every value came back");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ReadXml)->Unit(benchmark::kMillisecond);

// Anchor: libexpat parsing the XML file with empty handlers (its entities skipped).
void BM_ExpatEmptyHandlers(benchmark::State &state) {
  const Bytes &b = setup().xml;
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(
        p, [](void *, const XML_Char *, const XML_Char **) {}, [](void *, const XML_Char *) {});
    XML_SetCharacterDataHandler(p, [](void *, const XML_Char *, int) {});
    XML_SetSkippedEntityHandler(p, [](void *, const XML_Char *, int) {});
    if (XML_Parse(p, reinterpret_cast<const char *>(b.data()), int(b.size()), XML_TRUE) != XML_STATUS_OK)
      state.SkipWithError(XML_ErrorString(XML_GetErrorCode(p)));
    XML_ParserFree(p);
  }
}
BENCHMARK(BM_ExpatEmptyHandlers)->Unit(benchmark::kMillisecond);

// Anchor: the file's bytes read raw (copied out of memory and summed, word by word).
void BM_RawBytes(benchmark::State &state) {
  const Bytes &b = setup().archives[state.range(0)][state.range(1)];
  Bytes copy(b.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), b.data(), b.size());
    uint64_t sum = 0;
    for (size_t i = 0; i + 8 <= copy.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, &copy[i], 8);
      sum += w;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_RawBytes)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"compressed", "64k"})->Unit(benchmark::kMillisecond);

// Anchor: the compressed archive's pages inflated with zlib.
void BM_InflatePages(benchmark::State &state) {
  const int big = int(state.range(0));
  const std::vector<Bytes> &pages = setup().pages[big];
  Bytes out(Setup::page_size(big));
  for (auto _ : state)
    for (const Bytes &p : pages) {
      uLongf n = out.size();
      uncompress(out.data(), &n, p.data(), p.size());
      benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_InflatePages)->Arg(0)->Arg(1)->ArgName("64k")->Unit(benchmark::kMillisecond);

// Anchor: the same pages deflated with zlib at its default level.
void BM_DeflatePages(benchmark::State &state) {
  const int big = int(state.range(0));
  const std::vector<Bytes> &pages = setup().inflated[big];
  Bytes out(compressBound(Setup::page_size(big)));
  for (auto _ : state)
    for (const Bytes &p : pages) {
      uLongf n = out.size();
      compress2(out.data(), &n, p.data(), p.size(), Z_DEFAULT_COMPRESSION);
      benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DeflatePages)->Arg(0)->Arg(1)->ArgName("64k")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
