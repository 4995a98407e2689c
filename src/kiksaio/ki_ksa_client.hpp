/*
 * ki_ksa_client.hpp - for the modules that reach the archive module through its
 * call-backs (the kernel's parameter definitions, the shader database's prototypes):
 * elements declared from tables (one declared before stays as it is, so that a
 * declaration that ran out of memory is completed by a later update) and the walk over
 * the records an element's children gave. Not part of the call interface.
 */
#ifndef KI_KSA_CLIENT_HPP
#define KI_KSA_CLIENT_HPP

#include <cstddef>

#include "kiksaio.h"

namespace ki::ksa {

// An attribute of an element; one without a name declares the element's contents.
struct AttributeRow {
  KtNat32 id;
  const char *name;
  KtType type;
  bool required;
};

struct ElementRow {
  KtNat32 tag;
  const char *name;
  KtNat32 version;
  KtKSAPreReadFunc pre_read;
  KtKSAReadFunc read;
  KtKSAWriteFunc write;
  KtKSADestroyFunc destroy;
  KtKSAHandleUnknownFunc unknown;
  const AttributeRow *attributes;
  size_t count;
};

// The archive module's functions the declarations use, as the caller found them.
struct Declarers {
  decltype(&KsKSAInterpreterDeclare) declare;
  decltype(&KsKSAInterpreterGet) known;
  decltype(&KsKSAInterpreterDeclareAttributeEx) attribute;
};

// The element with its attributes unless it is declared already; `missing` when a
// function is missing, `no_memory` when the archive module could not make it.
inline KtStatus declare_element(const Declarers &d, const ElementRow &row, KtStatus missing, KtStatus no_memory) {
  if (!d.declare || !d.known || !d.attribute) return missing;
  if (d.known(row.tag)) return 0;
  KcTagIntBase *element = d.declare(row.tag, row.name, row.version, row.pre_read, row.read, row.write, row.destroy,
                                    nullptr, row.unknown, nullptr);
  if (!element) return no_memory;
  KtStatus s = 0;
  for (size_t i = 0; i < row.count; ++i) {
    const AttributeRow &a = row.attributes[i];
    s |= d.attribute(element, a.id, a.name, a.type, a.required ? 1 : 0, nullptr);
  }
  return s;
}

// Each record of a ring of children's records, in the order they came.
template <typename F> void each_record(KtGenericReference ring, F &&f) {
  if (!ring) return;
  for (KtGenericReference n = ring->next;; n = n->next) {
    if (auto *r = static_cast<_KtKSAObject *>(n->datum)) f(r);
    if (n == ring) return;
  }
}

// A child's result taken over: the archive destroys nothing of it.
inline void claim(_KtKSAObject *r) {
  r->id = 0xFFFFFFFFu;
  r->data = nullptr;
}

// The names of the shader classes in the archives' text form.
inline constexpr KtNameValue kShaderClassNames[] = {
    {"KI_SHADER_CLASS_COLOUR", 0x50001},         {"KI_SHADER_CLASS_REFLECTANCE", 0x50002},
    {"KI_SHADER_CLASS_TRANSPARENCY", 0x50003},   {"KI_SHADER_CLASS_DISPLACEMENT", 0x50004},
    {"KI_SHADER_CLASS_TEXTURE_SPACE", 0x50005},  {"KI_SHADER_CLASS_FOREGROUND", 0x50006},
    {"KI_SHADER_CLASS_BACKGROUND", 0x50007},     {"KI_SHADER_CLASS_LIGHT", 0x50008},
    {"KI_SHADER_CLASS_REFLECTANCE_USE", 0x50009}, {"KI_SHADER_CLASS_FILTER", 0x5000A},
    {"KI_SHADER_CLASS_ALL", 0x5000B},            {"KI_SHADER_CLASS_TONE", 0x5000C},
    {"KI_SHADER_CLASS_DICTIONARY", 0x5000D},     {"KI_SHADER_CLASS_PIPELINE", 0x5000E},
    {"KI_SHADER_CLASS_VERTEX", 0x5000F},         {nullptr, 0}};

}  // namespace ki::ksa

#endif /* KI_KSA_CLIENT_HPP */
