/*
 * qt_atoms.h - the movie file's atoms: big-endian fields written to a seekable
 * stream, each atom's size patched in when it ends. Every write is checked: the
 * first failure sticks and the movie fails with it.
 */
#ifndef KI_QT_ATOMS_H
#define KI_QT_ATOMS_H

#include <cstdint>
#include <cstdio>

#include "ki_types.h"

namespace qt {

// The fixed-point words of the format: signed 16.16 and 8.8.
KtNat32 fixed32(double value);
KtNat16 fixed16(double value);

// Whether a movie can be written to the stream: its atoms' sizes are patched by seeking.
bool seekable(FILE *f);

class AtomWriter {
 public:
  explicit AtomWriter(FILE *f) : f_(f) {}
  bool ok() const { return ok_; }

  void nat32(KtNat32 v);
  void nat16(KtNat16 v);
  void nat8(KtNat8 v);
  void ostype(const char *type);  // four characters as they stand
  void reserved(size_t count);
  // A length byte and the text; with field > 0 padded with zeros to field - 1 bytes
  // (a longer text is cut to fit its field).
  void pstring(const char *text, size_t field);
  void inat_pstring(const char *text);  // nat16 length, nat16 language 0, the text
  void fixed32(double v) { nat32(qt::fixed32(v)); }
  void fixed16(double v) { nat16(qt::fixed16(v)); }
  void identity_matrix();
  // A placeholder size and the type; the atom's start, -1 after a failure.
  long atom_begin(const char *type);
  // The size written at the start; the position is the end again.
  void atom_end(long start);

 private:
  void bytes(const void *p, size_t n);
  FILE *f_;
  bool ok_ = true;
};

}  // namespace qt

#endif /* KI_QT_ATOMS_H */
