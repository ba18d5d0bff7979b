/*
 * Implements the element-type table, the float16 conversions and MultiArray's storage. An array
 * keeps its shape, row-major strides and element count beside one zero-filled byte buffer. values
 * reinterprets that buffer as a typed span after checking the type. floatAt, doubleAt and
 * copyFloats read the buffer element by element, widening float16 through halfToFloat.
 */
#include "OstrelPlatform/ML/MultiArray.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ostrel::ml {

std::string_view elementTypeName(ElementType type)
{
    switch (type) {
    case ElementType::float32: return "float32";
    case ElementType::float16: return "float16";
    case ElementType::int32: return "int32";
    case ElementType::int64: return "int64";
    }
    // Reached only for a value outside the four enumerators.
    return "float32";
}

std::optional<ElementType> elementTypeNamed(std::string_view name)
{
    // Looks the name up through elementTypeName, so the two always agree; an unknown name gives
    // none.
    for (auto type : {ElementType::float32, ElementType::float16, ElementType::int32, ElementType::int64})
        if (elementTypeName(type) == name)
            return type;
    return std::nullopt;
}

std::size_t elementSize(ElementType type)
{
    switch (type) {
    case ElementType::float16: return 2;
    case ElementType::int64: return 8;
    // Both float32 and int32 fall here.
    default: return 4;
    }
}

float halfToFloat(std::uint16_t half)
{
    const std::uint32_t sign = std::uint32_t(half & 0x8000) << 16;
    // The exponent bias is 15 in half and 127 in float, a difference of 112. For example, 0x3C00
    // has exponent 15 and mantissa 0, giving (15 + 112) << 23, the float 1.0.
    const std::uint32_t exponent = (half >> 10) & 0x1F;
    std::uint32_t mantissa = half & 0x3FF;
    // An all-ones exponent is infinity, or a NaN whose mantissa is kept so it stays a NaN.
    if (exponent == 0x1F)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    if (exponent != 0)
        return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
    // Subnormal half: exact in float.
    const float magnitude = float(mantissa) * 0x1p-24f;
    return sign ? -magnitude : magnitude;
}

std::uint16_t floatToHalf(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = std::uint16_t((bits >> 16) & 0x8000);
    const std::uint32_t magnitude = bits & 0x7FFFFFFF;
    if (magnitude >= 0x7F800000) // inf or NaN
        return sign | 0x7C00 | (magnitude > 0x7F800000 ? 0x200 : 0);
    if (magnitude >= 0x477FF000) // rounds past the largest half
        return sign | 0x7C00;
    if (magnitude < 0x38800000) { // subnormal or zero in half
        const float scaled = std::bit_cast<float>(magnitude) * 0x1p24f;
        // Multiplying by 2^24 expresses the value in units of the smallest subnormal half.
        // nearbyint rounds in the current rounding mode, and a result of 1024 lands exactly on the
        // smallest normal half.
        return sign | std::uint16_t(std::nearbyint(scaled));
    }
    // Adds just under half of the 13 dropped bits plus the lowest kept bit, which rounds to
    // nearest with ties to even; a carry moves into the exponent. For example, 1.0f (0x3F800000)
    // becomes 0x3F800FFF, and after subtracting 112 << 23 and shifting right by 13 it gives
    // 0x3C00.
    const std::uint32_t rounded = magnitude + 0xFFF + ((magnitude >> 13) & 1);
    return sign | std::uint16_t((rounded - (112u << 23)) >> 13);
}

MultiArray::MultiArray(std::vector<std::int64_t> shape, ElementType type)
    : type_(type)
    , shape_(std::move(shape))
    , strides_(shape_.size())
{
    std::int64_t stride = 1;
    // Strides are built from the last dimension, whose stride is 1. Shape {2, 3, 4} gives strides
    // {12, 4, 1} and count 24; an empty shape gives count 1, and any zero dimension gives count 0.
    for (std::size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] < 0)
            throw std::invalid_argument("multi-array: negative dimension");
        strides_[i] = stride;
        stride *= shape_[i];
    }
    count_ = std::size_t(stride);
    bytes_.assign(count_ * elementSize(type_), std::byte{0});
}

namespace {

// uint16_t stands for float16, which is kept as raw bits.
template <class T> constexpr ElementType typeOf();
template <> constexpr ElementType typeOf<float>() { return ElementType::float32; }
template <> constexpr ElementType typeOf<std::uint16_t>() { return ElementType::float16; }
template <> constexpr ElementType typeOf<std::int32_t>() { return ElementType::int32; }
template <> constexpr ElementType typeOf<std::int64_t>() { return ElementType::int64; }

} // namespace

template <class T> std::span<T> MultiArray::values()
{
    // The span covers all count_ elements of the buffer.
    if (typeOf<T>() != type_)
        throw std::logic_error("multi-array: element type mismatch");
    return {reinterpret_cast<T*>(bytes_.data()), count_};
}

template <class T> std::span<const T> MultiArray::values() const
{
    if (typeOf<T>() != type_)
        throw std::logic_error("multi-array: element type mismatch");
    return {reinterpret_cast<const T*>(bytes_.data()), count_};
}

// These instantiations are the only element types values can be used with outside this file.
template std::span<float> MultiArray::values<float>();
template std::span<std::uint16_t> MultiArray::values<std::uint16_t>();
template std::span<std::int32_t> MultiArray::values<std::int32_t>();
template std::span<std::int64_t> MultiArray::values<std::int64_t>();
template std::span<const float> MultiArray::values<float>() const;
template std::span<const std::uint16_t> MultiArray::values<std::uint16_t>() const;
template std::span<const std::int32_t> MultiArray::values<std::int32_t>() const;
template std::span<const std::int64_t> MultiArray::values<std::int64_t>() const;

float MultiArray::floatAt(std::size_t offset) const
{
    if (offset >= count_)
        throw std::out_of_range("multi-array: offset past the end");
    // memcpy reads the element from the byte buffer without forming a typed pointer into it.
    const std::byte* p = bytes_.data() + offset * elementSize(type_);
    switch (type_) {
    case ElementType::float32: { float v; std::memcpy(&v, p, 4); return v; }
    case ElementType::float16: { std::uint16_t v; std::memcpy(&v, p, 2); return halfToFloat(v); }
    case ElementType::int32: { std::int32_t v; std::memcpy(&v, p, 4); return float(v); }
    // An int64 of magnitude above 2^24 may lose precision as a float.
    case ElementType::int64: { std::int64_t v; std::memcpy(&v, p, 8); return float(v); }
    }
    return 0;
}

double MultiArray::doubleAt(std::size_t offset) const
{
    // An int64 is read straight into double, which keeps more bits than float; every other type
    // goes through floatAt.
    if (type_ == ElementType::int64) {
        if (offset >= count_)
            throw std::out_of_range("multi-array: offset past the end");
        std::int64_t v;
        std::memcpy(&v, bytes_.data() + offset * 8, 8);
        return double(v);
    }
    return floatAt(offset);
}

void MultiArray::copyFloats(float* out, std::size_t count) const
{
    if (count > count_)
        throw std::out_of_range("multi-array: fewer elements than asked for");
    // float32 is a plain byte copy, and other types are converted one element at a time. A count
    // below count_ copies a prefix, and zero copies nothing.
    if (type_ == ElementType::float32) {
        std::memcpy(out, bytes_.data(), count * 4);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = floatAt(i);
}

} // namespace ostrel::ml
