// The frame around every saved state: the kind's magic, its format version as a varint, the body,
// and a 64-bit checksum of everything before it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "state/state_io.h"

namespace state_io {

std::string seal(const StateKind& kind, const std::function<void(Writer&)>& write_body);
// Checks the magic and the version, runs read_body, then requires the body to end exactly at the
// checksum and the checksum to match; raises StateError otherwise.
void open(std::string_view state, const StateKind& kind, const std::function<void(Reader&)>& read_body);

// A 64-bit checksum of a byte string. Each round is a bijection of the running value, so a change
// confined to one 8-byte word (any single flipped bit, for one) is always detected.
std::uint64_t checksum(std::string_view bytes);

}  // namespace state_io
