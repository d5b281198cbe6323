#pragma once
// Text between the program's UTF-8 strings and Qt's.

#include <QString>

#include <string>

namespace cx {

inline QString Q(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

inline std::string S(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

}  // namespace cx
