// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/KineticTemperature.h"

#include <cmath>

namespace {

// This is the term exp(-dH/(R T)) with T in kelvin. TKineticMean sums it and Celsius inverts the
// mean.
double Term(double celsius) { return std::exp(-kActivationOverGas / (celsius + kZeroCelsius)); }

}  // namespace

void TKineticMean::Add(double celsius) { AddTerm(Term(celsius)); }

double TKineticTerms::Of(std::int64_t sum, std::uint32_t count) {
  // The cache is direct-mapped, so a colliding sum and count overwrite the slot.
  TEntry& entry = Entries[(static_cast<std::uint64_t>(sum) * 31 + count) % std::size(Entries)];
  // Sixteenths are turned into degrees: a sum of 800 over 2 readings gives 25 °C.
  if (entry.Count != count || entry.Sum != sum) entry = {sum, count, Term(static_cast<double>(sum) / count / 16.0)};
  return entry.Term;
}

std::optional<double> TKineticMean::Celsius() const {
  if (Samples == 0) return std::nullopt;
  // This solves the header's formula for T, using the mean of the summed terms.
  return kActivationOverGas / -std::log(Sum / static_cast<double>(Samples)) - kZeroCelsius;
}

// An empty span gives no value.
std::optional<double> MeanKineticTemperature(std::span<const double> celsius) {
  TKineticMean mean;
  for (const double value : celsius) mean.Add(value);
  return mean.Celsius();
}
