#include "ui/WindowHost.h"

#include "ui/qmsetup.h"
#include "ui/support/StatusField.h"

#include <QCoreApplication>
#include <QLineEdit>


namespace {

QString fromText(std::string_view text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toText(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

// A status field shows its new text at once: the load that writes it keeps
// the window thread until it ends, so a repaint that waited for the event
// loop would only show the last text.
void paintNow(QWidget* field)
{
    if (field->isVisible())
        field->repaint();
}

} // namespace

WindowHost::WindowHost(QWidget& window, QLineEdit& fileField, StatusField& progressField, StatusField& messageField)
    : window_(window), fileField_(fileField), progressField_(progressField), messageField_(messageField)
{
}

void WindowHost::showProgress(std::int64_t count, std::string_view word)
{
    // Called for every byte: keep it to a few nanoseconds. The word is the
    // same all through a load.
    progressCount_ = count;
    if (word != progressWord_)
        progressWord_ = word;
    progressPending_ = true;
    if (pacer_.due())
        finishProgress();
}

void WindowHost::finishProgress()
{
    if (!progressPending_)
        return;
    progressPending_ = false;
    progressField_.showMessage(QString::number(progressCount_) + fromText(progressWord_));
    paintNow(&progressField_);
}

void WindowHost::setMessageText(std::string_view text)
{
    finishProgress();
    messageField_.showMessage(fromText(text));
    paintNow(&messageField_);
}

void WindowHost::startLoad()
{
    loadMessages_.clear();
    messagesLeftOut_ = 0;
    loadError_.clear();
}

void WindowHost::showMessage(std::string_view text)
{
    ++boxesShown_;
    if (loadMessages_.size() < kKeptMessages)
        loadMessages_.emplace_back(text);
    else
        ++messagesLeftOut_;
    finishProgress();
    messageBox_(&window_, MessageKind::Information, QCoreApplication::applicationName(), fromText(text));
}

void WindowHost::showFindingAsBox(std::string_view text)
{
    ++boxesShown_;
    finishProgress();
    messageBox_(&window_, MessageKind::Information, QCoreApplication::applicationName(), fromText(text));
}

void WindowHost::showFinding(std::string_view text)
{
    if (loadMessages_.size() < kKeptMessages)
        loadMessages_.emplace_back(text);
    else
        ++messagesLeftOut_;
}

void WindowHost::showError(std::string_view text)
{
    ++boxesShown_;
    loadError_ = text;
    finishProgress();
    messageBox_(&window_, MessageKind::Error, QCoreApplication::applicationName(), fromText(text));
}

eprom::Setup WindowHost::readSetup()
{
    // Without a dialog every button reads unchecked and every field empty.
    eprom::Setup setup =
        setup_ != nullptr
            ? setup_->settings()
            : eprom::Setup{
                  .ButHex = false, .otherFormat = {}, .butp1 = false, .butL200 = false, .delaybox = {},
                  .offsetbox = {}, .filebox = {}};
    setup.filebox = toText(fileField_.text());
    return setup;
}

void WindowHost::setFileName(std::string_view text)
{
    fileField_.setText(fromText(text));
}

void WindowHost::setOffsetText(std::string_view text)
{
    if (setup_ != nullptr)
        setup_->setOffsetText(fromText(text));
}

void WindowHost::setDelayText(std::string_view text)
{
    if (setup_ != nullptr)
        setup_->setDelayText(fromText(text));
}
