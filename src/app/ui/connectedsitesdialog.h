#pragma once

#include <browser/browsersite.h>

#include <QDialog>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvane {

class BrowserWorkspaceService;

// "Bağlı siteler": the user adds sites to the selected workspace, signs in to them in the
// embedded browser, marks their session ready and removes them (asking first). Closes with
// Accepted after "Giriş yap", so the desktop page can show the browser panel; "Kapat" closes it
// with Rejected. Open it with open(), never exec(): its confirmations are window-modal too.
class ConnectedSitesDialog final : public QDialog
{
    Q_OBJECT
public:
    // `accessId`: the workspace selected in the session service, none when no workspace is.
    ConnectedSitesDialog(BrowserWorkspaceService *service,
                         std::optional<qint64> accessId,
                         QWidget *parent = nullptr);

    // For tests and screenshots: the parts a user works with.
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *addressField() const { return m_address; }
    QPushButton *addButton() const { return m_add; }
    QString errorText() const;
    // The dialog that asks before a site is removed, while one is open.
    QDialog *confirmation() const { return m_confirmation; }

    // The actions of the buttons ("Ekle", a row's "Giriş yap", "Hazır olarak işaretle" and
    // delete), callable directly.
    QCoro::Task<void> addSite();
    QCoro::Task<void> signIn(BrowserSite site);
    QCoro::Task<void> markReady(QString siteID);
    void askToRemove(const BrowserSite &site);
    QCoro::Task<void> removeSite(QString siteID, bool clearSessions);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The error text of a change of the list, empty when it was saved.
    static QCoro::Task<QString> saved(QCoro::Task<void> change);
    void rebuild();
    QWidget *siteRow(const BrowserSite &site);
    void showError(const QString &text);

    QPointer<BrowserWorkspaceService> m_service;
    std::optional<qint64> m_accessId;
    QLineEdit *m_name;
    QLineEdit *m_address;
    QPushButton *m_add;
    QPushButton *m_close = nullptr;
    QLabel *m_error;
    QVBoxLayout *m_list;
    QPointer<QDialog> m_confirmation;
    QMetaObject::Connection m_subscription;
    bool m_adding = false;
};

} // namespace orvane
