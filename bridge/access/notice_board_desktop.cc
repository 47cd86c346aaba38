/*
 * Gives the executable that links it the desktop's own notices.
 */
#include "bridge/access/notice_board.h"

namespace orvalise::bridge {

std::unique_ptr<platform::NoticeBoard> pairingNoticeBoard() { return platform::desktopNoticeBoard(); }

}  // namespace orvalise::bridge
