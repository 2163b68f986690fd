// Locale-independent number texts of the sound state: '.' is the decimal point whatever the user's locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Leading blanks, an optional sign, decimal digits; characters after the number are ignored.
// Nothing when the text is absent, does not begin with a number or the number does not fit in int32.
std::optional<int32_t> parseIntText(const char* text) noexcept;

// Leading blanks, an optional sign, then decimal or exponent notation, or an infinity or NaN spelling;
// characters after the number are ignored. Magnitudes beyond float range give infinity, tiny ones zero.
std::optional<float> parseFloatText(const char* text) noexcept;

// The float widened to double as "%.17g" prints it: reads back bit for bit.
std::string formatFloatExact(float value);

// The shortest text that reads back as the same float.
std::string formatFloatShortest(float value);

std::string formatInt(int32_t value);
