// The session manager's built-in interface shaders: prototypes of the interface class
// that the shader database learns at the start.

#include "sn_entry.h"

void ks_sn_register_builtin_interfaces(void) {}
