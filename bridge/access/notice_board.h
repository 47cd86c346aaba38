#pragma once

#include <memory>

#include "platform/desktop/notice.h"

namespace orvalise::bridge {

// Where the bridge shows its pairing codes. Each executable links its own
// answer, as it does its accepted schema and web app origin: the released
// bridge the desktop's notices, the test build also a file the tests read.
std::unique_ptr<platform::NoticeBoard> pairingNoticeBoard();

}  // namespace orvalise::bridge
