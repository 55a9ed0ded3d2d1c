// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/ReplyRecords.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

// What holds one address, in the order it came. Almost always one, kept in place; a list of its
// own only where several share the address: a /16 of addresses then costs no heap block each.
template <typename T>
class TOneOrMany {
 public:
  std::size_t size() const { return Many ? Many->size() : std::size_t(HasOne); }
  bool empty() const { return size() == 0; }
  const T* begin() const { return Many ? Many->data() : &One; }
  const T* end() const { return begin() + size(); }
  const T& front() const { return *begin(); }

  void push_back(const T& value) {
    if (!Many && !HasOne) {
      One = value;
      HasOne = true;
      return;
    }
    if (!Many) Many = std::make_unique<std::vector<T>>(1, One);
    Many->push_back(value);
  }

  void remove(const T& value) {
    if (!Many) {
      HasOne = HasOne && One != value;
      return;
    }
    Many->erase(std::remove(Many->begin(), Many->end(), value), Many->end());
    if (Many->size() > 1) return;
    HasOne = Many->size() == 1;
    if (HasOne) One = Many->front();
    Many.reset();
  }

  std::vector<T> ToVector() const { return {begin(), end()}; }

 private:
  T One{};
  bool HasOne = false;
  std::unique_ptr<std::vector<T>> Many;
};

// The MACs that hold one address.
using TMacList = TOneOrMany<TMacBytes>;
