#pragma once
// The 4 x 4 float matrix the public object classes hand to applications:
// four column vectors of four floats, c0 to c3, in that order in memory (so
// the 16 floats of a matrix run column by column, translation in 12 to 14).
// Plain C types, usable from C++ and Objective-C++ alike.

/// One column: four floats in one 16-byte vector (element access v[i]).
typedef float OvxFloat4 __attribute__((vector_size(16)));

/// A 4 x 4 matrix: columns[0] to columns[3].
typedef struct {
  OvxFloat4 columns[4];
} OvxFloat4x4;

/// Three floats (x, y, z): an anchor's position, rotation or scale.
typedef struct {
  float x;
  float y;
  float z;
} OvxFloat3;
