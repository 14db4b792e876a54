// What the window would show, printed to stderr as UTF-8 for a server without a display.
#pragma once

#include <atomic>
#include <iostream>
#include <mutex>

#include "base/gbk.h"
#include "engine/engine_view.h"

namespace app {

// Text from the engine arrives as GBK and is converted here, whereas print expects UTF-8 and adds
// no prefix; main calls it directly with finished lines.
class StderrView : public engine::EngineView {
public:
    void messageBox(base::MessageKind kind, const std::string& text) override {
        const char* tag = kind == base::MessageKind::Error     ? "error"
                          : kind == base::MessageKind::Warning ? "warning"
                                                                 : "info";
        print(std::string("velorin-server: ") + tag + ": " + base::gbkToUtf8(text));
    }
    void addInfoLine(const std::string& text) override { print("velorin-server: " + base::gbkToUtf8(text)); }
    void clearInfo() override {}
    void setRunning(bool) override {}
    void setLabel(engine::StatusLabel, const std::string&) override {}
    // Only records the wish; the process is not ended from here.
    void requestQuit() override { m_quit = true; }

    bool quitRequested() const { return m_quit; }
    void print(const std::string& utf8) {
        // The text and its line end are two separate writes; without the lock, lines from
        // different threads could mix.
        std::scoped_lock lock(m_mutex);
        std::cerr << utf8 << std::endl;
    }

private:
    std::mutex m_mutex;
    // Atomic because it is set and read without the mutex.
    std::atomic<bool> m_quit{false};
};

}  // namespace app
