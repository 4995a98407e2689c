// The pipe's class data stored and printed: the mesh through object streams (a
// primitive by reference) and archives (a child element of the pipe's), and the
// debug print framed by two diagnostics of the geometry module.

#include "ki_value_call.hpp"
#include "kiksaio.h"
#include "pe_internal.h"

namespace pe {
namespace {

constexpr KtNat32 kValueWrite = 0x700004u, kValueRead = 0x700005u;
constexpr KtNat32 kKindMask = 0xFFFFFFu;
constexpr KtNat32 kTaken = 0xFFFFFFFFu;  // a child element whose object was taken

using InterpreterWriteFunc = KtStatus (*)(KtNat32 id, KcWriter *writer, KtNat8 group, KtNat32 key, void *object);

}  // namespace

KtStatus pe_pipe_write(KtPrim *, void *mesh, void *stream) {
  auto write = ki::value_call(kValueWrite);
  if (!write) return KI_STATUS_FAIL;
  return write(KI_PIPE_MESH_OBJECT_KIND, &mesh, stream);
}

// The mesh is stored only when it was read whole.
KtStatus pe_pipe_read(KtPrim *, void **mesh, void *stream) {
  auto read = ki::value_call(kValueRead);
  if (!read || !mesh) return KI_STATUS_FAIL;
  void *got = nullptr;
  const KtStatus s = read(KI_PIPE_MESH_OBJECT_KIND, &got, stream);
  if (!KI_FAILED(s)) *mesh = got;
  return s;
}

KtStatus pe_pipe_ksa_write(KtPrim *, void *mesh, void *writer, void *) {
  auto write = ki::callback<InterpreterWriteFunc>(KI_CB_KSA_INTERPRETER_WRITE);
  if (!write) return KI_STATUS_FAIL;
  return write(KI_PIPE_MESH_OBJECT_KIND, static_cast<KcWriter *>(writer), 0, 0, mesh);
}

// The primitive of the pipe's first child element becomes its mesh, taken from the
// element (its id -1 and its object none), so that the archive neither keeps it as
// unknown content nor destroys it; anything else is left to the reader.
KtStatus pe_pipe_ksa_read(KtPrim *pipe, void *, void *child) {
  auto *element = static_cast<_KtKSAObject *>(child);
  if (!element) return 0;
  if ((element->id & kKindMask) != kPrimitive || !element->data) return KI_STATUS_FAIL;
  void *mesh = element->data;
  _data value = ki::data_ptr(&mesh);
  const KtStatus s = KiPrimitiveSetProperty(pipe, KI_PRIM_PROPERTY_PROCDATA, &value);
  if (KI_FAILED(s)) return s;
  element->id = kTaken;
  element->data = nullptr;
  return s;
}

KtStatus pe_pipe_debug(KtPrim *, void *mesh) {
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PIPE_DEBUG, KI_MODULE_GEOMETRY,
                 "Procedural Pipe Procdata Debug Begin ############");
  const KtStatus s = KiPrimitiveDebug(static_cast<KtPrim *>(mesh));
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PIPE_DEBUG, KI_MODULE_GEOMETRY,
                 "Procedural Pipe Procdata Debug End ############");
  return s;
}

}  // namespace pe
