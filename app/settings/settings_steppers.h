#pragma once

#include <QString>
#include <QtGlobal>

namespace tarnwick::settings_steppers {

// The wrap-around rule every settings stepper shares: up moves by `step` below `max` and wraps to `min` from
// there; down moves by `step` above `min` and wraps to `max`. A value outside the range follows the same
// comparisons.
template <typename T> T wrapUp(T value, T min, T max, T step)
{
    return value < max ? value + step : min;
}

template <typename T> T wrapDown(T value, T min, T max, T step)
{
    return value > min ? value - step : max;
}

// A choice between presets and a custom value kept as text; the tag is -1 for the custom value.
struct PresetChoice {
    qint64 tag = -1;
    QString customText;
    bool operator==(const PresetChoice&) const = default;
};

// Simultaneous files: presets 1...5, custom values up to 24, wrapping between 1 and 24.
PresetChoice stepSimultaneousFiles(const PresetChoice& current, int direction);
// "1 File", "7 Files", or "Custom" for a custom text that is no number of at least 1.
QString simultaneousFilesLabel(const PresetChoice& current);

// Large File Mode works on the threshold's bytes, preset or custom: whole MiB from 1 to 20, wrapping. A custom
// value between two whole MiB goes to the next one in the stepped direction; a result that is a preset (2, 5 or
// 10 MiB) selects the preset, any other is a custom text of whole MiB.
PresetChoice stepLargeFileThreshold(const PresetChoice& current, int direction);
// "5 MiB", "7.5 MiB" for a custom value, "Custom" while the custom text is no valid threshold.
QString largeFileThresholdLabel(const PresetChoice& current);

} // namespace tarnwick::settings_steppers
