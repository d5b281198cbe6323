// Text between the core's UTF-8 std::string and Qt's QString, for every Qt
// part of the program and of the host extension (this folder is the lowest
// one that may use Qt).
#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <string>
#include <string_view>

namespace cx {

inline QString Q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

inline std::string S(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// The locale's decimal and grouping separators as the system's
// (text/Decimal.h): what captions and number edits write, and what a typed
// number takes as its decimal point (text/ValueText.h, TypedSingleText).
void TakeSystemSeparators(const QLocale& locale);

} // namespace cx
