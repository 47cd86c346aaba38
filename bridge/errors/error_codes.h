/*
 * Gives each error code one named string constant and gathers the same constants, in the same
 * order, into one array that can be walked at compile time or at run time. The header holds only
 * constants: nothing is initialised at run time and no call has to come first. The views point at
 * string literals, which live as long as the program, so a code can be stored or passed on without
 * copying its characters. Being inline, each constant is one object however many sources include
 * the header.
 */
#pragma once

#include <array>
#include <string_view>

namespace orvalise::bridge::codes {

// The "code" of every error document the bridge sends; the API document
// lists exactly these.
inline constexpr std::string_view malformedRequest = "malformedRequest";
// The text is written out separately from the constant's name. Renaming the constant leaves the
// string as it was, while editing the literal changes the value itself. Comparisons with these
// views go by content and are case-sensitive.
inline constexpr std::string_view invalidSnapshotId = "invalidSnapshotId";
inline constexpr std::string_view invalidBoardId = "invalidBoardId";
inline constexpr std::string_view invalidFileName = "invalidFileName";
inline constexpr std::string_view hostNotAllowed = "hostNotAllowed";
inline constexpr std::string_view originNotAllowed = "originNotAllowed";
inline constexpr std::string_view unknownRoute = "unknownRoute";
inline constexpr std::string_view snapshotNotFound = "snapshotNotFound";
inline constexpr std::string_view boardNotFound = "boardNotFound";
inline constexpr std::string_view fileNotFound = "fileNotFound";
inline constexpr std::string_view methodNotAllowed = "methodNotAllowed";
inline constexpr std::string_view freeformKeptChanging = "freeformKeptChanging";
inline constexpr std::string_view bodyNotAccepted = "bodyNotAccepted";
inline constexpr std::string_view unsupportedSchema = "unsupportedSchema";
inline constexpr std::string_view noFreeformFlavor = "noFreeformFlavor";
inline constexpr std::string_view jobRunning = "jobRunning";
inline constexpr std::string_view freeformDataMissing = "freeformDataMissing";
inline constexpr std::string_view freeformDataInaccessible = "freeformDataInaccessible";
inline constexpr std::string_view verificationFailed = "verificationFailed";
inline constexpr std::string_view invalidSource = "invalidSource";
inline constexpr std::string_view invalidSnapshot = "invalidSnapshot";
inline constexpr std::string_view databaseUnreadable = "databaseUnreadable";
inline constexpr std::string_view clipboardChanged = "clipboardChanged";
inline constexpr std::string_view clipboardTooLarge = "clipboardTooLarge";
inline constexpr std::string_view clipboardUnavailable = "clipboardUnavailable";
inline constexpr std::string_view clipboardUnreachable = "clipboardUnreachable";
inline constexpr std::string_view busy = "busy";
inline constexpr std::string_view tooManySnapshots = "tooManySnapshots";
inline constexpr std::string_view insufficientStorage = "insufficientStorage";
inline constexpr std::string_view systemFailure = "systemFailure";
inline constexpr std::string_view internalError = "internalError";
inline constexpr std::string_view pairingRequired = "pairingRequired";
inline constexpr std::string_view pairingCodeWrong = "pairingCodeWrong";
inline constexpr std::string_view pairingUnknown = "pairingUnknown";
inline constexpr std::string_view pairingInProgress = "pairingInProgress";
inline constexpr std::string_view pairingTooSoon = "pairingTooSoon";
inline constexpr std::string_view pairingUnavailable = "pairingUnavailable";
inline constexpr std::string_view anotherUser = "anotherUser";
inline constexpr std::string_view peerUnknown = "peerUnknown";

// The element type and the size are deduced from the list, so the compiler does not notice a
// constant that is declared above but left out here; a new code has to be added in both places.
// Each entry is a copy of a view, a pointer and a length, that shares the characters of its
// constant. With one more entry, all.size() grows by one by itself.
inline constexpr std::array all = {
    malformedRequest,     invalidSnapshotId,    invalidBoardId,
    invalidFileName,      hostNotAllowed,       originNotAllowed,
    unknownRoute,         snapshotNotFound,     boardNotFound,
    fileNotFound,         methodNotAllowed,     freeformKeptChanging,
    bodyNotAccepted,      unsupportedSchema,    noFreeformFlavor,
    jobRunning,           freeformDataMissing,  freeformDataInaccessible,
    verificationFailed,   invalidSource,        invalidSnapshot,
    databaseUnreadable,   clipboardChanged,     clipboardTooLarge,
    clipboardUnavailable, clipboardUnreachable, busy,
    tooManySnapshots,     insufficientStorage,  systemFailure,
    internalError,        pairingRequired,      pairingCodeWrong,
    pairingUnknown,       pairingInProgress,    pairingTooSoon,
    pairingUnavailable,   anotherUser,          peerUnknown,
};

}  // namespace orvalise::bridge::codes
