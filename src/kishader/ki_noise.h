/*
 * ki_noise.h - procedural noise and pattern objects of the shading module (5).
 *
 * Noise and turbulence in one, two and three dimensions by three methods (0 classic
 * lattice, 1 Perlin gradient noise, the default, 2 sparse convolution). KiNoise1 to
 * KiTurbulence3 call the method chosen for the calling thread (control 0x50009, the
 * slots 0x50009 to 0x5000E); the named forms call one method whatever is chosen.
 * Coordinates are taken as KtFloat. The functions must not be called before the
 * shading module has been initialised.
 *
 * Pattern objects: one handle for the procedural patterns (wood, wrapped wood, granite,
 * roof tiles, brick bonds), created by kind, given arguments by index, reset and
 * sampled at the shading point or over the pixel's footprint. Roof tiles and brick
 * bonds are laid over the texture coordinates s and t of the shading point.
 *
 * Included from kishader.h.
 */
#ifndef KI_NOISE_H
#define KI_NOISE_H

#include "ki_antialias.h"
#include "ki_types.h"

/* ---- noise ---------------------------------------------------------------------------- */

typedef KtEnum KtNoiseMethod;
#define KI_NOISE_CLASSIC 0u
#define KI_NOISE_PERLIN 1u
#define KI_NOISE_SPARSE_CONVOLUTION 2u

/* At most this many octaves of turbulence are summed. */
#define KI_TURBULENCE_MAX_OCTAVES 10u

/* ---- pattern objects ------------------------------------------------------------------- */

typedef KtNat32 KtPatternKind;
#define KI_PATTERN_WOOD 1u
#define KI_PATTERN_WRAPPED_WOOD 2u
#define KI_PATTERN_GRANITE 3u
#define KI_PATTERN_ROOF_TILES 4u
#define KI_PATTERN_BRICK_BONDS 5u

/* Argument index 1 of every kind: the kind itself (KtEnum 1..5). */
#define KI_PATTERN_ARG_KIND 1u

/* Maps a shading-space point into pattern space. */
typedef void (*KtPatternTransform)(KtPoint *out, const KtPoint *in, void *user_data);
/* The corners of the current pixel's footprint (x, y, z per corner). */
typedef KtStatus (*KtPatternFootprintFunc)(KtAAContext *ctx, KtNat32 *count, KtFloat **points);

/* What a kind's samplers are handed: built on the caller's stack for one call. */
typedef struct _KtPatternSample {
  KtPatternTransform transform; /* null: points are taken as they are */
  void *user_data;
  KtPoint point; /* the point to sample, already mapped */
  KtPatternFootprintFunc footprint;
} _KtPatternSample;

typedef struct _KtPattern {
  KtPatternKind kind;
  void *data; /* the kind's record; null only after a failed change of kind */
  void *(*create)(void);
  KtStatus (*destroy)(void *data);
  void *(*copy)(const void *data);
  KtStatus (*reset)(void *data);
  KtStatus (*get_arg)(void *data, KtNat32 index, _data *value);
  KtStatus (*set_arg)(void *data, KtNat32 index, const _data *value);
  KtStatus (*sample_point)(void *data, KtColour *colour, const _KtPatternSample *sample);
  KtStatus (*sample_area)(void *data, KtColour *colour, const _KtPatternSample *sample);
} _KtPattern;

KI_BEGIN_DECLS

/* The calling thread's method. */
KI_API KtFloat KiNoise1(KtDouble x);
KI_API KtFloat KiNoise2(KtDouble x, KtDouble y);
KI_API KtFloat KiNoise3(const KtPoint *p);
KI_API KtFloat KiTurbulence1(KtDouble x, KtNat32 octaves);
KI_API KtFloat KiTurbulence2(KtDouble x, KtDouble y, KtNat32 octaves);
KI_API KtFloat KiTurbulence3(const KtPoint *p, KtNat32 octaves);

/* Classic lattice noise: a sum of wavelets on the integer lattice, period 512. */
KI_API KtFloat KiNoise1Classic(KtDouble x);
KI_API KtFloat KiNoise2Classic(KtDouble x, KtDouble y);
KI_API KtFloat KiNoise3Classic(const KtPoint *p);
KI_API KtFloat KiTurbulence1Classic(KtDouble x, KtNat32 octaves);
KI_API KtFloat KiTurbulence2Classic(KtDouble x, KtDouble y, KtNat32 octaves);
KI_API KtFloat KiTurbulence3Classic(const KtPoint *p, KtNat32 octaves);

/* Perlin gradient noise, period 256; 0.51 at every lattice point. */
KI_API KtFloat KiNoise1Perlin(KtDouble x);
KI_API KtFloat KiNoise2Perlin(KtDouble x, KtDouble y);
KI_API KtFloat KiNoise3Perlin(const KtPoint *p);
KI_API KtFloat KiTurbulence1Perlin(KtDouble x, KtNat32 octaves);
KI_API KtFloat KiTurbulence2Perlin(KtDouble x, KtDouble y, KtNat32 octaves);
KI_API KtFloat KiTurbulence3Perlin(const KtPoint *p, KtNat32 octaves);

/* Sparse-convolution noise: bumps around random impulses (the calling thread's
 * impulse count per cell, control 0x5000A); never negative. */
KI_API KtFloat KiNoise1SparseConv(KtDouble x);
KI_API KtFloat KiNoise2SparseConv(KtDouble x, KtDouble y);
KI_API KtFloat KiNoise3SparseConv(const KtPoint *p);
KI_API KtFloat KiTurbulence1SparseConv(KtDouble x, KtNat32 octaves);
KI_API KtFloat KiTurbulence2SparseConv(KtDouble x, KtDouble y, KtNat32 octaves);
KI_API KtFloat KiTurbulence3SparseConv(const KtPoint *p, KtNat32 octaves);

/* A new wood pattern with default arguments, reset; null without memory. */
KI_API _KtPattern *KiPatternCreate(void);
KI_API KtStatus KiPatternDestroy(_KtPattern *pattern);
KI_API _KtPattern *KiPatternCopy(_KtPattern *pattern);
KI_API KtStatus KiPatternReset(_KtPattern *pattern);
KI_API KtStatus KiPatternSetArg(_KtPattern *pattern, KtNat32 index, const _data *value);
KI_API KtStatus KiPatternGetArg(_KtPattern *pattern, KtNat32 index, _data *value);
/* At the global P (the footprint in P). */
KI_API KtStatus KiPatternSamplePoint(_KtPattern *pattern, KtColour *colour);
KI_API KtStatus KiPatternSampleArea(_KtPattern *pattern, KtColour *colour);
/* At the global Pw mapped through the transform when one is given (the footprint in Pw). */
KI_API KtStatus KiSolidPatternSamplePointPw(_KtPattern *pattern, KtColour *colour, KtPatternTransform transform,
                                            void *user_data);
KI_API KtStatus KiSolidPatternSampleAreaPw(_KtPattern *pattern, KtColour *colour, KtPatternTransform transform,
                                           void *user_data);

KI_END_DECLS

#endif /* KI_NOISE_H */
