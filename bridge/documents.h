#pragma once

#include <string>
#include <string_view>

namespace orvalise::bridge {

// The bridge's own JSON documents: compact, keys in the order shown, text as
// UTF-8 with every ill-formed sequence replaced by U+FFFD.

// {"format":"orvalise.bridge-status","version":1,"freeformData":S}
std::string statusDocument(std::string_view freeformData);

// {"format":"orvalise.bridge-error","version":1,"code":C,"message":M}
std::string errorDocument(std::string_view code, std::string_view message);

// {"id":ID,"manifest":MANIFEST}, the manifest being the bytes of
// "snapshot.json" exactly as written.
std::string createdSnapshotDocument(std::string_view id, std::string_view manifest);

}  // namespace orvalise::bridge
