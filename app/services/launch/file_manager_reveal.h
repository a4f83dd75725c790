#pragma once

#include <QString>

namespace tarnwick {

// Shows a file or folder in the desktop's file manager.
class FileManagerReveal {
public:
    FileManagerReveal() = delete;

    // Asks the file manager on the session bus (org.freedesktop.FileManager1) to show the item selected in its
    // folder; without one, opens the item's folder (the item itself, for a folder) with the desktop's default
    // handler. False when neither could be asked.
    static bool showItem(const QString& path);
    // Opens a folder with the desktop's default handler.
    static bool openFolder(const QString& path);
};

} // namespace tarnwick
