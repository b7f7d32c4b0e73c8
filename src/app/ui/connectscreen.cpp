/*
 * A centred column 440 pixels wide that shows the account line, the hints, a progress bar, an
 * error, and either the main button or the sign-in cancel button. It forwards each button's click
 * as its own signal. The gate sets everything through setView. The screen decides only where
 * keyboard focus goes: m_actionFocusPending records that the action button should take the focus,
 * and focusAction gives it once that button is visible and enabled, either from setView or just
 * after the screen is shown.
 */
#include "connectscreen.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane {

ConnectScreen::ConnectScreen(QWidget *parent)
    : QWidget(parent)
    , m_account(new QLabel)
    , m_progress(new QProgressBar)
    , m_error(new QLabel)
    , m_waiting(new QLabel(QStringLiteral("Tarayıcıda girişinizi tamamlayın.")))
    , m_main(new QPushButton)
    , m_cancel(new QPushButton(QStringLiteral("Girişi iptal et")))
    , m_signOut(new QPushButton(QStringLiteral("Orvane hesabından çıkış yap")))
{
    setObjectName(QStringLiteral("connectScreen"));
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("connectColumn"));
    column->setFixedWidth(440);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *heading = new QLabel(QStringLiteral("Orvane AI"), column);
    heading->setProperty("role", QStringLiteral("heading"));
    m_account->setObjectName(QStringLiteral("account"));
    m_account->setWordWrap(true);
    // The cloud's and the agent's texts are shown as they are, never read as markup.
    m_account->setTextFormat(Qt::PlainText);
    auto *prompt = new QLabel(QStringLiteral("Şimdi Codex hesabınızı bağlayın."), column);
    prompt->setProperty("role", QStringLiteral("subheading"));
    prompt->setWordWrap(true);
    auto *browser = new QLabel(
            QStringLiteral("Resmi ChatGPT giriş sayfası tarayıcınızda açılacak."), column);
    browser->setProperty("role", QStringLiteral("hint"));
    browser->setWordWrap(true);
    // A range of 0 to 0 makes the bar indeterminate: it shows activity without a value.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    // Plain and selectable, so an error message can be copied as it is.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_waiting->setObjectName(QStringLiteral("waiting"));
    m_waiting->setWordWrap(true);
    m_main->setObjectName(QStringLiteral("main"));
    m_main->setProperty("primary", true);
    m_cancel->setObjectName(QStringLiteral("cancelSignIn"));
    m_signOut->setObjectName(QStringLiteral("signOut"));
    m_signOut->setProperty("role", QStringLiteral("text"));
    m_signOut->setFlat(true);

    layout->addWidget(heading);
    layout->addWidget(m_account);
    layout->addSpacing(12);
    layout->addWidget(prompt);
    layout->addWidget(browser);
    layout->addSpacing(8);
    layout->addWidget(m_progress);
    layout->addWidget(m_error);
    layout->addWidget(m_waiting);
    layout->addWidget(m_main);
    layout->addWidget(m_cancel);
    layout->addSpacing(4);
    layout->addWidget(m_signOut, 0, Qt::AlignHCenter);

    auto *outer = new QVBoxLayout(this);
    // Equal stretches above and below centre the column vertically.
    outer->addStretch(1);
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(m_main, &QPushButton::clicked, this, &ConnectScreen::mainPressed);
    connect(m_cancel, &QPushButton::clicked, this, &ConnectScreen::cancelPressed);
    connect(m_signOut, &QPushButton::clicked, this, &ConnectScreen::signOutPressed);
}

void ConnectScreen::setView(const View &view)
{
    // The focus is on the screen's action (connect, or cancel while signing in); when that
    // button goes away or is disabled for a while, the focus comes back to the one shown next.
    QWidget *focused = window()->focusWidget();
    if (focused == m_main || focused == m_cancel)
        m_actionFocusPending = true;
    m_account->setText(QStringLiteral("Orvane: Bağlı · ") + view.account);
    m_progress->setVisible(view.progress);
    // No error gives empty text and a hidden label.
    m_error->setText(view.error.value_or(QString()));
    m_error->setVisible(view.error.has_value());
    // While a ChatGPT sign-in waits, its cancel button takes the main button's place.
    m_waiting->setVisible(view.signingIn);
    m_cancel->setVisible(view.signingIn);
    m_cancel->setEnabled(view.cancelEnabled);
    m_main->setVisible(!view.signingIn);
    m_main->setText(view.mainLabel);
    m_main->setEnabled(view.mainEnabled);
    m_signOut->setEnabled(view.signOutEnabled);
    focusAction();
}

void ConnectScreen::focusAction()
{
    // A hidden screen waits: showEvent calls focusAction again.
    if (!m_actionFocusPending || !isVisible())
        return;
    // Cancel wins while it is shown, that is while a sign-in waits; otherwise the main button is
    // the action.
    QPushButton *action = m_cancel->isVisibleTo(this) ? m_cancel : m_main;
    // A hidden or disabled action leaves the flag set, so a later setView can still hand the focus
    // over.
    if (!action->isVisibleTo(this) || !action->isEnabled())
        return;
    m_actionFocusPending = false;
    action->setFocus(Qt::OtherFocusReason);
}

void ConnectScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Laid out and shown first: a hidden button cannot take the focus.
    QTimer::singleShot(0, this, &ConnectScreen::focusAction);
}

} // namespace orvane
