/*
 * A dialog that lists the service's sites as rows and lets the user add a site, sign in to it,
 * mark it ready or remove it. Every button hands a coroutine to runDetached with the dialog as
 * context. Each coroutine takes a QPointer to the dialog before it awaits the service and checks
 * it afterwards, so nothing touches members once the dialog is gone. The rows are rebuilt from the
 * service's sites at construction, on every show and, while the dialog is shown, on each changed
 * signal of the service. Errors from adding, marking ready and removing all go to one shared error
 * label.
 */
#include "connectedsitesdialog.h"

#include "browsericons.h"
#include "dialogfocus.h"

#include <browser/browserworkspaceservice.h>
#include <core/async.h>
#include <core/failure.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane {
namespace {

// Puts a caption above the field, at nine tenths of the label's font size and in the placeholder
// colour, with no margins. setBuddy ties the caption to the field it names.
QWidget *captioned(const QString &caption, QLineEdit *field)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = new QLabel(caption);
    label->setBuddy(field);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
    layout->addWidget(field);
    return box;
}

// Builds a plain horizontal rule. Its colour is worked out from the palette passed in, so the
// caller gives the palette of the widget the rule will sit in.
QFrame *divider(const QPalette &palette)
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A faint line: the text colour a sixth of the way over the background.
    const QColor text = palette.color(QPalette::WindowText);
    const QColor background = palette.color(QPalette::Window);
    QPalette faint = line->palette();
    // Each channel moves a sixth of the way from background to text. With a white background (1.0)
    // and black text (0.0): 1.0 + (0.0 − 1.0) / 6 ≈ 0.83 per channel, which is a light grey.
    faint.setColor(QPalette::WindowText,
                   QColor::fromRgbF(background.redF() + (text.redF() - background.redF()) / 6,
                                    background.greenF() + (text.greenF() - background.greenF()) / 6,
                                    background.blueF() + (text.blueF() - background.blueF()) / 6));
    line->setPalette(faint);
    return line;
}

} // namespace

ConnectedSitesDialog::ConnectedSitesDialog(BrowserWorkspaceService *service,
                                           std::optional<qint64> accessId,
                                           QWidget *parent)
    : QDialog(parent)
    , m_service(service)
    , m_accessId(accessId)
    , m_name(new QLineEdit)
    , m_address(new QLineEdit(QStringLiteral("https://")))
    , m_add(new QPushButton(QStringLiteral("Ekle")))
    , m_error(new QLabel)
    , m_list(new QVBoxLayout)
{
    setWindowTitle(QStringLiteral("Bağlı siteler"));
    resize(640, 520);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto *intro = new QLabel(
            QStringLiteral("Oturumunuz yalnız bu bilgisayardaki gömülü tarayıcıda saklanır."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *entry = new QHBoxLayout;
    entry->setSpacing(10);
    m_name->setObjectName(QStringLiteral("siteName"));
    m_address->setObjectName(QStringLiteral("siteAddress"));
    m_address->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    entry->addWidget(captioned(QStringLiteral("Site adı"), m_name), 1);
    entry->addWidget(captioned(QStringLiteral("HTTPS başlangıç adresi"), m_address), 2);
    m_add->setProperty("primary", true);
    m_add->setIcon(BrowserIcons::icon(BrowserIcons::Kind::Add,
                                      palette().color(QPalette::HighlightedText)));
    // Not auto-default, so focusing it does not make it the dialog's default button. Enter in the
    // address field reaches addSite through returnPressed instead.
    m_add->setAutoDefault(false);
    entry->addWidget(m_add, 0, Qt::AlignBottom);
    layout->addLayout(entry);

    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    // Stays hidden until showError gets non-empty text; errorText reports nothing while the label
    // is hidden.
    m_error->hide();
    layout->addWidget(m_error);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own for Tab: it scrolls to the row whose button has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget;
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    content->setLayout(m_list);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto *buttons = new QDialogButtonBox;
    // Kept so that rebuild can end the Tab chain of the rows on this button.
    m_close = buttons->addButton(QStringLiteral("Kapat"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_add, &QPushButton::clicked, this, [this] {
        runDetached(addSite(), this, QStringLiteral("Orvane connected sites add"));
    });
    // A second start while an add is still running is ignored by the m_adding guard in addSite, so
    // Enter and a click together add only once.
    connect(m_address, &QLineEdit::returnPressed, this, [this] {
        runDetached(addSite(), this, QStringLiteral("Orvane connected sites add"));
    });
    rebuild();
    keepFocusAround(this, m_name);
}

QString ConnectedSitesDialog::errorText() const
{
    // A hidden label counts as no error, whatever text it may still hold.
    return m_error->isHidden() ? QString() : m_error->text();
}

void ConnectedSitesDialog::showEvent(QShowEvent *event)
{
    // Connects only while m_subscription is empty. hideEvent resets it, so repeated shows never
    // stack duplicate connections. The rebuild that follows picks up changes made while the dialog
    // was hidden.
    if (m_service && !m_subscription)
        m_subscription = connect(
                m_service, &BrowserWorkspaceService::changed, this, &ConnectedSitesDialog::rebuild);
    rebuild();
    QDialog::showEvent(event);
}

void ConnectedSitesDialog::hideEvent(QHideEvent *event)
{
    // With the connection gone, a hidden dialog does not rebuild its rows on every change;
    // showEvent connects again and rebuilds.
    disconnect(m_subscription);
    m_subscription = {};
    QDialog::hideEvent(event);
}

void ConnectedSitesDialog::showError(const QString &text)
{
    m_error->setText(text);
    // Empty text hides the label, so showError({}) clears an earlier error.
    m_error->setVisible(!text.isEmpty());
    // Read with the controls the user is on after a failed attempt.
    m_address->setAccessibleDescription(text);
    m_add->setAccessibleDescription(text);
}

QCoro::Task<void> ConnectedSitesDialog::addSite()
{
    // Taken before the first co_await. If the dialog is deleted while the service works, self
    // becomes null and the code after the await returns without touching any member.
    QPointer self(this);
    // m_adding blocks a second, overlapping add. Without a service there is nothing to add to.
    if (m_adding || !m_service)
        co_return;
    // With no workspace selected, only the error is shown and the service is never called.
    if (!m_accessId) {
        showError(QStringLiteral("Önce bir çalışma alanı seçin."));
        co_return;
    }
    m_adding = true;
    // The button stays disabled while the add runs and is enabled again only if the dialog still
    // exists afterwards.
    m_add->setEnabled(false);
    QString error;
    try {
        co_await m_service->addSite(m_name->text(), *m_accessId, m_address->text());
    } catch (...) {
        // Any exception from the service becomes the text for the error label instead of leaving
        // the coroutine.
        error = failureMessage(std::current_exception(),
                               OwnMessage::Format | OwnMessage::State,
                               QStringLiteral("Site eklenemedi."),
                               QStringLiteral("Orvane connected sites"));
    }
    if (!self)
        co_return;
    m_adding = false;
    m_add->setEnabled(true);
    if (!error.isEmpty()) {
        // The fields stay as typed, so the user can correct them.
        showError(error);
        co_return;
    }
    m_name->clear();
    m_address->setText(QStringLiteral("https://"));
    showError({});
}

// Awaits the service's login and then accepts the dialog, so the caller sees Accepted. The site is
// taken by value, so it lives in the coroutine frame across the await.
QCoro::Task<void> ConnectedSitesDialog::signIn(BrowserSite site)
{
    QPointer self(this);
    if (!m_service)
        co_return;
    co_await m_service->openLogin(std::move(site));
    // If the user closed the dialog during the login, accept is skipped and the result already set
    // stays as it is.
    if (self && isVisible())
        accept();
}

// The site ID is taken by value so that it outlives the row that asked for it. An empty result
// from saved clears any earlier error.
QCoro::Task<void> ConnectedSitesDialog::markReady(QString siteID)
{
    QPointer self(this);
    if (!m_service)
        co_return;
    const QString error = co_await saved(m_service->markReady(std::move(siteID)));
    if (self)
        showError(error);
}

// Same pattern as markReady: a failed save shows its message, and a successful one clears the
// label.
QCoro::Task<void> ConnectedSitesDialog::removeSite(QString siteID, bool clearSessions)
{
    QPointer self(this);
    if (!m_service)
        co_return;
    const QString error = co_await saved(m_service->removeSite(std::move(siteID), clearSessions));
    if (self)
        showError(error);
}

// Static, so it touches no dialog state. It returns an empty string when the change completes and
// a message when the change throws, which lets the callers pass the result straight to showError.
QCoro::Task<QString> ConnectedSitesDialog::saved(QCoro::Task<void> change)
{
    // The list changes at once; only writing it down can fail (it is written again with the
    // next change).
    try {
        co_await std::move(change);
    } catch (...) {
        co_return failureMessage(std::current_exception(),
                                 OwnMessage::State,
                                 QStringLiteral("Site listesi kaydedilemedi."),
                                 QStringLiteral("Orvane connected sites"));
    }
    co_return QString();
}

void ConnectedSitesDialog::askToRemove(const BrowserSite &site)
{
    // Only one confirmation at a time. m_confirmation is a QPointer, so it becomes null once the
    // dialog deletes itself on close, and the next request can open a new one.
    if (m_confirmation)
        return;
    auto *confirm = new QDialog(this);
    // Deleted when closed, whether by an answer or by the window's close.
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    confirm->setWindowTitle(site.displayName + QStringLiteral(" kaldırılsın mı?"));
    auto *layout = new QVBoxLayout(confirm);
    auto *title = new QLabel(site.displayName + QStringLiteral(" kaldırılsın mı?"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title->setFont(bold);
    title->setWordWrap(true);
    layout->addWidget(title);
    auto *text = new QLabel(
            QStringLiteral("Gömülü tarayıcının oturum deposu uygulama genelindedir. Oturumları "
                           "silerseniz bağlı tüm sitelerden çıkış yapılır."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *recordOnly = new QPushButton(QStringLiteral("Yalnız kaydı kaldır"));
    auto *everything = new QPushButton(QStringLiteral("Kaydı ve tüm oturumları sil"));
    everything->setProperty("primary", true);
    // Neither answer becomes the default on focus, so Enter does not pick one; the user has to
    // press a button.
    recordOnly->setAutoDefault(false);
    everything->setAutoDefault(false);
    buttons->addWidget(recordOnly);
    buttons->addWidget(everything);
    layout->addLayout(buttons);
    // A fixed width of 460 pixels and the height the content asks for.
    confirm->resize(460, confirm->sizeHint().height());

    // The ID is copied because `site` is a reference to a row's captured copy, and rebuild deletes
    // rows.
    const QString siteID = site.siteID;
    // Closes the question first, then starts the removal with the dialog, not the confirmation, as
    // context, since the confirmation is about to be deleted.
    const auto answer = [this, confirm, siteID](bool clearSessions) {
        confirm->close();
        runDetached(removeSite(siteID, clearSessions),
                    this,
                    QStringLiteral("Orvane connected sites remove"));
    };
    // Both connections use the confirmation as their context, so they end when it is deleted.
    connect(recordOnly, &QPushButton::clicked, confirm, [answer] { answer(false); });
    connect(everything, &QPushButton::clicked, confirm, [answer] { answer(true); });
    // Closed without an answer: nothing happens.
    keepFocusAround(confirm, recordOnly);
    m_confirmation = confirm;
    // open() shows it window-modal and returns at once; the answer arrives later through the
    // button connections.
    confirm->open();
}

void ConnectedSitesDialog::rebuild()
{
    // Takes out every item, including dividers and the trailing stretch. Widgets are deleted
    // later, on return to the event loop, and each layout item is freed here.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // Without a service the list counts as empty.
    const QList<BrowserSite> sites = m_service ? m_service->sites() : QList<BrowserSite>();
    // Empty state: one centred placeholder label with stretch 1 fills the area, and the Tab chain
    // is left unchanged.
    if (sites.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("Henüz bağlı site yok."));
        empty->setAlignment(Qt::AlignCenter);
        empty->setForegroundRole(QPalette::PlaceholderText);
        m_list->addWidget(empty, 1);
        return;
    }
    // Rows made now come last in the Tab chain; Tab goes through them in reading order,
    // between "Ekle" and "Kapat".
    QWidget *previous = m_add;
    // A divider goes only between rows; for three sites the list holds row, divider, row, divider,
    // row.
    for (qsizetype i = 0; i < sites.size(); ++i) {
        if (i > 0)
            m_list->addWidget(divider(palette()));
        QWidget *row = siteRow(sites.at(i));
        m_list->addWidget(row);
        const QList<QAbstractButton *> controls = row->findChildren<QAbstractButton *>();
        // Each button of the row is linked after the previous stop, so the chain runs from Ekle
        // through every row.
        for (QAbstractButton *control : controls) {
            setTabOrder(previous, control);
            previous = control;
        }
    }
    setTabOrder(previous, m_close);
    // The trailing stretch keeps a short list at the top of the scroll area.
    m_list->addStretch(1);
}

// Builds one row: an icon, the name, the origin and status on two lines, then the buttons. The
// site's ID is stored on the row as the "siteID" property.
QWidget *ConnectedSitesDialog::siteRow(const BrowserSite &site)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("siteRow"));
    row->setProperty("siteID", site.siteID);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 10, 4, 10);
    layout->setSpacing(12);

    // Ready sites get a shield in the highlight colour; others get a globe in the text colour.
    const QColor iconColor = site.isReady() ? palette().color(QPalette::Highlight)
                                            : palette().color(QPalette::WindowText);
    auto *icon = new QLabel;
    icon->setPixmap(BrowserIcons::icon(site.isReady() ? BrowserIcons::Kind::VerifiedShield
                                                      : BrowserIcons::Kind::Globe,
                                       iconColor,
                                       24)
                            .pixmap(24, 24));
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(site.displayName);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    // Plain text, so a site name containing markup characters is shown literally.
    title->setTextFormat(Qt::PlainText);
    texts->addWidget(title);
    QString origin;
    // startOrigin can throw Failure; the raw start URL is shown in its place.
    try {
        origin = site.startOrigin();
    } catch (const Failure &) {
        origin = site.startUrl;
    }
    auto *subtitle = new QLabel(origin + QLatin1Char('\n')
                                + (site.isReady() ? QStringLiteral("Oturum hazır")
                                                  : QStringLiteral("Giriş bekleniyor")));
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);

    // Every row has the same buttons: each says which site it is for.
    auto *signIn = new QPushButton(QStringLiteral("Giriş yap"));
    signIn->setAccessibleDescription(site.displayName);
    signIn->setAutoDefault(false);
    // The site is captured by value, so a click still has its data even after the list is rebuilt.
    connect(signIn, &QPushButton::clicked, this, [this, site] {
        runDetached(this->signIn(site), this, QStringLiteral("Orvane connected sites sign-in"));
    });
    layout->addWidget(signIn, 0, Qt::AlignVCenter);
    // The ready button exists only for sites that are not ready yet, so a row has two or three
    // buttons.
    if (!site.isReady()) {
        auto *ready = new QPushButton(QStringLiteral("Hazır olarak işaretle"));
        ready->setAccessibleDescription(site.displayName);
        ready->setAutoDefault(false);
        const QString siteID = site.siteID;
        connect(ready, &QPushButton::clicked, this, [this, siteID] {
            runDetached(markReady(siteID), this, QStringLiteral("Orvane connected sites ready"));
        });
        layout->addWidget(ready, 0, Qt::AlignVCenter);
    }
    auto *remove = new QToolButton;
    remove->setIcon(
            BrowserIcons::icon(BrowserIcons::Kind::Delete, palette().color(QPalette::WindowText)));
    remove->setToolTip(QStringLiteral("Siteyi kaldır"));
    remove->setAccessibleName(remove->toolTip());
    remove->setAccessibleDescription(site.displayName);
    remove->setAutoRaise(true);
    connect(remove, &QToolButton::clicked, this, [this, site] { askToRemove(site); });
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

} // namespace orvane
