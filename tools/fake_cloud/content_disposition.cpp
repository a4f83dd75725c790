#include "tools/fake_cloud/content_disposition.h"

namespace tarnwick::fakecloud {

QMap<QString, QString> contentDispositionParameters(const QString& value)
{
    QMap<QString, QString> parameters;
    qsizetype position = value.indexOf(u';');
    while (position >= 0 && position < value.size()) {
        ++position; // past ';'
        const qsizetype equals = value.indexOf(u'=', position);
        if (equals < 0)
            break;
        const QString name = value.mid(position, equals - position).trimmed().toLower();
        position = equals + 1;
        while (position < value.size() && value[position] == u' ')
            ++position;
        QString parameter;
        if (position < value.size() && value[position] == u'"') {
            ++position;
            while (position < value.size() && value[position] != u'"') {
                if (value[position] == u'\\' && position + 1 < value.size())
                    ++position;
                parameter.append(value[position]);
                ++position;
            }
            position = value.indexOf(u';', position);
        } else {
            const qsizetype end = value.indexOf(u';', position);
            parameter = value.mid(position, end < 0 ? -1 : end - position).trimmed();
            position = end;
        }
        if (!name.isEmpty())
            parameters.insert(name, parameter);
    }
    return parameters;
}

} // namespace tarnwick::fakecloud
