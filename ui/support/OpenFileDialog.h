#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// What one use of the open dialog starts with.
struct OpenDialogRequest {
    QStringList nameFilters; // "Intel Hex (*.hex)", "All File (*.*)"
    QString selectedFilter;  // one of nameFilters
    QString fileName;        // the name of the last accepted use, or empty
};

// What the user accepted: the file's full path and the filter in force.
struct OpenDialogChoice {
    QString fileName;
    QString selectedFilter;
};

// Runs the dialog modally; nothing when the user cancels. Tests put an
// answering function in its place.
using OpenDialogSeam = std::function<std::optional<OpenDialogChoice>(QWidget* parent, const OpenDialogRequest&)>;

// The common open dialog with a memory of its own: each use starts with the
// file name and the filter of the last accepted use; a cancelled use changes
// neither. The filter list is written the classic way, description and
// pattern in turn, separated by bars: "Intel Hex (*.hex)|*.hex|All File
// (*.*)|*.*".
class OpenFileDialog {
public:
    explicit OpenFileDialog(const QString& filter);

    // Runs one use of the dialog; true when the user accepted a file.
    bool Execute(QWidget* parent);

    const QString& FileName() const { return FileName_; }
    const QString& selectedFilter() const { return selectedFilter_; }
    const QStringList& nameFilters() const { return nameFilters_; }

    void setSeam(OpenDialogSeam seam) { seam_ = std::move(seam); }

private:
    QStringList nameFilters_;
    QString selectedFilter_;
    QString FileName_;
    OpenDialogSeam seam_;
};

// The real dialog: Qt's own file dialog, opened on the last file's folder
// with its name filled in.
std::optional<OpenDialogChoice> runOpenFileDialog(QWidget* parent, const OpenDialogRequest& request);
