// The geometry output module's record, its text writer and the primitive text.
#ifndef KI_GE_INTERNAL_H
#define KI_GE_INTERNAL_H

#include <cstdio>

#include "ki_hash.h"
#include "kigeom.h"
#include "kigeoout.h"

struct _KtShader;
struct _KtGenericReference;
struct _KtMaterial;

namespace kigeoout {

// A line of text that grows as it is filled; its storage comes from the memory
// module and is kept between lines.
struct Text {
  char *chars = nullptr;
  KtNat32 length = 0;
  KtNat32 capacity = 0;
};

// Where the properties of the last contents written lie (-1: absent).
struct Offsets {
  KtContents *contents = nullptr;
  KtInt32 polys = -1, verts = -1;
  KtInt32 vrefs = -1, poly_next = -1;
  KtInt32 world = -1, vert_next = -1, screen = -1, colour = -1, normal = -1;
};

using InterruptCheck = KtStatus (*)(void);
using TextOutput = KtStatus (*)(void *driver, const char *text);

struct GeRecord {
  std::FILE *file = nullptr;
  KtBoolean expand = 0;
  KtBitfield selection = 0;
  Text line;     // the line being written
  Text pending;  // items gathered for a line of an array
  // Visited during a run (null between runs: nothing is suppressed).
  KtHashTable prims_written = nullptr;
  KtHashTable lists_written = nullptr;
  KtHashTable unsupported = nullptr;
  KtHashTable materials_written = nullptr;
  KtHashTable shaders_written = nullptr;
  KtHashTable bound = nullptr;  // primitives whose material-set line is written
  _KtMaterial *default_material = nullptr;  // what a new polygon gets, found at each run
  // The expanded input list and the temporary primitives the expansion made.
  _pref *expanded = nullptr;
  _pref *temporaries = nullptr;
  KtContents *output_contents = nullptr;
  Offsets offsets;
  InterruptCheck interrupt = nullptr;
  TextOutput text_output = nullptr;  // the driver module's text output (null driver: the current one)
  KtStatus *status_word = nullptr;
  KtImplicitSurfaceQuery surface_query = nullptr;
};

GeRecord *record();

// The visited tables (a null table holds nothing and records nothing).
inline bool in(KtHashTable table, const void *key) {
  return table && KiHashTableExtractRecord(table, const_cast<void *>(key)) != nullptr;
}
inline KtStatus mark(KtHashTable table, const void *key) {
  return table ? KiHashTableStoreRecord(table, const_cast<void *>(key), const_cast<void *>(key)) : 0;
}

// Text.
KtStatus text_reserve(Text &t, KtNat32 size);
void text_free(Text &t);
KtStatus text_append(Text &t, const char *format, ...) __attribute__((format(printf, 2, 3)));
void text_clear(Text &t);
// Writes the text whole to the output file, or to the current driver's text output.
KtStatus put(const char *text);
// Formats a line into the line buffer and writes it.
KtStatus emit(const char *format, ...) __attribute__((format(printf, 1, 2)));

// An object's script name: its address as "0x" and lowercase hex with a "P" after
// it, reversed character by character, and a trailing space ("Pc3b2a1x0 ").
struct Name {
  char text[2 * sizeof(void *) + 8];
};
Name name_of(const void *object);

// The interrupt check: 0x40 (also ORed into the system status word) when the
// driver reports an interrupt or the status word already holds one.
KtStatus interrupted();
void status_word_clear();

// Primitive text.
KtStatus write_primitive(KtPrim *prim);
KtStatus write_list(_pref *first);
KtStatus write_single(KtPrim *prim);
KtStatus write_polygons(KtPrim *prim, KtPolygon *polygon);
KtStatus expand_list(_pref *first, _pref **expanded);
void release_expansion();

// The shading sections.
KtStatus find_default_material();
KtStatus write_data(const _data *value);
KtStatus write_shader(_KtShader *shader);
KtStatus write_shader_list(_KtGenericReference *list);
KtStatus write_materials(_pref *list);
KtStatus write_lights();

// The scene section: background, foreground, environment and the current view.
KtStatus write_scene();
KtStatus write_view();

}  // namespace kigeoout

#endif
