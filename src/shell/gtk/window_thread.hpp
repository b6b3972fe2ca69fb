#pragma once

#include <glib.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace corvessa::gtk {

// Runs the body of a signal from GTK or WebKit: nothing may unwind into C.
template <class F>
void guarded(F&& body) {
    try {
        body();
    } catch (...) {
    }
}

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

// One pending timeout on the window thread, removed with its owner, so its
// work never runs on something already gone. Starting it again replaces
// what was pending.
class Timeout {
public:
    Timeout() = default;
    ~Timeout() { cancel(); }
    Timeout(const Timeout&) = delete;
    Timeout& operator=(const Timeout&) = delete;

    void start(std::chrono::milliseconds wait, std::function<void()> work) {
        cancel();
        m_work = std::move(work);
        m_id = g_timeout_add(static_cast<guint>(wait.count()), &fire, this);
    }

    void cancel() {
        if (m_id) g_source_remove(m_id);
        m_id = 0;
        m_work = nullptr;
    }

private:
    static gboolean fire(gpointer data) {
        auto* self = static_cast<Timeout*>(data);
        self->m_id = 0;
        auto work = std::move(self->m_work);
        self->m_work = nullptr;
        // Nothing may unwind into the main loop.
        try {
            if (work) work();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }

    guint m_id = 0;
    std::function<void()> m_work;
};

}  // namespace corvessa::gtk
