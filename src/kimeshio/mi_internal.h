// Inside the mesh-file module: the module context (one per thread, copied from
// the master), the field layer that writes and reads numbers, strings, raw bytes
// and line ends in either form, and the limits a reader holds a file to.
#ifndef KI_MI_INTERNAL_H
#define KI_MI_INTERNAL_H

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kimeshio.h"

namespace mi {

constexpr KtNat32 kModule = KI_MODULE_MESHIO;
constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtStatus kBadArg = KI_STATUS_BAD_ARG;     // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY; // 0x20000006

constexpr KtNat32 kVersion = 2;
constexpr KtNat32 kValueSize = 4;
constexpr KtNat32 kFurtherWord = 4;
constexpr KtNat32 kReadBuffer = 1024;
constexpr KtNat32 kNameMax = 128;   // characters of a name
constexpr KtNat32 kNumberMax = 11;  // characters of a decimal 32-bit number
constexpr KtNat32 kTokenRoom = kNameMax + 1;
constexpr KtNat32 kSwapMax = 64;    // the largest element a reader swaps

// What a reader accepts of a file: descriptions, codes of one mesh, and the
// vertices and polygons of one mesh.
constexpr KtInt32 kMaxProperties = 1024;
constexpr KtInt32 kMaxElements = 1 << 22;

constexpr KtNat32 kFlagsCode = 0x102;  // stands for the primitive's flag word
constexpr KtNat32 kSaveStateCode = 315;
constexpr const char *kSaveStateName = "kiradios:save_state";
constexpr KtNat32 kRadiosityPolygonCode = 0x21A;  // read with 4-byte elements
constexpr KtNat32 kCodeMoved = 50;                // codes that moved between systems
// The radiosity module's patch key: a pointer slot that holds a 32-bit number while
// that module saves or restores (control 0x460003).
constexpr KtNat32 kPatchKeyCode = 0x210;
constexpr const char *kPatchKeyName = "kiradios:patch";

// The blocks of the radiosity module's save state: element size and count.
constexpr KtNat32 kStateBlocks = 9;
constexpr KtNat32 kStateBlockSizes[kStateBlocks] = {4, 4, 4, 4, 4, 4, 4, 4, 4};
constexpr KtNat32 kStateBlockLengths[kStateBlocks] = {34, 14, 1, 1, 1, 1, 1, 14, 2};

// Pointer-valued type codes: 11 to 20, 22, 29, 35, 36, 40, 46 and 50 to 52.
constexpr bool is_pointer_type(KtNat32 type) {
  return (type >= 11 && type <= 20) || type == 22 || type == 29 || type == 35 || type == 36 || type == 40 ||
         type == 46 || (type >= 50 && type <= 52);
}

constexpr uint64_t kUnknownLeft = UINT64_MAX;

}  // namespace mi

struct MiContext {
  FILE *file;
  KtMeshWriteFunc write;
  KtMeshReadFunc read;
  KtMeshSaveFunc save;
  KtMeshLoadFunc load;
  KtNat32 form;           // the form being written or read (0 none)
  KtNat32 form_to_write;  // control 0x460002
  KtNat32 keys;           // control 0x460003
  KtNat32 swap;           // the file's byte order is not the machine's
  KtContents *load_contents;
  unsigned char *buffer;  // the default reader's buffer (this context's own)
  KtNat32 buffer_pos;
  KtNat32 buffer_unread;
  uint64_t file_left;     // bytes of the file not yet in the buffer, mi::kUnknownLeft when unknown
  char string[mi::kTokenRoom];
  KtNat32 save_state_code;
  KtNat32 save_state_size;
  KtNat32 master;
};

// The calling thread's context (null while the module is down).
MiContext *ks_mi_context();

// The default functions of call-backs 0x460001 and 0x460002.
KtStatus ks_mi_default_write(KtNat32 length, const void *bytes);
KtStatus ks_mi_default_read(KtNat32 *length, void *destination);
// Forgets what the default reader holds and, for a file it can measure, notes how
// many bytes the file still holds.
void ks_mi_reader_reset(MiContext *c);

/* ---- fields ------------------------------------------------------------------------------------------ */

// Writes the fields of a save in the context's form, gathering them into large
// pieces for the write function; the first failure is kept and ends the writing.
class MiWriter {
 public:
  explicit MiWriter(MiContext *c) : c_(c) {}
  ~MiWriter();
  MiWriter(const MiWriter &) = delete;
  MiWriter &operator=(const MiWriter &) = delete;
  KtStatus number(KtInt32 v);
  KtStatus string(const char *s);
  KtStatus raw(const void *bytes, KtNat32 count);
  KtStatus line_end();
  // Raw bytes in either form (the magic).
  KtStatus magic(const char *four);
  // Hands everything gathered to the write function; the status of every write so far.
  KtStatus flush();
  KtStatus status() const { return status_; }

 private:
  KtStatus put(const void *bytes, KtNat32 count);
  MiContext *c_;
  unsigned char *buffer_ = nullptr;
  KtNat32 used_ = 0;
  KtStatus status_ = 0;
};

// Reads the fields of a load in the context's form.
class MiReader {
 public:
  explicit MiReader(MiContext *c) : c_(c) {}
  ~MiReader() { KiDeallocate(text_); }
  MiReader(const MiReader &) = delete;
  MiReader &operator=(const MiReader &) = delete;
  KtStatus number(KtInt32 *v);
  // The string lands in the context's string buffer.
  KtStatus string(const char **s);
  // Raw bytes, swapped by elements of `element` bytes when the file's order differs.
  KtStatus raw(void *destination, KtNat32 count, KtNat32 element);
  // Raw bytes read and dropped.
  KtStatus skip(KtNat32 count);
  KtStatus magic(char four[4]);
  bool swapping() const { return c_->swap && c_->form == KI_MESH_FORM_BINARY; }

 private:
  KtStatus exactly(void *destination, KtNat32 count);
  MiContext *c_;
  char *text_ = nullptr;
  KtNat32 text_size_ = 0;
};

// Reverses the bytes of every element of `element` bytes.
void ks_mi_swap(void *bytes, KtNat32 count, KtNat32 element);

#endif /* KI_MI_INTERNAL_H */
