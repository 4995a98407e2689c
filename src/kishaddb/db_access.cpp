// The lower-level accessors of shader instances that the shading core, the renderers
// and the plug-in layer use. They are not journalled.

#include "db_internal.h"

namespace {

// Small accessors read or copy parts of a shader instance and its prototype for callers below the
// public interface. Those that need the prototype's contents go through `proto_of`, which turns an
// unrecognised pointer into null, so they answer with a failure, 0 or false. Exact duplicates live
// in the database context's `duplicates` list and must go back through `KsShaderDuplicateDestroy`,
// while uniform lists are plain allocations with their own release call.
KtNat32 count_of(const KtCollection *c) {
  KtNat32 n = 0;
  if (c) KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n);
  return n;
}

KtShaderProto *proto_of(const KtShader *shader) {
  KtShaderProto *p = shader ? shader->prototype : nullptr;
  return ks_db_is_proto(p) ? p : nullptr;
}

}  // namespace

// Returns the stored pointer without the check `proto_of` makes.
KI_API KtShaderProto *KsShaderPrototypeFromShader(KtShader *shader) { return shader ? shader->prototype : nullptr; }

// An unknown name is not an error: the status is 0 and the answer 0. The answer is cleared before
// the other inputs are tested.
KI_API KtStatus KsShaderHasArg(KtShader *shader, const char *name, KtBoolean *answer) {
  if (answer) *answer = 0;
  if (!shader || !name || !answer) return db::kBad;
  KtParamDef *definition = nullptr;
  KtNat32 index = 0;
  *answer = ks_db_proto_find_arg(proto_of(shader), name, &definition, &index) == 0 && definition ? 1 : 0;
  return 0;
}

// Null input also gives 0, so the result alone does not prove that the argument exists.
// `KsShaderHasArg` answers that.
KI_API KtNat32 KsShaderGetArgIndex(KtShader *shader, const char *name) {
  KtParamDef *definition = nullptr;
  KtNat32 index = 0;
  if (!shader || !name) return 0;
  ks_db_proto_find_arg(proto_of(shader), name, &definition, &index);
  return index;
}

// The index counts visible arguments only. With `visible_indices` holding 0, 2, 5, index 1 picks
// element 2 of the version's arguments, whose definition is then looked up in the prototype for
// its value position. Index 3 is refused.
KI_API KtStatus KsShaderGetArgByIndex(KtShader *shader, KtNat32 index, _data *value) {
  KtShaderProto *p = proto_of(shader);
  if (!p || !value || !p->current || !p->current->arguments) return db::kBad;
  const KtShaderVersion *v = p->current;
  if (index >= v->visible_count || !v->visible_indices) return db::kBad;
  void *e = nullptr;
  if (KiCollectionGetElement(v->arguments, KI_COLLECTION_INDEX_INSERTION, v->visible_indices[index], &e) || !e)
    return db::kBad;
  const KtInt32 at = ks_db_proto_arg_get_idx(p, static_cast<KtParamDef *>(e));
  if (at < 0) return db::kBad;
  return ks_db_shader_get_arg_direct(shader, static_cast<KtNat32>(at), value);
}

KI_API KtBoolean KsShaderRequiresTextureSpace(KtShader *shader) {
  KtShaderProto *p = proto_of(shader);
  // A relaxed load reads the flag atomically but orders no other memory access around it.
  return p ? ks_db_proto_texture_space(p).load(std::memory_order_relaxed) : 0;
}

KI_API KtBoolean KsShaderRequiresRaytrace(KtShader *shader) {
  const KtShaderProto *p = proto_of(shader);
  return p ? p->requires_raytrace : 0;
}

KI_API KtBoolean KsShadersRequireTextureSpace(KtShader *a, KtShader *b, KtShader *c, KtShader *d) {
  return KsShaderRequiresTextureSpace(a) || KsShaderRequiresTextureSpace(b) || KsShaderRequiresTextureSpace(c) ||
                 KsShaderRequiresTextureSpace(d)
             ? 1
             : 0;
}

KI_API KtNat32 KsShaderMemory(void) { return static_cast<KtNat32>(sizeof(KtShader)); }

KI_API KtNat32 KsShaderGetVariableId(KtShader *shader) { return shader ? shader->variable_id : 0; }

KI_API KtStatus KsShaderSetVariableId(KtShader *shader, KtNat32 id) {
  if (!shader) return db::kBad;
  shader->variable_id = id;
  return 0;
}

// A member-by-member copy: pointers in the duplicate refer to the same data as the original's.
KI_API KtShader *KsShaderDuplicateExact(KtShader *shader) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!shader || !c || !c->duplicates) return nullptr;
  auto *copy = static_cast<KtShader *>(KiFreeListAllocate(c->duplicates));
  if (copy) *copy = *shader;
  return copy;
}

KI_API KtStatus KsShaderDuplicateDestroy(KtShader *duplicate) {
  if (!duplicate) return 0;
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c || !c->duplicates) return db::kBad;
  // Frees the block alone and nothing its members point to, since the original still uses that.
  return KiFreeListDeallocate(c->duplicates, duplicate);
}

KI_API KtShaderAutoSetup *KsShaderAutoSetupDefaultGet(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  return c ? &c->auto_setup_default : nullptr;
}

KI_API void **KsShaderGetUnknownData(KtShader *shader) { return shader ? &shader->unknown_data : nullptr; }

KI_API KtStatus KsShaderGetUniformDataById(KtShader *shader, KtNat32 index, _data *value) {
  const KtShaderData *d = ks_db_shader_get_data_record(shader);
  if (!d || !value || index >= d->uniform_count || !d->uniforms) return db::kBad;
  *value = d->uniforms[index];
  return 0;
}

// A mask of 0 keeps all uniforms, otherwise one shared bit is enough. The array has room for every
// uniform, but `count` tells how many were kept: with five uniforms and two matches it is 2. The
// caller releases the array.
KI_API KtStatus KsShaderGetUniforms(KtShader *shader, KtBitfield mask, KtParamDef ***uniforms, KtNat32 *count) {
  if (!uniforms || !count) return db::kBad;
  *uniforms = nullptr;
  *count = 0;
  const KtShaderProto *p = proto_of(shader);
  if (!p) return db::kBad;
  const KtNat32 n = count_of(p->uniforms);
  if (!n) return 0;
  auto *list = static_cast<KtParamDef **>(KiAllocate(n * static_cast<KtNat32>(sizeof(KtParamDef *))));
  if (!list) return db::kNoMemory;
  KtNat32 kept = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    if (const KtStatus s = KiCollectionGetElement(p->uniforms, KI_COLLECTION_INDEX_INSERTION, i, &e)) {
      KiDeallocate(list);
      return s;
    }
    auto *definition = static_cast<KtParamDef *>(e);
    if (definition && (mask == 0 || (definition->flags & mask))) list[kept++] = definition;
  }
  // No match succeeds with a null list, so there is nothing to release.
  if (!kept) {
    KiDeallocate(list);
    return 0;
  }
  *uniforms = list;
  *count = kept;
  return 0;
}

// Only the array is freed. The definitions in it belong to the prototype.
KI_API KtStatus KsShaderReleaseUniforms(KtParamDef **uniforms) {
  KiDeallocate(uniforms);
  return 0;
}

KI_API KtNat32 KsShaderGetLastChangeTime(KtShader *shader) { return ks_db_shader_get_last_change(shader); }
