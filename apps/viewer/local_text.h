// Text in the local 8-bit encoding, which file names and the engine's strings are in, to and
// from Qt's strings.
#pragma once

#include <QString>
#include <string>

namespace lp {

inline QString Local(const std::string& s) {
    return QString::fromLocal8Bit(s.c_str());
}
inline std::string Local(const QString& s) {
    return s.toLocal8Bit().toStdString();
}

} // namespace lp
