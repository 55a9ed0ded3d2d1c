// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Mean kinetic temperature: the one steady temperature that would age a product as much as the
// series did, T = (dH/R) / -ln(sum(exp(-dH/(R*Ti))) / n), in kelvin, with dH/R = 10,000 K
// (dH = 83.144 kJ/mol, R = 8.3144 J/(mol K)). Above the arithmetic mean for any series that varies.

#include <cstdint>
#include <optional>
#include <span>

inline constexpr double kActivationOverGas = 10000.0;  // dH/R in kelvin
inline constexpr double kZeroCelsius = 273.15;

class TKineticMean {
 public:
  void Add(double celsius);
  // The same with exp(-dH/(R T)) already computed (TKineticTerms), for long series.
  void AddTerm(double term) {
    Sum += term;
    ++Samples;
  }
  std::int64_t Count() const { return Samples; }
  // Degrees Celsius; none for no sample.
  std::optional<double> Celsius() const;

 private:
  double Sum = 0;
  std::int64_t Samples = 0;
};

std::optional<double> MeanKineticTemperature(std::span<const double> celsius);

// exp(-dH/(R T)) of a minute's mean reading, sum/count sixteenths of a degree, remembered: a
// fleet's minutes repeat few means, and exp() was a fifth of a report's time.
class TKineticTerms {
 public:
  double Of(std::int64_t sum, std::uint32_t count);

 private:
  struct TEntry {
    std::int64_t Sum = 0;
    std::uint32_t Count = 0;  // 0: empty
    double Term = 0;
  };
  TEntry Entries[16384];
};
