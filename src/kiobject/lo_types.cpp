// The data-object types every stream knows: the atoms (words, floats, doubles,
// strings, wide strings), the end marker and the fixed composites, typed values,
// arrays, and the scene objects with their coders.

#include <initializer_list>

#include "lo_scene.h"

namespace {

// Fills the registry of data-object types that the object streams are coded with. The small coders
// move one value between memory and a stream, copying numbers with memcpy so that they may lie at
// any alignment, and two tables list the types created on top of them. KiDataObjectInstallAtoms
// registers the coders; KiDataObjectInstallIntermediates then builds the composites from the
// atoms, creates the typed value, the array and the scene types, and runs the scene, shader, image
// and geometry installers. The atoms have to come first, because a composite can only name members
// that are already registered.
KtStatus word_write(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  if (!value) return lo::kFail;
  KtNat32 w;
  std::memcpy(&w, value, 4);
  return ks_lo_write_word(s, w);
}

// The value is stored only on status 0; on any other status the caller's four bytes stay as they
// were.
KtStatus word_read(KtNat32, KtNat32, void *value, KtNat32, KtObjectStream *s) {
  if (!value) return lo::kFail;
  KtNat32 w = 0;
  KtStatus st = ks_lo_read_word(s, &w);
  if (st == 0) std::memcpy(value, &w, 4);
  return st;
}

// A float is read as a double narrowed to single when the writer stored it in 8 bytes.
KtStatus float_read(KtNat32 owner, KtNat32 type, void *value, KtNat32 version, KtObjectStream *s) {
  // The stored width belongs to the stream, not to the type, so it is looked up at each read. With
  // any width but 8 the float's four bytes are taken over as a word, bit for bit.
  if (s->float_size != 8) return word_read(owner, type, value, version, s);
  if (!value) return lo::kFail;
  KtDouble d = 0;
  KtStatus st = ks_lo_read_double(s, &d);
  if (st == 0) {
    const KtFloat f = static_cast<KtFloat>(d);
    std::memcpy(value, &f, 4);
  }
  return st;
}

KtStatus double_write(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  if (!value) return lo::kFail;
  KtDouble d;
  std::memcpy(&d, value, 8);
  return ks_lo_write_double(s, d);
}

KtStatus double_read(KtNat32, KtNat32, void *value, KtNat32, KtObjectStream *s) {
  if (!value) return lo::kFail;
  KtDouble d = 0;
  KtStatus st = ks_lo_read_double(s, &d);
  if (st == 0) std::memcpy(value, &d, 8);
  return st;
}

// A string is written from its characters and read into the place of its pointer.
KtStatus string_write(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  // A null value is passed on here, where the numeric coders refuse it, because the value is
  // itself the text pointer.
  return ks_lo_write_string(s, static_cast<const char *>(value));
}

KtStatus string_read(KtNat32, KtNat32, void *value, KtNat32, KtObjectStream *s) {
  // Here value is the address of the caller's char pointer, so a null one leaves no place for the
  // result.
  return value ? ks_lo_read_string(s, static_cast<char **>(value)) : lo::kFail;
}

KtStatus wstring_write(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  return ks_lo_write_wstring(s, static_cast<const KtNat32 *>(value));
}

KtStatus wstring_read(KtNat32, KtNat32, void *value, KtNat32, KtObjectStream *s) {
  return value ? ks_lo_read_wstring(s, static_cast<KtNat32 **>(value)) : lo::kFail;
}

// A type made of repeat members of one kind, laid end to end from offset 0. memory_size has to
// equal repeat times the member's size: six 4-byte floats give the 24 bytes of the bounds, sixteen
// 8-byte doubles the 128 of the matrix.
struct Composite {
  KtNat32 id;
  KtNat32 member;
  KtNat32 repeat;
  KtNat32 memory_size;
};

constexpr Composite kComposites[] = {
    {KI_DATA_OBJECT_END, KI_DATA_OBJECT_NAT32, 1, 4},
    {KI_DATA_OBJECT_VECTOR, KI_DATA_OBJECT_FLOAT, 3, 12},
    {KI_DATA_OBJECT_POINT, KI_DATA_OBJECT_FLOAT, 3, 12},
    {KI_DATA_OBJECT_COLOUR, KI_DATA_OBJECT_FLOAT, 3, 12},
    {KI_DATA_OBJECT_BOUNDS, KI_DATA_OBJECT_FLOAT, 6, 24},
    {KI_DATA_OBJECT_DOUBLE_VECTOR, KI_DATA_OBJECT_DOUBLE, 3, 24},
    {KI_DATA_OBJECT_DOUBLE_POINT, KI_DATA_OBJECT_DOUBLE, 3, 24},
    {KI_DATA_OBJECT_COMPLEX, KI_DATA_OBJECT_FLOAT, 2, 8},
    {KI_DATA_OBJECT_FLOAT4, KI_DATA_OBJECT_FLOAT, 4, 16},
    {KI_DATA_OBJECT_DOUBLE4, KI_DATA_OBJECT_DOUBLE, 4, 32},
    {KI_DATA_OBJECT_MATRIX, KI_DATA_OBJECT_DOUBLE, 16, 128},
    {KI_DATA_OBJECT_DOUBLE4B, KI_DATA_OBJECT_DOUBLE, 4, 32},
    {KI_DATA_OBJECT_COLOUR4, KI_DATA_OBJECT_FLOAT, 4, 16},
};

struct Variable {
  KtNat32 id;
  KtNat32 version;
  KtNat32 flags;
};

// In the order of the registry: the transform, then after the typed value the
// shader, material, view, geometry, shader list, primitive list, image, time-date,
// sky type and emission set.
constexpr Variable kSceneObjects[] = {
    {KI_DATA_OBJECT_SHADER, 2, lo::kFlagSelfCreating},   {KI_DATA_OBJECT_MATERIAL, 2, 0},
    {KI_DATA_OBJECT_VIEW, 3, 0},                         {KI_DATA_OBJECT_GEOMETRY, 2, lo::kFlagSelfCreating},
    {KI_DATA_OBJECT_SHADER_LIST, 1, 0},                  {KI_DATA_OBJECT_PRIM_LIST, 2, lo::kFlagSelfCreating},
    {KI_DATA_OBJECT_IMAGE, 3, 0},                        {KI_DATA_OBJECT_TIME_DATE, 1, 0},
    {KI_DATA_OBJECT_SKY_TYPE, 1, 0},                     {KI_DATA_OBJECT_EMISSION_SET, 1, lo::kFlagSelfCreating},
};

// A scene object: its coders are installed with the others (lo_scene.h).
KtStatus scene_object(KtNat32 id, KtNat32 version, KtNat32 flags) { return ks_lo_create_variable(id, version, 0, flags); }

}  // namespace

KtStatus ks_lo_write_data(KtNat32 owner, KtNat32 type, void *value, KtObjectStream *s);
KtStatus ks_lo_read_data(KtNat32 owner, KtNat32 type, void *value, KtNat32 version, KtObjectStream *s);
KtStatus ks_lo_array_write(KtNat32 owner, KtNat32 type, void *value, KtObjectStream *s);
KtStatus ks_lo_array_read(KtNat32 owner, KtNat32 type, void *value, KtNat32 version, KtObjectStream *s);

KtStatus KiDataObjectInstallAtoms(void) {
  // The statuses are or'ed together, so a failure shows in the result but does not keep the later
  // types from being registered.
  KtStatus st = 0;
  st |= KiDataObjectCreateAtom(KI_DATA_OBJECT_INT32, 4, word_write, word_read);
  st |= KiDataObjectCreateAtom(KI_DATA_OBJECT_NAT32, 4, word_write, word_read);
  st |= KiDataObjectCreateAtom(KI_DATA_OBJECT_ENUM, 4, word_write, word_read);
  // Written as a plain word but read through float_read, which also takes floats stored in 8
  // bytes. KI_DATA_OBJECT_SINGLE below is read as a word whatever the stream's float_size.
  st |= KiDataObjectCreateAtom(KI_DATA_OBJECT_FLOAT, 4, word_write, float_read);
  st |= KiDataObjectCreateAtom(KI_DATA_OBJECT_DOUBLE, 8, double_write, double_read);
  // The size is 0 because text has no fixed length.
  st |= KiDataObjectCreateAtom(KI_DATA_OBJECT_STRING, 0, string_write, string_read);
  st |= KiDataObjectCreateAtom(KI_DATA_OBJECT_WSTRING, 0, wstring_write, wstring_read);
  st |= KiDataObjectCreateAtom(KI_DATA_OBJECT_SINGLE, 4, word_write, word_read);
  return st;
}

KtStatus KiDataObjectInstallIntermediates(void) {
  KtStatus st = 0;
  for (const Composite &c : kComposites) {
    const KtNat32 offset = 0, since = 1;
    // Each composite is version 1 with a single member entry, which has been there since version
    // 1; the repeat count does the rest.
    st |= KiDataObjectCreate(c.id, 1, 1, &c.member, &c.repeat, &offset, &since, c.memory_size);
  }
  st |= scene_object(KI_DATA_OBJECT_TRANSFORM, 1, 0);
  // Typed values and arrays are created with their size in memory, unlike the scene objects, which
  // scene_object creates with size 0.
  st |= ks_lo_create_variable(KI_DATA_OBJECT_DATA, 1, sizeof(_data), 0);
  st |= KiDataObjectSetEncoder(KI_DATA_OBJECT_DATA, ks_lo_write_data);
  st |= KiDataObjectSetDecoder(KI_DATA_OBJECT_DATA, ks_lo_read_data);
  for (const Variable &v : kSceneObjects) st |= scene_object(v.id, v.version, v.flags);
  st |= ks_lo_create_variable(KI_DATA_OBJECT_ARRAY, 1, sizeof(KtDataObjectArray), 0);
  st |= KiDataObjectSetEncoder(KI_DATA_OBJECT_ARRAY, ks_lo_array_write);
  st |= KiDataObjectSetDecoder(KI_DATA_OBJECT_ARRAY, ks_lo_array_read);
  // The decoders that hold or release every reference they read.
  for (KtNat32 id : {KI_DATA_OBJECT_DATA, KI_DATA_OBJECT_SHADER, KI_DATA_OBJECT_MATERIAL, KI_DATA_OBJECT_GEOMETRY,
                     KI_DATA_OBJECT_SHADER_LIST, KI_DATA_OBJECT_PRIM_LIST})
    if (KtDataObject *d = ks_lo_lookup(id)) d->takes_references = 1;
  // Run after the creations above, so that the scene types are already registered when their
  // coders are installed.
  st |= ks_lo_scene_install();
  st |= ks_lo_shaders_install();
  st |= ks_lo_images_install();
  st |= ks_lo_geometry_install();
  return st;
}
