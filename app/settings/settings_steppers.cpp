/*
 * Implements the two preset-or-custom steppers. Each step turns the current choice into a number
 * and moves it. choose then decides whether the result is a preset (tag set, text empty) or a
 * custom text (tag -1).
 */
#include "app/settings/settings_steppers.h"

#include "app/settings/settings_text_rules.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tarnwick::settings_steppers {

namespace {

// Presets are matched by exact value; the threshold presets are the 2, 5 and 10 MiB choices in
// bytes.
constexpr std::array<qint64, 5> filePresets { 1, 2, 3, 4, 5 };
constexpr std::array<qint64, 3> thresholdPresets { 2097152, 5242880, 10485760 };
constexpr qint64 mib = settings_text::bytesPerMiB;

template <std::size_t N> bool isPreset(const std::array<qint64, N>& presets, qint64 value)
{
    return std::find(presets.begin(), presets.end(), value) != presets.end();
}

template <std::size_t N> PresetChoice choose(const std::array<qint64, N>& presets, qint64 value, QString customText)
{
    if (isPreset(presets, value))
        return { value, QString() };
    return { -1, std::move(customText) };
}

std::optional<qint64> customCount(const PresetChoice& current)
{
    const std::optional<qint64> value = settings_text::wholeNumber(current.customText);
    // Zero, negatives and text that is no whole number all count as no value.
    if (!value || *value < 1)
        return std::nullopt;
    return value;
}

std::optional<qint64> thresholdOf(const PresetChoice& current)
{
    if (current.tag != -1)
        return current.tag;
    return settings_text::thresholdBytes(current.customText);
}

} // namespace

PresetChoice stepSimultaneousFiles(const PresetChoice& current, int direction)
{
    if (current.tag != -1) {
        if (direction > 0) {
            const qint64 next = current.tag + 1;
            if (next > 24)
                return { 1, QString() };
            return choose(filePresets, next, QString::number(next));
        }
        if (current.tag <= 1)
            return { 24, QString() };
        const qint64 next = current.tag - 1;
        return choose(filePresets, next, QString::number(next));
    }
    const std::optional<qint64> value = customCount(current);
    if (!value)
        return { -1, QStringLiteral("1") };
    // Custom values stay within 1...24 as they move. Custom "6" down gives 5, which choose turns
    // into preset 5; "30" up gives 24.
    const qint64 next = direction > 0 ? std::min<qint64>(*value, 23) + 1 : std::max<qint64>(*value - 1, 1);
    return choose(filePresets, next, QString::number(next));
}

QString simultaneousFilesLabel(const PresetChoice& current)
{
    const std::optional<qint64> value = current.tag != -1 ? std::optional<qint64>(current.tag) : customCount(current);
    if (!value)
        return QStringLiteral("Custom");
    return settings_text::countLabel(*value, QStringLiteral("File"), QStringLiteral("Files"));
}

PresetChoice stepLargeFileThreshold(const PresetChoice& current, int direction)
{
    const std::optional<qint64> bytes = thresholdOf(current);
    qint64 next = 0;
    if (!bytes)
        next = mib;
    else if (direction > 0)
        next = *bytes < 20 * mib ? (*bytes / mib + 1) * mib : mib;
    else
        next = *bytes > mib ? (*bytes - 1) / mib * mib : 20 * mib;
    return choose(thresholdPresets, next, QString::number(next / mib));
}

QString largeFileThresholdLabel(const PresetChoice& current)
{
    if (current.tag != -1)
        return QString::number(current.tag / mib) + QStringLiteral(" MiB");
    const std::optional<qint64> bytes = thresholdOf(current);
    if (!bytes)
        return QStringLiteral("Custom");
    return settings_text::thresholdText(*bytes) + QStringLiteral(" MiB");
}

} // namespace tarnwick::settings_steppers
