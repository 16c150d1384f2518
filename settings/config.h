#pragma once

#include <stdint.h>

namespace zandelorix {

// Reads Zandelorix.ini from folder 22 into the settings of the resident
// state; every setting the file does not give stays zero.
void get_ini_key();

// Value parsers: each reads one bare value text and always yields a number.
int32_t Char2Key(const char *text);
int32_t h2i(const char *text);
int32_t char2int(const char *text);
int32_t onoff2int(const char *text);

}  // namespace zandelorix
