// A dense n-dimensional array in host memory: the currency of model inputs and
// outputs. Inputs are allocated once and refilled; outputs arrive as the model
// produced them (float16 or float32, for example).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ml {

enum class ElementType { float32, float16, int32, int64 };

std::string_view elementTypeName(ElementType type);
std::optional<ElementType> elementTypeNamed(std::string_view name);
std::size_t elementSize(ElementType type);

float halfToFloat(std::uint16_t half);
std::uint16_t floatToHalf(float value); // round to nearest even

class MultiArray {
public:
    MultiArray() = default;
    // Zero-filled, row-major contiguous. Throws std::invalid_argument on a
    // negative dimension.
    MultiArray(std::vector<std::int64_t> shape, ElementType type);

    ElementType type() const { return type_; }
    const std::vector<std::int64_t>& shape() const { return shape_; }
    const std::vector<std::int64_t>& strides() const { return strides_; } // in elements
    std::size_t count() const { return count_; }

    void* data() { return bytes_.data(); }
    const void* data() const { return bytes_.data(); }

    // Typed access; throws std::logic_error when T does not match the element type.
    template <class T> std::span<T> values();
    template <class T> std::span<const T> values() const;

    // The element at a linear offset, widened to float (integers converted).
    float floatAt(std::size_t offset) const;
    // The same widened to double, exact for every int32 and float value.
    double doubleAt(std::size_t offset) const;
    // The first count elements widened to float32.
    void copyFloats(float* out, std::size_t count) const;

private:
    ElementType type_ = ElementType::float32;
    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    std::size_t count_ = 0;
    std::vector<std::byte> bytes_;
};

} // namespace ostrel::ml
