/*
 * Gives the tests both ends of the driver: a fixture that starts it, captures what it writes and
 * cuts the bytes into records, and helpers that build streams and feed them to the reader. Bytes
 * taken from a temporary file go through records(), which walks them by token with one shared
 * offset, and of_token() then picks out one kind. In the other direction a Stream's bytes go into
 * read_bytes(), which runs recognition, allocation and replay in that order, as the later steps
 * need the size found by the first.
 */
#include "ks_test.h"

namespace kstest {

void KsiTest::SetUp() {
  ASSERT_EQ(up.init_status & KI_STATUS_FAIL, 0u);
  d = kitest::start_file_drivers({KiEntryDriverKsi}, "kidrvksi");
  ASSERT_NE(d, nullptr);
}

void KsiTest::set_file(FILE *f) {
  _data v = ki::data_ptr(f);
  ASSERT_EQ(KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v), 0u);
}

Bytes KsiTest::contents(FILE *f) {
  // The flush must come before the rewind and read, and the read leaves the position at the end of
  // the file. A caller that writes on afterwards has to seek first, since C streams need that
  // between reading and writing.
  std::fflush(f);
  std::rewind(f);
  Bytes b;
  for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
  return b;
}

std::vector<Record> records(const Bytes &b) {
  std::vector<Record> out;
  size_t at = 0;
  auto i32 = [&](KtInt32 *v) {
    // A number cut short leaves the offset where it was and fails the record.
    if (at + 4 > b.size()) return false;
    *v = static_cast<KtInt32>(KtNat32{b[at]} << 24 | KtNat32{b[at + 1]} << 16 | KtNat32{b[at + 2]} << 8 | b[at + 3]);
    at += 4;
    return true;
  };
  auto numbers = [&](Record &r, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      KtInt32 v;
      if (!i32(&v)) return false;
      r.numbers.push_back(v);
    }
    return true;
  };
  auto text = [&](Record &r) {
    if (at >= b.size() || at + 1 + b[at] > b.size()) return false;
    r.text.assign(b.begin() + static_cast<long>(at) + 1, b.begin() + static_cast<long>(at) + 1 + b[at]);
    at += 1 + b[at];
    return true;
  };
  while (at < b.size()) {
    Record r;
    r.at = at;
    r.token = b[at++];
    bool ok = true;
    switch (r.token) {
      case KI_KSI_TAG: ok = text(r) && numbers(r, 1); break;
      case KI_KSI_CREATOR:
      case KI_KSI_TITLE:
      case KI_KSI_USER:
      case KI_KSI_IMAGE_DATE: ok = text(r); break;
      case KI_KSI_IMAGE_FRAME: ok = numbers(r, 1); break;
      case KI_KSI_IMAGE_SIZE:
      case KI_KSI_IMAGE_SCALE: ok = numbers(r, 2); break;
      case KI_KSI_COLOUR:
      case KI_KSI_BACKGROUND_COLOUR:
        ok = at + 3 <= b.size();
        if (ok) r.colour.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 3);
        at += 3;
        break;
      case KI_KSI_CLEAR_IMAGE:
      case KI_KSI_END_IMAGE: break;
      case KI_KSI_LINE_SEGMENT: ok = numbers(r, 4); break;
      case KI_KSI_SCANLINE_HEADER:
        ok = numbers(r, 3);
        while (ok) {
          if (at + 4 > b.size()) break;  // a block may end with the stream
          const int count = b[at];
          // The colour is appended before the count is checked, so the terminator's three bytes
          // are taken off again below.
          r.colour.insert(r.colour.end(), b.begin() + static_cast<long>(at) + 1, b.begin() + static_cast<long>(at) + 4);
          at += 4;
          if (count == 0) {
            r.colour.resize(r.colour.size() - 3);
            break;
          }
          r.runs.push_back(count);
        }
        break;
      case KI_KSI_IMAGE_PRIMITIVE: {
        ok = numbers(r, 2);
        if (!ok) break;
        const KtBitfield kind = static_cast<KtBitfield>(r.numbers[0]) & KI_IMAGE_PRIM_SELECT;
        // Polygons and polylines carry two numbers a point, so a count of 3 means 6 numbers. The
        // other kinds are stored with count 0 and have a fixed payload, set below.
        size_t n = 2 * static_cast<size_t>(r.numbers[1]);
        if (kind == KI_IMAGE_PRIM_CIRCLE || kind == KI_IMAGE_PRIM_CIRCLE_FILL) n = 3;
        if (kind == KI_IMAGE_PRIM_ELLIPSE || kind == KI_IMAGE_PRIM_ELLIPSE_FILL) n = 4;
        if (kind == KI_IMAGE_PRIM_ARC) n = 6;
        ok = numbers(r, n);
        break;
      }
      default: ok = false;
    }
    if (!ok) {
      out.push_back(Record{});
      break;
    }
    out.push_back(r);
  }
  return out;
}

std::vector<Record> of_token(const std::vector<Record> &all, int token) {
  std::vector<Record> out;
  for (const Record &r : all)
    if (r.token == token) out.push_back(r);
  return out;
}

Stream &Stream::i32(KtInt32 v) {
  const auto u = static_cast<KtNat32>(v);
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(u >> s));
  return *this;
}

Stream &Stream::text(const std::string &s) {
  // The text may have at most 255 bytes, because the length byte keeps only the low eight bits
  // while all bytes are appended.
  b.push_back(static_cast<unsigned char>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  return *this;
}

KtImage *read_file(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  KtImage *image = KiImageReadFromFile(f, path.c_str());
  std::fclose(f);
  return image;
}

KtStatus read_bytes(const Bytes &b, KtImage **out, KtStatus *test) {
  *out = nullptr;
  FILE *f = std::tmpfile();
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::rewind(f);
  _KtDriver *d = KiDriverFindFromName("kidrvksi");
  KtImage *image = KiImageCreate();
  if (!image) {
    std::fclose(f);
    return KI_COND_NO_MEMORY;
  }
  image->file = f;
  KtStatus st = KiDriverInputTest(d, image);
  if (test) *test = st;
  if (st == 0) {
    st = KiImageAllocateData(image);
    if (st == 0) {
      // A fill other than zero lets pixels the replay left alone be told from black ones.
      std::memset(image->data, 0x55, static_cast<size_t>(image->row_offset) * image->height);
      // Recognition has already read from the file, so the replay has to start again at the first
      // byte.
      std::rewind(f);
      st = KiDriverInputData(d, image);
    }
  }
  // The image goes to the caller and must not keep a pointer to the stream closed next.
  image->file = nullptr;
  std::fclose(f);
  *out = image;
  return st;
}

}  // namespace kstest
