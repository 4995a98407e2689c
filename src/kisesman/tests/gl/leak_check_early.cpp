// The leak check runs after the tests, before the OpenGL library tears its threads down.
#include "ki_leak_check_early.h"
