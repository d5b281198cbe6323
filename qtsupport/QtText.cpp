/*
 * Hands the Qt locale's decimal and group separators to the core.
 */
#include "qtsupport/QtText.h"

#include "text/Decimal.h"

namespace cx {

void TakeSystemSeparators(const QLocale& locale)
{
    SetSystemSeparators(S(locale.decimalPoint()), S(locale.groupSeparator()));
}

} // namespace cx
