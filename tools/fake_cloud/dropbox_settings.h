#pragma once

#include <QString>

#include <mutex>

namespace tarnwick::fakecloud {

// The switches tests set for the Dropbox API over the control API.
class DropboxSettings {
public:
    struct Values {
        QString account; // who signs in; empty: the first account
        qint64 accessTokenLifetime = 14400; // Dropbox's short-lived tokens last four hours
        bool deny = false; // the user refuses access on the authorization page
        int listPageSize = 2000; // entries per page of a listing that asks for no limit
    };

    Values values() const
    {
        const std::lock_guard lock(m_mutex);
        return m_values;
    }
    template <class Change> void update(Change&& change)
    {
        const std::lock_guard lock(m_mutex);
        change(m_values);
    }
    void reset()
    {
        update([](Values& values) { values = Values(); });
    }

private:
    mutable std::mutex m_mutex;
    Values m_values;
};

} // namespace tarnwick::fakecloud
