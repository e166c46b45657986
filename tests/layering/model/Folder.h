// Allowed: drive, which the README lists, also through "..", and a library's header in quotes.
// Wrong: ui/base through "..", and ui/main.
#include "../drive/Media.h"
#include "../ui/base/Msg.h"
#include "drive/Media.h"
#include "ui/main/Main.h"

#include "gtest/gtest.h"
