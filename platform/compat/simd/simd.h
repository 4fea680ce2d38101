#pragma once

// The small vector and matrix types through which ARKit hands out poses and camera values:
// float vectors of two, three and four lanes (indexable) and column matrices (columns[c][r] is
// row r of column c).

#include <cstddef>

struct simd_float2 {
    float x = 0, y = 0;
    float& operator[](std::size_t i) { return i == 0 ? x : y; }
    float operator[](std::size_t i) const { return i == 0 ? x : y; }
};

struct simd_float3 {
    float x = 0, y = 0, z = 0;
    float& operator[](std::size_t i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](std::size_t i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

struct simd_float4 {
    float x = 0, y = 0, z = 0, w = 0;
    float& operator[](std::size_t i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](std::size_t i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
};

using vector_float2 = simd_float2;
using vector_float3 = simd_float3;
using vector_float4 = simd_float4;

struct simd_float3x3 {
    simd_float3 columns[3];
};

struct simd_float4x4 {
    simd_float4 columns[4];
};

using matrix_float3x3 = simd_float3x3;
using matrix_float4x4 = simd_float4x4;

inline constexpr simd_float4x4 matrix_identity_float4x4{
    {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
