#pragma once
// Values of a row's type that it cannot take: text of another type, and
// numbers just outside its range. The table-driven tests of the readers try
// every key with them, so a key added to a table is tried without a test of
// its own.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "scene/SettingsTable.h"
#include "tests/common/CNumber.h"

namespace cx::test_support {

inline std::vector<std::string> BadValues(TSettingType type, double min, double max, bool nameSet)
{
    auto number = [](double v) { return CGeneral(v, 9); };
    const double fmax = std::numeric_limits<float>::max();
    std::vector<std::string> bad;
    auto outside = [&](bool whole) {
        const double step = whole ? 1 : std::max(1.0, std::fabs(max - min) * 0.01);
        if (min > (whole ? double(std::numeric_limits<int32_t>::min()) : -fmax))
            bad.push_back(number(min - step));
        if (max < (whole ? double(std::numeric_limits<int32_t>::max()) : fmax))
            bad.push_back(number(max + step));
    };
    switch (type) {
    case TSettingType::Whole:
        bad = {"abc", "", "1.5", "0x10", "99999999999", "NaN", "1e3", "+-1"};
        outside(true);
        break;
    case TSettingType::Enumeration:
        if (nameSet) {
            bad = {"Bogus", "Sky+Stuff", "Sky Sun", "1", "Sky,Sun"};
        } else {
            bad = {"abc", "", "1.5", "99999999999"};
            outside(true);
        }
        break;
    case TSettingType::Number:
        bad = {"abc", "", "NaN", "inf", "-inf", "1e99", "-1e99", "1..5", "5,5,5", "0x10"};
        outside(false);
        break;
    case TSettingType::Truth:
        bad = {"abc", "", "yes", "NaN", "inf", "1e99"};
        break;
    case TSettingType::Colour:
        bad = {"abc",
               "",
               "r:1 g:0",
               "r:nan g:0 b:0",
               "r:1e99 g:0 b:0",
               "r:" + std::string(40, '9') + " g:0 b:0",
               "x:0 y:0 z:0",
               "r:0 g:0 b:0 more",
               "r:-1 g:0 b:0"};
        break;
    case TSettingType::Point:
        bad = {"abc", "", "x:1 y:0", "x:nan y:0 z:0", "x:1e99 y:0 z:0", "r:0 g:0 b:0", "x:0 y:0 z:0 more"};
        if (max < fmax) bad.push_back("x:0 y:" + number(max * 10) + " z:0");
        break;
    case TSettingType::Text:
        break;
    }
    return bad;
}

} // namespace cx::test_support
