#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalise::bridge {

// The bridge's own JSON documents: compact, keys in the order shown, text as
// UTF-8 with every ill-formed sequence replaced by U+FFFD.

// {"format":"orvalise.bridge-status","version":1,"freeformData":S,"paired":P}
std::string statusDocument(std::string_view freeformData, bool paired);

// {"format":"orvalise.bridge-error","version":1,"code":C,"message":M}, with
// ,"attemptsLeft":N at the end when given.
std::string errorDocument(std::string_view code, std::string_view message,
                          std::optional<int> attemptsLeft = std::nullopt);

// {"format":"orvalise.bridge-pairing","version":1,"id":ID,"expiresInSeconds":N}
std::string pairingDocument(std::string_view id, int expiresInSeconds);

// {"format":"orvalise.bridge-pairing-token","version":1,"token":T}
std::string pairingTokenDocument(std::string_view token);

// {"id":ID,"manifest":MANIFEST}, the manifest being the bytes of
// "snapshot.json" exactly as written.
std::string createdSnapshotDocument(std::string_view id, std::string_view manifest);

}  // namespace orvalise::bridge
