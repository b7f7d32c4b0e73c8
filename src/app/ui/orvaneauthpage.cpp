/*
 * Builds and drives the sign-in page: a fixed-width centred column holding a checking label, the
 * credentials form and the second-factor form, all made once in the constructor. refresh() maps
 * the session repository's state (checked, busy, challenge, error, notice, config, policies,
 * methods) onto visibility, enabled state and texts, and it runs on each changed signal and after
 * local actions. User actions are validated locally and then start repository coroutines through
 * runDetached. The page keeps only form state such as register mode, the chosen code method and
 * the policy answers. Focus is moved by hand when the view switches, and it is put back after a
 * busy step ends.
 */
#include "orvaneauthpage.h"

#include <cloud/sessionrepository.h>
#include <core/async.h>
#include <core/json.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane {
namespace {

// Method identifiers as they appear in the session's methods list. totp and recovery_code take a
// typed code, and device_approval has its own button.
const QString kTotp = QStringLiteral("totp");
const QString kRecoveryCode = QStringLiteral("recovery_code");
const QString kDeviceApproval = QStringLiteral("device_approval");

// The password field's eye: open while the password is hidden (press to show it), struck
// through while it is shown. With a focus colour, framed: the button has the keyboard focus
// (the line edit draws only the icon of its buttons).
QIcon eyeIcon(bool struck, const QColor &color, const QColor &focus = QColor())
{
    // Drawn on a 20-unit square into a 40 × 40 pixmap at device pixel ratio 2, so the icon is 20
    // logical pixels and stays sharp on 2× screens.
    const int size = 20;
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Two quadratic curves between (2,10) and (18,10), one bulging up and one down, form the eye's
    // outline; the filled dot at the centre is the pupil.
    QPainterPath outline;
    outline.moveTo(2, 10);
    outline.quadTo(10, 2, 18, 10);
    outline.quadTo(10, 18, 2, 10);
    painter.drawPath(outline);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(10, 10), 2.6, 2.6);
    // The slash runs from bottom left to top right across the eye.
    if (struck)
        painter.drawLine(QPointF(4, 16), QPointF(16, 4));
    // An invalid, default-constructed QColor means no focus frame. The frame is inset by half its
    // 1.5 pen width: 0.75 on each side, so 20 − 1.5 = 18.5 wide.
    if (focus.isValid()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(focus, 1.5));
        painter.drawRoundedRect(QRectF(0.75, 0.75, 18.5, 18.5), 4, 4);
    }
    // Painting ends before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

// Makes a flat button with a pointing-hand cursor, tagged with role "text" in the same way the
// page tags its labels with their roles.
QPushButton *textButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("role", QStringLiteral("text"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Any method other than totp gets the recovery-code label; codeMethods passes only totp or
// recovery_code here.
QString methodLabel(const QString &method)
{
    return method == kTotp ? QStringLiteral("Doğrulayıcı uygulama kodu")
                           : QStringLiteral("Kurtarma kodu");
}

} // namespace

// Builds the whole widget tree once. Later changes only toggle visibility, enabled state and
// texts, except for the policy boxes, which rebuildPolicies recreates.
OrvaneAuthPage::OrvaneAuthPage(SessionRepository *session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("orvaneAuthPage"));

    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("authColumn"));
    // The column has a fixed width of 420; the stretches placed around it below centre it both
    // ways.
    column->setFixedWidth(420);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("Orvane AI"), column);
    title->setProperty("role", QStringLiteral("heading"));
    m_subtitle = new QLabel(column);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setProperty("role", QStringLiteral("subheading"));
    auto *hint = new QLabel(
            QStringLiteral("Ardından Codex hesabınızı bağlayıp konuşmaya başlayabilirsiniz."),
            column);
    hint->setProperty("role", QStringLiteral("hint"));
    hint->setWordWrap(true);
    m_progress = new QProgressBar(column);
    // A range of 0..0 makes the bar an indeterminate busy indicator; refresh shows it only while
    // the session is busy.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_error = new QLabel(column);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    // The cloud's texts are shown as they are, never read as markup.
    m_error->setTextFormat(Qt::PlainText);
    // The error text can be selected and copied with the mouse, but not edited.
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice = new QLabel(column);
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    m_notice->setTextFormat(Qt::PlainText);
    // Visible until the repository reports that the stored session has been checked.
    m_checking = new QLabel(QStringLiteral("Oturum kontrol ediliyor…"), column);
    m_checking->setObjectName(QStringLiteral("checking"));

    layout->addWidget(title);
    layout->addWidget(m_subtitle);
    layout->addWidget(hint);
    layout->addSpacing(12);
    layout->addWidget(m_progress);
    layout->addWidget(m_error);
    layout->addWidget(m_notice);
    layout->addWidget(m_checking);
    // Both forms are built here; refresh decides which one shows.
    buildCredentials(layout);
    buildChallenge(layout);

    // Centred, and scrollable when the window is lower than the form.
    auto *canvas = new QWidget;
    auto *rows = new QVBoxLayout(canvas);
    rows->addStretch(1);
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(column);
    centred->addStretch(1);
    rows->addLayout(centred);
    rows->addStretch(1);
    auto *scroll = new QScrollArea(this);
    // Resizable, so the canvas fills the viewport when there is room and the stretches centre the
    // column; when the viewport is smaller than the form, scrollbars appear.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own for Tab: it scrolls to the field that has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(canvas);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // Each repository change redraws the page. The direct call brings the page in line with the
    // state the repository already holds.
    connect(m_session, &SessionRepository::changed, this, &OrvaneAuthPage::refresh);
    refresh();
}

OrvaneAuthPage::~OrvaneAuthPage() = default;

// Stacks a caption, a line edit and a hidden error label in one row widget and returns all three.
// refresh can then hide the whole row, and showError can fill the label. The caption is the edit's
// buddy.
OrvaneAuthPage::FieldRow OrvaneAuthPage::addField(QVBoxLayout *layout,
                                                  const QString &objectName,
                                                  const QString &caption)
{
    FieldRow field;
    field.row = new QWidget;
    auto *rows = new QVBoxLayout(field.row);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    auto *label = new QLabel(caption, field.row);
    label->setProperty("role", QStringLiteral("caption"));
    field.edit = new QLineEdit(field.row);
    field.edit->setObjectName(objectName);
    field.edit->setAccessibleName(caption);
    label->setBuddy(field.edit);
    field.error = new QLabel(field.row);
    // The error label's name comes from the field's name; for example, "email" gives "emailError".
    field.error->setObjectName(objectName + QStringLiteral("Error"));
    field.error->setProperty("role", QStringLiteral("error"));
    field.error->setWordWrap(true);
    field.error->setTextFormat(Qt::PlainText);
    field.error->hide();
    rows->addWidget(label);
    rows->addWidget(field.edit);
    rows->addWidget(field.error);
    layout->addWidget(field.row);
    return field;
}

// Builds the sign-in and registration form. The name row, the repeat row, the rules button and the
// policies area always exist; refreshCredentials shows them only in register mode.
void OrvaneAuthPage::buildCredentials(QVBoxLayout *parentLayout)
{
    m_credentials = new QWidget;
    m_credentials->setObjectName(QStringLiteral("credentials"));
    auto *layout = new QVBoxLayout(m_credentials);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_email = addField(layout, QStringLiteral("email"), QStringLiteral("E-posta"));
    m_email.edit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_name = addField(layout, QStringLiteral("name"), QStringLiteral("Adınız"));
    m_password = addField(layout, QStringLiteral("password"), QStringLiteral("Parola"));
    m_password.edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                         | Qt::ImhNoAutoUppercase);
    // The trailing action starts with an empty icon; the setPasswordHidden(true) call at the end
    // of this method gives it an icon and texts.
    m_eye = m_password.edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_eye->setObjectName(QStringLiteral("passwordVisibility"));
    // Each trigger flips the hidden state, which redraws the icon and switches the echo mode and
    // texts.
    connect(m_eye, &QAction::triggered, this, [this] { setPasswordHidden(!m_passwordHidden); });
    // The line edit draws the action as a button of its own that the keyboard cannot reach;
    // it gets a place in the Tab chain, right after the field, and shows when it has the focus.
    const QList<QObject *> eyeWidgets = m_eye->associatedObjects();
    // The action's associated objects include the tool button that QLineEdit made for it, and the
    // last QToolButton found is kept. If none is found, the eye still works by mouse but has no
    // Tab stop and no focus frame.
    for (QObject *object : eyeWidgets) {
        if (auto *button = qobject_cast<QToolButton *>(object))
            m_eyeButton = button;
    }
    if (m_eyeButton) {
        m_eyeButton->setObjectName(QStringLiteral("passwordVisibilityButton"));
        m_eyeButton->setFocusPolicy(Qt::TabFocus);
        // The page watches this button's focus in and out, to redraw the icon with or without the
        // focus frame.
        m_eyeButton->installEventFilter(this);
    }
    connect(m_password.edit, &QLineEdit::returnPressed, this, &OrvaneAuthPage::submit);
    m_repeat = addField(layout, QStringLiteral("passwordRepeat"), QStringLiteral("Parola tekrar"));
    // The repeat field is always masked; the eye toggles only the main password field.
    m_repeat.edit->setEchoMode(QLineEdit::Password);
    m_repeat.edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                       | Qt::ImhNoAutoUppercase);
    // Starts hidden and gives the eye its first icon, text and tooltip.
    setPasswordHidden(true);

    m_reloadRules = textButton(QStringLiteral("Kayıt kurallarını yeniden yükle"),
                               QStringLiteral("reloadRules"),
                               m_credentials);
    // Passes the repository's config load to runDetached, tied to this page and labelled as the
    // rules step.
    connect(m_reloadRules, &QPushButton::clicked, this, [this] {
        runDetached(m_session->loadConfig(), this, QStringLiteral("Orvane sign-in: rules"));
    });
    layout->addWidget(m_reloadRules, 0, Qt::AlignLeft);

    // Holds the policy checkboxes, which rebuildPolicies fills whenever the registration policies
    // change.
    m_policies = new QWidget(m_credentials);
    m_policies->setObjectName(QStringLiteral("policies"));
    auto *policies = new QVBoxLayout(m_policies);
    policies->setContentsMargins(0, 0, 0, 0);
    policies->setSpacing(6);
    layout->addWidget(m_policies);

    m_main = new QPushButton(m_credentials);
    m_main->setObjectName(QStringLiteral("submit"));
    m_main->setProperty("primary", true);
    m_main->setDefault(true);
    connect(m_main, &QPushButton::clicked, this, &OrvaneAuthPage::submit);
    layout->addSpacing(6);
    layout->addWidget(m_main);

    // refreshCredentials sets the text to match the current mode.
    m_toggle = textButton(QString(), QStringLiteral("toggleMode"), m_credentials);
    connect(m_toggle, &QPushButton::clicked, this, &OrvaneAuthPage::toggleRegisterMode);
    layout->addWidget(m_toggle, 0, Qt::AlignHCenter);

    // Shown only while the repository reports an error; it runs the stored-session check again.
    m_restore = textButton(QStringLiteral("Kayıtlı oturumu yeniden kontrol et"),
                           QStringLiteral("restore"),
                           m_credentials);
    connect(m_restore, &QPushButton::clicked, this, [this] {
        runDetached(m_session->restore(), this, QStringLiteral("Orvane sign-in: restore"));
    });
    layout->addWidget(m_restore, 0, Qt::AlignHCenter);

    parentLayout->addWidget(m_credentials);
}

// Builds the second-factor form. refreshChallenge decides which of the code entry, the device
// approval button and the passkey notice are shown, from the challenge's methods.
void OrvaneAuthPage::buildChallenge(QVBoxLayout *parentLayout)
{
    m_challenge = new QWidget;
    m_challenge->setObjectName(QStringLiteral("challenge"));
    auto *layout = new QVBoxLayout(m_challenge);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_method = new QComboBox(m_challenge);
    m_method->setObjectName(QStringLiteral("method"));
    // Read by the method it shows; this says what is chosen there.
    m_method->setAccessibleDescription(QStringLiteral("Doğrulama yöntemi"));
    // activated fires only on a user's choice, never on the refill in refreshChallenge. The choice
    // is remembered, and the code typed for the previous method is cleared.
    connect(m_method, &QComboBox::activated, this, [this](int index) {
        m_selectedMethod = m_method->itemData(index).toString();
        m_code.edit->clear();
    });
    layout->addWidget(m_method);

    m_code = addField(layout, QStringLiteral("code"), QStringLiteral("Doğrulama kodu"));
    m_code.edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    connect(m_code.edit, &QLineEdit::returnPressed, this, &OrvaneAuthPage::submit);

    m_verify = new QPushButton(QStringLiteral("Doğrula"), m_challenge);
    m_verify->setObjectName(QStringLiteral("verify"));
    m_verify->setProperty("primary", true);
    connect(m_verify, &QPushButton::clicked, this, &OrvaneAuthPage::submit);
    layout->addWidget(m_verify);

    m_device = textButton(QStringLiteral("Güvenilir cihazdan onayla"),
                          QStringLiteral("deviceApproval"),
                          m_challenge);
    // Asks the repository for approval from a trusted device; refreshChallenge disables code entry
    // while that approval is pending.
    connect(m_device, &QPushButton::clicked, this, [this] {
        runDetached(m_session->requestDeviceApproval(),
                    this,
                    QStringLiteral("Orvane sign-in: device approval"));
    });
    layout->addWidget(m_device, 0, Qt::AlignHCenter);

    // Shown only when the challenge offers neither a typed-code method nor device approval.
    m_passkey = new QLabel(
            QStringLiteral("Bu hesap yalnız Passkey ile doğrulama istiyor. Masaüstü Passkey "
                           "desteği henüz mevcut değil; güvenlik adımı atlanamaz."),
            m_challenge);
    m_passkey->setObjectName(QStringLiteral("passkey"));
    m_passkey->setWordWrap(true);
    layout->addWidget(m_passkey);

    m_back = textButton(QStringLiteral("Girişe dön"), QStringLiteral("back"), m_challenge);
    // Back drops the challenge in the repository and clears the typed code; refresh also runs
    // directly here.
    connect(m_back, &QPushButton::clicked, this, [this] {
        m_session->cancelChallenge();
        m_code.edit->clear();
        refresh();
    });
    layout->addWidget(m_back, 0, Qt::AlignHCenter);

    parentLayout->addWidget(m_challenge);
}

// Keeps the echo mode, icon, text, tooltip and accessible name in step with m_passwordHidden. The
// icon is struck through while the password is visible. It carries a Highlight-coloured frame only
// while the eye button has the focus. Palette and focus changes call this again, so the picture
// stays current.
void OrvaneAuthPage::setPasswordHidden(bool hidden)
{
    m_passwordHidden = hidden;
    m_password.edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    const bool focused = m_eyeButton && m_eyeButton->hasFocus();
    // The eye is drawn in the palette's PlaceholderText colour.
    m_eye->setIcon(eyeIcon(!hidden,
                           palette().color(QPalette::PlaceholderText),
                           focused ? palette().color(QPalette::Highlight) : QColor()));
    // What pressing it does, as its picture says.
    const QString action = hidden ? QStringLiteral("Parolayı göster")
                                  : QStringLiteral("Parolayı gizle");
    m_eye->setText(action);
    m_eye->setToolTip(action);
    if (m_eyeButton)
        m_eyeButton->setAccessibleName(action);
}

void OrvaneAuthPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The eye is drawn in the theme's colours, which may arrive after the page was made.
    if (event->type() == QEvent::PaletteChange)
        setPasswordHidden(m_passwordHidden);
}

// Only focus changes on the eye button matter here: the icon is redrawn to add or drop its frame.
// The event is then handed to the base filter, whose result is returned.
bool OrvaneAuthPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_eyeButton
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        setPasswordHidden(m_passwordHidden);
    return QWidget::eventFilter(watched, event);
}

// The first field gets the focus only on the first non-spontaneous show. Spontaneous shows come
// from the window system, and later shows leave the focus where the user put it.
void OrvaneAuthPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce || event->spontaneous())
        return;
    m_shownOnce = true;
    // Once laid out and shown: a hidden field cannot take the focus.
    QTimer::singleShot(0, this, [this] { focusFirstField(); });
}

// In the challenge view this returns the first visible control: the code edit, else the device
// button, else Back. isVisibleTo judges visibility relative to this page, so the page itself need
// not be shown yet. The checking view has no field.
QWidget *OrvaneAuthPage::firstField() const
{
    switch (m_shownView) {
    case View::Credentials:
        return m_email.edit;
    case View::Challenge:
        if (m_code.row->isVisibleTo(this))
            return m_code.edit;
        if (m_device->isVisibleTo(this))
            return m_device;
        return m_back;
    case View::Checking:
        break;
    }
    return nullptr;
}

// Skipped while the page is hidden or the field is disabled during a busy step, since such a
// widget cannot hold the focus.
void OrvaneAuthPage::focusFirstField()
{
    QWidget *field = firstField();
    if (field && isVisible() && field->isEnabled())
        field->setFocus(Qt::OtherFocusReason);
}

// ---- state to screen -----------------------------------------------------------------------

void OrvaneAuthPage::refresh()
{
    // Reads all state from the repository again on each call, so it can run any number of times.
    // Only m_wasBusy, m_shownView and m_focusBeforeBusy carry over between calls.
    const bool busy = m_session->busy();
    const bool challenge = m_session->challenge().has_value();

    // The challenge subtitle takes precedence over the mode-based ones, because register mode
    // stays set while a challenge runs.
    m_subtitle->setText(challenge        ? QStringLiteral("Orvane hesabınızı doğrulayın")
                        : m_registerMode ? QStringLiteral("Orvane hesabı oluşturun")
                                         : QStringLiteral("Orvane hesabınızla giriş yapın"));
    m_progress->setVisible(busy);
    // error and notice are optionals: each label has empty text and is hidden when its value is
    // absent.
    m_error->setText(m_session->error().value_or(QString()));
    m_error->setVisible(m_session->error().has_value());
    m_notice->setText(m_session->notice().value_or(QString()));
    m_notice->setVisible(m_session->notice().has_value());

    // Until the stored session was looked at, nothing can be asked of the user.
    const bool checked = m_session->checked();
    // While a step runs every control is disabled and the focus leaves them: it comes back
    // where it was when the step ends.
    QWidget *focused = window()->focusWidget();
    // The focus is remembered only on the edge from idle to busy, and only if it is inside this
    // page. For example, focus in the password edit when login starts goes back there once busy
    // clears.
    if (busy && !m_wasBusy && focused && isAncestorOf(focused))
        m_focusBeforeBusy = focused;
    // Exactly one of the checking label, the credentials form and the challenge form is visible.
    // The checking label shows until the check is done; after that, the challenge form or the
    // credentials form shows, depending on whether a challenge exists.
    m_checking->setVisible(!checked);
    m_credentials->setVisible(checked && !challenge);
    m_challenge->setVisible(checked && challenge);
    // Only the visible form is refreshed; the hidden one is updated when it shows again.
    if (checked && !challenge)
        refreshCredentials(busy);
    if (checked && challenge)
        refreshChallenge(busy);

    // A new view (the form after the check, the second-factor step, back to the form) starts
    // with the focus in its first field.
    const View view = !checked ? View::Checking : challenge ? View::Challenge : View::Credentials;
    // A view change takes precedence over restoring the focus: the remembered widget belongs to
    // the old view and is dropped.
    const bool newView = view != m_shownView;
    m_shownView = view;
    if (newView) {
        m_focusBeforeBusy = nullptr;
        focusFirstField();
    } else if (!busy && m_wasBusy) {
        focused = window()->focusWidget();
        if (m_focusBeforeBusy && m_focusBeforeBusy->isVisible() && m_focusBeforeBusy->isEnabled()
            && (!focused || isAncestorOf(focused)))
            m_focusBeforeBusy->setFocus(Qt::OtherFocusReason);
        m_focusBeforeBusy = nullptr;
    }
    // Recorded last, so the next call sees this call's busy state as the previous one.
    m_wasBusy = busy;
}

// Shows the register-only rows in register mode and disables every input while busy. Registration
// cannot be submitted until the rules (authConfig) are loaded: until then the main button stays
// disabled and the reload button is offered instead.
void OrvaneAuthPage::refreshCredentials(bool busy)
{
    const bool rulesLoaded = m_session->authConfig().has_value();
    m_name.row->setVisible(m_registerMode);
    m_repeat.row->setVisible(m_registerMode);
    m_reloadRules->setVisible(m_registerMode && !rulesLoaded);
    m_policies->setVisible(m_registerMode);
    // rebuildPolicies returns early when the list is unchanged, so repeated refreshes keep the
    // same boxes and their focus.
    if (m_registerMode)
        rebuildPolicies(m_session->policies());

    for (QLineEdit *edit : {m_email.edit, m_name.edit, m_password.edit, m_repeat.edit})
        edit->setEnabled(!busy);
    m_eye->setEnabled(!busy);
    // Read after rebuildPolicies, so newly made boxes are included.
    for (QCheckBox *box : std::as_const(m_policyBoxes))
        box->setEnabled(!busy);
    m_reloadRules->setEnabled(!busy);

    m_main->setText(m_registerMode ? QStringLiteral("Kayıt ol") : QStringLiteral("Giriş yap"));
    m_main->setEnabled(!busy && !(m_registerMode && !rulesLoaded));
    m_toggle->setText(m_registerMode ? QStringLiteral("Hesabınız var mı? Giriş yapın")
                                     : QStringLiteral("Hesabınız yok mu? Kayıt olun"));
    m_toggle->setEnabled(!busy);
    // The restore button appears only while an error is shown.
    m_restore->setVisible(m_session->error().has_value());
    m_restore->setEnabled(!busy);
}

// Derives the challenge form from the offered methods: code entry for totp or recovery_code, the
// device button for device_approval, and the passkey notice when neither kind is offered. While a
// device approval is pending, the code edit, Verify and the device button are disabled; the method
// box and Back stay usable unless busy.
void OrvaneAuthPage::refreshChallenge(bool busy)
{
    const QStringList methods = m_session->methods();
    const QStringList typed = codeMethods();
    const bool polling = m_session->deviceApproval().has_value();

    const bool withCode = !typed.isEmpty();
    m_method->setVisible(withCode);
    m_code.row->setVisible(withCode);
    m_verify->setVisible(withCode);
    if (withCode) {
        // The box is cleared and refilled on every refresh with signals blocked. The index is set
        // to the effective method; for example, methods [recovery_code, totp] with totp selected
        // give index 1.
        const QSignalBlocker blocker(m_method);
        m_method->clear();
        for (const QString &method : typed)
            m_method->addItem(methodLabel(method), method);
        m_method->setCurrentIndex(typed.indexOf(effectiveMethod()));
    }
    const bool device = methods.contains(kDeviceApproval);
    m_device->setVisible(device);
    m_passkey->setVisible(!withCode && !device);

    m_method->setEnabled(!busy);
    m_code.edit->setEnabled(!busy && !polling);
    m_verify->setEnabled(!busy && !polling);
    m_device->setEnabled(!busy && !polling);
    m_back->setEnabled(!busy);
}

// Replaces all policy checkboxes when the array differs from the one last shown. Answers live in
// m_policyAnswers, keyed by policy id, so a box recreated for the same id keeps its tick. Each
// entry yields a checkbox titled with its title, or a default, with an optional plain-text
// description below it.
void OrvaneAuthPage::rebuildPolicies(const QJsonArray &policies)
{
    if (policies == m_shownPolicies)
        return;
    m_shownPolicies = policies;
    // The old box pointers are dropped first, since the loop below destroys their rows.
    m_policyBoxes.clear();
    auto *layout = static_cast<QVBoxLayout *>(m_policies->layout());
    // takeAt(0) until the layout is empty removes every row. Deleting a row widget also deletes
    // the box and label made as its children.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Boxes made now would come last in the Tab chain: they go after the rules' button,
    // before the main button, where they are read.
    QWidget *previous = m_reloadRules;
    for (const QJsonValue &entry : policies) {
        const QJsonObject policy = entry.toObject();
        // The id, turned into text by json::displayText, names the box and its description and
        // keys the stored answer.
        const QString id = json::displayText(policy.value(QLatin1String("id")));
        const QJsonValue titleValue = policy.value(QLatin1String("title"));
        QString title = titleValue.isString() && !titleValue.toString().isEmpty()
                                ? titleValue.toString()
                                : QStringLiteral("Sözleşme");
        // For example, the title "Terms" with confirm "required" becomes "Terms *".
        if (policy.value(QLatin1String("confirm")).toString() == QLatin1String("required"))
            title += QStringLiteral(" *");

        auto *row = new QWidget(m_policies);
        auto *rows = new QVBoxLayout(row);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(2);
        // An "&" in the cloud's title is shown, not taken as a shortcut mark.
        auto *box = new QCheckBox(title.replace(QLatin1Char('&'), QStringLiteral("&&")), row);
        box->setObjectName(QStringLiteral("policy:") + id);
        // Restores the answer given earlier for this id; an id with no stored answer starts
        // unchecked.
        box->setChecked(m_policyAnswers.value(id, false));
        connect(box, &QCheckBox::toggled, this, [this, id](bool checked) {
            m_policyAnswers.insert(id, checked);
        });
        rows->addWidget(box);
        // Chains each box after the previous one, starting from the reload-rules button, so Tab
        // visits the boxes in order right after that button.
        setTabOrder(previous, box);
        previous = box;
        const QJsonValue description = policy.value(QLatin1String("shortDescription"));
        if (description.isString() && !description.toString().isEmpty()) {
            // AuthFormRules::withoutTags strips the tags, and the label shows plain text. The same
            // text becomes the box's accessible description.
            auto *subtitle = new QLabel(AuthFormRules::withoutTags(description.toString()), row);
            box->setAccessibleDescription(subtitle->text());
            subtitle->setObjectName(QStringLiteral("policyText:") + id);
            subtitle->setTextFormat(Qt::PlainText);
            subtitle->setProperty("role", QStringLiteral("hint"));
            subtitle->setWordWrap(true);
            subtitle->setContentsMargins(28, 0, 0, 0);
            rows->addWidget(subtitle);
        }
        layout->addWidget(row);
        m_policyBoxes.append(box);
    }
}

// Filters the challenge's methods down to those that take a typed code, keeping their order and
// dropping duplicates. For example, [device_approval, recovery_code, totp, totp] gives
// [recovery_code, totp].
QStringList OrvaneAuthPage::codeMethods() const
{
    QStringList typed;
    for (const QString &method : m_session->methods()) {
        if ((method == kTotp || method == kRecoveryCode) && !typed.contains(method))
            typed.append(method);
    }
    return typed;
}

// Returns the user's pick if the challenge still offers it, else the first typed method. For
// example, the initial "totp" against [recovery_code] gives recovery_code. With no typed method,
// value(0) returns an empty string.
QString OrvaneAuthPage::effectiveMethod() const
{
    const QStringList typed = codeMethods();
    if (typed.contains(m_selectedMethod))
        return m_selectedMethod;
    return typed.value(0);
}

// ---- actions -------------------------------------------------------------------------------

void OrvaneAuthPage::toggleRegisterMode()
{
    // Switching modes clears both password fields, every credential error and the repository's
    // error, but keeps the email and the name. Entering register mode also starts loading the
    // rules, without which refreshCredentials keeps the main button disabled.
    m_registerMode = !m_registerMode;
    m_password.edit->clear();
    m_repeat.edit->clear();
    for (const FieldRow *field : {&m_email, &m_name, &m_password, &m_repeat})
        showError(*field, std::nullopt);
    m_session->setError(std::nullopt);
    if (m_registerMode)
        runDetached(m_session->loadConfig(), this, QStringLiteral("Orvane sign-in: rules"));
    refresh();
}

// Shows or hides the field's error and copies it into the edit's accessible description. It
// returns true when there is no error, so callers can AND the results.
bool OrvaneAuthPage::showError(const FieldRow &field, const std::optional<QString> &error)
{
    field.error->setText(error.value_or(QString()));
    field.error->setVisible(error.has_value());
    // Read with the field, where the focus goes.
    field.edit->setAccessibleDescription(error.value_or(QString()));
    return !error.has_value();
}

// Checks the fields in form order and focuses the first one whose error is visible. isVisibleTo
// skips errors whose row or form is hidden, such as a code error while the credentials form shows.
void OrvaneAuthPage::focusFirstError()
{
    for (const FieldRow *field : {&m_email, &m_name, &m_password, &m_repeat, &m_code}) {
        if (field->error->isVisibleTo(this)) {
            field->edit->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

// In a challenge only the code is checked, and only when a typed-code method is offered. Otherwise
// the email and password are always checked, and the name and repeat only in register mode. &=
// rather than && makes every field show its error, not just the first one that fails.
bool OrvaneAuthPage::validateForm()
{
    const std::optional<QJsonObject> &rules = m_session->authConfig();
    using Field = AuthFormRules::Field;
    if (m_session->challenge()) {
        const bool withCode = !codeMethods().isEmpty();
        return !withCode || showError(m_code, AuthFormRules::validateCode(m_code.edit->text()));
    }
    bool valid = showError(
            m_email,
            AuthFormRules::validate(Field::Email, m_email.edit->text(), m_registerMode, rules));
    valid &= showError(m_password,
                       AuthFormRules::validate(
                               Field::Password, m_password.edit->text(), m_registerMode, rules));
    if (m_registerMode) {
        valid &= showError(
                m_name,
                AuthFormRules::validate(Field::Name, m_name.edit->text(), m_registerMode, rules));
        valid &= showError(
                m_repeat,
                AuthFormRules::validateRepeat(m_password.edit->text(), m_repeat.edit->text()));
    }
    return valid;
}

void OrvaneAuthPage::submit()
{
    // Used by the buttons and by Enter in the password and code fields; the coroutine runs through
    // runDetached with a label for this page.
    runDetached(doSubmit(), this, QStringLiteral("Orvane sign-in"));
}

QCoro::Task<void> OrvaneAuthPage::doSubmit()
{
    // A second submit while a step runs is ignored.
    if (m_session->busy())
        co_return;
    if (!validateForm()) {
        focusFirstError();
        co_return;
    }
    // self turns null if the page is destroyed while an await is suspended; members are touched
    // after an await only once self has been checked.
    QPointer self(this);
    // The repository lives for the whole program run; this page may not.
    SessionRepository *session = m_session;
    // Without a challenge this is sign-in or registration; the policy answers go along with a
    // registration.
    if (!session->challenge()) {
        const QString email = m_email.edit->text();
        const QString password = m_password.edit->text();
        if (m_registerMode) {
            co_await session->registerAccount(
                    email, m_name.edit->text(), password, m_policyAnswers);
        } else {
            co_await session->login(email, password);
        }
    } else {
        const QStringList typed = codeMethods();
        // A challenge that offers only device approval or a passkey has nothing to submit here.
        if (typed.isEmpty())
            co_return;
        const QString method = effectiveMethod();
        const QString code = m_code.edit->text();
        co_await session->secondFactor(method, code);
        if (!self)
            co_return;
        // The code is cleared after any second-factor attempt, whatever its outcome.
        m_code.edit->clear();
    }
    if (!self)
        co_return;
    // Passwords are cleared only if the step moved on, to signed in or to a challenge; after a
    // failure they stay in the fields.
    if (session->signedIn() || session->challenge()) {
        m_password.edit->clear();
        m_repeat.edit->clear();
    }
}

} // namespace orvane
