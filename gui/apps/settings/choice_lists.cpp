// The lists the pages offer through the LISTSELECT card, besides the
// network profiles: each page adds its lists here.
#include "apps/settings/choice_lists.h"

namespace settings {

const ChoiceList choiceLists[] = {
    {0, nullptr, 0, 0, nullptr, nullptr, nullptr, ListSave::phone},
};

}  // namespace settings
