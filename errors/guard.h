#pragma once

#include "errordisplay.h"
#include "platformerror.h"

#include <QObject>
#include <type_traits>
#include <utility>

// Qt forbids an exception to cross its event loop, so every handler runs through here:
// what it raises is reported, and shown once the handler has unwound; the program goes on
// with the next event.
template <typename Fn> void guarded(Fn&& fn) noexcept
{
    try {
        fn();
    } catch (const PlatformError& e) {
        ErrorDisplay::instance().show(e.message(), e.detail());
    } catch (const std::exception& e) {
        ErrorDisplay::instance().show(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ErrorDisplay::instance().show(QStringLiteral("Unexpected error"));
    }
}

namespace detail {
// Calls the handler with the signal's arguments, or with none when it takes none.
template <typename Handler> struct GuardedCall
{
    Handler handler;

    template <typename... Args, std::enable_if_t<std::is_invocable_v<const Handler&, Args...> ||
                                                     std::is_invocable_v<const Handler&>,
                                                 int> = 0>
    void operator()(Args&&... args) const
    {
        guarded([&] {
            if constexpr (std::is_invocable_v<const Handler&, Args...>)
                handler(std::forward<Args>(args)...);
            else
                handler();
        });
    }
};
} // namespace detail

// Connects a signal to a handler that runs behind the guard.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection bindGuarded(const Sender* sender, Signal signal, const QObject* context,
                                    Handler handler)
{
    return QObject::connect(sender, signal, context,
                            detail::GuardedCall<Handler>{std::move(handler)});
}
