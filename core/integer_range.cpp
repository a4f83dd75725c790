#include "core/integer_range.h"

#include <QtNumeric>

namespace tarnwick {

std::optional<qint64> IntegerRange::multiplyAdd(qint64 value, qint64 factor, qint64 offset)
{
    qint64 product = 0;
    qint64 sum = 0;
    if (qMulOverflow(value, factor, &product) || qAddOverflow(product, offset, &sum))
        return std::nullopt;
    return sum;
}

} // namespace tarnwick
