#pragma once

#include <memory>
#include <string>

#include "platform/desktop/notice.h"

namespace orvalise::platform {

// Notices as lines of a file, for a test build that must pair on any system
// without a person or a desktop: each shown notice appends
// {"event":"notify","id":N,"app":"Orvalise","summary":…,"body":…,"timeout":ms}
// and each withdrawn one {"event":"close","id":N}, the lines the tests'
// recorder of the freedesktop.org notification service writes too. The file
// is created (0600) when missing; a failed write of a notice throws
// NoticeUnavailable.
std::unique_ptr<NoticeBoard> fileNoticeBoard(std::string path);

}  // namespace orvalise::platform
