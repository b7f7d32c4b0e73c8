#pragma once

#include "authformrules.h"

#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvane {

class SessionRepository;

// The screen shown while the cloud session is signed out: sign-in, registration with the
// cloud's policies, and the second-factor step (authenticator or recovery code, approval from
// a trusted device). It holds only form state; every account action is an operation of the
// session repository, and the screen follows the repository's state. Fields are validated
// when the form is submitted, never while typing.
class OrvaneAuthPage final : public QWidget
{
    Q_OBJECT
public:
    explicit OrvaneAuthPage(SessionRepository *session, QWidget *parent = nullptr);
    ~OrvaneAuthPage() override;

    bool registerMode() const { return m_registerMode; }
    bool passwordHidden() const { return m_passwordHidden; }
    const QString &selectedMethod() const { return m_selectedMethod; }
    const QHash<QString, bool> &policyAnswers() const { return m_policyAnswers; }

    // Validates the form and runs the sign-in, registration or second-factor step.
    void submit();
    // Flips between sign-in and registration (the text button under the main button).
    void toggleRegisterMode();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the screen asks for.
    enum class View { Checking, Credentials, Challenge };

    struct FieldRow
    {
        QWidget *row = nullptr;
        QLineEdit *edit = nullptr;
        QLabel *error = nullptr;
    };

    FieldRow addField(QVBoxLayout *layout, const QString &objectName, const QString &caption);
    void buildCredentials(QVBoxLayout *layout);
    void buildChallenge(QVBoxLayout *layout);
    void refresh();
    void refreshCredentials(bool busy);
    void refreshChallenge(bool busy);
    void rebuildPolicies(const QJsonArray &policies);
    void setPasswordHidden(bool hidden);
    // The second-factor methods that take a typed code, in the challenge's order.
    QStringList codeMethods() const;
    QString effectiveMethod() const;

    // The field the focus starts in when the view shows.
    QWidget *firstField() const;
    void focusFirstField();
    void focusFirstError();

    bool validateForm();
    static bool showError(const FieldRow &field, const std::optional<QString> &error);
    QCoro::Task<void> doSubmit();

    SessionRepository *m_session;

    // Form state.
    bool m_registerMode = false;
    bool m_passwordHidden = true;
    QString m_selectedMethod = QStringLiteral("totp");
    QHash<QString, bool> m_policyAnswers;
    QJsonArray m_shownPolicies;
    View m_shownView = View::Checking;
    bool m_wasBusy = false;
    bool m_shownOnce = false;
    QPointer<QWidget> m_focusBeforeBusy;

    QLabel *m_subtitle = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_notice = nullptr;
    QLabel *m_checking = nullptr;

    QWidget *m_credentials = nullptr;
    FieldRow m_email;
    FieldRow m_name;
    FieldRow m_password;
    FieldRow m_repeat;
    QAction *m_eye = nullptr;
    QToolButton *m_eyeButton = nullptr;
    QPushButton *m_reloadRules = nullptr;
    QWidget *m_policies = nullptr;
    QList<QCheckBox *> m_policyBoxes;
    QPushButton *m_main = nullptr;
    QPushButton *m_toggle = nullptr;
    QPushButton *m_restore = nullptr;

    QWidget *m_challenge = nullptr;
    QComboBox *m_method = nullptr;
    FieldRow m_code;
    QPushButton *m_verify = nullptr;
    QPushButton *m_device = nullptr;
    QLabel *m_passkey = nullptr;
    QPushButton *m_back = nullptr;
};

} // namespace orvane
