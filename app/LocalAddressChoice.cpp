// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/LocalAddressChoice.h"

#include "common/LocalAddresses.h"

void DiscoverLocalAddresses(IMainView& view, TGuardedText& localIpText, const std::vector<QString>& addresses) {
  for (const QString& address : SelectableLocalAddresses(addresses)) {
    localIpText.Set(address);
    view.AddItem(TControl::cbIP, address);
    // The selection moves by one per added item, from -1 to 0 for the first address, so it lands
    // on each new one in turn.
    view.SetItemIndex(TControl::cbIP, view.ItemIndex(TControl::cbIP) + 1);
  }
  view.SetPanelText(1, localIpText.Get());
}
