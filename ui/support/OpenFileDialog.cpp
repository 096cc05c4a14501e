#include "ui/support/OpenFileDialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>

#include <algorithm>

namespace {

// "Intel Hex (*.hex)|*.hex|..." to Qt's "Intel Hex (*.hex)" entries, whose
// patterns stand in brackets at the end of the text. A description that
// already ends with its own pattern in brackets is taken as it is.
QStringList toNameFilters(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(';', ' ');
        const QString bracketed = '(' + patterns + ')';
        out << (description.endsWith(bracketed) ? description : description + ' ' + bracketed);
    }
    return out;
}

// Qt's dialog opens with its detail columns as narrow as it last left them
// (it keeps them in its settings), or as its own defaults: sizes, types
// and dates then show cut ("716…tes", "14 Mar…3:57:42"). Each time a folder
// has been read, the size, type and date columns are made as wide as their
// texts, and the dialog as much wider, as far as the screen allows: the
// name column keeps its width.
void widenForColumns(QFileDialog& dialog)
{
    auto* view = dialog.findChild<QTreeView*>("treeView");
    if (view == nullptr)
        return;
    QHeaderView* header = view->header();
    int wider = 0;
    for (int column = 1; column < header->count(); ++column) {
        const auto* items = static_cast<const QAbstractItemView*>(view); // where it is public
        const int wanted = std::max(items->sizeHintForColumn(column), header->sectionSizeHint(column));
        if (header->sectionSize(column) < wanted) {
            wider += wanted - header->sectionSize(column);
            header->resizeSection(column, wanted);
        }
    }
    if (wider == 0)
        return;
    const int room = dialog.screen() != nullptr ? dialog.screen()->availableGeometry().width() : dialog.width() + wider;
    dialog.resize(std::min(dialog.width() + wider, room * 9 / 10), dialog.height());
}

} // namespace

OpenFileDialog::OpenFileDialog(const QString& filter)
    : nameFilters_(toNameFilters(filter)), selectedFilter_(nameFilters_.value(0)), seam_(runOpenFileDialog)
{
}

bool OpenFileDialog::Execute(QWidget* parent)
{
    const std::optional<OpenDialogChoice> choice = seam_(parent, {nameFilters_, selectedFilter_, FileName_});
    if (!choice)
        return false;
    FileName_ = choice->fileName;
    if (nameFilters_.contains(choice->selectedFilter))
        selectedFilter_ = choice->selectedFilter;
    return true;
}

std::optional<OpenDialogChoice> runOpenFileDialog(QWidget* parent, const OpenDialogRequest& request)
{
    QFileDialog dialog(parent);
    dialog.setObjectName("OpenDialog1");
    // Qt's own dialog, the same on every desktop, and with a file list whose
    // filter can be set (below).
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Any name may be typed and accepted, as the dialog has no options of its
    // own: a name that does not exist is reported when a load opens it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.nameFilters);
    // In this filter list "*.*" means every file, as it always did where
    // names had an extension field; to Qt it means names with a dot in them.
    // So when such an entry is chosen, the file list is told to show all.
    const auto showAllForStarDotStar = [&dialog](const QString& filter) {
        if (filter.endsWith("(*.*)"))
            if (auto* files = dialog.findChild<QFileSystemModel*>())
                files->setNameFilters({"*"});
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, showAllForStarDotStar);
    if (auto* files = dialog.findChild<QFileSystemModel*>()) {
        // The last section stretches: the date keeps what it needs only
        // when the sections before it leave it that much.
        if (auto* view = dialog.findChild<QTreeView*>("treeView"))
            view->header()->setStretchLastSection(false);
        QObject::connect(files, &QFileSystemModel::directoryLoaded, &dialog, [&dialog] { widenForColumns(dialog); });
    }
    dialog.selectNameFilter(request.selectedFilter);
    showAllForStarDotStar(dialog.selectedNameFilter());
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return OpenDialogChoice{dialog.selectedFiles().first(), dialog.selectedNameFilter()};
}
