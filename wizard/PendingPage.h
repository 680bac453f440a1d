// The baud-rate and test pages as they stand until they are built: their layout,
// pictures, title and help topic, and their place in the navigation. They do not yet watch
// the module, write to it or test the link, and nothing pretends that they do.
#pragma once

#include "wizard/PicturePage.h"

namespace wizard {

class PendingPage final : public PicturePage {
    Q_OBJECT
public:
    using PicturePage::PicturePage;
};

} // namespace wizard
