// Typed values with what they point to (strings, element arrays, string lists),
// shared by the object streams and the archive module: their deep copies and
// their release. Not part of the call interface.
#ifndef KI_LO_VALUES_H
#define KI_LO_VALUES_H

#include "ki_data_deep.hpp"
#include "ki_types.h"

// Frees what a typed value points to and clears the pointer.
inline void ks_lo_data_free_deep(_data *value) { ks_ss_data_free_deep(value); }
// Copies what it points to; false when out of memory (the value is then left shallow).
inline bool ks_lo_data_copy_deep(_data *value) { return ks_ss_data_copy_deep(value); }

// The contents a primitive that is a shader's "primitive" argument is written with
// (made with the geometry module's default contents set to none); null when the
// geometry module cannot make it.
struct _KtContents;
struct _KtContents *ks_lo_primitive_argument_contents(void);

#endif
