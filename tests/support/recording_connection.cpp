/*
 * Stands in for a network connection and keeps two records under one mutex: the writes that went
 * through, and a trace that also shows closes and refused writes. After the first close, write
 * returns false and only the trace grows.
 */
#include "support/recording_connection.h"

namespace testing_support {

bool RecordingConnection::write(std::string_view bytes) {
    std::scoped_lock lock(m_mutex);
    if (!m_open) {
        m_trace.emplace_back("<refused>");
        return false;
    }
    m_writes.emplace_back(bytes);
    m_trace.emplace_back(bytes);
    return true;
}

void RecordingConnection::close() {
    std::scoped_lock lock(m_mutex);
    m_open = false;
    // Repeated closes each leave an entry, so a test can count them.
    m_trace.emplace_back("<close>");
}

bool RecordingConnection::isOpen() const {
    std::scoped_lock lock(m_mutex);
    return m_open;
}

std::vector<std::string> RecordingConnection::writes() const {
    std::scoped_lock lock(m_mutex);
    return m_writes;
}

std::string RecordingConnection::bytes() const {
    std::scoped_lock lock(m_mutex);
    std::string all;
    for (const auto& w : m_writes) all += w;
    return all;
}

std::vector<std::string> RecordingConnection::trace() const {
    std::scoped_lock lock(m_mutex);
    return m_trace;
}

}  // namespace testing_support
