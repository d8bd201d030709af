#pragma once

#include <QLibrary>

namespace korvane {

// Looks up `name` in a library loaded on demand; false where it lacks it.
template <typename Function> bool Resolve(QLibrary& library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(library.resolve(name));
    return function != nullptr;
}

} // namespace korvane
