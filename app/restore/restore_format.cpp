#include "app/restore/restore_format.h"

#include "app/restore/restore_view_model.h"

namespace tarnwick {

RestoreFormat* RestoreFormat::create(QQmlEngine*, QJSEngine*)
{
    return new RestoreFormat();
}

QString RestoreFormat::displayName(const QString& name, bool stripEncSuffix)
{
    return RestoreViewModel::displayName(name, stripEncSuffix);
}

QString RestoreFormat::byteCount(double bytes)
{
    return RestoreViewModel::byteCount(bytes);
}

QString RestoreFormat::itemCount(int count)
{
    return RestoreViewModel::itemCount(count);
}

int RestoreFormat::wholePercent(double fraction)
{
    return RestoreViewModel::wholePercent(fraction);
}

} // namespace tarnwick
