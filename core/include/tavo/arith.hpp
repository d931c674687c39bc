#pragma once
// Wrap-around arithmetic of the family, written once.
//
// Every + - * that can overflow is done on the unsigned type of the same width, where it wraps
// modulo 2^N by definition; the bits are then read back as signed, which C++20 defines as two's
// complement. No signed operation that can overflow appears anywhere else in the code.

#include <cstdint>
#include <type_traits>

namespace tavo {

using Wide = std::int64_t;    // the family's 64-bit values
using Narrow = std::int32_t;  // the 32-bit values of the narrow program, and every value as read

template <class T>
concept WrapInt = std::is_same_v<T, Wide> || std::is_same_v<T, Narrow>;

template <WrapInt T>
using Bits = std::make_unsigned_t<T>;  // at least as wide as unsigned int, so no promotion to int

// False for every value: the last branch of an exhaustive `if constexpr` dispatch asserts it, so
// that an enumerator without a branch of its own is a compile error, never another's behaviour.
template <auto>
inline constexpr bool unhandled = false;

template <WrapInt T>
constexpr T wrap_add(T a, T b) noexcept {
    return static_cast<T>(static_cast<Bits<T>>(static_cast<Bits<T>>(a) + static_cast<Bits<T>>(b)));
}

template <WrapInt T>
constexpr T wrap_sub(T a, T b) noexcept {
    return static_cast<T>(static_cast<Bits<T>>(static_cast<Bits<T>>(a) - static_cast<Bits<T>>(b)));
}

template <WrapInt T>
constexpr T wrap_mul(T a, T b) noexcept {
    return static_cast<T>(static_cast<Bits<T>>(static_cast<Bits<T>>(a) * static_cast<Bits<T>>(b)));
}

}  // namespace tavo
