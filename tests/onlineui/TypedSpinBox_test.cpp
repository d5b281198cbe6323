// A box for a typed whole number: the text between the box's own prefix
// and suffix takes the rule of typed numbers, and what the box cannot take
// is refused where it is typed.
#include "online/ui/TypedSpinBox.h"

#include <gtest/gtest.h>

#include "tests/common/QtTestApp.h"

namespace cx {
namespace {

struct TProbe : TTypedSpinBox
{
    using TTypedSpinBox::validate;
};

// Once a box with a prefix or a suffix refused every text it held ("50 %"
// as no whole number), so nothing could be typed into it.
TEST(TypedSpinBox, TakesTheNumberBetweenItsPrefixAndSuffix)
{
    testing_qt::App();
    struct Case
    {
        const char* prefix;
        const char* suffix;
        const char* text;
        QValidator::State state;
    };
    const Case cases[] = {
        {"", "", "50", QValidator::Acceptable},
        {"", " %", "50 %", QValidator::Acceptable},
        {"Port ", "", "Port 50", QValidator::Acceptable},
        {"Port ", " %", "Port 50 %", QValidator::Acceptable},
        {"", " %", "150 %", QValidator::Invalid}, // beyond the range
        {"", " %", "ab %", QValidator::Invalid},
        {"", " %", "2.5 %", QValidator::Invalid},    // no whole number
        {"", " %", "5 %", QValidator::Intermediate}, // may grow into the range
        {"", " %", " %", QValidator::Intermediate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TProbe box;
        box.setRange(10, 100);
        box.setPrefix(c.prefix);
        box.setSuffix(c.suffix);
        QString text = c.text;
        int pos = 0;
        EXPECT_EQ(box.validate(text, pos), c.state);
    }
}

} // namespace
} // namespace cx
