// What the engine shows to whoever runs it: the main window, or stderr when headless.
// It lives at the bottom so that the database module can show its own boxes too.
#pragma once

#include <string>

namespace base {

enum class MessageKind { Information, Error, Warning };
enum class StatusLabel { StartTime, Online, Rooms, RunTime };

// Every text is GBK. Calls may come from any thread; implementations marshal.
class EngineView {
public:
    virtual ~EngineView() = default;
    virtual void messageBox(MessageKind kind, const std::string& text) = 0;
    virtual void addInfoLine(const std::string& text) = 0;
    virtual void clearInfo() = 0;
    // Stop button enabled and start button disabled while running.
    virtual void setRunning(bool running) = 0;
    virtual void setLabel(StatusLabel label, const std::string& text) = 0;
    // The database module asks the application to end (missing embedded database).
    virtual void requestQuit() = 0;
};

// A view that shows nothing; for tests and tools.
class NullView : public EngineView {
public:
    void messageBox(MessageKind, const std::string&) override {}
    void addInfoLine(const std::string&) override {}
    void clearInfo() override {}
    void setRunning(bool) override {}
    void setLabel(StatusLabel, const std::string&) override {}
    void requestQuit() override {}
};

}  // namespace base
