// The oldest and newest macOS the code is built for: our deployment target.
#pragma once

#define MAC_OS_X_VERSION_MIN_REQUIRED 130000
#define MAC_OS_X_VERSION_MAX_ALLOWED 130000
