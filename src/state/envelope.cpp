/*
 * Frames a saved state around a body that the caller's callbacks write and read. The checksum is
 * verified last, so read_body works on unverified bytes, and whatever it filled in must be
 * discarded if open throws.
 */
#include "state/envelope.h"

#include <cstring>

namespace state_io {

std::string seal(const StateKind& kind, const std::function<void(Writer&)>& write_body) {
    Writer out;
    out.bytes().append(kind.magic);
    out.count(kind.version);
    write_body(out);
    out.fixed64(checksum(out.bytes()));
    // bytes() returns a reference, so without the move the whole state would be copied.
    return std::move(out.bytes());
}

void open(std::string_view state, const StateKind& kind, const std::function<void(Reader&)>& read_body) {
    // substr clamps to the end, so a state shorter than the magic compares unequal here.
    if (state.substr(0, kind.magic.size()) != kind.magic) throw StateError(std::string(kind.foreign));
    Reader in(state.substr(kind.magic.size()), kind);
    const std::uint64_t version = in.count();
    if (version != kind.version)
        throw kind.fault("has format version " + std::to_string(version) + "; this ventrel reads version " +
                         std::to_string(kind.version));
    read_body(in);
    if (in.remaining() < kChecksumBytes) throw kind.fault("is truncated");
    if (in.remaining() > kChecksumBytes) throw kind.corrupted("unexpected bytes after " + std::string(kind.content));
    // Taken before fixed64 advances the reader, whose positions start after the magic: a 4-byte
    // magic and position 10 give 14 checksummed bytes.
    const std::size_t body_end = kind.magic.size() + in.position();
    if (in.fixed64() != checksum(state.substr(0, body_end))) throw kind.corrupted("checksum mismatch");
}

std::uint64_t checksum(std::string_view bytes) {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ULL, kSpread = 0xC2B2AE3D27D4EB4FULL;
    // Seeding with the length separates inputs whose zero-padded tails are equal, such as "a" and
    // "a" plus a zero byte.
    std::uint64_t h = bytes.size() * kMix;
    std::size_t i = 0;
    auto round = [&h](std::uint64_t word) {
        // Both multipliers are odd, hence invertible modulo 2^64; an even one would lose bits.
        h ^= word * kSpread;
        h = (h << 31) | (h >> 33);
        h *= kMix;
    };
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        round(word);
    }
    std::uint64_t tail = 0;
    // The 0 to 7 leftover bytes are packed low byte first: "ab" gives 0x6261.
    for (std::size_t shift = 0; i < bytes.size(); ++i, shift += 8)
        tail |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])) << shift;
    round(tail);
    return h ^ (h >> 29);
}

}  // namespace state_io
