#pragma once
// Turning a failed request block into the upper-case text kept in a device's LastError.

#include "drive/AspiRecords.h"

#include <cstdint>
#include <string>

namespace vemor {

// The description of an additional sense code pair, or nullptr when the pair has none.
const char* AdditionalSenseText(std::uint8_t asc, std::uint8_t ascq);
// The description, or ASC and ASCQ in decimal joined by "," for a pair without one.
std::string SenseDetail(std::uint8_t asc, std::uint8_t ascq);

// The text of the request's status (and, for a check condition, of its sense key) with the
// sense detail appended when the drive sent additional sense bytes. `targetBusy` is set when
// the target answered BUSY.
std::string BuildErrorText(const SRB_ExecSCSICmd& srb, bool& targetBusy);

} // namespace vemor
