#pragma once

namespace korvane::test {

// Whether this Windows program runs under Wine rather than on Windows. Some
// things, such as certificate checks and access control lists, Wine does
// not do as Windows does; tests of them say so and skip there.
bool RunningUnderWine();

} // namespace korvane::test

// Skips the test under Wine, where it cannot be judged, with the reason.
#define KORVANE_SKIP_UNDER_WINE(reason)                                                            \
    do {                                                                                           \
        if (korvane::test::RunningUnderWine())                                                     \
            QSKIP("cannot be judged under Wine: " reason);                                         \
    } while (false)
