/*
 * Makes TIFF bytes in two ways: from a picture through the running driver, and by hand for layouts
 * that the reading side is tested on. SetUp starts the driver, and the fixture's other methods
 * then work on that one driver. For a hand-made file, image fills a directory through set, and
 * build lays out all strips first, then each directory behind its long values. Links between the
 * parts are patched in last, when every position is known.
 */
#include "tf_test.h"

#include <algorithm>

namespace tftest {

void TifTest::SetUp() {
  ASSERT_EQ(up.init_status & KI_STATUS_FAIL, 0u);
  d = kitest::start_file_drivers({KiEntryDriverTif}, "kidrvtif");
  // A fatal failure here keeps googletest from running the test body, so the tests use d without
  // checking it.
  ASSERT_NE(d, nullptr);
}

void TifTest::set_compression(KtInt32 c) {
  _data v = ki::data_int32(c);
  v.type = KI_TYPE_ENUM;
  ASSERT_EQ(KiDriverSetControl(d, KI_CONTROL_DRIVER_COMPRESSION, &v), 0u);
}

void TifTest::allow_lzw(bool on) {
  _data v = ki::data_int32(on ? 1 : 0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_TIFF_LZW_INPUT, &v), 0u);
}

Bytes TifTest::write(const Picture &p, const std::string &path, std::vector<int> order) {
  // An empty order stands for all rows, so a caller cannot ask for an image without rows this way.
  if (order.empty())
    for (int y = 0; y < p.height; ++y) order.push_back(y);
  FILE *f = std::fopen(path.c_str(), "wb");
  _data file = ki::data_ptr(f);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &file);
  KiDriverDisplayBegin(d);
  // The bounds are inclusive: a width of 4 is passed as 0 to 3. The checks are non-fatal, so that
  // a refused call still reaches the closing steps below.
  EXPECT_EQ(KiDriverImageBegin(d, 0, p.width - 1, 0, p.height - 1), 0u);
  for (int y : order) EXPECT_EQ(KiDriverScanRGBNat8(d, y, p.row(y)), 0u) << y;
  KiDriverImageEnd(d);
  KiDriverDisplayEnd(d);
  file = ki::data_ptr(nullptr);
  // The driver lets go of the file before it is closed, and the bytes are read only after fclose
  // has flushed them.
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &file);
  std::fclose(f);
  return kitest::read_bytes(path);
}

void set(TiffMaker::Dir &d, KtNat16 tag, KtNat16 type, std::vector<KtNat32> values) {
  // Dropping first keeps a tag single, so a test can override a field that image has already set.
  drop(d, tag);
  d.entries.push_back({tag, type, std::move(values)});
}

void drop(TiffMaker::Dir &d, KtNat16 tag) {
  d.entries.erase(std::remove_if(d.entries.begin(), d.entries.end(), [&](const auto &e) { return e.tag == tag; }),
                  d.entries.end());
}

TiffMaker::Dir TiffMaker::image(KtNat32 width, KtNat32 height, int samples, std::vector<Bytes> strips,
                                KtNat32 rows_per_strip, int compression, int photometric) {
  Dir d;
  set(d, 256, 4, {width});
  set(d, 257, 4, {height});
  set(d, 258, 3, std::vector<KtNat32>(static_cast<size_t>(samples), 8));
  set(d, 259, 3, {static_cast<KtNat32>(compression)});
  set(d, 262, 3, {static_cast<KtNat32>(photometric >= 0 ? photometric : samples >= 3 ? 2 : 1)});
  set(d, 277, 3, {static_cast<KtNat32>(samples)});
  set(d, 278, 4, {rows_per_strip});
  d.strips = std::move(strips);
  return d;
}

namespace {

// Bytes per value: 2 for SHORT, 4 for LONG, 8 for a RATIONAL pair, 1 for the rest.
size_t type_size(KtNat16 type) { return type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1; }

}  // namespace

Bytes TiffMaker::build() const {
  Bytes b;
  // Both writers patch bytes that must already exist. In big order 42 becomes 0, 42, otherwise 42,
  // 0.
  auto put16 = [&](Bytes &o, size_t at, KtNat32 v) {
    o[at] = static_cast<unsigned char>(big ? v >> 8 : v);
    o[at + 1] = static_cast<unsigned char>(big ? v : v >> 8);
  };
  auto put32 = [&](Bytes &o, size_t at, KtNat32 v) {
    for (int i = 0; i < 4; ++i) o[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (big ? 24 - 8 * i : 8 * i));
  };
  auto value_bytes = [&](const Entry &e) {
    Bytes v;
    const size_t size = type_size(e.type);
    for (KtNat32 x : e.values) {
      const size_t at = v.size();
      // A RATIONAL comes as two list items of 4 bytes each, so {300, 1} gives 8 bytes.
      v.resize(at + (size == 8 ? 4 : size));
      if (size == 2) put16(v, at, x);
      else if (size == 1) v[at] = static_cast<unsigned char>(x);
      else put32(v, at, x);
    }
    return v;
  };
  b.resize(8);
  b[0] = b[1] = big ? 'M' : 'I';
  put16(b, 2, 42);
  // The strips, then each directory with its values.
  std::vector<std::vector<KtNat32>> offsets(dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i)
    for (const Bytes &s : dirs[i].strips) {
      offsets[i].push_back(static_cast<KtNat32>(b.size()));
      b.insert(b.end(), s.begin(), s.end());
    }
  std::vector<size_t> at(dirs.size()), next_field(dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::vector<Entry> entries = dirs[i].entries;
    // The tables are appended without a look for the same tags, so a directory with its own must
    // clear strip_tables.
    if (dirs[i].strip_tables && !dirs[i].strips.empty()) {
      std::vector<KtNat32> counts;
      for (const Bytes &s : dirs[i].strips) counts.push_back(static_cast<KtNat32>(s.size()));
      entries.push_back({273, 4, offsets[i]});
      entries.push_back({279, 4, counts});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &x, const Entry &y) { return x.tag < y.tag; });
    std::vector<Bytes> values;
    for (const Entry &e : entries) values.push_back(value_bytes(e));
    // Values longer than four bytes go before the directory, on even positions.
    std::vector<KtNat32> where(entries.size(), 0);
    for (size_t k = 0; k < entries.size(); ++k)
      if (values[k].size() > 4) {
        if (b.size() % 2) b.push_back(0);
        where[k] = static_cast<KtNat32>(b.size());
        b.insert(b.end(), values[k].begin(), values[k].end());
      }
    if (b.size() % 2) b.push_back(0);
    at[i] = b.size();
    // The count, 12 bytes an entry and the link: 3 entries take 42 bytes. The new bytes are zero,
    // which pads values shorter than four.
    b.resize(b.size() + 2 + 12 * entries.size() + 4);
    put16(b, at[i], static_cast<KtNat32>(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k) {
      const size_t e = at[i] + 2 + 12 * k;
      const Entry &x = entries[k];
      put16(b, e, x.tag);
      put16(b, e + 2, x.type);
      // A count given by the test is written even when it disagrees with the values.
      put32(b, e + 4, x.count ? x.count : static_cast<KtNat32>(x.type == 5 ? x.values.size() / 2 : x.values.size()));
      if (values[k].size() > 4)
        put32(b, e + 8, where[k]);
      else
        std::copy(values[k].begin(), values[k].end(), b.begin() + static_cast<long>(e + 8));
    }
    next_field[i] = at[i] + 2 + 12 * entries.size();
  }
  put32(b, 4, dirs.empty() ? 0 : static_cast<KtNat32>(at[0]));
  for (size_t i = 0; i < dirs.size(); ++i) {
    const int n = dirs[i].next;
    // A given index may name an earlier directory or the same one, which makes a chain that loops.
    const KtNat32 next = n == -2 ? (i + 1 < dirs.size() ? static_cast<KtNat32>(at[i + 1]) : 0)
                         : n == -1 ? 0
                                   : static_cast<KtNat32>(at[static_cast<size_t>(n)]);
    put32(b, next_field[i], next);
  }
  return b;
}

KtImage *read_made(const Bytes &b) {
  kitest::TempFile file("made.tif");
  file.write(b);
  return read_path(file.path());
}

}  // namespace tftest
