#pragma once

#include <QString>
#include <cstdint>

namespace CapiText {
// The standard's description of a CAPI Info or Reason value, or of a network cause (0x3480 plus
// the Q.850 cause), followed by " ($XXXX)"; "unknown error ($XXXX)" for a value without one.
// Empty for 0.
QString errorText(uint32_t value);
// The description alone; empty when the value has none.
QString description(uint32_t value);
// The standard's name of a CIP value; empty for a value without one.
QString cipValueString(uint16_t cip);
// A value as four upper-case hexadecimal digits.
QString hex4(uint32_t value);
} // namespace CapiText
