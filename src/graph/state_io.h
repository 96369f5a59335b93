// Writing and bounds-checked reading of a saved graph state: a byte string of unsigned
// varints, zigzag-coded ids, little-endian doubles and length-prefixed texts. The reader
// never reads past the end and never trusts a count beyond what the remaining bytes can hold,
// so truncated or corrupted bytes fail with a StateError instead of reading out of bounds or
// reserving absurd amounts of memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace state_io {

// A state ends with a 64-bit checksum of everything before it.
constexpr std::size_t kChecksumBytes = 8;

// A state that cannot be read (Python sees ValueError).
struct StateError : std::invalid_argument {
    explicit StateError(const std::string& what) : std::invalid_argument("graph state " + what) {}
};

class Writer {
public:
    void byte(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    // Unsigned LEB128: seven bits a byte, low bits first.
    void count(std::uint64_t value) {
        char encoded[10];
        std::size_t size = 0;
        while (value >= 0x80) {
            encoded[size++] = static_cast<char>(value | 0x80);
            value >>= 7;
        }
        encoded[size++] = static_cast<char>(value);
        bytes_.append(encoded, size);
    }
    // Zigzag first, so that small negative ids stay short too.
    void id(int value) {
        const auto wide = static_cast<std::int64_t>(value);
        // Shifted as unsigned: shifting a negative value left is undefined.
        count((static_cast<std::uint64_t>(wide) << 1) ^ static_cast<std::uint64_t>(wide >> 63));
    }
    void number(double value) { fixed64(bits_of(value)); }
    void fixed64(std::uint64_t bits) {
        char encoded[8];
        for (int i = 0; i < 8; ++i) encoded[i] = static_cast<char>(bits >> (8 * i));
        bytes_.append(encoded, 8);
    }
    void text(const std::string& value) {
        count(value.size());
        bytes_.append(value);
    }
    const std::string& bytes() const { return bytes_; }
    std::string& bytes() { return bytes_; }

    static std::uint64_t bits_of(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }

private:
    std::string bytes_;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : data_(bytes) {}

    std::uint8_t byte() {
        need(1);
        return static_cast<std::uint8_t>(data_[position_++]);
    }
    std::uint64_t count() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const std::uint8_t b = byte();
            value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return value;
        }
        throw StateError("is corrupted (an overlong number)");
    }
    // A count of elements that take at least `min_bytes_each` bytes each: more than the rest of
    // the state could hold is corruption, caught before anything is sized by it.
    std::size_t elements(std::size_t min_bytes_each) {
        const std::uint64_t n = count();
        if (n > remaining() / min_bytes_each) throw StateError("is truncated or corrupted (a count too large)");
        return static_cast<std::size_t>(n);
    }
    int id() {
        const std::uint64_t zigzag = count();
        const auto value = static_cast<std::int64_t>(zigzag >> 1) ^ -static_cast<std::int64_t>(zigzag & 1);
        if (value < INT32_MIN || value > INT32_MAX) throw StateError("is corrupted (a node id beyond 32 bits)");
        return static_cast<int>(value);
    }
    // A non-negative int (a count kept by the graph).
    int natural() {
        const std::uint64_t value = count();
        if (value > static_cast<std::uint64_t>(INT32_MAX)) throw StateError("is corrupted (a count beyond 32 bits)");
        return static_cast<int>(value);
    }
    double number() {
        const std::uint64_t bits = fixed64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::uint64_t fixed64() {
        need(8);
        std::uint64_t bits = 0;
        for (int shift = 0; shift < 64; shift += 8)
            bits |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[position_++])) << shift;
        return bits;
    }
    std::string text() {
        const std::size_t size = elements(1);
        std::string value(data_.substr(position_, size));
        position_ += size;
        return value;
    }
    std::size_t remaining() const { return data_.size() - position_; }
    std::size_t position() const { return position_; }

private:
    void need(std::size_t bytes) const {
        if (remaining() < bytes) throw StateError("is truncated");
    }

    std::string_view data_;
    std::size_t position_ = 0;
};

// A 64-bit checksum of a byte string. Each round is a bijection of the running value, so a
// change confined to one 8-byte word (any single flipped bit, for one) is always detected.
inline std::uint64_t checksum(std::string_view bytes) {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ULL, kSpread = 0xC2B2AE3D27D4EB4FULL;
    std::uint64_t h = bytes.size() * kMix;
    std::size_t i = 0;
    auto round = [&h](std::uint64_t word) {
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
    for (std::size_t shift = 0; i < bytes.size(); ++i, shift += 8)
        tail |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])) << shift;
    round(tail);
    return h ^ (h >> 29);
}

}  // namespace state_io
