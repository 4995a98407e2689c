/*
 * ki_image_file.hpp - what the image-file drivers share: a block of the kernel's
 * allocator owned by one scope, the size checks of picture headers, a buffered
 * reader of an open file, and the in-memory driver opened on the image being
 * read. For module code only; not part of the call interface.
 */
#ifndef KI_IMAGE_FILE_HPP
#define KI_IMAGE_FILE_HPP

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "ki_support.hpp"
#include "kidriver.h"
#include "kimemman.h"

namespace ki::imgfile {

/* ---- a block of the kernel's allocator, freed with its owner ------------------------------------- */

class Block {
 public:
  Block() = default;
  ~Block() { KiDeallocate(data_); }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;

  // At least `size` bytes (the contents are kept); false when they cannot be had.
  bool reserve(size_t size) {
    if (size <= capacity_) return true;
    if (size > 0xFFFFFFFFu) return false;
    void *grown = KiReallocate(data_, static_cast<KtNat32>(size));
    if (!grown) return false;
    data_ = grown;
    capacity_ = size;
    return true;
  }
  // Hands the block over to the caller (who frees it with KiDeallocate).
  void *release() {
    void *d = data_;
    data_ = nullptr;
    capacity_ = 0;
    return d;
  }
  unsigned char *bytes() const { return static_cast<unsigned char *>(data_); }
  size_t capacity() const { return capacity_; }

 private:
  void *data_ = nullptr;
  size_t capacity_ = 0;
};

/* ---- sizes from headers ------------------------------------------------------------------------------ */

// Whether a picture of width x height pixels of `bytes` bytes each can be held by
// an image: both sides positive, a row's bytes within 31 bits and the whole within
// 32 bits (the limits of the image record and of the kernel's blocks).
inline bool size_fits(int64_t width, int64_t height, int64_t bytes) {
  if (width <= 0 || height <= 0 || bytes <= 0) return false;
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  const uint64_t row = static_cast<uint64_t>(width) * static_cast<uint64_t>(bytes);
  return row <= 0x7FFFFFFFu && row * static_cast<uint64_t>(height) <= 0xFFFFFFFFu;
}

// The byte length of an open file (or memory stream), its position left where it
// was; -1 when the stream has no length (a pipe, a terminal).
inline int64_t file_size(FILE *file) {
  if (!file) return -1;
  struct stat st;
  const int fd = fileno(file);
  if (fd >= 0 && fstat(fd, &st) == 0) return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  const long at = std::ftell(file);
  if (at < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  std::fseek(file, at, SEEK_SET);
  return end;
}

/* ---- reading ------------------------------------------------------------------------------------------ */

// Reads an open file through a buffer of its own, from the file's position when it
// is made. settle() puts the file's position where the reading stopped, so that a
// caller finds the file as if it had been read byte by byte.
class Reader {
 public:
  explicit Reader(FILE *file) : file_(file), base_(file ? std::ftell(file) : -1) {}
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  bool ok() const { return file_ && base_ >= 0; }
  // The file position of the next byte.
  int64_t tell() const { return base_ + static_cast<int64_t>(next_); }

  // One byte, or -1 at the end of the file or on an error.
  int byte() {
    if (next_ == filled_ && !fill()) return -1;
    return buffer_[next_++];
  }
  // Exactly n bytes, or false (what was there has been taken).
  bool read(void *out, size_t n) {
    auto *p = static_cast<unsigned char *>(out);
    while (n > 0) {
      if (next_ == filled_ && !fill()) return false;
      size_t take = filled_ - next_;
      if (take > n) take = n;
      std::memcpy(p, buffer_ + next_, take);
      next_ += take;
      p += take;
      n -= take;
    }
    return true;
  }
  // Passes over n bytes; false when the file ends first.
  bool skip(uint64_t n) {
    while (n > 0) {
      if (next_ == filled_ && !fill()) return false;
      uint64_t take = filled_ - next_;
      if (take > n) take = n;
      next_ += static_cast<size_t>(take);
      n -= take;
    }
    return true;
  }
  // Moves to an absolute file position.
  bool seek(int64_t position) {
    if (!file_ || position < 0) return false;
    if (position >= base_ && position <= base_ + static_cast<int64_t>(filled_)) {
      next_ = static_cast<size_t>(position - base_);
      return true;
    }
    if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) return false;
    base_ = position;
    next_ = filled_ = 0;
    return true;
  }
  void settle() {
    if (file_ && base_ >= 0) std::fseek(file_, static_cast<long>(tell()), SEEK_SET);
  }

 private:
  bool fill() {
    if (!file_ || base_ < 0) return false;
    base_ += static_cast<int64_t>(filled_);
    next_ = filled_ = 0;
    filled_ = std::fread(buffer_, 1, sizeof buffer_, file_);
    return filled_ > 0;
  }

  FILE *file_;
  int64_t base_;  // the file position of buffer_[0]
  size_t next_ = 0, filled_ = 0;
  unsigned char buffer_[16384];
};

/* ---- the in-memory driver opened on the image being read ------------------------------------------------ */

// Display begin on the in-memory driver, the image as its KI_CONTROL_DRIVER_IMAGE
// and image begin over the whole picture; image end and display end when it goes.
// Rows are delivered by absolute row number: the module's set-at-origin control is
// held off while the target is open (a region placed at its origin would move rows
// given by their picture positions) and put back afterwards.
class MemoryTarget {
 public:
  explicit MemoryTarget(KtImage *image) : driver_(KiDriverFindFromName("kidrvimg")), image_(image) {
    if (!driver_ || !image_) {
      status_ = KI_STATUS_FAIL;
      return;
    }
    _data origin = ki::data_none();
    KiControlGet(KI_CONTROL_DRIVER_SET_AT_ORIGIN, &origin);
    saved_origin_ = origin.type == KI_TYPE_BOOLEAN && origin.value.boolean;
    if (saved_origin_) {
      _data off = ki::data_bool(0);
      KiControlSet(KI_CONTROL_DRIVER_SET_AT_ORIGIN, &off);
    }
    status_ = KiDriverDisplayBegin(driver_);
    if (KI_FAILED(status_)) return;
    displayed_ = true;
    _data target = ki::data_ptr(image_);
    KiControlSet(KI_CONTROL_DRIVER_IMAGE, &target);
    status_ = begin(0, image_->width - 1, 0, image_->height - 1);
  }
  ~MemoryTarget() {
    end();
    if (displayed_) KiDriverDisplayEnd(driver_);
    if (saved_origin_) {
      _data on = ki::data_bool(1);
      KiControlSet(KI_CONTROL_DRIVER_SET_AT_ORIGIN, &on);
    }
  }
  MemoryTarget(const MemoryTarget &) = delete;
  MemoryTarget &operator=(const MemoryTarget &) = delete;

  // 0 once the image is begun; else the failing status.
  KtStatus status() const { return status_; }
  _KtDriver *driver() const { return driver_; }

  KtStatus begin(KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax) {
    end();
    const KtStatus st = KiDriverImageBegin(driver_, xmin, xmax, ymin, ymax);
    begun_ = !KI_FAILED(st);
    return st;
  }
  KtStatus end() {
    if (!begun_) return 0;
    begun_ = false;
    return KiDriverImageEnd(driver_);
  }
  KtStatus rgb(KtInt32 y, const KtNat8 *row) { return KiDriverScanRGBNat8(driver_, y, row); }
  KtStatus rgba(KtInt32 y, const KtNat8 *row) { return KiDriverScanRGBANat8(driver_, y, row); }

 private:
  _KtDriver *driver_;
  KtImage *image_;
  KtStatus status_ = 0;
  bool displayed_ = false, begun_ = false, saved_origin_ = false;
};

/* ---- byte order ------------------------------------------------------------------------------------------- */

inline KtNat32 be32(const unsigned char *p) {
  return static_cast<KtNat32>(p[0]) << 24 | static_cast<KtNat32>(p[1]) << 16 | static_cast<KtNat32>(p[2]) << 8 | p[3];
}
inline KtNat32 le32(const unsigned char *p) {
  return static_cast<KtNat32>(p[3]) << 24 | static_cast<KtNat32>(p[2]) << 16 | static_cast<KtNat32>(p[1]) << 8 | p[0];
}
inline KtNat16 le16(const unsigned char *p) { return static_cast<KtNat16>(p[0] | p[1] << 8); }
inline KtNat16 be16(const unsigned char *p) { return static_cast<KtNat16>(p[0] << 8 | p[1]); }
inline void put_be32(unsigned char *p, KtNat32 v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline void put_le32(unsigned char *p, KtNat32 v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline void put_le16(unsigned char *p, KtNat16 v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

/* ---- the controls every file driver answers alike ------------------------------------------------------ */

// What a file driver tells of itself through controls that cannot be set.
struct DriverFacts {
  const char *name;    // KI_CONTROL_DRIVER_NAME
  const char *suffix;  // KI_CONTROL_DRIVER_FILE_SUFFIX
  KtBitfield capability;
  const char *format;  // KI_CONTROL_DRIVER_FORMAT_NAME
};

// The driver's answer to the name, suffix, capability or format-name control;
// 0x12 for any other key.
inline KtStatus answer_fact(const DriverFacts &f, KtNat32 key, _data *value) {
  switch (key) {
    case KI_CONTROL_DRIVER_NAME: return ki::answer(value, ki::data_string(f.name));
    case KI_CONTROL_DRIVER_FILE_SUFFIX: return ki::answer(value, ki::data_string(f.suffix));
    case KI_CONTROL_DRIVER_CAPABILITY: return ki::answer(value, ki::data_bits(f.capability));
    case KI_CONTROL_DRIVER_FORMAT_NAME: return ki::answer(value, ki::data_string(f.format));
    default: return KI_COND_BAD_ARG;
  }
}

// The FILE control: a set takes the stream the value points to (its type code is
// not looked at) into `slot`; a get answers `current`, the stream written to.
inline KtStatus file_control(bool set, FILE *&slot, FILE *current, _data *value) {
  if (!set) return ki::answer(value, ki::data_ptr(current));
  slot = static_cast<FILE *>(value->value.ptr);
  return 0;
}

// An enumerated control's answer.
inline _data data_enum(KtInt32 v) {
  _data d = ki::data_int32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

// An enumerated setting: a get answers `field`; a set takes one of the allowed
// values, any other is refused (0x12) and the setting kept.
inline KtStatus enum_control(bool set, KtInt32 &field, _data *value, std::initializer_list<KtInt32> allowed) {
  if (!set) return ki::answer(value, data_enum(field));
  for (KtInt32 v : allowed)
    if (value->value.int32 == v) {
      field = v;
      return 0;
    }
  return KI_COND_BAD_ARG;
}

// The controls a driver's own do not take: the facts answer gets, sets are refused.
inline KtStatus fact_control(bool set, const DriverFacts &f, KtNat32 key, _data *value) {
  return set ? KI_COND_BAD_ARG : answer_fact(f, key, value);
}

// A module's control set and get over one function of (set, key, value).
template <KtStatus (*Control)(bool, KtNat32, _data *)>
KtStatus control_set(KtNat32 key, _data *value) {
  return Control(true, key, value);
}
template <KtStatus (*Control)(bool, KtNat32, _data *)>
KtStatus control_get(KtNat32 key, _data *value) {
  return Control(false, key, value);
}

/* ---- the module entry --------------------------------------------------------------------------------- */

// The call-back query of a driver module: `function` names the call-back for an id
// (or nothing); only gets are answered.
inline KtStatus answer_callback(KtFunc (*function)(KtNat32), KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  *word = function(id);
  return 0;
}

// A driver's state record in a block of the kernel's allocator; nullptr when the
// block cannot be had.
template <typename State>
State *create_state() {
  void *block = KiAllocate(sizeof(State));
  return block ? new (block) State{} : nullptr;
}

// Ends the record create_state made (its members' destructors run) and clears the
// pointer; nothing for a null one.
template <typename State>
void destroy_state(State *&state) {
  if (!state) return;
  state->~State();
  KiDeallocate(state);
  state = nullptr;
}

}  // namespace ki::imgfile

#endif /* KI_IMAGE_FILE_HPP */
