// What a window would show, written on a shell command's error stream.
#pragma once

#include <ostream>
#include <string>

#include "base/engine_view.h"
#include "base/gbk.h"

namespace cli {

// Messages and info lines reach the stream as UTF-8 text; the other requests are ignored, because
// a shell command has no window to update.
class CommandView : public base::EngineView {
public:
    explicit CommandView(std::ostream& err) : m_err(err) {}
    void messageBox(base::MessageKind kind, const std::string& text) override {
        // A kind other than Error and Warning is labelled information.
        const char* label = kind == base::MessageKind::Error     ? "error"
                            : kind == base::MessageKind::Warning ? "warning"
                                                                   : "information";
        m_err << label << ": " << base::gbkToUtf8(text) << '\n';
    }
    void addInfoLine(const std::string& text) override { m_err << base::gbkToUtf8(text) << '\n'; }
    void clearInfo() override {}
    void setRunning(bool) override {}
    void setLabel(base::StatusLabel, const std::string&) override {}
    void requestQuit() override {}

private:
    // Held by reference, so the stream must outlive the view.
    std::ostream& m_err;
};

}  // namespace cli
