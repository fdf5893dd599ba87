#include "server/ui/dialogs.h"

#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>

#include "server/ui/layout/gadgets.h"
#include "server/ui/main_window.h"
#include "server/ui/resources.h"

namespace tw::ui {

using tw::server::Text;

namespace {

void addEscape(QDialog* dialog) {
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), dialog);
    QObject::connect(esc, &QShortcut::activated, dialog, &QDialog::reject);
}

void fillFormats(QComboBox* combo, tw::server::ScanField selected) {
    // In the order of ScanField.
    combo->addItems({QStringLiteral("IP"), QStringLiteral("NetBIOS"), QStringLiteral("FQDN")});
    const int index = static_cast<int>(selected);
    combo->setCurrentIndex(index < combo->count() ? index : -1);
}

// Always a dialog, also without a parent window.
BuiltWindow openDialog(const UiDocument& doc, QStringView name, QWidget* parent) {
    auto* host = new QDialog(parent);
    BuiltWindow built = buildWindow(doc, name, host);
    if (!built.isValid()) delete host;
    return built;
}

void openInBrowser(const QUrl& url) {
    // A browser that does not start is not reported.
    QDesktopServices::openUrl(url);
}

}  // namespace

// ----- Settings

SettingsDialog::SettingsDialog(const UiDocument& doc, QWidget* parent,
                               tw::server::ServerSettings& settings,
                               const tw::server::InterfaceTexts& texts)
    : built_(openDialog(doc, u"Settings", parent)), settings_(settings) {
    QDialog* d = dialog();
    if (!d) return;
    const tw::server::ServerConfig config = settings.snapshot();
    d->setWindowTitle(texts[Text::Settings]);
    if (auto* f = built_.widget<QGroupBox>(Id::Frame_Settings_Common))
        f->setTitle(texts[Text::FrameCommon]);
    if (auto* f = built_.widget<QGroupBox>(Id::Frame_Settings_Scanner))
        f->setTitle(texts[Text::FrameScanner]);
    if (auto* check = built_.widget<QCheckBox>(Id::Check_Settings_Broad)) {
        check->setText(texts[Text::UseBroadcastMode]);
        check->setToolTip(texts[Text::BroadcastModeTip]);
        check->setChecked(config.broadcast);
    }
    if (auto* ip = built_.widget<Ipv4Field>(Id::IpAddr_Settings))
        ip->setAddress(config.broadcastAddress);
    if (auto* l = built_.widget<QLabel>(Id::Text_ScanForm))
        l->setText(texts[Text::DataSavingFormat]);
    if (auto* l = built_.widget<QLabel>(Id::Text_ScanName)) l->setText(texts[Text::ScanName]);
    if (auto* l = built_.widget<QLabel>(Id::Text_ScanAddr)) l->setText(texts[Text::ScanAddress]);
    if (auto* c = built_.widget<QComboBox>(Id::Combo_ScanL)) fillFormats(c, config.scanCaption);
    if (auto* c = built_.widget<QComboBox>(Id::Combo_ScanR)) fillFormats(c, config.scanAddress);
    if (auto* f = built_.widget<QGroupBox>(Id::Frame_Settings_Delivery))
        f->setTitle(texts[Text::FrameDelivery]);
    if (auto* l = built_.widget<QLabel>(Id::Text_KeepTrying))
        l->setText(texts[Text::KeepTryingLabel]);
    if (auto* c = built_.widget<QComboBox>(Id::Combo_KeepTrying)) {
        keepTrying_ = keepTryingChoices(config.keepTrying);
        for (const auto& k : keepTrying_) c->addItem(keepTryingPhrase(k, texts));
        c->setCurrentIndex(static_cast<int>(
            std::find(keepTrying_.begin(), keepTrying_.end(), config.keepTrying) -
            keepTrying_.begin()));
        c->setAccessibleName(texts[Text::KeepTryingLabel]);
        c->setAccessibleDescription(texts[Text::KeepTryingLabel]);
    }

    auto* ok = built_.widget<QPushButton>(Id::Button_Settings_OK);
    if (ok) {
        QObject::connect(ok, &QPushButton::clicked, d, [this, d] {
            store();
            d->accept();
        });
        // Enter confirms like a click on OK, wherever the focus is.
        for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
            auto* enter = new QShortcut(QKeySequence(key), d);
            QObject::connect(enter, &QShortcut::activated, ok, [ok] {
                QMetaObject::invokeMethod(ok, &QPushButton::click, Qt::QueuedConnection);
            });
        }
    }
    addEscape(d);
}

SettingsDialog::~SettingsDialog() { delete built_.window(); }

QDialog* SettingsDialog::dialog() const { return qobject_cast<QDialog*>(built_.window()); }

bool SettingsDialog::exec() {
    QDialog* d = dialog();
    return d && d->exec() == QDialog::Accepted;
}

void SettingsDialog::store() {
    tw::server::ServerConfig c = settings_.snapshot();
    if (auto* ip = built_.widget<Ipv4Field>(Id::IpAddr_Settings))
        c.broadcastAddress = ip->address();
    if (auto* check = built_.widget<QCheckBox>(Id::Check_Settings_Broad))
        c.broadcast = check->isChecked();
    // A list left without a choice (a value from the file that names no format) keeps it.
    if (auto* l = built_.widget<QComboBox>(Id::Combo_ScanL); l && l->currentIndex() >= 0)
        c.scanCaption = static_cast<tw::server::ScanField>(l->currentIndex());
    if (auto* l = built_.widget<QComboBox>(Id::Combo_ScanR); l && l->currentIndex() >= 0)
        c.scanAddress = static_cast<tw::server::ScanField>(l->currentIndex());
    settings_.setBroadcast(c.broadcast, c.broadcastAddress);
    settings_.setScanFields(c.scanCaption, c.scanAddress);
    if (auto* k = built_.widget<QComboBox>(Id::Combo_KeepTrying);
        k && k->currentIndex() >= 0 && std::size_t(k->currentIndex()) < keepTrying_.size())
        settings_.setKeepTrying(keepTrying_[static_cast<std::size_t>(k->currentIndex())]);
}

// ----- Changelog and About

DocumentDialog::DocumentDialog(const UiDocument& doc, QWidget* parent, QStringView name,
                               const tw::server::InterfaceTexts& texts, UrlOpener opener)
    : built_(openDialog(doc, name, parent)) {
    QDialog* d = dialog();
    if (!d) return;
    if (!opener) opener = openInBrowser;
    const bool about = name == u"About";
    d->setWindowTitle(texts[about ? Text::About : Text::Changelog]);
    if (auto* view = built_.widget<QTextBrowser>(about ? Id::Editor_About : Id::Editor_Changelog)) {
        view->setOpenLinks(false);
        view->setReadOnly(true);
        view->setHtml(about ? aboutDocument() : changelogDocument());
    }
    if (about) {
        if (auto* link = built_.widget<HyperlinkLabel>(Id::Hyper_About)) {
            QPalette pal = link->palette();
            pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
            link->setPalette(pal);
            QObject::connect(link, &HyperlinkLabel::clicked, d,
                             [opener] { opener(QUrl(QString::fromLatin1(kForumUrl))); });
        }
        if (auto* donate = built_.widget<QPushButton>(Id::Button_Donate)) {
            donate->setText(texts[Text::Donate]);
            QObject::connect(donate, &QPushButton::clicked, d,
                             [opener] { opener(QUrl(QString::fromLatin1(kDonateUrl))); });
        }
    }
    addEscape(d);
}

DocumentDialog::~DocumentDialog() { delete built_.window(); }

QDialog* DocumentDialog::dialog() const { return qobject_cast<QDialog*>(built_.window()); }

void DocumentDialog::exec() {
    if (QDialog* d = dialog()) d->exec();
}

QString changelogDocument() { return embeddedText(u"changelog.html"); }
QString aboutDocument() { return embeddedText(u"about.html"); }

bool openSettingsDialog(const UiDocument& doc, QWidget* parent,
                        tw::server::ServerSettings& settings,
                        const tw::server::InterfaceTexts& texts) {
    SettingsDialog dialog(doc, parent, settings, texts);
    return dialog.exec();
}

void openChangelogDialog(const UiDocument& doc, QWidget* parent,
                         const tw::server::InterfaceTexts& texts) {
    DocumentDialog(doc, parent, u"Changelog", texts).exec();
}

void openAboutDialog(const UiDocument& doc, QWidget* parent,
                     const tw::server::InterfaceTexts& texts, UrlOpener opener) {
    DocumentDialog(doc, parent, u"About", texts, std::move(opener)).exec();
}

}  // namespace tw::ui
