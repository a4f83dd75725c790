#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::test {

// Sets environment variables for one scope and puts the old values back afterwards.
class EnvironmentScope {
public:
    EnvironmentScope() = default;
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;
    ~EnvironmentScope()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }

    void set(const QByteArray& name, const QByteArray& value)
    {
        remember(name);
        qputenv(name.constData(), value);
    }

private:
    void remember(const QByteArray& name)
    {
        m_saved.push_back({ name,
            qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData())) : std::nullopt });
    }

    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

} // namespace tarnwick::test
