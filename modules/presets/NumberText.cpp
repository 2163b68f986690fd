// Number texts through <charconv>: no locale, no hexadecimal forms.
#include "presets/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace {

bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The text from the number's first character (its '-' or first digit) to the end, after blanks and one
// optional '+'; nothing for an absent text. from_chars accepts only '-', so a '+' is dropped here, and
// "+-1" stays unreadable.
std::optional<std::string_view> numberText(const char* text) noexcept {
    if (text == nullptr) return std::nullopt;
    const char* p = text;
    while (isBlank(*p)) ++p;
    if (*p == '+') {
        ++p;
        if (*p == '-') return std::nullopt;
    }
    return std::string_view(p);
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Decimal order of a matched number text: > 0 when it overflows a float's range, < 0 when it underflows.
// Only called after from_chars reported out of range, so the sign alone decides.
long orderOfMagnitude(const char* first, const char* last) noexcept {
    const char* p = first;
    if (p < last && *p == '-') ++p;
    long intDigits = 0;      // significant digits before the point
    long leadingZeros = 0;   // zeros after the point before the first significant digit
    bool seenNonZero = false;
    for (; p < last && isDigit(*p); ++p) {
        if (*p != '0') seenNonZero = true;
        if (seenNonZero) ++intDigits;
    }
    if (p < last && *p == '.') {
        for (++p; p < last && isDigit(*p); ++p) {
            if (*p != '0') seenNonZero = true;
            else if (!seenNonZero && intDigits == 0) ++leadingZeros;
        }
    }
    long exponent = 0;
    if (p < last && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < last && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p < last && isDigit(*p); ++p)
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');  // saturates well past any float
        if (negative) exponent = -exponent;
    }
    return (intDigits > 0 ? intDigits : -leadingZeros) + exponent;
}

}  // namespace

std::optional<int32_t> parseIntText(const char* text) noexcept {
    const std::optional<std::string_view> t = numberText(text);
    if (!t) return std::nullopt;
    int32_t value = 0;
    const auto r = std::from_chars(t->data(), t->data() + t->size(), value);
    if (r.ec != std::errc()) return std::nullopt;
    return value;
}

std::optional<float> parseFloatText(const char* text) noexcept {
    const std::optional<std::string_view> t = numberText(text);
    if (!t) return std::nullopt;
    const char* p = t->data();
    float value = 0.0f;
    const auto r = std::from_chars(p, p + t->size(), value, std::chars_format::general);
    if (r.ec == std::errc()) return value;
    if (r.ec != std::errc::result_out_of_range) return std::nullopt;
    const bool negative = *p == '-';
    const float magnitude = orderOfMagnitude(p, r.ptr) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    return negative ? -magnitude : magnitude;
}

std::string formatFloatExact(float value) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::general, 17);
    return std::string(buffer, r.ptr);
}

std::string formatFloatShortest(float value) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::string formatInt(int32_t value) {
    char buffer[16];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}
