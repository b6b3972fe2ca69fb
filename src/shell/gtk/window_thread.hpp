#pragma once

#include <glib.h>

#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace corvessa::gtk {

// The one thread that may touch GTK, and the queue other threads reach it by.
class WindowThread {
public:
    WindowThread() : m_id(std::this_thread::get_id()) {}

    bool is_current() const { return std::this_thread::get_id() == m_id; }

    // Runs `work` on the window thread at a later turn of the loop, even when
    // called there. Work queued from one thread runs in the order queued.
    static void post(std::function<void()> work) {
        auto* payload = new std::function<void()>(std::move(work));
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &run_once, payload, &drop);
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    // Runs `work` on the window thread and gives back its result: at once when
    // called there, otherwise queued while the caller waits.
    template <class F>
    auto call(F&& work) -> decltype(work()) {
        using R = decltype(work());
        if (is_current()) return work();
        std::promise<R> done;
        auto result = done.get_future();
        post([&] {
            if constexpr (std::is_void_v<R>) {
                work();
                done.set_value();
            } else {
                done.set_value(work());
            }
        });
        return result.get();
    }

private:
    static gboolean run_once(gpointer data) {
        // Nothing may unwind into the main loop.
        try {
            (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }
    static void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

    std::thread::id m_id;
};

}  // namespace corvessa::gtk
