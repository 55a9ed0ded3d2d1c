// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/ReplyRecords.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

// The MACs that hold one address, in the order they came. Almost always one, kept in place; a
// list of its own only where devices share the address: a /16 of addresses then costs no heap
// block each.
class TMacList {
 public:
  std::size_t size() const { return Many ? Many->size() : std::size_t(HasOne); }
  bool empty() const { return size() == 0; }
  const TMacBytes* begin() const { return Many ? Many->data() : &One; }
  const TMacBytes* end() const { return begin() + size(); }
  const TMacBytes& front() const { return *begin(); }

  void push_back(const TMacBytes& mac) {
    if (!Many && !HasOne) {
      One = mac;
      HasOne = true;
      return;
    }
    if (!Many) Many = std::make_unique<std::vector<TMacBytes>>(1, One);
    Many->push_back(mac);
  }

  void remove(const TMacBytes& mac) {
    if (!Many) {
      HasOne = HasOne && One != mac;
      return;
    }
    Many->erase(std::remove(Many->begin(), Many->end(), mac), Many->end());
    if (Many->size() > 1) return;
    HasOne = Many->size() == 1;
    if (HasOne) One = Many->front();
    Many.reset();
  }

  std::vector<TMacBytes> ToVector() const { return {begin(), end()}; }

 private:
  TMacBytes One{};
  bool HasOne = false;
  std::unique_ptr<std::vector<TMacBytes>> Many;
};
