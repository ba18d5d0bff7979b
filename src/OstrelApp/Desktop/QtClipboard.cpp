/*
 * Each call builds a new QMimeData and hands it to the clipboard, which takes ownership; setText
 * offers plain text and RTF together, setPlainText plain text only.
 */
#include "OstrelApp/Desktop/QtClipboard.hpp"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ostrel {

void QtClipboard::setText(const std::string& plain, const std::string& rtf)
{
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(plain));
    data->setData(QString::fromLatin1(rtfType), QByteArray::fromStdString(rtf));
    QGuiApplication::clipboard()->setMimeData(data);
}

void QtClipboard::setPlainText(const std::string& plain)
{
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(plain));
    QGuiApplication::clipboard()->setMimeData(data);
}

} // namespace ostrel
