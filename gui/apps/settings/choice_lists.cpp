// The lists the pages offer through the LISTSELECT card, besides the
// network profiles: each page adds its lists here.
#include "apps/settings/choice_lists.h"
#include "apps/settings/settings_app.h"

namespace settings {

const ChoiceList choiceLists[] = {
    {kListUsbDhcp, "usbdhcp", 0, 0, usbDhcpItems, usbDhcpValue, takeUsbDhcp, ListSave::usb,
     "__DHCP Enable/Disable;"},
    {0, nullptr, 0, 0, nullptr, nullptr, nullptr, ListSave::phone, nullptr},
};

}  // namespace settings
