/*
 * sn_shade_compile.h - the text form of the shader table and its compilation into
 * the binary form. Not part of the call interface.
 */
#ifndef KI_SN_SHADE_COMPILE_H
#define KI_SN_SHADE_COMPILE_H

#include <string>

#include "shaders/sn_shade.h"

/* Compiles the text file at `path` into the table and writes the binary form beside
 * it; 0 or the failure. */
KtStatus sn_shade_load_ascii_shader_tables(KtSnShadeTable *table, const char *path);
/* A number of the text form: 0b binary ('-' between digits), bitN, or the usual
 * prefixes; false when refused. */
bool sn_shade_parse_number(const char *word, KtNat32 *out);
/* The binary form's path for a source path (".dat" replaced, else ".lob" added). */
std::string sn_shade_binary_path(const std::string &source);
/* Writes the table's binary form to `path` through a temporary file renamed over it. */
KtStatus sn_shade_write_binary(const char *path);

#endif /* KI_SN_SHADE_COMPILE_H */
