/*
 * sn_write_contents.h - the contents primitives are written with into object streams:
 * for the scope's life the geometry module's default contents is null and its write
 * contents control holds the properties the session manager keeps. Not part of the
 * call interface.
 */
#ifndef KI_SN_WRITE_CONTENTS_H
#define KI_SN_WRITE_CONTENTS_H

#include "kigeom.h"
#include "ki_support.hpp"
#include "kisystem.h"

/* The properties a written primitive keeps. */
constexpr KtNat32 kSnWrittenCodes[] = {0x10A, 0x106, 0x10B, 0x123, 0x14A, 0x140, 0x124, 0x111, 0x112, 0x113,
                                       0x114, 0x115, 0x116, 0x117, 0x118, 0x119, 0x11A, 0x11B, 0x11C, 0x11D,
                                       0x120, 0x121, 0x122, 0x12D, 0x12E, 0x127, 0x128, 0x14F, 0x204, 0x202,
                                       0x402, 0x401, 0x406, 0x40A, 0x404, 0x407, 0x409, 0x408, 0x405, 0x14D};

/* Sets both for its life and puts them back after. */
class KtSnWriteContents {
 public:
  KtSnWriteContents()
      : KtSnWriteContents(KiContentsMatch(KtNat32(sizeof kSnWrittenCodes / sizeof kSnWrittenCodes[0]), kSnWrittenCodes)) {}
  explicit KtSnWriteContents(KtContents *contents) : default_(KiContentsGetDefault()) {
    held_ = KiControlGet(KI_CONTROL_WRITE_CONTENTS, &control_) == 0;
    KiContentsSetDefault(nullptr);
    _data d = ki::data_ptr(contents);
    if (held_) KiControlSet(KI_CONTROL_WRITE_CONTENTS, &d);
  }
  ~KtSnWriteContents() {
    KiContentsSetDefault(default_);
    if (held_) KiControlSet(KI_CONTROL_WRITE_CONTENTS, &control_);
  }
  KtSnWriteContents(const KtSnWriteContents &) = delete;
  KtSnWriteContents &operator=(const KtSnWriteContents &) = delete;

 private:
  KtContents *default_;
  _data control_ = ki::data_none();
  bool held_ = false;
};

#endif /* KI_SN_WRITE_CONTENTS_H */
