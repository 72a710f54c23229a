// The library's exported read-only constants.
#include "morvane.h"
#include "fit/effect_size.h"

extern "C" {
const int outrows = FIT_RESULT_LENGTH; // values in one fit result
const bool isdebug = false;
}
