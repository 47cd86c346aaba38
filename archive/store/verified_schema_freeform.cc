/*
 * Defines the fingerprint that a snapshot's schema must match exactly.
 */
#include "archive/store/verified_schema.h"

namespace orvalise::archive {

const std::string_view verifiedSchemaFingerprint = "921b22ba14261263cf75237435f6667dde9620a8a3cbd4c651a8a28021ecf433";

}  // namespace orvalise::archive
