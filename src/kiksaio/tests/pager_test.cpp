// The pager and the file around it: the magic and the header block in both
// forms, plain and compressed page records, the cache, the end of the stream,
// archives written twice, and files whose headers and pages the writer could not
// have made.

#include <zlib.h>

#include "ki_diag_capture.h"
#include "la_test.h"

namespace {

using namespace latest;

// Where the parts of an archive lie: h and d are the lengths of the header block and the
// definitions block, and base is the offset of the first page record.
struct Layout {
  KtNat32 h = 0, d = 0;
  size_t base = 0;
};

// Five magic bytes come first, then two blocks, each behind its own big-endian length word. That
// makes 5 + 4 + h + 4 + d bytes before the pages. With the usual header of 22 bytes, the
// definitions' length stands at 31 and the definitions themselves begin at 35.
Layout layout_of(const Bytes &b) {
  Layout l;
  l.h = be(b, 5);
  l.d = be(b, 9 + l.h);
  l.base = 13 + l.h + l.d;
  return l;
}

struct Pages : ::testing::Test {
  Kernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    declare_nodes();
  }
  // Holds for every test of the fixture, refused reads included, so a test has to release each
  // node it makes or reads.
  void TearDown() override { EXPECT_EQ(live_nodes(), 0); }

  // An archive of `count` nodes with texts of `text` characters.
  Bytes archive(int count, size_t text, bool compressed) {
    // Bit 2 of the pager flags turns compression on. The control is set on both paths, so one call
    // does not inherit the choice of the call before it.
    EXPECT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, compressed ? 2 : 0), 0u);
    std::vector<Node *> nodes;
    for (int i = 0; i < count; ++i) nodes.push_back(make_node(i, std::string(text, char('a' + i % 26))));
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    EXPECT_EQ(write_archive(s, nodes), 0u);
    Bytes b = contents(s);
    KsKSADestroyDataSource(s);
    for (Node *n : nodes) release(n);
    return b;
  }

  // Reads an archive and answers the status, with the number of nodes read.
  KtStatus read(const Bytes &b, size_t *count = nullptr) {
    KcDataSource *s = source_of(b);
    _KtKSAObject root{};
    // The status is kept and returned only after the clean-up, so a read that fails goes through
    // the same release steps as one that succeeds.
    const KtStatus st = KsKSARead(s, &root);
    // The children are detached before the root is destroyed, because they are counted and
    // destroyed separately.
    auto kids = take_children(root);
    if (count) *count = kids.size();
    destroy_records(kids);
    KiKSAObjectDestroy(&root);
    KsKSADestroyDataSource(s);
    return st;
  }
};

TEST_F(Pages, ADefaultArchiveBeginsWithTheMagicAndTheCurrentHeader) {
  const Bytes b = archive(1, 3, true);
  // The length 0x16 is 22: three words (12 bytes) and a tail of 10. The tail starts with the page
  // exponent, 0x10, for pages of 2^16 = 65536 bytes, followed by the flags byte 2 for compression
  // and the method word 1.
  const Bytes head = {'K', 'i', 'K', 'S', 'A', 0, 0, 0, 0x16, 0, 0, 0, 0, 7, 7, 0, 0, 0, 0, 0, 1,
                      0x10, 0x02, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_GE(b.size(), head.size());
  EXPECT_EQ(Bytes(b.begin(), b.begin() + long(head.size())), head);
  const Layout l = layout_of(b);
  EXPECT_EQ(be(b, 13 + l.h), 0x2Eu) << "the format flags open the definitions";
  EXPECT_EQ(be(b, 17 + l.h), 0u) << "the start page";
  EXPECT_EQ(read(b), 0u);
}

TEST(PagesLegacy, AnOldArchiveVersionWritesTheVersionWordAloneAndReadsTheSame) {
  kitest::KernelUp k;
  kitest::FakeModule &io = kitest::make_fake(149, "kiiomgr");
  _data version = ki::data_nat32(0x07030300);
  version.type = KI_TYPE_ENUM;
  // The control selects the header form only. The version word in the file is still 0x07070000,
  // and the block shrinks from 22 to 14 bytes because the words before and after the version are
  // gone.
  io.controls[0x950002] = version;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryKSAIO);
  KiInstallModule(io.entry());
  // Only bit 2 of the start status has to be clear here, whereas the fixture demands a status of
  // 0.
  ASSERT_EQ(KiSystemStart() & 2u, 0u);
  declare_nodes();
  Node *n = make_node(5, "legacy");
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  ASSERT_EQ(write_archive(s, {n}), 0u);
  const Bytes b = contents(s);
  const Bytes head = {'K', 'i', 'K', 'S', 'A', 0, 0, 0, 0x0E, 7, 7, 0, 0, 0x10, 0x02, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + long(head.size())), head);
  _KtKSAObject root{};
  ASSERT_EQ(KsKSARead(s, &root), 0u);
  EXPECT_EQ(s->pager->header().version, 0x07070000u);
  auto kids = take_children(root);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(static_cast<Node *>(kids[0]->data)->text, "legacy");
  destroy_records(kids);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  release(n);
}

// Replaces the header block of an archive (and with it the offsets that follow).
Bytes with_header(const Bytes &b, const Bytes &header) {
  // The old length word and block are skipped, and everything from the definitions' length word on
  // is copied unchanged. The new block may have a different length: the 14-byte legacy header
  // moves the first page 8 bytes down, and the archive must still read.
  const KtNat32 h = be(b, 5);
  Bytes out(b.begin(), b.begin() + 5);
  put_be(out, KtNat32(header.size()));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), b.begin() + 9 + h, b.end());
  return out;
}

TEST_F(Pages, HeaderBlocksAreReadOnlyInTheFormsTheWriterMakes) {
  const Bytes b = archive(2, 10, true);
  const Bytes tail = {0x10, 0x02, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  auto header = [&](std::initializer_list<KtNat32> words, Bytes rest) {
    Bytes h = be_bytes(words);
    h.insert(h.end(), rest.begin(), rest.end());
    return h;
  };
  struct Case {
    const char *what;
    Bytes header;
    KtStatus status;
  };
  // Apart from its one deviation, each header keeps to a valid form. Exponents 7 and 22 lie just
  // outside 8 and 21, which the cache test uses. The wrong lengths are 26, 18 and 8 bytes where 22
  // is expected. An unknown form answers 0x102, the other refusals 2.
  const Case cases[] = {
      {"current form", header({0, 0x07070000, 1}, tail), 0},
      {"form 0", header({0, 0x07070000, 0}, tail), 0},
      {"legacy: a first word that is not 0", header({0x07030000}, tail), 0},
      {"form 2", header({0, 0x07070000, 2}, tail), 0x102},
      {"exponent 7", header({0, 0x07070000, 1}, {7, 2, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}), 2},
      {"exponent 22", header({0, 0x07070000, 1}, {22, 2, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}), 2},
      {"a length the writer never makes", header({0, 0x07070000, 1, 0}, tail), 2},
      {"compression without its method word", header({0, 0x07070000, 1}, {0x10, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}), 2},
      {"a short block", header({0, 0x07070000}, {}), 2},
  };
  for (const Case &c : cases) EXPECT_EQ(read(with_header(b, c.header)), c.status) << c.what;
  // The lone letter A stands for the magic.
  Bytes a = b;
  // Dropping four bytes leaves the A as the first byte, directly in front of the header's length
  // word.
  a.erase(a.begin(), a.begin() + 4);
  size_t n = 0;
  EXPECT_EQ(read(a, &n), 0u);
  EXPECT_EQ(n, 2u);
  Bytes not_ours = b;
  not_ours[2] = 'x';
  EXPECT_EQ(read(not_ours), 2u);
}

TEST_F(Pages, PlainPagesAreWholeRecordsWithTheirFill) {
  const Bytes b = archive(400, 400, false);  // about three pages of 64 KiB
  const Layout l = layout_of(b);
  // A plain record is the next-page word, the fill word and then the whole page, even when the
  // page is only partly filled.
  const size_t record = 65536 + 8;
  ASSERT_EQ((b.size() - l.base) % record, 0u) << "records of 65544 bytes";
  const size_t pages = (b.size() - l.base) / record;
  // The texts alone take 400 * 400 = 160000 bytes, more than the 131072 that two pages hold, so
  // there is at least one page in the middle of the chain to check.
  ASSERT_GE(pages, 3u);
  size_t stream = 0;
  for (size_t i = 0; i < pages; ++i) {
    const size_t at = l.base + i * record;
    const KtNat32 next = be(b, at), fill = be(b, at + 4);
    stream += fill;
    if (i + 1 < pages) {
      EXPECT_EQ(next, i + 1);
      EXPECT_EQ(fill, 65536u);
    } else {
      EXPECT_EQ(next, 0xFFFFFFFFu) << "the last page";
      EXPECT_LT(fill, 65536u);
      // What lies beyond the fill is zeros.
      for (size_t k = at + 8 + fill; k < at + record; ++k) ASSERT_EQ(b[k], 0) << k;
    }
  }
  EXPECT_GT(stream, 400u * 400);
  size_t n = 0;
  EXPECT_EQ(read(b, &n), 0u);
  EXPECT_EQ(n, 400u);
}

// The records of a compressed archive: their data and their offsets.
struct Record {
  // A compressed record has a header of three words: length, next page and fill. The length counts
  // those 12 bytes as well as the data, while the fill counts bytes of the inflated page.
  size_t at;
  KtNat32 length, next, fill;
  Bytes data;
};

// Walks the records by their length words, not by the next-page words. It needs an archive with
// intact lengths, since each one both bounds the data and gives the step to the following record.
std::vector<Record> records_of(const Bytes &b) {
  std::vector<Record> out;
  for (size_t at = layout_of(b).base; at + 12 <= b.size();) {
    Record r{at, be(b, at), be(b, at + 4), be(b, at + 8), {}};
    r.data.assign(b.begin() + long(at + 12), b.begin() + long(at + r.length));
    out.push_back(r);
    at += r.length;
  }
  return out;
}

Bytes inflated(const Bytes &data, size_t page) {
  // The 16 spare bytes let a stream that is slightly too long show its real size. A stream that is
  // damaged or longer still gives an empty result, so a caller's check for exactly one page
  // catches either.
  Bytes out(page + 16);
  uLongf n = out.size();
  if (uncompress(out.data(), &n, data.data(), data.size()) != Z_OK) return {};
  out.resize(n);
  return out;
}

TEST_F(Pages, CompressedPagesAreZlibStreamsOfWholePages) {
  const Bytes b = archive(400, 400, true);
  const std::vector<Record> records = records_of(b);
  ASSERT_GE(records.size(), 3u);
  size_t at = layout_of(b).base;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record &r = records[i];
    EXPECT_EQ(r.at, at) << "page " << i << " starts where the previous record ends";
    EXPECT_EQ(r.length, r.data.size() + 12) << i;
    EXPECT_EQ(r.next, i + 1 < records.size() ? KtNat32(i + 1) : 0xFFFFFFFFu);
    const Bytes page = inflated(r.data, 65536);
    ASSERT_EQ(page.size(), 65536u) << "each record holds one whole page";
    // The writer's bytes are zlib's one-call compression at its default level.
    Bytes again(compressBound(65536));
    // For zlib this is a value in both directions: the buffer's capacity going in, the compressed
    // size coming out. It must be set again before each call.
    uLongf n = again.size();
    ASSERT_EQ(compress2(again.data(), &n, page.data(), 65536, -1), Z_OK);
    again.resize(n);
    EXPECT_EQ(again, r.data) << i;
    at += r.length;
  }
  EXPECT_EQ(at, b.size()) << "nothing after the last record";
  size_t n = 0;
  EXPECT_EQ(read(b, &n), 0u);
  EXPECT_EQ(n, 400u);
}

// One node "golden" of value 7 in a default archive: the page record as Python's
// zlib.compress(page, -1) makes it for the inflated page.
const unsigned char kGoldenRecord[] = {
#include "golden_page.inc"
};

TEST_F(Pages, ACompressedPageIsTheBytesZlibMakesOfIt) {
  Node *n = make_node(7, "golden");
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  ASSERT_EQ(set_control(KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 2), 0u);
  ASSERT_EQ(write_archive(s, {n}), 0u);
  const Bytes archive_bytes = contents(s);
  KsKSADestroyDataSource(s);
  release(n);
  const std::vector<Record> records = records_of(archive_bytes);
  ASSERT_EQ(records.size(), 1u);
  // This compares with stored bytes, so it also depends on the zlib in use: one that compresses
  // differently fails here even if its archives read back well.
  EXPECT_EQ(records[0].data, Bytes(std::begin(kGoldenRecord), std::end(kGoldenRecord)));
  // The page: the root, the node with its index, value and text, and the ends.
  const Bytes page = inflated(records[0].data, 65536);
  const Bytes stream = {0x00, 0xFF, 0xFF, 0xFC, 0x00, 0xFF, 0x01, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02,
                        0x01, 0x00, 0x00, 0x00, 0x07, 0x02, 0x00, 0x00, 0x00, 0x06, 'g',  'o',  'l',  'd',  'e',
                        'n',  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(page.size(), 65536u);
  EXPECT_EQ(Bytes(page.begin(), page.begin() + long(stream.size())), stream);
  // The stream is 40 bytes long, and the fill gives that length rather than the size of the
  // compressed data.
  EXPECT_EQ(records[0].fill, stream.size());
}

TEST_F(Pages, AnArchiveWrittenTwiceIsTheSameBytes) {
  // Every call makes its nodes and its data source anew, so anything that varies between runs of
  // the writer, such as an address, must not reach the bytes.
  for (bool compressed : {false, true}) EXPECT_EQ(archive(50, 30, compressed), archive(50, 30, compressed));
}

/* ---- the pager itself ------------------------------------------------------------------------------------------- */

// A memory data source whose reads are counted.
struct CountingSource : KcDataSourceMemory {
  CountingSource() : KcDataSourceMemory(0) {}
  KtStatus ReadRaw(void *b, KtNat32 n) override {
    ++reads;
    return KcDataSourceMemory::ReadRaw(b, n);
  }
  int reads = 0;
};

// Pages written straight through a pager: page i holds bytes of value i.
void write_pages(KcDataSource *s, KtNat32 pages, KtNat32 flags, KtNat8 exponent) {
  // InitHeader has to come first because the exponent decides page_size(), which sizes the buffer
  // and every Put. The last page is only half filled, giving the tests an end inside a page.
  // Values repeat after 256 pages, so tests that tell pages apart must stay below that.
  KcPager *p = s->pager;
  ASSERT_EQ(p->InitHeader(flags, exponent), 0u);
  ASSERT_EQ(p->SetBaseOffset(0, 0), 0u);
  const KtNat32 size = p->page_size();
  Bytes page(size);
  for (KtNat32 i = 0; i < pages; ++i) {
    std::fill(page.begin(), page.end(), static_cast<unsigned char>(i));
    ASSERT_EQ(p->Put(page.data(), i + 1 < pages ? size : size / 2), 0u);
  }
  ASSERT_EQ(p->FlushAll(), 0u);
}

TEST_F(Pages, TheCacheHoldsFiveMebibytesOfPagesAndOneMore) {
  KcDataSource probe(0);
  // The limit is 5 MiB divided by the page size, rounded down, plus one. For 64 KiB pages that is
  // 80 + 1, for 256 bytes 20480 + 1, and for 2 MiB it is 2.5 cut to 2, plus 1.
  for (auto [exponent, limit] : {std::pair<KtNat8, KtNat32>{16, 81}, {8, 20481}, {21, 3}}) {
    ASSERT_EQ(probe.pager->InitHeader(0, exponent), 0u);
    EXPECT_EQ(probe.pager->cache_limit(), limit) << int(exponent);
  }
  for (KtNat32 flags : {0u, 2u}) {
    auto *s = new CountingSource;
    write_pages(s, 100, flags, 16);
    KcPager *p = s->pager;
    p->forget_position();
    for (KtNat32 i = 0; i < 100; ++i) {
      ASSERT_EQ(p->GotoPage(i), 0u) << i;
      // No page of the hundred holds 0xEE (238), so a Get that succeeds without storing a byte is
      // noticed.
      unsigned char c = 0xEE;
      ASSERT_EQ(p->Get(&c, 1), 0u);
      EXPECT_EQ(c, i);
      EXPECT_LE(p->cached(), 81u);
    }
    EXPECT_EQ(p->cached(), 81u);
    const int reads = s->reads;
    // After the walk over pages 0 to 99 the last 81 remain, which are 19 to 99. Page 50 is
    // therefore held, and page 3 below has to be read again.
    EXPECT_EQ(p->GotoPage(50), 0u);
    EXPECT_EQ(s->reads, reads) << "a cached page does not touch the stream";
    EXPECT_EQ(p->GetCurrentPage(), 50u);
    EXPECT_EQ(p->GotoPage(3), 0u) << "the oldest went first";
    EXPECT_GT(s->reads, reads);
    s->Release();
  }
}

TEST_F(Pages, AGetPastTheLastFillFailsAndGoingToAPageClearsTheEnd) {
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  write_pages(s, 2, 2, 8);
  KcPager *p = s->pager;
  p->forget_position();
  ASSERT_EQ(p->GotoPage(1), 0u);
  Bytes got(300);
  // Pages are 256 bytes here and the last one is filled to 128. Taking exactly that much does not
  // yet raise the end; only the request for one more byte does.
  EXPECT_EQ(p->Get(got.data(), 128), 0u) << "half of the last page";
  EXPECT_FALSE(p->EndOfBuffer());
  EXPECT_EQ(p->Get(got.data(), 1), 2u);
  EXPECT_TRUE(p->EndOfBuffer());
  ASSERT_EQ(p->GotoPage(0), 0u);
  EXPECT_FALSE(p->EndOfBuffer());
  // The 300 bytes are the 256 of page 0 and 44 of page 1, so the value changes between indexes 255
  // and 256.
  EXPECT_EQ(p->Get(got.data(), 300), 0u) << "across into the next page";
  EXPECT_EQ(got[255], 0);
  EXPECT_EQ(got[256], 1);
  EXPECT_EQ(p->GotoPage(2), 2u) << "no such page";
  EXPECT_TRUE(p->EndOfBuffer());
  KsKSADestroyDataSource(s);
}

/* ---- hostile pages ------------------------------------------------------------------------------------------------ */

void put_at(Bytes &b, size_t at, KtNat32 v) {
  // Overwrites four bytes in place, high byte first, so offsets behind them stay as they were;
  // 65537 becomes 00 01 00 01.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

TEST_F(Pages, PageRecordsTheWriterCannotMakeAreRefused) {
  kitest::DiagnosticCapture diagnostics;
  const Bytes plain = archive(400, 400, false);
  const Bytes packed = archive(400, 400, true);
  const size_t pb = layout_of(plain).base, cb = layout_of(packed).base;
  const std::vector<Record> records = records_of(packed);
  ASSERT_GE(records.size(), 3u);
  struct Case {
    const char *what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  auto patched = [](Bytes b, size_t at, KtNat32 v) {
    put_at(b, at, v);
    return b;
  };
  // The offsets follow the two record forms: in a plain record the next page is at 0 and the fill
  // at 4, in a compressed one the length is at 0, the next page at 4 and the fill at 8.
  cases.push_back({"a fill above the page size", patched(plain, pb + 4, 65537)});
  cases.push_back({"a next page that is the page itself", patched(plain, pb, 0)});
  cases.push_back({"a next page behind", patched(plain, pb + 65544, 0)});
  cases.push_back({"a next page beyond the file", patched(plain, pb, 1000)});
  cases.push_back({"a compressed fill above the page size", patched(packed, cb + 8, 70000)});
  cases.push_back({"a record length of 12", patched(packed, cb, 12)});
  // The largest length possible is the 12-byte header plus compressBound of a page, so 13 is the
  // first value beyond it.
  cases.push_back({"a record longer than zlib makes of a page", patched(packed, cb, compressBound(65536) + 13)});
  cases.push_back({"a next compressed page behind", patched(packed, records[1].at + 4, 0)});
  cases.push_back({"a next compressed page beyond the file", patched(packed, cb + 4, 100000)});
  {
    // A record whose data inflates to half a page.
    Bytes half(32768, 'h'), z(compressBound(32768));
    uLongf n = z.size();
    compress2(z.data(), &n, half.data(), 32768, -1);
    Bytes b(packed.begin(), packed.begin() + long(cb));
    put_be(b, KtNat32(n + 12));
    put_be(b, 0xFFFFFFFF);
    // A fill of 100 fits a page and the length matches the data, which leaves the inflated size of
    // 32768 as the thing to refuse.
    put_be(b, 100);
    b.insert(b.end(), z.begin(), z.begin() + long(n));
    cases.push_back({"a page that inflates to half a page", b});
    // One with bytes after its zlib stream.
    Bytes page = inflated(records[0].data, 65536);
    Bytes y(compressBound(65536));
    n = y.size();
    compress2(y.data(), &n, page.data(), 65536, -1);
    y.resize(n);
    // The length word written below counts this extra byte, so header and data agree and only the
    // end of the zlib stream comes too early.
    y.push_back(0);
    Bytes c(packed.begin(), packed.begin() + long(cb));
    put_be(c, KtNat32(y.size() + 12));
    put_be(c, 0xFFFFFFFF);
    put_be(c, records[0].fill);
    c.insert(c.end(), y.begin(), y.end());
    cases.push_back({"a zlib stream with bytes after it", c});
    // A stream damaged inside.
    Bytes d = packed;
    // Starts 28 bytes into the compressed data, behind the record's header of 12, and the XOR with
    // a nonzero value changes every byte it touches.
    for (size_t k = cb + 40; k < cb + 60; ++k) d[k] ^= 0x5A;
    cases.push_back({"a damaged zlib stream", d});
  }
  for (const Case &c : cases) {
    diagnostics.clear();
    EXPECT_TRUE(KI_FAILED(read(c.bytes))) << c.what;
  }
  // The half page is picked by its place, third from the end, so a case appended after it shifts
  // the index used here.
  diagnostics.clear();
  (void)read(cases[cases.size() - 3].bytes);
  EXPECT_TRUE(diagnostics.has(1361)) << "a page that does not inflate to one page";
}

TEST_F(Pages, OffsetsOfFarPagesDoNotWrapAroundThirtyTwoBits) {
  // Must be set before the archive is written; archive() itself changes only the pager flags.
  ASSERT_EQ(set_control(KI_CTL_KSA_PAGE_EXPONENT, KI_TYPE_NAT8, 21), 0u);
  Bytes b = archive(10, 10, false);
  const size_t base = layout_of(b).base;
  // Ten short nodes fit easily in one page of 2 MiB, so the file is a single record and its
  // next-page word is the one at base.
  ASSERT_EQ(b.size(), base + (size_t(1) << 21) + 8);
  // Page 2048 of 2 MiB pages starts 2^32 + 16384 bytes after the base: taken
  // modulo 2^32 it would lie inside this file.
  put_at(b, base, 2048);
  EXPECT_EQ(read(b), 2u);
}

}  // namespace
