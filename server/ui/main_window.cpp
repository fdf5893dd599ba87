/*
 * Builds the server's main window from the UI document and wires its gadgets to the settings, the
 * message templates and the owner's signals. The constructor builds the Window_Main layout and
 * then runs the setup steps in a fixed order. Live data, such as the broadcast mode, the mailings
 * still trying and whether a client is current, comes from source functions the owner installs.
 * These are read again each time a field or menu is refreshed. Right-click menus are opened by the
 * window's event filter on release, and closing only emits closeRequested.
 */
#include "server/ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTime>
#include <QToolButton>
#include <QTreeWidget>

#include "common/packets.h"
#include "common/platform/qt/message_box.h"
#include "server/ui/dialogs.h"
#include "server/ui/resources.h"
#include "server/ui/template_naming.h"
#include "server/ui/text_limit.h"

namespace tw::ui {

using tw::server::Text;

namespace {

// The two fields of the status bar keep their widths like the parts of a classic status
// bar: a narrow window clips them instead of growing to fit them.
class StatusFields : public QWidget {
public:
    StatusFields(QLabel* text, QLabel* indicator, QLabel* outcome, QWidget* parent)
        : QWidget(parent) {
        labels_[0] = text;
        labels_[1] = indicator;
        labels_[2] = outcome;
        for (QLabel* l : labels_) {
            l->setParent(this);
            l->setTextFormat(Qt::PlainText);  // worker texts carry names from the network
            l->setFrameShape(QFrame::StyledPanel);
            l->setFrameShadow(QFrame::Sunken);
        }
        // Ignored lets the layout give this widget any width, whatever sizeHint says. Fixed keeps
        // its height at the labels' own height.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // The preferred width covers only the two fixed fields. The outcome field gets whatever
        // the layout gives beyond that.
        return {kStatusTextWidth + kStatusIndicatorWidth, labels_[0]->sizeHint().height()};
    }
    // A zero minimum width is what lets the status bar squeeze the fields down to nothing.
    QSize minimumSizeHint() const override { return {0, labels_[0]->sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        labels_[0]->setGeometry(0, 0, kStatusTextWidth, height());
        labels_[1]->setGeometry(kStatusTextWidth, 0, kStatusIndicatorWidth, height());
        // The mailing's outcome takes what is left, after the two classic fields.
        const int rest = kStatusTextWidth + kStatusIndicatorWidth;
        // Suppose the widget is 500 wide and the fixed fields add up to 400: the outcome field is
        // then 100 wide. Below 400 it is 0 wide, and the fixed fields are cut off at the widget's
        // edge.
        labels_[2]->setGeometry(rest, 0, std::max(0, width() - rest), height());
    }

private:
    QLabel* labels_[3] = {};
};

// The filter field floats over the top right corner of the tree, so opening it moves no
// gadget of the window.
class FloatOverTopRight : public QObject {
public:
    // The filter object is parented to the floating widget, so it is deleted along with it. It
    // watches the host's events so it can follow the host's resizes.
    FloatOverTopRight(QWidget* floating, QWidget* host)
        : QObject(floating), floating_(floating), host_(host) {
        host->installEventFilter(this);
    }
    void place() {
        // The field is the host's width minus 24, kept between 80 and 220, and ends 20 pixels in
        // from the right edge. A 500-wide tree gives a 220-wide field at x 260; a 150-wide tree
        // gives a 126-wide field at x 4.
        const int w = std::min(220, std::max(80, host_->width() - 24));
        floating_->setGeometry(host_->width() - w - 20, 2, w, floating_->sizeHint().height());
        // raise keeps the field drawn above the tree's other children.
        floating_->raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == host_ && event->type() == QEvent::Resize) place();
        // Returning false lets the resize reach the host as usual, so the filter only observes.
        return false;
    }

private:
    QWidget* floating_;
    QWidget* host_;
};

// Id::XML_UI stands for "no icon" here: an item gets an icon only when another identifier is
// passed. The action's object name is the identifier's name, so the action can be found with
// findChild.
QAction* addItem(QMenu* menu, Id id, const QString& caption, Id icon = Id::XML_UI) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(objectName(id));
    if (icon != Id::XML_UI) action->setIcon(QIcon(loadIcon(icon)));
    return action;
}

QMenu* makeMenu(QWidget* parent, Id id) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(objectName(id));
    return menu;
}

}  // namespace

MainWindow::MainWindow(std::shared_ptr<const UiDocument> doc, tw::server::ServerSettings& settings,
                       const tw::server::InterfaceTexts& texts, std::filesystem::path templatesFile,
                       tw::server::Notifier* notifier, QWidget* parent)
    : QMainWindow(parent),
      doc_(std::move(doc)),
      settings_(settings),
      texts_(texts),
      templatesFile_(std::move(templatesFile)),
      notifier_(notifier) {
    // Without a document, or when Window_Main cannot be built from it, none of the setup below
    // runs.
    if (!doc_) return;
    built_ = buildWindow(*doc_, u"Window_Main", this);
    if (!built_.isValid()) return;
    setWindowTitle(QString::fromUtf16(kWindowTitle));
    // The status bar comes first because showStatus, showOutcome and refreshBroadcastIndicator
    // write into its labels, which exist only after this step.
    buildStatusBar();
    setupEditor();
    // The menus are built before setupControls. That step's send, scan and config buttons open
    // sendMenu_, scannerMenu_ and configMenu_, and its refreshSendChoices fills sendMenu_.
    buildMenus();
    setupTemplates();
    setupControls();
    setupFilter();
    setAccessibleNames();
    // The status bar shows the broadcast mode; whoever changes it, the field follows.
    connect(&settings_, &tw::server::ServerSettings::changed, this,
            &MainWindow::refreshBroadcastIndicator);
}

MainWindow::~MainWindow() = default;

// Each accessor looks its widget up by identifier in the built layout. The setup code checks each
// result before using it, since the document may lack that gadget.
QPlainTextEdit* MainWindow::editor() const { return built_.widget<QPlainTextEdit>(Id::Editor_Msg); }
QListWidget* MainWindow::templatesList() const {
    return built_.widget<QListWidget>(Id::List_Templs);
}
QTreeWidget* MainWindow::tree() const { return built_.widget<QTreeWidget>(Id::Tree_List); }
QPushButton* MainWindow::sendButton() const { return built_.widget<QPushButton>(Id::Button_Send); }

void MainWindow::buildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(tw::ui::objectName(Id::Status_Bar));
    // The three labels are created without a parent; StatusFields takes ownership by reparenting
    // them.
    statusFields_[0] = new QLabel;
    statusFields_[0]->setObjectName(QStringLiteral("Status_Text"));
    statusFields_[1] = new QLabel;
    statusFields_[1]->setObjectName(QStringLiteral("Status_Indicator"));
    statusFields_[2] = new QLabel;
    statusFields_[2]->setObjectName(QStringLiteral("Status_Outcome"));
    // The outcome field's tooltip starts as the colour legend alone. showOutcome later puts the
    // current outcome text above the legend.
    statusFields_[2]->setToolTip(texts_[Text::LegendText]);
    // Stretch factor 1 gives the fields' container all the width the status bar has to spare.
    bar->addWidget(new StatusFields(statusFields_[0], statusFields_[1], statusFields_[2], bar), 1);
    showStatus(texts_[Text::Ready]);
}

void MainWindow::showStatus(const QString& text) {
    // Each status text is stamped with the current time: the Ready text at 14:03:07 shows as
    // "14:03:07 - " followed by that text.
    statusFields_[0]->setText(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) +
                              QStringLiteral(" - ") + text);
}

namespace {

// A moment of today as its time of day; of another day with its date.
QString momentText(const QDateTime& t) {
    // A moment at 09:15 today shows as 09:15:00. The same moment on another day shows its date and
    // hh:mm, without the seconds.
    return t.date() == QDate::currentDate() ? t.toString(QStringLiteral("hh:mm:ss"))
                                            : t.toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

}  // namespace

// Joins the counts into one line in this order: confirmed, delivered, pending (only while trying),
// and not delivered of total. The wait end and the trying end follow when present, each part set
// off by a separator between spaces.
QString outcomeText(const tw::server::MailingCounts& c, const QDateTime& waitEnds, bool ended,
                    const tw::server::InterfaceTexts& texts,
                    const std::optional<OutcomeTrying>& trying) {
    const QString dot = QStringLiteral(" \u00b7 ");
    QString text = texts[Text::Confirmed] + QLatin1Char(' ') + QString::number(c.confirmed) + dot +
                   texts[Text::Delivered] + QLatin1Char(' ') + QString::number(c.delivered) + dot;
    // While it tries, the clients not reached yet are pending, not given up.
    int notDelivered = c.notDelivered;
    if (trying) {
        text += texts[Text::Pending] + QLatin1Char(' ') + QString::number(trying->pending) + dot;
        // Example: total 10, confirmed 3, delivered 2 and pending 4 give 10 - 3 - 2 - 4 = 1 not
        // delivered, in place of c.notDelivered. max keeps the figure from going below zero.
        notDelivered = std::max(0, c.total - c.confirmed - c.delivered - trying->pending);
    }
    text += texts[Text::NotDelivered] + QLatin1Char(' ') + QString::number(notDelivered) +
            QLatin1Char(' ') + texts[Text::OutcomeOf] + QLatin1Char(' ') + QString::number(c.total);
    // An invalid waitEnds leaves the waiting part out entirely. When it is valid, ended picks the
    // "ended" wording over the "until" wording.
    if (waitEnds.isValid())
        text += dot + texts[ended ? Text::WaitingEnded : Text::WaitingUntil] + QLatin1Char(' ') +
                waitEnds.toString(QStringLiteral("hh:mm:ss"));
    if (trying) {
        text += dot + texts[Text::TryingUntil] + QLatin1Char(' ') + momentText(trying->until);
        // OthersTrying is a pattern with one argument, filled with trying->others. It is shown
        // only when that count is above zero.
        if (trying->others > 0) text += dot + texts[Text::OthersTrying].arg(trying->others);
    }
    return text;
}

QString keepTryingPhrase(const tw::server::KeepTrying& k, const tw::server::InterfaceTexts& texts) {
    using Kind = tw::server::KeepTrying::Kind;
    // EndOfDay and Minutes get their own wording, and every other kind falls to the waiting-time
    // phrase. Exactly 60 minutes reads as an hour and 1440 as a day, while 90 reads through
    // KeepTryingMinutes with 90 filled in.
    switch (k.kind) {
        case Kind::EndOfDay:
            return texts[Text::KeepTryingEndOfDay];
        case Kind::Minutes:
            if (k.minutes == 60) return texts[Text::KeepTryingHour];
            if (k.minutes == 24 * 60) return texts[Text::KeepTryingDay];
            return texts[Text::KeepTryingMinutes].arg(k.minutes);
        default:
            return texts[Text::KeepTryingWaiting];
    }
}

std::vector<tw::server::KeepTrying> keepTryingChoices(const tw::server::KeepTrying& configured) {
    using tw::server::KeepTrying;
    // The fixed choices, in menu order, are the waiting time, an hour, the end of the day and a
    // day.
    std::vector<KeepTrying> choices = {KeepTrying::waitingTime(), KeepTrying::forMinutes(60),
                                       KeepTrying::endOfDay(), KeepTrying::forMinutes(24 * 60)};
    // A value from the file that is none of these is offered too, after them.
    if (std::find(choices.begin(), choices.end(), configured) == choices.end())
        choices.push_back(configured);
    // A configured forMinutes(90) yields five choices, with it last. A configured hour leaves the
    // four unchanged, since std::find compares them with KeepTrying's equality.
    return choices;
}

void MainWindow::showOutcome(const tw::server::MailingCounts& counts, const QDateTime& waitEnds,
                             bool ended, const std::optional<OutcomeTrying>& trying) {
    const QString text = outcomeText(counts, waitEnds, ended, texts_, trying);
    // The field may be far narrower than this text, since StatusFields clips it.
    statusFields_[2]->setText(text);
    // The whole of it stays readable where the window cuts the field short.
    statusFields_[2]->setToolTip(text + QStringLiteral("\n\n") + texts_[Text::LegendText]);
}

void MainWindow::setBroadcastIndicatorSource(std::function<QString()> source) {
    // Installing a source shows its value at once. The field is also refreshed on every settings
    // change through the constructor's connection.
    indicator_ = std::move(source);
    refreshBroadcastIndicator();
}

void MainWindow::refreshBroadcastIndicator() {
    // Without a source, the indicator field keeps its last text.
    if (indicator_) statusFields_[1]->setText(indicator_());
}

void MainWindow::setTryingSource(std::function<std::vector<TryingEntry>()> source) {
    // The source is read only when the scanner menu is refreshed, so it is called again on every
    // opening.
    tryingSource_ = std::move(source);
}

void MainWindow::setCurrentClientSource(std::function<bool()> source) {
    // Read only by refreshScannerMenu, to enable or disable the client history entry.
    currentClient_ = std::move(source);
}

void MainWindow::refreshScannerMenu() {
    // Client history is enabled only when a source is installed and it reports a current client.
    clientHistory_->setEnabled(currentClient_ && currentClient_());
    // The submenu is rebuilt from scratch each time, so it lists the mailings trying at that
    // moment. clear deletes the actions the menu created last time.
    stopTryingMenu_->clear();
    const auto entries = tryingSource_ ? tryingSource_() : std::vector<TryingEntry>{};
    for (const TryingEntry& e : entries) {
        QAction* a = stopTryingMenu_->addAction(e.caption);
        a->setObjectName(QStringLiteral("Menu_Stop_Trying_") + QString::number(e.serial));
        // The serial is copied into the lambda, so each entry stops its own mailing after entries
        // has gone out of scope.
        const quint64 serial = e.serial;
        connect(a, &QAction::triggered, this, [this, serial] { emit stopTryingRequested(serial); });
    }
    // With nothing trying, a disabled placeholder entry is shown and the submenu itself is
    // disabled.
    if (entries.empty()) stopTryingMenu_->addAction(texts_[Text::StopTryingNone])->setEnabled(false);
    stopTryingMenu_->menuAction()->setEnabled(!entries.empty());
}

// The send button's menu: one entry per choice of how long to keep trying, the configured one
// ticked.
void MainWindow::refreshSendChoices() {
    // The menu is rebuilt on every settings change, so the tick follows the configured value
    // whoever changes it.
    const tw::server::KeepTrying configured = settings_.snapshot().keepTrying;
    sendMenu_->clear();
    int n = 0;
    for (const tw::server::KeepTrying& k : keepTryingChoices(configured)) {
        QAction* a = sendMenu_->addAction(
            texts_[Text::SendKeepTrying].arg(keepTryingPhrase(k, texts_)));
        // Object names number the entries in menu order, starting at Menu_Send_Keep_Trying_0.
        a->setObjectName(QStringLiteral("Menu_Send_Keep_Trying_") + QString::number(n++));
        a->setCheckable(true);
        a->setChecked(k == configured);
        // Each entry sends the editor's current text together with its own choice, captured by
        // value. Nothing here changes the configured value.
        connect(a, &QAction::triggered, this, [this, k] {
            emit sendKeepTryingRequested(editor() ? editor()->toPlainText() : QString(), k);
        });
    }
}

void MainWindow::setSendCaption(const QString& caption) {
    QPushButton* send = sendButton();
    if (!send) return;
    send->setText(caption);
    // The button keeps its width unless a caption needs more ("Остановить рассылку").
    if (sendWidth_ < 0) sendWidth_ = send->minimumWidth();
    // needed is the caption's text width plus the button margin on both sides plus 8 pixels.
    // Suppose the first minimum is 100 and a caption needs 140: the minimum becomes 140. A later
    // caption needing 90 puts it back to 100, because sendWidth_ keeps the minimum seen on the
    // first call.
    const int needed = send->fontMetrics().horizontalAdvance(caption) +
                       send->style()->pixelMetric(QStyle::PM_ButtonMargin) * 2 + 8;
    send->setMinimumWidth(std::max(sendWidth_, needed));
    // The maximum is only ever raised here, so a long caption always fits.
    if (send->maximumWidth() < needed) send->setMaximumWidth(std::max(sendWidth_, needed));
}

void MainWindow::setAccessibleNames() {
    // Gadgets the document did not build are skipped.
    const auto name = [](QWidget* w, const QString& text) {
        if (w) w->setAccessibleName(text);
    };
    name(editor(), texts_[Text::AccMessage]);
    name(templatesList(), texts_[Text::AccTemplates]);
    name(tree(), texts_[Text::AccClients]);
    name(built_.widget<QSpinBox>(Id::Spin_Timer), texts_[Text::AccWaitTime]);
    // A list that cannot be edited is named by its current entry; what it is for goes into
    // the description, which screen readers read after it.
    if (auto* unit = built_.widget<QComboBox>(Id::Combo_Timer)) {
        unit->setAccessibleName(texts_[Text::AccWaitUnit]);
        unit->setAccessibleDescription(texts_[Text::AccWaitUnit]);
    }
    name(built_.widget<QToolButton>(Id::Button_Scan), texts_[Text::ClientsScanner]);
    name(built_.widget<QToolButton>(Id::Button_Config), texts_[Text::Settings]);
    // The config button's tooltip is the same Settings text as its accessible name.
    if (auto* cfg = built_.widget<QToolButton>(Id::Button_Config))
        cfg->setToolTip(texts_[Text::Settings]);
}

void MainWindow::setupEditor() {
    QPlainTextEdit* ed = editor();
    if (!ed) return;
    // A tab character is of no use in a popup message: Tab moves on, as in any form.
    ed->setTabChangesFocus(true);
    // What one message packet carries.
    limit_ = new TextLimit(ed, static_cast<int>(kMsgTextWidth));
    // Each time TextLimit reports that the limit was hit, the owner is asked to beep.
    connect(limit_, &TextLimit::limitReached, this, &MainWindow::beepRequested);
    // The menus open when the right button is released, not when it is pressed.
    ed->setContextMenuPolicy(Qt::PreventContextMenu);
    // Mouse events go to the editor's viewport, not to the editor itself. Filtering the viewport
    // lets eventFilter see right-button presses and releases and open the editor menu.
    ed->viewport()->installEventFilter(this);
}

void MainWindow::buildMenus() {
    // The editor menu's actions call straight into the editor captured here. The menu is opened
    // only by eventFilter.
    editorMenu_ = makeMenu(this, Id::Menu_Editor);
    QPlainTextEdit* ed = editor();
    connect(addItem(editorMenu_, Id::Menu_Cut, texts_[Text::Cut], Id::Ico_Cut), &QAction::triggered,
            this, [ed] { ed->cut(); });
    connect(addItem(editorMenu_, Id::Menu_Copy, texts_[Text::Copy], Id::Ico_Copy),
            &QAction::triggered, this, [ed] { ed->copy(); });
    connect(addItem(editorMenu_, Id::Menu_Paste, texts_[Text::Paste], Id::Ico_Paste),
            &QAction::triggered, this, [ed] { ed->paste(); });

    templatesMenu_ = makeMenu(this, Id::Menu_Templ);
    connect(addItem(templatesMenu_, Id::Menu_Templ_Del, texts_[Text::Remove], Id::Ico_Remove),
            &QAction::triggered, this, &MainWindow::removeSelectedTemplate);

    scannerMenu_ = makeMenu(this, Id::Menu_Scanner);
    connect(addItem(scannerMenu_, Id::Menu_Scanner_New, texts_[Text::NewClientsScanning],
                    Id::Ico_Scanner),
            &QAction::triggered, this, &MainWindow::newClientsScanRequested);
    connect(addItem(scannerMenu_, Id::Menu_Scanner_Check, texts_[Text::CheckWorkingClients]),
            &QAction::triggered, this, &MainWindow::checkRequested);

    // Additions after the scanner's own entries; each has a shortcut of its own.
    scannerMenu_->addSeparator();
    // WindowShortcut lets each shortcut fire anywhere in this window, not only while the menu has
    // focus.
    const auto withShortcut = [this](QAction* action, QKeySequence keys) {
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);  // so the shortcut works while the menu is closed
        return action;
    };
    followUnconfirmed_ = withShortcut(scannerMenu_->addAction(texts_[Text::FollowUnconfirmed]),
                                      QKeySequence(Qt::CTRL | Qt::Key_R));
    followUnconfirmed_->setObjectName(QStringLiteral("Menu_Follow_Unconfirmed"));
    // The follow-up signal carries false for this entry and true for the one below.
    connect(followUnconfirmed_, &QAction::triggered, this,
            [this] { emit followUpRequested(false); });
    followUndelivered_ = withShortcut(scannerMenu_->addAction(texts_[Text::FollowUndelivered]),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    followUndelivered_->setObjectName(QStringLiteral("Menu_Follow_Undelivered"));
    connect(followUndelivered_, &QAction::triggered, this,
            [this] { emit followUpRequested(true); });
    scannerMenu_->addSeparator();
    QAction* find = withShortcut(scannerMenu_->addAction(texts_[Text::FindClients]),
                                 QKeySequence(Qt::CTRL | Qt::Key_F));
    find->setObjectName(QStringLiteral("Menu_Find_Clients"));
    connect(find, &QAction::triggered, this, &MainWindow::openFilter);
    QAction* legend = scannerMenu_->addAction(texts_[Text::ColourLegend]);
    legend->setObjectName(QStringLiteral("Menu_Colour_Legend"));
    connect(legend, &QAction::triggered, this, [this] {
        tw::platform::showMessageBox(texts_[Text::ColourLegend], texts_[Text::LegendText],
                                     tw::platform::BoxIcon::Information);
    });
    // Both follow-up entries start disabled until the owner calls setFollowUpAvailable(true).
    setFollowUpAvailable(false);

    configMenu_ = makeMenu(this, Id::Menu_Config);
    // doc_ is not null here, since the constructor returns before buildMenus when there is no
    // document.
    connect(addItem(configMenu_, Id::Menu_Settings, texts_[Text::Settings]), &QAction::triggered,
            this, [this] { openSettingsDialog(*doc_, this, settings_, texts_); });
    connect(addItem(configMenu_, Id::Menu_Changelog, texts_[Text::Changelog]), &QAction::triggered,
            this, [this] { openChangelogDialog(*doc_, this, texts_); });
    connect(addItem(configMenu_, Id::Menu_About, texts_[Text::About]), &QAction::triggered, this,
            [this] { openAboutDialog(*doc_, this, texts_); });
    QAction* history = configMenu_->addAction(texts_[Text::History]);
    history->setObjectName(QStringLiteral("Menu_History"));
    connect(history, &QAction::triggered, this, &MainWindow::historyRequested);

    // The tree's menu: a client's own history, and the mailings still trying, each of which
    // can be stopped.
    scannerMenu_->addSeparator();
    clientHistory_ = scannerMenu_->addAction(texts_[Text::ClientHistory]);
    clientHistory_->setObjectName(QStringLiteral("Menu_Client_History"));
    connect(clientHistory_, &QAction::triggered, this, &MainWindow::clientHistoryRequested);
    stopTryingMenu_ = scannerMenu_->addMenu(texts_[Text::StopTrying]);
    stopTryingMenu_->setObjectName(QStringLiteral("Menu_Stop_Trying"));
    // The tree's entries are brought up to date whenever the menu is about to show, in addition to
    // the refresh in popup.
    connect(scannerMenu_, &QMenu::aboutToShow, this, &MainWindow::refreshScannerMenu);
    // One refresh now gives the stop-trying submenu its placeholder before the menu is ever
    // opened.
    refreshScannerMenu();

    // The menu is left empty here; refreshSendChoices, called from setupControls, fills it.
    sendMenu_ = new QMenu(this);
    sendMenu_->setObjectName(QStringLiteral("Menu_Send"));
}

void MainWindow::setFollowUpAvailable(bool available) {
    followUnconfirmed_->setEnabled(available);
    followUndelivered_->setEnabled(available);
}

void MainWindow::setupFilter() {
    QTreeWidget* t = tree();
    if (!t) return;
    // The field is a child of the tree, so it is drawn inside the tree; it stays hidden until
    // openFilter.
    filter_ = new QLineEdit(t);
    filter_->setObjectName(QStringLiteral("Filter_Clients"));
    filter_->setPlaceholderText(texts_[Text::FindPlaceholder]);
    filter_->setAccessibleName(texts_[Text::FindClients]);
    filter_->setClearButtonEnabled(true);
    filter_->hide();
    // FloatOverTopRight is parented to the field and repositions it on every tree resize. place()
    // sets it right for the tree's present size.
    auto* floater = new FloatOverTopRight(filter_, t);
    floater->place();
    // Every edit emits filterChanged with the whole text, including the empty text that
    // closeFilter's clear produces.
    connect(filter_, &QLineEdit::textChanged, this, &MainWindow::filterChanged);
    // Escape in the field is caught in eventFilter, which closes the field.
    filter_->installEventFilter(this);
}

void MainWindow::openFilter() {
    if (!filter_) return;
    filter_->show();
    filter_->raise();
    filter_->setFocus();
    // Selecting the old text lets the first keystroke replace the previous search.
    filter_->selectAll();
}

void MainWindow::closeFilter() {
    if (!filter_) return;
    filter_->clear();  // shows every client again
    filter_->hide();
    if (QTreeWidget* t = tree()) t->setFocus();
}

void MainWindow::setupTemplates() {
    if (auto* save = built_.widget<QPushButton>(Id::Button_Save)) {
        save->setText(texts_[Text::SaveTemplateCaption]);
        save->setToolTip(texts_[Text::SaveTemplateTip]);
        connect(save, &QPushButton::clicked, this, &MainWindow::saveTemplate);
    }
    QListWidget* list = templatesList();
    if (!list) return;
    // The list's rows follow templates_ index for index; onTemplateClicked and
    // removeSelectedTemplate rely on that.
    templates_ = tw::server::loadTemplates(templatesFile_);
    for (const auto& t : templates_) list->addItem(t.name);
    selectedTemplate_ = -1;
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // As with the editor, this menu is opened by eventFilter on release.
    list->setContextMenuPolicy(Qt::PreventContextMenu);
    list->viewport()->installEventFilter(this);
    // Only a mouse click loads a template; moving the current row with the keyboard does not.
    connect(list, &QListWidget::itemClicked, this,
            [this, list](QListWidgetItem* item) { onTemplateClicked(list->row(item)); });
}

void MainWindow::setupControls() {
    auto* spin = built_.widget<QSpinBox>(Id::Spin_Timer);
    auto* combo = built_.widget<QComboBox>(Id::Combo_Timer);
    if (combo) {
        // In the order of TimeUnit, so that the index is the unit.
        combo->addItems({texts_[Text::UnitSec], texts_[Text::UnitMin], texts_[Text::UnitHrs]});
        // The stored unit's value doubles as its index. A value beyond the three entries leaves
        // nothing selected (index -1), which the handler below ignores.
        const int unit = static_cast<int>(settings_.snapshot().waitUnit);
        combo->setCurrentIndex(unit < combo->count() ? unit : -1);
        // The handler is connected after the initial index is set, so setting that index does not
        // write back into the settings.
        connect(combo, &QComboBox::currentIndexChanged, this, [this](int index) {
            if (index >= 0) settings_.setWaitUnit(static_cast<tw::server::TimeUnit>(index));
        });
    }
    if (spin) {
        // The spin box follows the same order: its stored value is shown before changes start
        // being saved.
        spin->setValue(settings_.snapshot().waitTime);
        connect(spin, &QSpinBox::valueChanged, this,
                [this](int value) { settings_.setWaitTime(value); });
    }

    if (QPushButton* send = sendButton()) {
        // The first caption also fixes sendWidth_, the width that later captions never go below.
        setSendCaption(texts_[Text::SendMessage]);
        send->setToolTip(texts_[Text::SendShortcutTip]);
        refreshSendChoices();
        connect(&settings_, &tw::server::ServerSettings::changed, this,
                &MainWindow::refreshSendChoices);
        // CustomContextMenu turns a right-click into customContextMenuRequested, with a point in
        // the button's own coordinates; it is mapped to global for the menu.
        send->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(send, &QWidget::customContextMenuRequested, this,
                [this, send](const QPoint& at) { popup(sendMenu_, send->mapToGlobal(at)); });
        // The editor's text at the moment of the click is sent, or an empty string when there is
        // no editor.
        connect(send, &QPushButton::clicked, this,
                [this] { emit sendRequested(editor() ? editor()->toPlainText() : QString()); });
        // Ctrl+Enter is a click on the send button, also while a mailing runs (it stops it).
        for (QKeyCombination key : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
            auto* shortcut = new QShortcut(QKeySequence(key), this);
            connect(shortcut, &QShortcut::activated, send, [send] {
                send->setFocus();
                // The click is queued, so it runs after the shortcut's handler has returned and
                // focus has moved to the button. It then goes through the same clicked signal as a
                // mouse click.
                QMetaObject::invokeMethod(send, &QPushButton::click, Qt::QueuedConnection);
            });
        }
    }
    if (auto* scan = built_.widget<QToolButton>(Id::Button_Scan)) {
        const QPixmap icon = loadIcon(Id::Ico_Scanner);
        scan->setIcon(QIcon(icon));
        // The icon size follows the pixmap, so the image is not scaled.
        scan->setIconSize(icon.size());
        scan->setToolTip(texts_[Text::ClientsScanner]);
        // Both tool buttons open their menus at the mouse cursor rather than under the button.
        connect(scan, &QToolButton::clicked, this, [this] { popup(scannerMenu_, QCursor::pos()); });
    }
    if (auto* cfg = built_.widget<QToolButton>(Id::Button_Config)) {
        const QPixmap icon = loadIcon(Id::Ico_Config);
        cfg->setIcon(QIcon(icon));
        cfg->setIconSize(icon.size());
        connect(cfg, &QToolButton::clicked, this, [this] { popup(configMenu_, QCursor::pos()); });
    }
}

void MainWindow::showScannerMenu(const QPoint& globalPos) { popup(scannerMenu_, globalPos); }

void MainWindow::popup(QMenu* menu, const QPoint& globalPos) {
    // The scanner menu is refreshed before every popup, as it also is on aboutToShow.
    if (menu == scannerMenu_) refreshScannerMenu();
    // When a popup_ hook is set, it receives the menu and the position, and the menu itself is not
    // opened here.
    if (popup_)
        popup_(menu, globalPos);
    else
        menu->popup(globalPos);
}

void MainWindow::onTemplateClicked(int row) {
    // Take clicks on row 2 with nothing selected. The first click makes selectedTemplate_ 2 and
    // loads its text. A second click on row 2 finds previous equal to the row and deselects it,
    // leaving -1. A third click loads the text again.
    const int previous = selectedTemplate_;
    selectedTemplate_ = row;
    QListWidget* list = templatesList();
    if (selectedTemplate_ == previous) {
        // A second click on the selected template deselects it; the editor keeps its text.
        list->clearSelection();
        list->setCurrentRow(-1);
        selectedTemplate_ = -1;
    }
    // This guards against a row outside templates_, and against -1 after a deselecting click.
    if (selectedTemplate_ >= 0 && static_cast<std::size_t>(selectedTemplate_) < templates_.size()) {
        QString text = templates_[static_cast<std::size_t>(selectedTemplate_)].text;
        // Templates keep CRLF line ends, since saveTemplate converts to them; the editor is given
        // LF only.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        editor()->setPlainText(text);
    }
}

void MainWindow::saveTemplate() {
    QListWidget* list = templatesList();
    // The current row counts only while it is also selected; otherwise -1 is passed to
    // draftTemplate.
    const int current =
        list && list->currentItem() && list->currentItem()->isSelected() ? list->currentRow() : -1;
    selectedTemplate_ = current;
    QString text = editor()->toPlainText();
    // LF becomes CRLF again, the reverse of the conversion in onTemplateClicked.
    text.replace(u'\n', QStringLiteral("\r\n"));
    const TemplateDraft draft = draftTemplate(text, templates_, current);
    // A draft not worth saving returns before anything is written.
    if (!draft.worthSaving()) return;
    const auto result = tw::server::saveTemplate(templatesFile_, templates_, draft.name, draft.text,
                                                 texts_, notifier_);
    // A new row appears only when the save added a template; overwriting an existing one leaves
    // the list as it is.
    if (result.saved && result.added && list) list->addItem(draft.name);
}

void MainWindow::removeSelectedTemplate() {
    QListWidget* list = templatesList();
    if (!list) return;
    QListWidgetItem* item = list->currentItem();
    // Only a selected current item is removed; a current row that is not selected is left alone.
    if (!item || !item->isSelected()) return;
    const int row = list->row(item);
    // The row leaves the list only when the removal succeeded, and takeItem hands ownership back,
    // hence the delete.
    if (tw::server::removeTemplate(templatesFile_, templates_, item->text(), row))
        delete list->takeItem(row);
    // The index would name another template now.
    list->clearSelection();
    list->setCurrentRow(-1);
    selectedTemplate_ = -1;
}

bool MainWindow::overWidget(QWidget* w, const QPoint& globalPos) const {
    // The global point is mapped into w's coordinates and tested against w's rectangle; a null
    // widget never counts as under the point.
    return w && w->rect().contains(w->mapFromGlobal(globalPos));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Escape in the open filter closes it and is consumed, so it does not reach the window.
    if (filter_ && watched == filter_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        closeFilter();
        return true;
    }
    QPlainTextEdit* ed = editor();
    QListWidget* list = templatesList();
    const bool inEditor = ed && watched == ed->viewport();
    const bool inList = list && watched == list->viewport();
    // Anything other than a press or release on the editor's or the template list's viewport goes
    // to the base class.
    if ((!inEditor && !inList) ||
        (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease))
        return QMainWindow::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::RightButton) return QMainWindow::eventFilter(watched, event);
    const QPoint global = mouse->globalPosition().toPoint();

    if (event->type() == QEvent::MouseButtonPress) {
        if (inEditor) {
            rightPressInEditor_ = true;
            return false;  // the editor may move its cursor as usual
        }
        // The template under the cursor becomes the list's current one, without the click
        // that would load its text into the editor.
        rightPressInTemplates_ = true;
        const QPoint local = list->viewport()->mapFromGlobal(global);
        if (QListWidgetItem* item = list->itemAt(local))
            list->setCurrentItem(item);
        else {
            list->clearSelection();
            list->setCurrentRow(-1);
        }
        // The press is consumed, so the list does not select or click the item itself.
        return true;
    }
    // Release: the menu opens only if the cursor is still over the gadget it was pressed on.
    if (inEditor && rightPressInEditor_) {
        rightPressInEditor_ = false;
        // Pressing in the editor, moving off and releasing outside opens nothing, but the release
        // is still consumed.
        if (overWidget(ed, global)) popup(editorMenu_, global);
        return true;
    }
    if (inList && rightPressInTemplates_) {
        rightPressInTemplates_ = false;
        if (overWidget(list, global)) popup(templatesMenu_, global);
        return true;
    }
    // A right-button release without a matching press in the same gadget is left to that gadget.
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The owner stops the workers, saves the configuration and ends the program; the window
    // stays until then.
    event->ignore();
    emit closeRequested();
}

void MainWindow::showAtConfiguredGeometry() {
    const tw::server::WindowGeometry geometry = settings_.snapshot().window;
    const int x = geometry.x, y = geometry.y;
    // kKeepWindowEdge in a coordinate keeps the current one. With x kept and y at 100, the window
    // moves to its present x at y 100; with both kept, it does not move.
    if (x != tw::server::kKeepWindowEdge || y != tw::server::kKeepWindowEdge)
        move(x == tw::server::kKeepWindowEdge ? pos().x() : x,
             y == tw::server::kKeepWindowEdge ? pos().y() : y);
    resize(geometry.width, geometry.height);
    // The splitters are placed only after show, from the sizes the laid-out window gives them.
    show();
    auto place = [](QSplitter* splitter, int position) {
        // Only a splitter with exactly two panes is placed.
        if (!splitter || splitter->count() != 2) return;
        const QList<int> sizes = splitter->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        // The first pane gets the stored position and the second gets the rest. A total of 600
        // with position 200 gives 200 and 400; position 700 gives 700 and 0.
        splitter->setSizes({position, std::max(total - position, 0)});
    };
    place(built_.widget<QSplitter>(Id::Splitter_Horiz), geometry.splitterHoriz);
    place(built_.widget<QSplitter>(Id::Splitter_Vertc), geometry.splitterVertc);
}

tw::server::WindowGeometry MainWindow::liveGeometry() const {
    tw::server::WindowGeometry g;
    g.x = pos().x();
    g.y = pos().y();
    g.width = width();
    g.height = height();
    // Each splitter's first pane size is stored, the same value showAtConfiguredGeometry uses as
    // its position. A missing splitter leaves that field at WindowGeometry's default.
    if (auto* s = built_.widget<QSplitter>(Id::Splitter_Horiz))
        g.splitterHoriz = s->sizes().value(0);
    if (auto* s = built_.widget<QSplitter>(Id::Splitter_Vertc))
        g.splitterVertc = s->sizes().value(0);
    return g;
}

}  // namespace tw::ui
