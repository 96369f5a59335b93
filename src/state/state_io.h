// Writing and bounds-checked reading of saved states: unsigned varints, zigzag-coded ids,
// little-endian doubles, length-prefixed texts, and arrays of plain values copied as they lie in
// memory. The reader never reads past the end and never trusts a count beyond what the remaining
// bytes can hold, so truncated or corrupted bytes fail with a StateError instead of reading out of
// bounds or reserving absurd amounts of memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace state_io {

// Arrays are copied as they lie in memory, and states move between machines.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "saved states are little-endian");

// A state ends with a 64-bit checksum of everything before it.
constexpr std::size_t kChecksumBytes = 8;
// The smallest encodings of an id and of a number, used to bound counts read from a state.
constexpr std::size_t kIdBytes = 1, kNumberBytes = 8;

// A state that cannot be read (Python sees ValueError); the text is the whole message.
struct StateError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// One kind of saved state: how its bytes begin and how its errors read.
struct StateKind {
    std::string_view magic;    // the first bytes of every state of the kind
    std::uint32_t version;     // of the layout written now; bump it whenever the bytes change
    std::string_view foreign;  // the whole error for bytes that do not begin with the magic
    std::string_view subject;  // begins every other error, which goes on with a verb: "is truncated"
    std::string_view content;  // what the body holds, named when bytes follow it

    StateError fault(std::string_view what) const { return StateError(std::string(subject).append(what)); }
    StateError corrupted(std::string_view what) const {
        return fault(std::string("is corrupted (").append(what).append(")"));
    }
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
    // Values without padding (whose every byte is written), the whole array in one copy.
    template <typename T>
    void array(const std::vector<T>& values) {
        static_assert(std::is_trivially_copyable_v<T>);
        count(values.size());
        bytes_.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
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
    Reader(std::string_view bytes, const StateKind& kind) : data_(bytes), kind_(kind) {}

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
        throw kind_.corrupted("an overlong number");
    }
    // A count of elements that take at least `min_bytes_each` bytes each: more than the rest of
    // the state could hold is corruption, caught before anything is sized by it.
    std::size_t elements(std::size_t min_bytes_each) {
        const std::uint64_t n = count();
        if (n > remaining() / min_bytes_each) throw kind_.fault("is truncated or corrupted (a count too large)");
        return static_cast<std::size_t>(n);
    }
    int id() {
        const std::uint64_t zigzag = count();
        const auto value = static_cast<std::int64_t>(zigzag >> 1) ^ -static_cast<std::int64_t>(zigzag & 1);
        if (value < INT32_MIN || value > INT32_MAX) throw kind_.corrupted("a node id beyond 32 bits");
        return static_cast<int>(value);
    }
    // A non-negative int (a count kept by the graph).
    int natural() {
        const std::uint64_t value = count();
        if (value > static_cast<std::uint64_t>(INT32_MAX)) throw kind_.corrupted("a count beyond 32 bits");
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
    template <typename T>
    std::vector<T> array() {
        static_assert(std::is_trivially_copyable_v<T>);
        const std::size_t size = elements(sizeof(T));
        std::vector<T> values(size);
        if (size > 0) std::memcpy(values.data(), data_.data() + position_, size * sizeof(T));  // data() may be null
        position_ += size * sizeof(T);
        return values;
    }
    std::size_t remaining() const { return data_.size() - position_; }
    std::size_t position() const { return position_; }
    const StateKind& kind() const { return kind_; }

private:
    void need(std::size_t bytes) const {
        if (remaining() < bytes) throw kind_.fault("is truncated");
    }

    std::string_view data_;
    const StateKind& kind_;
    std::size_t position_ = 0;
};

}  // namespace state_io
