// The byte layer of mesh files: the default write and read functions over the C
// file of control 0x460001 (the reader through a buffer of 1024 bytes, reading
// whole tokens of the text form), and the fields both forms are made of.

#include <algorithm>
#include <cstdlib>

#include "mi_internal.h"

namespace {

constexpr KtNat32 kWriteChunk = 1 << 16;

bool is_space(unsigned char b) { return b == ' ' || b == '\n'; }

// Moves the unread bytes to the front and reads from the file until at least
// `want` bytes are buffered or the file ends.
void refill(MiContext *c, KtNat32 want) {
  if (c->buffer_pos && c->buffer_unread) std::memmove(c->buffer, c->buffer + c->buffer_pos, c->buffer_unread);
  c->buffer_pos = 0;
  while (c->buffer_unread < want) {
    const size_t got = std::fread(c->buffer + c->buffer_unread, 1, mi::kReadBuffer - c->buffer_unread, c->file);
    if (got == 0) break;
    c->buffer_unread += KtNat32(got);
    if (c->file_left != mi::kUnknownLeft) c->file_left = got < c->file_left ? c->file_left - got : 0;
  }
}

// The next byte, or -1 at the end of the file.
int next_byte(MiContext *c) {
  if (!c->buffer_unread) refill(c, 1);
  if (!c->buffer_unread) return -1;
  --c->buffer_unread;
  return c->buffer[c->buffer_pos++];
}

int peek_byte(MiContext *c) {
  if (!c->buffer_unread) refill(c, 1);
  return c->buffer_unread ? c->buffer[c->buffer_pos] : -1;
}

constexpr char kHex[] = "0123456789abcdef";

unsigned hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return unsigned(ch - '0');
  if (ch >= 'A' && ch <= 'F') return unsigned(ch - 'A' + 10);
  if (ch >= 'a' && ch <= 'f') return unsigned(ch - 'a' + 10);
  return 0;  // anything else counts as 0
}

}  // namespace

/* ---- the default functions ------------------------------------------------------------------------------- */

KtStatus ks_mi_default_write(KtNat32 length, const void *bytes) {
  MiContext *c = ks_mi_context();
  if (!c || c->form == KI_MESH_FORM_NONE) return 0;
  if (!c->file) return mi::kBadArg;
  if (!length) return 0;
  if (!bytes) return mi::kBadArg;
  // A short write is a failed save, not a file that merely lacks its end.
  return std::fwrite(bytes, 1, length, c->file) == length ? 0 : mi::kFail;
}

KtStatus ks_mi_default_read(KtNat32 *length, void *destination) {
  MiContext *c = ks_mi_context();
  if (!c || !length) return mi::kBadArg;
  if (!c->file) return mi::kBadArg;
  if (c->form == KI_MESH_FORM_NONE) return 0;
  if (!c->buffer) {
    c->buffer = static_cast<unsigned char *>(KiAllocate(mi::kReadBuffer));
    if (!c->buffer) return mi::kNoMemory;
    c->buffer_pos = c->buffer_unread = 0;
  }
  auto *out = static_cast<unsigned char *>(destination);
  if (c->form == KI_MESH_FORM_TEXT && *length == 0) {
    // A token: white space before it is skipped, and so is the white space after it.
    int b;
    while ((b = next_byte(c)) >= 0 && is_space(static_cast<unsigned char>(b))) {
    }
    if (b < 0) return mi::kFail;
    KtNat32 n = 0;
    for (;;) {
      if (n == mi::kNameMax) return mi::kFail;  // longer than any token of the file
      if (out) out[n] = static_cast<unsigned char>(b);
      ++n;
      b = next_byte(c);
      // A file that ends inside a token was cut short.
      if (b < 0) return mi::kFail;
      if (is_space(static_cast<unsigned char>(b))) break;
    }
    if (out) out[n] = 0;
    while ((b = peek_byte(c)) >= 0 && is_space(static_cast<unsigned char>(b))) next_byte(c);
    *length = n;
    return 0;
  }
  const KtNat32 want = *length;
  if (want > mi::kReadBuffer) return mi::kFail;  // more than the buffer can ever hold
  if (c->buffer_unread < want) refill(c, want);
  if (c->buffer_unread < want) return mi::kFail;
  if (out) std::memcpy(out, c->buffer + c->buffer_pos, want);
  c->buffer_pos += want;
  c->buffer_unread -= want;
  return 0;
}

void ks_mi_reader_reset(MiContext *c) {
  c->buffer_pos = c->buffer_unread = 0;
  c->file_left = mi::kUnknownLeft;
  if (!c->file) return;
  const long at = std::ftell(c->file);
  if (at < 0 || std::fseek(c->file, 0, SEEK_END) != 0) return;
  const long end = std::ftell(c->file);
  if (std::fseek(c->file, at, SEEK_SET) != 0) {
    c->file_left = mi::kUnknownLeft;
    return;
  }
  if (end >= at) c->file_left = uint64_t(end - at);
}

void ks_mi_swap(void *bytes, KtNat32 count, KtNat32 element) {
  if (element < 2) return;
  auto *p = static_cast<unsigned char *>(bytes);
  for (KtNat32 at = 0; at + element <= count; at += element) std::reverse(p + at, p + at + element);
}

/* ---- writing fields -------------------------------------------------------------------------------------- */

MiWriter::~MiWriter() { KiDeallocate(buffer_); }

KtStatus MiWriter::put(const void *bytes, KtNat32 count) {
  if (status_) return status_;
  if (!buffer_) {
    buffer_ = static_cast<unsigned char *>(KiAllocate(kWriteChunk));
    if (!buffer_) return status_ = mi::kNoMemory;
  }
  const auto *p = static_cast<const unsigned char *>(bytes);
  while (count) {
    if (used_ == kWriteChunk && flush()) return status_;
    const KtNat32 n = std::min(count, kWriteChunk - used_);
    std::memcpy(buffer_ + used_, p, n);
    used_ += n;
    p += n;
    count -= n;
  }
  return 0;
}

KtStatus MiWriter::flush() {
  if (status_ || !used_) return status_;
  const KtNat32 n = used_;
  used_ = 0;
  if (!c_->write) return status_ = mi::kFail;
  if (KtStatus st = c_->write(n, buffer_)) status_ = st;
  return status_;
}

KtStatus MiWriter::number(KtInt32 v) {
  if (c_->form == KI_MESH_FORM_TEXT) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, " %d", v);
    return put(text, KtNat32(n));
  }
  return put(&v, 4);
}

KtStatus MiWriter::string(const char *s) {
  const char *text = s ? s : "";
  const KtNat32 n = KtNat32(std::strlen(text));
  if (c_->form == KI_MESH_FORM_TEXT) {
    put(" ", 1);
    put(text, n);
    return put(" ", 1);
  }
  return put(text, n + 1);
}

KtStatus MiWriter::raw(const void *bytes, KtNat32 count) {
  if (c_->form != KI_MESH_FORM_TEXT) return put(bytes, count);
  const auto *p = static_cast<const unsigned char *>(bytes);
  char pair[64];
  KtNat32 n = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    pair[n++] = kHex[p[i] >> 4];
    pair[n++] = kHex[p[i] & 0xF];
    if (n == sizeof pair) {
      put(pair, n);
      n = 0;
    }
  }
  return n ? put(pair, n) : status_;
}

KtStatus MiWriter::line_end() { return c_->form == KI_MESH_FORM_TEXT ? put("\n", 1) : status_; }

KtStatus MiWriter::magic(const char *four) { return put(four, 4); }

/* ---- reading fields -------------------------------------------------------------------------------------- */

KtStatus MiReader::exactly(void *destination, KtNat32 count) {
  if (!count) return 0;
  if (!c_->read) return mi::kFail;
  KtNat32 n = count;
  return c_->read(&n, destination);
}

KtStatus MiReader::magic(char four[4]) { return exactly(four, 4); }

KtStatus MiReader::number(KtInt32 *v) {
  if (c_->form == KI_MESH_FORM_TEXT) {
    char token[mi::kTokenRoom];
    KtNat32 n = 0;
    if (!c_->read) return mi::kFail;
    if (KtStatus st = c_->read(&n, token)) return st;
    if (n == 0 || n > mi::kNumberMax) return mi::kFail;
    token[n] = 0;
    const char *p = token;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (!*p) return mi::kFail;
    int64_t value = 0;
    for (; *p; ++p) {
      if (*p < '0' || *p > '9') return mi::kFail;
      value = value * 10 + (*p - '0');
      if (value > int64_t(INT32_MAX) + 1) return mi::kFail;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return mi::kFail;
    *v = KtInt32(value);
    return 0;
  }
  KtInt32 w = 0;
  if (KtStatus st = exactly(&w, 4)) return st;
  if (swapping()) ks_mi_swap(&w, 4, 4);
  *v = w;
  return 0;
}

KtStatus MiReader::string(const char **s) {
  char *out = c_->string;
  if (c_->form == KI_MESH_FORM_TEXT) {
    KtNat32 n = 0;
    if (!c_->read) return mi::kFail;
    if (KtStatus st = c_->read(&n, out)) return st;
    if (n > mi::kNameMax) return mi::kFail;
    out[n] = 0;
    *s = out;
    return 0;
  }
  // Byte by byte up to a NUL, space or line feed.
  for (KtNat32 n = 0;; ++n) {
    unsigned char b = 0;
    if (KtStatus st = exactly(&b, 1)) return st;
    if (b == 0 || b == ' ' || b == '\n') {
      out[n] = 0;
      *s = out;
      return 0;
    }
    if (n == mi::kNameMax) return mi::kFail;
    out[n] = static_cast<char>(b);
  }
}

KtStatus MiReader::raw(void *destination, KtNat32 count, KtNat32 element) {
  if (c_->form == KI_MESH_FORM_TEXT) {
    if (count > UINT32_MAX / 2) return mi::kFail;
    const KtNat32 chars = 2 * count;
    if (chars > text_size_) {
      KiDeallocate(text_);
      text_size_ = 0;
      text_ = static_cast<char *>(KiAllocate(chars));
      if (!text_) return mi::kNoMemory;
      text_size_ = chars;
    }
    if (KtStatus st = exactly(text_, chars)) return st;
    auto *out = static_cast<unsigned char *>(destination);
    if (out)
      for (KtNat32 i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(hex_value(text_[2 * i]) << 4 | hex_value(text_[2 * i + 1]));
    return 0;
  }
  if (KtStatus st = exactly(destination, count)) return st;
  if (destination && swapping()) {
    if (element > mi::kSwapMax) return mi::kFail;  // larger than any element a reader swaps
    ks_mi_swap(destination, count, element);
  }
  return 0;
}

KtStatus MiReader::skip(KtNat32 count) {
  // Through a scratch block: a read function is never asked to drop bytes.
  unsigned char scratch[256];
  while (count) {
    const KtNat32 n = std::min<KtNat32>(count, sizeof scratch / 2);
    if (KtStatus st = raw(scratch, n, 1)) return st;
    count -= n;
  }
  return 0;
}
