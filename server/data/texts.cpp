/*
 * Holds every interface string in English and Russian, in a table whose rows follow the Text
 * enumeration. Two compile-time checks ensure there is exactly one row per enumerator and that
 * each row sits at its own enumerator's index, so a lookup is a plain array access. setLanguage
 * copies one column into the instance's texts_, then appends the listening port to the port
 * message and the donation service name to the donate label. The static english and russian
 * lookups read the table directly, bypassing that composed copy. The file also converts between
 * the UTF-8 text of files and QString, and provides one shared instance for the whole program.
 */
#include "server/data/texts.h"

#include "common/text.h"

namespace tw::server {

namespace {

// id is used only by the order check; lookups index the table by position.
struct Row {
    Text id;
    // Both columns are null-terminated UTF-16 literals that live for the whole program, so
    // pointers to them are kept rather than copies.
    const char16_t* en;
    const char16_t* ru;
};

// Keep in the order of the enumeration; a test checks it.
constexpr Row kTable[] = {
    {Text::ErrorTitle, u"Error", u"Ошибка"},
    {Text::InfoTitle, u"Info", u"Информация"},
    {Text::CantInitNetwork, u"Can't init TCP/IP stack.", u"Не могу инициализировать стек TCP/IP."},
    // Composed with the port: prefix, then suffix (see portBusySuffix).
    {Text::PortBusy, u"Can't open port ", u"Не могу открыть порт "},
    {Text::CantCreateClientsFile, u"Can't create or open clients.xml file.",
     u"Не могу создать или открыть файл clients.xml."},
    {Text::CantCreateRegistryKey,
     u"Can't create registry key. Lack of admin privileges?\nThe program is interrupted.",
     u"Не могу создать раздел в реестре. Нет прав администратора?\nПрограмма прервана."},
    {Text::ClientsParseError, u"Error occured while parsing clients.xml: ",
     u"Ошибка в структуре clients.xml:"},
    {Text::LineLabel, u"Line", u"Строка"},
    {Text::PositionLabel, u"position", u"позиция"},
    {Text::KeyLabel, u"Key", u"Ключ"},
    {Text::SubstringLabel, u"Substring", u"Подстрока"},
    {Text::ClientsVersionTooOld,
     u"XML-base of clients is incompartible with this version of program.\n"
     u"Modify XML-base according directions.",
     u"Версия XML-базы клиентов несовместима с этой версией программы.\n"
     u"Настройте XML-базу согласно указаниям."},
    {Text::NoCheckedClients, u"No checked clients for testing",
     u"Нет отмеченных клиентов для проверки"},
    {Text::BadBroadcastAddress, u"Please setup correct broadcast address.",
     u"Настроен некорректный широковещательный адрес."},
    {Text::CantSaveTemplate, u"Can't save template!", u"Не удалось сохранить шаблон!"},
    {Text::UdpWarning,
     u"You have chosen UDP as transfer protocol.\n"
     u"Remember, UDP is fast, but isn't reliable protocol and sometimes\n"
     u"in overloaded networks messages cannot be delivered to addressee.\n\n"
     u"If this is critical for you, please choose TCP as transfer protocol.",
     u"У вас в настройках выбран протокол передачи UDP.\n"
     u"Помните, что UDP работает быстро, но ненадёжен,\n"
     u"и в перегруженных сетях сообщения иногда могут не доходить.\n\n"
     u"Если для вас это критично, выберите в настройках протокол передачи TCP."},
    {Text::CantSaveSettings,
     u"Can't save the settings to srv_config.ini. The file was left as it was; the changes "
     u"made in this session are lost.",
     u"Не могу сохранить настройки в srv_config.ini. Файл оставлен без изменений; изменения "
     u"этого сеанса потеряны."},
    // Reasons put after the clients.xml parse error, with the element's line and position.
    {Text::ClientsTooDeep, u"<%1> is nested deeper than %2 levels",
     u"<%1>: вложенность глубже %2 уровней"},
    {Text::ClientsTooMany, u"<%1> makes the tree larger than %2 items",
     u"<%1>: в дереве больше %2 элементов"},
    {Text::ClientsTooLong, u"<%1> has a name or text longer than %2 characters",
     u"<%1>: имя или текст длиннее %2 символов"},
    {Text::ClientsFileTooLarge, u"the file is larger than %1 MB", u"файл больше %1 МБ"},
    {Text::ClientsBackupFailed,
     u"Can't keep a copy of the clients database as %1; clients.xml was not replaced.",
     u"Не могу сохранить копию базы клиентов как %1; clients.xml не заменён."},
    {Text::SendShortcutTip, u"Keyboard shortcut: Ctrl+Enter", u"Быстрая отправка: Ctrl+Enter"},
    {Text::SaveTemplateTip, u"Template syntax: \"header\" message body",
     u"Формат шаблона: \"Заголовок\" тело сообщения (можно многострочное)"},
    {Text::SaveTemplateCaption, u"Save template", u"Сохранить шаблон"},
    {Text::AllClients, u"All clients", u"Все клиенты"},
    {Text::SendMessage, u"Send message", u"Послать сообщение"},
    {Text::StopSending, u"Stop sending", u"Остановить рассылку"},
    {Text::Settings, u"Settings", u"Настройки"},
    {Text::Changelog, u"Changelog", u"История изменений"},
    {Text::About, u"About", u"О программе"},
    // Composed with kDonationServiceName.
    {Text::Donate, u"Donate by ", u"Сделать пожертвование через "},
    {Text::Copy, u"Copy", u"Копировать"},
    {Text::Cut, u"Cut", u"Вырезать"},
    {Text::Paste, u"Paste", u"Вставить"},
    {Text::Remove, u"Remove", u"Удалить"},
    {Text::UnitSec, u"sec", u"сек"},
    {Text::UnitMin, u"min", u"мин"},
    {Text::UnitHrs, u"hrs", u"час"},
    {Text::Ready, u"Ready", u"Готов к работе"},
    {Text::Sending, u"Sending...", u"Рассылка..."},
    {Text::SendingFinished, u"Sending finished", u"Рассылка завершена"},
    {Text::SendingInterrupted, u"Sending interrupted", u"Рассылка прервана"},
    {Text::JobFinished, u"job finished.", u"работа завершена"},
    {Text::WaitForSending, u"wait until the sending is finished", u"дождитесь окончания рассылки"},
    {Text::WaitForRunningJob, u"wait until the running job is finished",
     u"дождитесь окончания текущей работы"},
    {Text::WaitForScanner, u"Wait until the clients scanner has finished",
     u"Дождитесь окончания работы сканера клиентов"},
    // The same in both languages: the status bar names the mode in capitals.
    {Text::BroadcastIndicator, u"BROADCAST", u"BROADCAST"},
    {Text::UnicastIndicator, u"UNICAST", u"UNICAST"},
    {Text::Delivered, u"Delivered", u"Доставлено"},
    {Text::Confirmed, u"Confirmed", u"Подтверждено"},
    {Text::NotDelivered, u"Not delivered", u"Не доставлено"},
    {Text::In, u"in", u"в"},
    {Text::ClientsScanner, u"Clients scanner", u"Сканер клиентов"},
    {Text::NewClientsScanning, u"New clients scanning", u"Новое сканирование"},
    {Text::CheckWorkingClients, u"Check working clients", u"Проверка клиентов"},
    {Text::FrameCommon, u"Common", u"Общие"},
    {Text::UseBroadcastMode, u"Use broadcast mode", u"Использовать режим broadcast"},
    {Text::BroadcastModeTip,
     u"With checkbox enabled, server sends 1 UDP-packet to broadcast address, instead of "
     u"message queue to all clients.",
     u"При включенном флажке, вместо очереди сообщений, сервер будет отсылать 1 UDP-пакет на "
     u"указанный адрес."},
    {Text::ScanName, u"Name", u"Имя"},
    {Text::ScanAddress, u"Address", u"Адрес"},
    {Text::FrameScanner, u"Scanner", u"Сканер"},
    {Text::DataSavingFormat, u"Data saving format", u"Формат сохранения данных"},
    {Text::BackupKept, u"the previous database is kept as %1", u"предыдущая база сохранена как %1"},
    {Text::NoNews, u"No news", u"Нет сведений"},
    {Text::Answered, u"Answered", u"Ответил"},
    {Text::OutcomeOf, u"of", u"из"},
    {Text::WaitingUntil, u"waiting until", u"ожидание до"},
    {Text::WaitingEnded, u"waiting ended", u"ожидание завершено"},
    {Text::History, u"History", u"История рассылок"},
    {Text::HistoryTime, u"Time", u"Время"},
    {Text::HistoryMessage, u"Message", u"Сообщение"},
    {Text::HistoryTransport, u"Transport", u"Протокол"},
    {Text::HistoryTotal, u"Total", u"Всего"},
    {Text::HistoryState, u"State", u"Состояние"},
    {Text::HistoryReportTime, u"Report time", u"Время отчёта"},
    {Text::HistoryExport, u"Export as CSV...", u"Сохранить как CSV..."},
    {Text::HistoryEmpty, u"No mailings yet.", u"Рассылок ещё не было."},
    {Text::CantWriteFile, u"Can't write the file ", u"Не могу записать файл "},
    {Text::CantWriteHistory,
     u"Can't write the mailing history %1: %2. The mailings are kept and written as soon as "
     u"it can be written again.",
     u"Не могу записать историю рассылок %1: %2. Рассылки сохраняются и будут записаны, как "
     u"только запись снова станет возможной."},
    {Text::HistoryExportLines, u"Export all as JSON lines...", u"Сохранить всё как JSON lines..."},
    {Text::HistoryExporting, u"Exporting: %1 %", u"Сохранение: %1 %"},
    {Text::HistoryExported, u"Exported to %1", u"Сохранено в %1"},
    {Text::HistoryImporting, u"Reading the older history %1: %2 %",
     u"Чтение прежней истории %1: %2 %"},
    {Text::HistoryPruned,
     u"%1 older mailings were removed to keep the history within its bounds (KeepMailings, "
     u"KeepEntries in srv_config.ini), the last of them on %2.",
     u"%1 старых рассылок удалено, чтобы история не выходила за свои пределы (KeepMailings, "
     u"KeepEntries в srv_config.ini), последний раз %2."},
    {Text::HistoryUnreadable, u"The mailing history cannot be read: %1",
     u"Не могу прочитать историю рассылок: %1"},
    {Text::HistoryLateAt, u"late, %1", u"с опозданием, %1"},
    {Text::HistorySetAside,
     u"The mailing history %1 could not be used (%2). It was moved to %3, and a new history "
     u"was started.",
     u"Историю рассылок %1 не удалось использовать (%2). Она перенесена в %3, начата новая "
     u"история."},
    {Text::HistoryLocked,
     u"The mailing history %1 is locked by another program. The mailings are kept and written "
     u"to it as soon as it is free.",
     u"История рассылок %1 заблокирована другой программой. Рассылки сохраняются и будут "
     u"записаны, как только она освободится."},
    {Text::HistoryCut, u"it is cut short", u"файл обрезан"},
    {Text::HistoryDamaged, u"it is damaged", u"файл повреждён"},
    {Text::HistoryForeign, u"it is not a Tellwick mailing history",
     u"это не история рассылок Tellwick"},
    {Text::HistoryNewer, u"it was made by a newer version of Tellwick",
     u"она создана более новой версией Tellwick"},
    {Text::FollowUnconfirmed, u"Send again to those who did not confirm",
     u"Послать снова тем, кто не подтвердил"},
    {Text::FollowUndelivered, u"Send again to those who were not delivered",
     u"Послать снова тем, кому не доставлено"},
    {Text::FollowUpTicked, u"Ticked for sending again: ", u"Отмечено для повторной рассылки: "},
    {Text::FindClients, u"Find clients", u"Найти клиентов"},
    {Text::FindPlaceholder, u"Caption or address", u"Название или адрес"},
    {Text::ColourLegend, u"Colour legend", u"Условные обозначения"},
    {Text::LegendText,
     u"Grey: no news\nYellow: delivered\nGreen: confirmed\nRed: not delivered\n"
     u"Blue: answered the check",
     u"Серый: нет сведений\nЖёлтый: доставлено\nЗелёный: подтверждено\n"
     u"Красный: не доставлено\nСиний: ответил на проверку"},
    {Text::Close, u"Close", u"Закрыть"},
    {Text::KeepTryingLabel, u"Keep trying", u"Повторять доставку"},
    {Text::KeepTryingWaiting, u"for the waiting time only", u"только в течение ожидания"},
    {Text::KeepTryingHour, u"for 1 hour", u"в течение 1 часа"},
    {Text::KeepTryingEndOfDay, u"until the end of the day", u"до конца дня"},
    {Text::KeepTryingDay, u"for 24 hours", u"в течение 24 часов"},
    {Text::KeepTryingMinutes, u"for %1 minutes", u"в течение %1 мин."},
    {Text::FrameDelivery, u"Delivery", u"Доставка"},
    {Text::SendKeepTrying, u"Send and keep trying %1", u"Послать и повторять доставку %1"},
    {Text::Pending, u"Pending", u"Ожидают"},
    {Text::TryingUntil, u"trying until", u"повтор до"},
    {Text::OthersTrying, u"%1 more mailings trying", u"ещё рассылок с повтором: %1"},
    {Text::StopTrying, u"Stop trying", u"Прекратить повтор доставки"},
    {Text::StopTryingItem, u"%1 \u201c%2\u201d: %3 of %4 not reached, until %5",
     u"%1 \u00ab%2\u00bb: не доставлено %3 из %4, до %5"},
    {Text::StopTryingNone, u"No mailing is trying", u"Нет рассылок с повтором"},
    {Text::StoppedTrying, u"Stopped trying: %1", u"Повтор доставки прекращён: %1"},
    {Text::ClientHistory, u"History of this client", u"История этого клиента"},
    {Text::ClientHistoryTitle, u"History of %1 (%2)", u"История: %1 (%2)"},
    {Text::HistoryLateReport, u"Late report", u"Поздний отчёт"},
    {Text::HistoryTryingUntil, u"Trying until", u"Повтор до"},
    {Text::KeyNoCryptography, u"%1: the cryptography library could not start",
     u"%1: не удалось запустить библиотеку криптографии"},
    {Text::KeyMissing, u"%1: the key file is missing", u"%1: файл ключа не найден"},
    {Text::KeyNotAFile, u"%1: not a regular file", u"%1: это не обычный файл"},
    {Text::KeyUnreadable, u"%1: the key file cannot be read", u"%1: файл ключа не читается"},
    {Text::KeyNotAKeyFile, u"%1: not a Tellwick key file", u"%1: это не файл ключа Tellwick"},
    {Text::KeyWrongKind, u"%1: a key of the wrong kind (%2, not %3)",
     u"%1: ключ не того вида (%2, а нужен %3)"},
    {Text::KeyOpenToOthers, u"%1: the secret key is readable by others (chmod 600 it)",
     u"%1: секретный ключ могут читать другие пользователи (выполните chmod 600)"},
    {Text::KeyMalformed, u"%1: the key is malformed", u"%1: ключ повреждён"},
    {Text::AccMessage, u"Message text", u"Текст сообщения"},
    {Text::AccTemplates, u"Templates", u"Шаблоны"},
    {Text::AccClients, u"Clients", u"Клиенты"},
    {Text::AccWaitTime, u"Waiting time", u"Время ожидания"},
    {Text::AccWaitUnit, u"Unit of the waiting time", u"Единица времени ожидания"},
    {Text::AccChecked, u"checked", u"отмечен"},
    {Text::AccUnchecked, u"unchecked", u"не отмечен"},
    {Text::AccPartlyChecked, u"partly checked", u"отмечен частично"},
    {Text::AccNoNews, u"no news", u"нет сведений"},
    {Text::AccDelivered, u"delivered", u"доставлено"},
    {Text::AccConfirmed, u"confirmed", u"подтверждено"},
    {Text::AccNotDelivered, u"not delivered", u"не доставлено"},
    {Text::AccAnswered, u"answered the check", u"ответил на проверку"},
    {Text::AccAt, u"at", u"в"},
};

// Adding an enumerator without a row, or a row without an enumerator, stops the build here.
static_assert(std::size(kTable) == static_cast<std::size_t>(Text::Count),
              "every text needs its row");

// Evaluated at compile time. Row i must carry the enumerator whose value is i; swapping the Copy
// and Cut rows, for example, fails at the first of them.
constexpr bool tableInEnumOrder() {
    for (std::size_t i = 0; i < std::size(kTable); ++i)
        if (static_cast<std::size_t>(kTable[i].id) != i) return false;
    return true;
}
static_assert(tableInEnumOrder(), "rows must follow the order of enum Text");

// Correct only because of the two checks above. Passing Text::Count would read past the end of the
// table.
const Row& row(Text id) { return kTable[static_cast<std::size_t>(id)]; }

QString portBusySuffix(bool english) {
    // The suffix follows the language chosen in setLanguage, so the composed port message never
    // mixes languages.
    return english ? QStringLiteral(". Already busy?") : QStringLiteral(". Уже используется?");
}

}  // namespace

// Starts in Russian with no notifier, so building the object never shows a warning. The port given
// here appears in the PortBusy text until setLanguage is called with the real one.
InterfaceTexts::InterfaceTexts() { setLanguage(QStringLiteral("RU"), 47128, nullptr); }

// These give the bare table entries whatever the current language is. For PortBusy that is only
// the prefix "Can't open port ", with no port number or suffix.
QString InterfaceTexts::english(Text id) { return QString::fromUtf16(row(id).en); }
QString InterfaceTexts::russian(Text id) { return QString::fromUtf16(row(id).ru); }

void InterfaceTexts::setLanguage(const QString& code, int portListen, Notifier* notifier) {
    // The code is compared without regard to case, so "en" selects English.
    QString chosen = code.toUpper();
    // Any other code, the empty string included, shows the warning when a notifier is given and
    // falls back to Russian.
    if (chosen != QLatin1String("RU") && chosen != QLatin1String("EN")) {
        if (notifier)
            notifier->messageBox(QString::fromUtf16(kLanguageWarningTitle),
                                 QString::fromUtf16(kLanguageWarningText),
                                 tw::platform::BoxIcon::Warning);
        chosen = QStringLiteral("RU");
    }
    const bool english = chosen == QLatin1String("EN");
    // Every entry is rewritten, so switching languages leaves nothing from the previous one,
    // composed entries included.
    for (const Row& r : kTable)
        texts_[static_cast<std::size_t>(r.id)] = QString::fromUtf16(english ? r.en : r.ru);
    // Must follow the loop, which would otherwise overwrite it. With English and port 8080 the
    // result is "Can't open port 8080. Already busy?".
    texts_[static_cast<std::size_t>(Text::PortBusy)] +=
        QString::number(portListen) + portBusySuffix(english);
    // The service name is appended the same way in both languages.
    texts_[static_cast<std::size_t>(Text::Donate)] += QString::fromUtf16(kDonationServiceName);
    // The code is stored normalized: "RU" or "EN", never the caller's spelling.
    language_ = chosen;
}

QString fromFileText(std::string_view utf8) {
    // Copied unit by unit: QString::fromUtf16 would take a leading U+FEFF for a byte-order mark.
    const std::u16string units = tw::utf8ToUtf16(utf8);
    // The length comes from the converted units, not from a terminator, so every unit is kept
    // exactly as the conversion produced it.
    return QString(reinterpret_cast<const QChar*>(units.data()),
                   static_cast<qsizetype>(units.size()));
}

// The inverse of fromFileText: UTF-16 out of the QString, then to UTF-8 for the file.
std::string toFileText(const QString& text) { return tw::utf16ToUtf8(text.toStdU16String()); }

InterfaceTexts& uiTexts() {
    // Built on first use, a construction C++ makes thread-safe. It stays in Russian until someone
    // calls setLanguage on it, and every caller shares it, so one such call changes the texts
    // everywhere.
    static InterfaceTexts texts;
    return texts;
}

}  // namespace tw::server
