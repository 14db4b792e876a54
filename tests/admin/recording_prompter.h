// A Prompter for tests: every box is recorded, questions take the answers given in advance.
#pragma once

#include <QString>

#include <deque>
#include <vector>

#include "admin/prompter.h"

namespace desktop_tests {

class RecordingPrompter : public admin::Prompter {
public:
    struct Box {
        bool question;
        admin::BoxKind kind;
        QString text;
    };

    // Answers for the next questions, in order; a question with none left is answered No.
    void answer(std::initializer_list<bool> answers) { m_answers.insert(m_answers.end(), answers); }

    bool confirm(QWidget*, const QString& text) override {
        m_boxes.push_back({true, admin::BoxKind::Plain, text});
        if (m_answers.empty()) return false;
        const bool yes = m_answers.front();
        m_answers.pop_front();
        return yes;
    }
    void inform(QWidget*, admin::BoxKind kind, const QString& text) override {
        m_boxes.push_back({false, kind, text});
    }

    const std::vector<Box>& boxes() const { return m_boxes; }
    QString lastText() const { return m_boxes.empty() ? QString() : m_boxes.back().text; }
    void clear() { m_boxes.clear(); }

private:
    std::deque<bool> m_answers;
    std::vector<Box> m_boxes;
};

}  // namespace desktop_tests
