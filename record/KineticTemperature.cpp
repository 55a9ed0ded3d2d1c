// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/KineticTemperature.h"

#include <cmath>

void TKineticMean::Add(double celsius) {
  Sum += std::exp(-kActivationOverGas / (celsius + kZeroCelsius));
  ++Samples;
}

std::optional<double> TKineticMean::Celsius() const {
  if (Samples == 0) return std::nullopt;
  return kActivationOverGas / -std::log(Sum / static_cast<double>(Samples)) - kZeroCelsius;
}

std::optional<double> MeanKineticTemperature(std::span<const double> celsius) {
  TKineticMean mean;
  for (const double value : celsius) mean.Add(value);
  return mean.Celsius();
}
