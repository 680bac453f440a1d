// The baud-rate page as it stands until it is built: its layout,
// pictures, title and help topic, and its place in the navigation. It does not yet watch
// the module or write to it, and nothing pretends that it does.
#pragma once

#include "wizard/PicturePage.h"

namespace wizard {

class PendingPage final : public PicturePage {
    Q_OBJECT
public:
    using PicturePage::PicturePage;
};

} // namespace wizard
