// The bundle: every module's library is linked in whole; this unit only makes
// sure the call interface's headers stand on their own.
#include "ki.h"
