#pragma once

namespace tarnwick {

// `background` menus carry no report rows; `interactive` ones list the latest reports.
enum class MenuBarMenuStyle { background, interactive };

} // namespace tarnwick
