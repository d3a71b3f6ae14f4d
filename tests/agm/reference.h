// Plain reference code for the AGM engine tests, written straight from the
// engine's description with no tuning: the cosine table, the three transform
// steps with the cursor bit reversal and the release, and a schoolbook product
// of base-10000 limbs in exact integers.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

// cos(j * 2pi / n) for j = 0 .. n/4, extended angle, rounded to double.
std::vector<double> CosTable(int n);

// T (n slots) = packed forward transform of limbs[0 .. n/2-1] and n/2 zeros.
void Forward(const std::int16_t* limbs, int n, const std::vector<double>& cosTable, double* T);
// R = L * Rt bin by bin (all n slots; aliasing allowed).
void Multiply(double* R, const double* L, const double* Rt, int n);
// Inverse passes, final pass and release: limbs[0 .. n/2-1] = kept product
// limbs; T is left in its consumed state.
void Inverse(double* T, int n, const std::vector<double>& cosTable, std::int16_t* limbs);

// Exact coefficients c[m] = sum a[i] b[m-i] (m = 0 .. 2h-2) of two h-limb
// numbers, then carried in base 10000 from coefficient h-7 upward as the
// engine's release does with exact integers: the h limbs h-1 .. 2h-2.
std::vector<std::int16_t> SchoolbookProduct(const std::int16_t* a, const std::int16_t* b, int h);

// The elementary operations on h limbs as plain loops over 16-bit limbs:
// carry or borrow limb by limb from the bottom, the halving from the top.
// d may be a (or b).
void Add(std::int16_t* d, const std::int16_t* a, const std::int16_t* b, int h);
void Subtract(std::int16_t* d, const std::int16_t* a, const std::int16_t* b, int h);
void OneMinus(std::int16_t* d, const std::int16_t* a, int h);
void Halve(std::int16_t* d, const std::int16_t* a, int h);

}  // namespace reference
