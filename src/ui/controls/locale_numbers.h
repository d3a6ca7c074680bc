#pragma once
// Whole numbers written for the user's locale (LC_ALL, LC_TIME, LANG), as the views show them.

#include <QString>
#include <cstdint>

namespace qm {

// A whole percentage: 42 is "42%" in English, "42 %" in German.
QString wholePercentText(std::int64_t percent);

// An integer with the locale's digits and grouping: 1234 is "1,234" in English.
QString integerText(std::int64_t value);
// An integer with its sign always shown: "+3", "-2", "+0".
QString signedIntegerText(std::int64_t value);

}  // namespace qm
