/*
 * ki_data_deep.hpp - typed values with what they point to: texts, element arrays
 * and lists of texts, copied into and freed from system memory. For the modules that
 * keep values they did not make (archives, object streams, unknown shaders). Not part
 * of the call interface: the modules link the kernel statically.
 */
#ifndef KI_DATA_DEEP_HPP
#define KI_DATA_DEEP_HPP

#include "ki_types.h"

/* Frees what a typed value points to and clears the pointer. */
void ks_ss_data_free_deep(_data *value);
/* Copies what it points to; false when out of memory (the value is then left shallow). */
bool ks_ss_data_copy_deep(_data *value);

#endif /* KI_DATA_DEEP_HPP */
