#pragma once

#include <QTest>

// A wait that fails has failed. Qt's QTRY_* macros then wait twice as long again, only to say
// by how much the wait missed; with a fault in a path that every case takes, a test program
// would run past CTest's limit and report nothing.
#undef QTRY_TIMEOUT_DEBUG_IMPL
#define QTRY_TIMEOUT_DEBUG_IMPL(expr, timeoutValue, step)
