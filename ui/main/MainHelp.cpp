// The Help menu: a mail to the makers, their web page and the About window.

#include "ui/base/About.h"
#include "ui/main/Main.h"

namespace vemor {

void TMainForm::miWriteUSClick() {
    OpenLink(SupportMailUrl());
}

void TMainForm::miWWWHomePageClick() {
    OpenLink(HomePageUrl());
}

void TMainForm::miAboutClick() {
    ShowAbout(windowTitle(), this);
}

} // namespace vemor
