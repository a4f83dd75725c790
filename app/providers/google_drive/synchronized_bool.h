#pragma once

#include <mutex>

namespace tarnwick {

// A flag shared by reference between the tasks of one file: its progress relay sets it, its upload step reads it.
class SynchronizedBool {
public:
    bool value() const
    {
        const std::lock_guard guard(m_mutex);
        return m_value;
    }

    void setValue(bool value)
    {
        const std::lock_guard guard(m_mutex);
        m_value = value;
    }

private:
    mutable std::mutex m_mutex;
    bool m_value = false;
};

} // namespace tarnwick
