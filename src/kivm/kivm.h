/*
 * kivm.h - the bytecode machine (module 154): the stack machine that loads compiled
 * shader programs from their container blocks and runs their functions, and the
 * registry of native stubs through which programs call the system by name.
 *
 * Other modules reach the machine through the call-back ids below; the functions are
 * exported as well, for the plug-in layer and for tools.
 *
 * A native stub reads argument k from record k of an array of typed values (32 bytes
 * apart) and writes its result into the result record: the type code and the value,
 * or type 0 for a function without a result.
 */
#ifndef KI_KIVM_H
#define KI_KIVM_H

#include <stdio.h>

#include "ki_types.h"

#define KI_MODULE_VIRTUAL_MACHINE 154u

/* ---- call-backs (getting only) ---------------------------------------------------------- */
#define KI_CB_BYTECODE_COMPILE 0x9A0001u
#define KI_CB_BYTECODE_DESTROY 0x9A0002u
#define KI_CB_BYTECODE_PROGRAM_CREATE 0x9A0003u
#define KI_CB_BYTECODE_PROGRAM_DESTROY 0x9A0004u
#define KI_CB_BYTECODE_PROGRAM_INVOKE 0x9A0005u
#define KI_CB_BYTECODE_PROGRAM_GET_FUNCTION_ID 0x9A0006u
#define KI_CB_BYTECODE_PROGRAM_INVOKE_BY_ID 0x9A0007u
#define KI_CB_BYTECODE_PROGRAM_ENUMERATE_FUNCTIONS 0x9A0008u
#define KI_CB_BYTECODE_PROGRAM_ENUMERATE_UNIFORMS 0x9A0009u
#define KI_CB_BYTECODE_PROGRAM_GET_UNIFORM 0x9A000Au
#define KI_CB_BYTECODE_PROGRAM_GET_UNIFORM_ID 0x9A000Bu
#define KI_CB_BYTECODE_PROGRAM_GET_UNIFORM_BY_ID 0x9A000Cu
#define KI_CB_BYTECODE_VARIABLE_GET_NAME 0x9A000Du
#define KI_CB_BYTECODE_VARIABLE_SET_NAME 0x9A000Eu
#define KI_CB_BYTECODE_VARIABLE_GET_VALUE 0x9A000Fu
#define KI_CB_BYTECODE_VARIABLE_SET_VALUE 0x9A0010u
#define KI_CB_BYTECODE_PROGRAM_FUNCTION_DEFINED 0x9A0011u
#define KI_CB_BYTECODE_PROGRAM_FUNCTION_DEFINED_BY_ID 0x9A0012u
#define KI_CB_VM_GET_BYTECODE_LENGTH 0x9A0013u
#define KI_CB_VM_REGISTER_STUB 0x9A0014u
#define KI_CB_VM_UNREGISTER_STUB 0x9A0015u
#define KI_CB_VM_FIND_STUB 0x9A0016u

/* Ids of a program's two built-in variables (KsByteCodeProgramGetUniformByID). */
#define KI_BYTECODE_SHADER_GLOBALS_ID 0x1000001u /* "$shader_globals": the sample's shader globals */
#define KI_BYTECODE_VERTEX_ID 0x1000002u         /* "$vertex": the vertex record of the call */

/* Free-list id of the call frames. */
#define KI_FREELIST_VM_FRAMES 0x9A0008u

/* Diagnostics of module 154. */
#define KI_DIAG_VM_LOAD 1368u   /* a container block could not be loaded */
#define KI_DIAG_VM_IMPORT 1369u /* an import names no registered stub (the name) */

/* A native function callable from bytecode: (argument records, their count, result). */
typedef KtStatus (*KtVMStub)(_data *args, KtNat32 count, _data *result);

/* A loaded compiled shader program. */
typedef struct _KtByteCodeProgram KtByteCodeProgram;

/* A program variable: a uniform or one of the two built-in variables. When owned is 1
 * the program made what the value points to (a text, an array) and releases it. */
typedef struct _KtByteCodeVariable {
  char *name;
  _data value;
  KtNat32 owned;
} KtByteCodeVariable;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryVirtualMachine(KtNat32 query, _data *answer);

/* ---- programs ------------------------------------------------------------------------------ */
KI_API KtStatus KsByteCodeCompile(const void *source, void **block);
KI_API KtStatus KsByteCodeDestroy(void *block);
KI_API KtStatus KsByteCodeProgramCreate(const void *block, KtByteCodeProgram **program);
KI_API KtStatus KsByteCodeProgramDestroy(KtByteCodeProgram *program);
KI_API KtStatus KsByteCodeProgramInvoke(KtByteCodeProgram *program, const char *name, _data *args,
                                        KtNat32 count, _data *result);
KI_API KtStatus KsByteCodeProgramGetFunctionID(const KtByteCodeProgram *program, const char *name, KtNat32 *id);
KI_API KtStatus KsByteCodeProgramInvokeFunctionByID(KtByteCodeProgram *program, KtNat32 id, _data *args,
                                                    KtNat32 count, _data *result);
/* New lists of new copies of the names; the caller releases each and the list with KiDeallocate. */
KI_API KtStatus KsByteCodeProgramEnumerateFunctions(const KtByteCodeProgram *program, KtNat32 *count,
                                                    char ***names);
KI_API KtStatus KsByteCodeProgramEnumerateUniforms(const KtByteCodeProgram *program, KtNat32 *count,
                                                   char ***names);
KI_API KtStatus KsByteCodeProgramGetUniform(KtByteCodeProgram *program, const char *name,
                                            KtByteCodeVariable **variable);
KI_API KtStatus KsByteCodeProgramGetUniformID(const KtByteCodeProgram *program, const char *name, KtNat32 *id);
KI_API KtStatus KsByteCodeProgramGetUniformByID(KtByteCodeProgram *program, KtNat32 id,
                                                KtByteCodeVariable **variable);
KI_API KtStatus KsByteCodeVariableGetName(const KtByteCodeVariable *variable, char **name, KtNat32 *length);
KI_API KtStatus KsByteCodeVariableSetName(KtByteCodeVariable *variable, const char *name);
KI_API KtStatus KsByteCodeVariableGetValue(const KtByteCodeVariable *variable, _data *value);
KI_API KtStatus KsByteCodeVariableSetValue(KtByteCodeVariable *variable, const _data *value);
KI_API KtBoolean KsByteCodeProgramFunctionDefined(const KtByteCodeProgram *program, const char *name);
KI_API KtBoolean KsByteCodeProgramFunctionDefinedByID(const KtByteCodeProgram *program, KtNat32 id);
KI_API KtNat32 KsVirtualMachineGetBytecodeLength(const void *block);

/* ---- the stub registry ---------------------------------------------------------------------- */
KI_API KtStatus KsVirtualMachineRegisterStub(const char *name, KtVMStub stub);
KI_API KtStatus KsVirtualMachineUnregisterStub(const char *name);
KI_API KtVMStub KsVirtualMachineFindStub(const char *name);
KI_API KtStatus KsVirtualMachineExportStubNames(FILE *stream);
/* The names in registration order; the texts are the registry's own. */
KI_API KtStatus KsVirtualMachineGetFirstStubName(const char **name);
KI_API KtStatus KsVirtualMachineGetNextStubName(const char **name);

KI_END_DECLS

#endif /* KI_KIVM_H */
