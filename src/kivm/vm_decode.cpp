// Instruction decoding: every function body is turned once, when its program loads,
// into fixed records holding the opcode, its operands already widened (sign or zero
// extension, doubles narrowed, exponent constants computed) and the engine's code for
// it, so that a run only follows records. Every read stays inside the body; a body
// that ends early, an unknown opcode or a malformed special encoding fails the load.

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vm_internal.h"

namespace {

/* ---- the opcode table ----------------------------------------------------------------------- */

using Table = std::array<VmOpInfo, vm::kOpcodes>;

constexpr VmOpInfo op(VmHandler h, VmFormat f = kFNone, VmCheck c = kCNone, KtInt32 implied = 0) {
  return VmOpInfo{h, f, c, implied};
}

// A jump in its two forms: int16 at `first`, int32 after it.
constexpr void jump_pair(Table &t, KtNat32 first, VmHandler h) {
  t[first] = op(h, kFI16, kCJumpA);
  t[first + 1] = op(h, kFI32, kCJumpA);
}

constexpr Table make_table() {
  Table t{};
  for (auto &e : t) e = op(kH_nop);
  t[1] = op(kH_nop, kFMeta);
  t[2] = op(kH_nop, kFDebug);
  t[4] = op(kH_jmp, kFI16, kCJumpA);
  t[5] = op(kH_jmp, kFI32, kCJumpA);
  t[6] = op(kH_jmp_im, kFI32, kCJumpTo);
  // Tests of the top: int, float, double, pointer, function pointer; true, then false.
  const VmHandler tests[] = {kH_jmptr_i, kH_jmptr_r, kH_jmptr_d, kH_jmptr_p, kH_jmptr_p,
                             kH_jmpf_i,  kH_jmpf_r,  kH_jmpf_d,  kH_jmpf_p,  kH_jmpf_p};
  for (KtNat32 i = 0; i < 10; ++i) jump_pair(t, 7 + 2 * i, tests[i]);
  // Comparisons of S and T, which stay: eq and neq by int, float, double, pointer,
  // function pointer; ge, gt, le, ls by signed, float, double, unsigned, pointer.
  const VmHandler compares[] = {
      kH_jmpeq_i,  kH_jmpeq_r,  kH_jmpeq_d,  kH_jmpeq_p,  kH_jmpeq_p,  kH_jmpneq_i, kH_jmpneq_r, kH_jmpneq_d,
      kH_jmpneq_p, kH_jmpneq_p, kH_jmpge_i,  kH_jmpge_r,  kH_jmpge_d,  kH_jmpge_u,  kH_jmpge_p,  kH_jmpgt_i,
      kH_jmpgt_r,  kH_jmpgt_d,  kH_jmpgt_u,  kH_jmpgt_p,  kH_jmple_i,  kH_jmple_r,  kH_jmple_d,  kH_jmple_u,
      kH_jmple_p,  kH_jmpls_i,  kH_jmpls_r,  kH_jmpls_d,  kH_jmpls_u,  kH_jmpls_p};
  for (KtNat32 i = 0; i < 30; ++i) jump_pair(t, 27 + 2 * i, compares[i]);
  // The loop counters: the counter is operand 1, implied by the opcode.
  for (KtInt32 k = 0; k < 3; ++k) {
    t[87 + k] = op(kH_ldcnt, kFI16B, kCNone, k);
    t[90 + k] = op(kH_ldcnts, kFNone, kCNone, k);
    t[93 + k] = op(kH_ldcnt, kFI32B, kCNone, k);
    t[96 + k] = op(kH_stcnts, kFNone, kCNone, k);
    t[99 + k] = op(kH_loop, kFI16B, kCJumpB, k);
    t[102 + k] = op(kH_loop, kFI32B, kCJumpB, k);
  }
  t[105] = op(kH_loopv0, kFN16I32, kCJumpB);
  t[106] = op(kH_loopv1, kFN16I32, kCJumpB);
  t[107] = op(kH_loopv2, kFN16I32, kCJumpB);
  t[108] = op(kH_loopi0, kFI32I32, kCJumpB);
  t[109] = op(kH_loopi1, kFI32I32, kCJumpB);
  t[110] = op(kH_loopi2, kFI32I32, kCJumpB);
  t[111] = op(kH_ret, kFN8);
  t[112] = op(kH_halt);
  t[113] = op(kH_dup);
  t[114] = op(kH_swap);
  t[115] = op(kH_pop);
  t[116] = op(kH_pop_n, kFN16);
  // Constants.
  t[117] = op(kH_ldc_i, kFI32);
  t[118] = op(kH_ldc_i, kFI32);
  t[119] = op(kH_ldc_i, kFI16);
  for (KtInt32 k = 0; k <= 16; ++k) t[120 + k] = op(kH_ldc_i, kFNone, kCNone, k - 1);
  t[137] = op(kH_ldc_i, kFExpI);
  t[138] = op(kH_ldc_r, kFFloat);
  t[139] = op(kH_ldc_r, kFOne);
  t[140] = op(kH_ldc_r, kFExpR);
  t[141] = op(kH_ldc_r, kFExpR1);
  t[142] = op(kH_ldc_d, kFDouble);
  t[143] = op(kH_ldc_d, kFOneD);
  t[144] = op(kH_ldc_d, kFExpD);
  t[145] = op(kH_ldc_d, kFExpD1);
  // Loads through T: by element width i1, u1, i2, u2, i4, u4, float, pointer, double,
  // function pointer.
  const VmHandler ldi[] = {kH_ldi_i1, kH_ldi_u1, kH_ldi_i2, kH_ldi_u2, kH_ldi_4};
  const VmHandler ldio[] = {kH_ldio_i1, kH_ldio_u1, kH_ldio_i2, kH_ldio_u2, kH_ldio_4};
  const VmHandler ldis[] = {kH_ldis_i1, kH_ldis_u1, kH_ldis_i2, kH_ldis_u2, kH_ldis_4};
  const VmHandler ldiso[] = {kH_ldiso_i1, kH_ldiso_u1, kH_ldiso_i2, kH_ldiso_u2, kH_ldiso_4};
  for (KtNat32 k = 0; k < 10; ++k) {
    const bool wide = k >= 7;                 // pointer, double, function pointer: 8 bytes
    const KtNat32 at = k < 4 ? k : 4;         // i4, u4 and float: 4 bytes
    t[146 + k] = op(wide ? kH_ldi_8 : ldi[at]);
    t[156 + k] = op(wide ? kH_ldio_8 : ldio[at], kFI16);
    t[166 + k] = op(wide ? kH_ldio_8 : ldio[at], kFI32);
    t[176 + k] = op(wide ? kH_ldis_8 : ldis[at], kFI16);
    t[186 + k] = op(wide ? kH_ldiso_8 : ldiso[at], kFI16);
  }
  // Stores: i1, i2, i4, float, pointer, double, function pointer.
  const VmHandler stind[] = {kH_stind_1, kH_stind_2, kH_stind_4, kH_stind_4, kH_stind_8, kH_stind_8, kH_stind_8};
  const VmHandler stindr[] = {kH_stindr_1, kH_stindr_2, kH_stindr_4, kH_stindr_4,
                              kH_stindr_8, kH_stindr_8, kH_stindr_8};
  const VmHandler stini[] = {kH_stini_1, kH_stini_2, kH_stini_4, kH_stini_4, kH_stini_8, kH_stini_8, kH_stini_8};
  const VmHandler stinp[] = {kH_stinp_1, kH_stinp_2, kH_stinp_4, kH_stinp_4, kH_stinp_8, kH_stinp_8, kH_stinp_8};
  for (KtNat32 k = 0; k < 7; ++k) {
    t[196 + k] = op(stind[k]);
    t[203 + k] = op(stindr[k]);
    t[210 + k] = op(stini[k]);
    t[217 + k] = op(stinp[k]);
  }
  // Stores of an immediate: i1, i2, i4, float, double.
  const VmFormat imm[] = {kFI16, kFI16, kFI32, kFFloat, kFDouble};
  const VmHandler stvind[] = {kH_stvind_1, kH_stvind_2, kH_stvind_4, kH_stvind_r, kH_stvind_d};
  const VmHandler stvini[] = {kH_stvini_1, kH_stvini_2, kH_stvini_4, kH_stvini_r, kH_stvini_d};
  const VmHandler stvinp[] = {kH_stvinp_1, kH_stvinp_2, kH_stvinp_4, kH_stvinp_r, kH_stvinp_d};
  for (KtNat32 k = 0; k < 5; ++k) {
    t[224 + k] = op(stvind[k], imm[k]);
    t[229 + k] = op(stvini[k], imm[k]);
    t[234 + k] = op(stvinp[k], imm[k]);
  }
  // Arithmetic.
  t[239] = op(kH_inc_i);
  for (KtInt32 k = 0; k < 3; ++k) t[240 + k] = op(kH_add_ii, kFNone, kCNone, k + 2);
  t[243] = op(kH_add_ii, kFI16);
  t[244] = op(kH_add_ii, kFI32);
  t[245] = op(kH_add_ri, kFFloat);
  t[246] = op(kH_add_di, kFDouble);
  t[247] = op(kH_add_i);
  t[248] = op(kH_add_r);
  t[249] = op(kH_add_i);
  t[250] = op(kH_add_d);
  t[251] = op(kH_dec_i);
  for (KtInt32 k = 0; k < 3; ++k) t[252 + k] = op(kH_sub_ii, kFNone, kCNone, k + 2);
  t[255] = op(kH_sub_ii, kFI16);
  t[256] = op(kH_sub_ii, kFI32);
  t[257] = op(kH_sub_ri, kFFloat);
  t[258] = op(kH_sub_di, kFDouble);
  t[259] = op(kH_sub_i);
  t[260] = op(kH_sub_r);
  t[261] = op(kH_sub_i);
  t[262] = op(kH_sub_d);
  t[263] = op(kH_mul_ii, kFI16);
  t[264] = op(kH_mul_ii, kFI32);
  t[265] = op(kH_mul_ri, kFFloat);
  t[266] = op(kH_mul_i);
  t[267] = op(kH_mul_r);
  t[268] = op(kH_mul_i);  // the low 32 bits of a product do not depend on the sign
  t[269] = op(kH_mul_d);
  t[270] = op(kH_mul_di, kFDouble);
  t[271] = op(kH_div_ii, kFI16);
  t[272] = op(kH_div_ii, kFI32);
  t[273] = op(kH_div_ri, kFFloat);
  t[274] = op(kH_div_i);
  t[275] = op(kH_div_r);
  t[276] = op(kH_div_u);
  t[277] = op(kH_div_d);
  t[278] = op(kH_div_di, kFDouble);
  t[279] = op(kH_neg);
  t[280] = op(kH_neg);
  t[281] = op(kH_neg_r);
  t[282] = op(kH_neg_d);
  t[283] = op(kH_div_ui, kFN16);
  t[284] = op(kH_div_ui, kFI32);
  t[285] = op(kH_rem_ii, kFI16);
  t[286] = op(kH_rem_ii, kFI32);
  t[287] = op(kH_rem_ri, kFFloat);
  t[288] = op(kH_rem_di, kFDouble);
  t[289] = op(kH_rem_ui, kFN16);
  t[290] = op(kH_rem_ui, kFI32);
  t[291] = op(kH_rem_i);
  t[292] = op(kH_rem_u);
  t[293] = op(kH_rem_r);
  t[294] = op(kH_rem_d);
  t[295] = op(kH_band);
  t[296] = op(kH_band_i, kFI16);
  t[297] = op(kH_band_i, kFI32);
  t[298] = op(kH_bor);
  t[299] = op(kH_bor_i, kFI16);
  t[300] = op(kH_bor_i, kFI32);
  t[301] = op(kH_bxor);
  t[302] = op(kH_bxor_i, kFI16);
  t[303] = op(kH_bxor_i, kFI32);
  t[304] = op(kH_comp);
  t[305] = op(kH_not_i);
  t[306] = op(kH_not_i);
  t[307] = op(kH_not_r);
  t[308] = op(kH_not_p);
  t[309] = op(kH_not_d);
  t[310] = op(kH_not_p);
  t[311] = op(kH_shl);
  t[312] = op(kH_shr);
  t[313] = op(kH_ashr);
  t[314] = op(kH_shl_i, kFI16);
  t[315] = op(kH_shr_i, kFI16);
  t[316] = op(kH_ashr_i, kFI16);
  // Comparisons that pop: eq, neq by int, float, pointer, double, function pointer;
  // gt, lt, ge, le by signed, float, pointer, unsigned, double.
  const VmHandler pops[] = {
      kH_ceq_i, kH_ceq_r, kH_ceq_p, kH_ceq_d, kH_ceq_p, kH_cneq_i, kH_cneq_r, kH_cneq_p, kH_cneq_d, kH_cneq_p,
      kH_cgt_i, kH_cgt_r, kH_cgt_p, kH_cgt_u, kH_cgt_d, kH_clt_i,  kH_clt_r,  kH_clt_p,  kH_clt_u,  kH_clt_d,
      kH_cge_i, kH_cge_r, kH_cge_p, kH_cge_u, kH_cge_d, kH_cle_i,  kH_cle_r,  kH_cle_p,  kH_cle_u,  kH_cle_d};
  for (KtNat32 i = 0; i < 30; ++i) t[317 + i] = op(pops[i]);
  // Comparisons that keep S and T: eq, neq by int, float, double, pointer, function
  // pointer; gt, lt, ge, le by signed, float, double, pointer, unsigned.
  const VmHandler keeps[] = {
      kH_ceqs_i, kH_ceqs_r, kH_ceqs_d, kH_ceqs_p, kH_ceqs_p, kH_cneqs_i, kH_cneqs_r, kH_cneqs_d, kH_cneqs_p,
      kH_cneqs_p, kH_cgts_i, kH_cgts_r, kH_cgts_d, kH_cgts_p, kH_cgts_u, kH_clts_i, kH_clts_r, kH_clts_d,
      kH_clts_p, kH_clts_u, kH_cges_i, kH_cges_r, kH_cges_d, kH_cges_p, kH_cges_u, kH_cles_i, kH_cles_r,
      kH_cles_d, kH_cles_p, kH_cles_u};
  for (KtNat32 i = 0; i < 30; ++i) t[347 + i] = op(keeps[i]);
  t[377] = op(kH_alloc_i, kFI32);
  t[378] = op(kH_alloc);
  t[379] = op(kH_free);
  t[380] = op(kH_memset_i1);
  t[381] = op(kH_memset_vi1, kFN16);
  t[382] = op(kH_memset_t1, kFN16I32);
  t[383] = op(kH_memcpy);
  t[384] = op(kH_memcpy_i4, kFI32);
  t[385] = op(kH_memmove);
  t[386] = op(kH_memmove_i4, kFI32);
  const VmHandler maths[] = {kH_sin,   kH_cos,    kH_tan,    kH_pow,     kH_exp,     kH_rand,   kH_floor,
                             kH_ceil,  kH_round,  kH_abs,    kH_asin,    kH_acos,    kH_atan,   kH_atan2,
                             kH_sinh,  kH_cosh,   kH_tanh,   kH_log,     kH_log10,   kH_sin_d,  kH_cos_d,
                             kH_tan_d, kH_pow_d,  kH_exp_d,  kH_floor_d, kH_ceil_d,  kH_round_d, kH_abs_d,
                             kH_asin_d, kH_acos_d, kH_atan_d, kH_atan2_d, kH_sinh_d, kH_cosh_d, kH_tanh_d,
                             kH_log_d, kH_log10_d};
  for (KtNat32 i = 0; i < 37; ++i) t[387 + i] = op(maths[i]);
  const VmHandler conversions[] = {
      kH_toreal_i, kH_toreal_u,  kH_toreal_d,  kH_todouble_i, kH_todouble_u, kH_todouble_r, kH_toint_r,
      kH_toint_f,  kH_toint_c,   kH_toint_s,   kH_toint_rd,   kH_toint_fd,   kH_toint_cd,   kH_toint_sd,
      kH_touint_r, kH_touint_f,  kH_touint_c,  kH_touint_s,   kH_touint_rd,  kH_touint_fd,  kH_touint_cd,
      kH_touint_sd, kH_toptr_i,  kH_nop,       kH_nop,        kH_nop};
  for (KtNat32 i = 0; i < 26; ++i) t[424 + i] = op(conversions[i]);
  t[450] = op(kH_ldlocal, kFI32);
  t[451] = op(kH_localloc, kFI32);
  t[452] = op(kH_ldstr, kFI32, kCBlock);
  t[453] = op(kH_preplocall, kFI32N16, kCFunction);
  t[454] = op(kH_pusharg_1, kFI8);
  t[455] = op(kH_pusharg_2, kFI16);
  t[456] = op(kH_pusharg_4, kFI32);
  t[457] = op(kH_pusharg_1, kFN8);
  t[458] = op(kH_pusharg_2, kFN16);
  t[459] = op(kH_pusharg_4, kFI32);
  t[460] = op(kH_pusharg_r, kFFloat);
  t[461] = op(kH_pusharg_d, kFDouble);
  t[462] = op(kH_pusharg_s, kFI32);
  t[463] = op(kH_pusharg_s1);
  t[464] = op(kH_pusharg_s2);
  t[465] = op(kH_pusharg_s4);
  t[466] = op(kH_pusharg_s1);
  t[467] = op(kH_pusharg_s2);
  t[468] = op(kH_pusharg_s4);
  t[469] = op(kH_pusharg_sr);
  t[470] = op(kH_pusharg_s8);
  t[471] = op(kH_pusharg_s8);
  t[472] = op(kH_pusharg_s8);
  t[473] = op(kH_pusharg_ss);
  t[474] = op(kH_locall);
  t[475] = op(kH_ncall, kFN16, kCImport);
  t[476] = op(kH_prep_ncall);
  t[477] = op(kH_narg_u8, kFI8);
  t[478] = op(kH_narg_i16, kFI16);
  t[479] = op(kH_narg_i32, kFI32);
  t[480] = op(kH_narg_u8, kFN8);
  t[481] = op(kH_narg_u16, kFN16);
  t[482] = op(kH_narg_u32, kFI32);
  t[483] = op(kH_narg_r, kFFloat);
  t[484] = op(kH_narg_d, kFDouble);
  t[485] = op(kH_snarg_u8);
  t[486] = op(kH_snarg_i16);
  t[487] = op(kH_snarg_i32);
  t[488] = op(kH_snarg_u8);
  t[489] = op(kH_snarg_u16);
  t[490] = op(kH_snarg_u32);
  t[491] = op(kH_snarg_r);
  t[492] = op(kH_snarg_d);
  t[493] = op(kH_snarg_p);
  t[494] = op(kH_snarg_f);
  t[495] = op(kH_ldntv, kFI32, kCNative);
  t[496] = op(kH_switch, kFTable, kCSwitch);
  t[497] = op(kH_ixa, kFI32);
  t[498] = op(kH_add_p2i);
  t[499] = op(kH_add_i2p);
  t[500] = op(kH_sub_pint);
  t[501] = op(kH_sub_p);
  t[502] = op(kH_add_pi, kFI32);
  t[503] = op(kH_sub_pi, kFI32);
  t[504] = op(kH_ldargs, kFI32);
  t[505] = op(kH_ldshadglob, kFN16);
  t[506] = op(kH_push0, kFI32);
  t[507] = op(kH_ldvert);
  t[508] = op(kH_inc_i);
  t[509] = op(kH_inc_i);
  t[510] = op(kH_inc_r);
  t[511] = op(kH_add_pi, kFI32);
  t[512] = op(kH_inc_d);
  t[513] = op(kH_dec_i);
  t[514] = op(kH_dec_i);
  t[515] = op(kH_dec_r);
  t[516] = op(kH_sub_pi, kFI32);
  t[517] = op(kH_dec_d);
  // Sizes: int and float 4; pointer, double and function pointer 8.
  t[518] = op(kH_ldc_i, kFNone, kCNone, 4);
  t[519] = op(kH_ldc_i, kFNone, kCNone, 4);
  t[520] = op(kH_ldc_i, kFNone, kCNone, static_cast<KtInt32>(sizeof(void *)));
  t[521] = op(kH_ldc_i, kFNone, kCNone, 8);
  t[522] = op(kH_ldc_i, kFNone, kCNone, static_cast<KtInt32>(sizeof(KtFunc)));
  // Steps of a pointer over an int, a float, a pointer, a double.
  t[523] = op(kH_add_p4);
  t[524] = op(kH_add_p4);
  t[525] = op(kH_add_p8);
  t[526] = op(kH_add_p8);
  t[527] = op(kH_sub_p4);
  t[528] = op(kH_sub_p4);
  t[529] = op(kH_sub_p8);
  t[530] = op(kH_sub_p8);
  t[531] = op(kH_push0, kFI32);
  t[532] = op(kH_push0, kFI32);
  t[533] = op(kH_ldc_p, kFI32);
  t[534] = op(kH_push0);
  t[535] = op(kH_zero_t);
  t[536] = op(kH_zero_t);
  t[537] = op(kH_copy3);
  t[538] = op(kH_copy3);
  t[539] = op(kH_push0);
  t[540] = op(kH_ixa_4i, kFI32);
  t[541] = op(kH_ixa_4i, kFI32);
  t[542] = op(kH_ixa_8i, kFI32);
  t[543] = op(kH_ixa_8i, kFI32);
  t[544] = op(kH_ixa_8i, kFI32);
  t[545] = op(kH_zero_t);
  t[546] = op(kH_push0);
  t[547] = op(kH_zero_t);
  t[548] = op(kH_push0);
  // Vectors and colours: three floats at an address, scaled by an int, a nat, a
  // float or a double.
  t[549] = op(kH_scale_si);
  t[550] = op(kH_scale_su);
  t[551] = op(kH_scale_sr);
  t[552] = op(kH_scale_sd);
  t[553] = op(kH_scale_ii, kFI32);
  t[554] = op(kH_scale_iu, kFI32);
  t[555] = op(kH_scale_ir, kFFloat);
  t[556] = op(kH_scale_id, kFDouble);
  t[557] = op(kH_rscale_i);
  t[558] = op(kH_rscale_u);
  t[559] = op(kH_rscale_r);
  t[560] = op(kH_rscale_d);
  t[561] = op(kH_scale_si);
  t[562] = op(kH_scale_su);
  t[563] = op(kH_scale_sr);
  t[564] = op(kH_scale_sd_pop);
  t[565] = op(kH_scale_ii, kFI32);
  t[566] = op(kH_scale_iu, kFI32);
  t[567] = op(kH_scale_ir_pop, kFFloat);
  t[568] = op(kH_scale_id_pop, kFDouble);
  t[569] = op(kH_rscale_i);
  t[570] = op(kH_rscale_u);
  t[571] = op(kH_rscale_r);
  t[572] = op(kH_rscale_d);
  t[573] = op(kH_vect_add);
  t[574] = op(kH_vect_sub);
  t[575] = op(kH_vect_add);
  t[576] = op(kH_vect_sub);
  t[577] = op(kH_add_p4);
  t[578] = op(kH_ixa_s4);
  t[579] = op(kH_ixa_s4);
  t[580] = op(kH_ixa_s8);
  t[581] = op(kH_ixa_s8);
  t[582] = op(kH_ixa_s8);
  t[583] = op(kH_lduniform, kFI32, kCUniform);
  t[584] = op(kH_lduniform_v, kFI32I32, kCUniform);
  t[585] = op(kH_sqrt);
  t[586] = op(kH_sqrt_d);
  t[587] = op(kH_ldself);
  t[588] = op(kH_preplocall_s);
  return t;
}

constexpr Table kTable = make_table();

/* ---- reading a body ---------------------------------------------------------------------------- */

// A cursor over [at, end) of the body; every read checks that its bytes are there.
struct Reader {
  const KtNat8 *at;
  const KtNat8 *end;
  bool ok = true;

  bool has(size_t n) const { return static_cast<size_t>(end - at) >= n; }
  template <typename T> T peek(size_t offset) const {
    T v;
    std::memcpy(&v, at + offset, sizeof v);
    return v;
  }
  // The 24-bit length of debug and meta: byte 3 the high 8 bits, bytes 4-5 the low 16.
  KtNat32 length24() const { return static_cast<KtNat32>(at[3]) << 16 | peek<KtNat16>(4); }
};

constexpr KtNat32 kMetaUniform = 1;
constexpr KtNat32 kMetaRoot = 2;

constexpr KtNat32 kOpLdUniform = 583;
constexpr KtNat32 kOpLdUniformV = 584;
constexpr KtNat32 kOpSqrt = 585;
constexpr KtNat32 kOpSqrtD = 586;
constexpr KtNat32 kOpSwitch = 496;

void set_plain(VmRecord &r, KtNat32 opcode, const void *const *code) {
  r.opcode = opcode;
  r.spare = 0;
  r.op.w = VmPair{0, 0};
  r.handler = code[kTable[opcode].handler];
}

KtInt32 two_to(KtInt32 n) { return n >= 0 && n < 32 ? static_cast<KtInt32>(1u << n) : 0; }

// The handler of an immediate division, remainder by a constant: a constant of 0
// stops the run; -1 has a form of its own (no INT_MIN / -1 in the division).
void choose_division(VmRecord &r, const void *const *code) {
  const KtInt32 a = r.op.w.a;
  const VmHandler h = kTable[r.opcode].handler;
  if ((h == kH_div_ii || h == kH_div_ui || h == kH_rem_ii || h == kH_rem_ui) && a == 0) {
    r.handler = code[kH_div_zero];
  } else if (h == kH_div_ii && a == -1) {
    r.handler = code[kH_div_neg];
  } else if (h == kH_rem_ii && a == -1) {
    r.handler = code[kH_rem_neg];
  }
}

// Decodes one instruction at the reader into records [i, i + n); n is how many it
// fills (0: it cannot be decoded).
KtNat32 decode_one(Reader &in, VmRecord *records, KtNat32 i, KtNat32 count, const void *const *code) {
  if (!in.has(2)) return 0;
  const KtNat32 opcode = in.peek<KtNat16>(0);
  if (opcode >= vm::kOpcodes) {
    // Said before the loader's 1368, which cannot tell why the block did not load.
    std::fputs("No such opcode\n", stderr);
    return 0;
  }
  VmRecord &r = records[i];
  set_plain(r, opcode, code);
  const VmOpInfo &info = kTable[opcode];
  size_t size = 2;
  switch (info.format) {
    case kFNone: r.op.w.a = info.implied; break;
    case kFI8:
      size = 3;
      if (!in.has(size)) return 0;
      r.op.w.a = in.peek<std::int8_t>(2);
      break;
    case kFN8:
      size = 3;
      if (!in.has(size)) return 0;
      r.op.w.a = in.peek<KtNat8>(2);
      break;
    case kFI16:
    case kFI16B:
    case kFN16: {
      size = 4;
      if (!in.has(size)) return 0;
      const KtInt32 v = info.format == kFN16 ? KtInt32{in.peek<KtNat16>(2)} : KtInt32{in.peek<KtInt16>(2)};
      if (info.format == kFI16B) {
        r.op.w = VmPair{info.implied, v};
      } else {
        r.op.w.a = v;
      }
      break;
    }
    case kFI32:
    case kFI32B:
      size = 6;
      if (!in.has(size)) return 0;
      if (info.format == kFI32B)
        r.op.w = VmPair{info.implied, in.peek<KtInt32>(2)};
      else
        r.op.w.a = in.peek<KtInt32>(2);
      break;
    case kFDouble:
      size = 10;
      if (!in.has(size)) return 0;
      r.op.d = in.peek<KtDouble>(2);
      break;
    case kFFloat:
      size = 10;
      if (!in.has(size)) return 0;
      r.op.r = static_cast<KtFloat>(in.peek<KtDouble>(2));
      break;
    case kFExpI:
    case kFExpR:
    case kFExpR1:
    case kFExpD:
    case kFExpD1: {
      size = 4;
      if (!in.has(size)) return 0;
      const KtInt32 n = in.peek<KtInt16>(2);
      if (info.format == kFExpI) r.op.w.a = two_to(n);
      if (info.format == kFExpR) r.op.r = std::ldexp(1.0f, n);
      if (info.format == kFExpR1) r.op.r = std::ldexp(1.0f, n) - 1.0f;
      if (info.format == kFExpD) r.op.d = std::ldexp(1.0, n);
      if (info.format == kFExpD1) r.op.d = std::ldexp(1.0, n) - 1.0;
      break;
    }
    case kFN16I32:
      size = 8;
      if (!in.has(size)) return 0;
      r.op.w = VmPair{KtInt32{in.peek<KtNat16>(2)}, in.peek<KtInt32>(4)};
      break;
    case kFI32I32:
      size = 10;
      if (!in.has(size)) return 0;
      r.op.w = VmPair{in.peek<KtInt32>(2), in.peek<KtInt32>(6)};
      break;
    case kFI32N16:
      size = 8;
      if (!in.has(size)) return 0;
      r.op.w = VmPair{in.peek<KtInt32>(2), KtInt32{in.peek<KtNat16>(6)}};
      break;
    case kFOne: r.op.r = 1.0f; break;
    case kFOneD: r.op.d = 1.0; break;
    case kFTable: {
      if (!in.has(6)) return 0;
      const KtInt32 c = in.peek<KtInt32>(2);
      // A table needs its default; its values must lie in the body.
      if (c < 1 || c >= 0x3FFFFFFF || !in.has(6 + 4 * static_cast<size_t>(c))) return 0;
      auto *cases = static_cast<KtInt32 *>(KiAllocate(static_cast<KtNat32>((c + 1) * sizeof(KtInt32))));
      if (!cases) return 0;
      cases[0] = c;
      std::memcpy(cases + 1, in.at + 6, 4 * static_cast<size_t>(c));
      r.op.cases = cases;
      size = 6 + 4 * static_cast<size_t>(c);
      break;
    }
    case kFDebug:
      if (!in.has(6)) return 0;
      r.op.w = VmPair{in.peek<KtNat8>(2), static_cast<KtInt32>(in.length24())};
      size = 6 + in.length24();
      if (!in.has(size)) return 0;
      break;
    case kFMeta: {
      if (!in.has(3)) return 0;
      const KtNat32 kind = in.peek<KtNat8>(2);
      r.op.w.a = static_cast<KtInt32>(kind);
      if (kind == kMetaUniform || kind == kMetaRoot) {
        // The instruction carried in the next record(s).
        const KtNat32 fills = kind == kMetaUniform ? 2 : 3;
        if (count - i < fills || !in.has(8)) return 0;
        const KtNat32 carried = in.peek<KtNat16>(6);
        VmRecord &next = records[i + 1];
        size_t m_at = 0;
        if (kind == kMetaUniform && (carried == kOpLdUniform || carried == kOpLdUniformV)) {
          m_at = carried == kOpLdUniform ? 12 : 16;
          if (!in.has(m_at + 4)) return 0;
          set_plain(next, carried, code);
          next.op.w.a = in.peek<KtInt32>(8);
          if (carried == kOpLdUniformV) next.op.w.b = in.peek<KtInt32>(12);
        } else if (kind == kMetaRoot && (carried == kOpSqrt || carried == kOpSqrtD)) {
          m_at = 8;
          if (!in.has(m_at + 4)) return 0;
          set_plain(next, carried, code);
          set_plain(records[i + 2], 0, code);
        } else {
          return 0;  // a meta that carries no instruction of its kind
        }
        size = m_at + 4 + static_cast<size_t>(in.peek<KtNat32>(m_at));
        if (!in.has(size)) return 0;
        in.at += size;
        return fills;
      }
      if (!in.has(6)) return 0;
      r.op.w.b = static_cast<KtInt32>(in.length24());
      size = 6 + in.length24();
      if (!in.has(size)) return 0;
      break;
    }
  }
  choose_division(r, code);
  if (info.handler == kH_ldshadglob) r.op.w.b = static_cast<KtInt32>(ks_vm_shader_globals_get_offset(r.op.w.a));
  in.at += size;
  return 1;
}

void release_cases(VmRecord *records, KtNat32 count) {
  for (KtNat32 i = 0; i < count; ++i)
    if (records[i].opcode == kOpSwitch) KiDeallocate(const_cast<KtInt32 *>(records[i].op.cases));
}

// Whether record i's jump of `offset` records lands on a record of the function.
bool lands(KtNat32 i, KtInt32 offset, KtNat32 count) {
  const std::int64_t to = static_cast<std::int64_t>(i) + offset;
  return to >= 0 && to < count;
}

bool record_ok(const KtByteCodeProgram *p, const VmFunction &f, KtNat32 i) {
  const VmRecord &r = f.records[i];
  const KtInt32 a = r.op.w.a;
  switch (kTable[r.opcode].check) {
    case kCNone: return true;
    case kCJumpA: return lands(i, a, f.count);
    case kCJumpB: return lands(i, r.op.w.b, f.count);
    case kCJumpTo: return a >= 0 && static_cast<KtNat32>(a) < f.count;
    case kCSwitch: {
      const KtInt32 c = r.op.cases[0];
      const KtInt32 *v = r.op.cases + 1;
      if (!lands(i, v[0], f.count)) return false;
      for (KtInt32 k = 1; k + 1 < c; k += 2)
        if (!lands(i, v[k + 1], f.count)) return false;
      return true;
    }
    case kCImport: return static_cast<KtNat32>(a) < p->import_count;
    case kCBlock: return static_cast<KtNat32>(a) < p->block_count;
    case kCUniform: return static_cast<KtNat32>(a) < p->uniform_count;
    case kCFunction: return static_cast<KtNat32>(r.op.w.b) < p->function_count;
    case kCNative: return static_cast<KtNat32>(a) < vm::kNativeArgs;
  }
  return false;
}

}  // namespace

const VmOpInfo &ks_vm_op_info(KtNat32 opcode) { return kTable[opcode]; }

bool vm_bytecode_create_instr(const KtNat8 *body, KtNat32 length, VmFunction *f) {
  *f = VmFunction{0, 0, nullptr};
  if (length < 8) return false;
  KtNat32 count, depth;
  std::memcpy(&count, body, 4);
  std::memcpy(&depth, body + 4, 4);
  if (count == 0) return true;
  // No instruction is shorter than 2 bytes or makes more than one record per 2 bytes:
  // a count that the bytes cannot hold is refused before anything is made for it.
  if (count > (length - 8) / 2 || count >= 0xFFFFFFFFu / sizeof(VmRecord)) return false;
  auto *records = static_cast<VmRecord *>(KiAllocate(static_cast<KtNat32>((count + 1) * sizeof(VmRecord))));
  if (!records) {
    *f = VmFunction{count, depth, nullptr};  // it cannot run
    return true;
  }
  const void *const *code = ks_vm_handler_code();
  Reader in{body + 8, body + length};
  KtNat32 i = 0;
  while (i < count) {
    const KtNat32 n = decode_one(in, records, i, count, code);
    if (n == 0) {
      release_cases(records, i);
      KiDeallocate(records);
      return false;
    }
    i += n;
  }
  // The record after the last stops a run that passes the end of the function.
  set_plain(records[count], 0, code);
  records[count].handler = code[kH_end];
  *f = VmFunction{count, depth, records};
  return true;
}

void ks_vm_function_release(VmFunction *f) {
  if (f->records) {
    release_cases(f->records, f->count);
    KiDeallocate(f->records);
  }
  *f = VmFunction{0, 0, nullptr};
}

bool ks_vm_verify_program(const KtByteCodeProgram *p) {
  for (KtNat32 k = 0; k < p->function_count; ++k) {
    const VmFunction &f = p->functions[k];
    if (!f.records) continue;
    for (KtNat32 i = 0; i < f.count; ++i)
      if (!record_ok(p, f, i)) return false;
  }
  return true;
}
