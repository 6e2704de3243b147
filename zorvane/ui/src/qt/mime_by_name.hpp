#pragma once

#include <string>

#include <QMimeDatabase>
#include <QString>

// Shared by the harness and the real window, so that a dragged file gets the same type in both.
namespace zorvane_ui::qt {

// The type of the file at `path`, guessed by its name only: reading the content of every hovered
// file could stall on slow disks. Empty when the name tells nothing.
inline std::string mime_by_name(const QString& path) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isDefault() ? std::string{} : type.name().toStdString();
}

}  // namespace zorvane_ui::qt
