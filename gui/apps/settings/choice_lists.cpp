// The lists the pages offer through the LISTSELECT card, besides the
// network profiles: each page adds its lists here.
#include "apps/settings/choice_lists.h"
#include "apps/settings/settings_app.h"

namespace settings {

// Each row ties a list kind and its request name to a title phrase, an optional prompt, its rows,
// the getter and setter on the working copy, and the store a pick is saved to. Only the USB DHCP
// row has title 0 and gives its title text instead, and only the keypad tone row has a prompt. The
// row of kind 0 with a null src ends the table, so new lists go above it.
const ChoiceList choiceLists[] = {
    {kListUsbDhcp, "usbdhcp", 0, 0, usbDhcpItems, usbDhcpValue, takeUsbDhcp, ListSave::usb,
     "__DHCP Enable/Disable;"},
    {kListWlanMode, "wlanmode", 5989, 0, wlanModeItems, wlanModeValue, takeWlanMode, ListSave::wlan,
     nullptr},
    {kListSecurityMode, "secmode", 5967, 0, securityModeItems, securityModeValue, takeSecurityMode,
     ListSave::wlan, nullptr},
    {kListSingleAp, "singleap", 5966, 0, singleApItems, singleApValue, takeSingleAp, ListSave::wlan,
     nullptr},
    {kListPowerSave, "voicepsp", 5965, 0, powerSaveItems, powerSaveValue, takePowerSave,
     ListSave::wlan, nullptr},
    {kListWepKeyLength, "wepkeylen", 5962, 0, wepKeyLengthItems, wepKeyLengthValue,
     takeWepKeyLength, ListSave::wlan, nullptr},
    {kListKeyStyle, "keystyle", 5964, 0, keyStyleItems, keyStyleValue, takeKeyStyle, ListSave::wlan,
     nullptr},
    {kListDisplayTimeout, "timeout", 5901, 0, timeoutItems, timeoutValue, takeTimeout,
     ListSave::phone, nullptr},
    {kListLed, "indicator", 5714, 0, ledItems, ledValue, takeLed, ListSave::phone, nullptr},
    {kListAnyKeyAnswer, "keyanswer", 5899, 0, anyKeyItems, anyKeyValue, takeAnyKey, ListSave::phone,
     nullptr},
    {kListKeypadTone, "keytone", 5949, 5755, keyToneItems, keyToneValue, takeKeyTone,
     ListSave::phone, nullptr},
    {kListAlertPattern, "alertpt", 5948, 0, alertItems, alertValue, takeAlert, ListSave::phone,
     nullptr},
    {kListRingOutput, "ringout", 5712, 0, ringOutputItems, ringOutputValue, takeRingOutput,
     ListSave::phone, nullptr},
    {0, nullptr, 0, 0, nullptr, nullptr, nullptr, ListSave::phone, nullptr},
};

// The ring output list is asked for each time because its rows depend on the network locale. Every
// other kind offers its fixed items.
const ListItem* listItems(const ChoiceList& list) {
    return list.kind == kListRingOutput ? ringOutputList() : list.items;
}

}  // namespace settings
