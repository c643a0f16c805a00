#pragma once

#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>
#include <QEventLoop>

namespace velmora {

namespace detail {

template <typename T>
QCoro::Task<> drive(QCoro::Task<T>& task, QEventLoop& loop, bool& done, std::optional<T>& result,
                    std::exception_ptr& error) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> drive(QCoro::Task<void>& task, QEventLoop& loop, bool& done, std::exception_ptr& error) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs a task to its end in a nested event loop and returns its result or rethrows its failure.
// (QCoro's own waitFor never returns when the task throws.)
template <typename T> T waitFor(QCoro::Task<T>&& task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        detail::drive(task, loop, done, error);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        detail::drive(task, loop, done, result, error);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace velmora
