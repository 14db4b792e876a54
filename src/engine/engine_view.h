// What the engine shows to whoever runs it: the main window, or stderr when headless.
#pragma once

#include <string>

#include "base/message_kind.h"
#include "store/store_notice.h"

namespace engine {

enum class StatusLabel { StartTime, Online, Rooms, RunTime };

// Every text is GBK. Calls may come from any thread; implementations marshal.
class EngineView {
public:
    virtual ~EngineView() = default;
    virtual void messageBox(base::MessageKind kind, const std::string& text) = 0;
    virtual void addInfoLine(const std::string& text) = 0;
    virtual void clearInfo() = 0;
    // Stop button enabled and start button disabled while running.
    virtual void setRunning(bool running) = 0;
    virtual void setLabel(StatusLabel label, const std::string& text) = 0;
    // A missing embedded database ends the program.
    virtual void requestQuit() = 0;
};

// A view that shows nothing; for tests and tools.
class NullView : public EngineView {
public:
    void messageBox(base::MessageKind, const std::string&) override {}
    void addInfoLine(const std::string&) override {}
    void clearInfo() override {}
    void setRunning(bool) override {}
    void setLabel(StatusLabel, const std::string&) override {}
    void requestQuit() override {}
};

// The store's notices as boxes on the view, in today's words; a missing embedded
// database also asks the program to end. The view must outlive the sink.
store::NoticeSink noticesOn(EngineView& view);

}  // namespace engine
