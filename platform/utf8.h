// UTF-8 text of the Qt-free code as Qt's strings.
#pragma once

#include <QString>
#include <string_view>

namespace platform {

inline QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace platform
